/*
 * Converts between an instant, held as seconds and nanoseconds since the Unix epoch, and calendar
 * fields or text. Every factory ends in FromUnix, which brings the nanoseconds into 0..999999999,
 * and the comparing, formatting and rounding code relies on that range. The offset never moves the
 * instant: ToCivil adds it just before splitting the seconds into fields, and the text formats
 * print what ToCivil gives. Parsing runs the other way, reading fields as if they were UTC and
 * then subtracting the offset.
 */
#include "core/time.h"

#include <fmt/format.h>

#include <ctime>
#include <limits>

#include "core/civil.h"
#include "core/strings.h"

namespace orbiq::core {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

// Counts in 400-year eras of 146097 days from 0000-03-01, so that a leap day is the last day of
// its counting year and needs no special case. Day 0 becomes 719468: era 4, day 135080 of the era,
// year 369 of the era and day 306 of that year, which is 1 January 1970.
void civilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the counting year that began the March before, so their calendar
  // year is one higher.
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

// "+01:00" style (or "+0100" without the colon); "Z" is the caller's business.
std::string formatOffset(int32_t offset, bool colon) {
  char sign = offset < 0 ? '-' : '+';
  // Widened before negation, because the lowest int32 has no positive counterpart. The sign is
  // kept apart so that -1800 still prints as "-00:30"; seconds beyond whole minutes are dropped.
  int64_t abs = offset < 0 ? -static_cast<int64_t>(offset) : offset;
  int64_t minutes = abs / 60;
  return fmt::format("{}{:02d}{}{:02d}", sign, minutes / 60, colon ? ":" : "", minutes % 60);
}

std::string formatDateTime(const Time::Civil& c, char separator) {
  return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                     separator, c.hour, c.minute, c.second);
}

}  // namespace

int32_t LocalOffsetAt(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  // An instant that the C library cannot express as calendar fields gets offset 0.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

bool FitsUnixNanos(const Time& t) {
  // Any int64 count of seconds times 1e9 stays well inside 128 bits.
  const __int128 nanos = static_cast<__int128>(t.UnixSeconds()) * kNanosPerSecond + t.Nanosecond();
  return nanos >= std::numeric_limits<int64_t>::min() &&
         nanos <= std::numeric_limits<int64_t>::max();
}

Time Time::Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec, LocalOffsetAt(ts.tv_sec));
}

