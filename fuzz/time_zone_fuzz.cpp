// Fuzzes loading a zone from a setting's text and what the zone answers. Input: the name, up to
// a NUL byte, then instants and wall times (little-endian int64 milliseconds, the host's range).
// Load fails with exactly "invalid timezone" (the fixed error), or gives a zone named as asked
// whose name cannot leave the zone database's folder; its offsets stay within a day; a wall time
// that the zone has maps back to itself (the later instant of an overlap), one in a gap is read
// with the offset from before the gap, and wall times keep their order where they exist. The
// offset changes of a range are in order, inside the range, real changes, and complete at the
// instants looked at.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "core/time_zone.h"
#include "fuzz_bytes.h"

using namespace orbiq;
using fuzz::require;

namespace {

constexpr int64_t kDay = 86400;

// Load's grammar, from its documentation: "", "UTC", "+HH:MM" of at most 14 hours, or parts of
// letters, digits, "_", "-", "+" and "." separated by "/", none empty or starting with ".".
bool safeName(std::string_view name) {
  if (name.empty() || name == "UTC") return true;
  if (name.size() == 6 && (name[0] == '+' || name[0] == '-') && name[3] == ':') return true;
  if (name.front() == '/' || name.back() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part.front() == '.') return false;
    for (char c : part) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '+' || c == '.';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

int64_t millisToSeconds(int64_t ms) { return ms / 1000 - (ms % 1000 < 0 ? 1 : 0); }

void checkWall(const core::TimeZone& zone, int64_t wall) {
  const int64_t unix = zone.UnixFromWall(wall);
  const int32_t offset = zone.OffsetAt(unix);
  require(offset > -kDay && offset < kDay);
  // The same from calendar fields, expressed in the zone.
  const core::Time::Civil c = core::Time::FromUnix(wall).ToCivil();
  require(zone.FromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second) ==
          core::Time::FromUnix(unix, 0, offset));
  const auto changes = zone.Transitions(wall - 3 * kDay, wall + 3 * kDay);
  if (unix + offset == wall) {
    // The later instant: no smaller offset of a change nearby gives this wall time too.
    for (const auto& change : changes) {
      for (int32_t o : {change.before, change.after}) {
        require(o >= offset || zone.OffsetAt(wall - o) != o);
      }
    }
    return;
  }
  // A gap: the wall time lies between a change's start read with the offsets either side.
  for (const auto& change : changes) {
    if (change.after > change.before && wall >= change.at + change.before &&
        wall < change.at + change.after) {
      require(unix == wall - change.before);
      return;
    }
  }
  require(false);
}

void checkTransitions(const core::TimeZone& zone, int64_t from, int64_t to) {
  const auto changes = zone.Transitions(from, to);
  if (zone.IsFixed()) require(changes.empty());
  int64_t previous = from;
  for (const auto& change : changes) {
    require(change.at > previous && change.at <= to);
    require(change.before != change.after);
    require(change.before == zone.OffsetAt(change.at - 1));
    require(change.after == zone.OffsetAt(change.at));
    // Nothing changes between two listed changes, as far as their ends and middle tell.
    const int32_t held = zone.OffsetAt(previous);
    require(zone.OffsetAt(previous + (change.at - previous) / 2) == held);
    require(zone.OffsetAt(change.at - 1) == held);
    previous = change.at;
  }
  require(zone.OffsetAt(to) == zone.OffsetAt(previous));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view name = input.substr(0, nul);
  fuzz::Bytes rest(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));

  auto loaded = core::TimeZone::Load(name);
  if (!loaded.ok()) {
    require(core::Is(loaded.error(), core::ErrorInvalidTimeZone));
    require(loaded.error().message() == "invalid timezone");
    return 0;
  }
  const core::TimeZone& zone = **loaded;
  require(safeName(name));
  require(name.empty() ? &zone == core::TimeZone::Local().get() : zone.Name() == name);

  std::vector<int64_t> walls;
  for (int i = 0; i < 16 && !rest.empty(); ++i) {
    const int64_t ms = rest.take<int64_t>();
    // Near the present, or anywhere in the host's range.
    const int64_t instant =
        (i % 2 == 0) ? millisToSeconds(ms) : millisToSeconds(ms % (int64_t{1} << 42));
    const int32_t offset = zone.OffsetAt(instant);
    require(offset > -kDay && offset < kDay);
    if (zone.IsFixed()) require(offset == zone.OffsetAt(0));
    walls.push_back(instant + offset);
    checkWall(zone, instant + offset);
    checkWall(zone, instant);  // any wall time, in a gap or not
    // A range of at most a few years: callers bound the ranges they ask about.
    const int64_t span = rest.take<uint32_t>() % (10 * 366 * kDay);
    checkTransitions(zone, instant, instant + span);
  }
  // Wall times the zone has keep their order.
  std::sort(walls.begin(), walls.end());
  for (size_t i = 1; i < walls.size(); ++i) {
    require(zone.UnixFromWall(walls[i - 1]) <= zone.UnixFromWall(walls[i]));
  }
  return 0;
}
