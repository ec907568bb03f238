// HealthCheck: the engine's answer to the host's health check. It pings the instance's default
// pool under the adapter's deadline (DriverSettings::Timeout, or the incoming call's own deadline
// when that is earlier; cancelling the call does not stop the ping). The ping runs on a query
// thread and is watched like a query's statement (StuckCallWatch), so a driver that does not
// return still gives an answer by the deadline plus the grace period. With retries it reopens the
// pool and pings again while the failure qualifies. One per data source instance; CheckHealth is
// safe for concurrent calls.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/check_health.h"
#include "backend/http_headers.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "observability/log/logger.h"
#include "sqlengine/connection_cache.h"
#include "sqlengine/datasource_budget.h"
#include "sqlengine/driver.h"
#include "sqlengine/query_threads.h"
#include "sqlengine/stuck_call_watch.h"

namespace orbiq::sqlengine {

// A health result and an error; the result may be absent.
struct HealthOutcome {
  std::optional<backend::CheckHealthResult> result;
  core::Error err;
};

class HealthCheck {
 public:
  HealthCheck(DriverSettings settings, std::shared_ptr<ConnectionCache> cache,
              std::shared_ptr<DataSourceBudget> budget, QueryThreads& threads,
              std::shared_ptr<observability::log::Logger> logger,
              std::shared_ptr<const WatchClock> clock = SteadyWatchClock());

  // A failed ping without retries fails the call with the ping error (whose text is also the
  // ERROR result's message); with retries the failure is in the result only.
  core::Result<backend::CheckHealthResult> CheckHealth(const core::Context& ctx,
                                                       const backend::CheckHealthRequest& req);

 private:
  HealthOutcome check(const DBConnection& conn, const core::Context& ctx);
  HealthOutcome checkWithRetries(const DBConnection& conn, const std::string& key,
                                 const backend::HTTPHeaders& headers, const core::Context& ctx);
  // Only the deadline of the request's context is used.
  core::Error ping(const DBConnection& conn, const core::Context& ctx);

  const DriverSettings settings_;
  const std::shared_ptr<ConnectionCache> cache_;
  const std::shared_ptr<DataSourceBudget> budget_;
  QueryThreads& threads_;
  const std::shared_ptr<observability::log::Logger> logger_;
  const std::shared_ptr<const WatchClock> clock_;
};

}  // namespace orbiq::sqlengine
