#include "odbc/odbc_driver.h"

#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "odbc/internal/environment_handle.h"
#include "odbc/internal/parameters.h"
#include "odbc/internal/statement_rows.h"
#include "odbc/statement_cancel_watch.h"

namespace orbiq::odbc {

void Register() {
  static std::once_flag once;
  std::call_once(once, [] { sqldb::Register("odbc", std::make_shared<Driver>()); });
}

core::Result<std::unique_ptr<sqldb::Conn>> Driver::Open(const core::Context& ctx,
                                                        std::string_view connectionString) {
  auto conn = Connection::Open(ctx, connectionString, options_);
  if (!conn.ok()) return conn.error();
  return std::unique_ptr<sqldb::Conn>(std::move(conn).value());
}

core::Result<std::unique_ptr<Connection>> Connection::Open(const core::Context& ctx,
                                                           std::string_view connectionString,
                                                           ConnectionOptions options) {
  ORBIQ_ASSIGN_OR_RETURN(SQLHENV env, EnvironmentHandle());
  std::unique_ptr<Connection> conn(new Connection);
  conn->options_ = std::move(options);
  if (!conn->options_.zone) conn->options_.zone = core::TimeZone::Local();
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    return DiagError("SQLAllocHandle", SQL_HANDLE_ENV, env, conn->options_.secrets.get());
  }
  conn->dbc_ = Handle(SQL_HANDLE_DBC, dbc);
  // Where the driver honours it, a login time-out ends a connect attempt soon after the
  // deadline (one second later, so that callers timing the same deadline see theirs first),
  // instead of leaving it blocked in the driver for good.
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::ceil<std::chrono::seconds>(*deadline - core::Clock::now()).count();
    left = std::max<int64_t>(left, 0) + 1;
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(left)), SQL_IS_UINTEGER);
  }
  std::string text(connectionString);
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                  static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
  // The copy holds credentials; do not leave it in freed memory.
  std::fill(text.begin(), text.end(), '\0');
  if (!SQL_SUCCEEDED(rc)) return conn->Diag("SQLDriverConnect", SQL_HANDLE_DBC, dbc);
  conn->connected_ = true;
  SQLUINTEGER ext = 0;
  if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &ext, sizeof ext, nullptr))) {
    conn->extensions_.anyColumn = (ext & SQL_GD_ANY_COLUMN) != 0;
    conn->extensions_.anyOrder = (ext & SQL_GD_ANY_ORDER) != 0;
    conn->extensions_.block = (ext & SQL_GD_BLOCK) != 0;
    conn->extensions_.bound = (ext & SQL_GD_BOUND) != 0;
  }
  char dbms[128] = {};
  SQLSMALLINT dbmsLength = 0;
  if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbmsLength))) {
    conn->dbmsName_ = std::string(dbms, std::min<size_t>(std::strlen(dbms), sizeof dbms - 1));
  }
  conn->mysqlFamily_ =
      conn->dbmsName_.starts_with("MySQL") || conn->dbmsName_.starts_with("MariaDB");
  // MariaDB Connector/ODBC announces SQL_GD_BLOCK, but after the first SQLSetPos of a block its
  // SQLGetData answers SQL_NO_DATA for every other row: cells are read again from a one-row
  // fetch on a static cursor instead.
  if (conn->mysqlFamily_) conn->extensions_.block = false;
  // MySQL's and MariaDB's drivers hold every result whole in the client whatever the cursor, so a
  // static one costs them nothing and lets a block go back to a row whose value outgrew its
  // buffer. Others keep forward-only cursors, on which a driver may stream (SQLite's StepAPI
  // does only there), and gather their blocks from one-row fetches where a cell needs reading
  // again.
  SQLUINTEGER staticCursor = 0;
  conn->staticCursors_ = conn->mysqlFamily_ && !conn->extensions_.block &&
                         conn->extensions_.bound &&
                         SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_STATIC_CURSOR_ATTRIBUTES1, &staticCursor,
                                                  sizeof staticCursor, nullptr)) &&
                         (staticCursor & SQL_CA1_ABSOLUTE) != 0;
  conn->lastAnswer_ = core::Clock::now();
  return conn;
}

