// Health check: the outcome record of the engine's checks (the checks themselves are members of
// SQLDatasource, defined in health_check.cpp). Plain value.
#pragma once

#include <optional>

#include "backend/health.h"
#include "core/error.h"

namespace orbiq::sqlengine {

// A health result and an error; the result may be absent.
struct HealthOutcome {
  std::optional<backend::CheckHealthResult> result;
  core::Error err;
};

}  // namespace orbiq::sqlengine
