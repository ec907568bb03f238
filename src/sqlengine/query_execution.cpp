#include "sqlengine/query_execution.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <list>

#include "core/mutex.h"
#include "data/frame_meta.h"
#include "data/timeseries.h"
#include "sqlengine/macros.h"
#include "sqlengine/time_series_shaping.h"
#include "sqlutil/frame_from_rows.h"

namespace orbiq::sqlengine {

const core::Error ErrorQuery = core::NewError("error querying the database");
const core::Error ErrorNoResults = core::NewError("no results returned from query");
const core::Error ErrorNoQueryThread =
    core::NewError("no query thread became free before the deadline");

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

// A query that could not even start: "error querying the database: " and the reason, which the
// error wraps.
core::Error notStartedError(const core::Error& reason) {
  return core::Wrap(ErrorQuery.message() + ": " + reason.message(), reason);
}

// The answer for a query whose driver call was abandoned: the deadline error, or the
// cancellation when the request was cancelled.
core::Error abandonedError(const core::Context& requestCtx) {
  core::Error done = requestCtx.Err();
  return statementError(done && core::IsCanceled(done) ? done : core::ErrorDeadlineExceeded);
}

// The context a query runs under from its macros on: the task's, with the adapter's deadline.
std::pair<core::Context, core::CancelFunc> withQueryDeadline(const core::Context& ctx,
                                                             core::Duration timeout) {
  if (timeout.count() == 0) return {ctx, nullptr};
  return core::WithTimeout(ctx, timeout);
}

core::Result<data::Frames> getFrames(sqldb::Rows& rows, int64_t rowLimit,
                                     const std::vector<sqlutil::Converter>& converters,
                                     const TimeSeriesShaping& shaping, const Query& query) {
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
      ORBIQ_ASSIGN_OR_RETURN(frame, ShapeTimeSeries(std::move(frame), shaping));
      break;
    }
  }
  return data::Frames{frame};
}

// How the query's time series is shaped: in the data source's zone, its gaps filled by the
// query's own fill mode, else its bucket macro's, and its range by the macro's fill.
std::shared_ptr<const TimeSeriesShaping> shapingOf(const Query& q,
                                                   const std::optional<RangeFill>& fill,
                                                   const DriverSettings& settings) {
  auto shaping = std::make_shared<TimeSeriesShaping>();
  shaping->Zone = settings.Zone;
  shaping->FillMode = GapFillMode(q.FillMissing, fill, settings.FillMode);
  shaping->Fill = fill;
  shaping->TimeRange = q.TimeRange;
  shaping->RowLimit = settings.RowLimit;
  return shaping;
}

// Everything one attempt needs, owned by it: an abandoned attempt may outlive the engine.
struct Attempt {
  std::shared_ptr<sqldb::DB> db;
  std::vector<sqlutil::Converter> converters;
  std::shared_ptr<const TimeSeriesShaping> shaping;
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
  auto frames = getFrames(*open, a.rowLimit, a.converters, *a.shaping, query);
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
                               std::shared_ptr<DataSourceBudget> budget, QueryThreads& threads,
                               std::shared_ptr<observability::log::Logger> logger,
                               std::shared_ptr<const WatchClock> clock)
    : driver_(std::move(driver)),
      settings_(std::move(settings)),
      cache_(std::move(cache)),
      budget_(std::move(budget)),
      threads_(threads),
      logger_(std::move(logger)),
      clock_(std::move(clock)) {}

struct QueryExecution::Runner {
  StuckCallWatch::Lane* lane = nullptr;
  size_t index = 0;  // the query it runs
};

// What a request's coordinator and its runners share. A runner whose driver is stuck outlives
// the call, so the request's parts are copies owned here.
struct QueryExecution::Run {
  core::Context ctx;
  std::string datasourceUID;
  backend::HTTPHeaders headers;
  std::vector<backend::DataQuery> queries;
  std::shared_ptr<Response> response = NewResponse();
  std::shared_ptr<StuckCallWatch> watch;
  size_t next ORBIQ_GUARDED_BY(watch->mu) = 0;  // the next query to take
  size_t answered ORBIQ_GUARDED_BY(watch->mu) = 0;
  size_t waitingRunners ORBIQ_GUARDED_BY(watch->mu) = 0;  // in line for a thread
  size_t liveRunners ORBIQ_GUARDED_BY(watch->mu) = 0;     // running, and not abandoned
  std::list<Runner> runners ORBIQ_GUARDED_BY(watch->mu);  // at stable addresses
  std::vector<core::CancelFunc> startDeadlines ORBIQ_GUARDED_BY(watch->mu);
  std::exception_ptr failure ORBIQ_GUARDED_BY(watch->mu);
};

