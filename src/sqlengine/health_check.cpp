#include "sqlengine/health_check.h"

#include <fmt/format.h>

#include <thread>

#include "sqlengine/datasource.h"

namespace orbiq::sqlengine {

core::Result<backend::CheckHealthResult> SQLDatasource::CheckHealth(
    const core::Context&, const backend::CheckHealthRequest& req) {
  const backend::DataSourceInstanceSettings noSettings;
  const std::string key = defaultKey(getDatasourceUID(
      req.PluginContext.DataSourceInstanceSettings ? *req.PluginContext.DataSourceInstanceSettings
                                                   : noSettings));
  auto conn = getDBConnection(key);
  if (!conn) return ErrorMissingDBConnection;
  HealthOutcome outcome = driverSettings_.Retries != 0
                              ? checkWithRetries(**conn, key, req.GetHTTPHeaders())
                              : check(**conn);
  // The handler contract carries one of the two: the error wins, as it fails the call anyway.
  if (outcome.err) return outcome.err;
  if (!outcome.result) return backend::CheckHealthResult{};
  return std::move(*outcome.result);
}

core::Error SQLDatasource::ping(const dbConnection& conn) {
  // The request's context is not used: cancelling the request does not stop the ping.
  if (driverSettings_.Timeout.count() == 0) return conn.db->Ping(core::Context::Background());
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), driverSettings_.Timeout);
  core::ScopedCancel cancelOnReturn(std::move(cancel));
  return conn.db->Ping(ctx);
}

HealthOutcome SQLDatasource::check(const dbConnection& conn) {
  if (core::Error err = ping(conn)) {
    return {backend::CheckHealthResult{backend::HealthStatusError, err.message(), {}}, err};
  }
  return {backend::CheckHealthResult{backend::HealthStatusOk, "Data source is working", {}}, {}};
}

HealthOutcome SQLDatasource::checkWithRetries(const dbConnection& conn, const std::string& key,
                                              const backend::HTTPHeaders& headers) {
  Query q;
  if (driverSettings_.ForwardHeaders) applyHeaders(q, headers, logger_);
  HealthOutcome last;
  for (int i = 0; i < driverSettings_.Retries; ++i) {
    auto db = dbReconnect(conn, q, key);
    if (!db.ok()) return {std::nullopt, db.error()};
    HealthOutcome attempt = check(dbConnection{*db, conn.settings});
    if (!attempt.err) return attempt;
    const std::string message = attempt.err.message();
    last = {std::move(attempt.result), {}};
    if (!shouldRetry(driverSettings_.RetryOn, message)) break;
    if (driverSettings_.Pause > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(driverSettings_.Pause));
    }
    logger_->Warn(fmt::format("connect failed: {}. Retrying {} times", message, i));
  }
  return last;
}

}  // namespace orbiq::sqlengine
