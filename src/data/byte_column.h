// ByteColumn: the storage of text and raw JSON vectors: every element's bytes end to end in one
// buffer, and n + 1 offsets (the first 0) that delimit them, the layout of an Arrow Utf8/Binary
// column with 64-bit offsets. Appending is amortised constant time; replacing, inserting or
// removing an element in the middle moves the bytes and offsets after it (block moves). No
// locks; one writer at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/validity_bitmap.h"

namespace orbiq::data {

class ByteColumn {
 public:
  ByteColumn() : offsets_{0} {}

  size_t size() const { return offsets_.size() - 1; }
  [[gnu::always_inline]] std::string_view Get(size_t i) const {
    return {bytes_.data() + offsets_[i], static_cast<size_t>(offsets_[i + 1] - offsets_[i])};
  }
  void PushBack(std::string_view v);
  // n more empty elements.
  void AppendEmpty(size_t n) { offsets_.resize(offsets_.size() + n, offsets_.back()); }
  // n elements from int32 offsets (n + 1 entries, non-decreasing, the caller checked) into
  // data; elements whose bit in keepBits (least significant first) is clear become empty.
  // keepBits == nullptr keeps all.
  void AppendOffsets(const int32_t* offsets, size_t n, const char* data, const uint8_t* keepBits);
  void Set(size_t i, std::string_view v);
  void Insert(size_t i, std::string_view v);
  void Erase(size_t i);
  void Truncate(size_t n);
  void Reserve(size_t n) { offsets_.reserve(n + 1); }
  void ReserveBytes(size_t n) { bytes_.reserve(n); }
  void TrimSpareCapacity() {
    TrimSpare(bytes_);
    TrimSpare(offsets_);
  }

  const int64_t* offsets() const { return offsets_.data(); }
  const char* bytes() const { return bytes_.data(); }
  size_t ByteCount() const { return bytes_.size(); }
  size_t CapacityBytes() const { return bytes_.capacity() + offsets_.capacity() * sizeof(int64_t); }

 private:
  // Replaces the bytes of element i with `v` and moves the offsets after it.
  void splice(size_t i, std::string_view v);
  // Whether v points into this column's own bytes (which a write may move).
  bool aliases(std::string_view v) const {
    return !v.empty() && v.data() >= bytes_.data() && v.data() < bytes_.data() + bytes_.capacity();
  }

  std::vector<char> bytes_;
  std::vector<int64_t> offsets_;
};

}  // namespace orbiq::data
