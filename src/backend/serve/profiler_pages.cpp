/*
 * Builds the answers of the profiling pages from plain inputs, without touching the HTTP server.
 * The symbol page splits its address list, parses each word and asks the caller's symbolizer for a
 * name, so bad input shortens the answer instead of failing it.
 */
#include "backend/serve/profiler_pages.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "core/strings.h"

namespace orbiq::backend::serve {

namespace {

std::optional<uintptr_t> parseAddress(std::string_view text) {
  int base = 10;
  // std::from_chars does not accept a "0x" prefix, so it is cut off first. A bare "0x" is too
  // short for this branch and fails below, where parsing stops at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uintptr_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole word must be consumed, so "12z" is refused, as is a number too large for uintptr_t.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string pprofIndexPage() {
  return R"(<html>
<head><title>/debug/pprof/</title></head>
<body>
<h1>/debug/pprof/</h1>
<p>Profiles of this plugin process:</p>
<ul>
<li><a href="profile?seconds=30">profile</a>: a CPU profile of the whole process; the "seconds" parameter sets its length (30 by default). Read it with <code>google-pprof --text EXECUTABLE PROFILE</code>.</li>
<li><a href="cmdline">cmdline</a>: the command line, arguments separated by NUL bytes.</li>
<li><a href="symbol">symbol</a>: function names of code addresses (POST "0x...+0x..."), for pprof.</li>
<li><a href="trace">trace</a>: execution traces; not supported by this runtime.</li>
</ul>
</body>
</html>
)";
}

std::string pprofCmdline(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += '\0';
    out += args[i];
  }
  return out;
}

std::string pprofSymbols(std::string_view addresses, const Symbolizer& symbolize) {
  // pprof only tells whether this number is zero (no symbol information) or not.
  std::string out = "num_symbols: 1\n";
  while (!addresses.empty()) {
    const size_t plus = addresses.find('+');
    const std::string_view word = addresses.substr(0, plus);
    // Without a further "+" the rest becomes empty and ends the loop. "0x10+0x20" gives the word
    // "0x10" and then "0x20"; empty words between two plus signs fail to parse and are skipped.
    addresses = plus == std::string_view::npos ? std::string_view() : addresses.substr(plus + 1);
    auto address = parseAddress(word);
    if (!address) continue;
    // The address is printed anew in hex, whatever form it came in: 4195792 is answered as
    // 0x4005d0.
    if (auto name = symbolize(*address)) out += fmt::format("{:#x} {}\n", *address, *name);
  }
  return out;
}

core::Duration profileDuration(std::string_view seconds) {
  // The longest whole number of seconds a Duration can hold; a larger value would overflow in the
  // conversion at the end.
  constexpr int64_t kLongest =
      std::chrono::duration_cast<std::chrono::seconds>(core::Duration::max()).count();
  auto value = core::ParseInt64(seconds);
  if (!value || *value <= 0 || *value > kLongest) return std::chrono::seconds(30);
  return std::chrono::seconds(*value);
}

}  // namespace orbiq::backend::serve
