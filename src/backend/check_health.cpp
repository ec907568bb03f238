// Health status names.
#include "backend/check_health.h"

namespace orbiq::backend {

namespace {
constexpr std::string_view healthStatusNames[] = {"UNKNOWN", "OK", "ERROR"};
}  // namespace

// Status 2 gives "ERROR" and 7 gives "7"; the bound 3 must match the length of the name table.
std::string HealthStatusString(HealthStatus status) {
  if (status >= 0 && status < 3) return std::string(healthStatusNames[status]);
  return std::to_string(static_cast<int32_t>(status));
}

}  // namespace orbiq::backend
