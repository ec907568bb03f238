// The contract between the pool (db.h) and a database driver beneath it. A driver opens
// connections; a connection runs one statement at a time and is used by one thread at a time
// (the pool guarantees it). Drivers are registered by name and must be safe for concurrent Open.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "data/value.h"
#include "sqldb/rows.h"

namespace orbiq::sqldb {

// A driver error that marks its connection unusable: the pool discards the connection and
// repeats the operation on a new one. Drivers put it into an error's chain (core::Wrap(text,
// ErrorBadConn)) so that the message stays the driver's own.
extern const core::Error ErrorBadConn;  // "driver: bad connection"

class Conn {
 public:
  virtual ~Conn() = default;
  // Checks the connection; drivers without a cheap check return success.
  virtual core::Error Ping(const core::Context& ctx) = 0;
  // Runs `sql` with `args`. The returned rows keep using this connection until they are closed;
  // the pool hands the connection out again only after that.
  virtual core::Result<std::unique_ptr<Rows>> Query(const core::Context& ctx, std::string_view sql,
                                                    const std::vector<data::Value>& args) = 0;
  // False once the connection is known to be broken; the pool then drops it instead of keeping
  // it idle.
  virtual bool Valid() const { return true; }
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
