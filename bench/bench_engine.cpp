// Engine benchmarks. BM_QueryDataParallel16 runs one request of 16 queries that each sleep
// 200 ms in PostgreSQL beside BM_QueryDataSingle with one such query: the queries of a request
// run in parallel, so the 16-query request should take well under twice the single one.
// BM_QueryDataTable/<db> returns the 1,000,000-row benchmark table as one table frame through
// the whole engine, beside BM_LayerFetch/<db>, which only reads the same rows through the pool,
// and BM_RawOdbcBlockFetch/<db>, the driver's own floor (raw_odbc.h). Both report their peak
// memory in a fresh process (peak_rss), BM_QueryDataTable also the Arrow size of its frame
// (arrow_bytes): the engine's peak should stay within the floor's plus twice that.
// BM_QueryDataSelectOne/<db> is one "SELECT 1" request through the engine, without the wire.
// BM_QueryDataFanOut/<db>/300 is one request of 300 such queries with maxOpenConns 20: the
// bounded fan-out should take well under a fifth of 300 BM_QueryDataSelectOne runs.
// BM_QueryDataRowLimit/<db> reads 1,000,001 rows under the default row limit of 1,000,000: its
// peak memory (peak_rss) should stay within BM_QueryDataTable's for the 1,000,000-row table.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_tables.h"
#include "engine_cases.h"
#include "peak_rss.h"
#include "raw_odbc.h"

namespace orbiq::bench {
namespace {

void registerParallelSleeps(const backend::DataSourceInstanceSettings& pg) {
  const std::string sleep = R"({"rawSql":"SELECT pg_sleep(0.2) AS slept","format":1})";
  benchmark::RegisterBenchmark(
      "BM_QueryDataSingle", [pg, sleep](benchmark::State& st) { QueryData(st, pg, 1, sleep, 1); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(
      "BM_QueryDataParallel16",
      [pg, sleep](benchmark::State& st) { QueryData(st, pg, 16, sleep, 1); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace
}  // namespace orbiq::bench

int main(int argc, char** argv) {
  using namespace orbiq::bench;
  benchmark::Initialize(&argc, argv);
  ForEveryDatabase("bench_engine", [](const TableDatabase& db) {
    // The plugin adds its driver defaults to these settings itself.
    const auto settings = DataSourceSettings("bench-" + db.name, BaseConnectionString(db.kind));
    if (db.kind == Database::Postgres) registerParallelSleeps(settings);
    RegisterRawFloors(db.name, db.connectionString, /*perCell=*/false, /*peakRss=*/true);
    // The engine's share of bench_e2e's BM_SmallQuery: the same one-row query, in process.
    const std::string selectOne = R"({"rawSql":"SELECT 1","format":1})";
    benchmark::RegisterBenchmark(
        ("BM_QueryDataSelectOne/" + db.name).c_str(),
        [settings, selectOne](benchmark::State& st) { QueryData(st, settings, 1, selectOne, 1); })
        ->UseRealTime();
    const auto fanOut = DataSourceSettings("bench-fan-out-" + db.name,
                                           BaseConnectionString(db.kind), R"("maxOpenConns":20,)");
    benchmark::RegisterBenchmark(
        ("BM_QueryDataFanOut/" + db.name + "/300").c_str(),
        [fanOut, selectOne](benchmark::State& st) { QueryData(st, fanOut, 300, selectOne, 1); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // One row more than the default limit lets through.
    const std::string overLimit = TableQueryJSON(std::string(kTableQuery) +
                                                 " union all select id, v, s, ts from "
                                                 "bench_odbc_rows where id = 1");
    RegisterEngineTableCase("BM_QueryDataRowLimit/" + db.name, settings, overLimit, kTableRows);
    RegisterTableBenchmark("BM_LayerFetch/" + db.name,
                           [cs = db.connectionString](benchmark::State& s) { LayerFetch(s, cs); });
    RegisterEngineTableCase("BM_QueryDataTable/" + db.name, settings, TableQueryJSON(kTableQuery),
                            kTableRows);
  });
  if (RunPeakCaseIfAsked()) return 0;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
