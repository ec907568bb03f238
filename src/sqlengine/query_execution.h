// QueryExecution: how the engine answers a data request. Each query of the request is a task:
// parse, learn the pool's macros, expand them, choose the pool, run the SQL, retry as the adapter
// asks, turn the rows into a frame (at most the row limit) and shape it by the query's format (a
// time series as time_series_shaping.h says).
// From the macros on, a query runs under its deadline (DriverSettings::Timeout), and every
// driver call that may block (the dialect lookup, each attempt) is watched: runners on the query
// threads (at most MaxOpenConns for one request, within the data source's share) take the queries
// in request order, and the calling thread waits for them with a StuckCallWatch. A query whose
// driver call has not returned the grace period after its deadline is answered with the deadline
// error; its runner is left to return on its own (its connection then closes) and another runner
// takes over the queries left. A query for which no thread became free before its deadline fails
// with ErrorNoQueryThread.
//
// One per data source instance, built once the adapter's settings are known and owned by shared
// pointer (runners that outlive a call keep it); QueryData is safe for concurrent calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/http_headers.h"
#include "backend/query_data.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "data/frame.h"
#include "data/timeseries.h"
#include "data/value.h"
#include "observability/log/logger.h"
#include "sqldb/db.h"
#include "sqlengine/connection_cache.h"
#include "sqlengine/datasource_budget.h"
#include "sqlengine/driver.h"
#include "sqlengine/query.h"
#include "sqlengine/query_threads.h"
#include "sqlengine/stuck_call_watch.h"
#include "sqlengine/time_series_shaping.h"

namespace orbiq::sqlengine {

// "error querying the database"
extern const core::Error ErrorQuery;
// "no results returned from query"
extern const core::Error ErrorNoResults;
// "no query thread became free before the deadline"
extern const core::Error ErrorNoQueryThread;

// Frames and an error, both possibly set.
struct FramesResult {
  data::Frames frames;
  core::Error err;
};

// What a data request gives: the collected response, always, and with DriverSettings::Errors
// the joined errors of its queries beside it.
struct QueryDataResult {
  backend::QueryDataResponse response;
  core::Error err;
};

// The stand-in frame of a failed query: named after its RefID, no fields, only the executed SQL
// in its meta.
std::shared_ptr<data::Frame> getErrorFrameFromQuery(const Query& query);

// Whether some entry of retryOn is a substring of message (the retry loops of queries and of
// the health check).
bool shouldRetry(const std::vector<std::string>& retryOn, std::string_view message);

class QueryExecution : public std::enable_shared_from_this<QueryExecution> {
 public:
  // Runners run on `threads`, within `budget`'s share of them; `clock` times the grace period.
  QueryExecution(std::shared_ptr<Driver> driver, DriverSettings settings,
                 std::shared_ptr<ConnectionCache> cache, std::shared_ptr<DataSourceBudget> budget,
                 QueryThreads& threads, std::shared_ptr<observability::log::Logger> logger,
                 std::shared_ptr<const WatchClock> clock = SteadyWatchClock());

  QueryDataResult QueryData(const core::Context& ctx, const backend::QueryDataRequest& req);

 private:
  struct Run;     // one request, shared by its coordinator and runners
  struct Runner;  // one runner of a request: its lane of the watch and its query

  // A new runner of `run`, in line for a thread until `startBy` (the caller posts it). Caller
  // holds run.watch->mu (Run is incomplete here).
  Runner& addRunner(Run& run, core::Context& startBy);
  void post(const std::shared_ptr<Run>& run, Runner& runner, const core::Context& startBy);
  // A runner: takes queries until none is left, or until its query was answered for (it then
  // ends once its driver returns).
  void runQueries(const std::shared_ptr<Run>& run, Runner& runner);
  // No thread became free for a runner in time: when no other runner is left, the queries not
  // taken yet fail with ErrorNoQueryThread.
  static void noThread(Run& run);
  // Answers for the query of an abandoned runner; true when queries are left for another one.
  // Caller holds run.watch->mu.
  static bool answerAbandoned(Run& run, StuckCallWatch::Lane& lane);
  // One query's task body, before the response mutator.
  FramesResult handleQuery(const std::shared_ptr<Run>& run, Runner& runner,
                           const backend::DataQuery& query);
  // One attempt: QueryDB on `db`, watched.
  FramesResult runAttempt(Run& run, Runner& runner, const core::Context& ctx,
                          std::shared_ptr<sqldb::DB> db, const std::shared_ptr<const Query>& query,
                          const std::shared_ptr<const TimeSeriesShaping>& shaping,
                          const std::vector<data::Value>& args);
  struct Attempts;  // what the retries of one query repeat
  std::optional<FramesResult> retryOnMessage(const Attempts& a, const core::Context& ctx,
                                             const core::Context& deadlineCtx,
                                             const core::Error& firstErr);
  std::optional<FramesResult> retryOnTimeout(const Attempts& a, const core::Context& ctx);
  void sleepPause(const core::Context& ctx) const;
  // The macro table for the queries of a data source: that of its default pool (the adapter's
  // dialect, when it knows one, applies to every pool of the same data source). Asking the pool
  // is a watched driver call under ctx; nothing when the runner was abandoned in it.
  std::optional<std::shared_ptr<const Macros>> macrosFor(Run& run, Runner& runner,
                                                         const core::Context& ctx,
                                                         std::string_view datasourceUID);
  // Joins the errors of every collected response into one (texts separated by line breaks) and
  // logs it at error level; success when no query failed.
  core::Error joinAndLogErrors(const backend::QueryDataResponse& response);

  const std::shared_ptr<Driver> driver_;
  const DriverSettings settings_;
  const std::shared_ptr<ConnectionCache> cache_;
  const std::shared_ptr<DataSourceBudget> budget_;
  QueryThreads& threads_;
  const std::shared_ptr<observability::log::Logger> logger_;
  const std::shared_ptr<const WatchClock> clock_;
};

}  // namespace orbiq::sqlengine
