// Records of a health-check call. Plain data.
#pragma once

#include <cstdint>
#include <string>

#include "backend/http_headers.h"
#include "backend/plugin_context.h"

namespace orbiq::backend {

enum HealthStatus : int32_t {
  HealthStatusUnknown = 0,
  HealthStatusOk = 1,
  HealthStatusError = 2,
};
// "UNKNOWN", "OK", "ERROR"; any other value in decimal digits.
std::string HealthStatusString(HealthStatus status);

struct CheckHealthRequest : ForwardedHeaderAccessors<CheckHealthRequest> {
  backend::PluginContext PluginContext;
  StringHeaders Headers;  // forwarded headers, string-map form
};

struct CheckHealthResult {
  HealthStatus Status = HealthStatusUnknown;
  std::string Message;      // shown to the user
  std::string JSONDetails;  // optional raw JSON with details; empty when none
};

}  // namespace orbiq::backend
