/*
 * Checks three helpers behind the profiler pages by calling them directly with plain values, so
 * neither a server nor a running profiler is needed.
 */
#include "backend/serve/profiler_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace orbiq::backend::serve {
namespace {

TEST(ProfilerPagesTest, SymbolLinesForTheAddressesThatHaveNames) {
  const std::map<uintptr_t, std::string> names = {{0x1000, "main"}, {4096 + 16, "ns::f(int)"}};
  Symbolizer symbolize = [&](uintptr_t address) -> std::optional<std::string> {
    auto it = names.find(address);
    if (it == names.end()) return std::nullopt;
    return it->second;
  };
  // Decimal 4112 is 0x1010, so it finds the second name and is printed in hex; 0x2000 has no name
  // and gives no line, and num_symbols stays 1 whatever is found.
  const struct {
    std::string request, response;
  } cases[] = {
      {"", "num_symbols: 1\n"},
      {"0x1000", "num_symbols: 1\n0x1000 main\n"},
      {"0x1000+4112+0x2000", "num_symbols: 1\n0x1000 main\n0x1010 ns::f(int)\n"},
      {"0X1010++zz+0x+0x1000junk+0x1000", "num_symbols: 1\n0x1010 ns::f(int)\n0x1000 main\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pprofSymbols(c.request, symbolize), c.response) << c.request;
  }
}

TEST(ProfilerPagesTest, CmdlineSeparatesArgumentsWithNul) {
  // The length is explicit because the text holds NULs: 11 + 1 + 2 + 1 = 15, the empty last
  // argument adding no bytes after the second separator.
  EXPECT_EQ(pprofCmdline({"/bin/plugin", "-x", ""}), std::string("/bin/plugin\0-x\0", 15));
  EXPECT_EQ(pprofCmdline({}), "");
}

TEST(ProfilerPagesTest, ProfileLengthFromSecondsElseThirty) {
  using std::chrono::seconds;
  // Text that is not a usable length falls back to thirty seconds instead of failing.
  const struct {
    const char* seconds;
    core::Duration duration;
  } cases[] = {
      {"5", seconds(5)},     {"", seconds(30)},   {"0", seconds(30)},
      {"-3", seconds(30)},   {"1.5", seconds(30)}, {"x", seconds(30)},
      {"9223372036854775807", seconds(30)},  // more than a Duration holds
  };
  for (const auto& c : cases) EXPECT_EQ(profileDuration(c.seconds), c.duration) << c.seconds;
}

}  // namespace
}  // namespace orbiq::backend::serve
