#include "sqlengine/query_execution.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>

#include "core/mutex.h"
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
  std::shared_ptr<observability::log::Logger> logger;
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
                               std::shared_ptr<observability::log::Logger> logger)
    : driver_(std::move(driver)),
      settings_(std::move(settings)),
      cache_(std::move(cache)),
      threads_(std::move(threads)),
      guard_(std::move(guard)),
      logger_(std::move(logger)) {}

// One runner's query, as the coordinator sees it.
struct QueryExecution::Watch {
  size_t index = 0;
  uint64_t attempt = 0;  // counts the attempts of the runner, so a late callback is told apart
  bool running = false;  // an attempt is in the driver
  std::optional<core::Clock::time_point> doneSince;  // that attempt's context is done
  std::shared_ptr<sqldb::Abandonment> abandonment;   // of that attempt
  bool abandoned = false;                            // the coordinator answered for the query
};

// What a request's coordinator and its runners share. A runner whose driver is stuck outlives
// the call, so the request's parts are copies owned here.
struct QueryExecution::Run {
  core::Context ctx;
  std::string datasourceUID;
  backend::HTTPHeaders headers;
  std::vector<backend::DataQuery> queries;
  std::shared_ptr<Response> response = NewResponse();
  core::Mutex mu;
  core::CondVar cv;  // the coordinator waits on mu for answers and done attempts
  size_t next ORBIQ_GUARDED_BY(mu) = 0;  // the next query to start
  size_t answered ORBIQ_GUARDED_BY(mu) = 0;
  std::list<Watch> watches ORBIQ_GUARDED_BY(mu);  // one per runner, at stable addresses
  std::exception_ptr failure ORBIQ_GUARDED_BY(mu);
};

// What the attempts of one query share.
struct QueryExecution::Attempts {
  const std::shared_ptr<Run>& run;
  Watch& watch;
  const DBConnection& first;
  const std::string& key;
  const std::shared_ptr<const Query>& query;
  const std::shared_ptr<const data::FillMissing>& fillMode;
  const std::vector<data::Value>& args;
};

core::Result<backend::QueryDataResponse> QueryExecution::QueryData(
    const core::Context& ctx, const backend::QueryDataRequest& req) {
  auto run = std::make_shared<Run>();
  run->ctx = ctx;
  run->headers = req.GetHTTPHeaders();
  const backend::DataSourceInstanceSettings noSettings;
  run->datasourceUID = getDatasourceUID(req.PluginContext.DataSourceInstanceSettings
                                            ? *req.PluginContext.DataSourceInstanceSettings
                                            : noSettings);
  run->queries = req.Queries;
  const size_t count = run->queries.size();

  // At most MaxOpenConns runners take the queries in request order.
  const size_t runners =
      std::min<size_t>(count, static_cast<size_t>(std::max<int64_t>(settings_.MaxOpenConns, 1)));
  size_t started = 0;
  while (started < runners && startRunner(run)) ++started;
  if (count > 0 && started == 0) {
    // No thread to be had: the queries run here, without a deadline that holds.
    Watch* watch;
    {
      core::MutexLock lock(run->mu);
      watch = &run->watches.emplace_back();
    }
    runQueries(run, *watch);
  }

  core::UniqueLock lock(run->mu);
  while (run->answered < count) {
    // A runner whose attempt outlived its deadline by the grace period is answered for.
    const auto now = core::Clock::now();
    std::optional<core::Clock::time_point> next;
    bool abandoned = false, orphaned = false;
    for (Watch& w : run->watches) {
      if (w.abandoned || !w.running || !w.doneSince) continue;
      const auto giveUp = *w.doneSince + kStuckCallGrace;
      if (now >= giveUp) {
        if (!abandon(run, w)) orphaned = true;
        abandoned = true;
      } else if (!next || giveUp < *next) {
        next = giveUp;
      }
    }
    if (orphaned) {
      // No thread for a runner to take over: the queries left run here.
      Watch* watch = &run->watches.emplace_back();
      lock.unlock();
      runQueries(run, *watch);
      lock.lock();
    }
    if (abandoned) continue;
    if (next) {
      run->cv.wait_until(lock, *next);
    } else {
      run->cv.wait(lock);
    }
  }
  if (run->failure) std::rethrow_exception(run->failure);
  lock.unlock();

  core::Error joined = joinAndLogErrors(*run->response);
  if (settings_.Errors && joined) return joined;
  return std::move(run->response->Result());
}

