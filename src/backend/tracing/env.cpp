/*
 * Copies the variable's text out of the process environment, keeping a set-but-empty variable
 * distinct from an unset one.
 */
#include "backend/tracing/env.h"

#include <cstdlib>

namespace orbiq::backend::tracing {

std::optional<std::string> LookupEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace orbiq::backend::tracing