// A destructor has no one to report a failed disconnect to.
Connection::~Connection() { (void)Close(); }

namespace {

// A table-name pattern that matches no table of a real database.
constexpr char kPingPattern[] = "orbiq ping: no such table";

}  // namespace

// The round trip is a catalog call: SQLTables is a Core-level function that every driver
// implements by asking its database, unlike a statement such as SELECT 1, which not every SQL
// dialect accepts. A pattern that matches nothing keeps the answer to an empty result set.
// MySQL and MariaDB answer a catalog call from information_schema, which costs the server a
// millisecond or more; their drivers answer SQL_ATTR_CONNECTION_DEAD with a ping of the server
// (COM_PING, as MariaDB Connector/ODBC does), the cheapest round trip there is.
core::Error Connection::Ping(const core::Context& ctx) {
  if (core::Error done = ctx.Err()) return done;
  if (mysqlFamily_) return pingServer();
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_.get(), &stmt))) {
    return Note(Diag("SQLAllocHandle", SQL_HANDLE_DBC, dbc_.get()));
  }
  Handle handle(SQL_HANDLE_STMT, stmt);
  std::string pattern(kPingPattern);
  SQLRETURN rc = SQL_SUCCESS;
  {
    StatementCancelWatch watch(ctx, stmt);
    rc = watch.Run([&] {
      return SQLTables(stmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(pattern.data()),
                       static_cast<SQLSMALLINT>(pattern.size()), nullptr, 0);
    });
    if (SQL_SUCCEEDED(rc)) {
      while (SQL_SUCCEEDED(rc = watch.Run([&] { return SQLFetch(stmt); }))) {
      }
      if (rc == SQL_NO_DATA) rc = SQL_SUCCESS;
    }
  }
  if (core::Error done = ctx.Err()) return done;
  if (!SQL_SUCCEEDED(rc)) return Note(Diag("SQLTables", SQL_HANDLE_STMT, stmt));
  lastAnswer_ = core::Clock::now();
  return {};
}

