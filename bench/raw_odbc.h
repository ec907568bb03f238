// The raw ODBC floors of the table benchmarks: plain C ODBC loops over the benchmark table, with
// the connection string, statement preparation and driver options the layer uses, and no layer
// in between. BM_RawOdbcBlockFetch binds every column with its natural C type and fetches blocks
// of 1024 rows, the driver's own share of reading the table; BM_RawOdbcFetch fetches one row at
// a time and reads every cell with SQLGetData. Both fold every cell into a checksum so that
// nothing is skipped. Any benchmark binary over the table can register them beside its own cases
// (RegisterRawFloors). Each run owns its handles; runs share nothing.
#pragma once

#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "peak_rss.h"

namespace orbiq::bench {

// One read of the table: its rows and checksum, or what failed.
struct RawRead {
  int64_t rows = 0;
  uint64_t checksum = 0;
  std::string error;
};

// An ODBC 3 environment and one connection, released on destruction.
class RawConnection {
 public:
  explicit RawConnection(const std::string& connectionString) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::string text = connectionString;
    connected_ = SQL_SUCCEEDED(SQLDriverConnect(
        dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
        static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
  }
  ~RawConnection() {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  SQLHDBC dbc() const { return dbc_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

namespace raw {

inline uint64_t mix(uint64_t sum, uint64_t v) { return (sum ^ v) * 0x100000001b3ULL; }

inline uint64_t mixBytes(uint64_t sum, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) sum = mix(sum, static_cast<unsigned char>(p[i]));
  return sum;
}

inline uint64_t mixTimestamp(uint64_t sum, const SQL_TIMESTAMP_STRUCT& ts) {
  return mix(sum, (uint64_t(ts.year) << 40) | (uint64_t(ts.month) << 32) |
                      (uint64_t(ts.day) << 24) | (uint64_t(ts.hour) << 16) |
                      (uint64_t(ts.minute) << 8) | ts.second) ^
         ts.fraction;
}

inline uint64_t mixDouble(uint64_t sum, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return mix(sum, bits);
}

// The cursor type the layer gives a statement on this connection: a static one on MySQL and
// MariaDB, whose drivers hold the whole result anyway (where a block can go back to a row whose
// value outgrew its buffer), else the driver's own default (forward-only, unless the driver
// chooses otherwise: SQLite's outside step mode is static).
inline SQLULEN LayerCursor(SQLHDBC dbc) {
  char dbms[64] = {};
  SQLGetInfo(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, nullptr);
  const std::string product = dbms;
  SQLUINTEGER extensions = 0, staticCursor = 0;
  SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr);
  SQLGetInfo(dbc, SQL_STATIC_CURSOR_ATTRIBUTES1, &staticCursor, sizeof staticCursor, nullptr);
  const bool mysqlFamily = product.starts_with("MySQL") || product.starts_with("MariaDB");
  const bool bound = (extensions & SQL_GD_BOUND) != 0;
  return mysqlFamily && bound && (staticCursor & SQL_CA1_ABSOLUTE) != 0 ? SQL_CURSOR_STATIC
                                                                        : SQL_CURSOR_FORWARD_ONLY;
}

// A prepared and executed statement, freed on destruction.
class Statement {
 public:
  Statement(SQLHDBC dbc, const char* sql, SQLULEN cursor = SQL_CURSOR_FORWARD_ONLY) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_);
    if (cursor != SQL_CURSOR_FORWARD_ONLY) {
      SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0);
    }
    std::string text = sql;
    if (!SQL_SUCCEEDED(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(text.data()),
                                  static_cast<SQLINTEGER>(text.size())))) {
      error_ = "SQLPrepare failed";
    }
  }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Execute() {
    if (!error_.empty()) return false;
    if (!SQL_SUCCEEDED(SQLExecute(stmt_))) error_ = "SQLExecute failed";
    return error_.empty();
  }
  SQLHSTMT get() const { return stmt_; }
  std::string& error() { return error_; }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::string error_;
};

}  // namespace raw

