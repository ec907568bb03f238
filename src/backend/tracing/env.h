// Reading process settings from the environment, through a seam that tests replace. Lookups
// only read the environment; nothing here changes it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orbiq::backend::tracing {

// A variable's value, or nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> LookupEnv(const char* name);

}  // namespace orbiq::backend::tracing
