/*
 * Checks PrintQuerySummary, which prints one line of totals per query and returns an error for
 * frames it cannot read. arrowFile encodes real frames, so the expected counts must be recovered
 * from Arrow bytes inside a protobuf response. The tests compare the printed text, including the
 * escaping of error messages.
 */
#include "query_summary.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "data/arrow.h"
#include "data/field.h"
#include "data/frame_meta.h"

namespace orbiq::pluginhost {
namespace {

std::string arrowFile(size_t rows, size_t fields, size_t notices) {
  data::Frame frame("f");
  for (size_t f = 0; f < fields; ++f) {
    frame.Fields.push_back(
        data::NewField("v" + std::to_string(f), std::nullopt, std::vector<double>(rows, 1.5)));
  }
  // With no notices the frame gets no metadata at all, so a zero count also covers a frame without
  // it.
  if (notices > 0) {
    auto meta = std::make_shared<data::FrameMeta>();
    meta->Notices.resize(notices, data::Notice{data::NoticeSeverityWarning, "careful"});
    frame.SetMeta(meta);
  }
  auto bytes = data::MarshalArrow(frame);
  // EXPECT, because ASSERT can be used only in functions that return void.
  EXPECT_TRUE(bytes.ok()) << bytes.error().message();
  return *bytes;
}

// Counts add up over a query's frames; queries come in refId order whatever the map's order.
TEST(PrintQuerySummary, OneLinePerQueryWithItsFramesAddedUp) {
  pluginv2::QueryDataResponse response;
  pluginv2::DataResponse& b = (*response.mutable_responses())["B"];
  b.set_status(400);
  b.set_error("bad \"query\"\nsecond line");
  pluginv2::DataResponse& a = (*response.mutable_responses())["A"];
  a.set_status(200);
  // Sums expected for A: 3 + 4 = 7 rows, 2 + 1 = 3 fields and 2 + 0 = 2 notices.
  const std::string first = arrowFile(3, 2, 2), second = arrowFile(4, 1, 0);
  a.add_frames(first);
  a.add_frames(second);

  std::ostringstream out;
  // B's status 400 is data to print, not a failure of the summary, so no error is returned. The
  // one duration covers the whole response and appears on both lines: 12345 microseconds as 12.345
  // ms.
  ASSERT_FALSE(PrintQuerySummary(response, std::chrono::microseconds(12345), out));
  EXPECT_EQ(out.str(), "A status=200 frames=2 rows=7 fields=3 arrowBytes=" +
                           std::to_string(first.size() + second.size()) +
                           " notices=2 ms=12.345\n"
                           "B status=400 frames=0 rows=0 fields=0 arrowBytes=0 notices=0 ms=12.345 "
                           "error=\"bad \\\"query\\\"\\nsecond line\"\n");
}

TEST(PrintQuerySummary, AFrameThatIsNoArrowFileFailsItsQueryOnly) {
  pluginv2::QueryDataResponse response;
  (*response.mutable_responses())["A"].add_frames("not arrow");
  (*response.mutable_responses())["B"].add_frames(arrowFile(1, 1, 0));
  std::ostringstream out;
  core::Error err = PrintQuerySummary(response, std::chrono::milliseconds(1), out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("A: frame 0: arrow reader: ", 0), 0u) << err.message();
  // The status was never set and prints as protobuf's default 0. The prefix ends before
  // arrowBytes, so the encoded size need not be known.
  EXPECT_EQ(out.str().rfind("B status=0 frames=1 rows=1 fields=1 ", 0), 0u) << out.str();
}

}  // namespace
}  // namespace orbiq::pluginhost
