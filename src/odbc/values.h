// Conversions of ODBC C buffers into the layer's values: UTF-16 text to UTF-8, GUIDs as text,
// date and time structures as wall times of a zone, and the column classification by SQL type.
// Pure functions, thread-safe; a ZoneClock belongs to one reader.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"
#include "core/time_zone.h"

namespace orbiq::odbc {

// SQL type codes that sqlext.h does not name.
constexpr SQLSMALLINT kSqlSsXml = -152;    // treated as wide text
constexpr SQLSMALLINT kSqlSsTime2 = -154;  // time of day with a fraction

// The time-of-day structure drivers send for kSqlSsTime2.
struct SsTime2 {
  SQLUSMALLINT hour;
  SQLUSMALLINT minute;
  SQLUSMALLINT second;
  SQLUINTEGER fraction;  // nanoseconds
};

// How a column's cells become values.
enum class CellKind {
  Int64,      // TINYINT, SMALLINT, INTEGER, BIGINT, and their unsigned forms but BIGINT's
  Uint64,     // BIGINT UNSIGNED
  Float64,    // NUMERIC, DECIMAL, FLOAT, REAL, DOUBLE
  Bool,       // BIT
  Date,       // TYPE_DATE
  TimeOfDay,  // TYPE_TIME
  Timestamp,  // TYPE_TIMESTAMP
  Time2,      // kSqlSsTime2
  Guid,       // GUID
  Chars,      // CHAR, VARCHAR, LONGVARCHAR: bytes as sent
  Binary,     // BINARY, VARBINARY, LONGVARBINARY: text in hex form (HexText)
  WideChars,  // WCHAR, WVARCHAR, WLONGVARCHAR, kSqlSsXml: UTF-16 to UTF-8
  Unsupported,
};

// `isUnsigned`: the driver reports the column unsigned (SQL_DESC_UNSIGNED; only integer types
// are asked, since drivers call every non-numeric column unsigned too). Every integer column is
// read as 64 bits, whatever size its SQL type names: the SQLite driver calls INTEGER columns and
// expressions SQL_INTEGER but holds 64-bit values in them. Unsigned ones up to INTEGER fit
// Int64; unsigned BIGINT is Uint64.
CellKind CellKindOf(SQLSMALLINT sqlType, bool isUnsigned = false);

// Bytes as text in PostgreSQL's hex form: "\x" followed by two lower-case hex digits per byte,
// so no byte is lost and the text is valid UTF-8.
std::string HexText(std::string_view bytes);

// UTF-16 code units (host order) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const SQLWCHAR* units, size_t count);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
std::string GuidText(const SQLGUID& guid);

// Wall-clock times of one zone to instants, as core::TimeZone::FromCivil reads them (a time in a
// gap counts on from before the gap, one in an overlap is the later instant), remembering the
// zone's offset for the last wall-clock hour seen: asking the zone per cell is slow, and results
// mostly come in time order. An hour in which the offset changes is read cell by cell. One
// object per reader; not thread-safe.
class ZoneClock {
 public:
  // Null: the process's zone.
  explicit ZoneClock(std::shared_ptr<const core::TimeZone> zone = nullptr);

  const core::TimeZone& Zone() const { return *zone_; }
  core::Time At(int year, int month, int day, int hour, int minute, int second, int64_t nanos) {
    // Inline for the common case: fields in range, on the day and in the hour of a conversion
    // before, an hour without an offset change.
    if (steady_ && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour < 24 &&
        minute >= 0 && minute < 60 && second >= 0 && second < 60 && nanos >= 0 &&
        nanos < 1000000000 && ((int64_t{year} << 9) | (month << 5) | day) == dateKey_ &&
        days_ * 24 + hour == hourKey_) {
      const int64_t wall = hourKey_ * 3600 + int64_t{minute} * 60 + second;
      return core::Time::FromUnix(wall - offset_, nanos, offset_);
    }
    return atAnyHour(year, month, day, hour, minute, second, nanos);
  }
  // A timestamp structure's instant, as At gives it; cheaper for cells of one hour in a row.
  core::Time At(const SQL_TIMESTAMP_STRUCT& ts) {
    if (timestampHourKnown_ && HourOf(ts) == timestampHour_ && ts.minute < 60 && ts.second < 60 &&
        ts.fraction < 1000000000) {
      return core::Time::FromUnix(timestampHourStart_ + ts.minute * 60 + ts.second, ts.fraction,
                                  offset_);
    }
    return atAnyHour(ts);
  }
  // The year, month, day and hour of a timestamp structure as one number (its first 8 bytes).
  static uint64_t HourOf(const SQL_TIMESTAMP_STRUCT& ts) {
    static_assert(offsetof(SQL_TIMESTAMP_STRUCT, minute) == sizeof(uint64_t));
    uint64_t hour;
    std::memcpy(&hour, &ts, sizeof hour);
    return hour;
  }

 private:
  core::Time atAnyHour(int year, int month, int day, int hour, int minute, int second,
                       int64_t nanos);
  // At of a structure outside the hour it remembers; remembers the structure's hour.
  core::Time atAnyHour(const SQL_TIMESTAMP_STRUCT& ts);

  std::shared_ptr<const core::TimeZone> zone_;
  int64_t hourKey_ = INT64_MIN;  // the cached hour: wall time as if UTC, in hours
  int32_t offset_ = 0;
  bool steady_ = false;  // one offset for the whole cached hour
  // The last civil date seen, packed, and its day number since 1970-01-01.
  int64_t dateKey_ = INT64_MIN;
  int64_t days_ = 0;
  // The cached hour as a timestamp structure's HourOf, and its first second as an instant.
  bool timestampHourKnown_ = false;
  uint64_t timestampHour_ = 0;
  int64_t timestampHourStart_ = 0;
};

// Times in the clock's zone. A time of day stands on 1970-01-01: frames and their encodings
// carry instants as nanoseconds since the Unix epoch, which cannot reach year 1.
core::Time DateValue(const SQL_DATE_STRUCT& d, ZoneClock& clock);
core::Time TimeOfDayValue(const SQL_TIME_STRUCT& t, ZoneClock& clock);  // whole seconds
inline core::Time TimestampValue(const SQL_TIMESTAMP_STRUCT& ts, ZoneClock& clock) {
  return clock.At(ts);
}
core::Time Time2Value(const SsTime2& t, ZoneClock& clock);  // with nanoseconds

// A date, time or timestamp cell in the text form databases send ("2024-03-01",
// "2024-03-01 09:30:05.123456", with "T" in place of the blank too, "838:59:59", "-01:00:00.5"),
// read by our own rules instead of the driver's: nothing for a zero or otherwise impossible date
// (month 0, February 30, ...) and for text of no such form. A time of day is the duration from
// 1970-01-01 00:00:00 in the clock's zone, whatever its sign and length, like every TIME. A
// timestamp's time part must lie within a day. A date or timestamp text is read for a TIME
// column too (its time of day), and a time text for a TIMESTAMP column (on 1970-01-01).
std::optional<core::Time> ParseTemporalText(CellKind kind, std::string_view text, ZoneClock& clock);

}  // namespace orbiq::odbc