core::Error Connection::pingServer() {
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (!SQL_SUCCEEDED(SQLGetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
    return Note(Diag("SQLGetConnectAttr", SQL_HANDLE_DBC, dbc_.get()));
  }
  if (dead != SQL_CD_TRUE) {
    lastAnswer_ = core::Clock::now();
    return {};
  }
  bad_ = true;
  return core::Wrap("SQLGetConnectAttr: the server no longer answers on this connection",
                    ErrorLinkFailure);
}

bool Connection::Valid() const {
  if (bad_) return false;
  // Drivers that track their link answer this without a round trip; others leave it unsupported.
  // MySQL's and MariaDB's ping the server instead, which would be two round trips more for every
  // query of a pool; Query pings a connection itself when its server has not answered lately
  // (directExecutionWindow), or finds a lost link at SQLPrepare, before anything ran, and the
  // pool runs the statement on another connection.
  if (mysqlFamily_) return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  return !(
      SQL_SUCCEEDED(SQLGetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
      dead == SQL_CD_TRUE);
}

core::Error Connection::Diag(std::string_view api, SQLSMALLINT handleType, SQLHANDLE handle) const {
  return DiagError(api, handleType, handle, options_.secrets.get());
}

core::Error Connection::Note(core::Error err) {
  if (!err || bad_) return err;
  // Drivers that report a lost server with another state than 08S01 still know the link is
  // gone; either way the connection is dropped instead of going back to the pool.
  if (core::Is(err, ErrorLinkFailure) || !Valid()) bad_ = true;
  return err;
}

core::Error Connection::NoteBeforeSend(core::Error err) {
  (void)Note(err);  // only for its verdict on the link: err is answered below
  if (!err || !bad_) return err;
  return core::Wrap(err.message(), sqldb::ErrorBadConn);
}

core::Result<std::unique_ptr<sqldb::Rows>> Connection::Query(const core::Context& ctx,
                                                             std::string_view sql,
                                                             const std::vector<data::Value>& args) {
  // The driver would read the text only up to a NUL and run what stands before it.
  if (sql.find('\0') != std::string_view::npos) {
    return core::NewError("the query's SQL contains a NUL character");
  }
  // Until the statement is sent nothing runs on the server (a prepare or a ping has no effects),
  // so a connection found dead on the way may have the statement repeated on another one.
  if (core::Error done = ctx.Err()) return done;
  ORBIQ_ASSIGN_OR_RETURN(const bool direct, runsDirect(args));
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_.get(), &stmt))) {
    return NoteBeforeSend(Diag("SQLAllocHandle", SQL_HANDLE_DBC, dbc_.get()));
  }
  Handle handle(SQL_HANDLE_STMT, stmt);
  // A driver that cannot give the cursor asked for gives another one; the rows check which.
  if (staticCursors_) {
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  }
  std::string text(sql);
  auto* sqlText = reinterpret_cast<SQLCHAR*>(text.data());
  const auto sqlLength = static_cast<SQLINTEGER>(text.size());
  SQLRETURN rc = SQL_SUCCESS;
  Parameters params;
  if (!direct) {
    rc = SQLPrepare(stmt, sqlText, sqlLength);
    if (!SQL_SUCCEEDED(rc)) return NoteBeforeSend(Diag("SQLPrepare", SQL_HANDLE_STMT, stmt));
    ORBIQ_RETURN_IF_ERROR(NoteBeforeSend(params.Bind(stmt, args, options_)));
  }
  if (core::Error done = ctx.Err()) return done;
  auto watch = std::make_unique<StatementCancelWatch>(ctx, stmt);
  rc = watch->Run(
      [&] { return direct ? SQLExecDirect(stmt, sqlText, sqlLength) : SQLExecute(stmt); });
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    // A cancel clears the diagnostics it finds; it cancelled only when the context is done, and
    // the context's error is the answer then.
    if (core::Error done = ctx.Err()) return done;
    return Note(Diag(direct ? "SQLExecDirect" : "SQLExecute", SQL_HANDLE_STMT, stmt));
  }
  lastAnswer_ = core::Clock::now();
  // Statements before the first result set that make none (SET, DO, DDL) are passed over.
  std::string_view failedApi;
  rc = Rows::SkipToResultSet(stmt, *watch, /*next=*/false, &failedApi);
  if (rc == SQL_NO_DATA) return core::NewError("Stmt did not create a result set");
  if (!SQL_SUCCEEDED(rc)) {
    if (core::Error done = ctx.Err()) return done;
    return Note(Diag(failedApi, SQL_HANDLE_STMT, stmt));
  }
  auto rows = std::make_unique<Rows>(this, std::move(handle), ctx, std::move(watch));
  ORBIQ_RETURN_IF_ERROR(rows->Describe());
  return std::unique_ptr<sqldb::Rows>(std::move(rows));
}

core::Result<bool> Connection::runsDirect(const std::vector<data::Value>& args) {
  if (!mysqlFamily_ || !args.empty()) return false;
  if (core::Clock::now() - lastAnswer_ < options_.directExecutionWindow) return true;
  core::Error err = NoteBeforeSend(pingServer());
  if (!err) return true;
  if (bad_) return err;
  // The ping itself failed on a live link: the prepared path still finds a dead one in time.
  return false;
}

core::Error Connection::Close() {
  if (connected_) {
    // SQLDisconnect hands the connection to the driver manager's pool where there is one, and a
    // later connect gets it back as it is, a transaction left open included (unixODBC has no
    // call that closes a pooled connection for good): an abandoned one ends its transaction
    // first. The driver manager itself drops a connection that its driver knows to be dead.
    if (abandoned_ && !bad_ && DriverManagerPools()) {
      SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    }
    connected_ = false;
    SQLDisconnect(dbc_.get());
  }
  dbc_.reset();
  return {};
}

}  // namespace orbiq::odbc
