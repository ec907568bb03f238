/*
 * Answers a health check by pinging the instance's default pool. With Retries at 0, one ping of
 * the cached pool decides; otherwise each attempt first has the cache reconnect and then pings the
 * new pool. An outcome can hold a result, an error or both, and CheckHealth reduces it to the one
 * it returns.
 */
#include "sqlengine/health_check.h"

#include <fmt/format.h>

#include <thread>

#include "sqlengine/query.h"
#include "sqlengine/query_execution.h"

namespace orbiq::sqlengine {

HealthCheck::HealthCheck(DriverSettings settings, std::shared_ptr<ConnectionCache> cache,
                         std::shared_ptr<DeadlineGuard> guard,
                         std::shared_ptr<observability::log::Logger> logger)
    : settings_(std::move(settings)),
      cache_(std::move(cache)),
      guard_(std::move(guard)),
      logger_(std::move(logger)) {}

// The request's context is unused: pings start from a background context, so a caller's cancel
// does not stop them.
core::Result<backend::CheckHealthResult> HealthCheck::CheckHealth(
    const core::Context&, const backend::CheckHealthRequest& req) {
  const backend::DataSourceInstanceSettings noSettings;
  const std::string key = defaultKey(getDatasourceUID(
      req.PluginContext.DataSourceInstanceSettings ? *req.PluginContext.DataSourceInstanceSettings
                                                   : noSettings));
  auto conn = cache_->getDBConnection(key);
  if (!conn) return ErrorMissingDBConnection;
  HealthOutcome outcome =
      settings_.Retries != 0 ? checkWithRetries(**conn, key, req.GetHTTPHeaders()) : check(**conn);
  // The handler contract carries one of the two: the error wins, as it fails the call anyway.
  if (outcome.err) return outcome.err;
  if (!outcome.result) return backend::CheckHealthResult{};
  return std::move(*outcome.result);
}

core::Error HealthCheck::ping(const DBConnection& conn) {
  // Without a deadline there is nothing to hold the answer to.
  if (settings_.Timeout.count() == 0) return conn.db->Ping(core::Context::Background());
  if (core::Error full = guard_->CheckRoom()) return full;
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), settings_.Timeout);
  core::ScopedCancel cancelOnReturn(std::move(cancel));
  // The lambda holds its own reference to the pool, because an abandoned ping can outlive this
  // function and the cache entry.
  auto err = guard_->Run<core::Error>(
      ctx, [db = conn.db](const core::Context& guarded) { return db->Ping(guarded); });
  // No value means the ping was abandoned, which happens only once ctx is done, so ctx.Err()
  // supplies the error.
  return err ? *err : ctx.Err();
}

HealthOutcome HealthCheck::check(const DBConnection& conn) {
  if (core::Error err = ping(conn)) {
    return {backend::CheckHealthResult{backend::HealthStatusError, err.message(), {}}, err};
  }
  return {backend::CheckHealthResult{backend::HealthStatusOk, "Data source is working", {}}, {}};
}

HealthOutcome HealthCheck::checkWithRetries(const DBConnection& conn, const std::string& key,
                                            const backend::HTTPHeaders& headers) {
  // dbReconnect takes its connection arguments from a query, so an otherwise empty one carries the
  // forwarded headers.
  Query q;
  if (settings_.ForwardHeaders) applyHeaders(q, headers, logger_);
  HealthOutcome last;
  for (int i = 0; i < settings_.Retries; ++i) {
    auto db = cache_->dbReconnect(conn, q, key);
    if (!db.ok()) return {std::nullopt, db.error()};
    HealthOutcome attempt = check(DBConnection{*db, conn.settings});
    if (!attempt.err) return attempt;
    const std::string message = attempt.err.message();
    // The error is cleared but the error-status result kept, so when attempts run out the caller
    // gets an unhealthy result, not a failed call. A failed reconnect above does fail the call.
    last = {std::move(attempt.result), {}};
    // An error that RetryOn does not cover ends the loop without a pause; with Retries at 3, a
    // covered one allows at most 3 reconnects.
    if (!shouldRetry(settings_.RetryOn, message)) break;
    if (settings_.Pause > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(settings_.Pause));
    }
    logger_->Warn(fmt::format("connect failed: {}. Retrying {} times", message, i));
  }
  return last;
}

}  // namespace orbiq::sqlengine
