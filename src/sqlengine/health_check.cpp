/*
 * Answers a health check by pinging the data source's default pool. CheckHealth looks the pool up
 * in the connection cache and runs one check, or a loop that reconnects before each check when
 * retries are set. Each check calls ping, which runs the driver call on a query thread under a
 * StuckCallWatch, so that a driver that hangs cannot hold up the answer. Without a deadline the
 * ping runs directly on the calling thread.
 */
#include "sqlengine/health_check.h"

#include <fmt/format.h>

#include <thread>

#include "sqlengine/query.h"
#include "sqlengine/query_execution.h"

namespace orbiq::sqlengine {

HealthCheck::HealthCheck(DriverSettings settings, std::shared_ptr<ConnectionCache> cache,
                         std::shared_ptr<DataSourceBudget> budget, QueryThreads& threads,
                         std::shared_ptr<observability::log::Logger> logger,
                         std::shared_ptr<const WatchClock> clock)
    : settings_(std::move(settings)),
      cache_(std::move(cache)),
      budget_(std::move(budget)),
      threads_(threads),
      logger_(std::move(logger)),
      clock_(std::move(clock)) {}

core::Result<backend::CheckHealthResult> HealthCheck::CheckHealth(
    const core::Context& ctx, const backend::CheckHealthRequest& req) {
  // Used when the request names no instance settings: a key is still formed, and the cache lookup
  // decides the answer.
  const backend::DataSourceInstanceSettings noSettings;
  const std::string key = defaultKey(getDatasourceUID(
      req.PluginContext.DataSourceInstanceSettings ? *req.PluginContext.DataSourceInstanceSettings
                                                   : noSettings));
  auto conn = cache_->getDBConnection(key);
  if (!conn) return ErrorMissingDBConnection;
  HealthOutcome outcome = settings_.Retries != 0
                              ? checkWithRetries(**conn, key, req.GetHTTPHeaders(), ctx)
                              : check(**conn, ctx);
  // The handler contract carries one of the two: the error wins, as it fails the call anyway.
  if (outcome.err) return outcome.err;
  if (!outcome.result) return backend::CheckHealthResult{};
  return std::move(*outcome.result);
}

namespace {

// What a health check and its ping's thread share.
struct PingRun {
  // The result is guarded by the watch's own mutex, so the waiter tests it under the same lock
  // that Wait uses.
  explicit PingRun(StuckCallWatch::Options options)
      : watch(std::make_shared<StuckCallWatch>(std::move(options))) {}
  const std::shared_ptr<StuckCallWatch> watch;
  std::optional<core::Error> result ORBIQ_GUARDED_BY(watch->mu);
};

void setPingResult(PingRun& run, core::Error err) {
  {
    core::MutexLock lock(run.watch->mu);
    run.result = std::move(err);
  }
  // Notified after the lock is released, so the woken waiter does not run straight into a held
  // mutex.
  run.watch->Notify();
}

}  // namespace

core::Error HealthCheck::ping(const DBConnection& conn, const core::Context& request) {
  std::optional<core::Clock::time_point> deadline;
  if (settings_.Timeout.count() != 0) deadline = core::Clock::now() + settings_.Timeout;
  // The earlier deadline wins: with a Timeout of 30 s and 5 s left on the request, the ping gets 5
  // s. Only the deadline is taken from the request; the ping's context derives from Background, so
  // cancelling the request does not cancel the ping.
  if (auto callDeadline = request.Deadline();
      callDeadline && (!deadline || *callDeadline < *deadline)) {
    deadline = callDeadline;
  }
  // Without a deadline there is nothing to hold the answer to.
  if (!deadline) {
    core::Error err = conn.db->Ping(core::Context::Background());
    cache_->Returned(*conn.db);
    return err;
  }
  // Tested before a thread is taken, so a data source with too many stuck calls fails at once.
  if (core::Error full = budget_->Stuck()->CheckRoom()) return full;
  auto [ctx, cancel] = core::WithDeadline(core::Context::Background(), *deadline);
  core::ScopedCancel cancelOnReturn(std::move(cancel));

  auto run = std::make_shared<PingRun>(
      StuckCallWatch::Options{budget_->Stuck(), StuckCallGrace(settings_.Timeout), clock_});
  StuckCallWatch::Lane* lane;
  {
    core::MutexLock lock(run->watch->mu);
    lane = &run->watch->AddLane();
  }
  // The task holds run, the pool and the cache by shared_ptr, because an abandoned ping may
  // outlive this function and the HealthCheck. The second callback stores an error when no thread
  // can be had, which also ends the wait below.
  threads_.Post(
      budget_->Threads(), ctx,
      [run, lane, ctx = ctx, db = conn.db, cache = cache_] {
        std::optional<StuckCallWatch::Call> call = run->watch->BeginCall(*lane, ctx);
        if (!call) return;
        core::Error err = db->Ping(call->ctx);
        const bool kept = run->watch->EndCall(*call);
        // Told to the cache even when the result is dropped, since the pool's call has ended
        // either way.
        cache->Returned(*db);
        if (kept) setPingResult(*run, std::move(err));
      },
      [run] { setPingResult(*run, ErrorNoQueryThread); });

  core::UniqueLock lock(run->watch->mu);
  const bool abandoned =
      !run->watch
           ->Wait(lock, [&run]() ORBIQ_REQUIRES(run->watch->mu) { return run->result.has_value(); })
           .empty();
  // An empty error means success to check, so an abandoned ping must return one even if the
  // context reports none.
  if (abandoned) return ctx.Err() ? ctx.Err() : core::ErrorDeadlineExceeded;
  return *run->result;
}

HealthOutcome HealthCheck::check(const DBConnection& conn, const core::Context& ctx) {
  // A failure fills both parts. CheckHealth returns the error, while checkWithRetries keeps only
  // the result.
  if (core::Error err = ping(conn, ctx)) {
    return {backend::CheckHealthResult{backend::HealthStatusError, err.message(), {}}, err};
  }
  return {backend::CheckHealthResult{backend::HealthStatusOk, "Data source is working", {}}, {}};
}

HealthOutcome HealthCheck::checkWithRetries(const DBConnection& conn, const std::string& key,
                                            const backend::HTTPHeaders& headers,
                                            const core::Context& ctx) {
  Query q;
  if (settings_.ForwardHeaders) applyHeaders(q, headers, logger_);
  HealthOutcome last;
  for (int i = 0; i < settings_.Retries; ++i) {
    auto db = cache_->dbReconnect(conn, q, key);
    // A failed reconnect ends the loop at once, without consulting RetryOn.
    if (!db.ok()) return {std::nullopt, db.error()};
    HealthOutcome attempt = check(DBConnection{*db, conn.settings}, ctx);
    if (!attempt.err) return attempt;
    const std::string message = attempt.err.message();
    // The error is dropped here, so a ping that still fails after the loop reaches the caller as a
    // result with error status, not as a failed call.
    last = {std::move(attempt.result), {}};
    if (!shouldRetry(settings_.RetryOn, message)) break;
    if (settings_.Pause > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(settings_.Pause));
    }
    logger_->Warn(fmt::format("connect failed: {}. Retrying {} times", message, i));
  }
  return last;
}

}  // namespace orbiq::sqlengine
