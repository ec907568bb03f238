// The bucket macros' arguments and the fill they ask for, over any text and any time range: must
// never crash or hang, and must never fill past the row limit. Input: the range's ends (two
// little-endian int64 nanosecond counts), then the text. The text is read three ways: as an
// interval and as a fill argument (a success must be a sound value), and as SQL whose bucket
// macros are expanded; when the SQL names a fill, a small series is filled over the range under
// a row limit, and the result holds at most that many rows.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/field.h"
#include "data/fill_range.h"
#include "sqlengine/bucket_args.h"
#include "sqlengine/macros.h"

using namespace orbiq;

namespace {

constexpr int64_t kRowLimit = 4096;

void require(bool condition) {
  if (!condition) std::abort();
}

void checkInterval(std::string_view text) {
  auto seconds = sqlengine::ParseInterval(text);
  if (!seconds.ok()) return;
  require(*seconds >= 1 && *seconds <= sqlengine::kMaxIntervalSeconds);
}

void checkFill(std::string_view text) {
  auto fill = sqlengine::ParseFill(text);
  if (!fill.ok()) return;
  require(fill->Mode == data::FillModeNull || fill->Mode == data::FillModePrevious ||
          fill->Mode == data::FillModeValue);
  require(std::isfinite(fill->Value));
}

// A bucket macro as a dialect writes one: its arguments read by ParseBucketArgs.
core::Result<std::string> bucket(const sqlengine::Query& q, const std::vector<std::string>& args) {
  ORBIQ_ASSIGN_OR_RETURN(sqlengine::BucketArgs parsed, sqlengine::ParseBucketArgs(q, args));
  require(parsed.IntervalSeconds >= 1 && parsed.IntervalSeconds <= sqlengine::kMaxIntervalSeconds);
  return std::string("b");
}

void checkRangeFill(const sqlengine::RangeFill& fill, const core::Time& from,
                    const core::Time& to) {
  require(fill.IntervalSeconds >= 1 && fill.IntervalSeconds <= sqlengine::kMaxIntervalSeconds);
  auto frame = data::NewFrame(
      "A", {data::NewField<core::Time>("time", std::nullopt, {from, to}),
            data::NewField<std::optional<double>>("v", std::nullopt, {1.0, std::nullopt})});
  data::TimeRangeFill range{from, to, fill.IntervalSeconds, fill.Fill, kRowLimit};
  auto filled = data::FillTimeRange(*frame, range);
  if (!filled.ok()) return;
  auto rows = (*filled)->RowLen();
  require(rows.ok() && *rows >= 2 && *rows <= static_cast<size_t>(kRowLimit));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  int64_t fromNanos, toNanos;
  std::memcpy(&fromNanos, data, 8);
  std::memcpy(&toNanos, data + 8, 8);
  const std::string_view text(reinterpret_cast<const char*>(data + 16), size - 16);
  checkInterval(text);
  checkFill(text);

  sqlengine::Macros macros = sqlengine::DefaultMacros();
  macros["timeBucket"] = bucket;
  macros["unixEpochBucket"] = bucket;
  sqlengine::Query q;
  q.RawSQL = std::string(text);
  q.TimeRange.From = core::Time::FromUnixNanos(fromNanos);
  q.TimeRange.To = core::Time::FromUnixNanos(toNanos);
  q.Interval = std::chrono::nanoseconds(toNanos);  // any interval, negative ones too
  sqlengine::Interpolated out = sqlengine::Interpolate(macros, q);
  if (out.fill) {
    require(!out.err);
    checkRangeFill(*out.fill, q.TimeRange.From, q.TimeRange.To);
  }
  return 0;
}
