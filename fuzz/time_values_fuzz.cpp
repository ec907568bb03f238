// Fuzzes the reader of time values that drivers hand over as text or numbers. Input: a zone
// (one byte, of fuzz::TestZones), a mode byte, then either text lines (mode even) or records of
// calendar fields and numbers (mode odd). One reader reads everything, so that its caches carry
// from value to value; each result must equal a fresh reader's.
//   Any text: what is read lies within a day's offset of the years 1 to 9999, reads the same
//   with blanks around it, and comes back as itself when written again in the reader's own form
//   (a date and time with its offset, or epoch seconds or milliseconds for a number).
//   Records: a date and time written in one of the accepted forms reads as the instant it names;
//   without an offset, as the zone's wall time: back to the same wall time where the zone has
//   it, the later instant of an overlap, and in a gap with the offset from before the gap.
//   Wall times that exist keep their order. Integers and floats read as the text of their
//   decimal form does, and epoch seconds switch to milliseconds at 1e11.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"
#include "core/time_zone.h"
#include "data/time_values.h"
#include "fuzz_bytes.h"

using namespace orbiq;
using core::Time;
using fuzz::require;

namespace {

constexpr int64_t kFirstSecond = Time::kZeroSeconds;  // 0001-01-01T00:00:00Z
constexpr int64_t kLastSecond = 253402300799;         // 9999-12-31T23:59:59Z

struct Reading {
  const core::TimeZone& zone;
  data::TimeValueReader& reader;

  std::optional<Time> text(std::string_view s) {
    const std::optional<Time> got = reader.FromText(s);
    data::TimeValueReader fresh(zone);
    require(got == fresh.FromText(s));
    return got;
  }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string offsetText(int32_t offset) {
  const int32_t abs = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02d}:{:02d}:{:02d}", offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60,
                     abs % 60);
}

// The reader's own date-and-time form, every digit of the fraction written.
std::string dateTimeText(const Time& t) {
  const Time::Civil c = t.ToCivil();
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}{}", c.year, c.month, c.day,
                     c.hour, c.minute, c.second, c.nanos, offsetText(t.OffsetSeconds()));
}

