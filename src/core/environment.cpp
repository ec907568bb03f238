/*
 * Builds two interchangeable lookups: one calls getenv each time, the other searches a map it
 * owns.
 */
#include "core/environment.h"

#include <cstdlib>
#include <utility>

namespace orbiq::core {

Environment ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // A variable set to nothing passes this test and yields "", not nullopt.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Environment EnvironmentOf(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    // The key becomes a std::string here, so name must not be null.
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace orbiq::core
