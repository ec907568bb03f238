// JsonWriter: a compact streaming JSON writer into one std::string. It places commas itself,
// escapes <, >, &, U+2028 and U+2029 as \u003c ... (HTML-safe), replaces invalid UTF-8 with
// U+FFFD and writes floats in the three shortest-round-trip forms the wire needs. Object keys
// are written in the order given; SortedObject helps with maps. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbiq::core {

enum class FloatForm {
  // Settings, meta, labels, logs: plain for 1e-6 <= |x| < 1e21 (and 0), else 1e-7 / 1e+21.
  General,
  // Frame values: same thresholds, exponent with at least two digits (1e-07, 1e+21).
  FrameValue,
  // ConfFloat64: %g-like shortest, exponent (two digits) when the decimal exponent is below -4
  // or at least 6 (1e-05, 1e+06, 123456).
  Conf,
};

// Shortest round-trip text of a finite double in the given form (NaN/Inf: "NaN", "+Inf", "-Inf").
std::string FormatFloat(double value, FloatForm form);
// Same at single precision (shortest digits that read back to the same float).
std::string FormatFloat32(float value, FloatForm form);
// Appends `text` as a JSON string literal (quotes included) with the escapes above.
void AppendJsonString(std::string& out, std::string_view text);

class JsonWriter {
 public:
  JsonWriter() = default;
  explicit JsonWriter(size_t reserve) { out_.reserve(reserve); }

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // Inside an object: the next member's key.
  JsonWriter& Key(std::string_view key);

  JsonWriter& Null();
  JsonWriter& Bool(bool v);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  // Non-finite values are written as null.
  JsonWriter& Float(double v, FloatForm form = FloatForm::General);
  JsonWriter& Float32(float v, FloatForm form = FloatForm::FrameValue);
  JsonWriter& String(std::string_view v);
  // A complete JSON value written verbatim (the caller vouches for its validity).
  JsonWriter& Raw(std::string_view json);

  // Key + value shorthands.
  template <class F>
  JsonWriter& Member(std::string_view key, F&& writeValue) {
    Key(key);
    writeValue(*this);
    return *this;
  }

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void beforeValue();
  std::string out_;
  // One entry per open container: true while it has no member yet.
  std::vector<bool> first_;
  bool afterKey_ = false;
};

// Writes an object whose members come from a map-like container, keys in ascending byte order.
// writeValue(JsonWriter&, const Value&) writes one value.
template <class Map, class F>
void SortedObject(JsonWriter& w, const Map& map, F&& writeValue) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& e : map) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return std::string_view(a->first) < b->first; });
  w.BeginObject();
  for (const auto* e : entries) {
    w.Key(e->first);
    writeValue(w, e->second);
  }
  w.EndObject();
}

}  // namespace orbiq::core
