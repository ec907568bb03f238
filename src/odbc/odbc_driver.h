// Folder odbc: the database driver over unixODBC beneath sqldb: environment, connections,
// statements and parameters, block fetch into column buffers, values, diagnostics and the cancel
// watch. Only plugin/ names it.
//
// The ODBC driver beneath the pool, registered as "odbc": connections come from SQLDriverConnect
// without prompting, on the process's one environment. Each connection runs one statement at a
// time (the pool guarantees it); Register is safe to call from any thread, any number of times.
#pragma once

#include <sql.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "core/secret_mask.h"
#include "core/time_zone.h"
#include "odbc/diagnostics.h"
#include "sqldb/driver_interface.h"

namespace orbiq::odbc {

// Registers the driver under "odbc" (once), with default options.
void Register();

// What the connections of one data source do beyond their connection string.
struct ConnectionOptions {
  // The data source's secret values, hidden in every message taken from the driver manager or
  // the driver (diagnostics), so no error or log line built from them shows one.
  std::shared_ptr<const core::SecretMask> secrets;
  // The zone that values without one (DATE, TIME, TIMESTAMP, times sent as text) are read in,
  // and that time parameters are written in; null: the process's.
  std::shared_ptr<const core::TimeZone> zone;
  // MySQL and MariaDB, whose drivers make SQLPrepare a round trip of its own: a statement without
  // arguments is run with SQLExecDirect, one round trip, on a connection whose server answered
  // less than this long ago; an older connection is pinged first. Once a statement is sent, a
  // lost link cannot tell whether it ran, so it is never sent again: the ping keeps a connection
  // that died while idle from failing its statement instead of being replaced.
  core::Clock::duration directExecutionWindow = std::chrono::seconds(1);
};

// What a driver lets SQLGetData do beyond the basics (SQL_GETDATA_EXTENSIONS).
struct GetDataExtensions {
  bool anyColumn = false;  // unbound columns before bound ones
  bool anyOrder = false;
  bool block = false;  // within a block of rows, after SQLSetPos
  bool bound = false;  // on bound columns
};

class Connection : public sqldb::Conn {
 public:
  static core::Result<std::unique_ptr<Connection>> Open(const core::Context& ctx,
                                                        std::string_view connectionString,
                                                        ConnectionOptions options = {});
  ~Connection() override;

  // One round trip: a catalog call that matches nothing, or the driver's own ping on MySQL and
  // MariaDB (see the definition for why).
  core::Error Ping(const core::Context& ctx) override;
  // Failures before the statement is sent (SQLExecute, or SQLExecDirect on MySQL and MariaDB) on
  // a dead connection carry sqldb::ErrorBadConn (the pool may run the statement on another
  // connection); from then on, the driver's error stands alone.
  core::Result<std::unique_ptr<sqldb::Rows>> Query(const core::Context& ctx, std::string_view sql,
                                                   const std::vector<data::Value>& args) override;
  // False once a failure showed the link lost, or when the driver reports the connection dead
  // (SQL_ATTR_CONNECTION_DEAD, where that needs no round trip).
  bool Valid() const override;
  // Where the driver manager pools connections (odbcinst.ini), Close then first rolls back a
  // transaction the abandoned operation may have left open: the driver manager's pool keeps the
  // connection and hands it out again.
  void Abandoned() override { abandoned_ = true; }
  // SQL_DBMS_NAME, read once at connect.
  std::string DBMSName() const override { return dbmsName_; }
  core::Error Close() override;

  // The error of a failed call on one of the connection's handles, its secrets hidden.
  core::Error Diag(std::string_view api, SQLSMALLINT handleType, SQLHANDLE handle) const;
  // Marks the connection unusable when `err` says so (state 08S01) or the driver reports the
  // connection dead; returns err.
  core::Error Note(core::Error err);
  // Note for a failure before the statement was sent: on a dead connection the error also
  // carries sqldb::ErrorBadConn.
  core::Error NoteBeforeSend(core::Error err);
  const GetDataExtensions& Extensions() const { return extensions_; }
  const ConnectionOptions& Options() const { return options_; }
  // Time columns are read as text by our own rules: MySQL and MariaDB send zero dates, impossible
  // dates and TIME values beyond a day that their driver refuses or turns into a day's time.
  bool TimesAsText() const { return mysqlFamily_; }

 private:
  Connection() = default;
  // Ping of MySQL and MariaDB: their driver's SQL_ATTR_CONNECTION_DEAD asks the server.
  core::Error pingServer();
  // Whether a statement with `args` is run with SQLExecDirect (see directExecutionWindow); pings
  // the server first when it has not answered within the window. An error only for a connection
  // found dead.
  core::Result<bool> runsDirect(const std::vector<data::Value>& args);
  ConnectionOptions options_;
  Handle dbc_;
  bool connected_ = false;
  bool bad_ = false;
  bool abandoned_ = false;
  GetDataExtensions extensions_;
  std::string dbmsName_;
  bool mysqlFamily_ = false;            // SQL_DBMS_NAME is MySQL or MariaDB
  core::Clock::time_point lastAnswer_;  // when the server last answered (connect, ping, execute)
  // Statements get a static cursor, so that rows read in blocks can go back to a row whose
  // value outgrew its buffer: MySQL and MariaDB, whose drivers hold every result whole anyway
  // (and lack a working SQL_GD_BLOCK), where static cursors fetch at absolute positions.
  bool staticCursors_ = false;
};

// Open it with sqldb::OpenDB for a data source's own options.
class Driver : public sqldb::Driver {
 public:
  Driver() = default;
  explicit Driver(ConnectionOptions options) : options_(std::move(options)) {}
  core::Result<std::unique_ptr<sqldb::Conn>> Open(const core::Context& ctx,
                                                  std::string_view connectionString) override;
  const ConnectionOptions& Options() const { return options_; }

 private:
  const ConnectionOptions options_{};
};

}  // namespace orbiq::odbc
