/*
 * Turns label sets into text, a hash and JSON, and compares them. The writers depend on the map's
 * name order, so sets with the same entries give the same text, fingerprint and JSON however they
 * were filled.
 */
#include "data/labels.h"

#include <cstdio>

#include "core/json.h"

namespace orbiq::data {

std::string Fingerprint::String() const {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

std::string Labels::String() const {
  std::string out;
  for (const auto& [name, value] : *this) {
    // Once one label is written, out holds at least its '=', so the separator appears even after
    // an empty name and value.
    if (!out.empty()) out += ", ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

data::Fingerprint Labels::Fingerprint() const {
  constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  uint64_t h = kOffsetBasis;
  auto feed = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) {
      // Multiplying before the xor makes this FNV-1; FNV-1a swaps the two steps and gives other
      // hashes. With no labels the result is kOffsetBasis itself.
      h *= kPrime;
      h ^= c;
    }
  };
  // Without separators {"ab": "c"} and {"a": "bc"} would feed the same bytes; 0xFF cannot occur in
  // valid UTF-8 text.
  const std::string_view sep("\xff", 1);
  for (const auto& [name, value] : *this) {  // the map keeps names in ascending byte order
    feed(name);
    feed(sep);
    feed(value);
    feed(sep);
  }
  return data::Fingerprint{h};
}

bool Labels::Equals(const Labels& other) const {
  // With equal sizes, finding each entry in other is enough; otherwise a larger other could match.
  if (size() != other.size()) return false;
  for (const auto& [name, value] : *this) {
    auto it = other.find(name);
    if (it == other.end() || it->second != value) return false;
  }
  return true;
}

bool Labels::Contains(const Labels& other) const {
  if (other.size() > size()) return false;
  for (const auto& [name, value] : other) {
    auto it = find(name);
    if (it == end() || it->second != value) return false;
  }
  return true;
}

void WriteJSON(core::JsonWriter& w, const Labels& labels) {
  // std::map iterates in ascending byte order already.
  w.BeginObject();
  for (const auto& [name, value] : labels) {
    w.Key(name);
    w.String(value);
  }
  w.EndObject();
}

std::string ToJSON(const Labels& labels) {
  core::JsonWriter w;
  WriteJSON(w, labels);
  return w.Take();
}

core::Result<Labels> LabelsFromJSON(std::string_view json) {
  ORBIQ_ASSIGN_OR_RETURN(core::json::Json doc, core::json::Parse(json));
  Labels labels;
  if (doc.is_null()) return labels;
  if (!doc.is_object()) return core::json::KindError("", "data.Labels", doc);
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    ORBIQ_ASSIGN_OR_RETURN(std::string value, core::json::ReadString(it.value(), it.key()));
    labels[it.key()] = std::move(value);
  }
  return labels;
}

}  // namespace orbiq::data
