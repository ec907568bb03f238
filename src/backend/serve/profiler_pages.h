// The texts of the profiling pages under /debug/pprof/, in the forms pprof tools read: the
// index, the command line (arguments separated by NUL bytes), and the symbol protocol
// ("num_symbols: 1" and one "0x<address> <name>" line per known address). Pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace orbiq::backend::serve {

std::string pprofIndexPage();

std::string pprofCmdline(const std::vector<std::string>& args);

using Symbolizer = std::function<std::optional<std::string>(uintptr_t address)>;
// `addresses` is the request's list, "0x4005d0+0x4006a2" (a "+" between addresses, each hex
// with or without "0x", or decimal); unreadable or unknown addresses are left out.
std::string pprofSymbols(std::string_view addresses, const Symbolizer& symbolize);

// The duration of a CPU profile: the "seconds" parameter when it is a positive integer that a
// Duration holds, else 30 seconds.
core::Duration profileDuration(std::string_view seconds);

}  // namespace orbiq::backend::serve
