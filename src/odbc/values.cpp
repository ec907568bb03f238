/*
 * Turns cells fetched through ODBC into the layer's values: the SQL type picks a CellKind, and the
 * helpers convert UTF-16, raw bytes, GUIDs and date or time fields. Temporal values go through
 * ZoneClock: structures reach At directly, while ParseTemporalText first reads and checks text
 * with a TextCursor. When At finds no match in its cache it falls back to atAnyHour, which
 * refreshes the date, hour and offset that later calls reuse. Malformed text yields nullopt,
 * whereas structure fields out of range are left to the zone to carry over.
 */
#include "odbc/values.h"

#include <climits>
#include <cstdio>
#include <utility>

namespace orbiq::odbc {

CellKind CellKindOf(SQLSMALLINT sqlType, bool isUnsigned) {
  switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
      return CellKind::Int64;
    case SQL_BIGINT:
      return isUnsigned ? CellKind::Uint64 : CellKind::Int64;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return CellKind::Float64;
    case SQL_BIT:
      return CellKind::Bool;
    case SQL_TYPE_DATE:
      return CellKind::Date;
    case SQL_TYPE_TIME:
      return CellKind::TimeOfDay;
    case SQL_TYPE_TIMESTAMP:
      return CellKind::Timestamp;
    case kSqlSsTime2:
      return CellKind::Time2;
    case SQL_GUID:
      return CellKind::Guid;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      return CellKind::Chars;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return CellKind::Binary;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case kSqlSsXml:
      return CellKind::WideChars;
    default:
      return CellKind::Unsupported;
  }
}

std::string Utf16ToUtf8(const SQLWCHAR* units, size_t count) {
  std::string out;
  out.reserve(count);
  // Appends one code point in one to four bytes, the lead byte holding the top bits and the others
  // six bits apiece: U+20AC becomes E2 82 AC.
  auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    // The bound on i + 1 comes before the reads of the next unit, so a high surrogate at the end
    // of the text becomes U+FFFD. A pair joins into one code point: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(2 + 2 * bytes.size());
  out[0] = '\\';
  out[1] = 'x';
  size_t k = 2;
  // The bytes are taken as unsigned so that b >> 4 stays within 0 to 15; a negative char would
  // index before kDigits.
  for (unsigned char b : bytes) {
    out[k++] = kDigits[b >> 4];
    out[k++] = kDigits[b & 0xF];
  }
  return out;
}

