// Fuzzes the query response JSON reader. A read error's text must be UTF-8; whatever it accepts
// must write back, and what it writes must read back and write the same again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/response_json.h"
#include "core/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orbiq::backend::QueryDataResponse;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  QueryDataResponse response;
  if (orbiq::core::Error err = orbiq::backend::UnmarshalJSON(input, response)) {
    if (!orbiq::core::IsValidUtf8(err.message())) __builtin_trap();
    return 0;
  }
  auto written = orbiq::backend::MarshalJSON(response);
  if (!written.ok()) return 0;  // e.g. frames of unequal lengths are refused by the writer
  QueryDataResponse again;
  if (orbiq::backend::UnmarshalJSON(*written, again)) __builtin_trap();
  auto rewritten = orbiq::backend::MarshalJSON(again);
  if (!rewritten.ok()) __builtin_trap();
  // Statuses that are not written read back as unset, which then writes 200: compare the
  // second and third generations.
  QueryDataResponse third;
  if (orbiq::backend::UnmarshalJSON(*rewritten, third)) __builtin_trap();
  auto thirdWritten = orbiq::backend::MarshalJSON(third);
  if (!thirdWritten.ok() || *thirdWritten != *rewritten) __builtin_trap();
  return 0;
}
