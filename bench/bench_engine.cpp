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

#include <cstdio>
#include <filesystem>

#include "bench_tables.h"
#include "data/arrow.h"
#include "peak_rss.h"
#include "plugin/new_datasource.h"
#include "raw_odbc.h"

namespace orbiq::bench {
namespace {

std::string quoteJSON(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

backend::DataSourceInstanceSettings sqliteSettings() {
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  backend::DataSourceInstanceSettings s;
  s.UID = "bench-sqlite";
  s.JSONData = R"({"driver":"SQLite3","settings":[{"name":"Database","value":)" +
               quoteJSON((exe.parent_path() / "bench_odbc.sqlite").string()) + "}]}";
  return s;
}

backend::DataSourceInstanceSettings postgresSettings() {
  backend::DataSourceInstanceSettings s;
  s.UID = "bench-postgres";
  std::string entries;
  for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
           {"Server", Env("ORBIQ_PG_HOST")},
           {"Port", Env("ORBIQ_PG_PORT")},
           {"Database", Env("ORBIQ_PG_DATABASE")},
           {"Uid", Env("ORBIQ_PG_USER")},
           {"CommLog", "0"},
           {"Debug", "0"},
           {"UseDeclareFetch", "1"},
           {"Fetch", "10000"}}) {
    entries += std::string(R"({"name":")") + name + R"(","value":)" + quoteJSON(value) + "},";
  }
  entries += R"({"name":"Pwd","secure":true})";
  s.JSONData = R"({"driver":"PostgreSQL Unicode","settings":[)" + entries + "]}";
  s.DecryptedSecureJSONData["Pwd"] = Env("ORBIQ_PG_PASSWORD");
  return s;
}

// The same data source with `entries` added to its settings JSON (e.g. "\"maxOpenConns\":20,").
backend::DataSourceInstanceSettings withSettings(backend::DataSourceInstanceSettings s,
                                                 const std::string& uid,
                                                 const std::string& entries) {
  s.UID = uid;
  s.JSONData.insert(1, entries);
  return s;
}

std::shared_ptr<sqlengine::SQLDatasource> engine(const backend::DataSourceInstanceSettings& s) {
  auto ds = plugin::newDatasource(core::Context::Background(), s);
  if (!ds.ok()) {
    std::fprintf(stderr, "bench_engine: %s\n", ds.error().message().c_str());
    std::exit(1);
  }
  return *ds;
}

backend::QueryDataRequest request(const backend::DataSourceInstanceSettings& s, int queries,
                                  const std::string& json) {
  backend::QueryDataRequest req;
  req.PluginContext.DataSourceInstanceSettings =
      std::make_shared<backend::DataSourceInstanceSettings>(s);
  for (int i = 0; i < queries; ++i) {
    backend::DataQuery q;
    q.RefID = "Q" + std::to_string(i);
    q.JSON = json;
    req.Queries.push_back(std::move(q));
  }
  return req;
}

// With a `peakCase`, the counters are the peak memory of that case in a fresh process
// (peak_rss) and the size of the Arrow file of the first frame (arrow_bytes).
void queryData(benchmark::State& state, const backend::DataSourceInstanceSettings& s, int queries,
               const std::string& json, size_t wantRows, const std::string& peakCase = "") {
  auto ds = engine(s);
  auto req = request(s, queries, json);
  size_t arrowBytes = 0;
  for (auto _ : state) {
    auto res = ds->QueryData(core::Context::Background(), req);
    if (!res.ok()) {
      state.SkipWithError(res.error().message().c_str());
      return;
    }
    for (const auto& [ref, dr] : res->Responses) {
      if (dr.Error) {
        state.SkipWithError(dr.Error.message().c_str());
        return;
      }
      if (dr.Frames.size() != 1 || dr.Frames[0]->Rows() != wantRows) {
        state.SkipWithError("unexpected result shape");
        return;
      }
    }
    if (!peakCase.empty() && arrowBytes == 0) {
      state.PauseTiming();
      auto arrow = data::MarshalArrow(*res->Responses.begin()->second.Frames[0]);
      if (arrow.ok()) arrowBytes = arrow->size();
      state.ResumeTiming();
    }
  }
  if (peakCase.empty()) return;
  state.counters["arrow_bytes"] = static_cast<double>(arrowBytes);
  state.counters["peak_rss"] = PeakRssInFreshProcess(peakCase);
}

// One request of the table query, for the peak memory of BM_QueryDataTable.
void queryOnce(const backend::DataSourceInstanceSettings& s, const std::string& json) {
  auto ds = engine(s);
  auto res = ds->QueryData(core::Context::Background(), request(s, 1, json));
  benchmark::DoNotOptimize(res.ok());
}

void registerParallelSleeps(const backend::DataSourceInstanceSettings& pg) {
  const std::string sleep = R"({"rawSql":"SELECT pg_sleep(0.2) AS slept","format":1})";
  benchmark::RegisterBenchmark(
      "BM_QueryDataSingle", [pg, sleep](benchmark::State& st) { queryData(st, pg, 1, sleep, 1); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(
      "BM_QueryDataParallel16",
      [pg, sleep](benchmark::State& st) { queryData(st, pg, 16, sleep, 1); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace
}  // namespace orbiq::bench

int main(int argc, char** argv) {
  using namespace orbiq::bench;
  benchmark::Initialize(&argc, argv);
  ForEachDatabase("bench_engine", [](const std::string& database,
                                     const std::string& connectionString, bool postgres) {
    const auto settings = postgres ? postgresSettings() : sqliteSettings();
    if (postgres) registerParallelSleeps(settings);
    const std::string json = std::string(R"({"rawSql":")") + kTableQuery + R"(","format":1})";
    RegisterRawFloors(database, connectionString, /*perCell=*/false, /*peakRss=*/true);
    // The engine's share of bench_e2e's BM_SmallQuery: the same one-row query, in process.
    const std::string selectOne = R"({"rawSql":"SELECT 1","format":1})";
    benchmark::RegisterBenchmark(
        ("BM_QueryDataSelectOne/" + database).c_str(),
        [settings, selectOne](benchmark::State& st) { queryData(st, settings, 1, selectOne, 1); })
        ->UseRealTime();
    const auto fanOut = withSettings(settings, "bench-fan-out", R"("maxOpenConns":20,)");
    benchmark::RegisterBenchmark(
        ("BM_QueryDataFanOut/" + database + "/300").c_str(),
        [fanOut, selectOne](benchmark::State& st) { queryData(st, fanOut, 300, selectOne, 1); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // One row more than the default limit lets through.
    const std::string overLimit = std::string(R"({"rawSql":")") + kTableQuery +
                                  R"( union all select id, v, s, ts from bench_odbc_rows)"
                                  R"( where id = 1","format":1})";
    const std::string limitCase = "BM_QueryDataRowLimit/" + database;
    RegisterPeakCase(limitCase, [settings, overLimit] { queryOnce(settings, overLimit); });
    RegisterTableBenchmark(limitCase, [settings, overLimit, limitCase](benchmark::State& st) {
      queryData(st, settings, 1, overLimit, kTableRows, limitCase);
    });
    const std::string peakCase = "BM_QueryDataTable/" + database;
    RegisterPeakCase(peakCase, [settings, json] { queryOnce(settings, json); });
    RegisterBesideLayerFetch("BM_QueryDataTable", database, connectionString,
                             [settings, json, peakCase](benchmark::State& st) {
                               queryData(st, settings, 1, json, kTableRows, peakCase);
                             });
  });
  if (RunPeakCaseIfAsked()) return 0;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
