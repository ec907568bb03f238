// Fetch speed of the ODBC layer against the plainest raw ODBC loop, on the same table of
// 1,000,000 rows (bigint, double precision, varchar(16), timestamp) in the same run: once on
// SQLite (a file beside this binary) and once on PostgreSQL (the ORBIQ_PG_* cluster; skipped
// when ORBIQ_PG_PORT is unset). Tables are created on first use.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "odbc/driver.h"
#include "sqldb/db.h"

namespace {

using namespace orbiq;

constexpr int64_t kRows = 1000000;
const char* kQuery = "select id, v, s, ts from bench_odbc_rows";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string sqliteConnectionString() {
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  return "Driver=SQLite3;Database=" + (exe.parent_path() / "bench_odbc.sqlite").string() + ";";
}

// psqlODBC reads a result through a server-side cursor in slices of Fetch rows
// (UseDeclareFetch=1) instead of holding all 1,000,000 rows in the driver at once.
std::string postgresConnectionString() {
  return "Driver=PostgreSQL Unicode;Server=" + env("ORBIQ_PG_HOST") +
         ";Port=" + env("ORBIQ_PG_PORT") + ";Database=" + env("ORBIQ_PG_DATABASE") +
         ";Uid=" + env("ORBIQ_PG_USER") + ";Pwd=" + env("ORBIQ_PG_PASSWORD") +
         ";CommLog=0;Debug=0;UseDeclareFetch=1;Fetch=10000;";
}

std::shared_ptr<sqldb::DB> pool(const std::string& connectionString) {
  odbc::Register();
  auto db = sqldb::Open("odbc", connectionString);
  if (!db.ok()) {
    std::fprintf(stderr, "%s\n", db.error().message().c_str());
    std::exit(1);
  }
  return *db;
}

// Runs statements that return nothing worth reading.
void exec(sqldb::DB& db, const std::string& sql) {
  auto rows = db.Query(core::Context::Background(), sql);
  if (!rows.ok() && rows.error().message() != "Stmt did not create a result set") {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), rows.error().message().c_str());
    std::exit(1);
  }
}

int64_t count(sqldb::DB& db) {
  auto rows = db.Query(core::Context::Background(), "select count(*) from bench_odbc_rows");
  if (!rows.ok() || !(*rows)->Next()) return -1;
  std::vector<data::Value> row(1);
  if ((*rows)->Scan(row)) return -1;
  if (auto* v = std::get_if<int64_t>(&row[0])) return *v;
  if (auto* v = std::get_if<int32_t>(&row[0])) return *v;
  return -1;
}

void ensureTable(const std::string& connectionString, bool postgres) {
  auto db = pool(connectionString);
  if (count(*db) == kRows) return;
  exec(*db, "drop table if exists bench_odbc_rows");
  exec(*db,
       "create table bench_odbc_rows(id bigint, v double precision, s varchar(16), ts timestamp)");
  if (postgres) {
    exec(*db,
         "insert into bench_odbc_rows select x, x * 0.5, 'row-' || x, "
         "timestamp '2024-01-01' + x * interval '1 second' from generate_series(1, 1000000) x");
    exec(*db, "analyze bench_odbc_rows");
  } else {
    exec(*db,
         "insert into bench_odbc_rows with recursive c(x) as (select 1 union all select x + 1 "
         "from c where x < 1000000) select x, x * 0.5, 'row-' || x, "
         "datetime('2024-01-01', '+' || x || ' seconds') from c");
  }
  if (count(*db) != kRows) {
    std::fprintf(stderr, "bench_odbc: could not fill the table\n");
    std::exit(1);
  }
}

void layerFetch(benchmark::State& state, const std::string& connectionString) {
  auto db = pool(connectionString);
  int64_t total = 0;
  for (auto _ : state) {
    auto rows = db->Query(core::Context::Background(), kQuery);
    if (!rows.ok()) {
      state.SkipWithError(rows.error().message().c_str());
      return;
    }
    std::vector<data::Value> row(4);
    int64_t n = 0;
    while ((*rows)->Next()) {
      if ((*rows)->Scan(row)) {
        state.SkipWithError("scan failed");
        return;
      }
      benchmark::DoNotOptimize(row.data());
      ++n;
    }
    if (core::Error err = (*rows)->Err()) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    (*rows)->Close();
    if (n != kRows) state.SkipWithError("wrong row count");
    total += n;
  }
  state.SetItemsProcessed(total);
}

// SQLFetch one row at a time and SQLGetData for every cell, text read in pieces until complete.
void rawFetch(benchmark::State& state, const std::string& connectionString) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string cs = connectionString;
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                      SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    state.SkipWithError("connect failed");
    return;
  }
  int64_t total = 0;
  for (auto _ : state) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kQuery)),
                                     SQL_NTS))) {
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
    if (n != kRows) state.SkipWithError("wrong row count");
    total += n;
  }
  state.SetItemsProcessed(total);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

void registerPair(const std::string& name, const std::string& connectionString) {
  benchmark::RegisterBenchmark(("BM_LayerFetch/" + name).c_str(),
                               [connectionString](benchmark::State& s) {
                                 layerFetch(s, connectionString);
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("BM_RawOdbcFetch/" + name).c_str(),
                               [connectionString](benchmark::State& s) {
                                 rawFetch(s, connectionString);
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ensureTable(sqliteConnectionString(), false);
  registerPair("sqlite", sqliteConnectionString());
  if (env("ORBIQ_PG_PORT").empty()) {
    std::fprintf(stderr, "bench_odbc: ORBIQ_PG_PORT is not set, skipping the postgres cases\n");
  } else {
    ensureTable(postgresConnectionString(), true);
    registerPair("postgres", postgresConnectionString());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
