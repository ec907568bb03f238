#include "sqldb/db.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "core/mutex.h"
#include "core/strings.h"
#include "sqldb/abandonment.h"
#include "sqldb/internal/idle_janitor.h"

namespace orbiq::sqldb {

const core::Error ErrorBadConn = core::NewError("driver: bad connection");
const core::Error ErrorNoRows = core::NewError("sql: no rows in result set");
const core::Error ErrorConnDone = core::NewError("sql: connection is already closed");
const core::Error ErrorDBClosed = core::NewError("sql: database is closed");

namespace {

// Attempts of one operation: two on any connection, then one on a fresh connection, as long as
// each fails because its connection went bad.
constexpr int kBadConnAttempts = 3;

bool isBadConn(const core::Error& err) { return err && core::Is(err, ErrorBadConn); }

const core::Error& errorOf(const core::Error& err) { return err; }
template <class T>
const core::Error& errorOf(const core::Result<T>& result) {
  return result.error();
}

struct Registry {
  core::Mutex mu;
  std::map<std::string, std::shared_ptr<Driver>, std::less<>> drivers ORBIQ_GUARDED_BY(mu);
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

bool Register(std::string_view name, std::shared_ptr<Driver> driver) {
  Registry& r = registry();
  core::MutexLock lock(r.mu);
  return r.drivers.emplace(std::string(name), std::move(driver)).second;
}

// A connection taken from the pool; hands it back when released or destroyed. A lease taken
// under an abandoned context closes its connection instead.
class DB::Lease {
 public:
  Lease(std::shared_ptr<DB> db, Checkout checkout, std::shared_ptr<Abandonment> abandonment)
      : db_(std::move(db)),
        pooled_(std::move(checkout.pooled)),
        reused_(checkout.reused),
        abandonment_(std::move(abandonment)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { release(); }

  Conn* get() const { return pooled_.conn.get(); }
  // Whether the connection was idle in the pool rather than opened for this lease.
  bool reused() const { return reused_; }
  void release() {
    if (!pooled_.conn) return;
    const bool abandoned = abandonment_ && abandonment_->Raised();
    if (abandoned) pooled_.conn->Abandoned();
    db_->giveBack(std::move(pooled_), keep_ && !abandoned);
  }
  // Closes the connection on release instead of keeping it idle.
  void discard() { keep_ = false; }

 private:
  std::shared_ptr<DB> db_;
  PooledConn pooled_;
  const bool reused_;
  const std::shared_ptr<Abandonment> abandonment_;
  bool keep_ = true;
};

// Rows of the pool: the driver's rows plus the connection they run on and the query's context.
// Reading stops once the context is done, and the context's error becomes the rows' error.
class PooledRows : public Rows {
 public:
  PooledRows(std::unique_ptr<Rows> rows, std::unique_ptr<DB::Lease> lease, core::Context ctx)
      : rows_(std::move(rows)), lease_(std::move(lease)), ctx_(std::move(ctx)) {}
  ~PooledRows() override { (void)Close(); }  // no one to report a failed close to

  core::Result<std::vector<std::string>> Columns() override {
    if (closed_) return core::NewError("sql: Rows are closed");
    return rows_->Columns();
  }
  core::Result<std::vector<ColumnType>> ColumnTypes() override {
    if (closed_) return core::NewError("sql: Rows are closed");
    return rows_->ColumnTypes();
  }
  bool Next() override { return advance(&Rows::Next); }
  core::Error Scan(std::span<data::Value> dest) override {
    if (closed_) {
      if (err_) return err_;
      return core::NewError("sql: Rows are closed");
    }
    return rows_->Scan(dest);
  }
  bool NextResultSet() override { return advance(&Rows::NextResultSet); }
  bool ReadsBlocks() const override { return rows_ && rows_->ReadsBlocks(); }
  size_t NextBlock(size_t maxRows) override {
    if (closed_ || stopOnDone()) return 0;
    size_t moved = rows_->NextBlock(maxRows);
    if (moved == 0) stopOnDone();
    return moved;
  }
  core::Error ScanBlock(size_t columns, RowBlock& block) override {
    if (closed_) {
      if (err_) return err_;
      return core::NewError("sql: Rows are closed");
    }
    return rows_->ScanBlock(columns, block);
  }
  core::Error Err() override {
    if (err_) return err_;
    if (closed_) return {};
    return rows_->Err();
  }
  FetchStats Stats() const override { return rows_ ? rows_->Stats() : stats_; }
  int64_t ExpectedRows() const override { return rows_ ? rows_->ExpectedRows() : -1; }
  std::vector<ScanKind> ColumnKinds() const override {
    return rows_ ? rows_->ColumnKinds() : std::vector<ScanKind>{};
  }
  std::vector<int64_t> UnconvertedCells() const override {
    return rows_ ? rows_->UnconvertedCells() : std::vector<int64_t>{};
  }
  core::Error Close() override {
    if (closed_) return {};
    closed_ = true;
    core::Error err = rows_->Close();
    stats_ = rows_->Stats();
    rows_.reset();
    lease_->release();
    return err;
  }

