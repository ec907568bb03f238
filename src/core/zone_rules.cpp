/*
 * Works out UTC offsets from TZif zone files and POSIX TZ rules. ParseTzif turns a file into two
 * parallel lists, the instants of change and the offset after each, and hands the footer text to
 * PosixRule::Parse for the time beyond the table. RuleReader is the cursor that Parse moves
 * through the rule text. A lookup searches the table first and asks the rule from the last change
 * on; the rule computes its two changes for the year in question each time.
 */
#include "core/internal/zone_rules.h"

#include <algorithm>
#include <cctype>

#include "core/time.h"

namespace orbiq::core::internal {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

Error badRule() { return NewError("invalid TZ rule"); }
Error badFile() { return NewError("invalid TZif file"); }

bool isLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1..12, since it indexes the table directly.
int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of the first day of a month.
int64_t daysToMonth(int64_t year, int month) {
  // The first of a month at midnight UTC is an exact multiple of a day, so the truncating division
  // is also right before 1970.
  return Time::FromUTC(static_cast<int>(year), month, 1).UnixSeconds() / kSecondsPerDay;
}

// Reads the rule text from left to right.
class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  // Gives a zero character at the end, so callers can compare without checking bounds.
  char peek() const { return done() ? '\0' : text_[pos_]; }
  // Moves on only when the character matches, which lets callers probe for optional parts.
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // A zone abbreviation: three or more letters, or "<...>" with letters, digits, "+" and "-".
  bool name() {
    size_t start = pos_;
    if (take('<')) {
      while (!done() && peek() != '>') ++pos_;
      if (!take('>')) return false;
      // The length includes both brackets, so five means at least three characters inside, as in
      // "<+03>".
      return pos_ - start >= 5;
    }
    while (!done() && std::isalpha(static_cast<unsigned char>(peek()))) ++pos_;
    return pos_ - start >= 3;
  }
  // [+-]hh[:mm[:ss]] as seconds, hours up to `maxHours`.
  bool seconds(int64_t maxHours, int64_t& out) {
    int sign = 1;
    if (take('-')) {
      sign = -1;
    } else {
      // A plus sign is optional and changes nothing, so the result is ignored.
      take('+');
    }
    int64_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      // Missing minutes or seconds stay 0, but a colon must be followed by a number.
      if (i > 0 && !take(':')) break;
      if (!number(i == 0 ? maxHours : 59, parts[i])) return false;
    }
    // The sign covers all parts: "-1:30" is -5400, not -3600 + 1800.
    out = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
  }
  // Reads at most four digits, so the value cannot overflow; further digits stay unread. Fails
  // without a digit or above `max`.
  bool number(int64_t max, int64_t& out) {
    size_t start = pos_;
    out = 0;
    while (!done() && std::isdigit(static_cast<unsigned char>(peek())) && pos_ - start < 4) {
      out = out * 10 + (peek() - '0');
      ++pos_;
    }
    return pos_ > start && out <= max;
  }
  // Three forms: "J60" counts days from 1 and ignores leap days, "59" counts from 0 and includes
  // them, and "M3.2.0" is the second Sunday of March. In the last form weekdays run from Sunday as
  // 0, and week 5 means the last such day of the month.
  bool day(PosixRule::Day& d) {
    int64_t a = 0, b = 0, c = 0;
    if (take('J')) {
      if (!number(365, a) || a < 1) return false;
      d = {PosixRule::Day::Julian1, static_cast<int>(a), 0, 0};
      return true;
    }
    if (take('M')) {
      if (!number(12, a) || a < 1 || !take('.') || !number(5, b) || b < 1 || !take('.') ||
          !number(6, c)) {
        return false;
      }
      d = {PosixRule::Day::MonthWeekDay, static_cast<int>(a), static_cast<int>(b),
           static_cast<int>(c)};
      return true;
    }
    if (!number(365, a)) return false;
    d = {PosixRule::Day::Julian0, static_cast<int>(a), 0, 0};
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Days since 1970-01-01 of a rule's day in `year`.
int64_t dayOf(const PosixRule::Day& d, int64_t year) {
  const int64_t jan1 = daysToMonth(year, 1);
  switch (d.kind) {
    case PosixRule::Day::Julian1:
      // J60 is 1 March in every year. In a leap year 29 February comes before it, so days from 60
      // on move by one.
      return jan1 + d.a - 1 + (isLeap(year) && d.a >= 60 ? 1 : 0);
    case PosixRule::Day::Julian0:
      return jan1 + d.a;
    case PosixRule::Day::MonthWeekDay: {
      const int64_t first = daysToMonth(year, d.a);
      // Adding 7 makes the remainder of a day before 1970 non-negative; 4 is Thursday when Sunday
      // is 0.
      const int64_t weekday = (first % 7 + 7 + 4) % 7;  // 1970-01-01 was a Thursday
      // For M3.2.0 in 2024, 1 March is a Friday (5), so the first Sunday is 2 days later and the
      // second is 10 March. For M10.5.0 the sum reaches 3 November, and the loop steps back a week
      // to 27 October.
      int64_t day = first + (d.c - weekday + 7) % 7 + int64_t{d.b - 1} * 7;
      while (day >= first + daysInMonth(year, d.a)) day -= 7;
      return day;
    }
  }
  return jan1;
}

uint32_t be32(const unsigned char* p) {
  // Each byte is widened to unsigned before shifting, so the top bit never lands in a signed int.
  // The result does not depend on the machine's byte order.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
int64_t be64(const unsigned char* p) {
  return static_cast<int64_t>((uint64_t{be32(p)} << 32) | be32(p + 4));
}

struct TzifHeader {
  char version = 0;
  uint32_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
  // Bytes of the data block after the header, for times of `timeSize` bytes.
  uint64_t dataSize(uint64_t timeSize) const {
    // Summed in 64 bits because the counts come straight from the file and could overflow 32. A
    // type takes 6 bytes, and a leap-second entry is a time plus 4 bytes.
    return uint64_t{timecnt} * timeSize + timecnt + uint64_t{typecnt} * 6 + charcnt +
           uint64_t{leapcnt} * (timeSize + 4) + isstdcnt + isutcnt;
  }
};

bool readHeader(std::string_view bytes, size_t at, TzifHeader& h) {
  // The size is checked first, as the header reads below reach byte 43.
  if (bytes.size() < at + 44 || bytes.compare(at, 4, "TZif") != 0) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  h.version = static_cast<char>(p[4]);
  h.isutcnt = be32(p + 20);
  h.isstdcnt = be32(p + 24);
  h.leapcnt = be32(p + 28);
  h.timecnt = be32(p + 32);
  h.typecnt = be32(p + 36);
  h.charcnt = be32(p + 40);
  // At least one type is required because type 0 supplies the initial offset, and 256 is as many
  // as a one-byte index can name.
  return h.typecnt > 0 && h.typecnt <= 256 && h.timecnt <= 100000;
}

}  // namespace

Result<PosixRule> PosixRule::Parse(std::string_view text) {
  RuleReader r(text);
  PosixRule rule;
  int64_t offset = 0;
  // POSIX offsets count hours west of Greenwich: "CET-1" is one hour east.
  if (!r.name() || !r.seconds(24, offset)) return badRule();
  rule.standard_ = static_cast<int32_t>(-offset);
  if (r.done()) return rule;
  if (!r.name()) return badRule();
  rule.hasDaylight_ = true;
  // Daylight-saving time is an hour ahead of standard time unless an offset follows its name.
  rule.daylight_ = rule.standard_ + 3600;
  if (!r.done() && r.peek() != ',') {
    if (!r.seconds(24, offset)) return badRule();
    rule.daylight_ = static_cast<int32_t>(-offset);
  }
  if (r.done()) {
    // No dates given: the United States rule, as the C library assumes.
    rule.start_ = {Day::MonthWeekDay, 3, 2, 0};
    rule.end_ = {Day::MonthWeekDay, 11, 1, 0};
    return rule;
  }
  int64_t time = 0;
  if (!r.take(',') || !r.day(rule.start_)) return badRule();
  if (r.take('/')) {
    // Times may be negative or exceed a day: "/-1" means 23:00 on the day before.
    if (!r.seconds(167, time)) return badRule();
    rule.startTime_ = static_cast<int32_t>(time);
  }
  if (!r.take(',') || !r.day(rule.end_)) return badRule();
  if (r.take('/')) {
    if (!r.seconds(167, time)) return badRule();
    rule.endTime_ = static_cast<int32_t>(time);
  }
  // Text left over makes the whole rule invalid.
  if (!r.done()) return badRule();
  return rule;
}

std::optional<PosixRule::YearChanges> PosixRule::ChangesIn(int64_t year) const {
  if (!hasDaylight_) return std::nullopt;
  // The start is written in standard time, the end in daylight-saving time.
  const int64_t start = dayOf(start_, year) * kSecondsPerDay + startTime_ - standard_;
  // An end at 03:00 with a daylight offset of 7200 falls at 01:00 UTC. In southern zones the end
  // comes before the start within a year.
  const int64_t end = dayOf(end_, year) * kSecondsPerDay + endTime_ - daylight_;
  return YearChanges{start, end};
}

int32_t PosixRule::OffsetAt(int64_t unixSeconds) const {
  if (!hasDaylight_) return standard_;
  // The year of the local standard time decides which year's dates apply.
  const int64_t year = Time::FromUnix(unixSeconds + standard_).ToCivil().year;
  const YearChanges c = *ChangesIn(year);
  // With start before end, daylight time lies between them. Otherwise it spans the new year, so it
  // is everything outside the stretch from end to start. Each change instant already belongs to
  // the new offset.
  const bool daylight = c.start < c.end ? (unixSeconds >= c.start && unixSeconds < c.end)
                                        : !(unixSeconds >= c.end && unixSeconds < c.start);
  return daylight ? daylight_ : standard_;
}

Result<ZoneRules> ZoneRules::ParseTzif(std::string_view bytes) {
  TzifHeader h;
  if (!readHeader(bytes, 0, h)) return badFile();
  size_t at = 44;
  uint64_t timeSize = 4;
  if (h.version >= '2') {
    // The 32-bit block is there only for old readers: skip to the 64-bit one.
    at += h.dataSize(4);
    if (!readHeader(bytes, at, h)) return badFile();
    at += 44;
    timeSize = 8;
  }
  // Checked before any table is read: the times, the one-byte type indexes and the type records
  // all lie within this block.
  if (bytes.size() < at + h.dataSize(timeSize)) return badFile();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  const unsigned char* times = p;
  const unsigned char* indexes = times + uint64_t{h.timecnt} * timeSize;
  const unsigned char* types = indexes + h.timecnt;

  ZoneRules rules;
  // A type record begins with its signed UTC offset; its other two bytes are not used here.
  auto offsetOf = [&](size_t type) { return static_cast<int32_t>(be32(types + type * 6)); };
  rules.initial = offsetOf(0);
  for (uint32_t i = 0; i < h.timecnt; ++i) {
    const int64_t when =
        timeSize == 8 ? be64(times + i * 8) : static_cast<int32_t>(be32(times + uint64_t{i} * 4));
    // Keeps offsetOf within the type records.
    if (indexes[i] >= h.typecnt) return badFile();
    // Changes must strictly increase, because the lookup is a binary search.
    if (!rules.changes.empty() && when <= rules.changes.back()) return badFile();
    rules.changes.push_back(when);
    rules.offsetAfter.push_back(offsetOf(indexes[i]));
  }
  if (timeSize == 8) {
    // The footer: a line feed, a POSIX TZ rule (possibly empty), a line feed.
    const size_t footer = at + h.dataSize(8);
    if (footer < bytes.size() && bytes[footer] == '\n') {
      const size_t close = bytes.find('\n', footer + 1);
      if (close != std::string_view::npos && close > footer + 1) {
        auto rule = PosixRule::Parse(bytes.substr(footer + 1, close - footer - 1));
        // A missing, empty or unreadable footer does not fail the file; the last offset of the
        // table then holds for good.
        if (rule.ok()) rules.footer = std::move(rule).value();
      }
    }
  }
  return rules;
}

int32_t ZoneRules::OffsetAt(int64_t unixSeconds) const {
  if (changes.empty() || unixSeconds < changes.front()) {
    if (changes.empty() && footer) return footer->OffsetAt(unixSeconds);
    return initial;
  }
  // From the last change on, the rule takes precedence over the table's final offset.
  if (unixSeconds >= changes.back() && footer) return footer->OffsetAt(unixSeconds);
  // Finds the first change after the instant; the one before it is in force. With changes at 100
  // and 200, 150 uses entry 0 and 100 does too. The check at the top guarantees that an earlier
  // change exists.
  const auto next = std::upper_bound(changes.begin(), changes.end(), unixSeconds);
  return offsetAfter[static_cast<size_t>(next - changes.begin()) - 1];
}

}  // namespace orbiq::core::internal
