// Widening against a model: the row-by-row rules written out literally over the Vector
// interface (extend every wide field by one element per new time, fill gaps with GetMissing,
// store each value with Set or SetConcrete), compared on generated long frames with every fill
// mode, value kinds of both storage families, nullable factors, and rows that do and do not
// repeat one series order per time.
#include <gtest/gtest.h>

#include <map>

#include "core/json_writer.h"
#include "data/frame_json.h"
#include "data/timeseries.h"

namespace orbiq::data {
namespace {

std::shared_ptr<Frame> ModelLongToWide(const Frame& in, const FillMissing* fill) {
  const TimeSeriesSchema schema = GetTimeSeriesSchema(in);
  const size_t rows = in.Rows();
  auto wide = NewFrame(in.Name);
  auto timeField = NewFieldFromFieldType(FieldTypeTime, 0);
  timeField->Name = in.Fields[schema.TimeIndex]->Name;
  wide->Fields.push_back(timeField);
  auto timeAt = [&](size_t r) { return std::get<Time>(in.ConcreteAt(schema.TimeIndex, r).first); };
  Time last = timeAt(0);
  timeField->Append(Value(last));
  size_t counter = 0;
  std::map<std::string, std::vector<size_t>> fieldsOfKey;  // series key -> wide field per value
  for (size_t r = 0; r < rows; ++r) {
    const Time current = timeAt(r);
    if (current.After(last)) {
      ++counter;
      last = current;
      for (size_t i = 0; i < wide->Fields.size(); ++i) {
        Field& f = *wide->Fields[i];
        f.Extend(1);
        if (i == 0) {
          f.Set(counter, Value(current));
        } else if (auto missing = GetMissing(fill, f, static_cast<int64_t>(counter) - 1);
                   missing.ok()) {
          f.Set(counter, *missing);
        }
      }
    }
    core::JsonWriter key;
    key.BeginArray();
    Labels labels;
    for (size_t idx : schema.FactorIndices) {
      const Value v = in.ConcreteAt(idx, r).first;
      const std::string text = std::holds_alternative<bool>(v)
                                   ? (std::get<bool>(v) ? "true" : "false")
                                   : std::get<std::string>(v);
      key.BeginArray().String(std::to_string(idx)).String(text).EndArray();
      labels[in.Fields[idx]->Name] = text;
    }
    key.EndArray();
    auto [entry, added] = fieldsOfKey.try_emplace(key.Take());
    if (added) {
      for (size_t v : schema.ValueIndices) {
        const Field& src = *in.Fields[v];
        const bool plain = fill == nullptr || fill->Mode == FillModeValue;
        auto f = NewFieldFromFieldType(plain ? src.Type() : NullableType(src.Type()), counter + 1);
        f->Name = src.Name;
        f->Labels = labels;
        if (auto missing = GetMissing(fill, *f, static_cast<int64_t>(counter) - 1); missing.ok()) {
          for (size_t i = 0; i < counter; ++i) f->Set(i, *missing);
        }
        entry->second.push_back(wide->Fields.size());
        wide->Fields.push_back(f);
      }
    }
    for (size_t k = 0; k < schema.ValueIndices.size(); ++k) {
      const Field& src = *in.Fields[schema.ValueIndices[k]];
      Field& dst = *wide->Fields[entry->second[k]];
      if (dst.Nullable() && !src.Nullable()) {
        dst.SetConcrete(counter, src.CopyAt(r));
      } else {
        dst.Set(counter, src.CopyAt(r));
      }
    }
  }
  std::vector<std::string> keys;
  for (size_t idx : schema.FactorIndices) keys.push_back(in.Fields[idx]->Name);
  EXPECT_FALSE(SortWideFrameFields(*wide, keys));
  wide->SetMeta(FrameMeta{});
  wide->Meta->Type = FrameType(FrameTypeTimeSeriesWide);
  return wide;
}

// Rows of (time, series) for one layout of a long frame.
using Layout = std::vector<std::pair<int, int>>;

Layout Periodic(int times, int series) {
  Layout rows;
  for (int t = 0; t < times; ++t) {
    for (int s = 0; s < series; ++s) rows.emplace_back(t, s);
  }
  return rows;
}

// Each time gets a pseudo-random subset of the series in a pseudo-random order, sometimes a
// series twice.
Layout Irregular(int times, int series, uint32_t seed) {
  Layout rows;
  auto next = [&seed](int bound) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(bound));
  };
  for (int t = 0; t < times; ++t) {
    const int count = next(series + 2);
    for (int i = 0; i < count; ++i) rows.emplace_back(t, next(series));
  }
  if (rows.empty()) rows.emplace_back(0, 0);
  return rows;
}

