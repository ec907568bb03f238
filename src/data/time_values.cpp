#include "data/time_values.h"

#include <charconv>
#include <cmath>

namespace orbiq::data {
namespace {

using core::Time;

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1000000000;
// Epoch numbers are read as instants of the years 1 to 9999 only.
constexpr int64_t kFirstSecond = Time::kZeroSeconds;  // 0001-01-01T00:00:00Z
constexpr int64_t kLastSecond = 253402300799;         // 9999-12-31T23:59:59Z
constexpr int64_t kMillisFrom = 100000000000;         // 1e11: from here on, milliseconds
// Significant digits a uint64 mantissa always holds.
constexpr int kMantissaDigits = 19;

int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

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

// A cursor over one text value; every read checks the end.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Exactly `width` decimal digits.
  bool number(int width, int& out) {
    if (text_.size() - pos_ < static_cast<size_t>(width)) return false;
    out = 0;
    for (int i = 0; i < width; ++i, ++pos_) {
      if (!isDigit(text_[pos_])) return false;
      out = out * 10 + (text_[pos_] - '0');
    }
    return true;
  }
  // One or more digits as nanoseconds of a fraction; digits past the ninth are dropped.
  bool fraction(int64_t& nanos) {
    const size_t start = pos_;
    int64_t scale = kNanosPerSecond / 10;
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

}  // namespace

TimeValueReader::TimeValueReader(const core::TimeZone& zone)
    : zone_(zone), fixed_(zone.IsFixed()), fixedOffset_(zone.IsFixed() ? zone.OffsetAt(0) : 0) {}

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

std::optional<Time> TimeValueReader::fromDateTime(std::string_view text) {
  Cursor in(text);
  int year = 0, month = 0, day = 0;
  if (!in.number(4, year) || !in.take('-') || !in.number(2, month) || !in.take('-') ||
      !in.number(2, day)) {
    return std::nullopt;
  }
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(month, year)) {
    return std::nullopt;
  }
  int hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  bool hasOffset = false;
  int32_t offset = 0;
  if (!in.done()) {
    if (!in.take(' ') && !in.take('T') && !in.take('t')) return std::nullopt;
    if (!in.number(2, hour) || !in.take(':') || !in.number(2, minute)) return std::nullopt;
    if (in.take(':')) {
      if (!in.number(2, second)) return std::nullopt;
      if (in.take('.') && !in.fraction(nanos)) return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (!in.done()) {
      if (!readOffset(in, offset)) return std::nullopt;
      hasOffset = true;
    }
  }
  if (!in.done()) return std::nullopt;
  const int64_t wall = Time::FromUTC(year, month, day, hour, minute, second).UnixSeconds();
  if (hasOffset) return Time::FromUnix(wall - offset, nanos, offset);
  int32_t zoneOffset = 0;
  const int64_t unix = unixFromWall(wall, zoneOffset);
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
      if (inFraction) --exponent;  // a leading zero
    } else if (significant < kMantissaDigits) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(d);
      ++significant;
      if (inFraction) --exponent;
    } else if (!inFraction) {
      ++exponent;  // digits beyond the mantissa: far out of range, or below nanoseconds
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
  const auto seconds = static_cast<int64_t>(nanos / kNanosPerSecond);
  const auto rest = static_cast<int64_t>(nanos % kNanosPerSecond);
  return inYears1To9999(negative ? Time::FromUnix(-seconds, -rest) : Time::FromUnix(seconds, rest));
}

int64_t TimeValueReader::unixFromWall(int64_t wallSeconds, int32_t& offset) {
  if (fixed_) {
    offset = fixedOffset_;
    return wallSeconds - fixedOffset_;
  }
  const int64_t day = floorDiv(wallSeconds, kSecondsPerDay);
  CachedDay& cached = days_[static_cast<uint64_t>(day) % kCachedDays];
  if (cached.day != day) {
    cached.day = day;
    cached.offset = offsetThroughDay(day);
  }
  if (cached.offset != kOffsetVaries) {
    offset = cached.offset;
    return wallSeconds - cached.offset;
  }
  const int64_t unix = zone_.UnixFromWall(wallSeconds);
  offset = zone_.OffsetAt(unix);
  return unix;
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

}  // namespace orbiq::data
