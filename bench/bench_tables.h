// The benchmark table shared by the ODBC and conversion benchmarks: 1,000,000 rows of (bigint,
// double precision, varchar(16), timestamp) named bench_odbc_rows, in a SQLite file beside the
// binaries and in the ORBIQ_PG_* PostgreSQL cluster. Created on first use, reused afterwards.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "odbc/odbc_driver.h"
#include "sqldb/db.h"

namespace orbiq::bench {

constexpr int64_t kTableRows = 1000000;
inline constexpr const char* kTableQuery = "select id, v, s, ts from bench_odbc_rows";

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline std::string SqliteConnectionString() {
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  return "Driver=SQLite3;Database=" + (exe.parent_path() / "bench_odbc.sqlite").string() + ";";
}

// psqlODBC reads a result through a server-side cursor in slices of Fetch rows
// (UseDeclareFetch=1) instead of holding all 1,000,000 rows in the driver at once.
inline std::string PostgresConnectionString() {
  return "Driver=PostgreSQL Unicode;Server=" + Env("ORBIQ_PG_HOST") +
         ";Port=" + Env("ORBIQ_PG_PORT") + ";Database=" + Env("ORBIQ_PG_DATABASE") +
         ";Uid=" + Env("ORBIQ_PG_USER") + ";Pwd=" + Env("ORBIQ_PG_PASSWORD") +
         ";CommLog=0;Debug=0;UseDeclareFetch=1;Fetch=10000;";
}

inline std::shared_ptr<sqldb::DB> Pool(const std::string& connectionString) {
  odbc::Register();
  auto db = sqldb::Open("odbc", connectionString);
  if (!db.ok()) {
    std::fprintf(stderr, "%s\n", db.error().message().c_str());
    std::exit(1);
  }
  return *db;
}

inline void Exec(sqldb::DB& db, const std::string& sql) {
  auto rows = db.Query(core::Context::Background(), sql);
  if (!rows.ok() && rows.error().message() != "Stmt did not create a result set") {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), rows.error().message().c_str());
    std::exit(1);
  }
}

inline int64_t CountRows(sqldb::DB& db) {
  auto rows = db.Query(core::Context::Background(), "select count(*) from bench_odbc_rows");
  if (!rows.ok() || !(*rows)->Next()) return -1;
  std::vector<data::Value> row(1);
  if ((*rows)->Scan(row)) return -1;
  if (auto* v = std::get_if<int64_t>(&row[0])) return *v;
  if (auto* v = std::get_if<int32_t>(&row[0])) return *v;
  return -1;
}

inline void EnsureTable(const std::string& connectionString, bool postgres) {
  auto db = Pool(connectionString);
  if (CountRows(*db) == kTableRows) return;
  Exec(*db, "drop table if exists bench_odbc_rows");
  Exec(*db,
       "create table bench_odbc_rows(id bigint, v double precision, s varchar(16), ts timestamp)");
  if (postgres) {
    Exec(*db,
         "insert into bench_odbc_rows select x, x * 0.5, 'row-' || x, "
         "timestamp '2024-01-01' + x * interval '1 second' from generate_series(1, 1000000) x");
    Exec(*db, "analyze bench_odbc_rows");
  } else {
    Exec(*db,
         "insert into bench_odbc_rows with recursive c(x) as (select 1 union all select x + 1 "
         "from c where x < 1000000) select x, x * 0.5, 'row-' || x, "
         "datetime('2024-01-01', '+' || x || ' seconds') from c");
  }
  if (CountRows(*db) != kTableRows) {
    std::fprintf(stderr, "bench: could not fill the table bench_odbc_rows\n");
    std::exit(1);
  }
}

// BM_LayerFetch: the table read through the pool, every cell scanned into any-value
// destinations and dropped (query, next, scan).
inline void LayerFetch(benchmark::State& state, const std::string& connectionString) {
  auto db = Pool(connectionString);
  int64_t total = 0;
  for (auto _ : state) {
    auto rows = db->Query(core::Context::Background(), kTableQuery);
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
    if (core::Error err = (*rows)->Err(); err || (err = (*rows)->Close())) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    if (n != kTableRows) state.SkipWithError("wrong row count");
    total += n;
  }
  state.SetItemsProcessed(total);
}

// Registers a benchmark the way the table benchmarks run: one pass over the table per
// repetition, three repetitions, wall time in milliseconds. The CPU time is the whole process's,
// so that work on the engine's query threads counts too.
inline void RegisterTableBenchmark(const std::string& name,
                                   std::function<void(benchmark::State&)> run) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(run))
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}

// "<name>/<database>" beside its baseline "BM_LayerFetch/<database>" on the same table.
inline void RegisterBesideLayerFetch(const std::string& name, const std::string& database,
                                     const std::string& connectionString,
                                     std::function<void(benchmark::State&)> run) {
  RegisterTableBenchmark("BM_LayerFetch/" + database, [connectionString](benchmark::State& s) {
    LayerFetch(s, connectionString);
  });
  RegisterTableBenchmark(name + "/" + database, std::move(run));
}

// Calls `each` for the SQLite table and, when ORBIQ_PG_PORT is set, the PostgreSQL one, after
// filling the table; `binary` names the program in the note about a skipped PostgreSQL.
inline void ForEachDatabase(
    const char* binary,
    const std::function<void(const std::string& database, const std::string& connectionString,
                             bool postgres)>& each) {
  EnsureTable(SqliteConnectionString(), false);
  each("sqlite", SqliteConnectionString(), false);
  if (Env("ORBIQ_PG_PORT").empty()) {
    std::fprintf(stderr, "%s: ORBIQ_PG_PORT is not set, skipping the postgres cases\n", binary);
    return;
  }
  EnsureTable(PostgresConnectionString(), true);
  each("postgres", PostgresConnectionString(), true);
}

}  // namespace orbiq::bench