// The table (id bigint, v double precision, s varchar, ts timestamp) in blocks of 1024 rows,
// bound column-wise: SQL_C_SBIGINT, SQL_C_DOUBLE, SQL_C_CHAR with room for the declared length
// in the widest UTF-8 (4 bytes a character, as the layer binds text) and SQL_C_TYPE_TIMESTAMP,
// with a row status array and the cursor `cursor` (by default the one the layer asks for,
// raw::LayerCursor).
inline RawRead RawBlockFetchOn(SQLHDBC dbc, const char* sql, SQLULEN cursor) {
  constexpr SQLULEN kBlock = 1024;
  RawRead out;
  raw::Statement stmt(dbc, sql, cursor);
  SQLHSTMT h = stmt.get();
  SQLULEN fetched = 0;
  std::vector<SQLUSMALLINT> statuses(kBlock);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0);
  if (!stmt.Execute()) {
    out.error = stmt.error();
    return out;
  }
  SQLCHAR name[128];
  SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
  SQLULEN declared = 0;
  SQLDescribeCol(h, 3, name, sizeof name, &nameLength, &sqlType, &declared, &digits, &nullable);
  const size_t width = (declared == 0 ? 256 : declared * 4) + 1;

  std::vector<SQLBIGINT> ids(kBlock);
  std::vector<SQLDOUBLE> values(kBlock);
  std::vector<char> texts(kBlock * width);
  std::vector<SQL_TIMESTAMP_STRUCT> stamps(kBlock);
  std::vector<SQLLEN> ind[4];
  for (auto& i : ind) i.resize(kBlock);
  SQLBindCol(h, 1, SQL_C_SBIGINT, ids.data(), 0, ind[0].data());
  SQLBindCol(h, 2, SQL_C_DOUBLE, values.data(), 0, ind[1].data());
  SQLBindCol(h, 3, SQL_C_CHAR, texts.data(), static_cast<SQLLEN>(width), ind[2].data());
  SQLBindCol(h, 4, SQL_C_TYPE_TIMESTAMP, stamps.data(), 0, ind[3].data());

  uint64_t sum = 0;
  for (;;) {
    SQLRETURN rc = SQLFetch(h);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      out.error = "SQLFetch failed";
      return out;
    }
    for (SQLULEN r = 0; r < fetched; ++r) {
      if (ind[0][r] != SQL_NULL_DATA) sum = raw::mix(sum, static_cast<uint64_t>(ids[r]));
      if (ind[1][r] != SQL_NULL_DATA) sum = raw::mixDouble(sum, values[r]);
      if (ind[2][r] != SQL_NULL_DATA) {
        size_t n = std::min(static_cast<size_t>(ind[2][r]), width - 1);
        sum = raw::mixBytes(sum, texts.data() + r * width, n);
      }
      if (ind[3][r] != SQL_NULL_DATA) sum = raw::mixTimestamp(sum, stamps[r]);
    }
    out.rows += static_cast<int64_t>(fetched);
  }
  out.checksum = sum;
  return out;
}

inline RawRead RawBlockFetch(SQLHDBC dbc, const char* sql = kTableQuery) {
  return RawBlockFetchOn(dbc, sql, raw::LayerCursor(dbc));
}

// The same on a forward-only cursor, whatever the layer would ask for: what a driver that
// streams only forward-only results (SQLite's StepAPI, MariaDB's no-cache option) could give.
inline RawRead RawForwardBlockFetch(SQLHDBC dbc, const char* sql = kTableQuery) {
  return RawBlockFetchOn(dbc, sql, SQL_CURSOR_FORWARD_ONLY);
}

