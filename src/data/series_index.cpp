#include "data/internal/series_index.h"

#include <cstring>

namespace orbiq::data {

uint64_t hashBytes(std::string_view s, uint64_t h) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    h = (h ^ chunk) * kMul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  // The last 0-7 bytes without a byte loop: two overlapping 4-byte loads, or three single
  // bytes, as short keys are the common case.
  uint64_t tail = 0;
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    tail = (static_cast<uint64_t>(hi) << 32) | lo;
  } else if (n > 0) {
    tail = (static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
           (static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
           static_cast<unsigned char>(p[n - 1]);
  }
  h = (h ^ tail ^ (static_cast<uint64_t>(s.size()) << 56)) * kMul;
  // Final avalanche (murmur3's fmix64): the table indexes by the low bits, which a product
  // alone leaves depending on the low input bytes only.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 33);
}

SeriesIndex::SeriesIndex(const Frame& frame, const std::vector<size_t>& factorIndices)
    : tuple_(factorIndices.size()), table_(factorIndices.size()) {
  factors_.reserve(factorIndices.size());
  for (size_t idx : factorIndices) factors_.emplace_back(*frame.Fields[idx]);
}

uint32_t SeriesIndex::lookUpByHash(size_t r) {
  for (size_t k = 0; k < factors_.size(); ++k) tuple_[k] = factors_[k].At(r);
  hash_ = 0x243F6A8885A308D3ULL;
  for (std::string_view v : tuple_) hash_ = hashBytes(v, hash_);
  const uint32_t s = table_.Find(tuple_, hash_);
  if (s != kNew) follow(s);
  return s;
}

uint32_t SeriesIndex::AddLookedUp() {
  const uint32_t s = table_.Add(tuple_, hash_);
  next_.push_back(kNew);
  follow(s);
  return s;
}

void SeriesIndex::follow(uint32_t s) {
  if (previous_ != kNew) next_[previous_] = s;
  previous_ = s;
}

}  // namespace orbiq::data