// Epoch seconds, or milliseconds from 1e11 seconds on, with the shortest exact fraction; empty
// when that needs more significant digits than a decimal number is read with.
std::string epochText(const Time& t) {
  __int128 nanos = static_cast<__int128>(t.UnixSeconds()) * 1000000000 + t.Nanosecond();
  const bool negative = nanos < 0;
  if (negative) nanos = -nanos;
  const bool millis = nanos >= static_cast<__int128>(100000000000) * 1000000000;
  const int fractionDigits = millis ? 6 : 9;
  const __int128 unit = millis ? 1000000 : 1000000000;
  std::string fraction = fmt::format("{:0{}d}", static_cast<int64_t>(nanos % unit), fractionDigits);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  const std::string whole = fmt::format("{}", static_cast<int64_t>(nanos / unit));
  if (whole.size() + fraction.size() > 19) return {};
  return (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void checkAnyText(Reading& in, std::string_view line) {
  const std::optional<Time> t = in.text(line);
  require(in.text(" \t" + std::string(line) + "\t ") == t);
  if (!t) return;
  line = trimBlanks(line);
  require(t->OffsetSeconds() > -86400 && t->OffsetSeconds() < 86400);
  require(t->UnixSeconds() >= kFirstSecond - 86400 && t->UnixSeconds() <= kLastSecond + 86400);
  const bool dateShape = line.size() >= 5 && isDigit(line[0]) && isDigit(line[1]) &&
                         isDigit(line[2]) && isDigit(line[3]) && line[4] == '-';
  if (dateShape) {
    const Time::Civil c = t->ToCivil();
    if (c.year >= 1 && c.year <= 9999) require(in.text(dateTimeText(*t)) == t);
    return;
  }
  // A number: an instant of the years 1 to 9999, in UTC.
  require(t->OffsetSeconds() == 0);
  require(t->UnixSeconds() >= kFirstSecond && t->UnixSeconds() <= kLastSecond);
  if (const std::string epoch = epochText(*t); !epoch.empty()) require(in.text(epoch) == t);
}

// The offsets o at which `wall` names an instant (wall - o has offset o), found from the
// offsets around it and the changes near it.
std::vector<int32_t> wallOffsets(const core::TimeZone& zone, int64_t wall) {
  std::vector<int32_t> candidates;
  for (int64_t hour = -50; hour <= 50; ++hour)
    candidates.push_back(zone.OffsetAt(wall + hour * 3600));
  for (const auto& change : zone.Transitions(wall - 3 * 86400, wall + 3 * 86400)) {
    candidates.push_back(change.before);
    candidates.push_back(change.after);
  }
  std::vector<int32_t> valid;
  for (int32_t o : candidates) {
    require(o > -86400 && o < 86400);
    if (zone.OffsetAt(wall - o) == o) valid.push_back(o);
  }
  return valid;
}

// What a wall time without an offset must read as: the instant (later of an overlap), or in a
// gap the wall time read with the offset from before the gap. Sets `exists`.
int64_t expectedInstant(const core::TimeZone& zone, int64_t wall, bool& exists) {
  const std::vector<int32_t> valid = wallOffsets(zone, wall);
  exists = !valid.empty();
  if (exists) return wall - *std::min_element(valid.begin(), valid.end());
  for (const auto& change : zone.Transitions(wall - 3 * 86400, wall + 3 * 86400)) {
    if (change.after > change.before && wall >= change.at + change.before &&
        wall < change.at + change.after) {
      return wall - change.before;
    }
  }
  require(false);  // neither an instant nor a gap
  return 0;
}

// Calendar fields written in one of the accepted forms.
struct FieldsRecord {
  int year, month, day, hour, minute, second;
  int64_t nanos;
  bool dateOnly, withSeconds;
  char separator;
  int fractionDigits;
  int offsetForm;  // 0 none, 1 "Z", 2 "+HH", 3 "+HHMM", 4 "+HH:MM", 5 "+HHMMSS", 6 "+HH:MM:SS"
  int32_t offset;
};

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

FieldsRecord takeRecord(fuzz::Bytes& in) {
  FieldsRecord r{};
  r.year = 1 + static_cast<int>(in.take<uint16_t>() % 9999);
  r.month = 1 + in.byte() % 12;
  r.day = 1 + in.byte() % daysIn(r.year, r.month);
  r.hour = in.byte() % 24;
  r.minute = in.byte() % 60;
  r.second = in.byte() % 60;
  r.nanos = in.take<uint32_t>() % 1000000000;
  const uint8_t shape = in.byte();
  r.dateOnly = (shape & 3) == 3;
  r.separator = " Tt"[(shape & 3) % 3];
  r.withSeconds = !r.dateOnly && (shape & 4) != 0;
  r.fractionDigits = r.withSeconds ? (shape >> 3) % 13 : 0;
  const uint8_t form = in.byte();
  r.offsetForm = r.dateOnly ? 0 : form % 7;
  const int32_t hours = in.byte() % 24, minutes = in.byte() % 60, seconds = in.byte() % 60;
  const int32_t kept[] = {0,
                          0,
                          hours * 3600,
                          hours * 3600 + minutes * 60,
                          hours * 3600 + minutes * 60,
                          hours * 3600 + minutes * 60 + seconds,
                          hours * 3600 + minutes * 60 + seconds};
  r.offset = (form & 0x80) ? -kept[r.offsetForm] : kept[r.offsetForm];
  return r;
}

std::string recordText(const FieldsRecord& r) {
  std::string s = fmt::format("{:04d}-{:02d}-{:02d}", r.year, r.month, r.day);
  if (r.dateOnly) return s;
  s += fmt::format("{}{:02d}:{:02d}", r.separator, r.hour, r.minute);
  if (r.withSeconds) s += fmt::format(":{:02d}", r.second);
  if (r.fractionDigits > 0) {
    std::string digits = fmt::format("{:09d}", r.nanos);
    digits.resize(static_cast<size_t>(r.fractionDigits), '7');  // past nine: dropped digits
    s += "." + digits;
  }
  const int32_t abs = r.offset < 0 ? -r.offset : r.offset;
  const char sign = r.offset < 0 ? '-' : '+';
  const int h = abs / 3600, m = abs / 60 % 60, sec = abs % 60;
  switch (r.offsetForm) {
    case 1:
      return s + "Z";
    case 2:
      return s + fmt::format("{}{:02d}", sign, h);
    case 3:
      return s + fmt::format("{}{:02d}{:02d}", sign, h, m);
    case 4:
      return s + fmt::format("{}{:02d}:{:02d}", sign, h, m);
    case 5:
      return s + fmt::format("{}{:02d}{:02d}{:02d}", sign, h, m, sec);
    case 6:
      return s + fmt::format("{}{:02d}:{:02d}:{:02d}", sign, h, m, sec);
    default:
      return s;
  }
}

// The last wall time without an offset that exists in the zone, to check their order.
struct LastWall {
  bool set = false;
  int64_t wall = 0;
  int64_t instant = 0;
};

void checkRecord(Reading& in, const FieldsRecord& r, LastWall& last) {
  const std::optional<Time> t = in.text(recordText(r));
  require(t.has_value());
  const bool hasTime = !r.dateOnly;
  int64_t nanos = 0;
  if (r.fractionDigits > 0) {
    int64_t scale = 1;
    for (int d = r.fractionDigits; d < 9; ++d) scale *= 10;
    nanos = r.nanos / scale * scale;
  }
  const int64_t wall = Time::FromUTC(r.year, r.month, r.day, hasTime ? r.hour : 0,
                                     hasTime ? r.minute : 0, r.withSeconds ? r.second : 0)
                           .UnixSeconds();
  require(t->Nanosecond() == nanos);
  if (r.offsetForm != 0) {
    require(*t == Time::FromUnix(wall - r.offset, nanos, r.offset));
    return;
  }
  require(t->OffsetSeconds() == in.zone.OffsetAt(t->UnixSeconds()));
  require(t->UnixSeconds() == in.zone.UnixFromWall(wall));
  bool exists = false;
  require(t->UnixSeconds() == expectedInstant(in.zone, wall, exists));
  if (!exists) return;
  require(t->UnixSeconds() + t->OffsetSeconds() == wall);
  if (last.set) {
    const int64_t s = t->UnixSeconds(), lastS = last.instant;
    require(wall < last.wall ? s <= lastS : wall == last.wall ? s == lastS : s >= lastS);
  }
  last = {true, wall, t->UnixSeconds()};
}

std::optional<Time> epochSeconds(int64_t seconds) {
  if (seconds < kFirstSecond || seconds > kLastSecond) return std::nullopt;
  return Time::FromUnix(seconds);
}

void checkNumbers(Reading& in, fuzz::Bytes& bytes) {
  const int64_t integer = bytes.take<int64_t>();
  const uint64_t unsignedValue = static_cast<uint64_t>(integer) >> (bytes.byte() % 64);
  const double real = bytes.take<double>();
  const float single = bytes.take<float>();
  // A small integer of either unit, as well as any: seconds below 1e11, milliseconds from it.
  const int64_t small = integer % 300000000000000;
  for (int64_t n : {integer, small}) {
    const std::optional<Time> t = in.reader.FromInteger(n);
    require(t == in.text(std::to_string(n)));
    if (n >= 100000000000 || n <= -100000000000) {
      const int64_t seconds = n / 1000 - (n % 1000 < 0 ? 1 : 0);
      require(t.has_value() == epochSeconds(seconds).has_value());
      if (t) require(t->UnixMilli() == n && t->Nanosecond() % 1000000 == 0);
    } else {
      require(t == epochSeconds(n));
    }
  }
  const std::optional<Time> u = in.reader.FromUnsigned(unsignedValue);
  require(unsignedValue > uint64_t{INT64_MAX} ? !u
                                              : u == in.reader.FromInteger(int64_t(unsignedValue)));
  char digits[64];
  if (std::isfinite(real)) {
    const auto end = std::to_chars(digits, digits + sizeof digits, real).ptr;
    require(in.reader.FromNumber(real) == in.text(std::string_view(digits, end - digits)));
  } else {
    require(!in.reader.FromNumber(real));
  }
  if (std::isfinite(single)) {
    const auto end = std::to_chars(digits, digits + sizeof digits, single).ptr;
    require(in.reader.FromNumber(single) == in.text(std::string_view(digits, end - digits)));
  } else {
    require(!in.reader.FromNumber(single));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto& zones = fuzz::TestZones();
  const core::TimeZone& zone = *zones[bytes.byte() % zones.size()];
  data::TimeValueReader reader(zone);
  Reading in{zone, reader};
  if (bytes.byte() % 2 == 0) {
    std::string_view text = bytes.rest();
    while (true) {
      const size_t end = text.find('\n');
      checkAnyText(in, text.substr(0, end));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    return 0;
  }
  LastWall last;
  for (int i = 0; i < 64 && !bytes.empty(); ++i) {
    checkRecord(in, takeRecord(bytes), last);
    checkNumbers(in, bytes);
  }
  return 0;
}