// What the attempts of one query share.
struct QueryExecution::Attempts {
  Run& run;
  Runner& runner;
  const DBConnection& first;
  const std::string& key;
  const std::shared_ptr<const Query>& query;
  const std::shared_ptr<const TimeSeriesShaping>& shaping;
  const std::vector<data::Value>& args;
};

QueryDataResult QueryExecution::QueryData(const core::Context& ctx,
                                          const backend::QueryDataRequest& req) {
  auto run = std::make_shared<Run>();
  run->ctx = ctx;
  run->headers = req.GetHTTPHeaders();
  const backend::DataSourceInstanceSettings noSettings;
  run->datasourceUID = getDatasourceUID(req.PluginContext.DataSourceInstanceSettings
                                            ? *req.PluginContext.DataSourceInstanceSettings
                                            : noSettings);
  run->queries = req.Queries;
  run->watch = std::make_shared<StuckCallWatch>(
      StuckCallWatch::Options{budget_->Stuck(), StuckCallGrace(settings_.Timeout), clock_});
  const size_t count = run->queries.size();

  if (core::Error full = count > 0 ? budget_->Stuck()->CheckRoom() : core::Error()) {
    // Stuck calls hold every thread the data source may have: fail now, not at the deadline.
    for (const backend::DataQuery& query : run->queries) {
      backend::DataResponse dr;
      dr.Error = notStartedError(full);
      run->response->Set(query.RefID, std::move(dr));
    }
  } else if (count > 0) {
    // At most MaxOpenConns runners, within the data source's threads, take the queries in
    // request order.
    const size_t runners =
        std::min<size_t>({count, static_cast<size_t>(std::max<int64_t>(settings_.MaxOpenConns, 1)),
                          budget_->Threads()->Limit()});
    std::vector<std::pair<Runner*, core::Context>> posts;
    {
      core::MutexLock lock(run->watch->mu);
      for (size_t i = 0; i < runners; ++i) {
        core::Context startBy;
        Runner* runner = &addRunner(*run, startBy);
        posts.emplace_back(runner, std::move(startBy));
      }
    }
    for (auto& [runner, startBy] : posts) post(run, *runner, startBy);

    core::UniqueLock lock(run->watch->mu);
    while (true) {
      std::vector<StuckCallWatch::Lane*> stuck = run->watch->Wait(
          lock, [&run, count]() ORBIQ_REQUIRES(run->watch->mu) { return run->answered >= count; });
      if (stuck.empty()) break;
      posts.clear();
      for (StuckCallWatch::Lane* lane : stuck) {
        if (!answerAbandoned(*run, *lane)) continue;
        // The queries left get a runner of their own: this one may never come back.
        core::Context startBy;
        Runner* runner = &addRunner(*run, startBy);
        posts.emplace_back(runner, std::move(startBy));
      }
      lock.unlock();
      for (auto& [runner, startBy] : posts) post(run, *runner, startBy);
      lock.lock();
    }
    std::exception_ptr failure = run->failure;
    std::vector<core::CancelFunc> startDeadlines = std::move(run->startDeadlines);
    lock.unlock();
    // Runners still in line end at once; without the lock, as their expiry takes it.
    for (const core::CancelFunc& cancel : startDeadlines) cancel();
    if (failure) std::rethrow_exception(failure);
  }

  backend::QueryDataResponse result = run->response->Take();
  core::Error joined = joinAndLogErrors(result);
  return {std::move(result), settings_.Errors ? joined : core::Error()};
}

// Caller holds run.watch->mu (Run is incomplete where addRunner is declared).
QueryExecution::Runner& QueryExecution::addRunner(Run& run, core::Context& startBy)
    ORBIQ_REQUIRES(run.watch->mu) {
  Runner& runner = run.runners.emplace_back();
  runner.lane = &run.watch->AddLane();
  ++run.waitingRunners;
  // A runner waits for a thread no longer than a query may take.
  core::CancelFunc cancel;
  std::tie(startBy, cancel) = withQueryDeadline(run.ctx, settings_.Timeout);
  if (cancel) run.startDeadlines.push_back(std::move(cancel));
  return runner;
}

