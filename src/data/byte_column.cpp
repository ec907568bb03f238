/*
 * Keeps two buffers in step: the element bytes laid end to end, and the offsets that delimit them.
 * Appends extend both at the tail, while Set, Insert and Erase go through splice, which moves
 * later bytes and shifts later offsets by the same amount. PushBack and splice first copy a view
 * into the column's own buffer, since growing that buffer could leave it dangling.
 */
#include "data/byte_column.h"

#include <cstring>

namespace orbiq::data {

void ByteColumn::PushBack(std::string_view v) {
  if (aliases(v)) return PushBack(std::string(v));
  bytes_.insert(bytes_.end(), v.begin(), v.end());
  offsets_.push_back(static_cast<int64_t>(bytes_.size()));
}

void ByteColumn::AppendOffsets(const int32_t* offsets, size_t n, const char* data,
                               const uint8_t* keepBits) {
  int32_t first, last;
  // Offsets are read with memcpy, so the source needs no 4-byte alignment.
  std::memcpy(&first, offsets, 4);
  std::memcpy(&last, offsets + n, 4);
  const size_t oldCount = offsets_.size();
  const int64_t base = offsets_.back();
  offsets_.resize(oldCount + n);
  int64_t* out = offsets_.data() + oldCount;
  if (keepBits == nullptr) {
    // One copy of all the bytes, offsets moved to this buffer's base.
    bytes_.insert(bytes_.end(), data + first, data + last);
    for (size_t i = 1; i <= n; ++i) {
      int32_t end;
      std::memcpy(&end, offsets + i, 4);
      // Source offsets need not start at 0: with base 10 and offsets 5, 8, 8 the new ends are 13
      // and 13.
      out[i - 1] = base + (end - first);
    }
    return;
  }
  int64_t at = base;
  for (size_t i = 0; i < n; ++i) {
    int32_t begin, end;
    std::memcpy(&begin, offsets + i, 4);
    std::memcpy(&end, offsets + i + 1, 4);
    if ((keepBits[i >> 3] >> (i & 7)) & 1) {
      bytes_.insert(bytes_.end(), data + begin, data + end);
      at += end - begin;
    }
    out[i] = at;
  }
}

void ByteColumn::splice(size_t i, std::string_view v) {
  if (aliases(v)) return splice(i, std::string(v));
  const int64_t begin = offsets_[i];
  const int64_t oldLength = offsets_[i + 1] - begin;
  const int64_t delta = static_cast<int64_t>(v.size()) - oldLength;
  if (delta > 0) {
    bytes_.insert(bytes_.begin() + begin + oldLength, static_cast<size_t>(delta), '\0');
  } else if (delta < 0) {
    // Replacing "abc" with "z" gives delta -2: "bc" goes, then the copy below overwrites "a".
    bytes_.erase(bytes_.begin() + begin + oldLength + delta, bytes_.begin() + begin + oldLength);
  }
  if (!v.empty()) std::memcpy(bytes_.data() + begin, v.data(), v.size());
  if (delta != 0) {
    for (size_t k = i + 1; k < offsets_.size(); ++k) offsets_[k] += delta;
  }
}

void ByteColumn::Set(size_t i, std::string_view v) { splice(i, v); }

void ByteColumn::Insert(size_t i, std::string_view v) {
  // A new empty element at i, then its bytes.
  offsets_.insert(offsets_.begin() + static_cast<std::ptrdiff_t>(i), offsets_[i]);
  splice(i, v);
}

void ByteColumn::Erase(size_t i) {
  splice(i, {});
  // Element i is empty now, so offsets i and i + 1 are equal and one can go.
  offsets_.erase(offsets_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

void ByteColumn::Truncate(size_t n) {
  offsets_.resize(n + 1);
  bytes_.resize(static_cast<size_t>(offsets_.back()));
}

}  // namespace orbiq::data
