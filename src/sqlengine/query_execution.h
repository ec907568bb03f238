// QueryExecution: how the engine answers a data request. Each query of the request is a task:
// parse, expand macros, choose the pool, run the SQL under the adapter's deadline, retry as the
// adapter asks, turn the rows into a frame (at most the row limit) and shape it by the query's
// format. Runners (threads of the instance, at most MaxOpenConns for one request) take the
// queries in request order; the calling thread coordinates them and holds the deadline: a
// query whose driver has not returned 2 s after its deadline's cancel is answered with the
// deadline error, its runner is left to return on its own (its connection then closes) and
// another runner takes over the queries left. One per data source instance, built once the
// adapter's settings are known and owned by shared pointer (runners that outlive a call keep
// it); QueryData is safe for concurrent calls.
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
#include "sqldb/rows.h"
#include "sqlengine/call_threads.h"
#include "sqlengine/connection_cache.h"
#include "sqlengine/deadline_guard.h"
#include "sqlengine/driver_adapter.h"
#include "sqlengine/query.h"
#include "sqlutil/converter.h"

namespace orbiq::sqlengine {

// "error querying the database"
extern const core::Error ErrorQuery;
// "no results returned from query"
extern const core::Error ErrorNoResults;

// Frames and an error, both possibly set.
struct FramesResult {
  data::Frames frames;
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
  // The query runners beside the calling thread run on `threads`.
  QueryExecution(std::shared_ptr<Driver> driver, DriverSettings settings,
                 std::shared_ptr<ConnectionCache> cache, std::shared_ptr<CallThreads> threads,
                 std::shared_ptr<DeadlineGuard> guard,
                 std::shared_ptr<observability::log::Logger> logger);

  core::Result<backend::QueryDataResponse> QueryData(const core::Context& ctx,
                                                     const backend::QueryDataRequest& req);

 private:
  struct Run;    // one request, shared by its coordinator and runners
  struct Watch;  // one runner's query, as the coordinator sees it

  // Starts a runner of `run` on a thread of the instance; false when none can be had.
  bool startRunner(const std::shared_ptr<Run>& run);
  // A runner: takes queries until none is left, or until the coordinator answered for the one
  // it runs (it then ends once its driver returns).
  void runQueries(const std::shared_ptr<Run>& run, Watch& watch);
  // Answers for the query of a runner whose driver is stuck and starts a runner for the queries
  // left; false when no thread could be had for it. Caller holds run.mu.
  bool abandon(const std::shared_ptr<Run>& run, Watch& watch);
  // One query's task body, before the response mutator.
  FramesResult handleQuery(const std::shared_ptr<Run>& run, Watch& watch,
                           const backend::DataQuery& query);
  // One attempt: QueryDB on `db`, watched by the coordinator.
  FramesResult runAttempt(const std::shared_ptr<Run>& run, Watch& watch, const core::Context& ctx,
                          std::shared_ptr<sqldb::DB> db, const std::shared_ptr<const Query>& query,
                          const std::shared_ptr<const data::FillMissing>& fillMode,
                          const std::vector<data::Value>& args);
  struct Attempts;  // what the retries of one query repeat
  std::optional<FramesResult> retryOnMessage(const Attempts& a, const core::Context& ctx,
                                             const core::Context& deadlineCtx,
                                             const core::Error& firstErr);
  std::optional<FramesResult> retryOnTimeout(const Attempts& a, const core::Context& ctx);
  void sleepPause(const core::Context& ctx) const;
  // The macro table for the queries of a data source: that of its default pool (the adapter's
  // dialect, when it knows one, applies to every pool of the same data source).
  std::shared_ptr<const Macros> macrosFor(const core::Context& ctx, std::string_view datasourceUID);
  // Joins the errors of every collected response into one (texts separated by line breaks) and
  // logs it at error level; success when no query failed.
  core::Error joinAndLogErrors(Response& response);

  const std::shared_ptr<Driver> driver_;
  const DriverSettings settings_;
  const std::shared_ptr<ConnectionCache> cache_;
  const std::shared_ptr<CallThreads> threads_;
  const std::shared_ptr<DeadlineGuard> guard_;
  const std::shared_ptr<observability::log::Logger> logger_;
};

}  // namespace orbiq::sqlengine
