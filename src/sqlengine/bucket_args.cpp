/*
 * Turns the text arguments of the bucket macros into a width in whole seconds and an optional
 * fill. ParseBucketArgs checks the argument count, then hands the second argument to ParseInterval
 * and the third to ParseFill; both strip blanks and quotes through unquoted before reading. Their
 * errors show the trimmed text with its quotes still on. No state is kept between calls.
 */
#include "sqlengine/bucket_args.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/strings.h"
#include "sqlengine/macros.h"

namespace orbiq::sqlengine {

namespace {

// The text without surrounding blanks and without one pair of matching single or double quotes.
std::string_view unquoted(std::string_view text) {
  std::string_view s = core::TrimSpace(text);
  // The size check keeps a lone quote from counting as its own pair. Blanks inside the quotes
  // stay, so ' 5m' in quotes later fails as an interval.
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    s = s.substr(1, s.size() - 2);
  }
  return s;
}

}  // namespace

bool IsBucketMacro(std::string_view name) {
  return name == "timeBucket" || name == "unixEpochBucket";
}

core::Result<int64_t> ParseInterval(std::string_view text) {
  const std::string_view s = unquoted(text);
  // Blanks around an argument that is not the last are the SQL's layout, not the value.
  auto invalid = [&] {
    return core::NewError("invalid interval " + core::Quote(core::TrimSpace(text)));
  };
  if (s.size() < 2 || s.size() > 12) return invalid();
  int64_t unit = 0;
  switch (s.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return invalid();
  }
  int64_t count = 0;
  for (char ch : s.substr(0, s.size() - 1)) {
    if (ch < '0' || ch > '9') return invalid();
    count = count * 10 + (ch - '0');
    // Checked after each digit, so count passes the limit by at most one step and the product
    // cannot overflow 64 bits. For "5m", 5 * 60 gives 300.
    if (count * unit > kMaxIntervalSeconds) return invalid();
  }
  if (count == 0) return invalid();
  return count * unit;
}

core::Result<data::FillMissing> ParseFill(std::string_view text) {
  const std::string_view s = unquoted(text);
  if (core::EqualFold(s, "null")) return data::FillMissing{data::FillModeNull, 0};
  if (core::EqualFold(s, "previous")) return data::FillMissing{data::FillModePrevious, 0};
  // Only plain decimal numbers: NaN or an infinity would be no value a graph can show.
  const bool decimal = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
  });
  std::optional<double> number = decimal ? core::ParseFloat64(s) : std::nullopt;
  if (!number || !std::isfinite(*number)) {
    return core::NewError("invalid fill " + core::Quote(core::TrimSpace(text)));
  }
  return data::FillMissing{data::FillModeValue, *number};
}

bool SameRangeFill(const RangeFill& a, const RangeFill& b) {
  if (a.IntervalSeconds != b.IntervalSeconds || a.Fill.Mode != b.Fill.Mode) return false;
  // The value counts only in value mode; two null or previous fills are equal whatever it holds.
  return a.Fill.Mode != data::FillModeValue || a.Fill.Value == b.Fill.Value;
}

core::Result<BucketArgs> ParseBucketArgs(const Query& query, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 3) {
    return BadArgumentCount("1, 2 or 3 arguments", args.size());
  }
  BucketArgs out;
  if (args.size() >= 2) {
    ORBIQ_ASSIGN_OR_RETURN(out.IntervalSeconds, ParseInterval(args[1]));
  } else {
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(query.Interval).count();
    // The cast drops fractions: 1500 ms becomes 1 s, and 200 ms becomes 0, which the clamp raises
    // to 1.
    out.IntervalSeconds = std::clamp<int64_t>(seconds, 1, kMaxIntervalSeconds);
  }
  if (args.size() == 3) {
    ORBIQ_ASSIGN_OR_RETURN(out.Fill, ParseFill(args[2]));
  }
  return out;
}

}  // namespace orbiq::sqlengine
