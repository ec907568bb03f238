// Arrow and JSON encoding of a 1,000,000-row frame (time, nullable float64 with 10% nulls,
// int64, 16-byte strings). BM_MarshalArrowFloor only copies the same column bytes into one
// buffer of the final file size: the ratio MarshalArrow / floor is the figure to watch.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/arrow.h"
#include "data/field.h"
#include "data/frame.h"
#include "data/frame_json.h"

namespace {

using namespace orbiq::data;

constexpr size_t kRows = 1000000;

const Frame& BenchFrame() {
  static const std::shared_ptr<Frame> frame = [] {
    std::vector<Time> times(kRows);
    std::vector<std::optional<double>> values(kRows);
    std::vector<int64_t> counts(kRows);
    std::vector<std::string> texts(kRows);
    const int64_t start = 1700000000000000000;
    for (size_t i = 0; i < kRows; ++i) {
      times[i] = Time::FromUnixNanos(start + static_cast<int64_t>(i) * 1000000000);
      if (i % 10 != 3) values[i] = static_cast<double>(i) * 0.25;
      counts[i] = static_cast<int64_t>(i * 7919);
      char text[17];
      std::snprintf(text, sizeof text, "host-%011zu", i);
      texts[i] = text;
    }
    return NewFrame("bench", {NewField("time", std::nullopt, std::move(times)),
                              NewField("value", std::nullopt, std::move(values)),
                              NewField("count", std::nullopt, std::move(counts)),
                              NewField("host", std::nullopt, std::move(texts))});
  }();
  return *frame;
}

void BM_MarshalArrow(benchmark::State& state) {
  const Frame& frame = BenchFrame();
  size_t bytes = 0;
  for (auto _ : state) {
    auto file = MarshalArrow(frame);
    if (!file.ok()) state.SkipWithError(file.error().message().c_str());
    bytes = file->size();
    benchmark::DoNotOptimize(file->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MarshalArrow)->Unit(benchmark::kMillisecond);

// The least any writer must do: one buffer of the final size and each column's value bytes
// copied into it once (no validity bits, no offsets, no metadata).
void BM_MarshalArrowFloor(benchmark::State& state) {
  const Frame& frame = BenchFrame();
  const size_t size = MarshalArrow(frame)->size();
  const auto& times = frame.Fields[0]->Typed<Time>();
  const auto& values = frame.Fields[1]->Typed<std::optional<double>>().Storage();
  const auto& counts = frame.Fields[2]->Typed<int64_t>().Storage();
  const auto& texts = frame.Fields[3]->Typed<std::string>().Storage();
  for (auto _ : state) {
    std::string out(size, '\0');
    char* at = out.data();
    for (size_t i = 0; i < times.size(); ++i) {
      const int64_t s = times.Get(i).UnixSeconds();
      std::memcpy(at, &s, 8);
      at += 8;
    }
    std::memcpy(at, values.data(), values.size() * 8);
    at += values.size() * 8;
    std::memcpy(at, counts.data(), counts.size() * 8);
    at += counts.size() * 8;
    std::memcpy(at, texts.bytes(), texts.ByteCount());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MarshalArrowFloor)->Unit(benchmark::kMillisecond);

// Reading the same file back into a frame.
void BM_UnmarshalArrow(benchmark::State& state) {
  const std::string file = *MarshalArrow(BenchFrame());
  for (auto _ : state) {
    auto frame = UnmarshalArrow(file);
    if (!frame.ok()) state.SkipWithError(frame.error().message().c_str());
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_UnmarshalArrow)->Unit(benchmark::kMillisecond);

void BM_FrameToJSON(benchmark::State& state) {
  const Frame& frame = BenchFrame();
  size_t bytes = 0;
  for (auto _ : state) {
    auto doc = FrameToJSON(frame, FrameIncludeAll);
    if (!doc.ok()) state.SkipWithError(doc.error().message().c_str());
    bytes = doc->size();
    benchmark::DoNotOptimize(doc->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FrameToJSON)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
