// The Driver contract: everything database-specific that the engine asks of its adapter
// (opening pools, column converters, extra macros, tuning values), plus the optional hooks an
// adapter may also implement (found with dynamic_cast). An adapter is shared by every instance
// that uses it and must be safe for concurrent calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/http_headers.h"
#include "backend/plugin_context.h"
#include "backend/query_data.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "core/time_zone.h"
#include "data/frame.h"
#include "data/timeseries.h"
#include "data/value.h"
#include "sqldb/connection_budget.h"
#include "sqldb/db.h"
#include "sqlutil/converter.h"

namespace orbiq::sqlengine {

struct Query;

// A macro: (query, arguments) -> SQL text. The query's RawSQL is the text being expanded.
using MacroFunc =
    std::function<core::Result<std::string>(const Query& query, const std::vector<std::string>&)>;
// Macro name (without "$__") -> function.
using Macros = std::map<std::string, MacroFunc>;

// The adapter's tuning values; the engine keeps one copy per instance.
struct DriverSettings {
  // Per query (macros, pool choice and every attempt) and per health-check ping; a shorter
  // deadline of the incoming call still wins. 0: no deadline of the engine's own. The grace
  // given to a driver call that does not return after its deadline follows it (StuckCallGrace).
  core::Duration Timeout{0};
  std::shared_ptr<const data::FillMissing> FillMode;  // a query's own fill mode wins
  // The zone a time-series result's "time" texts without an offset are read in (the data
  // source's); null: the process's zone.
  std::shared_ptr<const core::TimeZone> Zone;
  int Retries = 0;                   // extra attempts after a failed query or health check
  int Pause = 0;                     // seconds between retry-on-message attempts
  std::vector<std::string> RetryOn;  // message fragments that make an error retryable
  bool ForwardHeaders = false;       // put the request's HTTP headers into connection arguments
  bool Errors = false;               // fail a data request with its queries' joined errors

  // Limits of the instance's resources (the adapter may take them from its settings).
  int64_t MaxOpenConns = 100;  // connections open at once over all pools, and queries of one
                               // request running at once; at least 1
  int64_t MaxIdleConns = 100;  // connections kept idle over all pools
  core::Duration ConnMaxLifetime = std::chrono::hours(4);     // 0: no limit
  core::Duration ConnMaxIdleTime = std::chrono::minutes(10);  // 0: no limit
  int64_t RowLimit = 1000000;  // rows read per result; negative: no limit
};

// A pool and an error; both may be set ("connection timed out" comes with a pool that the
// engine then drops).
struct ConnectResult {
  std::shared_ptr<sqldb::DB> db;
  core::Error err;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Opens a pool for one data source. connectionArgs is a query's raw "connectionArgs" JSON, or
  // empty when the engine creates an instance.
  virtual ConnectResult Connect(const backend::DataSourceInstanceSettings& settings,
                                std::string_view connectionArgs) = 0;
  // Connect for a pool whose connections count against `budget` (the limits every pool of the
  // data source shares) from the first one on, so that a new instance's first connection keeps
  // within them too. The default calls Connect; the engine then moves the pool under the budget,
  // and a connection it opened meanwhile counts only from then on.
  virtual ConnectResult ConnectWithin(const backend::DataSourceInstanceSettings& settings,
                                      std::string_view connectionArgs,
                                      const std::shared_ptr<sqldb::ConnectionBudget>& budget) {
    (void)budget;
    return Connect(settings, connectionArgs);
  }
  // The column converters handed to row conversion, fetched anew for every query.
  virtual std::vector<sqlutil::Converter> Converters() = 0;
  // Extra macros; an entry replaces the default macro of the same name. Entries named timeBucket
  // or unixEpochBucket take (column[, interval[, fill]]) as ParseBucketArgs reads them
  // (bucket_args.h) and write the same SQL with or without the fill: the engine reads the fill
  // itself and fills the query's time range.
  virtual sqlengine::Macros Macros() = 0;
  // Called once per instance, after its first pool has been opened.
  virtual DriverSettings Settings(const backend::DataSourceInstanceSettings& settings) = 0;
};

// Optional hooks. The engine uses each only when its driver also implements it.
class QueryMutator {
 public:
  virtual ~QueryMutator() = default;
  virtual std::pair<core::Context, backend::DataQuery> MutateQuery(
      const core::Context& ctx, const backend::DataQuery& query) = 0;
};

class QueryArgSetter {
 public:
  virtual ~QueryArgSetter() = default;
  virtual std::vector<data::Value> SetQueryArgs(const core::Context& ctx,
                                                const backend::HTTPHeaders& headers) = 0;
};

// Macros that depend on the database a pool reached: its SQL dialect. The engine asks once per
// pool of its cache and keeps the answer with the pool; the result replaces and extends the
// default macros like Macros() does. It asks within the query's own deadline and watches the
// call like the query's statement (ctx carries both). An error means the database cannot be
// asked yet (it is not reachable): that query expands with Macros() alone, and the next one asks
// again.
class PoolMacros {
 public:
  virtual ~PoolMacros() = default;
  virtual core::Result<sqlengine::Macros> MacrosForPool(
      const core::Context& ctx, sqldb::DB& pool,
      const backend::DataSourceInstanceSettings& settings) = 0;
};

class ResponseMutator {
 public:
  virtual ~ResponseMutator() = default;
  // Replaces a successful query's frames (and may turn it into a failure).
  virtual std::pair<data::Frames, core::Error> MutateResponse(const core::Context& ctx,
                                                              data::Frames frames) = 0;
};

}  // namespace orbiq::sqlengine
