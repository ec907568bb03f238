/*
 * Builds the exact nanosecond count in 128 bits and narrows to int64 only as the last step.
 */
#include "data/internal/time_units.h"

#include <limits>

namespace orbiq::data {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

__int128 exactNanos(const Time& t) {
  // In int64 the product would already overflow at 9223372037 seconds.
  return static_cast<__int128>(t.UnixSeconds()) * kNanosPerSecond + t.Nanosecond();
}

}  // namespace

int64_t ClampToInt64(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

int64_t SaturatingUnixNanos(const Time& t) { return ClampToInt64(exactNanos(t)); }

// Dividing before the clamp keeps milliseconds exact beyond 2262; -1500000 ns gives -1, not -2.
int64_t TruncatedUnixMilli(const Time& t) { return ClampToInt64(exactNanos(t) / 1000000); }

}  // namespace orbiq::data
