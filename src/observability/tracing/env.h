// Process settings as tracing reads them: by variable name, through a lookup that the start-up
// hands over (it alone reads the process environment), so tests pass a table instead.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orbiq::observability::tracing {

// A variable's value, or nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// A lookup over a fixed table of the variables that are set.
EnvLookup LookupIn(std::map<std::string, std::string> variables);

}  // namespace orbiq::observability::tracing
