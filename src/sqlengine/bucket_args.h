// The arguments of the bucket macros $__timeBucket and $__unixEpochBucket, (column[, interval[,
// fill]]), with one parser for both readers: a dialect writes its SQL from the interval, the
// engine fills the query's time range from the fill. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "data/timeseries.h"
#include "sqlengine/query.h"

namespace orbiq::sqlengine {

// The bucket macros' names (without "$__"), whose fill the engine reads itself.
bool IsBucketMacro(std::string_view name);

// The widest bucket, so that products of bucket counts and widths stay within 64 bits.
inline constexpr int64_t kMaxIntervalSeconds = int64_t{1} << 40;

// Digits and one unit of s, m, h, d ("30s", "5m", "1h", "1d"), bare or in single or double
// quotes, as whole seconds from 1 to kMaxIntervalSeconds. "invalid interval %q" otherwise.
core::Result<int64_t> ParseInterval(std::string_view text);

// NULL or previous (letter case ignored), or a finite decimal number such as 0, -1.5 or 1e3
// (FillModeValue), bare or quoted as an interval may be. "invalid fill %q" otherwise.
core::Result<data::FillMissing> ParseFill(std::string_view text);

// A query's fill of its time range: every bucket of the width, filled as Fill says.
struct RangeFill {
  int64_t IntervalSeconds = 0;
  data::FillMissing Fill;
};
bool SameRangeFill(const RangeFill& a, const RangeFill& b);

struct BucketArgs {
  int64_t IntervalSeconds = 0;
  std::optional<data::FillMissing> Fill;  // only with a third argument
};
// A bucket macro's arguments. Without an interval the query's own, at least 1 second (and at
// most kMaxIntervalSeconds). More than three fail with "unexpected number of arguments: expected
// 1, 2 or 3 arguments, received <n>", wrapping ErrorBadArgumentCount.
core::Result<BucketArgs> ParseBucketArgs(const Query& query, const std::vector<std::string>& args);

}  // namespace orbiq::sqlengine