bool QueryExecution::startRunner(const std::shared_ptr<Run>& run) {
  Watch* watch;
  {
    core::MutexLock lock(run->mu);
    watch = &run->watches.emplace_back();
  }
  const bool posted =
      threads_->Post([self = shared_from_this(), run, watch] { self->runQueries(run, *watch); });
  if (!posted) {
    core::MutexLock lock(run->mu);
    run->watches.pop_back();
  }
  return posted;
}

// Called by the coordinator, which holds run->mu (Run is incomplete where abandon is declared).
bool QueryExecution::abandon(const std::shared_ptr<Run>& run, Watch& watch)
    ORBIQ_REQUIRES(run->mu) {
  watch.abandoned = true;
  watch.abandonment->Raise();
  guard_->NoteAbandoned();
  backend::DataResponse dr;
  dr.Error = statementError(core::ErrorDeadlineExceeded);
  if (run->ctx.Err() && core::IsCanceled(run->ctx.Err())) dr.Error = statementError(run->ctx.Err());
  run->response->Set(run->queries[watch.index].RefID, std::move(dr));
  ++run->answered;
  run->cv.notify_all();
  // The queries left get a runner of their own: this one may never come back.
  if (run->next >= run->queries.size()) return true;
  Watch* fresh = &run->watches.emplace_back();
  if (threads_->Post([self = shared_from_this(), run, fresh] { self->runQueries(run, *fresh); })) {
    return true;
  }
  run->watches.pop_back();
  return false;
}

