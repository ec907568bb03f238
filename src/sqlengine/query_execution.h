// QueryExecution: how the engine answers a data request. Each query of the request is a task:
// parse, expand macros, choose the pool, run the SQL under the adapter's deadline (guarded, so
// that a driver that does not return answers with the deadline error all the same), retry as
// the adapter asks, turn the rows into a frame (at most the row limit) and shape it by the
// query's format. At most MaxOpenConns tasks of one request run at once, started in request
// order; the first runs on the calling thread. One per data source instance, built once the
// adapter's settings are known; QueryData is safe for concurrent calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/http_headers.h"
#include "backend/log/logger.h"
#include "backend/query_data.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "data/frame.h"
#include "data/timeseries.h"
#include "data/value.h"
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

class QueryExecution {
 public:
  // The query runners beside the calling thread run on `threads`.
  QueryExecution(std::shared_ptr<Driver> driver, DriverSettings settings,
                 std::shared_ptr<ConnectionCache> cache, std::shared_ptr<CallThreads> threads,
                 std::shared_ptr<DeadlineGuard> guard,
                 std::shared_ptr<backend::log::Logger> logger);

  core::Result<backend::QueryDataResponse> QueryData(const core::Context& ctx,
                                                     const backend::QueryDataRequest& req);

 private:
  // One query's task body, before the response mutator.
  FramesResult handleQuery(const core::Context& ctx, const backend::DataQuery& query,
                           const std::string& datasourceUID, const backend::HTTPHeaders& headers);
  // One attempt: QueryDB on `db` under the deadline guard.
  FramesResult runAttempt(const core::Context& ctx, std::shared_ptr<sqldb::DB> db,
                          const std::shared_ptr<const Query>& query,
                          const std::shared_ptr<const data::FillMissing>& fillMode,
                          const std::vector<data::Value>& args);
  std::optional<FramesResult> retryOnMessage(
      const core::Context& ctx, const core::Context& deadlineCtx, const core::Error& firstErr,
      const DBConnection& first, const std::string& key, const std::shared_ptr<const Query>& query,
      const std::shared_ptr<const data::FillMissing>& fillMode,
      const std::vector<data::Value>& args);
  std::optional<FramesResult> retryOnTimeout(
      const core::Context& ctx, const DBConnection& first, const std::string& key,
      const std::shared_ptr<const Query>& query,
      const std::shared_ptr<const data::FillMissing>& fillMode,
      const std::vector<data::Value>& args);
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
  const std::shared_ptr<backend::log::Logger> logger_;
};

}  // namespace orbiq::sqlengine