// Accepts nanoseconds of any size or sign and carries whole seconds out of them: (5, -1) is stored
// as 4 seconds and 999999999 nanoseconds. One instant thus has one representation, which compare
// needs.
Time Time::FromUnix(int64_t seconds, int64_t nanos, int32_t offsetSeconds) {
  Time t;
  t.seconds_ = seconds + FloorDiv(nanos, kNanosPerSecond);
  t.nanos_ = static_cast<int32_t>(FloorMod(nanos, kNanosPerSecond));
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::FromUnixNanos(int64_t nanos, int32_t offsetSeconds) {
  return FromUnix(0, nanos, offsetSeconds);
}

Time Time::FromUnixMilli(int64_t millis, int32_t offsetSeconds) {
  // Split before scaling, so that large millisecond counts do not overflow when turned into
  // nanoseconds. -1500 becomes -2 seconds plus 500000000 nanoseconds.
  return FromUnix(FloorDiv(millis, 1000), FloorMod(millis, 1000) * 1000000, offsetSeconds);
}

Time Time::FromUTC(int year, int month, int day, int hour, int minute, int second, int64_t nanos) {
  // Months outside 1..12 carry into the year; days, hours and so on carry linearly.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 14 of 2023 gives m0 = 13, hence February 2024; month 0 gives m0 = -1, hence December of
  // the year before.
  int64_t y = year + FloorDiv(m0, 12);
  int64_t m = FloorMod(m0, 12) + 1;
  int64_t days = DaysFromCivil(y, m, 1) + (static_cast<int64_t>(day) - 1);
  int64_t seconds = days * kSecondsPerDay + static_cast<int64_t>(hour) * 3600 +
                    static_cast<int64_t>(minute) * 60 + second;
  return FromUnix(seconds, nanos, 0);
}

Time Time::FromLocal(int year, int month, int day, int hour, int minute, int second,
                     int64_t nanos) {
  // Whole seconds within `nanos` join the wall-clock seconds before mktime runs, as it knows no
  // fractions; the rest is put back afterwards.
  int64_t carry = FloorDiv(nanos, kNanosPerSecond);
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = static_cast<int>(second + carry);
  tm.tm_isdst = -1;  // let the zone rules decide
  time_t t = mktime(&tm);
  int64_t seconds = static_cast<int64_t>(t);
  // The offset is looked up for the resulting instant, so it matches whichever side of a clock
  // change mktime chose.
  return FromUnix(seconds, FloorMod(nanos, kNanosPerSecond), LocalOffsetAt(seconds));
}

int64_t Time::UnixNanos() const {
  // Computed unsigned because overflow there wraps by definition, while signed overflow would be
  // undefined behaviour.
  uint64_t s = static_cast<uint64_t>(seconds_);
  uint64_t n = s * static_cast<uint64_t>(kNanosPerSecond) + static_cast<uint64_t>(nanos_);
  return static_cast<int64_t>(n);
}

int64_t Time::UnixMilli() const {
  uint64_t s = static_cast<uint64_t>(seconds_);
  // nanos_ is never negative, so this truncating division rounds down even before 1970: one
  // nanosecond before the epoch is -1 second and 999999999 nanoseconds, giving -1000 + 999 = -1.
  return static_cast<int64_t>(s * 1000u + static_cast<uint64_t>(nanos_ / 1000000));
}

Time Time::Local() const { return In(LocalOffsetAt(seconds_)); }

Time Time::In(int32_t offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::Add(int64_t nanos) const {
  // Splitting `nanos` first keeps the nanosecond sum below two seconds, and FromUnix carries any
  // excess. Adding -700000000 to 10.5 seconds gives 9 seconds and 800000000 nanoseconds.
  return FromUnix(seconds_ + FloorDiv(nanos, kNanosPerSecond),
                  nanos_ + FloorMod(nanos, kNanosPerSecond), offset_);
}

Time::Civil Time::ToCivil() const {
  int64_t local = seconds_ + offset_;
  // Rounding down keeps the second of the day within 0..86399 before 1970 too: local second -1 is
  // day -1, second 86399, or 23:59:59 on 31 December 1969.
  int64_t days = FloorDiv(local, kSecondsPerDay);
  int64_t secs = FloorMod(local, kSecondsPerDay);
  int64_t year = 0;
  Civil c{};
  civilFromDays(days, year, c.month, c.day);
  c.year = static_cast<int>(year);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanos = nanos_;
  return c;
}

std::string Time::FormatRFC3339() const {
  std::string out = formatDateTime(ToCivil(), 'T');
  out += offset_ == 0 ? std::string("Z") : formatOffset(offset_, true);
  return out;
}

std::string Time::FormatRFC3339Micro() const {
  std::string out = formatDateTime(ToCivil(), 'T');
  // Digits below a microsecond are cut off, not rounded, so 999999999 prints as .999999 and never
  // carries into the seconds.
  out += fmt::format(".{:06d}", nanos_ / 1000);
  out += offset_ == 0 ? std::string("Z") : formatOffset(offset_, true);
  return out;
}

std::string Time::String() const {
  std::string out = formatDateTime(ToCivil(), ' ');
  if (nanos_ != 0) {
    // Padded to nine digits first so that leading zeros keep their place: 5000000 becomes
    // "005000000", then "005". The trimming stops because a nonzero value has a nonzero digit.
    std::string fraction = fmt::format("{:09d}", nanos_);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  out += ' ';
  out += formatOffset(offset_, false);
  if (offset_ == 0) out += " UTC";
  return out;
}

namespace {

// Quoted in error messages only; the sequence of calls in Run is what defines the accepted format.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

// A single pass over the text for one call of Run, as the position is never reset. It holds only a
// view, so the text must outlive the parser.
class Rfc3339Parser {
 public:
  explicit Rfc3339Parser(std::string_view text) : text_(text) {}

  Result<Time> Run() {
    int year, month, day, hour, minute, second;
    if (!number(4, "2006", year) || !literal("-", "-") || !number(2, "01", month) ||
        !literal("-", "-") || !number(2, "02", day) || !literal("Tt", "T") ||
        !number(2, "15", hour) || !literal(":", ":") || !number(2, "04", minute) ||
        !literal(":", ":") || !number(2, "05", second)) {
      return error_;
    }
    int64_t nanos = 0;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      size_t start = ++pos_;
      // The first fraction digit is worth 100000000 nanoseconds, so ".5" gives 500000000. After
      // nine digits the scale has reached 0 and further digits add nothing.
      int64_t scale = 100000000;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
        nanos += (text_[pos_] - '0') * scale;  // digits past nanoseconds are dropped
        scale /= 10;
        ++pos_;
      }
      // A dot without digits is an error, reported from the dot itself.
      if (pos_ == start) return formatError(start - 1, ".");
    }
    int32_t offset = 0;
    if (pos_ < text_.size() && (text_[pos_] == 'Z' || text_[pos_] == 'z')) {
      ++pos_;
    } else if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      // Remembered so that a failure anywhere in the offset quotes all of it rather than its tail.
      size_t start = pos_;
      int sign = text_[pos_] == '-' ? -1 : 1;
      ++pos_;
      int oh, om;
      if (!number(2, "07", oh, start, "Z07:00") || !literal(":", ":", start, "Z07:00") ||
          !number(2, "00", om, start, "Z07:00")) {
        return error_;
      }
      if (oh > 23 || om > 59) return rangeError("time zone offset");
      offset = sign * (oh * 3600 + om * 60);
    } else {
      return formatError(pos_, "Z07:00");
    }
    if (pos_ != text_.size()) {
      return Error::New(
          fmt::format("parsing time {}: extra text: {}", Quote(text_), Quote(text_.substr(pos_))));
    }
    // The month is checked before the day because DaysInMonth needs a valid one. These checks
    // follow the syntax checks, so malformed text is reported as such first.
    if (month < 1 || month > 12) return rangeError("month");
    if (day < 1 || day > DaysInMonth(month, year)) return rangeError("day");
    if (hour > 23) return rangeError("hour");
    if (minute > 59) return rangeError("minute");
    if (second > 59) return rangeError("second");
    Time t = Time::FromUTC(year, month, day, hour, minute, second, nanos);
    // The fields were read as UTC, so the offset is taken off to get the instant: 09:30 at +01:00
    // is 08:30 UTC. The offset is then stored for display.
    return Time::FromUnix(t.UnixSeconds() - offset, t.Nanosecond(), offset);
  }

 private:
  Error formatError(size_t at, std::string_view element) {
    return Error::New(fmt::format("parsing time {} as {}: cannot parse {} as {}", Quote(text_),
                                  Quote(kLayout), Quote(text_.substr(at)), Quote(element)));
  }
  Error rangeError(std::string_view what) {
    return Error::New(fmt::format("parsing time {}: {} out of range", Quote(text_), what));
  }

  // Fixed-width decimal field; on failure records an error naming the layout element (or
  // `wholeElement` from `elementStart` when the field is part of a larger element).
  bool number(int width, std::string_view element, int& out, size_t elementStart = SIZE_MAX,
              std::string_view wholeElement = {}) {
    // The error quotes the text from the start of the field, not from the offending digit. On
    // failure pos_ stays advanced, which is harmless since Run returns at once.
    size_t start = pos_;
    out = 0;
    for (int i = 0; i < width; ++i) {
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') {
        error_ = elementStart == SIZE_MAX ? formatError(start, element)
                                          : formatError(elementStart, wholeElement);
        return false;
      }
      out = out * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    return true;
  }

  // Takes one character if it is among `accepted`, which is a set of alternatives and not a string
  // to match: "Tt" allows either letter.
  bool literal(std::string_view accepted, std::string_view element, size_t elementStart = SIZE_MAX,
               std::string_view wholeElement = {}) {
    if (pos_ >= text_.size() || accepted.find(text_[pos_]) == std::string_view::npos) {
      error_ = elementStart == SIZE_MAX ? formatError(pos_, element)
                                        : formatError(elementStart, wholeElement);
      return false;
    }
    ++pos_;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  Error error_;
};

}  // namespace

Result<Time> Time::ParseRFC3339(std::string_view text) { return Rfc3339Parser(text).Run(); }

}  // namespace orbiq::core
