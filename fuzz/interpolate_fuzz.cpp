// Macro expansion over any SQL text and any time range: must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sqlengine/macros.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbiq;
  if (size < 16) return 0;
  int64_t from, to;
  std::memcpy(&from, data, 8);
  std::memcpy(&to, data + 8, 8);
  sqlengine::Query q;
  q.RawSQL.assign(reinterpret_cast<const char*>(data + 16), size - 16);
  q.TimeRange.From = core::Time::FromUnixNanos(from);
  q.TimeRange.To = core::Time::FromUnixNanos(to);
  q.Table = "t";
  q.Column = "c";
  sqlengine::Interpolated out = sqlengine::Interpolate(sqlengine::DefaultMacros(), q);
  (void)out;
  return 0;
}
