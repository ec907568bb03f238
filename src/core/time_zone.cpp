#include "core/time_zone.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "core/internal/zone_rules.h"
#include "core/mutex.h"

namespace orbiq::core {

const Error ErrorInvalidTimeZone = NewError("invalid timezone");

namespace {

constexpr char kZoneDatabase[] = "/usr/share/zoneinfo/";
constexpr int32_t kMaxFixedOffset = 14 * 3600;
constexpr size_t kMaxZoneFileSize = 1 << 20;

class FixedZone final : public TimeZone {
 public:
  FixedZone(std::string name, int32_t offset) : TimeZone(std::move(name)), offset_(offset) {}
  bool IsFixed() const override { return true; }
  int32_t OffsetAt(int64_t) const override { return offset_; }
  std::vector<Transition> Transitions(int64_t, int64_t) const override { return {}; }

 private:
  const int32_t offset_;
};

// A zone of the database, or a POSIX rule alone.
class RulesZone final : public TimeZone {
 public:
  RulesZone(std::string name, internal::ZoneRules rules)
      : TimeZone(std::move(name)), rules_(std::move(rules)) {}
  bool IsFixed() const override {
    return rules_.changes.empty() && (!rules_.footer || !rules_.footer->HasDaylightSaving());
  }
  int32_t OffsetAt(int64_t unixSeconds) const override { return rules_.OffsetAt(unixSeconds); }
  std::vector<Transition> Transitions(int64_t from, int64_t to) const override;

 private:
  const internal::ZoneRules rules_;
};

std::vector<TimeZone::Transition> RulesZone::Transitions(int64_t from, int64_t to) const {
  std::vector<Transition> out;
  // Each candidate instant is kept only where the offset really changes: some changes of the
  // table touch only the zone's abbreviation.
  auto consider = [&](int64_t at) {
    if (at <= from || at > to) return;
    const int32_t before = OffsetAt(at - 1), after = OffsetAt(at);
    if (before != after) out.push_back({at, before, after});
  };
  for (int64_t at : rules_.changes) consider(at);
  if (rules_.footer && rules_.footer->HasDaylightSaving()) {
    const int64_t tableEnd = rules_.changes.empty() ? from : std::max(from, rules_.changes.back());
    const int64_t firstYear = Time::FromUnix(tableEnd).ToCivil().year - 1;
    const int64_t lastYear = Time::FromUnix(to).ToCivil().year + 1;
    for (int64_t year = firstYear; year <= lastYear; ++year) {
      const auto changes = *rules_.footer->ChangesIn(year);
      const int64_t first = std::min(changes.start, changes.end);
      const int64_t second = std::max(changes.start, changes.end);
      if (rules_.changes.empty() || first > rules_.changes.back()) consider(first);
      if (rules_.changes.empty() || second > rules_.changes.back()) consider(second);
    }
  }
  return out;
}

std::optional<std::string> readZoneFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxZoneFileSize + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto got = static_cast<size_t>(in.gcount());
  if (got == 0 || got > kMaxZoneFileSize) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

std::shared_ptr<const TimeZone> zoneFromFile(std::string name, const std::string& path) {
  auto bytes = readZoneFile(path);
  if (!bytes) return nullptr;
  auto rules = internal::ZoneRules::ParseTzif(*bytes);
  if (!rules.ok()) return nullptr;
  return std::make_shared<RulesZone>(std::move(name), std::move(rules).value());
}

// A name of the database: parts of letters, digits, "_", "-" and "+" separated by "/", so that
// it can only name a file below the database's folder.
bool isZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/') return false;
  size_t partStart = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/') {
      const char c = name[i];
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '+' || c == '.';
      if (!ok) return false;
      continue;
    }
    const std::string_view part = name.substr(partStart, i - partStart);
    if (part.empty() || part.front() == '.') return false;
    partStart = i + 1;
  }
  return true;
}

