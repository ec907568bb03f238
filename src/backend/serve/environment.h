// The process environment as the start-up reads it: one seam, so that tests can hand over a
// table instead of changing the process's own variables. Nothing else in the program reads the
// environment; ReadStartupConfig reads it once, through this. Lookups only read.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orbiq::backend::serve {

// A variable's value, or nullopt when it is unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
Environment ProcessEnvironment();

// A fixed table of the variables that are set.
Environment EnvironmentOf(std::map<std::string, std::string> variables);

}  // namespace orbiq::backend::serve