std::string GuidText(const SQLGUID& g) {
  // The text takes 36 characters and a terminating zero.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

namespace {

// Division rounding down, where C++ rounds toward zero: -1 / 400 is 0, but floorDiv(-1, 400) is
// -1. This keeps yoe within 0 to 399 for negative years too.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (months and days may be out of range only
// as far as the C library would normalise them; callers pass driver-checked dates).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no month's start.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // 0000-03-01. For that date era is 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

// Null is replaced here, since the methods use zone_ without checking it.
ZoneClock::ZoneClock(std::shared_ptr<const core::TimeZone> zone)
    : zone_(zone ? std::move(zone) : core::TimeZone::Local()) {}

core::Time ZoneClock::atAnyHour(int year, int month, int day, int hour, int minute, int second,
                                int64_t nanos) {
  // Out-of-range fields (a leap second, for one) carry over as the zone's FromCivil has them.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || nanos < 0 || nanos >= 1000000000) {
    return zone_->FromCivil(year, month, day, hour, minute, second, nanos);
  }
  // The day takes the low 5 bits and the month the 4 above, which the range check before keeps
  // from overlapping. The inline At packs its key the same way, so both must change together.
  const int64_t dateKey = (int64_t{year} << 9) | (month << 5) | day;
  if (dateKey != dateKey_) {
    dateKey_ = dateKey;
    days_ = daysFromCivil(year, month, day);
  }
  const int64_t wall = days_ * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  const int64_t key = days_ * 24 + hour;  // floorDiv(wall, 3600): the fields are in range here
  if (key != hourKey_) {
    // The hour is steady when its first and last second read with one offset, which is the
    // zone's own at both: not so in a gap, where a wall time is read with the offset before it.
    const int64_t start = key * 3600;
    const int64_t first = zone_->UnixFromWall(start);
    const int64_t last = zone_->UnixFromWall(start + 3599);
    const int64_t firstOffset = start - first;
    hourKey_ = key;
    offset_ = static_cast<int32_t>(firstOffset);
    // In New York the hour from 02:00 on 2024-03-10 is skipped: its first second is read with
    // -18000, but the zone is at -14400 at that instant, so the hour is not steady.
    steady_ = start + 3599 - last == firstOffset && zone_->OffsetAt(first) == firstOffset &&
              zone_->OffsetAt(last) == firstOffset;
  }
  if (!steady_) {
    const int64_t unix = zone_->UnixFromWall(wall);
    return core::Time::FromUnix(unix, nanos, zone_->OffsetAt(unix));
  }
  return core::Time::FromUnix(wall - offset_, nanos, offset_);
}

core::Time ZoneClock::atAnyHour(const SQL_TIMESTAMP_STRUCT& ts) {
  // With every field in range, At leaves this hour cached.
  const bool inRange = ts.month >= 1 && ts.month <= 12 && ts.day >= 1 && ts.day <= 31 &&
                       ts.hour < 24 && ts.minute < 60 && ts.second < 60 && ts.fraction < 1000000000;
  core::Time t = At(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction);
  // Fields out of range bypass the cache, so hourKey_ may then belong to another hour and must not
  // be tied to this structure.
  timestampHourKnown_ = inRange && steady_;
  timestampHour_ = HourOf(ts);
  timestampHourStart_ = hourKey_ * 3600 - offset_;
  return t;
}

core::Time DateValue(const SQL_DATE_STRUCT& d, ZoneClock& clock) {
  return clock.At(d.year, d.month, d.day, 0, 0, 0, 0);
}

core::Time TimeOfDayValue(const SQL_TIME_STRUCT& t, ZoneClock& clock) {
  return clock.At(1970, 1, 1, t.hour, t.minute, t.second, 0);
}

core::Time Time2Value(const SsTime2& t, ZoneClock& clock) {
  return clock.At(1970, 1, 1, t.hour, t.minute, t.second, t.fraction);
}

namespace {

// A reader of the digits and signs of one temporal text.
struct TextCursor {
  std::string_view s;
  size_t i = 0;

  bool done() const { return i == s.size(); }
  bool take(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // At least `minDigits` and at most `maxDigits` decimal digits.
  std::optional<int64_t> number(size_t minDigits, size_t maxDigits) {
    size_t start = i;
    int64_t v = 0;
    while (i < s.size() && i - start < maxDigits && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      ++i;
    }
    if (i - start < minDigits) return std::nullopt;
    return v;
  }
  // An optional fraction of a second after "." (up to nine digits count; more are dropped).
  std::optional<int64_t> fraction() {
    if (!take('.')) return 0;
    int64_t nanos = 0;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (digits < 9) nanos = nanos * 10 + (s[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) nanos *= 10;
    return nanos;
  }
};

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t daysInMonth(int64_t y, int64_t m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

struct ClockTime {
  int64_t hour = 0, minute = 0, second = 0, nanos = 0;
  // Kept apart from the hour because "-00:30:00" has hour 0, which cannot carry a sign.
  bool negative = false;
};

// "[-]H+:MM[:SS[.f]]"; `withinDay` also requires 00:00:00 <= value < 24:00:00.
std::optional<ClockTime> parseClock(TextCursor& c, bool withinDay) {
  ClockTime t;
  t.negative = !withinDay && c.take('-');
  auto hour = c.number(1, withinDay ? 2 : 9);
  if (!hour || !c.take(':')) return std::nullopt;
  auto minute = c.number(2, 2);
  if (!minute) return std::nullopt;
  int64_t second = 0, nanos = 0;
  if (c.take(':')) {
    auto s = c.number(2, 2);
    // A missing second leaves f empty as well, so the one check below covers both before *s is
    // read.
    auto f = s ? c.fraction() : std::nullopt;
    if (!f) return std::nullopt;
    second = *s;
    nanos = *f;
  }
  if (*minute > 59 || second > 59 || (withinDay && *hour > 23)) return std::nullopt;
  t.hour = *hour;
  t.minute = *minute;
  t.second = second;
  t.nanos = nanos;
  return t;
}

}  // namespace

std::optional<core::Time> ParseTemporalText(CellKind kind, std::string_view text,
                                            ZoneClock& clock) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  TextCursor c{text};
  // The search for "-" starts at 1 to pass over a leading sign, and a character not found counts
  // as the largest position. "2024-03-01" has no ":" and so is a date; "-01:00:00.5" has no later
  // "-" and so is a time.
  const bool dateFirst = text.size() >= 5 && text.find(':') > text.find('-', 1);
  if (!dateFirst) {
    // A time of day: its duration from 1970-01-01 00:00:00 in the clock's zone.
    auto t = parseClock(c, false);
    if (!t || !c.done()) return std::nullopt;
    int64_t nanos = ((t->hour * 60 + t->minute) * 60 + t->second) * 1000000000 + t->nanos;
    // The sign covers the fraction too: "-01:00:00.5" lies 3600.5 seconds before the start.
    if (t->negative) nanos = -nanos;
    return clock.At(1970, 1, 1, 0, 0, 0, 0).Add(nanos);
  }
  // At most nine digits, so the year fits the int it is cast to below.
  auto year = c.number(4, 9);
  if (!year || !c.take('-')) return std::nullopt;
  auto month = c.number(1, 2);
  if (!month || !c.take('-')) return std::nullopt;
  auto day = c.number(1, 2);
  if (!day) return std::nullopt;
  // The month is checked before daysInMonth uses it as an index. "0000-00-00" already fails on the
  // year.
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) {
    return std::nullopt;
  }
  ClockTime t;
  if (!c.done()) {
    if (!c.take(' ') && !c.take('T')) return std::nullopt;
    auto clockPart = parseClock(c, true);
    if (!clockPart) return std::nullopt;
    t = *clockPart;
  }
  if (!c.done()) return std::nullopt;
  // The date has been checked by now even though a time column drops it: "2024-03-01 09:30:00"
  // becomes 09:30 on 1970-01-01, while "2024-02-30 09:30:00" gives nothing. A date without a time
  // part becomes midnight.
  if (kind == CellKind::TimeOfDay || kind == CellKind::Time2) {
    return clock.At(1970, 1, 1, static_cast<int>(t.hour), static_cast<int>(t.minute),
                    static_cast<int>(t.second), t.nanos);
  }
  return clock.At(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day),
                  static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second),
                  t.nanos);
}

}  // namespace orbiq::odbc
