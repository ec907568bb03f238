// TimeZone: how the wall-clock times of one zone map to instants: UTC, a fixed offset, a zone of
// the system's zone database (/usr/share/zoneinfo, read once when first loaded), or the process's
// own zone (found as the C library finds it: TZ, else /etc/localtime). Values without a zone of
// their own (a DATE or TIMESTAMP column, a text time without an offset) are read in the zone a data
// source names. Immutable once made; one value serves any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "core/time.h"

namespace orbiq::core {

// "invalid timezone"
extern const Error ErrorInvalidTimeZone;

class TimeZone {
 public:
  virtual ~TimeZone() = default;
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

  // The zone a setting names: empty for the process's zone (Local()); "UTC"; a fixed offset
  // "+HH:MM" or "-HH:MM" of at most 14 hours; or a name of the system zone database such as
  // "Europe/Berlin" (letters, digits and "_", "-", "+", in parts separated by "/"). Anything else,
  // a name the database does not hold included, fails with ErrorInvalidTimeZone.
  static Result<std::shared_ptr<const TimeZone>> Load(std::string_view name);
  static const std::shared_ptr<const TimeZone>& Local();
  static const std::shared_ptr<const TimeZone>& UTC();
  static std::shared_ptr<const TimeZone> Fixed(int32_t offsetSeconds);

  // As Load was given it: "" for the process's zone, "UTC", "+02:00", "Europe/Berlin".
  const std::string& Name() const { return name_; }
  // Whether the offset is the same at every instant (UTC and fixed offsets).
  virtual bool IsFixed() const = 0;
  // The UTC offset in seconds at an instant.
  virtual int32_t OffsetAt(int64_t unixSeconds) const = 0;

  // The instant of a wall-clock time of this zone, given as seconds since 1970-01-01 00:00:00 of
  // the wall clock (as if it were UTC). A time in a gap (the hour skipped when clocks go forward)
  // is read with the offset from before the gap, so it lands as far past the gap's start as it
  // names: 02:30 on Berlin's spring day is 03:30 CEST. A time in an overlap (the hour that
  // happens twice when clocks go back) is the later of its two instants, in standard time.
  // PostgreSQL reads such times the same way.
  int64_t UnixFromWall(int64_t wallSeconds) const;
  // The same from calendar fields (out-of-range fields carry over as in Time::FromUTC); the
  // result is expressed in this zone (its offset set).
  Time FromCivil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                 int64_t nanos = 0) const;
  // The instant `t` expressed in this zone.
  Time In(const Time& t) const { return t.In(OffsetAt(t.UnixSeconds())); }

  // A change of the zone's offset: from the instant `at` on, `after` holds instead of `before`.
  struct Transition {
    int64_t at;
    int32_t before;
    int32_t after;
    friend bool operator==(const Transition&, const Transition&) = default;
  };
  // The changes in (from, to], in order: for SQL that must know where the offset changes within
  // a time range. About two a year in zones with daylight saving: the caller bounds the range.
  virtual std::vector<Transition> Transitions(int64_t from, int64_t to) const = 0;

 protected:
  explicit TimeZone(std::string name) : name_(std::move(name)) {}

 private:
  const std::string name_;
};

}  // namespace orbiq::core
