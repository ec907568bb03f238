// Cost of turning a result into a frame: BM_FrameFromRows (query, fetch and the dynamic-path
// conversion into one frame) beside BM_LayerFetch (query and fetch through the same layer, every
// cell scanned and dropped), on the same 1,000,000-row table in the same run, on SQLite and on
// PostgreSQL (skipped when ORBIQ_PG_PORT is unset), with the driver's own floor
// BM_RawOdbcBlockFetch (raw_odbc.h). The frame_bytes counter is the frame's own storage, for
// comparing with the peak memory of a run of one benchmark, and arrow_bytes the size of the
// frame's Arrow file.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "data/arrow.h"
#include "data/frame.h"
#include "raw_odbc.h"
#include "sqlutil/frame_from_rows.h"

namespace {

using namespace orbiq;

// Bytes the frame's vectors hold (their capacity).
size_t frameBytes(const data::Frame& frame) {
  size_t bytes = 0;
  for (const auto& field : frame.Fields) bytes += field->vector()->ByteSize();
  return bytes;
}

void frameFromRows(benchmark::State& state, const std::string& connectionString) {
  auto db = bench::Pool(connectionString);
  sqlutil::Converter dynamic;
  dynamic.Name = "dynamic";
  dynamic.Dynamic = true;
  const std::vector<sqlutil::Converter> converters = {dynamic};
  int64_t total = 0;
  size_t bytes = 0;
  size_t arrowBytes = 0;
  for (auto _ : state) {
    auto rows = db->Query(core::Context::Background(), bench::kTableQuery);
    if (!rows.ok()) {
      state.SkipWithError(rows.error().message().c_str());
      return;
    }
    sqlutil::FrameResult got = sqlutil::FrameFromRows(**rows, -1, converters);
    if (core::Error err = (*rows)->Close()) got.err = err;
    if (!got.ok()) {
      state.SkipWithError(got.err.message().c_str());
      return;
    }
    if (static_cast<int64_t>(got.frame->Rows()) != bench::kTableRows) {
      state.SkipWithError("wrong row count");
    }
    total += static_cast<int64_t>(got.frame->Rows());
    state.PauseTiming();
    bytes = frameBytes(*got.frame);
    if (arrowBytes == 0) {
      auto arrow = data::MarshalArrow(*got.frame);
      if (arrow.ok()) arrowBytes = arrow->size();
    }
    got.frame.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(total);
  state.counters["frame_bytes"] = static_cast<double>(bytes);
  state.counters["arrow_bytes"] = static_cast<double>(arrowBytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::ForEachDatabase("bench_conversion", [](const std::string& database,
                                                const std::string& connectionString, bool) {
    bench::RegisterRawFloors(database, connectionString, /*perCell=*/false);
    bench::RegisterBesideLayerFetch(
        "BM_FrameFromRows", database, connectionString,
        [connectionString](benchmark::State& s) { frameFromRows(s, connectionString); });
  });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
