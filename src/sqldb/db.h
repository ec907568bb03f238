// DB: a pool of connections of one driver for one connection string. It opens connections on
// demand, keeps every returned healthy connection idle for reuse and sets no limits. Safe for
// concurrent use by any number of threads; rows hold their connection until they are closed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "data/value.h"
#include "sqldb/driver_interface.h"
#include "sqldb/rows.h"

namespace orbiq::sqldb {

extern const core::Error ErrorNoRows;     // "sql: no rows in result set"
extern const core::Error ErrorConnDone;   // "sql: connection is already closed"
extern const core::Error ErrorDBClosed;   // "sql: database is closed"

class DB : public std::enable_shared_from_this<DB> {
 public:
  // Prefer sqldb::Open or OpenDB; public for make_shared.
  DB(std::shared_ptr<Driver> driver, std::string connectionString);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Takes a connection and hands it back. A new one has answered by connecting; an idle one is
  // asked for one round trip (Conn::Ping), and when it fails it is dropped and the ping goes on
  // with another connection, in the end a newly opened one. So the answer comes from the
  // database: a connect failure, or success.
  core::Error Ping(const core::Context& ctx);
  // Runs `sql` on a pooled connection; the rows hold that connection until they are closed.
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

  // Counts for tests and diagnostics.
  size_t IdleCount() const;
  size_t OpenCount() const;

 private:
  friend class PooledRows;
  class Lease;
  struct Checkout {
    std::unique_ptr<Conn> conn;
    bool reused = false;  // it was idle in the pool
  };
  // An idle connection that is still valid, or a new one when `alwaysNew` or none is idle.
  core::Result<Checkout> take(const core::Context& ctx, bool alwaysNew);
  std::unique_ptr<Conn> popIdle();
  // Keeps a connection for reuse, or closes it when it is not to be kept, is broken or the pool
  // is closed.
  void giveBack(std::unique_ptr<Conn> conn, bool keep);
  // Closes a connection that leaves the pool.
  void drop(std::unique_ptr<Conn> conn);
  // Runs `operation` on a leased connection, again while it fails with ErrorBadConn (nothing
  // reached the server): twice on any connection, then once on a new one.
  template <class Operation>
  auto withConnection(const core::Context& ctx, Operation operation)
      -> decltype(operation(std::unique_ptr<Lease>()));

  const std::shared_ptr<Driver> driver_;
  const std::string connectionString_;
  mutable std::mutex mu_;
  bool closed_ = false;                     // guarded by mu_
  std::vector<std::unique_ptr<Conn>> idle_;  // guarded by mu_
  size_t open_ = 0;                         // guarded by mu_: connections opened and not closed
  std::string dbmsName_;                    // guarded by mu_: see DBMSName
  bool dbmsNameKnown_ = false;              // guarded by mu_: a connection has been asked
};

// A pool over the driver registered under `driverName`; connects nothing yet. Fails only for an
// unknown name: "sql: unknown driver \"x\" (forgotten import?)".
core::Result<std::shared_ptr<DB>> Open(std::string_view driverName,
                                       std::string_view connectionString);
// A pool over an unregistered driver (tests, fakes).
std::shared_ptr<DB> OpenDB(std::shared_ptr<Driver> driver, std::string_view connectionString);

}  // namespace orbiq::sqldb
