#include "odbc/values.h"

#include <climits>
#include <cstdio>

namespace orbiq::odbc {

CellKind CellKindOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_TINYINT:
      return CellKind::Int32;
    case SQL_BIGINT:
      return CellKind::Int64;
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

std::string GuidText(const SQLGUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (months and days may be out of range only
// as far as the C library would normalise them; callers pass driver-checked dates).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

core::Time LocalClock::At(int year, int month, int day, int hour, int minute, int second,
                          int64_t nanos) {
  // Out-of-range fields (a leap second, for one) are left to the C library's normalisation.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || nanos < 0 || nanos >= 1000000000) {
    return core::Time::FromLocal(year, month, day, hour, minute, second, nanos);
  }
  const int64_t dateKey = (int64_t{year} << 9) | (month << 5) | day;
  if (dateKey != dateKey_) {
    dateKey_ = dateKey;
    days_ = daysFromCivil(year, month, day);
  }
  const int64_t wall = days_ * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  const int64_t key = floorDiv(wall, 3600);
  if (key != hourKey_) {
    const int64_t start = key * 3600;
    core::Time first = core::Time::FromLocal(year, month, day, hour, 0, 0);
    core::Time last = core::Time::FromLocal(year, month, day, hour, 59, 59);
    const int64_t firstOffset = start - first.UnixSeconds();
    const int64_t lastOffset = start + 3599 - last.UnixSeconds();
    hourKey_ = key;
    offset_ = static_cast<int32_t>(firstOffset);
    steady_ = firstOffset == lastOffset && first.OffsetSeconds() == firstOffset &&
              last.OffsetSeconds() == lastOffset;
  }
  if (!steady_) return core::Time::FromLocal(year, month, day, hour, minute, second, nanos);
  return core::Time::FromUnix(wall - offset_, nanos, offset_);
}

core::Time DateValue(const SQL_DATE_STRUCT& d, LocalClock& clock) {
  return clock.At(d.year, d.month, d.day, 0, 0, 0, 0);
}

core::Time TimeOfDayValue(const SQL_TIME_STRUCT& t, LocalClock& clock) {
  return clock.At(1970, 1, 1, t.hour, t.minute, t.second, 0);
}

core::Time TimestampValue(const SQL_TIMESTAMP_STRUCT& ts, LocalClock& clock) {
  return clock.At(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction);
}

core::Time Time2Value(const SsTime2& t, LocalClock& clock) {
  return clock.At(1970, 1, 1, t.hour, t.minute, t.second, t.fraction);
}

}  // namespace orbiq::odbc
