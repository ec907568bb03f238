// Labels: the dimension labels of a field, a map from label name to value kept in ascending byte
// order of the names. An absent map (std::optional without value on a Field) and an empty map
// behave alike in every operation here. Plain data; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/json_writer.h"
#include "core/result.h"

namespace orbiq::data {

// FNV-1 64-bit hash of a label set.
struct Fingerprint {
  uint64_t value = 0;
  // Exactly 16 lower-case hexadecimal digits.
  std::string String() const;
  friend bool operator==(Fingerprint a, Fingerprint b) { return a.value == b.value; }
};

class Labels : public std::map<std::string, std::string> {
 public:
  using std::map<std::string, std::string>::map;

  // "a=1, b=2": names ascending, no quoting; empty labels give "".
  std::string String() const;
  // Names ascending; per label: name bytes, 0xFF, value bytes, 0xFF.
  data::Fingerprint Fingerprint() const;
  // Same entries.
  bool Equals(const Labels& other) const;
  // Every entry of other is present here with the same value.
  bool Contains(const Labels& other) const;
  Labels Copy() const { return *this; }
};

// {"a":"1","b":"2"}; no labels give {}.
void WriteJSON(core::JsonWriter& w, const Labels& labels);
std::string ToJSON(const Labels& labels);
// Reads an object of string members; a JSON null gives empty labels.
core::Result<Labels> LabelsFromJSON(std::string_view json);

}  // namespace orbiq::data
