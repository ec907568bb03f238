// The series identity of long rows while widening: reading a factor field's text per row and a
// hash table from the tuple of factor texts to a series number. Internal to data/; one instance
// per conversion, no locks.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/field.h"
#include "data/vector.h"

namespace orbiq::data {

// Reads the series identity text of one factor field at a row: text as is, bool as
// "true"/"false", a null as the empty text / "false".
class FactorReader {
 public:
  explicit FactorReader(const Field& f) : type_(f.Type()) {
    switch (type_) {
      case FieldTypeString:
        str_ = &f.Typed<std::string>();
        break;
      case FieldTypeNullableString:
        nstr_ = &f.Typed<std::optional<std::string>>();
        break;
      case FieldTypeBool:
        bool_ = &f.Typed<bool>();
        break;
      default:
        nbool_ = &f.Typed<std::optional<bool>>();
        break;
    }
  }
  std::string_view At(size_t r) const {
    switch (type_) {
      case FieldTypeString:
        return str_->Get(r);
      case FieldTypeNullableString:
        return nstr_->Get(r);  // a null reads as the empty text
      case FieldTypeBool:
        return bool_->Get(r) ? "true" : "false";
      default:
        return nbool_->Get(r) ? "true" : "false";  // a null reads as false
    }
  }

 private:
  FieldType type_;
  const TypedVector<std::string>* str_ = nullptr;
  const TypedVector<std::optional<std::string>>* nstr_ = nullptr;
  const TypedVector<bool>* bool_ = nullptr;
  const TypedVector<std::optional<bool>>* nbool_ = nullptr;
};

uint64_t hashBytes(std::string_view s, uint64_t h);

// Open-addressing table from a factor-value tuple to a series number. Keys are compared value by
// value, so equal tuples (and only those) share a series, as with any injective key text.
class SeriesTable {
 public:
  explicit SeriesTable(size_t factors) : factors_(factors), slots_(64, kEmpty) {}

  // The series of the tuple, or kEmpty.
  uint32_t Find(const std::vector<std::string_view>& tuple, uint64_t h) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == kEmpty) return kEmpty;
      if (hashes_[s] == h && equal(s, tuple)) return s;
    }
  }
  uint32_t Add(const std::vector<std::string_view>& tuple, uint64_t h) {
    auto s = static_cast<uint32_t>(hashes_.size());
    hashes_.push_back(h);
    for (std::string_view v : tuple) values_.emplace_back(v);
    if ((hashes_.size()) * 2 > slots_.size()) {
      rehash(slots_.size() * 2);
    } else {
      place(s);
    }
    return s;
  }
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();

 private:
  bool equal(uint32_t s, const std::vector<std::string_view>& tuple) const {
    const std::string* stored = &values_[static_cast<size_t>(s) * factors_];
    for (size_t k = 0; k < factors_; ++k) {
      if (stored[k] != tuple[k]) return false;
    }
    return true;
  }
  void place(uint32_t s) {
    size_t mask = slots_.size() - 1;
    size_t i = hashes_[s] & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = s;
  }
  void rehash(size_t size) {
    slots_.assign(size, kEmpty);
    for (uint32_t s = 0; s < hashes_.size(); ++s) place(s);
  }

  size_t factors_;
  std::vector<uint32_t> slots_;
  std::vector<uint64_t> hashes_;
  std::vector<std::string> values_;  // factors_ texts per series
};

}  // namespace orbiq::data