// "+HH:MM" / "-HH:MM".
std::optional<int32_t> parseFixedOffset(std::string_view text) {
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
  for (size_t i : {1, 2, 4, 5}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int32_t hours = (text[1] - '0') * 10 + (text[2] - '0');
  const int32_t minutes = (text[4] - '0') * 10 + (text[5] - '0');
  const int32_t offset = hours * 3600 + minutes * 60;
  if (minutes > 59 || offset > kMaxFixedOffset) return std::nullopt;
  return text[0] == '-' ? -offset : offset;
}

// The process's zone, found the way the C library finds it, so that it agrees with localtime:
// TZ unset means /etc/localtime; an empty TZ means UTC; ":name" or "name" a file of the
// database (or a path), else a POSIX rule; whatever cannot be read, UTC.
std::shared_ptr<const TimeZone> processZone() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) {
    auto zone = zoneFromFile("", "/etc/localtime");
    return zone ? zone : std::make_shared<FixedZone>("", 0);
  }
  std::string_view spec(tz);
  if (!spec.empty() && spec.front() == ':') spec.remove_prefix(1);
  if (spec.empty()) return std::make_shared<FixedZone>("", 0);
  const std::string path =
      spec.front() == '/' ? std::string(spec) : kZoneDatabase + std::string(spec);
  if (spec.front() == '/' || isZoneName(spec)) {
    if (auto zone = zoneFromFile("", path)) return zone;
  }
  auto rule = internal::PosixRule::Parse(spec);
  if (!rule.ok()) return std::make_shared<FixedZone>("", 0);
  internal::ZoneRules rules;
  rules.initial = rule->StandardOffset();
  rules.footer = std::move(rule).value();
  return std::make_shared<RulesZone>("", std::move(rules));
}

// Zones of the database already read, by name. Files are read once: a zone database updated
// while the process runs is seen after a restart.
struct LoadedZones {
  Mutex mu;
  std::map<std::string, std::shared_ptr<const TimeZone>, std::less<>> byName ORBIQ_GUARDED_BY(mu);
};

LoadedZones& loadedZones() {
  static LoadedZones* zones = new LoadedZones;  // never destroyed: used until the process ends
  return *zones;
}

}  // namespace

const std::shared_ptr<const TimeZone>& TimeZone::Local() {
  static const std::shared_ptr<const TimeZone> zone = processZone();
  return zone;
}

const std::shared_ptr<const TimeZone>& TimeZone::UTC() {
  static const std::shared_ptr<const TimeZone> zone = std::make_shared<FixedZone>("UTC", 0);
  return zone;
}

std::shared_ptr<const TimeZone> TimeZone::Fixed(int32_t offsetSeconds) {
  if (offsetSeconds == 0) return UTC();
  const int32_t abs = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  std::string name =
      fmt::format("{}{:02d}:{:02d}", offsetSeconds < 0 ? '-' : '+', abs / 3600, abs % 3600 / 60);
  return std::make_shared<FixedZone>(std::move(name), offsetSeconds);
}

Result<std::shared_ptr<const TimeZone>> TimeZone::Load(std::string_view name) {
  if (name.empty()) return Local();
  if (name == "UTC") return UTC();
  if (auto offset = parseFixedOffset(name)) {
    return std::shared_ptr<const TimeZone>(std::make_shared<FixedZone>(std::string(name), *offset));
  }
  if (!isZoneName(name)) return ErrorInvalidTimeZone;
  LoadedZones& zones = loadedZones();
  {
    MutexLock lock(zones.mu);
    if (auto it = zones.byName.find(name); it != zones.byName.end()) return it->second;
  }
  auto zone = zoneFromFile(std::string(name), kZoneDatabase + std::string(name));
  if (!zone) return ErrorInvalidTimeZone;
  MutexLock lock(zones.mu);
  return zones.byName.emplace(std::string(name), std::move(zone)).first->second;
}

int64_t TimeZone::UnixFromWall(int64_t wallSeconds) const {
  // The offsets a day either side; a change between them makes the wall time fall on its
  // either side, into its gap or into its overlap.
  const int32_t before = OffsetAt(wallSeconds - 86400);
  const int32_t after = OffsetAt(wallSeconds + 86400);
  const bool validBefore = OffsetAt(wallSeconds - before) == before;
  const bool validAfter = OffsetAt(wallSeconds - after) == after;
  if (validAfter) return wallSeconds - after;  // also the later instant of an overlap
  if (validBefore) return wallSeconds - before;
  if (before == after) return wallSeconds - OffsetAt(wallSeconds - before);
  return wallSeconds - before;  // a gap
}

Time TimeZone::FromCivil(int year, int month, int day, int hour, int minute, int second,
                         int64_t nanos) const {
  const Time wall = Time::FromUTC(year, month, day, hour, minute, second, nanos);
  const int64_t unix = UnixFromWall(wall.UnixSeconds());
  return Time::FromUnix(unix, wall.Nanosecond(), OffsetAt(unix));
}

}  // namespace orbiq::core