 private:
  // Next or NextResultSet of the driver's rows, unless the context is done before or during it.
  bool advance(bool (Rows::*step)()) {
    if (closed_) return false;
    if (stopOnDone()) return false;
    if (((*rows_).*step)()) return true;
    // A deadline that passed during the fetch wins over whatever the driver reports.
    stopOnDone();
    return false;
  }
  // When the context is done: records its error, closes the rows and returns true.
  bool stopOnDone() {
    core::Error done = ctx_.Err();
    if (!done) return false;
    if (!err_) err_ = done;
    (void)Close();  // the context's end is the answer, not how the statement closed
    return true;
  }

  std::unique_ptr<Rows> rows_;
  std::unique_ptr<DB::Lease> lease_;
  core::Context ctx_;
  bool closed_ = false;
  core::Error err_;
  FetchStats stats_;  // of the driver's rows, kept when they close
};

DB::DB(std::shared_ptr<Driver> driver, std::string connectionString,
       std::shared_ptr<ConnectionBudget> budget)
    : driver_(std::move(driver)),
      connectionString_(std::move(connectionString)),
      budget_(std::move(budget)) {}

// A destructor has no one to report a failed close to.
DB::~DB() { (void)Close(); }

core::Result<DB::Checkout> DB::take(const core::Context& ctx, bool alwaysNew) {
  // Registered as a waiter before the last look: a return or close after that look wakes it.
  std::optional<ConnectionBudget::Waiter> waiter;
  uint64_t seen = 0;
  while (true) {
    if (waiter) seen = waiter->generation();
    Scan scan = scanIdle(alwaysNew);
    if (scan.closed) return ErrorDBClosed;
    if (scan.idle) {
      // A connection the driver already knows to be dead is dropped before any statement is
      // sent on it.
      if (scan.idle->conn->Valid()) return Checkout{std::move(*scan.idle), true};
      drop(std::move(*scan.idle));
      continue;
    }
    if (core::Error err = ctx.Err()) return err;
    ConnectionBudget& budget = *scan.budget;
    if (budget.tryOpen()) return openNew(ctx, budget);
    // Every slot is taken: an idle connection of another pool of the data source gives its
    // slot up, or the checkout waits for a return, a close or its context.
    if (budget.evictIdle()) continue;
    if (!waiter) {
      waiter.emplace(budget);
      continue;
    }
    if (core::Error err = waiter->wait(ctx, seen)) return err;
  }
}

core::Result<DB::Checkout> DB::openNew(const core::Context& ctx, ConnectionBudget& budget) {
  auto conn = driver_->Open(ctx, connectionString_);
  if (!conn.ok()) {
    budget.closed();
    return conn.error();
  }
  core::MutexLock lock(mu_);
  ++open_;
  if (!dbmsNameKnown_) {
    dbmsName_ = (*conn)->DBMSName();
    dbmsNameKnown_ = true;
  }
  return Checkout{PooledConn{std::move(conn).value(), core::Clock::now()}, false};
}

std::optional<core::Clock::time_point> DB::expiry(const IdleConn& idle,
                                                  const ConnectionBudget& budget) const {
  std::optional<core::Clock::time_point> at;
  const PoolLimits limits = budget.Limits();
  if (limits.connMaxIdleTime.count() > 0) at = idle.since + limits.connMaxIdleTime;
  if (limits.connMaxLifetime.count() > 0) {
    auto end = idle.pooled.opened + limits.connMaxLifetime;
    if (!at || end < *at) at = end;
  }
  return at;
}

DB::Scan DB::scanIdle(bool skipIdle) {
  Scan scan;
  std::vector<PooledConn> leaving;
  {
    core::MutexLock lock(mu_);
    scan.closed = closed_;
    scan.budget = budget_.get();
    const auto now = core::Clock::now();
    while (!closed_ && !skipIdle && !idle_.empty()) {
      IdleConn idle = std::move(idle_.back());
      idle_.pop_back();
      budget_->idleLeft();
      auto at = expiry(idle, *budget_);
      if (at && *at <= now) {
        leaving.push_back(std::move(idle.pooled));
        continue;
      }
      scan.idle = std::move(idle.pooled);
      break;
    }
  }
  for (auto& pooled : leaving) drop(std::move(pooled));
  return scan;
}

void DB::giveBack(PooledConn pooled, bool keep) {
  keep = keep && pooled.conn->Valid();
  ConnectionBudget* budget = nullptr;
  bool wake = false;
  {
    core::MutexLock lock(mu_);
    budget = budget_.get();
    const auto now = core::Clock::now();
    const PoolLimits limits = budget->Limits();
    const bool tooOld =
        limits.connMaxLifetime.count() > 0 && now - pooled.opened >= limits.connMaxLifetime;
    if (keep && !closed_ && !tooOld && budget->reserveIdle()) {
      idle_.push_back(IdleConn{std::move(pooled), now});
      if (auto at = expiry(idle_.back(), *budget)) scheduleSweepLocked(*at);
      // Asked under the lock: a checkout that looked before the push registered before it.
      wake = budget->hasWaiters();
    }
  }
  if (pooled.conn) {
    drop(std::move(pooled));
    return;
  }
  if (wake) budget->wake();
}

void DB::drop(PooledConn pooled) {
  std::shared_ptr<ConnectionBudget> budget;
  {
    core::MutexLock lock(mu_);
    --open_;
    budget = budget_;
  }
  // Closed before its slot is free, so that the database never sees more than the limit. The
  // connection is being discarded: a failed close leaves nothing to retry.
  (void)pooled.conn->Close();
  budget->closed();
}

bool DB::closeOldestIdle() {
  PooledConn oldest;
  {
    core::MutexLock lock(mu_);
    if (idle_.empty()) return false;
    oldest = std::move(idle_.front().pooled);
    idle_.pop_front();
    budget_->idleLeft();
  }
  drop(std::move(oldest));
  return true;
}

void DB::expireIdle(core::Clock::time_point now) {
  std::vector<PooledConn> expired;
  {
    core::MutexLock lock(mu_);
    sweepAt_.reset();
    std::optional<core::Clock::time_point> next;
    for (auto it = idle_.begin(); it != idle_.end();) {
      auto at = expiry(*it, *budget_);
      if (at && *at <= now) {
        expired.push_back(std::move(it->pooled));
        it = idle_.erase(it);
        budget_->idleLeft();
        continue;
      }
      if (at && (!next || *at < *next)) next = at;
      ++it;
    }
    if (next) scheduleSweepLocked(*next);
  }
  for (auto& pooled : expired) drop(std::move(pooled));
}

void DB::scheduleSweepLocked(core::Clock::time_point at) {
  if (sweepAt_ && *sweepAt_ <= at) return;
  sweepAt_ = at;
  IdleJanitor::Shared().Schedule(weak_from_this(), at);
}

void DB::ShareBudget(std::shared_ptr<ConnectionBudget> budget) {
  std::shared_ptr<ConnectionBudget> old;
  {
    core::MutexLock lock(mu_);
    if (budget == budget_) return;
    old = std::move(budget_);
    budget_ = budget;
    const auto open = static_cast<int64_t>(open_);
    const auto idle = static_cast<int64_t>(idle_.size());
    old->addOpen(-open, -idle);
    budget_->addOpen(open, idle);
  }
  budget->Join(weak_from_this());
  // What the budget cannot hold idle goes now.
  while (budget->overOpenLimit() || budget->IdleCount() > budget->Limits().maxIdleConns) {
    if (!closeOldestIdle()) break;
  }
}

std::shared_ptr<ConnectionBudget> DB::Budget() const {
  core::MutexLock lock(mu_);
  return budget_;
}

template <class Operation>
auto DB::withConnection(const core::Context& ctx, Operation operation)
    -> decltype(operation(std::unique_ptr<Lease>())) {
  using Outcome = decltype(operation(std::unique_ptr<Lease>()));
  std::optional<Outcome> outcome;
  for (int attempt = 0; attempt < kBadConnAttempts; ++attempt) {
    auto checkout = take(ctx, attempt == kBadConnAttempts - 1);
    if (!checkout.ok()) {
      outcome.emplace(checkout.error());
    } else {
      auto lease = std::make_unique<Lease>(shared_from_this(), std::move(checkout).value(),
                                           AbandonmentOf(ctx));
      if (core::Error done = ctx.Err()) return done;
      outcome.emplace(operation(std::move(lease)));
    }
    if (!isBadConn(errorOf(*outcome))) break;
  }
  return std::move(*outcome);
}

core::Error DB::Ping(const core::Context& ctx) {
  return withConnection(ctx, [&](std::unique_ptr<Lease> lease) -> core::Error {
    // A connection opened just now has answered already.
    if (!lease->reused()) return {};
    core::Error err = lease->get()->Ping(ctx);
    if (!err) return {};
    if (core::Error done = ctx.Err()) return done;
    // An idle connection that no longer answers is dropped, and the ping goes on with another:
    // in the end a new one, whose connect failure is then the answer.
    lease->discard();
    return core::Wrap(err.message(), ErrorBadConn);
  });
}

core::Result<std::unique_ptr<Rows>> DB::Query(const core::Context& ctx, std::string_view sql,
                                              const std::vector<data::Value>& args) {
  return withConnection(ctx,
                        [&](std::unique_ptr<Lease> lease) -> core::Result<std::unique_ptr<Rows>> {
                          auto rows = lease->get()->Query(ctx, sql, args);
                          if (!rows.ok()) return rows.error();
                          return std::unique_ptr<Rows>(
                              new PooledRows(std::move(rows).value(), std::move(lease), ctx));
                        });
}

core::Result<std::string> DB::DBMSName(const core::Context& ctx) {
  {
    core::MutexLock lock(mu_);
    if (dbmsNameKnown_) return dbmsName_;
  }
  core::Error err = withConnection(ctx, [](std::unique_ptr<Lease>) { return core::Error(); });
  if (err) return err;
  core::MutexLock lock(mu_);
  return dbmsName_;
}

core::Error DB::Close() { return closeIdle(true); }

core::Error DB::CloseIdle() { return closeIdle(false); }

core::Error DB::closeIdle(bool closePool) {
  std::deque<IdleConn> idle;
  std::shared_ptr<ConnectionBudget> budget;
  {
    core::MutexLock lock(mu_);
    if (closePool) {
      if (closed_) return {};
      closed_ = true;
    }
    idle.swap(idle_);
    open_ -= idle.size();
    budget = budget_;
    budget->idleLeft(static_cast<int64_t>(idle.size()));
  }
  std::vector<core::Error> errs;
  for (auto& conn : idle) {
    errs.push_back(conn.pooled.conn->Close());
    budget->closed();
  }
  return core::Join(std::move(errs));
}

size_t DB::IdleCount() const {
  core::MutexLock lock(mu_);
  return idle_.size();
}

size_t DB::OpenCount() const {
  core::MutexLock lock(mu_);
  return open_;
}

core::Result<std::shared_ptr<DB>> Open(std::string_view driverName,
                                       std::string_view connectionString,
                                       std::shared_ptr<ConnectionBudget> budget) {
  std::shared_ptr<Driver> driver;
  {
    Registry& r = registry();
    core::MutexLock lock(r.mu);
    auto it = r.drivers.find(driverName);
    if (it != r.drivers.end()) driver = it->second;
  }
  if (!driver) {
    return core::NewError("sql: unknown driver " + core::Quote(driverName) +
                          " (forgotten import?)");
  }
  return OpenDB(std::move(driver), connectionString, std::move(budget));
}

std::shared_ptr<DB> OpenDB(std::shared_ptr<Driver> driver, std::string_view connectionString,
                           std::shared_ptr<ConnectionBudget> budget) {
  if (!budget) budget = std::make_shared<ConnectionBudget>();
  auto db = std::make_shared<DB>(std::move(driver), std::string(connectionString), budget);
  budget->Join(db);
  return db;
}

}  // namespace orbiq::sqldb
