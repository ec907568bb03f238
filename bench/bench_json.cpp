// JSON reading of wide objects, the shape an outside sender controls: a query JSON whose few
// fields hide among N other keys. Parsing plus the reader's field match must grow like N (or
// N log N), so compare the time per key across the three widths; the bare validating scan of
// the same text is the floor.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <string>

#include "core/json.h"

namespace {

namespace json = orbiq::core::json;

// {"rawSql":"SELECT 1", then N keys in scrambled order (an odd multiplier permutes them), then
// "format":1}. With `distinct` false every key is the same, the duplicate-heavy case.
const std::string& wideObject(int64_t keys, bool distinct) {
  static std::map<std::pair<int64_t, bool>, std::string> cache;
  std::string& text = cache[{keys, distinct}];
  if (!text.empty()) return text;
  text = R"({"rawSql":"SELECT 1")";
  for (int64_t i = 0; i < keys; ++i) {
    const uint32_t scrambled = static_cast<uint32_t>(i) * 2654435761u;
    if (distinct) {
      fmt::format_to(std::back_inserter(text), R"(,"k{:08x}":{})", scrambled, i);
    } else {
      fmt::format_to(std::back_inserter(text), R"(,"k":{})", i);
    }
  }
  text += R"(,"format":1})";
  return text;
}

void setCounters(benchmark::State& state, const std::string& text) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ParseWideObject(benchmark::State& state) {
  const std::string& text = wideObject(state.range(0), true);
  for (auto _ : state) {
    auto doc = json::Parse(text);
    if (!doc.ok()) {
      state.SkipWithError(doc.error().message().c_str());
      break;
    }
    auto fields = json::MatchMembers(
        *doc, {"rawSql", "format", "connectionArgs", "fillMode", "schema", "table", "column"});
    benchmark::DoNotOptimize(fields);
  }
  setCounters(state, text);
}
BENCHMARK(BM_ParseWideObject)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ParseDuplicateKeys(benchmark::State& state) {
  const std::string& text = wideObject(state.range(0), false);
  for (auto _ : state) {
    auto doc = json::Parse(text);
    if (!doc.ok() || doc->size() != 3) {
      state.SkipWithError("duplicates were not folded");
      break;
    }
    benchmark::DoNotOptimize(doc);
  }
  setCounters(state, text);
}
BENCHMARK(BM_ParseDuplicateKeys)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_RawObjectMembersWide(benchmark::State& state) {
  const std::string& text = wideObject(state.range(0), true);
  for (auto _ : state) {
    auto members = json::MatchRawMembers(text, {"rawSql", "connectionArgs"});
    if (!members.ok()) {
      state.SkipWithError(members.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(members);
  }
  setCounters(state, text);
}
BENCHMARK(BM_RawObjectMembersWide)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The floor: validating the same text without building anything.
void BM_ValidateWideObject(benchmark::State& state) {
  const std::string& text = wideObject(state.range(0), true);
  for (auto _ : state) benchmark::DoNotOptimize(json::IsValid(text));
  setCounters(state, text);
}
BENCHMARK(BM_ValidateWideObject)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
