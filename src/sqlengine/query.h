// The engine's query model: a data query's JSON turned into a Query record (what macro expansion,
// connection choice and execution work on), the forwarding of HTTP headers into a query's
// connection arguments, and Response, the lock-guarded collector of one request's results.
// Query values belong to one query task; Response::Set may be called from many tasks at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "backend/http_headers.h"
#include "backend/query_data.h"
#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/result.h"
#include "data/timeseries.h"
#include "observability/log/logger.h"

namespace orbiq::sqlengine {

// How a query's result is shaped; numbers beyond 3 decode fine and count as time series.
using FormatQueryOption = uint32_t;
inline constexpr FormatQueryOption FormatOptionTimeSeries = 0;
inline constexpr FormatQueryOption FormatOptionTable = 1;
inline constexpr FormatQueryOption FormatOptionLogs = 2;
inline constexpr FormatQueryOption FormatOptionTrace = 3;

// The key under which forwarded headers are put into connection arguments.
inline constexpr std::string_view HeaderKey = "orbiq-http-headers";

// "error unmarshaling query JSON the Query Model"
extern const core::Error ErrorJSON;

struct Query {
  std::string RawSQL;  // "rawSql"; the expanded SQL once interpolated
  FormatQueryOption Format = FormatOptionTimeSeries;  // "format"
  // "connectionArgs": the value's JSON text exactly as sent; empty when the key is absent.
  // Shared between a query and its WithSQL copies.
  std::shared_ptr<const std::string> ConnectionArgs;
  std::string RefID;                                     // from the DataQuery
  core::Duration Interval{0};                            // from the DataQuery
  backend::TimeRange TimeRange;                          // from the DataQuery
  int64_t MaxDataPoints = 0;                             // from the DataQuery
  std::shared_ptr<const data::FillMissing> FillMissing;  // "fillMode"; null: none
  std::string Schema;                                    // "schema"
  std::string Table;                                     // "table"
  std::string Column;                                    // "column"

  // The connection-argument bytes ("" when absent).
  std::string_view connectionArgs() const {
    return ConnectionArgs ? std::string_view(*ConnectionArgs) : std::string_view();
  }
  // A copy with RawSQL replaced; connection arguments and fill mode are shared.
  std::shared_ptr<Query> WithSQL(std::string sql) const;
};

// Decodes the query's JSON and, when forwardHeaders is set, puts `headers` into its connection
// arguments. Failures are ErrorJSON wrapped with the reader's message.
core::Result<std::shared_ptr<Query>> GetQuery(
    const backend::DataQuery& query, const backend::HTTPHeaders& headers, bool forwardHeaders,
    const std::shared_ptr<observability::log::Logger>& logger = nullptr);

// Sets HeaderKey in the query's connection-argument object to `headers` and returns the query.
// Arguments that are no JSON object are left as they are (with a warning); absent arguments and
// the literal null start from an empty object.
Query& applyHeaders(Query& query, const backend::HTTPHeaders& headers,
                    const std::shared_ptr<observability::log::Logger>& logger = nullptr);

// The collector of one request's results: the query tasks store theirs at once. Thread-safe.
class Response {
 public:
  // Stores `response` under refID, replacing an earlier one.
  void Set(const std::string& refID, backend::DataResponse response);
  // The collected responses, moved out: once, after every task is done.
  backend::QueryDataResponse Take() {
    core::MutexLock lock(mtx);
    return std::move(res);
  }

 private:
  core::Mutex mtx;
  backend::QueryDataResponse res ORBIQ_GUARDED_BY(mtx);
};

std::shared_ptr<Response> NewResponse();

}  // namespace orbiq::sqlengine
