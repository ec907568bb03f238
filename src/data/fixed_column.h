// FixedColumn<P>: the storage of a fixed-width element kind (integers, floats, bool, time,
// enum index): the values unboxed in one contiguous array, bool as one byte each. For the
// integer, float and enum kinds the array is the values buffer of an Arrow column. No locks; one
// writer at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "data/validity_bitmap.h"

namespace orbiq::data {

template <class P>
class FixedColumn {
 public:
  // bool in a byte, so that the array stays contiguous and copyable as bytes.
  using Stored = std::conditional_t<std::is_same_v<P, bool>, uint8_t, P>;

  size_t size() const { return values_.size(); }
  [[gnu::always_inline]] P Get(size_t i) const { return static_cast<P>(values_[i]); }
  [[gnu::always_inline]] void Set(size_t i, const P& v) { values_[i] = static_cast<Stored>(v); }
  [[gnu::always_inline]] void PushBack(const P& v) { values_.push_back(static_cast<Stored>(v)); }
  // n more zero values.
  void AppendZeros(size_t n) { values_.resize(values_.size() + n); }
  // n values copied bytewise from an array that need not be aligned.
  void AppendRaw(const void* values, size_t n) {
    const size_t old = values_.size();
    values_.resize(old + n);
    if (n > 0) std::memcpy(values_.data() + old, values, n * sizeof(Stored));
  }
  void Insert(size_t i, const P& v) {
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(i), static_cast<Stored>(v));
  }
  void Erase(size_t i) { values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i)); }
  void Truncate(size_t n) { values_.resize(n); }
  void Reserve(size_t n) { values_.reserve(n); }
  void TrimSpareCapacity() { TrimSpare(values_); }

  const Stored* data() const { return values_.data(); }
  size_t CapacityBytes() const { return values_.capacity() * sizeof(Stored); }

 private:
  std::vector<Stored> values_;
};

}  // namespace orbiq::data
