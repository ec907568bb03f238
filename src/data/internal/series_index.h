// The series identity of long rows while widening: the factor texts of a row (FactorReader), a
// hash table from the tuple of texts to a series number (SeriesTable), and SeriesIndex, which
// finds each row's series, first trying the series that followed the previous row's series the
// last time (right for rows ordered by time and then by series, the usual result of a query).
// Internal to data/; one instance per conversion, no locks.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/field.h"
#include "data/frame.h"
#include "data/vector.h"

namespace orbiq::data {

// Reads the series identity text of one factor field at a row: text as is, bool as
// "true"/"false". Null slots hold no bytes and false, so a null reads as the empty text or
// "false", as the rules want.
class FactorReader {
 public:
  explicit FactorReader(const Field& f) {
    switch (f.Type()) {
      case FieldTypeString:
        text_ = &f.Typed<std::string>().Storage();
        break;
      case FieldTypeNullableString:
        text_ = &f.Typed<std::optional<std::string>>().Storage();
        break;
      case FieldTypeBool:
        bool_ = &f.Typed<bool>().Storage();
        break;
      default:
        bool_ = &f.Typed<std::optional<bool>>().Storage();
        break;
    }
  }
  [[gnu::always_inline]] std::string_view At(size_t r) const {
    if (text_ != nullptr) return text_->Get(r);
    return bool_->Get(r) ? "true" : "false";
  }

 private:
  const ByteColumn* text_ = nullptr;
  const FixedColumn<bool>* bool_ = nullptr;
};

uint64_t hashBytes(std::string_view s, uint64_t h);

// Byte equality without a library call for the short texts factors usually hold.
[[gnu::always_inline]] inline bool SameBytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  auto load = [](const char* p, auto word) {
    std::memcpy(&word, p, sizeof word);
    return word;
  };
  if (n >= 8 && n <= 16) {
    return load(a.data(), uint64_t{}) == load(b.data(), uint64_t{}) &&
           load(a.data() + n - 8, uint64_t{}) == load(b.data() + n - 8, uint64_t{});
  }
  if (n >= 4 && n < 8) {
    return load(a.data(), uint32_t{}) == load(b.data(), uint32_t{}) &&
           load(a.data() + n - 4, uint32_t{}) == load(b.data() + n - 4, uint32_t{});
  }
  return a == b;
}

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
      if (hashes_[s] == h && Matches(s, tuple)) return s;
    }
  }
  uint32_t Add(const std::vector<std::string_view>& tuple, uint64_t h) {
    auto s = static_cast<uint32_t>(hashes_.size());
    hashes_.push_back(h);
    for (std::string_view v : tuple) texts_.push_back(storage_.emplace_back(v));
    if ((hashes_.size()) * 2 > slots_.size()) {
      rehash(slots_.size() * 2);
    } else {
      place(s);
    }
    return s;
  }
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();

  // The texts of series s, one per factor.
  [[gnu::always_inline]] const std::string_view* TupleOf(uint32_t s) const {
    return texts_.data() + static_cast<size_t>(s) * factors_;
  }
  bool Matches(uint32_t s, const std::vector<std::string_view>& tuple) const {
    const std::string_view* stored = TupleOf(s);
    for (size_t k = 0; k < factors_; ++k) {
      if (!SameBytes(stored[k], tuple[k])) return false;
    }
    return true;
  }
  size_t size() const { return hashes_.size(); }

 private:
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
  std::deque<std::string> storage_;      // the texts; a deque never moves them
  std::vector<std::string_view> texts_;  // factors_ views into storage_ per series
};

// Each row's series, rows looked up in order.
class SeriesIndex {
 public:
  static constexpr uint32_t kNew = SeriesTable::kEmpty;

  SeriesIndex(const Frame& frame, const std::vector<size_t>& factorIndices);
  // Row r's series, or kNew when its tuple has no series yet: then Tuple() holds the texts and
  // AddLookedUp() gives them a series.
  [[gnu::always_inline]] uint32_t Lookup(size_t r) {
    if (previous_ != kNew) {
      const uint32_t guess = next_[previous_];
      if (guess != kNew && rowMatches(guess, r)) {
        previous_ = guess;
        return guess;
      }
    }
    return lookUpByHash(r);
  }
  uint32_t AddLookedUp();
  const std::vector<std::string_view>& Tuple() const { return tuple_; }
  size_t size() const { return table_.size(); }

 private:
  // Inlined into Lookup's fast path, which runs once per long row.
  [[gnu::always_inline]] bool rowMatches(uint32_t s, size_t r) const {
    const std::string_view* stored = table_.TupleOf(s);
    for (size_t k = 0; k < factors_.size(); ++k) {
      if (!SameBytes(stored[k], factors_[k].At(r))) return false;
    }
    return true;
  }
  uint32_t lookUpByHash(size_t r);
  void follow(uint32_t s);

  std::vector<FactorReader> factors_;
  std::vector<std::string_view> tuple_;
  SeriesTable table_;
  std::vector<uint32_t> next_;  // per series: the series of the row after its last row
  uint32_t previous_ = kNew;
  uint64_t hash_ = 0;  // of the tuple looked up by hash
};

}  // namespace orbiq::data
