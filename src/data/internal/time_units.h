// Whole-number views of a time point for the encodings. Unlike core::Time::UnixNanos, which
// wraps around outside about 1678-2262, these never wrap: a far date (0001-01-01, 9999-12-31,
// PostgreSQL's infinity) must not reach a reader as some other date. Stateless.
#pragma once

#include <cstdint>

#include "data/value.h"

namespace orbiq::data {

// `v` clamped to the int64 range.
int64_t ClampToInt64(__int128 v);

// Nanoseconds since the Unix epoch, clamped to the int64 range, so order is kept at the ends.
int64_t SaturatingUnixNanos(const Time& t);

// Milliseconds since the Unix epoch, truncated toward zero (clamped like the nanoseconds).
int64_t TruncatedUnixMilli(const Time& t);

}  // namespace orbiq::data