void QueryExecution::post(const std::shared_ptr<Run>& run, Runner& runner,
                          const core::Context& startBy) {
  threads_.Post(
      budget_->Threads(), startBy,
      [self = shared_from_this(), run, r = &runner] { self->runQueries(run, *r); },
      [run] { noThread(*run); });
}

void QueryExecution::noThread(Run& run) {
  {
    core::MutexLock lock(run.watch->mu);
    --run.waitingRunners;
    if (run.liveRunners > 0 || run.waitingRunners > 0) return;
    core::Error done = run.ctx.Err();
    const core::Error err =
        done && core::IsCanceled(done) ? statementError(done) : notStartedError(ErrorNoQueryThread);
    for (; run.next < run.queries.size(); ++run.next) {
      backend::DataResponse dr;
      dr.Error = err;
      run.response->Set(run.queries[run.next].RefID, std::move(dr));
      ++run.answered;
    }
  }
  run.watch->Notify();
}

// Caller holds run.watch->mu.
bool QueryExecution::answerAbandoned(Run& run, StuckCallWatch::Lane& lane)
    ORBIQ_REQUIRES(run.watch->mu) {
  auto it = std::find_if(run.runners.begin(), run.runners.end(),
                         [&lane](const Runner& r) { return r.lane == &lane; });
  backend::DataResponse dr;
  dr.Error = abandonedError(run.ctx);
  run.response->Set(run.queries[it->index].RefID, std::move(dr));
  ++run.answered;
  --run.liveRunners;
  return run.next < run.queries.size();
}

void QueryExecution::runQueries(const std::shared_ptr<Run>& run, Runner& runner) {
  // Takes the next query for this runner; false when none is left.
  const auto claimNext = [&run, &runner]() ORBIQ_REQUIRES(run->watch->mu) {
    if (run->next >= run->queries.size()) return false;
    runner.index = run->next++;
    return true;
  };
  {
    core::MutexLock lock(run->watch->mu);
    --run->waitingRunners;
    if (!claimNext()) return;
    ++run->liveRunners;
  }
  while (true) {
    const backend::DataQuery& query = run->queries[runner.index];
    backend::DataResponse dr;
    std::exception_ptr failure;
    try {
      FramesResult result = handleQuery(run, runner, query);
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
      core::MutexLock lock(run->watch->mu);
      // The query was answered for; what came back late goes here, on this thread.
      if (run->watch->Abandoned(*runner.lane)) return;
      if (failure && !run->failure) run->failure = failure;
      if (!failure) run->response->Set(query.RefID, std::move(dr));
      ++run->answered;
      // The next query is taken in the same turn: locking again after the notify below would
      // meet the coordinator just woken by it.
      more = claimNext();
      if (!more) --run->liveRunners;
    }
    // After the unlock: the coordinator, woken, would otherwise wait for the lock at once.
    run->watch->Notify();
    if (!more) return;
  }
}

