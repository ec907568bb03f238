// Fuzzes the Arrow IPC reader with arbitrary bytes. Whatever reads without error is a frame of
// equal field lengths that writes back to a file reading back to the same bytes, and whose
// frame JSON writes without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "data/arrow.h"
#include "data/frame.h"
#include "data/frame_json.h"

using namespace orbiq::data;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto frame = UnmarshalArrow(bytes);
  if (!frame.ok()) return 0;
  if (!(*frame)->RowLen().ok()) std::abort();
  auto file = MarshalArrow(**frame);
  if (!file.ok()) std::abort();
  auto again = UnmarshalArrow(*file);
  if (!again.ok()) std::abort();
  auto fileAgain = MarshalArrow(**again);
  if (!fileAgain.ok() || *fileAgain != *file) std::abort();
  if (!FrameToJSON(**frame, FrameIncludeAll).ok()) std::abort();
  return 0;
}
