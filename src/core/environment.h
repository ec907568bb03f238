// The process environment behind one seam. The start-up alone asks the process for it
// (ProcessEnvironment) and reads every variable it honours through it once, handing the same
// lookup to the layers that take settings from variables (tracing); tests hand over a table
// (EnvironmentOf) instead of changing the process's own variables. Lookups only read.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orbiq::core {

// A variable's value, or nullopt when it is unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
Environment ProcessEnvironment();

// A fixed table of the variables that are set.
Environment EnvironmentOf(std::map<std::string, std::string> variables);

}  // namespace orbiq::core