core::Error QueryExecution::joinAndLogErrors(const backend::QueryDataResponse& response) {
  std::vector<core::Error> all;
  for (const auto& [refID, dr] : response.Responses) {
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

FramesResult QueryExecution::handleQuery(const std::shared_ptr<Run>& run, Runner& runner,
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

  // The deadline holds from here on: learning the pool's dialect may have to connect.
  auto [deadlineCtx, cancel] = withQueryDeadline(taskCtx, settings_.Timeout);
  core::ScopedCancel cancelOnReturn(std::move(cancel));

  std::optional<std::shared_ptr<const Macros>> macros =
      macrosFor(*run, runner, deadlineCtx, datasourceUID);
  if (!macros) return {{}, abandonedError(ctx)};
  Interpolated expanded = Interpolate(**macros, *q);
  q->RawSQL = std::move(expanded.sql);
  if (expanded.err) {
    return {{getErrorFrameFromQuery(*q)}, core::WrapPrefix("Could not apply macros", expanded.err)};
  }

  const std::shared_ptr<const TimeSeriesShaping> shaping = shapingOf(*q, expanded.fill, settings_);

  auto choice = cache_->getDBConnectionFromQuery(*q, datasourceUID);
  if (!choice.ok()) return {{getErrorFrameFromQuery(*q)}, choice.error()};
  const std::string key = choice->key;
  const std::shared_ptr<const DBConnection> first = choice->conn;

  std::vector<data::Value> args;
  if (auto* setter = dynamic_cast<QueryArgSetter*>(driver_.get())) {
    args = setter->SetQueryArgs(deadlineCtx, headers);
  }

  const std::shared_ptr<const Query> query = q;
  FramesResult result = runAttempt(*run, runner, deadlineCtx, first->db, query, shaping, args);
  if (!result.err) return result;
  if (core::Is(result.err, ErrorNoResults)) return {std::move(result.frames), {}};

  const core::Error firstErr = result.err;
  std::optional<FramesResult> retried;
  const Attempts attempts{*run, runner, *first, key, query, shaping, args};
  if (core::Is(firstErr, ErrorQuery) && !core::IsDeadlineExceeded(firstErr) &&
      shouldRetry(settings_.RetryOn, firstErr.message())) {
    retried = retryOnMessage(attempts, taskCtx, deadlineCtx, firstErr);
  } else if (core::IsDeadlineExceeded(firstErr)) {
    retried = retryOnTimeout(attempts, taskCtx);
  }
  if (retried) return std::move(*retried);
  return {{}, firstErr};
}

FramesResult QueryExecution::runAttempt(Run& run, Runner& runner, const core::Context& ctx,
                                        std::shared_ptr<sqldb::DB> db,
                                        const std::shared_ptr<const Query>& query,
                                        const std::shared_ptr<const TimeSeriesShaping>& shaping,
                                        const std::vector<data::Value>& args) {
  if (core::Error full = budget_->Stuck()->CheckRoom()) {
    return {{getErrorFrameFromQuery(*query)}, notStartedError(full)};
  }
  std::optional<StuckCallWatch::Call> call = run.watch->BeginCall(*runner.lane, ctx);
  if (!call) return {{}, abandonedError(run.ctx)};
  const std::shared_ptr<sqldb::DB> pool = db;
  FramesResult result = QueryDB(call->ctx, Attempt{std::move(db), driver_->Converters(), shaping,
                                                   query, args, settings_.RowLimit, logger_});
  const bool kept = run.watch->EndCall(*call);
  cache_->Returned(*pool);
  if (!kept) return {{}, abandonedError(run.ctx)};
  return result;
}

std::optional<std::shared_ptr<const Macros>> QueryExecution::macrosFor(
    Run& run, Runner& runner, const core::Context& ctx, std::string_view datasourceUID) {
  auto merged = [](const Macros& extra) {
    auto table = std::make_shared<Macros>(DefaultMacros());
    for (const auto& [name, fn] : extra) (*table)[name] = fn;
    return std::shared_ptr<const Macros>(std::move(table));
  };
  auto* poolMacros = dynamic_cast<PoolMacros*>(driver_.get());
  auto entry = cache_->getDBConnection(defaultKey(datasourceUID));
  if (!poolMacros || !entry) return merged(driver_->Macros());
  if (auto known = (*entry)->macros->Get()) return known;
  // Asking the pool may connect: a driver call like the query's own statement.
  std::optional<StuckCallWatch::Call> call = run.watch->BeginCall(*runner.lane, ctx);
  if (!call) return std::nullopt;
  auto dialect = poolMacros->MacrosForPool(call->ctx, *(*entry)->db, (*entry)->settings);
  const bool kept = run.watch->EndCall(*call);
  cache_->Returned(*(*entry)->db);
  if (!kept) return std::nullopt;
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
        runAttempt(a.run, a.runner, deadlineCtx, *db, a.query, a.shaping, a.args);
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
    auto [attemptCtx, cancel] = withQueryDeadline(ctx, settings_.Timeout);
    core::ScopedCancel cancelAfterAttempt(std::move(cancel));
    FramesResult attempt = runAttempt(a.run, a.runner, attemptCtx, *db, a.query, a.shaping, a.args);
    if (!attempt.err) return attempt;
  }
  return std::nullopt;
}

}  // namespace orbiq::sqlengine