// The table one row per SQLFetch, every cell read with SQLGetData (text in pieces until whole).
inline RawRead RawCellFetch(SQLHDBC dbc, const char* sql = kTableQuery) {
  RawRead out;
  raw::Statement stmt(dbc, sql);
  if (!stmt.Execute()) {
    out.error = stmt.error();
    return out;
  }
  SQLHSTMT h = stmt.get();
  SQLBIGINT id;
  SQLDOUBLE v;
  SQL_TIMESTAMP_STRUCT ts;
  char piece[64];
  std::string s;
  SQLLEN ind;
  uint64_t sum = 0;
  while (SQL_SUCCEEDED(SQLFetch(h))) {
    if (SQL_SUCCEEDED(SQLGetData(h, 1, SQL_C_SBIGINT, &id, sizeof id, &ind)) &&
        ind != SQL_NULL_DATA) {
      sum = raw::mix(sum, static_cast<uint64_t>(id));
    }
    if (SQL_SUCCEEDED(SQLGetData(h, 2, SQL_C_DOUBLE, &v, sizeof v, &ind)) && ind != SQL_NULL_DATA) {
      sum = raw::mixDouble(sum, v);
    }
    s.clear();
    for (;;) {
      SQLRETURN rc = SQLGetData(h, 3, SQL_C_CHAR, piece, sizeof piece, &ind);
      if (!SQL_SUCCEEDED(rc) || ind == SQL_NULL_DATA) break;
      if (ind != SQL_NO_TOTAL && ind < static_cast<SQLLEN>(sizeof piece)) {
        s.append(piece, static_cast<size_t>(ind));
        break;
      }
      s.append(piece, sizeof piece - 1);
    }
    sum = raw::mixBytes(sum, s.data(), s.size());
    if (SQL_SUCCEEDED(SQLGetData(h, 4, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind)) &&
        ind != SQL_NULL_DATA) {
      sum = raw::mixTimestamp(sum, ts);
    }
    ++out.rows;
  }
  out.checksum = sum;
  return out;
}

// One benchmark over a raw read: one connection for all iterations, every table row counted.
// With a `peakCase`, the counter peak_rss is that case's peak memory (peak_rss.h).
inline void RawFloor(benchmark::State& state, const std::string& connectionString,
                     RawRead (*read)(SQLHDBC, const char*), const std::string& peakCase = "") {
  RawConnection conn(connectionString);
  if (!conn.connected()) {
    state.SkipWithError("connect failed");
    return;
  }
  int64_t total = 0;
  for (auto _ : state) {
    RawRead got = read(conn.dbc(), kTableQuery);
    if (!got.error.empty()) {
      state.SkipWithError(got.error.c_str());
      return;
    }
    if (got.rows != kTableRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(got.checksum);
    total += got.rows;
  }
  state.SetItemsProcessed(total);
  if (!peakCase.empty()) state.counters["peak_rss"] = PeakRssInFreshProcess(peakCase);
}

inline void BM_RawOdbcBlockFetch(benchmark::State& state, const std::string& connectionString,
                                 const std::string& peakCase = "") {
  RawFloor(state, connectionString, &RawBlockFetch, peakCase);
}

inline void BM_RawOdbcFetch(benchmark::State& state, const std::string& connectionString,
                            const std::string& peakCase = "") {
  RawFloor(state, connectionString, &RawCellFetch, peakCase);
}

// Registers "BM_RawOdbcBlockFetch/<database>" and, when `perCell`, "BM_RawOdbcFetch/<database>"
// the way the table benchmarks run (RegisterTableBenchmark). With `peakRss` the block floor also
// reports its peak memory in a fresh process (counter peak_rss); main must then call
// RunPeakCaseIfAsked (peak_rss.h).
inline void RegisterRawFloors(const std::string& database, const std::string& connectionString,
                              bool perCell, bool peakRss = false) {
  const std::string block = "BM_RawOdbcBlockFetch/" + database;
  const std::string peakCase = peakRss ? block : "";
  if (peakRss) {
    RegisterPeakCase(block, [connectionString] {
      RawConnection conn(connectionString);
      benchmark::DoNotOptimize(RawBlockFetch(conn.dbc()).checksum);
    });
  }
  RegisterTableBenchmark(block, [connectionString, peakCase](benchmark::State& s) {
    BM_RawOdbcBlockFetch(s, connectionString, peakCase);
  });
  if (!perCell) return;
  RegisterTableBenchmark("BM_RawOdbcFetch/" + database, [connectionString](benchmark::State& s) {
    BM_RawOdbcFetch(s, connectionString);
  });
}

}  // namespace orbiq::bench
