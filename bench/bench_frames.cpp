// Frame model benchmarks: widening a long time series against a plain copy of the same values,
// filling a time range beside widening the same series, appending to a nullable float64 vector,
// and the memory of a 1,000,000-row result frame beside its Arrow file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/arrow.h"
#include "data/field.h"
#include "data/fill_range.h"
#include "data/frame.h"
#include "data/timeseries.h"

namespace {

using namespace orbiq::data;

constexpr size_t kRows = 1000000;
constexpr size_t kSeries = 100;

// time (kRows / kSeries distinct, ascending), host (kSeries distinct texts), value (float64).
const Frame& longFrame() {
  static const std::shared_ptr<Frame> frame = [] {
    std::vector<Time> times;
    std::vector<std::string> hosts;
    std::vector<double> values;
    times.reserve(kRows);
    hosts.reserve(kRows);
    values.reserve(kRows);
    std::vector<std::string> names;
    for (size_t s = 0; s < kSeries; ++s) names.push_back("host-" + std::to_string(s));
    for (size_t r = 0; r < kRows; ++r) {
      times.push_back(Time::FromUnix(1700000000 + static_cast<int64_t>(r / kSeries)));
      hosts.push_back(names[r % kSeries]);
      values.push_back(static_cast<double>(r) * 0.5);
    }
    return NewFrame("A", {NewField("time", std::nullopt, std::move(times)),
                          NewField("host", std::nullopt, std::move(hosts)),
                          NewField("value", std::nullopt, std::move(values))});
  }();
  return *frame;
}

void BM_LongToWide(benchmark::State& state) {
  const Frame& in = longFrame();
  FillMissing fill{FillModeNull, 0};
  for (auto _ : state) {
    auto wide = LongToWide(in, &fill);
    if (!wide.ok()) state.SkipWithError(wide.error().message().c_str());
    benchmark::DoNotOptimize(wide);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_LongToWide)->Unit(benchmark::kMillisecond);

// The floor: the same values copied into kSeries preallocated float64 columns.
void BM_LongToWideFloor(benchmark::State& state) {
  const auto& src = longFrame().Fields[2]->Typed<double>();
  std::vector<std::vector<double>> columns(kSeries, std::vector<double>(kRows / kSeries));
  for (auto _ : state) {
    for (size_t r = 0; r < kRows; ++r) columns[r % kSeries][r / kSeries] = src.Get(r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_LongToWideFloor)->Unit(benchmark::kMillisecond);

// A bucketed series over a range of kBuckets one-minute buckets, kBucketSeries series, every
// other bucket missing (an outage pattern at its worst): the long result, and the wide frame
// LongToWide makes of it, which FillTimeRange then fills to every bucket of the range.
constexpr size_t kBuckets = 10000;
constexpr size_t kBucketSeries = 10;
constexpr int64_t kBucketSeconds = 60;
constexpr int64_t kRangeStart = 1700000040;  // a bucket start

const Frame& bucketLongFrame() {
  static const std::shared_ptr<Frame> frame = [] {
    std::vector<Time> times;
    std::vector<std::string> hosts;
    std::vector<double> values;
    for (size_t b = 0; b < kBuckets; b += 2) {
      for (size_t s = 0; s < kBucketSeries; ++s) {
        times.push_back(Time::FromUnix(kRangeStart + static_cast<int64_t>(b) * kBucketSeconds));
        hosts.push_back("host-" + std::to_string(s));
        values.push_back(static_cast<double>(b * kBucketSeries + s) * 0.5);
      }
    }
    return NewFrame("A", {NewField("time", std::nullopt, std::move(times)),
                          NewField("host", std::nullopt, std::move(hosts)),
                          NewField("value", std::nullopt, std::move(values))});
  }();
  return *frame;
}

const FillMissing kNullFill{FillModeNull, 0};

void BM_LongToWideBuckets(benchmark::State& state) {
  const Frame& in = bucketLongFrame();
  for (auto _ : state) {
    auto wide = LongToWide(in, &kNullFill);
    if (!wide.ok()) state.SkipWithError(wide.error().message().c_str());
    benchmark::DoNotOptimize(wide);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.Rows()));
}
BENCHMARK(BM_LongToWideBuckets)->Unit(benchmark::kMicrosecond);

// Should stay within 1.5x of BM_LongToWideBuckets, for each fill mode.
void BM_FillRange(benchmark::State& state) {
  static const std::shared_ptr<Frame> wide = *LongToWide(bucketLongFrame(), &kNullFill);
  TimeRangeFill fill;
  fill.From = Time::FromUnix(kRangeStart);
  fill.To = Time::FromUnix(kRangeStart + static_cast<int64_t>(kBuckets - 1) * kBucketSeconds);
  fill.IntervalSeconds = kBucketSeconds;
  fill.Fill = {static_cast<FillMode>(state.range(0)), 0};
  for (auto _ : state) {
    auto filled = FillTimeRange(*wide, fill);
    if (!filled.ok()) {
      state.SkipWithError(filled.error().message().c_str());
    } else if ((*filled)->Rows() != kBuckets) {
      state.SkipWithError("wrong row count");
    }
    benchmark::DoNotOptimize(filled);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBuckets * kBucketSeries));
}
BENCHMARK(BM_FillRange)
    ->ArgName("mode")
    ->Arg(FillModePrevious)
    ->Arg(FillModeNull)
    ->Arg(FillModeValue)
    ->Unit(benchmark::kMicrosecond);

void BM_AppendNullableFloat64(benchmark::State& state) {
  for (auto _ : state) {
    auto field = NewFieldFromFieldType(FieldTypeNullableFloat64, 0);
    for (size_t i = 0; i < kRows; ++i) {
      if (i % 10 == 0) {
        field->Append(Value(Null{}));
      } else {
        field->Append(Value(std::optional<double>(static_cast<double>(i))));
      }
    }
    benchmark::DoNotOptimize(field);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_AppendNullableFloat64)->Unit(benchmark::kMillisecond);

// The typed path that bulk converters use.
void BM_AppendNullableFloat64Typed(benchmark::State& state) {
  for (auto _ : state) {
    auto field = NewFieldFromFieldType(FieldTypeNullableFloat64, 0);
    auto& v = field->Typed<std::optional<double>>();
    for (size_t i = 0; i < kRows; ++i) {
      v.AppendValue(i % 10 == 0 ? std::nullopt : std::optional<double>(static_cast<double>(i)));
    }
    benchmark::DoNotOptimize(field);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_AppendNullableFloat64Typed)->Unit(benchmark::kMillisecond);

// The process's resident set and its peak since the last resetPeak, in bytes (Linux /proc).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
std::pair<double, double> residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double rss = 0, peak = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) * 1024;
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) * 1024;
  }
  return {rss, peak};
}

