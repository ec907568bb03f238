// Test adapters for the engine: a scripted database driver under the pool (query answers, and
// the database's answer to a connect or a ping round trip, through callbacks that see the
// call's context) and an engine Driver whose tuning values,
// connects and optional hooks each test sets. Counters are atomic; scripts run on query tasks.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "observability/log/logger.h"
#include "sqldb/db.h"
#include "sqlengine/datasource.h"
#include "sqlengine/driver.h"
#include "support/sqldb_fake.h"

namespace orbiq::sqlengine::testing {

using QueryScript = std::function<core::Result<std::vector<sqldb::FakeResultSet>>(
    const core::Context& ctx, std::string_view sql, const std::vector<data::Value>& args)>;
using PingScript = std::function<core::Error(const core::Context& ctx)>;

class ScriptedDriver : public sqldb::Driver {
 public:
  ScriptedDriver(QueryScript query, PingScript ping)
      : query_(std::move(query)), ping_(std::move(ping)) {}
  core::Result<std::unique_ptr<sqldb::Conn>> Open(const core::Context& ctx,
                                                  std::string_view) override {
    if (ping_) ORBIQ_RETURN_IF_ERROR(ping_(ctx));
    return std::unique_ptr<sqldb::Conn>(new ScriptedConn(this));
  }

 private:
  class ScriptedConn : public sqldb::Conn {
   public:
    explicit ScriptedConn(ScriptedDriver* d) : d_(d) {}
    core::Error Ping(const core::Context& ctx) override {
      return d_->ping_ ? d_->ping_(ctx) : core::Error();
    }
    core::Result<std::unique_ptr<sqldb::Rows>> Query(
        const core::Context& ctx, std::string_view sql,
        const std::vector<data::Value>& args) override {
      auto sets = d_->query_(ctx, sql, args);
      if (!sets.ok()) return sets.error();
      return std::unique_ptr<sqldb::Rows>(new sqldb::FakeRows(std::move(sets).value()));
    }
    core::Error Close() override { return {}; }

   private:
    ScriptedDriver* d_;
  };
  QueryScript query_;
  PingScript ping_;
};

// One column "v" holding the given cells.
inline std::vector<sqldb::FakeResultSet> column(std::vector<data::Value> cells,
                                                std::string name = "v") {
  sqldb::FakeResultSet set{sqldb::FakeColumns({std::move(name)}), {}, {}};
  for (auto& c : cells) set.rows.push_back({std::move(c)});
  return {std::move(set)};
}

class TestAdapter : public Driver {
 public:
  using ConnectFunc = std::function<ConnectResult(const backend::DataSourceInstanceSettings&,
                                                  std::string_view args, int attempt)>;

  TestAdapter() {
    settings.Timeout = std::chrono::seconds(30);
    settings.FillMode =
        std::make_shared<const data::FillMissing>(data::FillMissing{data::FillModeNull, 0});
  }

  // Every Connect gets a new pool over the scripts (or the connect function's result); the
  // engine's connects count against the data source's budget from the first connection on, as
  // the program's adapter does.
  ConnectResult Connect(const backend::DataSourceInstanceSettings& s,
                        std::string_view args) override {
    return ConnectWithin(s, args, nullptr);
  }
  ConnectResult ConnectWithin(const backend::DataSourceInstanceSettings& s, std::string_view args,
                              const std::shared_ptr<sqldb::ConnectionBudget>& budget) override {
    int attempt = connects++;
    {
      core::MutexLock lock(mu);
      connectArgs.emplace_back(args);
    }
    if (connect) return connect(s, args, attempt);
    return {sqldb::OpenDB(std::make_shared<ScriptedDriver>(query, ping), "scripted", budget), {}};
  }
  std::vector<sqlutil::Converter> Converters() override {
    sqlutil::Converter dynamic;
    dynamic.Name = "dynamic";
    dynamic.InputTypeName = "dynamic";
    dynamic.Dynamic = true;
    return {dynamic};
  }
  sqlengine::Macros Macros() override { return macros; }
  DriverSettings Settings(const backend::DataSourceInstanceSettings&) override { return settings; }

