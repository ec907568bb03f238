// The engine side of the table benchmarks: a data source's settings made from a benchmark
// connection string, an engine connected for it, and the benchmark bodies that run requests
// through the whole engine (QueryData), without the wire. Each run builds its own engine; runs
// share nothing.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "bench_tables.h"
#include "data/arrow.h"
#include "peak_rss.h"
#include "plugin/new_datasource.h"

namespace orbiq::bench {

inline std::string QuoteJSON(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The data source whose connection string is `connectionString` ("Driver=...;Name=Value;...",
// no braced values): the driver, then one settings entry per attribute in order, Pwd as a
// secure value. `jsonEntries` go at the start of the JSON object (e.g. "\"maxOpenConns\":20,").
// The plugin then appends its defaults for the driver, except those the attributes name.
inline backend::DataSourceInstanceSettings DataSourceSettings(const std::string& uid,
                                                              std::string_view connectionString,
                                                              const std::string& jsonEntries = "") {
  backend::DataSourceInstanceSettings s;
  s.UID = uid;
  std::string driver, entries;
  for (size_t at = 0; at < connectionString.size();) {
    size_t end = connectionString.find(';', at);
    if (end == std::string_view::npos) end = connectionString.size();
    const std::string_view attribute = connectionString.substr(at, end - at);
    at = end + 1;
    const size_t eq = attribute.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name(attribute.substr(0, eq));
    const std::string value(attribute.substr(eq + 1));
    if (name == "Driver") {
      driver = value;
      continue;
    }
    if (!entries.empty()) entries += ",";
    if (name == "Pwd") {
      entries += R"({"name":"Pwd","secure":true})";
      s.DecryptedSecureJSONData["Pwd"] = value;
    } else {
      entries += R"({"name":)" + QuoteJSON(name) + R"(,"value":)" + QuoteJSON(value) + "}";
    }
  }
  s.JSONData =
      "{" + jsonEntries + R"("driver":)" + QuoteJSON(driver) + R"(,"settings":[)" + entries + "]}";
  return s;
}

inline std::shared_ptr<sqlengine::SQLDatasource> Engine(
    const backend::DataSourceInstanceSettings& s) {
  auto ds = plugin::newDatasource(core::Context::Background(), s);
  if (!ds.ok()) {
    std::fprintf(stderr, "bench: %s\n", ds.error().message().c_str());
    std::exit(1);
  }
  return *ds;
}

// A request of `queries` queries with the query JSON `json`.
inline backend::QueryDataRequest Request(const backend::DataSourceInstanceSettings& s, int queries,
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

// The query JSON of a table-format query of `sql` (no characters JSON must escape).
inline std::string TableQueryJSON(const std::string& sql) {
  return R"({"rawSql":")" + sql + R"(","format":1})";
}

// Runs the request once per iteration; every query must answer one frame of `wantRows` rows.
// With a `peakCase`, the counters are the peak memory of that case in a fresh process
// (peak_rss) and the size of the Arrow file of the first frame (arrow_bytes).
inline void QueryData(benchmark::State& state, const backend::DataSourceInstanceSettings& s,
                      int queries, const std::string& json, size_t wantRows,
                      const std::string& peakCase = "") {
  auto ds = Engine(s);
  auto req = Request(s, queries, json);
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

// One request of one query, for the peak memory of a QueryData case.
inline void QueryOnce(const backend::DataSourceInstanceSettings& s, const std::string& json) {
  auto ds = Engine(s);
  auto res = ds->QueryData(core::Context::Background(), Request(s, 1, json));
  benchmark::DoNotOptimize(res.ok());
}

// "<name>" as a table benchmark (RegisterTableBenchmark) of one query of `json` through the
// engine, answering `wantRows` rows, with its peak memory and Arrow size.
inline void RegisterEngineTableCase(const std::string& name,
                                    const backend::DataSourceInstanceSettings& s,
                                    const std::string& json, size_t wantRows) {
  RegisterPeakCase(name, [s, json] { QueryOnce(s, json); });
  RegisterTableBenchmark(name, [s, json, wantRows, name](benchmark::State& st) {
    QueryData(st, s, 1, json, wantRows, name);
  });
}

}  // namespace orbiq::bench
