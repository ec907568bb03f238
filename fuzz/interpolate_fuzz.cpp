// Macro expansion over any SQL text and any time range: must never crash or hang, and the text
// it gives back (expanded, or as far as it got before an error) must stay within a bound linear
// in the SQL, so that a short query cannot exhaust memory. Input: the range's ends (two
// little-endian int64 nanosecond counts), then the SQL. Besides the whole expansion, each
// default macro's occurrences are checked: an occurrence is text of the SQL beginning with "$__"
// and the name, and splitting its arguments loses no text (the pieces joined with commas give
// the argument text back, all but the last piece exactly).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sqlengine/macros.h"

using namespace orbiq;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void checkArgs(std::string_view text) {
  const std::vector<std::string> pieces = sqlengine::parseArgs(text);
  require(!pieces.empty());
  std::string joined;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) joined += pieces[i] + ",";
  require(text.substr(0, joined.size()) == joined);
  require(text.substr(joined.size()).find(pieces.back()) != std::string_view::npos);
}

void checkMatches(std::string_view sql) {
  for (const auto& [name, fn] : sqlengine::DefaultMacros()) {
    auto matches = sqlengine::getMacroMatches(sql, name);
    if (!matches.ok()) continue;  // e.g. an argument list left open
    const std::string head = "$__" + name;
    for (const sqlengine::Macro& m : *matches) {
      require(m.Name.compare(0, head.size(), head) == 0);
      require(sql.find(m.Name) != std::string_view::npos);
      require(!m.Args.empty());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  // Each default macro writes its first argument at most five times (timeGroup), so expansion
  // without nesting stays far below this; nested arguments must not multiply.
  require(out.sql.size() <= 64 * q.RawSQL.size() + (1 << 20));
  checkMatches(q.RawSQL);
  checkArgs(q.RawSQL);
  return 0;
}
