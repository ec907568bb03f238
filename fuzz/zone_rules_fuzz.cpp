// Fuzzes the readers under a zone: TZif files and POSIX TZ rules. Input: one byte (even: the
// rest is a TZif file; odd: the rest is a rule's text), as the zone database or TZ hands them
// over. Reading never goes past the bytes (AddressSanitizer sees to that: the fuzzer's buffer
// ends where the input does). A file that reads has its changes in strictly ascending order,
// each with its offset, and answers OffsetAt from its table before its footer's rule. A rule
// that reads has offsets within the bounds POSIX gives, answers only its two offsets, and changes
// exactly at the instants ChangesIn gives where those fall within their year.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/zone_rules.h"
#include "core/time.h"
#include "fuzz_bytes.h"

using namespace orbiq;
using core::internal::PosixRule;
using core::internal::ZoneRules;
using fuzz::require;

namespace {

// POSIX allows offsets of 24 hours and 59 minutes and seconds either way, and a saving time
// an hour past the standard one when the rule names no offset of its own.
constexpr int64_t kMaxRuleOffset = 25 * 3600;
constexpr int64_t kMaxDaylightOffset = 26 * 3600;
// Instants the rest of the program asks about: the host's millisecond range.
constexpr int64_t kMaxInstant = INT64_MAX / 1000;

int yearOf(int64_t seconds) { return core::Time::FromUnix(seconds).ToCivil().year; }

void checkRule(const PosixRule& rule, fuzz::Bytes& in) {
  const int64_t standard = rule.StandardOffset(), daylight = rule.DaylightOffset();
  require(standard > -kMaxRuleOffset && standard < kMaxRuleOffset);
  if (!rule.HasDaylightSaving()) {
    require(!rule.ChangesIn(2024).has_value());
    require(rule.OffsetAt(in.take<int64_t>() % kMaxInstant) == standard);
    return;
  }
  require(daylight > -kMaxDaylightOffset && daylight < kMaxDaylightOffset);
  for (int i = 0; i < 8 && !in.empty(); ++i) {
    const int64_t t = in.take<int64_t>() % kMaxInstant;
    const int32_t offset = rule.OffsetAt(t);
    require(offset == standard || offset == daylight);
    const int64_t year = 1 + static_cast<int64_t>(in.take<uint16_t>() % 9999);
    const auto changes = rule.ChangesIn(year);
    require(changes.has_value());
    if (changes->start == changes->end || standard == daylight) continue;
    // OffsetAt picks the year by local standard time: check only changes that stay in theirs.
    bool inYear = true;
    for (int64_t at : {changes->start - 1, changes->start, changes->end - 1, changes->end}) {
      inYear = inYear && yearOf(at + standard) == year;
    }
    if (!inYear) continue;
    require(rule.OffsetAt(changes->start) == daylight);
    require(rule.OffsetAt(changes->start - 1) == standard);
    require(rule.OffsetAt(changes->end) == standard);
    require(rule.OffsetAt(changes->end - 1) == daylight);
  }
}

void checkFile(const ZoneRules& rules, fuzz::Bytes& in) {
  require(rules.changes.size() == rules.offsetAfter.size());
  for (size_t i = 0; i < rules.changes.size(); ++i) {
    const int64_t at = rules.changes[i];
    if (i > 0) require(at > rules.changes[i - 1]);
    if (at < -kMaxInstant || at > kMaxInstant) continue;
    const bool footerFrom = rules.footer && i + 1 == rules.changes.size();
    if (!footerFrom) require(rules.OffsetAt(at) == rules.offsetAfter[i]);
    require(rules.OffsetAt(at - 1) == (i == 0 ? rules.initial : rules.offsetAfter[i - 1]));
  }
  if (rules.footer) checkRule(*rules.footer, in);
  for (int i = 0; i < 8 && !in.empty(); ++i) rules.OffsetAt(in.take<int64_t>() % kMaxInstant);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto rules = ZoneRules::ParseTzif(input);
    if (!rules.ok()) {
      require(rules.error().message() == "invalid TZif file");
      return 0;
    }
    // The instants to look at come from the file's own last bytes.
    fuzz::Bytes probes(input.substr(input.size() > 64 ? input.size() - 64 : 0));
    checkFile(*rules, probes);
    return 0;
  }
  // A rule is one line of text; what follows a line feed is where the instants come from.
  const size_t end = input.find('\n');
  auto rule = PosixRule::Parse(input.substr(0, end));
  if (!rule.ok()) {
    require(rule.error().message() == "invalid TZ rule");
    return 0;
  }
  fuzz::Bytes probes(end == std::string_view::npos ? std::string_view() : input.substr(end + 1));
  checkRule(*rule, probes);
  return 0;
}
