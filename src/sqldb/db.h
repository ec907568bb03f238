// Folder sqldb: the driver-independent database access layer: the driver, connection and rows
// interfaces, the generic connection pool with its budget and idle janitor, and the scanning of
// values into data::Value. Drivers (odbc/) sit beneath it; everything that queries sits above.
//
// DB: a pool of connections of one driver for one connection string. It opens connections on
// demand within the limits of its ConnectionBudget (shared with the other pools of the same data
// source), keeps returned healthy connections idle for reuse up to the idle limit, and closes
// connections that lived or idled too long (on checkout, on return, and through the process's
// IdleJanitor when nothing else happens). A checkout that finds every slot taken waits within
// its context. Safe for concurrent use by any number of threads; rows hold their connection until
// they are closed.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/result.h"
#include "data/value.h"
#include "sqldb/connection_budget.h"
#include "sqldb/driver_interface.h"
#include "sqldb/rows.h"

namespace orbiq::sqldb {

extern const core::Error ErrorNoRows;    // "sql: no rows in result set"
extern const core::Error ErrorConnDone;  // "sql: connection is already closed"
extern const core::Error ErrorDBClosed;  // "sql: database is closed"

class DB : public std::enable_shared_from_this<DB> {
 public:
  // Prefer sqldb::Open or OpenDB; public for make_shared.
  DB(std::shared_ptr<Driver> driver, std::string connectionString,
     std::shared_ptr<ConnectionBudget> budget);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Takes a connection and hands it back. A new one has answered by connecting; an idle one is
  // asked for one round trip (Conn::Ping), and when it fails it is dropped and the ping goes on
  // with another connection, in the end a newly opened one. So the answer comes from the
  // database: a connect failure, or success.
  core::Error Ping(const core::Context& ctx);
  // Runs `sql` on a pooled connection; the rows hold that connection until they are closed.
  // Both wait for a connection while the budget has none to give, until ctx is done (its error).
  core::Result<std::unique_ptr<Rows>> Query(const core::Context& ctx, std::string_view sql,
                                            const std::vector<data::Value>& args = {});
  // Closes the idle connections; later Ping and Query fail with ErrorDBClosed, and connections
  // still held by open rows are closed when those rows close. Idempotent.
  core::Error Close();
  // Closes the idle connections and leaves the pool open: later work opens new ones.
  core::Error CloseIdle();

  // The database product behind the pool (Conn::DBMSName), learnt from the first connection
  // that names it. When no connection has been opened yet, one is taken (and kept idle) to ask;
  // its connect failure is then the error. Empty when the driver does not say.
  core::Result<std::string> DBMSName(const core::Context& ctx);

  // Moves the pool, with the connections it has open, under `budget` (shared with the other
  // pools of its data source). Call it before the pool is shared with other threads. Idle
  // connections beyond the budget's limits are closed.
  void ShareBudget(std::shared_ptr<ConnectionBudget> budget);
  std::shared_ptr<ConnectionBudget> Budget() const;

  // Counts for tests and diagnostics.
  size_t IdleCount() const;
  size_t OpenCount() const;

 private:
  friend class PooledRows;
  friend class ConnectionBudget;
  friend class IdleJanitor;
  class Lease;
  struct PooledConn {
    std::unique_ptr<Conn> conn;
    core::Clock::time_point opened;
  };
  struct IdleConn {
    PooledConn pooled;
    core::Clock::time_point since;  // returned to the pool
  };
  struct Checkout {
    PooledConn pooled;
    bool reused = false;  // it was idle in the pool
  };
  // An idle connection that is still valid, or a new one when `alwaysNew` or none is idle,
  // waiting for a slot of the budget within ctx.
  core::Result<Checkout> take(const core::Context& ctx, bool alwaysNew);
  struct Scan {
    bool closed = false;
    ConnectionBudget* budget = nullptr;  // the pool's, which lives as long as the pool
    std::optional<PooledConn> idle;
  };
  // The most recently returned idle connection that has not expired (those are closed), unless
  // `skipIdle`; and whether the pool is closed.
  Scan scanIdle(bool skipIdle);
  // Opens a connection on a slot already taken.
  core::Result<Checkout> openNew(const core::Context& ctx, ConnectionBudget& budget);
  // Keeps a connection for reuse, or closes it when it is not to be kept, is broken, has lived
  // too long, finds the idle limit reached or the pool closed.
  void giveBack(PooledConn pooled, bool keep);
  // Closes a connection that leaves the pool, then frees its slot.
  void drop(PooledConn pooled);
  // Closes the idle connection returned longest ago; false when none is idle. For a checkout of
  // another pool of the budget that finds every slot taken.
  bool closeOldestIdle();
  // Closes the idle connections that have expired by `now` and schedules the janitor for the
  // next one to expire.
  void expireIdle(core::Clock::time_point now);
  // When an idle connection expires; none without time limits.
  std::optional<core::Clock::time_point> expiry(const IdleConn& idle,
                                                const ConnectionBudget& budget) const;
  // Asks the janitor to come by `at` unless it comes earlier already. Caller holds mu_.
  void scheduleSweepLocked(core::Clock::time_point at) ORBIQ_REQUIRES(mu_);
  // Closes idle connections (leaving the pool open or not).
  core::Error closeIdle(bool closePool);
  // Runs `operation` on a leased connection, again while it fails with ErrorBadConn (nothing
  // reached the server): twice on any connection, then once on a new one.
  template <class Operation>
  auto withConnection(const core::Context& ctx, Operation operation)
      -> decltype(operation(std::unique_ptr<Lease>()));

  const std::shared_ptr<Driver> driver_;
  const std::string connectionString_;
  // Lock order: a pool's mu_ may be held while its budget or the janitor is called, never the
  // other way round.
  mutable core::Mutex mu_;
  std::shared_ptr<ConnectionBudget> budget_ ORBIQ_GUARDED_BY(mu_);  // replaced only by ShareBudget
  bool closed_ ORBIQ_GUARDED_BY(mu_) = false;
  std::deque<IdleConn> idle_ ORBIQ_GUARDED_BY(mu_);  // oldest return first
  size_t open_ ORBIQ_GUARDED_BY(mu_) = 0;            // connections opened and not closed
  std::optional<core::Clock::time_point> sweepAt_
      ORBIQ_GUARDED_BY(mu_);                          // the janitor's next visit
  std::string dbmsName_ ORBIQ_GUARDED_BY(mu_);        // see DBMSName
  bool dbmsNameKnown_ ORBIQ_GUARDED_BY(mu_) = false;  // a connection has been asked
};

// A pool over the driver registered under `driverName`; connects nothing yet. Fails only for an
// unknown name: "sql: unknown driver \"x\" (forgotten import?)". Without a budget the pool gets
// one of its own with the default PoolLimits.
core::Result<std::shared_ptr<DB>> Open(std::string_view driverName,
                                       std::string_view connectionString,
                                       std::shared_ptr<ConnectionBudget> budget = nullptr);
// A pool over an unregistered driver (tests, fakes).
std::shared_ptr<DB> OpenDB(std::shared_ptr<Driver> driver, std::string_view connectionString,
                           std::shared_ptr<ConnectionBudget> budget = nullptr);

}  // namespace orbiq::sqldb
