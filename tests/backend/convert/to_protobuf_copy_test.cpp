// The frame bytes of a query response are written once, by the Arrow encoder, and moved into
// the wire message. Large allocations made during the conversion are counted: a second copy of
// the file would double them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "backend/convert/to_protobuf.h"
#include "data/arrow.h"
#include "data/field.h"
#include "data/frame.h"

// The replacement pairs malloc with free on purpose; g++ cannot see that across inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

constexpr size_t kLarge = 1 << 20;
std::atomic<bool> counting{false};
std::atomic<size_t> largeBytes{0};

}  // namespace

void* operator new(size_t size) {
  if (counting.load(std::memory_order_relaxed) && size >= kLarge) largeBytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace orbiq::backend::convert {
namespace {

TEST(ConvertQueryDataResponseTest, MovesTheEncodedFileIntoTheMessage) {
  constexpr size_t kRows = 1000000;
  std::vector<double> values(kRows, 0.5);
  auto frame = data::NewFrame("big", {data::NewField("v", std::nullopt, std::move(values))});
  const size_t fileSize = data::MarshalArrow(*frame)->size();

  backend::QueryDataResponse resp;
  resp.Responses["A"].Frames = {frame};
  largeBytes = 0;
  counting = true;
  auto msg = ConvertToProtobuf::QueryDataResponse(resp);
  counting = false;
  ASSERT_TRUE(msg.ok()) << msg.error().message();
  ASSERT_EQ(msg->responses().at("A").frames(0).size(), fileSize);
  EXPECT_GE(largeBytes.load(), fileSize);
  EXPECT_LT(largeBytes.load(), fileSize + fileSize / 2) << "the file was copied";
}

}  // namespace
}  // namespace orbiq::backend::convert
