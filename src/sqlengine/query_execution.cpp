#include "sqlengine/query_execution.h"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "data/frame_meta.h"
#include "data/timeseries.h"
#include "sqlengine/datasource.h"
#include "sqlengine/macros.h"
#include "sqlutil/frame_from_rows.h"

namespace orbiq::sqlengine {

const core::Error ErrorQuery = core::NewError("error querying the database");
const core::Error ErrorNoResults = core::NewError("no results returned from query");

std::shared_ptr<data::Frame> getErrorFrameFromQuery(const Query& query) {
  auto frame = data::NewFrame(query.RefID);
  auto meta = std::make_shared<data::FrameMeta>();
  meta->ExecutedQueryString = query.RawSQL;
  frame->Meta = std::move(meta);
  return frame;
}

core::Result<backend::QueryDataResponse> SQLDatasource::QueryData(
    const core::Context& ctx, const backend::QueryDataRequest& req) {
  const backend::HTTPHeaders headers = req.GetHTTPHeaders();
  auto response = NewResponse();
  const backend::DataSourceInstanceSettings noSettings;
  const std::string datasourceUID = getDatasourceUID(
      req.PluginContext.DataSourceInstanceSettings ? *req.PluginContext.DataSourceInstanceSettings
                                                   : noSettings);

  // A programming error inside a task must not end the process from a worker thread: it is
  // carried to this thread and raised here, after every task has finished.
  std::mutex failureMu;
  std::exception_ptr failure;  // guarded by failureMu
  auto task = [&](const backend::DataQuery& query) {
    try {
      FramesResult result = handleQuery(ctx, query, datasourceUID, headers);
      if (!result.err) {
        if (auto* mutator = dynamic_cast<ResponseMutator*>(c_.get())) {
          auto [frames, err] = mutator->MutateResponse(ctx, std::move(result.frames));
          result.frames = std::move(frames);
          result.err = std::move(err);
        }
      }
      backend::DataResponse dr;
      dr.Frames = std::move(result.frames);
      dr.Error = std::move(result.err);
      response->Set(query.RefID, std::move(dr));
    } catch (...) {
      std::lock_guard lock(failureMu);
      if (!failure) failure = std::current_exception();
    }
  };

  // The queries run concurrently; the first runs on this thread, which would only wait.
  std::vector<std::thread> tasks;
  if (!req.Queries.empty()) tasks.reserve(req.Queries.size() - 1);
  for (size_t i = 1; i < req.Queries.size(); ++i) {
    try {
      tasks.emplace_back(task, std::cref(req.Queries[i]));
    } catch (const std::system_error&) {
      task(req.Queries[i]);  // no thread to be had: run it here rather than drop the query
    }
  }
  if (!req.Queries.empty()) task(req.Queries.front());
  for (std::thread& t : tasks) t.join();
  if (failure) std::rethrow_exception(failure);

  core::Error joined = errors(*response);
  if (driverSettings_.Errors && joined) return joined;
  return std::move(response->Result());
}

core::Error SQLDatasource::errors(Response& response) {
  std::vector<core::Error> all;
  for (const auto& [refID, dr] : response.Result().Responses) {
    if (dr.Error) all.push_back(dr.Error);
  }
  if (all.empty()) return {};
  core::Error joined = core::Join(std::move(all));
  logger_->Error(joined.message());
  return joined;
}

void SQLDatasource::sleepPause(const core::Context& ctx) const {
  if (driverSettings_.Pause > 0) ctx.WaitFor(std::chrono::seconds(driverSettings_.Pause));
}

FramesResult SQLDatasource::handleQuery(const core::Context& ctx,
                                        const backend::DataQuery& dataQuery,
                                        const std::string& datasourceUID,
                                        const backend::HTTPHeaders& headers) {
  core::Context taskCtx = ctx;
  backend::DataQuery dq = dataQuery;
  if (auto* mutator = dynamic_cast<QueryMutator*>(c_.get())) {
    std::tie(taskCtx, dq) = mutator->MutateQuery(ctx, dataQuery);
  }

  auto parsed = GetQuery(dq, headers, driverSettings_.ForwardHeaders, logger_);
  if (!parsed.ok()) return {{}, parsed.error()};
  std::shared_ptr<Query> q = std::move(parsed).value();

  Interpolated expanded = Interpolate(*macrosFor(taskCtx, datasourceUID), *q);
  q->RawSQL = std::move(expanded.sql);
  if (expanded.err) {
    return {{getErrorFrameFromQuery(*q)}, core::WrapPrefix("Could not apply macros", expanded.err)};
  }

  const data::FillMissing* fillMode =
      q->FillMissing ? q->FillMissing.get() : driverSettings_.FillMode.get();

  auto choice = getDBConnectionFromQuery(*q, datasourceUID);
  if (!choice.ok()) return {{getErrorFrameFromQuery(*q)}, choice.error()};
  const std::string key = choice->key;
  const std::shared_ptr<const dbConnection> first = choice->conn;

  core::Context deadlineCtx = taskCtx;
  core::CancelFunc cancel;
  if (driverSettings_.Timeout.count() != 0) {
    std::tie(deadlineCtx, cancel) = core::WithTimeout(taskCtx, driverSettings_.Timeout);
  }
  core::ScopedCancel cancelOnReturn(std::move(cancel));

  std::vector<data::Value> args;
  if (auto* setter = dynamic_cast<QueryArgSetter*>(c_.get())) {
    args = setter->SetQueryArgs(deadlineCtx, headers);
  }

  FramesResult result = QueryDB(deadlineCtx, *first->db, c_->Converters(), fillMode, *q, args);
  if (!result.err) return result;
  if (core::Is(result.err, ErrorNoResults)) return {std::move(result.frames), {}};

  const core::Error firstErr = result.err;
  std::optional<FramesResult> retried;
  if (core::Is(firstErr, ErrorQuery) && !core::IsDeadlineExceeded(firstErr) &&
      shouldRetry(driverSettings_.RetryOn, firstErr.message())) {
    retried = retryOnMessage(taskCtx, deadlineCtx, firstErr, *first, key, *q, fillMode, args);
  } else if (core::IsDeadlineExceeded(firstErr)) {
    retried = retryOnTimeout(taskCtx, *first, key, *q, fillMode, args);
  }
  if (retried) return std::move(*retried);
  return {{}, firstErr};
}

std::shared_ptr<const Macros> PoolMacroTable::Get() const {
  std::lock_guard lock(mu_);
  return macros_;
}

void PoolMacroTable::Set(std::shared_ptr<const Macros> macros) {
  std::lock_guard lock(mu_);
  macros_ = std::move(macros);
}

std::shared_ptr<const Macros> SQLDatasource::macrosFor(const core::Context& ctx,
                                                       std::string_view datasourceUID) {
  auto merged = [](const Macros& extra) {
    auto table = std::make_shared<Macros>(DefaultMacros());
    for (const auto& [name, fn] : extra) (*table)[name] = fn;
    return table;
  };
  auto* poolMacros = dynamic_cast<PoolMacros*>(c_.get());
  auto entry = getDBConnection(defaultKey(datasourceUID));
  if (!poolMacros || !entry) return merged(c_->Macros());
  if (auto known = (*entry)->macros->Get()) return known;
  auto dialect = poolMacros->MacrosForPool(ctx, *(*entry)->db, (*entry)->settings);
  if (!dialect.ok()) return merged(c_->Macros());
  Macros extra = c_->Macros();
  for (auto& [name, fn] : *dialect) extra[name] = std::move(fn);
  auto table = merged(extra);
  (*entry)->macros->Set(table);
  return table;
}

// Retries after a failure whose text qualifies. Gives the outcome to return (success, a failed
// reconnect, or an attempt whose failure no longer qualifies), or nothing when the attempts are
// used up.
std::optional<FramesResult> SQLDatasource::retryOnMessage(
    const core::Context& ctx, const core::Context& deadlineCtx, const core::Error& firstErr,
    const dbConnection& first, const std::string& key, const Query& query,
    const data::FillMissing* fillMode, const std::vector<data::Value>& args) {
  for (int i = 0; i < driverSettings_.Retries; ++i) {
    logger_->Warn(fmt::format("query failed: {}. Retrying {} times", firstErr.message(), i));
    auto db = dbReconnect(first, query, key);
    if (!db.ok()) return FramesResult{{}, db.error()};
    sleepPause(ctx);
    FramesResult attempt = QueryDB(deadlineCtx, **db, c_->Converters(), fillMode, query, args);
    if (!attempt.err) return attempt;
    if (!shouldRetry(driverSettings_.RetryOn, attempt.err.message())) return attempt;
    logger_->Warn(fmt::format("Retry failed: {}", attempt.err.message()));
  }
  return std::nullopt;
}

// Retries after an expired deadline. Each re-run gets a fresh deadline of Timeout (derived from
// the task's context, so cancelling the request still stops it): the first deadline has passed
// already and would fail every re-run at once. Gives only a successful outcome.
std::optional<FramesResult> SQLDatasource::retryOnTimeout(
    const core::Context& ctx, const dbConnection& first, const std::string& key,
    const Query& query, const data::FillMissing* fillMode, const std::vector<data::Value>& args) {
  for (int i = 0; i < driverSettings_.Retries; ++i) {
    logger_->Warn(fmt::format("connection timed out. retrying {} times", i));
    auto db = dbReconnect(first, query, key);
    if (!db.ok()) continue;
    core::Context attemptCtx = ctx;
    core::CancelFunc cancel;
    if (driverSettings_.Timeout.count() != 0) {
      std::tie(attemptCtx, cancel) = core::WithTimeout(ctx, driverSettings_.Timeout);
    }
    core::ScopedCancel cancelAfterAttempt(std::move(cancel));
    FramesResult attempt = QueryDB(attemptCtx, **db, c_->Converters(), fillMode, query, args);
    if (!attempt.err) return attempt;
  }
  return std::nullopt;
}

FramesResult SQLDatasource::QueryDB(const core::Context& ctx, sqldb::DB& db,
                                    const std::vector<sqlutil::Converter>& converters,
                                    const data::FillMissing* fillMode, const Query& query,
                                    const std::vector<data::Value>& args) {
  auto rows = db.Query(ctx, query.RawSQL, args);
  if (!rows.ok()) {
    const core::Error& kind = core::IsCanceled(rows.error()) ? core::ErrorCanceled : ErrorQuery;
    return {{getErrorFrameFromQuery(query)},
            core::Wrap(kind.message() + ": " + rows.error().message(), kind)};
  }
  std::unique_ptr<sqldb::Rows> open = std::move(rows).value();
  if (core::Error err = open->Err()) {
    (void)open->Close();
    const char* prefix = core::Is(err, sqldb::ErrorNoRows) ? "No results from query"
                                                           : "Error response from database";
    return {{getErrorFrameFromQuery(query)}, core::WrapPrefix(prefix, err)};
  }
  auto frames = getFrames(*open, -1, converters, fillMode, query);
  if (core::Error err = open->Close()) logger_->Error(err.message());
  if (!frames.ok()) {
    return {{getErrorFrameFromQuery(query)},
            core::Wrap(frames.error().message() + ": Could not process SQL results",
                       frames.error())};
  }
  return {std::move(frames).value(), {}};
}

core::Result<data::Frames> SQLDatasource::getFrames(
    sqldb::Rows& rows, int64_t rowLimit, const std::vector<sqlutil::Converter>& converters,
    const data::FillMissing* fillMode, const Query& query) {
  auto built = sqlutil::FrameFromRows(rows, rowLimit, converters);
  if (!built.ok()) return built.error();
  std::shared_ptr<data::Frame> frame = std::move(built).value();
  frame->Name = query.RefID;
  if (!frame->Meta) frame->Meta = std::make_shared<data::FrameMeta>();
  frame->Meta->ExecutedQueryString = query.RawSQL;
  frame->Meta->PreferredVisualization = "graph";
  switch (query.Format) {
    case FormatOptionTable:
      frame->Meta->PreferredVisualization = "table";
      break;
    case FormatOptionLogs:
      frame->Meta->PreferredVisualization = "logs";
      break;
    case FormatOptionTrace:
      frame->Meta->PreferredVisualization = "trace";
      break;
    default: {
      auto rowLen = frame->RowLen();
      if (!rowLen.ok()) return rowLen.error();
      if (*rowLen == 0) return ErrorNoResults;
      if (frame->TimeSeriesSchema().Type == data::TimeSeriesTypeLong) {
        auto wide = data::LongToWide(*frame, fillMode);
        if (!wide.ok()) return wide.error();
        frame = std::move(wide).value();
      }
      break;
    }
  }
  return data::Frames{frame};
}

}  // namespace orbiq::sqlengine
