#include "plugin/connect.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/context.h"
#include "core/mutex.h"
#include "core/strings.h"
#include "odbc/odbc_driver.h"
#include "plugin/connection_string.h"
#include "plugin/datasource_settings.h"
#include "plugin/driver_defaults.h"
#include "plugin/session_zone.h"

namespace orbiq::plugin {

namespace {

// Holds the one outcome of the background ping. Putting never blocks, so the ping task ends
// whether or not anyone still waits.
struct OneSlotQueue {
  core::Mutex mu;
  core::CondVar cv;
  std::optional<core::Error> item ORBIQ_GUARDED_BY(mu);

  void put(core::Error err) {
    {
      core::MutexLock lock(mu);
      if (item) return;
      item = std::move(err);
    }
    cv.notify_all();
  }
  // True when an item arrived within `limit`.
  bool waitFor(std::chrono::seconds limit) {
    core::UniqueLock lock(mu);
    return cv.wait_for(lock, limit, [this]() ORBIQ_REQUIRES(mu) { return item.has_value(); });
  }
};

}  // namespace

sqlengine::ConnectResult Connect(const backend::DataSourceInstanceSettings& instance,
                                 std::shared_ptr<sqldb::ConnectionBudget> budget) {
  auto settings = LoadSettings(instance);
  if (!settings.ok()) return {nullptr, settings.error()};
  std::optional<int64_t> seconds = core::ParseInt64(settings->Timeout);
  if (!seconds) return {nullptr, core::NewError("invalid timeout")};
  if (!settings->Dialect.empty() && !IsKnownDialect(settings->Dialect)) {
    return {nullptr, core::NewError("invalid dialect")};
  }

  // The data source's own driver: its connections hide its secrets in every message and read
  // times without a zone in its zone.
  auto driver = std::make_shared<odbc::Driver>(
      odbc::ConnectionOptions{SecretMaskOf(*settings), settings->Zone});
  std::shared_ptr<sqldb::DB> pool =
      sqldb::OpenDB(std::move(driver),
                    BuildConnectionString(*settings) + DriverDefaultAttributes(*settings) +
                        SessionZoneAttributes(*settings),
                    std::move(budget));

  // A time-out of zero or less has passed already: report it without trying.
  if (*seconds <= 0) return {pool, core::NewError("connection timed out")};
  // Far-future time-outs are capped so that time arithmetic cannot overflow.
  const std::chrono::seconds limit(std::min<int64_t>(*seconds, int64_t{1} << 32));

  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), limit);
  core::ScopedCancel cancelOnReturn(cancel);
  auto queue = std::make_shared<OneSlotQueue>();
  std::thread([pool, ctx = ctx, queue]() mutable {
    core::Error err = pool->Ping(ctx);
    // Let go of the pool before answering: a caller that has its answer then holds the last
    // reference, and the pool closes on the caller's thread rather than on this ending one
    // (possibly while the process exits).
    pool.reset();
    queue->put(std::move(err));
  }).detach();
  if (queue->waitFor(limit)) return {pool, {}};
  return {pool, core::NewError("connection timed out")};
}

}  // namespace orbiq::plugin
