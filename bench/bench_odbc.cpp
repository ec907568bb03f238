// Fetch speed of the ODBC layer against raw ODBC loops (1024-row blocks of bound columns, and one
// row per fetch with SQLGetData per cell), on the same table of 1,000,000 rows (bigint, double
// precision, varchar(16), timestamp) in the same run: once on SQLite (a file beside this binary),
// once on PostgreSQL (the ORBIQ_PG_* cluster; skipped when ORBIQ_PG_PORT is unset) and once on
// MariaDB (the ORBIQ_MARIADB_* server; skipped when ORBIQ_MARIADB_PORT is unset). Tables are
// created on first use.
// BM_PingIdle/<db> is the health check's round trip on an idle pooled connection (a catalog
// call that matches nothing), beside BM_SelectOne/<db>, the cheapest statement on the same pool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_tables.h"
#include "raw_odbc.h"

namespace {

using namespace orbiq;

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

// The MariaDB server of scripts/start-mariadb.sh through Connector/ODBC.
std::string MariadbConnectionString() {
  return "Driver=MariaDB Unicode;Server=" + bench::Env("ORBIQ_MARIADB_HOST") +
         ";Port=" + bench::Env("ORBIQ_MARIADB_PORT") +
         ";Database=" + bench::Env("ORBIQ_MARIADB_DATABASE") +
         ";Uid=" + bench::Env("ORBIQ_MARIADB_USER") +
         ";Pwd=" + bench::Env("ORBIQ_MARIADB_PASSWORD") + ";";
}

// The shared table on MariaDB, filled from its sequence engine (seq_1_to_1000000).
void EnsureMariadbTable(const std::string& connectionString) {
  auto db = bench::Pool(connectionString);
  if (bench::CountRows(*db) == bench::kTableRows) return;
  bench::Exec(*db, "drop table if exists bench_odbc_rows");
  bench::Exec(*db,
              "create table bench_odbc_rows(id bigint, v double precision, s varchar(16), "
              "ts timestamp null)");
  bench::Exec(*db,
              "insert into bench_odbc_rows select seq, seq * 0.5, concat('row-', seq), "
              "timestamp '2024-01-01 00:00:00' + interval seq second from seq_1_to_1000000");
  if (bench::CountRows(*db) != bench::kTableRows) {
    std::fprintf(stderr, "bench_odbc: could not fill the MariaDB table bench_odbc_rows\n");
    std::exit(1);
  }
}

void RegisterDatabase(const std::string& database, const std::string& connectionString) {
  bench::RegisterRawFloors(database, connectionString, /*perCell=*/true);
  bench::RegisterTableBenchmark(
      "BM_LayerFetch/" + database,
      [connectionString](benchmark::State& s) { bench::LayerFetch(s, connectionString); });
  for (bool ping : {true, false}) {
    benchmark::RegisterBenchmark(
        ((ping ? "BM_PingIdle/" : "BM_SelectOne/") + database).c_str(),
        [connectionString, ping](benchmark::State& s) { roundTrip(s, connectionString, ping); })
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::ForEachDatabase(
      "bench_odbc", [](const std::string& database, const std::string& connectionString, bool) {
        RegisterDatabase(database, connectionString);
      });
  if (bench::Env("ORBIQ_MARIADB_PORT").empty()) {
    std::fprintf(stderr, "bench_odbc: ORBIQ_MARIADB_PORT is not set, skipping the mariadb cases\n");
  } else {
    EnsureMariadbTable(MariadbConnectionString());
    RegisterDatabase("mariadb", MariadbConnectionString());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