void QueryExecution::runQueries(const std::shared_ptr<Run>& run, Watch& watch) {
  // Takes the next query for this runner; false when none is left.
  const auto claimNext = [&run, &watch]() ORBIQ_REQUIRES(run->mu) {
    if (run->next >= run->queries.size()) return false;
    watch.index = run->next++;
    return true;
  };
  {
    core::MutexLock lock(run->mu);
    if (!claimNext()) return;
  }
  while (true) {
    const backend::DataQuery& query = run->queries[watch.index];
    backend::DataResponse dr;
    std::exception_ptr failure;
    try {
      FramesResult result = handleQuery(run, watch, query);
      if (!result.err) {
        if (auto* mutator = dynamic_cast<ResponseMutator*>(driver_.get())) {
          auto [frames, err] = mutator->MutateResponse(run->ctx, std::move(result.frames));
          result.frames = std::move(frames);
          result.err = std::move(err);
        }
      }
      dr.Frames = std::move(result.frames);
      dr.Error = std::move(result.err);
    } catch (...) {
      // A programming error must not end the process from a runner: the coordinator raises it.
      failure = std::current_exception();
    }
    bool more;
    {
      core::MutexLock lock(run->mu);
      if (watch.abandoned) {
        // The query was answered for; what came back late goes here, on this thread.
        guard_->NoteReturned();
        return;
      }
      if (failure && !run->failure) run->failure = failure;
      if (!failure) run->response->Set(query.RefID, std::move(dr));
      ++run->answered;
      // The next query is taken in the same turn: locking again after the notify below would
      // meet the coordinator just woken by it.
      more = claimNext();
    }
    // After the unlock: the coordinator, woken, would otherwise wait for the lock at once.
    run->cv.notify_all();
    if (!more) return;
  }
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

FramesResult QueryExecution::handleQuery(const std::shared_ptr<Run>& run, Watch& watch,
                                         const backend::DataQuery& dataQuery) {
  const core::Context& ctx = run->ctx;
  const std::string& datasourceUID = run->datasourceUID;
  const backend::HTTPHeaders& headers = run->headers;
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
  FramesResult result = runAttempt(run, watch, deadlineCtx, first->db, query, fillMode, args);
  if (!result.err) return result;
  if (core::Is(result.err, ErrorNoResults)) return {std::move(result.frames), {}};

  const core::Error firstErr = result.err;
  std::optional<FramesResult> retried;
  const Attempts attempts{run, watch, *first, key, query, fillMode, args};
  if (core::Is(firstErr, ErrorQuery) && !core::IsDeadlineExceeded(firstErr) &&
      shouldRetry(settings_.RetryOn, firstErr.message())) {
    retried = retryOnMessage(attempts, taskCtx, deadlineCtx, firstErr);
  } else if (core::IsDeadlineExceeded(firstErr)) {
    retried = retryOnTimeout(attempts, taskCtx);
  }
  if (retried) return std::move(*retried);
  return {{}, firstErr};
}

FramesResult QueryExecution::runAttempt(const std::shared_ptr<Run>& run, Watch& watch,
                                        const core::Context& ctx, std::shared_ptr<sqldb::DB> db,
                                        const std::shared_ptr<const Query>& query,
                                        const std::shared_ptr<const data::FillMissing>& fillMode,
                                        const std::vector<data::Value>& args) {
  if (core::Error full = guard_->CheckRoom()) {
    return {{getErrorFrameFromQuery(*query)},
            core::Wrap(ErrorQuery.message() + ": " + full.message(), full)};
  }
  uint64_t attempt;
  auto abandonment = std::make_shared<sqldb::Abandonment>();
  {
    core::MutexLock lock(run->mu);
    if (watch.abandoned) return {{}, statementError(core::ErrorDeadlineExceeded)};
    attempt = ++watch.attempt;
    watch.running = true;
    watch.doneSince.reset();
    watch.abandonment = abandonment;
  }
  // The coordinator learns when the attempt's context is done, and gives it the grace period.
  auto stopWatching = core::AfterFunc(ctx, [run, w = &watch, attempt] {
    {
      core::MutexLock lock(run->mu);
      if (w->attempt != attempt || !w->running) return;
      w->doneSince = core::Clock::now();
    }
    run->cv.notify_all();
  });
  FramesResult result = QueryDB(sqldb::WithAbandonment(ctx, abandonment),
                                Attempt{std::move(db), driver_->Converters(), fillMode, query, args,
                                        settings_.RowLimit, logger_});
  stopWatching();
  core::MutexLock lock(run->mu);
  watch.running = false;
  watch.doneSince.reset();
  if (watch.abandoned) return {{}, statementError(core::ErrorDeadlineExceeded)};
  return result;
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
std::optional<FramesResult> QueryExecution::retryOnMessage(const Attempts& a,
                                                           const core::Context& ctx,
                                                           const core::Context& deadlineCtx,
                                                           const core::Error& firstErr) {
  for (int i = 0; i < settings_.Retries; ++i) {
    logger_->Warn(fmt::format("query failed: {}. Retrying {} times", firstErr.message(), i));
    auto db = cache_->dbReconnect(a.first, *a.query, a.key);
    if (!db.ok()) return FramesResult{{}, db.error()};
    sleepPause(ctx);
    FramesResult attempt =
        runAttempt(a.run, a.watch, deadlineCtx, *db, a.query, a.fillMode, a.args);
    if (!attempt.err) return attempt;
    if (!shouldRetry(settings_.RetryOn, attempt.err.message())) return attempt;
    logger_->Warn(fmt::format("Retry failed: {}", attempt.err.message()));
  }
  return std::nullopt;
}

// Retries after an expired deadline. Each re-run gets a fresh deadline of Timeout (derived from
// the task's context, so cancelling the request still stops it): the first deadline has passed
// already and would fail every re-run at once. Gives only a successful outcome.
std::optional<FramesResult> QueryExecution::retryOnTimeout(const Attempts& a,
                                                           const core::Context& ctx) {
  for (int i = 0; i < settings_.Retries; ++i) {
    logger_->Warn(fmt::format("connection timed out. retrying {} times", i));
    auto db = cache_->dbReconnect(a.first, *a.query, a.key);
    if (!db.ok()) continue;
    core::Context attemptCtx = ctx;
    core::CancelFunc cancel;
    if (settings_.Timeout.count() != 0) {
      std::tie(attemptCtx, cancel) = core::WithTimeout(ctx, settings_.Timeout);
    }
    core::ScopedCancel cancelAfterAttempt(std::move(cancel));
    FramesResult attempt = runAttempt(a.run, a.watch, attemptCtx, *db, a.query, a.fillMode, a.args);
    if (!attempt.err) return attempt;
  }
  return std::nullopt;
}

}  // namespace orbiq::sqlengine
