// Fetch speed of the ODBC layer against the plainest raw ODBC loop, on the same table of
// 1,000,000 rows (bigint, double precision, varchar(16), timestamp) in the same run: once on
// SQLite (a file beside this binary) and once on PostgreSQL (the ORBIQ_PG_* cluster; skipped
// when ORBIQ_PG_PORT is unset). Tables are created on first use.
// BM_PingIdle/<db> is the health check's round trip on an idle pooled connection (a catalog
// call that matches nothing), beside BM_SelectOne/<db>, the cheapest statement on the same pool.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_tables.h"

namespace {

using namespace orbiq;

// SQLFetch one row at a time and SQLGetData for every cell, text read in pieces until complete.
void rawFetch(benchmark::State& state, const std::string& connectionString) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string cs = connectionString;
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS,
                                      nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    state.SkipWithError("connect failed");
    return;
  }
  int64_t total = 0;
  for (auto _ : state) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    if (!SQL_SUCCEEDED(SQLExecDirect(
            stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(bench::kTableQuery)), SQL_NTS))) {
      state.SkipWithError("execute failed");
      return;
    }
    int64_t n = 0;
    SQLBIGINT id;
    SQLDOUBLE v;
    SQL_TIMESTAMP_STRUCT ts;
    char piece[64];
    std::string s;
    SQLLEN ind;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
      SQLGetData(stmt, 1, SQL_C_SBIGINT, &id, sizeof id, &ind);
      SQLGetData(stmt, 2, SQL_C_DOUBLE, &v, sizeof v, &ind);
      s.clear();
      for (;;) {
        SQLRETURN rc = SQLGetData(stmt, 3, SQL_C_CHAR, piece, sizeof piece, &ind);
        if (!SQL_SUCCEEDED(rc) || ind == SQL_NULL_DATA) break;
        if (ind != SQL_NO_TOTAL && ind < static_cast<SQLLEN>(sizeof piece)) {
          s.append(piece, static_cast<size_t>(ind));
          break;
        }
        s.append(piece, sizeof piece - 1);
      }
      SQLGetData(stmt, 4, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
      benchmark::DoNotOptimize(id);
      benchmark::DoNotOptimize(v);
      benchmark::DoNotOptimize(s.data());
      benchmark::DoNotOptimize(ts);
      ++n;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (n != bench::kTableRows) state.SkipWithError("wrong row count");
    total += n;
  }
  state.SetItemsProcessed(total);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// Ping or "select 1" on a pool that keeps one idle connection.
void roundTrip(benchmark::State& state, const std::string& connectionString, bool ping) {
  auto db = bench::Pool(connectionString);
  for (auto _ : state) {
    if (ping) {
      if (core::Error err = db->Ping(core::Context::Background())) {
        state.SkipWithError(err.message().c_str());
        return;
      }
      continue;
    }
    auto rows = db->Query(core::Context::Background(), "select 1");
    if (!rows.ok() || !(*rows)->Next()) {
      state.SkipWithError("select 1 failed");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::ForEachDatabase("bench_odbc", [](const std::string& database,
                                          const std::string& connectionString, bool) {
    bench::RegisterBesideLayerFetch(
        "BM_RawOdbcFetch", database, connectionString,
        [connectionString](benchmark::State& s) { rawFetch(s, connectionString); });
    for (bool ping : {true, false}) {
      benchmark::RegisterBenchmark(
          ((ping ? "BM_PingIdle/" : "BM_SelectOne/") + database).c_str(),
          [connectionString, ping](benchmark::State& s) { roundTrip(s, connectionString, ping); })
          ->Unit(benchmark::kMicrosecond);
    }
  });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
