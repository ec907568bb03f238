// Time: an instant (seconds and nanoseconds since the Unix epoch) plus the UTC offset of the zone
// it was expressed in. The zero Time is 0001-01-01 00:00:00 UTC. Local time means the process's
// zone (TZ / localtime_r). Plain value type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orbiq::core {

class Time {
 public:
  // The zero time, 0001-01-01 00:00:00 UTC.
  Time() = default;

  static Time Now();  // in the process's local zone
  static Time FromUnix(int64_t seconds, int64_t nanos = 0, int32_t offsetSeconds = 0);
  static Time FromUnixNanos(int64_t nanos, int32_t offsetSeconds = 0);
  static Time FromUnixMilli(int64_t millis, int32_t offsetSeconds = 0);
  // From calendar fields (proleptic Gregorian); `nanos` may exceed a second.
  static Time FromUTC(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int64_t nanos = 0);
  static Time FromLocal(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int64_t nanos = 0);
  // RFC 3339 ("2024-03-01T09:30:00Z", "2024-03-01T09:30:00.5+01:00").
  static Result<Time> ParseRFC3339(std::string_view text);

  int64_t UnixSeconds() const { return seconds_; }
  int32_t Nanosecond() const { return nanos_; }  // 0 ... 999999999
  // Nanoseconds since the epoch; wraps around outside the int64 range (about 1678 to 2262).
  int64_t UnixNanos() const;
  int64_t UnixMilli() const;  // rounded down
  int32_t OffsetSeconds() const { return offset_; }
  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }

  Time UTC() const { return In(0); }
  Time Local() const;
  Time In(int32_t offsetSeconds) const;
  Time Add(int64_t nanos) const;

  // Instants only, zones ignored.
  bool Before(const Time& o) const { return compare(o) < 0; }
  bool After(const Time& o) const { return compare(o) > 0; }
  bool Equal(const Time& o) const { return compare(o) == 0; }
  // Instant and zone.
  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_ && a.offset_ == b.offset_;
  }
  friend bool operator!=(const Time& a, const Time& b) { return !(a == b); }

  struct Civil {
    int year, month, day, hour, minute, second;
    int32_t nanos;
  };
  Civil ToCivil() const;  // in the time's own zone

  // "2024-03-01T09:30:00Z" (whole seconds; "Z" for offset 0, else "+01:00").
  std::string FormatRFC3339() const;
  // "2024-03-01T09:30:00.123456+01:00" (microseconds, "Z" for offset 0).
  std::string FormatRFC3339Micro() const;
  // Default text form: "2024-03-01 09:30:00.5 +0100" (fraction without trailing zeros,
  // left out when zero; "+0000 UTC" for offset 0).
  std::string String() const;

  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z

 private:
  int compare(const Time& o) const {
    if (seconds_ != o.seconds_) return seconds_ < o.seconds_ ? -1 : 1;
    if (nanos_ != o.nanos_) return nanos_ < o.nanos_ ? -1 : 1;
    return 0;
  }
  int64_t seconds_ = kZeroSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

// The process zone's UTC offset at an instant.
int32_t LocalOffsetAt(int64_t unixSeconds);

// Whether the exact nanoseconds since the epoch of `t` fit in int64, from
// 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z: the instants that
// UnixNanos gives without wrapping and a nanosecond frame time field holds as they are.
bool FitsUnixNanos(const Time& t);

}  // namespace orbiq::core
