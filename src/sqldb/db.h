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

  // Takes a connection (an idle one or a new one), checks it and hands it back.
  core::Error Ping(const core::Context& ctx);
  // Runs `sql` on a pooled connection; the rows hold that connection until they are closed.
  core::Result<std::unique_ptr<Rows>> Query(const core::Context& ctx, std::string_view sql,
                                            const std::vector<data::Value>& args = {});
  // Closes the idle connections; later Ping and Query fail with ErrorDBClosed, and connections
  // still held by open rows are closed when those rows close. Idempotent.
  core::Error Close();

  // Counts for tests and diagnostics.
  size_t IdleCount() const;
  size_t OpenCount() const;

 private:
  friend class PooledRows;
  class Lease;
  // An idle connection, or a new one when `alwaysNew` or none is idle.
  core::Result<std::unique_ptr<Conn>> take(const core::Context& ctx, bool alwaysNew);
  // Keeps a connection for reuse, or closes it when it is broken or the pool is closed.
  void giveBack(std::unique_ptr<Conn> conn);

  const std::shared_ptr<Driver> driver_;
  const std::string connectionString_;
  mutable std::mutex mu_;
  bool closed_ = false;                     // guarded by mu_
  std::vector<std::unique_ptr<Conn>> idle_;  // guarded by mu_
  size_t open_ = 0;                         // guarded by mu_: connections opened and not closed
};

// A pool over the driver registered under `driverName`; connects nothing yet. Fails only for an
// unknown name: "sql: unknown driver \"x\" (forgotten import?)".
core::Result<std::shared_ptr<DB>> Open(std::string_view driverName,
                                       std::string_view connectionString);
// A pool over an unregistered driver (tests, fakes).
std::shared_ptr<DB> OpenDB(std::shared_ptr<Driver> driver, std::string_view connectionString);

}  // namespace orbiq::sqldb
