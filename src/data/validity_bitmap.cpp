#include "data/validity_bitmap.h"

#include <bit>
#include <cstring>

namespace orbiq::data {

void ValidityBitmap::Append(size_t n, bool present) {
  if (n == 0) return;
  const size_t start = size_;
  size_ += n;
  bytes_.resize((size_ + 7) / 8, 0);
  if (!present) return;  // new bytes are zero and old bits past the end were kept zero
  size_t i = start;
  for (; i < size_ && (i & 7) != 0; ++i) Set(i, true);
  const size_t fullBytes = (size_ - i) / 8;
  std::memset(bytes_.data() + i / 8, 0xff, fullBytes);
  for (i += fullBytes * 8; i < size_; ++i) Set(i, true);
}

void ValidityBitmap::AppendBits(const uint8_t* bits, size_t n) {
  if (bits == nullptr) return Append(n, true);
  if ((size_ & 7) == 0) {
    // Byte-aligned: the bytes are copied whole, then the bits past the end cleared.
    const size_t start = size_ / 8;
    size_ += n;
    bytes_.resize((size_ + 7) / 8);
    std::memcpy(bytes_.data() + start, bits, (n + 7) / 8);
    if ((size_ & 7) != 0) bytes_.back() &= static_cast<uint8_t>((1u << (size_ & 7)) - 1);
    return;
  }
  Reserve(size_ + n);
  for (size_t i = 0; i < n; ++i) PushBack((bits[i >> 3] >> (i & 7)) & 1);
}

void ValidityBitmap::AppendNullFlags(const uint8_t* isNull, size_t n) {
  if (isNull == nullptr) return Append(n, true);
  size_t i = 0;
  for (; i < n && (size_ & 7) != 0; ++i) PushBack(isNull[i] == 0);
  // Whole bytes of eight flags at a time, once the bits above reached a byte boundary (when the
  // flags ran out first, the last byte is still partly filled and must stay).
  const size_t whole = (n - i) / 8;
  if (whole > 0) {
    const size_t at = size_ / 8;
    bytes_.resize(at + whole);
    for (size_t b = 0; b < whole; ++b, i += 8) {
      uint8_t byte = 0;
      for (int bit = 0; bit < 8; ++bit) {
        byte |= static_cast<uint8_t>((isNull[i + bit] == 0) << bit);
      }
      bytes_[at + b] = byte;
    }
    size_ += whole * 8;
  }
  for (; i < n; ++i) PushBack(isNull[i] == 0);
}

void ValidityBitmap::Insert(size_t i, bool present) {
  PushBack(false);
  // Move the bits i .. size-2 up by one, byte by byte, carrying each byte's top bit.
  const size_t first = i >> 3;
  const size_t last = (size_ - 1) >> 3;
  for (size_t b = last; b > first; --b) {
    bytes_[b] = static_cast<uint8_t>((bytes_[b] << 1) | (bytes_[b - 1] >> 7));
  }
  const auto low = static_cast<uint8_t>((1u << (i & 7)) - 1);  // bits below i stay
  const uint8_t byte = bytes_[first];
  bytes_[first] = static_cast<uint8_t>((byte & low) | ((byte & ~low) << 1));
  Set(i, present);
  Truncate(size_);  // the shift may have carried a bit past the end
}

void ValidityBitmap::Erase(size_t i) {
  const size_t first = i >> 3;
  const size_t last = (size_ - 1) >> 3;
  const auto low = static_cast<uint8_t>((1u << (i & 7)) - 1);
  const uint8_t byte = bytes_[first];
  bytes_[first] = static_cast<uint8_t>((byte & low) | ((byte >> 1) & ~low));
  for (size_t b = first; b < last; ++b) {
    bytes_[b] = static_cast<uint8_t>(bytes_[b] | (bytes_[b + 1] << 7));
    bytes_[b + 1] = static_cast<uint8_t>(bytes_[b + 1] >> 1);
  }
  Truncate(size_ - 1);
}

void ValidityBitmap::Truncate(size_t n) {
  size_ = n;
  bytes_.resize((n + 7) / 8);
  if ((n & 7) != 0) bytes_.back() &= static_cast<uint8_t>((1u << (n & 7)) - 1);
}

size_t ValidityBitmap::CountAbsent() const {
  size_t present = 0;
  const size_t words = bytes_.size() / 8;
  for (size_t w = 0; w < words; ++w) {
    uint64_t word;
    std::memcpy(&word, bytes_.data() + w * 8, 8);
    present += static_cast<size_t>(std::popcount(word));
  }
  for (size_t b = words * 8; b < bytes_.size(); ++b) {
    present += static_cast<size_t>(std::popcount(bytes_[b]));
  }
  return size_ - present;
}

}  // namespace orbiq::data
