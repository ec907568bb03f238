// The benchmark table shared by the database benchmarks: 1,000,000 rows of (bigint, double
// precision, varchar(16), timestamp) named bench_odbc_rows, in a SQLite file beside the binaries,
// in the ORBIQ_PG_* PostgreSQL cluster and on the ORBIQ_MARIADB_* MariaDB server, each reached
// with the attributes the plugin would add for its driver (plugin/driver_defaults.h). Created on
// first use, reused afterwards. RequireServer is the one rule for a case whose server is absent.
// Registration helpers are for main's thread, before benchmarks run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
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

// The SQLite database file, beside the binaries.
inline std::filesystem::path SqliteFile() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_odbc.sqlite";
}

// The databases of the table benchmarks.
enum class Database { Sqlite, Postgres, Mariadb };

inline const char* DatabaseName(Database db) {
  switch (db) {
    case Database::Sqlite:
      return "sqlite";
    case Database::Postgres:
      return "postgres";
    case Database::Mariadb:
      return "mariadb";
  }
  return "";
}

// What the connection strings start with: the driver and where the database is, without the
// attributes the plugin adds. CommLog/Debug off: psqlODBC's registration turns its log files on.
inline std::string BaseConnectionString(Database db) {
  switch (db) {
    case Database::Sqlite:
      return "Driver=SQLite3;Database=" + SqliteFile().string() + ";";
    case Database::Postgres:
      return "Driver=PostgreSQL Unicode;Server=" + Env("ORBIQ_PG_HOST") +
             ";Port=" + Env("ORBIQ_PG_PORT") + ";Database=" + Env("ORBIQ_PG_DATABASE") +
             ";Uid=" + Env("ORBIQ_PG_USER") + ";Pwd=" + Env("ORBIQ_PG_PASSWORD") +
             ";CommLog=0;Debug=0;";
    case Database::Mariadb:
      return "Driver=MariaDB Unicode;Server=" + Env("ORBIQ_MARIADB_HOST") +
             ";Port=" + Env("ORBIQ_MARIADB_PORT") + ";Database=" + Env("ORBIQ_MARIADB_DATABASE") +
             ";Uid=" + Env("ORBIQ_MARIADB_USER") + ";Pwd=" + Env("ORBIQ_MARIADB_PASSWORD") + ";";
  }
  return "";
}

// `base` ("Driver=...;...") followed by the attributes the plugin appends for its driver
// (plugin::DriverDefaultAttributes), so that the layer and the raw floors read the table with
// the driver options a data source of these settings gets. Defined in bench_tables.cpp, which
// keeps the plugin's namespace out of the binaries that include this header.
std::string WithDriverDefaults(const std::string& base);

inline std::string ConnectionString(Database db) {
  return WithDriverDefaults(BaseConnectionString(db));
}

inline std::string SqliteConnectionString() { return ConnectionString(Database::Sqlite); }
inline std::string PostgresConnectionString() { return ConnectionString(Database::Postgres); }
inline std::string MariadbConnectionString() { return ConnectionString(Database::Mariadb); }

// Whether the server of `database` is there (its port variable is set). When it is not, the
// binary notes that it skips those cases and goes on, except under CI=true, where every case
// must run: it then says so and exits with status 1.
inline bool RequireServer(const char* binary, const char* database, const char* portVariable) {
  if (!Env(portVariable).empty()) return true;
  if (Env("CI") == "true") {
    std::fprintf(stderr, "%s: %s is not set, and CI=true runs every %s case\n", binary,
                 portVariable, database);
    std::exit(1);
  }
  std::fprintf(stderr, "%s: %s is not set, skipping the %s cases\n", binary, portVariable,
               database);
  return false;
}

// The server variable RequireServer checks for `db`; none for the embedded SQLite.
inline const char* ServerPortVariable(Database db) {
  switch (db) {
    case Database::Sqlite:
      return nullptr;
    case Database::Postgres:
      return "ORBIQ_PG_PORT";
    case Database::Mariadb:
      return "ORBIQ_MARIADB_PORT";
  }
  return nullptr;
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

inline void EnsureTable(const std::string& connectionString, Database db) {
  auto pool = Pool(connectionString);
  if (CountRows(*pool) == kTableRows) return;
  Exec(*pool, "drop table if exists bench_odbc_rows");
  switch (db) {
    case Database::Postgres:
      Exec(*pool,
           "create table bench_odbc_rows(id bigint, v double precision, s varchar(16), "
           "ts timestamp)");
      Exec(*pool,
           "insert into bench_odbc_rows select x, x * 0.5, 'row-' || x, "
           "timestamp '2024-01-01' + x * interval '1 second' from generate_series(1, 1000000) x");
      Exec(*pool, "analyze bench_odbc_rows");
      break;
    case Database::Mariadb:
      Exec(*pool,
           "create table bench_odbc_rows(id bigint, v double precision, s varchar(16), "
           "ts timestamp null)");
      Exec(*pool,
           "insert into bench_odbc_rows select seq, seq * 0.5, concat('row-', seq), "
           "timestamp '2024-01-01 00:00:00' + interval seq second from seq_1_to_1000000");
      break;
    case Database::Sqlite:
      Exec(*pool,
           "create table bench_odbc_rows(id bigint, v double precision, s varchar(16), "
           "ts timestamp)");
      Exec(*pool,
           "insert into bench_odbc_rows with recursive c(x) as (select 1 union all select x + 1 "
           "from c where x < 1000000) select x, x * 0.5, 'row-' || x, "
           "datetime('2024-01-01', '+' || x || ' seconds') from c");
      break;
  }
  if (CountRows(*pool) != kTableRows) {
    std::fprintf(stderr, "bench: could not fill the table bench_odbc_rows on %s\n",
                 DatabaseName(db));
    std::exit(1);
  }
}

// The SQLite (false) or PostgreSQL (true) table.
inline void EnsureTable(const std::string& connectionString, bool postgres) {
  EnsureTable(connectionString, postgres ? Database::Postgres : Database::Sqlite);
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

// One database of the table benchmarks, its table filled.
struct TableDatabase {
  Database kind;
  std::string name;              // "sqlite", "postgres", "mariadb"
  std::string connectionString;  // ConnectionString(kind)
};

// Calls `each` for every database of `databases` (by default SQLite, PostgreSQL and MariaDB, in
// that order) after filling its table; a database whose server is absent follows RequireServer
// (`binary` names the program).
inline void ForEveryDatabase(const char* binary,
                             const std::function<void(const TableDatabase&)>& each,
                             std::initializer_list<Database> databases = {
                                 Database::Sqlite, Database::Postgres, Database::Mariadb}) {
  for (Database db : databases) {
    const char* variable = ServerPortVariable(db);
    if (variable != nullptr && !RequireServer(binary, DatabaseName(db), variable)) continue;
    TableDatabase table{db, DatabaseName(db), ConnectionString(db)};
    EnsureTable(table.connectionString, db);
    each(table);
  }
}

// ForEveryDatabase for SQLite and PostgreSQL only, for the binaries without MariaDB cases.
inline void ForEachDatabase(
    const char* binary,
    const std::function<void(const std::string& database, const std::string& connectionString,
                             bool postgres)>& each) {
  ForEveryDatabase(binary,
                   [&](const TableDatabase& table) {
                     each(table.name, table.connectionString, table.kind == Database::Postgres);
                   },
                   {Database::Sqlite, Database::Postgres});
}

}  // namespace orbiq::bench
