#include "sqlengine/query_execution.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "data/frame_meta.h"
#include "data/timeseries.h"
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

bool shouldRetry(const std::vector<std::string>& retryOn, std::string_view message) {
  for (const std::string& fragment : retryOn) {
    if (message.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

namespace {

// A statement that failed to start: the kind ("error querying the database", or the
// cancellation error when the request was cancelled) is wrapped, the failure enters as text.
core::Error statementError(const core::Error& failure) {
  const core::Error& kind = core::IsCanceled(failure) ? core::ErrorCanceled : ErrorQuery;
  return core::Wrap(kind.message() + ": " + failure.message(), kind);
}

core::Result<data::Frames> getFrames(sqldb::Rows& rows, int64_t rowLimit,
                                     const std::vector<sqlutil::Converter>& converters,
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

// Everything one attempt needs, owned by it: an abandoned attempt may outlive the engine.
struct Attempt {
  std::shared_ptr<sqldb::DB> db;
  std::vector<sqlutil::Converter> converters;
  std::shared_ptr<const data::FillMissing> fillMode;
  std::shared_ptr<const Query> query;
  std::vector<data::Value> args;
  int64_t rowLimit;
  std::shared_ptr<backend::log::Logger> logger;
};

// Runs the query's SQL and turns its rows into frames.
FramesResult QueryDB(const core::Context& ctx, const Attempt& a) {
  const Query& query = *a.query;
  auto rows = a.db->Query(ctx, query.RawSQL, a.args);
  if (!rows.ok()) return {{getErrorFrameFromQuery(query)}, statementError(rows.error())};
  std::unique_ptr<sqldb::Rows> open = std::move(rows).value();
  if (core::Error err = open->Err()) {
    (void)open->Close();
    const char* prefix = core::Is(err, sqldb::ErrorNoRows) ? "No results from query"
                                                           : "Error response from database";
    return {{getErrorFrameFromQuery(query)}, core::WrapPrefix(prefix, err)};
  }
  auto frames = getFrames(*open, a.rowLimit, a.converters, a.fillMode.get(), query);
  if (core::Error err = open->Close()) a.logger->Error(err.message());
  if (!frames.ok()) {
    return {
        {getErrorFrameFromQuery(query)},
        core::Wrap(frames.error().message() + ": Could not process SQL results", frames.error())};
  }
  return {std::move(frames).value(), {}};
}

}  // namespace

QueryExecution::QueryExecution(std::shared_ptr<Driver> driver, DriverSettings settings,
                               std::shared_ptr<ConnectionCache> cache,
                               std::shared_ptr<CallThreads> threads,
                               std::shared_ptr<DeadlineGuard> guard,
                               std::shared_ptr<backend::log::Logger> logger)
    : driver_(std::move(driver)),
      settings_(std::move(settings)),
      cache_(std::move(cache)),
      threads_(std::move(threads)),
      guard_(std::move(guard)),
      logger_(std::move(logger)) {}

core::Result<backend::QueryDataResponse> QueryExecution::QueryData(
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
        if (auto* mutator = dynamic_cast<ResponseMutator*>(driver_.get())) {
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

  // At most MaxOpenConns queries at once, taken in request order by a fixed set of runners: the
  // calling thread, which would only wait, and up to MaxOpenConns - 1 others.
  const size_t count = req.Queries.size();
  const size_t runners =
      std::min<size_t>(count, static_cast<size_t>(std::max<int64_t>(settings_.MaxOpenConns, 1)));
  std::atomic<size_t> next{0};
  auto runner = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) task(req.Queries[i]);
  };
  std::mutex doneMu;
  std::condition_variable doneCv;
  size_t running = 0;  // guarded by doneMu: runners posted and not finished
  for (size_t i = 1; i < runners; ++i) {
    {
      std::lock_guard lock(doneMu);
      ++running;
    }
    const bool posted = threads_->Post([&] {
      runner();
      std::lock_guard lock(doneMu);
      if (--running == 0) doneCv.notify_all();
    });
    if (!posted) {
      // No more threads to be had: the runners there are take every query.
      std::lock_guard lock(doneMu);
      --running;
      break;
    }
  }
  runner();
  {
    std::unique_lock lock(doneMu);
    doneCv.wait(lock, [&] { return running == 0; });
  }
  if (failure) std::rethrow_exception(failure);

  core::Error joined = joinAndLogErrors(*response);
  if (settings_.Errors && joined) return joined;
  return std::move(response->Result());
}

core::Error QueryExecution::joinAndLogErrors(Response& response) {
  std::vector<core::Error> all;
  for (const auto& [refID, dr] : response.Result().Responses) {
    if (dr.Error) all.push_back(dr.Error);
  }
  if (all.empty()) return {};
  core::Error joined = core::Join(std::move(all));
  logger_->Error(joined.message());
  return joined;
}

void QueryExecution::sleepPause(const core::Context& ctx) const {
  if (settings_.Pause > 0) ctx.WaitFor(std::chrono::seconds(settings_.Pause));
}

FramesResult QueryExecution::handleQuery(const core::Context& ctx,
                                         const backend::DataQuery& dataQuery,
                                         const std::string& datasourceUID,
                                         const backend::HTTPHeaders& headers) {
  core::Context taskCtx = ctx;
  backend::DataQuery dq = dataQuery;
  if (auto* mutator = dynamic_cast<QueryMutator*>(driver_.get())) {
    std::tie(taskCtx, dq) = mutator->MutateQuery(ctx, dataQuery);
  }

  auto parsed = GetQuery(dq, headers, settings_.ForwardHeaders, logger_);
  if (!parsed.ok()) return {{}, parsed.error()};
  std::shared_ptr<Query> q = std::move(parsed).value();

  Interpolated expanded = Interpolate(*macrosFor(taskCtx, datasourceUID), *q);
  q->RawSQL = std::move(expanded.sql);
  if (expanded.err) {
    return {{getErrorFrameFromQuery(*q)}, core::WrapPrefix("Could not apply macros", expanded.err)};
  }

  const std::shared_ptr<const data::FillMissing> fillMode =
      q->FillMissing ? q->FillMissing : settings_.FillMode;

  auto choice = cache_->getDBConnectionFromQuery(*q, datasourceUID);
  if (!choice.ok()) return {{getErrorFrameFromQuery(*q)}, choice.error()};
  const std::string key = choice->key;
  const std::shared_ptr<const DBConnection> first = choice->conn;

  core::Context deadlineCtx = taskCtx;
  core::CancelFunc cancel;
  if (settings_.Timeout.count() != 0) {
    std::tie(deadlineCtx, cancel) = core::WithTimeout(taskCtx, settings_.Timeout);
  }
  core::ScopedCancel cancelOnReturn(std::move(cancel));

  std::vector<data::Value> args;
  if (auto* setter = dynamic_cast<QueryArgSetter*>(driver_.get())) {
    args = setter->SetQueryArgs(deadlineCtx, headers);
  }

  const std::shared_ptr<const Query> query = q;
  FramesResult result = runAttempt(deadlineCtx, first->db, query, fillMode, args);
  if (!result.err) return result;
  if (core::Is(result.err, ErrorNoResults)) return {std::move(result.frames), {}};

  const core::Error firstErr = result.err;
  std::optional<FramesResult> retried;
  if (core::Is(firstErr, ErrorQuery) && !core::IsDeadlineExceeded(firstErr) &&
      shouldRetry(settings_.RetryOn, firstErr.message())) {
    retried = retryOnMessage(taskCtx, deadlineCtx, firstErr, *first, key, query, fillMode, args);
  } else if (core::IsDeadlineExceeded(firstErr)) {
    retried = retryOnTimeout(taskCtx, *first, key, query, fillMode, args);
  }
  if (retried) return std::move(*retried);
  return {{}, firstErr};
}

FramesResult QueryExecution::runAttempt(const core::Context& ctx, std::shared_ptr<sqldb::DB> db,
                                        const std::shared_ptr<const Query>& query,
                                        const std::shared_ptr<const data::FillMissing>& fillMode,
                                        const std::vector<data::Value>& args) {
  if (core::Error full = guard_->CheckRoom()) {
    return {{getErrorFrameFromQuery(*query)},
            core::Wrap(ErrorQuery.message() + ": " + full.message(), full)};
  }
  Attempt attempt{std::move(db), driver_->Converters(), fillMode, query,
                  args,          settings_.RowLimit,    logger_};
  auto result =
      guard_->Run<FramesResult>(ctx, [attempt = std::move(attempt)](const core::Context& guarded) {
        return QueryDB(guarded, attempt);
      });
  if (result) return std::move(*result);
  // The driver did not return after the deadline's cancel: the query answers as a statement
  // ended by its deadline would.
  return {{getErrorFrameFromQuery(*query)}, statementError(ctx.Err())};
}

std::shared_ptr<const Macros> QueryExecution::macrosFor(const core::Context& ctx,
                                                        std::string_view datasourceUID) {
  auto merged = [](const Macros& extra) {
    auto table = std::make_shared<Macros>(DefaultMacros());
    for (const auto& [name, fn] : extra) (*table)[name] = fn;
    return table;
  };
  auto* poolMacros = dynamic_cast<PoolMacros*>(driver_.get());
  auto entry = cache_->getDBConnection(defaultKey(datasourceUID));
  if (!poolMacros || !entry) return merged(driver_->Macros());
  if (auto known = (*entry)->macros->Get()) return known;
  // Asking the pool may connect: under the adapter's deadline, like the query itself.
  core::Context askCtx = ctx;
  core::CancelFunc cancel;
  if (settings_.Timeout.count() != 0) {
    std::tie(askCtx, cancel) = core::WithTimeout(ctx, settings_.Timeout);
  }
  core::ScopedCancel cancelOnReturn(std::move(cancel));
  auto dialect = poolMacros->MacrosForPool(askCtx, *(*entry)->db, (*entry)->settings);
  if (!dialect.ok()) return merged(driver_->Macros());
  Macros extra = driver_->Macros();
  for (auto& [name, fn] : *dialect) extra[name] = std::move(fn);
  auto table = merged(extra);
  (*entry)->macros->Set(table);
  return table;
}

// Retries after a failure whose text qualifies. Gives the outcome to return (success, a failed
// reconnect, or an attempt whose failure no longer qualifies), or nothing when the attempts are
// used up.
std::optional<FramesResult> QueryExecution::retryOnMessage(
    const core::Context& ctx, const core::Context& deadlineCtx, const core::Error& firstErr,
    const DBConnection& first, const std::string& key, const std::shared_ptr<const Query>& query,
    const std::shared_ptr<const data::FillMissing>& fillMode,
    const std::vector<data::Value>& args) {
  for (int i = 0; i < settings_.Retries; ++i) {
    logger_->Warn(fmt::format("query failed: {}. Retrying {} times", firstErr.message(), i));
    auto db = cache_->dbReconnect(first, *query, key);
    if (!db.ok()) return FramesResult{{}, db.error()};
    sleepPause(ctx);
    FramesResult attempt = runAttempt(deadlineCtx, *db, query, fillMode, args);
    if (!attempt.err) return attempt;
    if (!shouldRetry(settings_.RetryOn, attempt.err.message())) return attempt;
    logger_->Warn(fmt::format("Retry failed: {}", attempt.err.message()));
  }
  return std::nullopt;
}

// Retries after an expired deadline. Each re-run gets a fresh deadline of Timeout (derived from
// the task's context, so cancelling the request still stops it): the first deadline has passed
// already and would fail every re-run at once. Gives only a successful outcome.
std::optional<FramesResult> QueryExecution::retryOnTimeout(
    const core::Context& ctx, const DBConnection& first, const std::string& key,
    const std::shared_ptr<const Query>& query,
    const std::shared_ptr<const data::FillMissing>& fillMode,
    const std::vector<data::Value>& args) {
  for (int i = 0; i < settings_.Retries; ++i) {
    logger_->Warn(fmt::format("connection timed out. retrying {} times", i));
    auto db = cache_->dbReconnect(first, *query, key);
    if (!db.ok()) continue;
    core::Context attemptCtx = ctx;
    core::CancelFunc cancel;
    if (settings_.Timeout.count() != 0) {
      std::tie(attemptCtx, cancel) = core::WithTimeout(ctx, settings_.Timeout);
    }
    core::ScopedCancel cancelAfterAttempt(std::move(cancel));
    FramesResult attempt = runAttempt(attemptCtx, *db, query, fillMode, args);
    if (!attempt.err) return attempt;
  }
  return std::nullopt;
}

}  // namespace orbiq::sqlengine
