// HealthCheck: the engine's answer to the host's health check. It pings the instance's default
// pool under the adapter's deadline (guarded like a query, so a driver that does not return
// still gives an answer), and with retries reopens the pool and pings again while the failure
// qualifies. One per data source instance; CheckHealth is safe for concurrent calls.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/health.h"
#include "backend/http_headers.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "observability/log/logger.h"
#include "sqlengine/connection_cache.h"
#include "sqlengine/deadline_guard.h"
#include "sqlengine/driver_adapter.h"

namespace orbiq::sqlengine {

// A health result and an error; the result may be absent.
struct HealthOutcome {
  std::optional<backend::CheckHealthResult> result;
  core::Error err;
};

class HealthCheck {
 public:
  HealthCheck(DriverSettings settings, std::shared_ptr<ConnectionCache> cache,
              std::shared_ptr<DeadlineGuard> guard,
              std::shared_ptr<observability::log::Logger> logger);

  // A failed ping without retries fails the call with the ping error (whose text is also the
  // ERROR result's message); with retries the failure is in the result only.
  core::Result<backend::CheckHealthResult> CheckHealth(const core::Context& ctx,
                                                       const backend::CheckHealthRequest& req);

 private:
  HealthOutcome check(const DBConnection& conn);
  HealthOutcome checkWithRetries(const DBConnection& conn, const std::string& key,
                                 const backend::HTTPHeaders& headers);
  // The request's context is not used: cancelling the request does not stop the ping.
  core::Error ping(const DBConnection& conn);

  const DriverSettings settings_;
  const std::shared_ptr<ConnectionCache> cache_;
  const std::shared_ptr<DeadlineGuard> guard_;
  const std::shared_ptr<observability::log::Logger> logger_;
};

}  // namespace orbiq::sqlengine
