#include "data/time_values.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/civil.h"

namespace orbiq::data {
namespace {

using core::Time;

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosInSecond = 1000000000;
// Epoch numbers are read as instants of the years 1 to 9999 only.
constexpr int64_t kFirstSecond = Time::kZeroSeconds;  // 0001-01-01T00:00:00Z
constexpr int64_t kLastSecond = 253402300799;         // 9999-12-31T23:59:59Z
constexpr int64_t kMillisFrom = 100000000000;         // 1e11: from here on, milliseconds
// Significant digits a uint64 mantissa always holds.
constexpr int kMantissaDigits = 19;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<Time> inYears1To9999(const Time& t) {
  if (t.UnixSeconds() < kFirstSecond || t.UnixSeconds() > kLastSecond) return std::nullopt;
  return t;
}

unsigned __int128 powerOfTen(int n) {
  unsigned __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The two digits at p as a number, or -1.
[[gnu::always_inline]] inline int twoDigits(const char* p) {
  const unsigned tens = static_cast<unsigned char>(p[0]) - unsigned{'0'};
  const unsigned ones = static_cast<unsigned char>(p[1]) - unsigned{'0'};
  return tens > 9 || ones > 9 ? -1 : static_cast<int>(tens * 10 + ones);
}

// A cursor over one text value; every read checks the end. Inlined: it runs for every value of
// a column.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  [[gnu::always_inline]] bool done() const { return pos_ == text_.size(); }
  [[gnu::always_inline]] char peek() const { return done() ? '\0' : text_[pos_]; }
  [[gnu::always_inline]] bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Exactly `width` decimal digits.
  [[gnu::always_inline]] bool number(int width, int& out) {
    if (text_.size() - pos_ < static_cast<size_t>(width)) return false;
    out = 0;
    for (int i = 0; i < width; ++i, ++pos_) {
      if (!isDigit(text_[pos_])) return false;
      out = out * 10 + (text_[pos_] - '0');
    }
    return true;
  }
  // One or more digits as nanoseconds of a fraction; digits past the ninth are dropped.
  [[gnu::always_inline]] bool fraction(int64_t& nanos) {
    const size_t start = pos_;
    int64_t scale = kNanosInSecond / 10;
    nanos = 0;
    for (; !done() && isDigit(text_[pos_]); ++pos_) {
      nanos += (text_[pos_] - '0') * scale;
      scale /= 10;
    }
    return pos_ > start;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// "Z", or "+HH", "+HHMM", "+HH:MM", "+HHMMSS", "+HH:MM:SS" (or "-"), as seconds east of UTC.
bool readOffset(Cursor& in, int32_t& offset) {
  if (in.take('Z') || in.take('z')) {
    offset = 0;
    return true;
  }
  const char sign = in.peek();
  if (!in.take('+') && !in.take('-')) return false;
  int hours = 0, minutes = 0, seconds = 0;
  if (!in.number(2, hours)) return false;
  if (!in.done()) {
    const bool colon = in.take(':');
    if (!in.number(2, minutes)) return false;
    if (!in.done()) {
      if (colon && !in.take(':')) return false;
      if (!in.number(2, seconds)) return false;
    }
  }
  if (hours > 23 || minutes > 59 || seconds > 59) return false;
  offset = hours * 3600 + minutes * 60 + seconds;
  if (sign == '-') offset = -offset;
  return true;
}

// "YYYY-MM-DD" at p as days since 1970-01-01, if it is a date of the years 1 to 9999.
std::optional<int64_t> readDate(const char* p) {
  if (p[4] != '-' || p[7] != '-') return std::nullopt;
  const int century = twoDigits(p), yearOfCentury = twoDigits(p + 2);
  const int month = twoDigits(p + 5), day = twoDigits(p + 8);
  if ((century | yearOfCentury | month | day) < 0) return std::nullopt;
  const int year = century * 100 + yearOfCentury;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > core::DaysInMonth(month, year)) {
    return std::nullopt;
  }
  return core::DaysFromCivil(year, month, day);
}

}  // namespace

TimeValueReader::TimeValueReader(const core::TimeZone& zone)
    : zone_(zone), fixed_(zone.IsFixed()), fixedOffset_(zone.IsFixed() ? zone.OffsetAt(0) : 0) {}

// Inlined into the parse of every wall time.
[[gnu::always_inline]] inline int64_t TimeValueReader::unixFromWall(int64_t wallSeconds,
                                                                    int64_t day, int32_t& offset) {
  if (fixed_) {
    offset = fixedOffset_;
    return wallSeconds - fixedOffset_;
  }
  CachedDay& cached = days_[static_cast<uint64_t>(day) % kCachedDays];
  if (cached.day != day) [[unlikely]] {
    cached.day = day;
    cached.offset = offsetThroughDay(day);
  }
  if (cached.offset == kOffsetVaries) [[unlikely]] {
    const int64_t unix = zone_.UnixFromWall(wallSeconds);
    offset = zone_.OffsetAt(unix);
    return unix;
  }
  offset = cached.offset;
  return wallSeconds - cached.offset;
}

int32_t TimeValueReader::offsetThroughDay(int64_t day) const {
  // The day's wall times are instants within about a day of its UTC span, and UnixFromWall
  // looks at the offsets a day either side of those: three days around cover both.
  const int64_t start = day * kSecondsPerDay;
  if (!zone_.Transitions(start - 3 * kSecondsPerDay, start + 4 * kSecondsPerDay).empty()) {
    return kOffsetVaries;
  }
  return zone_.OffsetAt(start);
}

std::optional<Time> TimeValueReader::FromText(std::string_view text) {
  text = trimBlanks(text);
  const bool dateShape = text.size() >= 5 && isDigit(text[0]) && isDigit(text[1]) &&
                         isDigit(text[2]) && isDigit(text[3]) && text[4] == '-';
  return dateShape ? fromDateTime(text) : fromDecimal(text);
}

std::optional<Time> TimeValueReader::FromNumber(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0) {  // 2^53: exact
    return FromInteger(static_cast<int64_t>(value));
  }
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  return fromDecimal(std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

std::optional<Time> TimeValueReader::FromNumber(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (std::trunc(value) == value && std::fabs(value) < 16777216.0f) {  // 2^24: exact
    return FromInteger(static_cast<int64_t>(value));
  }
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  return fromDecimal(std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

std::optional<Time> TimeValueReader::FromInteger(int64_t value) {
  const bool millis = value >= kMillisFrom || value <= -kMillisFrom;
  return inYears1To9999(millis ? Time::FromUnixMilli(value) : Time::FromUnix(value));
}

std::optional<Time> TimeValueReader::FromUnsigned(uint64_t value) {
  if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return FromInteger(static_cast<int64_t>(value));
}

// Fixed positions up to the seconds (FromText saw four digits and "-"), a cursor for the rest:
// this runs for every value of a column.
std::optional<Time> TimeValueReader::fromDateTime(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  if (n < 10) return std::nullopt;
  if (std::memcmp(p, lastDate_, sizeof lastDate_) != 0) {
    const std::optional<int64_t> days = readDate(p);
    if (!days) return std::nullopt;
    std::memcpy(lastDate_, p, sizeof lastDate_);
    lastDays_ = *days;
  }
  const int64_t days = lastDays_;
  int hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  bool hasOffset = false;
  int32_t offset = 0;
  if (n > 10) {
    if (n < 16 || (p[10] != ' ' && p[10] != 'T' && p[10] != 't') || p[13] != ':') {
      return std::nullopt;
    }
    hour = twoDigits(p + 11);
    minute = twoDigits(p + 14);
    size_t pos = 16;
    if (pos < n && p[pos] == ':') {
      if (n < 19) return std::nullopt;
      second = twoDigits(p + 17);
      pos = 19;
    }
    if ((hour | minute | second) < 0 || hour > 23 || minute > 59 || second > 59) {
      return std::nullopt;
    }
    Cursor rest(text.substr(pos));
    if (pos == 19 && rest.take('.') && !rest.fraction(nanos)) return std::nullopt;
    if (!rest.done()) {
      if (!readOffset(rest, offset) || !rest.done()) return std::nullopt;
      hasOffset = true;
    }
  }
  const int64_t wall = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  if (hasOffset) return Time::FromUnix(wall - offset, nanos, offset);
  int32_t zoneOffset = 0;
  const int64_t unix = unixFromWall(wall, days, zoneOffset);
  return Time::FromUnix(unix, nanos, zoneOffset);
}

// The number is read exactly as a decimal mantissa and exponent, so that "1700000000.123" is
// 123 ms past the second, as written.
std::optional<Time> TimeValueReader::fromDecimal(std::string_view text) {
  size_t pos = 0;
  const size_t n = text.size();
  bool negative = false;
  if (pos < n && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  uint64_t mantissa = 0;
  int significant = 0;
  int64_t exponent = 0;
  bool anyDigit = false;
  auto digit = [&](int d, bool inFraction) {
    anyDigit = true;
    if (mantissa == 0 && d == 0) {
      if (inFraction) --exponent;                // a leading zero
    } else if (significant < kMantissaDigits) {  // later fraction digits are below nanoseconds
      mantissa = mantissa * 10 + static_cast<uint64_t>(d);
      ++significant;
      if (inFraction) --exponent;
    } else if (!inFraction) {
      ++exponent;  // an integer part this long is far out of range anyway
    }
  };
  for (; pos < n && isDigit(text[pos]); ++pos) digit(text[pos] - '0', false);
  if (pos < n && text[pos] == '.') {
    for (++pos; pos < n && isDigit(text[pos]); ++pos) digit(text[pos] - '0', true);
  }
  if (!anyDigit) return std::nullopt;
  if (pos < n && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool negativeExponent = false;
    if (pos < n && (text[pos] == '+' || text[pos] == '-')) negativeExponent = text[pos++] == '-';
    const size_t start = pos;
    int64_t written = 0;
    for (; pos < n && isDigit(text[pos]) && pos - start < 5; ++pos) {
      written = written * 10 + (text[pos] - '0');
    }
    if (pos == start) return std::nullopt;
    exponent += negativeExponent ? -written : written;
  }
  if (pos != n) return std::nullopt;
  if (mantissa == 0) return Time::FromUnix(0);
  // 1e16 milliseconds are far past the year 9999.
  if (significant + exponent > 16) return std::nullopt;

  // The value in billionths, truncated: below 1e25.
  const int64_t shift = exponent + 9;
  unsigned __int128 billionths = 0;
  if (shift >= 0) {
    billionths = mantissa * powerOfTen(static_cast<int>(shift));
  } else if (shift > -2 * kMantissaDigits) {
    billionths = mantissa / powerOfTen(static_cast<int>(-shift));
  }
  // Seconds, or milliseconds from 1e11 units (1e20 billionths) on.
  const unsigned __int128 nanos = billionths >= powerOfTen(20) ? billionths / 1000 : billionths;
  const auto seconds = static_cast<int64_t>(nanos / kNanosInSecond);
  const auto rest = static_cast<int64_t>(nanos % kNanosInSecond);
  return inYears1To9999(negative ? Time::FromUnix(-seconds, -rest) : Time::FromUnix(seconds, rest));
}

}  // namespace orbiq::data
