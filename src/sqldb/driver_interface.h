// The contract between the pool (db.h) and a database driver beneath it. A driver opens
// connections; a connection runs one statement at a time and is used by one thread at a time
// (the pool guarantees it). Drivers are registered by name and must be safe for concurrent Open.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "data/value.h"
#include "sqldb/rows.h"

namespace orbiq::sqldb {

// A driver's promise that an operation failed on a bad connection before anything of it reached
// the server (at connect, or on a connection found dead before its statement was sent): the pool
// discards the connection and repeats the operation on another one. Drivers put it into an
// error's chain (core::Wrap(text, ErrorBadConn)) so that the message stays the driver's own. A
// connection lost after a statement may have reached the server is reported with the driver's
// own error and Valid() false instead: the pool drops the connection and never sends the
// statement again, since it may have run.
extern const core::Error ErrorBadConn;  // "driver: bad connection"

class Conn {
 public:
  virtual ~Conn() = default;
  // One cheap round trip to the database, proving the connection alive; fails when it is not.
  virtual core::Error Ping(const core::Context& ctx) = 0;
  // Runs `sql` with `args`. The returned rows keep using this connection until they are closed;
  // the pool hands the connection out again only after that.
  virtual core::Result<std::unique_ptr<Rows>> Query(const core::Context& ctx, std::string_view sql,
                                                    const std::vector<data::Value>& args) = 0;
  // False once the connection is known to be broken, as far as the driver can tell without a
  // round trip; the pool then drops it instead of keeping it idle or handing it out again.
  virtual bool Valid() const { return true; }
  // Called before the pool closes a connection on which an operation outlived its caller
  // (sqldb::Abandonment): nothing is known of the state the operation left it in. A driver
  // beneath which something else keeps closed connections for reuse (a driver manager's pool)
  // must not leave it there in that state.
  virtual void Abandoned() {}
  // The database product the connection reached, as its driver names it ("SQLite",
  // "PostgreSQL", "MariaDB", …), or empty when the driver does not say.
  virtual std::string DBMSName() const { return {}; }
  virtual core::Error Close() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Opens a new connection. The pool checks the context's deadline before calling.
  virtual core::Result<std::unique_ptr<Conn>> Open(const core::Context& ctx,
                                                   std::string_view connectionString) = 0;
};

// Registers `driver` under `name` for sqldb::Open; a second registration of a name replaces
// nothing and returns false.
bool Register(std::string_view name, std::shared_ptr<Driver> driver);

}  // namespace orbiq::sqldb
