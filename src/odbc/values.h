// Conversions of ODBC C buffers into the layer's values: UTF-16 text to UTF-8, GUIDs as text,
// date and time structures as local times, and the column classification by SQL type.
// Pure functions; thread-safe.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/time.h"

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
  Int32,      // SMALLINT, INTEGER, TINYINT
  Int64,      // BIGINT
  Float64,    // NUMERIC, DECIMAL, FLOAT, REAL, DOUBLE
  Bool,       // BIT
  Date,       // TYPE_DATE
  TimeOfDay,  // TYPE_TIME
  Timestamp,  // TYPE_TIMESTAMP
  Time2,      // kSqlSsTime2
  Guid,       // GUID
  Chars,      // CHAR, VARCHAR, LONGVARCHAR: bytes as sent
  Binary,     // BINARY, VARBINARY, LONGVARBINARY: bytes as sent
  WideChars,  // WCHAR, WVARCHAR, WLONGVARCHAR, kSqlSsXml: UTF-16 to UTF-8
  Unsupported,
};

CellKind CellKindOf(SQLSMALLINT sqlType);

// UTF-16 code units (host order) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const SQLWCHAR* units, size_t count);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
std::string GuidText(const SQLGUID& guid);

// Local civil times to instants, as core::Time::FromLocal gives them, but remembering the
// zone's offset for the last local hour seen: asking the C library per cell is slow, and results
// mostly come in time order. An hour in which the offset changes is always asked anew. One
// object per reader; not thread-safe.
class LocalClock {
 public:
  core::Time At(int year, int month, int day, int hour, int minute, int second, int64_t nanos);

 private:
  int64_t hourKey_ = INT64_MIN;  // the cached hour: local wall time as if UTC, in hours
  int32_t offset_ = 0;
  bool steady_ = false;  // one offset for the whole cached hour
  // The last civil date seen, packed, and its day number since 1970-01-01.
  int64_t dateKey_ = INT64_MIN;
  int64_t days_ = 0;
};

// Times in the process's local zone. A time of day stands on 1970-01-01: frames and their
// encodings carry instants as nanoseconds since the Unix epoch, which cannot reach year 1.
core::Time DateValue(const SQL_DATE_STRUCT& d, LocalClock& clock);
core::Time TimeOfDayValue(const SQL_TIME_STRUCT& t, LocalClock& clock);  // whole seconds
core::Time TimestampValue(const SQL_TIMESTAMP_STRUCT& ts, LocalClock& clock);
core::Time Time2Value(const SsTime2& t, LocalClock& clock);  // with nanoseconds

}  // namespace orbiq::odbc
