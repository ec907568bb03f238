// Cost of turning a result into a frame: BM_FrameFromRows (query, fetch and the dynamic-path
// conversion into one frame) beside BM_LayerFetch (query and fetch through the same layer, every
// cell scanned and dropped), on the same 1,000,000-row table in the same run, on SQLite and on
// PostgreSQL (skipped when ORBIQ_PG_PORT is unset), with the driver's own floor
// BM_RawOdbcBlockFetch (raw_odbc.h). The frame_bytes counter is the frame's own storage, for
// comparing with the peak memory of a run of one benchmark, and arrow_bytes the size of the
// frame's Arrow file.
//
// Time columns, on the same table: BM_FrameFromRowsTime reads its timestamp column as the
// driver's native time type, BM_FrameFromRowsTextTime the same values as text ("YYYY-MM-DD
// HH:MM:SS", the form SQLite stores and PostgreSQL's ::text writes) named "time" and then reads
// them as times in Europe/Berlin (ConvertTimeFields); its convert_ms counter is that last step
// alone. The text case should stay within 1.2x of the native one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "data/arrow.h"
#include "data/frame.h"
#include "data/time_fields.h"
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

// One pass over `query` into a frame per iteration; with a zone, the frame's "time" field is
// then read as times in it.
void frameFromRows(benchmark::State& state, const std::string& connectionString,
                   const std::string& query = bench::kTableQuery,
                   const core::TimeZone* zone = nullptr) {
  auto db = bench::Pool(connectionString);
  sqlutil::Converter dynamic;
  dynamic.Name = "dynamic";
  dynamic.Dynamic = true;
  const std::vector<sqlutil::Converter> converters = {dynamic};
  int64_t total = 0;
  size_t bytes = 0;
  size_t arrowBytes = 0;
  double convertMs = 0;
  for (auto _ : state) {
    auto rows = db->Query(core::Context::Background(), query);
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
    if (zone != nullptr) {
      const auto start = std::chrono::steady_clock::now();
      data::ConvertTimeFields(*got.frame, *zone);
      convertMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (got.frame->Fields[0]->Type() != data::FieldTypeNullableTime) {
        state.SkipWithError("the time column was not read as time");
      }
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
  if (zone != nullptr) state.counters["convert_ms"] = convertMs;
}

// The native and the text case of a time column, one beside the other.
void registerTimeColumns(const std::string& database, const std::string& connectionString,
                         bool postgres) {
  static const std::shared_ptr<const core::TimeZone> berlin = [] {
    auto zone = core::TimeZone::Load("Europe/Berlin");
    if (!zone.ok()) {
      std::fprintf(stderr, "bench_conversion: %s\n", zone.error().message().c_str());
      std::exit(1);
    }
    return *zone;
  }();
  const std::string native = "select ts as time from bench_odbc_rows";
  const std::string text = postgres ? "select ts::text as time from bench_odbc_rows"
                                    : "select ts || '' as time from bench_odbc_rows";
  bench::RegisterTableBenchmark("BM_FrameFromRowsTime/" + database,
                                [connectionString, native](benchmark::State& s) {
                                  frameFromRows(s, connectionString, native);
                                });
  bench::RegisterTableBenchmark("BM_FrameFromRowsTextTime/" + database,
                                [connectionString, text](benchmark::State& s) {
                                  frameFromRows(s, connectionString, text, berlin.get());
                                });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::ForEachDatabase(
      "bench_conversion",
      [](const std::string& database, const std::string& connectionString, bool postgres) {
        bench::RegisterRawFloors(database, connectionString, /*perCell=*/false);
        bench::RegisterBesideLayerFetch(
            "BM_FrameFromRows", database, connectionString,
            [connectionString](benchmark::State& s) { frameFromRows(s, connectionString); });
        registerTimeColumns(database, connectionString, postgres);
      });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
