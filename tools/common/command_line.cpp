/*
 * Walks an argument list with a single cursor: Next takes an argument and splits off any "=value",
 * then Text, Int64 and Flag work on that current option. Text and Operand move the cursor too, so
 * a value they take is not seen as an option by the following Next.
 */
#include "command_line.h"

#include <iostream>
#include <utility>

#include "core/strings.h"

namespace orbiq::tools {

bool ArgReader::Next() {
  if (next_ >= args_.size()) return false;
  const std::string& arg = args_[next_++];
  // Only the first "=" splits: "--x=a=b" gives the name "--x" and the value "a=b".
  const size_t eq = arg.find('=');
  if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
    name_ = arg.substr(0, eq);
    inlineValue_ = arg.substr(eq + 1);
  } else {
    name_ = arg;
    inlineValue_.reset();
  }
  return true;
}

core::Result<std::string> ArgReader::Text() {
  // The exchange empties inlineValue_, so a second Text() for the same option would take the next
  // argument.
  if (inlineValue_) return *std::exchange(inlineValue_, std::nullopt);
  if (next_ >= args_.size()) return core::NewError("missing value for " + name_);
  return args_[next_++];
}

core::Result<int64_t> ArgReader::Int64() {
  ORBIQ_ASSIGN_OR_RETURN(std::string text, Text());
  std::optional<int64_t> n = core::ParseInt64(text);
  if (!n) return core::NewError("invalid value for " + name_ + ": " + text);
  return *n;
}

core::Error ArgReader::Flag() const {
  if (inlineValue_) return core::NewError(name_ + " takes no value");
  return {};
}

std::optional<std::string> ArgReader::Operand() {
  if (next_ >= args_.size() || args_[next_].rfind("--", 0) == 0) return std::nullopt;
  return args_[next_++];
}

core::Error ArgReader::Unknown() const { return core::NewError("unknown option " + name_); }

int PrintUsage(std::string_view usage) {
  std::cout << usage;
  return 0;
}

int UsageError(std::string_view tool, std::string_view message, std::string_view usage) {
  std::cerr << tool << ": " << message << "\n" << usage;
  return kExitUsage;
}

}  // namespace orbiq::tools
