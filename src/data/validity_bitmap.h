// ValidityBitmap: one bit per element of a nullable vector, set when the element is present, in
// Arrow's order (least significant bit first), so encoders copy its bytes as they are. Bits past
// the end are kept zero. No locks; one writer at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orbiq::data {

// Gives back a vector's spare room when growth left more than a quarter of it unused; the copy
// that costs is not worth it for less.
template <class V>
void TrimSpare(V& v) {
  if (v.capacity() - v.size() > v.capacity() / 4) v.shrink_to_fit();
}

class ValidityBitmap {
 public:
  size_t size() const { return size_; }
  // The per-element operations are forced inline: they run in every per-row loop.
  [[gnu::always_inline]] bool Get(size_t i) const { return (bytes_[i >> 3] >> (i & 7)) & 1; }
  [[gnu::always_inline]] void Set(size_t i, bool present) {
    const auto mask = static_cast<uint8_t>(1u << (i & 7));
    bytes_[i >> 3] = present ? (bytes_[i >> 3] | mask) : (bytes_[i >> 3] & ~mask);
  }
  [[gnu::always_inline]] void PushBack(bool present) {
    if ((size_ & 7) == 0) bytes_.push_back(0);
    ++size_;
    Set(size_ - 1, present);
  }
  // n more bits, all present or all absent.
  void Append(size_t n, bool present);
  // n more bits from a bitmap in the same order; nullptr means all present.
  void AppendBits(const uint8_t* bits, size_t n);
  // n more bits from one byte per element, non-zero meaning absent; nullptr means all present.
  void AppendNullFlags(const uint8_t* isNull, size_t n);
  // Shifts the bits from i on up by one and sets bit i.
  void Insert(size_t i, bool present);
  // Removes bit i; the bits after it move down by one.
  void Erase(size_t i);
  void Truncate(size_t n);
  void Reserve(size_t n) { bytes_.reserve((n + 7) / 8); }
  void TrimSpareCapacity() { TrimSpare(bytes_); }

  size_t CountAbsent() const;
  const uint8_t* data() const { return bytes_.data(); }
  size_t CapacityBytes() const { return bytes_.capacity(); }

 private:
  std::vector<uint8_t> bytes_;
  size_t size_ = 0;
};

}  // namespace orbiq::data
