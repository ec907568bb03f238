// TimeValueReader: reads the time values a driver hands over as text or numbers. Text is a date
// and time as SQLite writes it or in ISO 8601; a number, or text that is one, counts Unix epoch
// seconds. A wall time without an offset is read in the reader's zone. One reader per task: it
// keeps small caches (the zone's offset by day, the last date read) and is not safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/time.h"
#include "core/time_zone.h"

namespace orbiq::data {

class TimeValueReader {
 public:
  // `zone` must outlive the reader.
  explicit TimeValueReader(const core::TimeZone& zone);

  // "YYYY-MM-DD" (midnight), "YYYY-MM-DD HH:MM[:SS[.fraction]]" with " " or "T" between date and
  // time, optionally followed by "Z" or an offset "+HH", "+HHMM", "+HH:MM", "+HHMMSS" or
  // "+HH:MM:SS" (or "-"); without one the wall time is read in the zone (a time in a gap or an
  // overlap as core::TimeZone::UnixFromWall reads it). Fraction digits beyond nanoseconds are
  // dropped. Otherwise a decimal number as for FromNumber ("1700000000", "-86400.25", "1.7e12"),
  // read exactly. Spaces and tabs around the text are ignored. Anything else: nullopt.
  std::optional<core::Time> FromText(std::string_view text);
  // Unix epoch seconds; a magnitude of 1e11 or more counts milliseconds. NaN, infinities and
  // instants outside the years 1 to 9999 give nullopt. A float is read as the shortest decimal
  // that gives it back (so 1700000000.123 is .123 s, not the nearest binary fraction).
  std::optional<core::Time> FromNumber(double value);
  std::optional<core::Time> FromNumber(float value);
  std::optional<core::Time> FromInteger(int64_t value);
  std::optional<core::Time> FromUnsigned(uint64_t value);

 private:
  // The instant of a wall time of the zone (on the wall day `day`, days since 1970-01-01), and
  // the zone's offset at that instant.
  int64_t unixFromWall(int64_t wallSeconds, int64_t day, int32_t& offset);
  // The zone's offset through the wall day `day` (days since 1970-01-01), or kOffsetVaries
  // when it changes near that day.
  int32_t offsetThroughDay(int64_t day) const;
  std::optional<core::Time> fromDateTime(std::string_view text);
  std::optional<core::Time> fromDecimal(std::string_view text);

  static constexpr int32_t kOffsetVaries = INT32_MIN;
  static constexpr size_t kCachedDays = 64;
  struct CachedDay {
    int64_t day = INT64_MIN;
    int32_t offset = 0;
  };

  const core::TimeZone& zone_;
  const bool fixed_;
  const int32_t fixedOffset_;
  // Direct-mapped by day: rows usually come in time order, or at least many to a day.
  CachedDay days_[kCachedDays];
  // The date of the last text read ("YYYY-MM-DD") and its days since 1970-01-01, for the same
  // reason.
  char lastDate_[10] = {};
  int64_t lastDays_ = 0;
};

}  // namespace orbiq::data
