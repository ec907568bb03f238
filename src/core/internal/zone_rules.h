// The rules of a zone of the system zone database: its TZif file (RFC 8536) read into a table of
// offset changes, and the POSIX TZ rule that its footer gives for the times after the table (also
// the whole zone when TZ holds such a rule). Plain values, immutable once parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orbiq::core::internal {

// A POSIX TZ rule: a standard offset and optionally a daylight-saving offset with the days and
// times it starts and ends ("CET-1CEST,M3.5.0,M10.5.0/3").
class PosixRule {
 public:
  // Fails on a text that is not such a rule.
  static Result<PosixRule> Parse(std::string_view text);

  int32_t OffsetAt(int64_t unixSeconds) const;
  // The instants at which daylight saving starts and ends in `year` (either may be the larger:
  // on the southern hemisphere it ends before it starts).
  struct YearChanges {
    int64_t start;
    int64_t end;
  };
  std::optional<YearChanges> ChangesIn(int64_t year) const;
  int32_t StandardOffset() const { return standard_; }
  int32_t DaylightOffset() const { return daylight_; }
  bool HasDaylightSaving() const { return hasDaylight_; }

  // A day of the year: Jn (1..365, February 29 never counted), n (0..365) or Mm.w.d (weekday d
  // of week w of month m, week 5 meaning the last).
  struct Day {
    enum Kind { Julian1, Julian0, MonthWeekDay } kind = MonthWeekDay;
    int a = 0, b = 0, c = 0;
  };

 private:
  int32_t standard_ = 0;  // UTC offsets in seconds (east positive)
  int32_t daylight_ = 0;
  bool hasDaylight_ = false;
  Day start_, end_;
  int32_t startTime_ = 7200, endTime_ = 7200;  // seconds after local midnight
};

// A zone of the database: the offsets it changed to at given instants, and the rule after them.
struct ZoneRules {
  int32_t initial = 0;               // the offset before the first change
  std::vector<int64_t> changes;      // instants, ascending
  std::vector<int32_t> offsetAfter;  // the offset from changes[i] on
  std::optional<PosixRule> footer;   // for the instants after the last change

  // Reads a TZif file (versions 1 to 4); fails on anything else.
  static Result<ZoneRules> ParseTzif(std::string_view bytes);
  int32_t OffsetAt(int64_t unixSeconds) const;
};

}  // namespace orbiq::core::internal
