// Frame model benchmarks: widening a long time series against a plain copy of the same values,
// and appending to a nullable float64 vector.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "data/field.h"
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
    for (size_t r = 0; r < kRows; ++r) columns[r % kSeries][r / kSeries] = src[r];
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_LongToWideFloor)->Unit(benchmark::kMillisecond);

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

}  // namespace

BENCHMARK_MAIN();
