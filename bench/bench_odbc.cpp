// Fetch speed of the ODBC layer against raw ODBC loops (1024-row blocks of bound columns, and one
// row per fetch with SQLGetData per cell), on the same table of 1,000,000 rows (bigint, double
// precision, varchar(16), timestamp) in the same run: once on SQLite (a file beside this binary),
// once on PostgreSQL (the ORBIQ_PG_* cluster) and once on MariaDB (the ORBIQ_MARIADB_* server),
// each with the plugin's driver defaults (bench_tables.h, which also says what happens when a
// server is absent). Tables are created on first use.
// BM_PingIdle/<db> is the health check's round trip on an idle pooled connection (a catalog
// call that matches nothing), beside BM_SelectOne/<db>, the cheapest statement on the same pool.
#include <benchmark/benchmark.h>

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
  bench::ForEveryDatabase("bench_odbc", [](const bench::TableDatabase& db) {
    RegisterDatabase(db.name, db.connectionString);
  });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
