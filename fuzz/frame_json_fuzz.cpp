// Fuzzes the frame JSON reader with arbitrary bytes. A read error's text must be UTF-8 (error
// texts reach the host in protobuf strings). Whatever reads without error must encode to Arrow
// and JSON without failing on anything but a row-count mismatch, and the written JSON must read
// back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/strings.h"
#include "data/arrow.h"
#include "data/frame.h"
#include "data/frame_json.h"

using namespace orbiq::data;

namespace {

void CheckEncodings(const Frame& frame) {
  const bool rowsOk = frame.RowLen().ok();
  auto file = MarshalArrow(frame);
  auto doc = FrameToJSON(frame, FrameIncludeAll);
  if (file.ok() != rowsOk || doc.ok() != rowsOk) std::abort();
  if (!doc.ok()) return;
  Frame again;
  if (UnmarshalJSON(*doc, again)) std::abort();
  auto docAgain = FrameToJSON(again, FrameIncludeAll);
  if (!docAgain.ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.front() == '[') {
    Frames frames;
    if (orbiq::core::Error err = UnmarshalJSON(text, frames)) {
      if (!orbiq::core::IsValidUtf8(err.message())) std::abort();
      return 0;
    }
    for (const auto& frame : frames) CheckEncodings(*frame);
    return 0;
  }
  Frame frame;
  if (orbiq::core::Error err = UnmarshalJSON(text, frame)) {
    if (!orbiq::core::IsValidUtf8(err.message())) std::abort();
    return 0;
  }
  CheckEncodings(frame);
  return 0;
}
