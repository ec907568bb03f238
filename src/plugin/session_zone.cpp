#include "plugin/session_zone.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/strings.h"

namespace orbiq::plugin {

namespace {

bool driverNames(const Settings& settings, std::initializer_list<std::string_view> families) {
  if (!settings.DSN.empty()) return false;
  const std::string driver = core::ToLower(settings.Driver);
  return std::any_of(families.begin(), families.end(), [&](std::string_view family) {
    return driver.find(family) != std::string::npos;
  });
}

bool named(const Settings& settings, std::initializer_list<std::string_view> names) {
  return std::any_of(settings.Settings.begin(), settings.Settings.end(), [&](const Setting& s) {
    const std::string name = core::ToLower(s.Name);
    return std::find(names.begin(), names.end(), name) != names.end();
  });
}

// The zone in the SQL below: a name Load accepted, or one of the offsets it makes. Load allows
// only letters, digits and "_-+./" in names, so it stands in quotes as it is; checked again here
// because it is written into SQL.
bool plainName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+' || c == '.' || c == '/';
  });
}

// "+02:00" for a whole-minute offset.
std::optional<std::string> offsetText(int32_t offset) {
  if (offset % 60 != 0) return std::nullopt;
  const int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// How the session names the zone: a fixed offset, or a name of the zone database.
struct SessionZone {
  std::optional<int32_t> offset;
  std::string name;
};

std::optional<SessionZone> sessionZone(const core::TimeZone& zone) {
  if (zone.IsFixed()) return SessionZone{zone.OffsetAt(0), ""};
  // The process's zone (Name() empty) is known by its rules only.
  if (!plainName(zone.Name())) return std::nullopt;
  return SessionZone{std::nullopt, zone.Name()};
}

// A quoted text of SET TIME ZONE: a string offset is read the POSIX way (west positive) there, an
// interval the ISO way.
std::optional<std::string> postgresSetting(const SessionZone& zone) {
  if (!zone.offset) return fmt::format("SET TIME ZONE '{}'", zone.name);
  if (*zone.offset == 0) return std::string("SET TIME ZONE 'UTC'");
  std::optional<std::string> text = offsetText(*zone.offset);
  if (!text) return std::nullopt;
  return fmt::format("SET TIME ZONE INTERVAL '{}' HOUR TO MINUTE", *text);
}

// CONVERT_TZ gives NULL for a zone the server does not know; the session then keeps its zone.
std::optional<std::string> mysqlSetting(const SessionZone& zone) {
  std::optional<std::string> text = zone.offset ? offsetText(*zone.offset) : zone.name;
  if (!text) return std::nullopt;
  return fmt::format(
      "SET time_zone = IF(CONVERT_TZ('2000-01-01 00:00:00', '+00:00', '{0}') IS NULL, "
      "@@session.time_zone, '{0}')",
      *text);
}

}  // namespace

std::string SessionZoneAttributes(const Settings& settings) {
  const std::optional<SessionZone> zone = sessionZone(*settings.Zone);
  if (!zone) return {};
  // Braced, so that the drivers take the statement as it is (psqlODBC would decode "+" and "%").
  if (driverNames(settings, {"postgres", "psqlodbc"}) && !named(settings, {"connsettings", "a6"})) {
    if (auto sql = postgresSetting(*zone)) return "ConnSettings={" + *sql + "};";
  }
  if (driverNames(settings, {"mariadb", "mysql"}) && !named(settings, {"initstmt"})) {
    if (auto sql = mysqlSetting(*zone)) return "INITSTMT={" + *sql + "};";
  }
  return {};
}

}  // namespace orbiq::plugin