// Bytes the frame's vectors hold (capacity, not length).
size_t frameBytes(const Frame& frame) {
  size_t bytes = 0;
  for (const auto& field : frame.Fields) bytes += field->vector()->ByteSize();
  return bytes;
}

// A result frame as row conversion builds it from the benchmark table (bigint, double,
// varchar(16), timestamp: all nullable, numbers as float64), appended row by row through the
// typed vectors, its spare capacity given back at the end. Counters: the frame's storage, its Arrow
// file, and how far the peak resident set rose above the resident set of the start while the frame
// was built (exact in a fresh process, --benchmark_filter=BM_BuildResultFrame: memory freed earlier
// and kept by the allocator makes it read low).
void BM_BuildResultFrame(benchmark::State& state) {
  size_t bytes = 0, arrowBytes = 0;
  double peakGrowth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    const double residentBefore = residentBytes().first;
    state.ResumeTiming();
    auto ids = NewFieldFromFieldType(FieldTypeNullableFloat64, 0);
    auto values = NewFieldFromFieldType(FieldTypeNullableFloat64, 0);
    auto texts = NewFieldFromFieldType(FieldTypeNullableString, 0);
    auto times = NewFieldFromFieldType(FieldTypeNullableTime, 0);
    auto& id = ids->Typed<std::optional<double>>();
    auto& value = values->Typed<std::optional<double>>();
    auto& text = texts->Typed<std::optional<std::string>>();
    auto& time = times->Typed<std::optional<Time>>();
    char buffer[17];
    for (size_t r = 0; r < kRows; ++r) {
      id.AppendValue(static_cast<double>(r));
      value.AppendValue(static_cast<double>(r) * 0.25);
      std::snprintf(buffer, sizeof buffer, "row-%012zu", r);
      text.AppendValue(std::string(buffer, 16));
      time.AppendValue(Time::FromUnix(1700000000 + static_cast<int64_t>(r)));
    }
    auto frame = NewFrame("A", {ids, values, texts, times});
    frame->TrimSpareCapacity();
    state.PauseTiming();
    peakGrowth = residentBytes().second - residentBefore;
    bytes = frameBytes(*frame);
    arrowBytes = MarshalArrow(*frame)->size();
    state.ResumeTiming();
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes);
  state.counters["arrow_bytes"] = static_cast<double>(arrowBytes);
  state.counters["frame_per_arrow"] = static_cast<double>(bytes) / static_cast<double>(arrowBytes);
  state.counters["peak_rss_growth"] = peakGrowth;
}
BENCHMARK(BM_BuildResultFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