// A long frame over a layout: a time, a nullable text factor whose series 0 is null and series 1
// the empty text (one series together), a bool factor, and value fields of fixed-width and
// text-like kinds, some with nulls.
std::shared_ptr<Frame> LongFrame(const Layout& layout) {
  std::vector<Time> times;
  std::vector<std::optional<std::string>> hosts;
  std::vector<bool> flags;
  std::vector<std::optional<double>> values;
  std::vector<int32_t> counts;
  std::vector<Time> seen;
  std::vector<std::optional<RawJson>> docs;
  std::vector<EnumItemIndex> states;
  for (size_t i = 0; i < layout.size(); ++i) {
    const auto [t, s] = layout[i];
    times.push_back(Time::FromUnix(1700000000 + 10 * t, 7));
    hosts.push_back(s == 0 ? std::nullopt
                           : std::optional<std::string>(s == 1 ? "" : "h" + std::to_string(s % 5)));
    flags.push_back(s % 3 == 0);
    values.push_back(i % 7 == 3 ? std::nullopt : std::optional<double>(static_cast<double>(i) / 4));
    counts.push_back(static_cast<int32_t>(i) - 50);
    seen.push_back(Time::FromUnix(static_cast<int64_t>(i)));
    docs.push_back(i % 5 == 2 ? std::nullopt
                              : std::optional<RawJson>(RawJson{"[" + std::to_string(i) + "]"}));
    states.push_back(EnumItemIndex{static_cast<uint16_t>(i % 4)});
  }
  return NewFrame("long",
                  {NewField("time", std::nullopt, times), NewField("host", std::nullopt, hosts),
                   NewField("value", std::nullopt, values), NewField("flag", std::nullopt, flags),
                   NewField("count", std::nullopt, counts), NewField("seen", std::nullopt, seen),
                   NewField("doc", std::nullopt, docs), NewField("state", std::nullopt, states)});
}

std::string Describe(const Frame& frame) {
  auto json = MarshalJSON(frame);
  std::string out = json.ok() ? *json : json.error().message();
  for (const auto& f : frame.Fields) out += " " + String(f->Type());
  return out;
}

TEST(LongToWideModelTest, SameAsTheRowByRowRules) {
  const std::vector<std::pair<const char*, Layout>> layouts = {
      {"one time", Periodic(1, 4)},
      {"every time every series in one order", Periodic(40, 6)},
      {"the last time incomplete",
       [] {
         auto l = Periodic(20, 5);
         l.resize(l.size() - 2);
         return l;
       }()},
      {"a series first seen late",
       [] {
         auto l = Periodic(12, 3);
         l.emplace_back(12, 4);
         l.emplace_back(13, 0);
         return l;
       }()},
      {"irregular", Irregular(60, 9, 7)},
      {"irregular, few series", Irregular(80, 2, 99)},
  };
  const std::vector<std::pair<const char*, std::optional<FillMissing>>> fills = {
      {"no fill", std::nullopt},
      {"null", FillMissing{FillModeNull, 0}},
      {"previous", FillMissing{FillModePrevious, 0}},
      {"value 0", FillMissing{FillModeValue, 0}},
      {"value -3.7", FillMissing{FillModeValue, -3.7}},
  };
  for (const auto& [layoutName, layout] : layouts) {
    for (const auto& [fillName, fill] : fills) {
      SCOPED_TRACE(std::string(layoutName) + ", " + fillName);
      const auto in = LongFrame(layout);
      auto got = LongToWide(*in, fill);
      ASSERT_TRUE(got.ok()) << got.error().message();
      const auto want = ModelLongToWide(*in, fill ? &*fill : nullptr);
      EXPECT_EQ(Describe(**got), Describe(*want));
    }
  }
}

}  // namespace
}  // namespace orbiq::data
