/*
 * Wraps a table in a lookup that owns it, so the lookup stays usable after the caller's map is
 * gone.
 */
#include "observability/tracing/env.h"

#include <utility>

namespace orbiq::observability::tracing {

EnvLookup LookupIn(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace orbiq::observability::tracing
