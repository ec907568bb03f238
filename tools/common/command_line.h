// The command lines of the developer tools, read one argument at a time with the same texts for
// the same mistakes in every tool: "missing value for --x", "invalid value for --x: v", "--x
// takes no value", "unknown option --x". An option's value is the next argument or follows "="
// ("--x=v"). -h/--help prints the usage on standard output (exit 0); a usage error prints
// "<tool>: <message>" and the usage on standard error (exit 2). Not shared between threads.
// Not CLI11 (Debian's 2.1.2): it reads "010" as 8 and clamps an overflowing number, words the
// mistakes in plugin-host's call sequence less precisely, and adds about 0.1 ms to every start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orbiq::tools {

inline constexpr int kExitUsage = 2;

class ArgReader {
 public:
  explicit ArgReader(std::vector<std::string> args) : args_(std::move(args)) {}

  // Moves to the next argument; false after the last. Name() is the argument, without its
  // "=value" when it starts with "--".
  bool Next();
  const std::string& Name() const { return name_; }
  bool IsHelp() const { return name_ == "-h" || name_ == "--help"; }

  // The value of the current option.
  core::Result<std::string> Text();
  core::Result<int64_t> Int64();  // decimal, within int64
  // The current argument as a flag: an "=value" is refused.
  core::Error Flag() const;
  // The next argument when it is no option (a call's operand, say), taken.
  std::optional<std::string> Operand();

  core::Error Unknown() const;

 private:
  std::vector<std::string> args_;
  size_t next_ = 0;
  std::string name_;
  std::optional<std::string> inlineValue_;
};

// The exits of a tool's command line: the usage on standard output with status 0, or "<tool>:
// <message>" and the usage on standard error with status 2.
int PrintUsage(std::string_view usage);
int UsageError(std::string_view tool, std::string_view message, std::string_view usage);

}  // namespace orbiq::tools