  DriverSettings settings;
  sqlengine::Macros macros;
  QueryScript query = [](const core::Context&, std::string_view, const std::vector<data::Value>&) {
    return core::Result<std::vector<sqldb::FakeResultSet>>(column({int64_t{1}}));
  };
  PingScript ping;
  ConnectFunc connect;
  std::atomic<int> connects{0};
  core::Mutex mu;
  std::vector<std::string> connectArgs ORBIQ_GUARDED_BY(mu);
};

// Captures log lines of an engine.
struct LogCapture {
  core::Mutex mu;
  std::vector<std::string> lines ORBIQ_GUARDED_BY(mu);
  std::shared_ptr<observability::log::Logger> logger =
      observability::log::NewLineLogger([this](std::string_view l) {
        core::MutexLock lock(mu);
        lines.emplace_back(l);
      });
  std::vector<std::string> Lines() {
    core::MutexLock lock(mu);
    return lines;
  }
  size_t Count(std::string_view level, std::string_view fragment = "") {
    size_t n = 0;
    std::string tag = "\"@level\":\"" + std::string(level) + "\"";
    for (const auto& l : Lines()) {
      if (l.find(tag) != std::string::npos && l.find(fragment) != std::string::npos) ++n;
    }
    return n;
  }
};

inline backend::DataSourceInstanceSettings settingsWithUID(std::string uid, int64_t id = 1) {
  backend::DataSourceInstanceSettings s;
  s.UID = std::move(uid);
  s.ID = id;
  s.JSONData = "{}";
  return s;
}

// Time that runs `kFastClockFactor` times faster than the steady clock, so that the grace
// periods of stuck calls pass in moments while the deadlines of contexts keep real time.
inline constexpr int kFastClockFactor = 20;
class FastClock : public WatchClock {
 public:
  core::Clock::time_point Now() const override {
    return start_ + (core::Clock::now() - start_) * kFastClockFactor;
  }
  void WaitUntil(core::CondVar& cv, core::UniqueLock& lock,
                 core::Clock::time_point until) const override {
    cv.wait_for(lock, std::max(core::Duration(0), (until - Now()) / kFastClockFactor));
  }

 private:
  const core::Clock::time_point start_ = core::Clock::now();
};

// When a stuck call of a 100 ms time-out is answered: at its deadline plus the shortest grace
// period (1 s) on the FastClock.
inline constexpr core::Duration kStuckAnswer =
    std::chrono::milliseconds(100) + kShortestStuckCallGrace / kFastClockFactor;

// A created engine over `adapter`, logging into `log` when given; its grace periods run on a
// FastClock.
inline std::shared_ptr<SQLDatasource> newEngine(
    std::shared_ptr<Driver> adapter, const backend::DataSourceInstanceSettings& s,
    LogCapture* log = nullptr, std::function<void(SQLDatasource&)> configure = {}) {
  auto ds = std::make_shared<SQLDatasource>(std::move(adapter));
  ds->SetWatchClock(std::make_shared<FastClock>());
  if (log) ds->SetLogger(log->logger);
  if (configure) configure(*ds);
  auto created = ds->NewDatasource(s);
  if (!created.ok()) return nullptr;
  return *created;
}

inline backend::DataQuery dataQuery(std::string refID, std::string json) {
  backend::DataQuery q;
  q.RefID = std::move(refID);
  q.JSON = std::move(json);
  q.TimeRange.From = core::Time::FromUTC(2024, 3, 1, 9);
  q.TimeRange.To = core::Time::FromUTC(2024, 3, 1, 10);
  return q;
}

inline backend::QueryDataRequest requestFor(const backend::DataSourceInstanceSettings& s,
                                            std::vector<backend::DataQuery> queries) {
  backend::QueryDataRequest req;
  req.PluginContext.DataSourceInstanceSettings =
      std::make_shared<backend::DataSourceInstanceSettings>(s);
  req.Queries = std::move(queries);
  return req;
}

}  // namespace orbiq::sqlengine::testing
