// The whole content of a file named on a command line, where "-" names standard input.
#pragma once

#include <string>

#include "core/result.h"

namespace orbiq::core {

// Fails with "cannot read PATH" (or "cannot read standard input").
Result<std::string> ReadInput(const std::string& path);

}  // namespace orbiq::core
