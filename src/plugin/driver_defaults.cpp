/*
 * Adds connection attributes for psqlODBC that the data source's settings leave open. Each group
 * first checks that the driver is psqlODBC, then drops the defaults that an entry already names.
 * Each text ends in ";", so the groups can be joined and put straight after the string from
 * BuildConnectionString.
 */
#include "plugin/driver_defaults.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "core/strings.h"

namespace orbiq::plugin {

namespace {

// One default: the attribute's name and psqlODBC's short name for it, both lower case, and
// the text appended when the settings name neither.
struct Attribute {
  std::string_view name, shortName, text;
};

// With a DSN the settings do not tell which driver is behind it, and Driver is ignored, so no
// defaults apply. Otherwise part of the name is enough, in any letter case: "PostgreSQL Unicode"
// matches.
bool isPsqlODBC(const Settings& settings) {
  if (!settings.DSN.empty()) return false;
  const std::string driver = core::ToLower(settings.Driver);
  return driver.find("postgres") != std::string::npos ||
         driver.find("psqlodbc") != std::string::npos;
}

// Either spelling counts, whatever the entry's value: an entry "D1" keeps KeepaliveTime from being
// added.
bool named(const Settings& settings, std::string_view name, std::string_view shortName) {
  return std::any_of(settings.Settings.begin(), settings.Settings.end(), [&](const Setting& s) {
    const std::string n = core::ToLower(s.Name);
    return n == name || n == shortName;
  });
}

std::string unnamed(const Settings& settings, std::span<const Attribute> attributes) {
  std::string out;
  for (const Attribute& a : attributes) {
    if (!named(settings, a.name, a.shortName)) out += a.text;
  }
  return out;
}

}  // namespace

std::string DriverDefaultAttributes(const Settings& settings) {
  return SocketTimeoutAttributes(settings) + ResultStreamingAttributes(settings) +
         RoundTripAttributes(settings);
}

std::string SocketTimeoutAttributes(const Settings& settings) {
  if (!isPsqlODBC(settings)) return {};
  // A silent connection is probed after 30 seconds, then 3 times 10 seconds apart, so a dead peer
  // shows after about 60 seconds, the same as the 60000 milliseconds allowed for unacknowledged
  // data. An entry naming pqopt replaces both options in the braces.
  static constexpr Attribute kAttributes[] = {
      {"keepalivetime", "d1", "KeepaliveTime=30;"},
      {"keepaliveinterval", "d2", "KeepaliveInterval=10;"},
      {"pqopt", "d5", "pqopt={keepalives_count=3 tcp_user_timeout=60000};"},
  };
  return unnamed(settings, kAttributes);
}

std::string ResultStreamingAttributes(const Settings& settings) {
  if (!isPsqlODBC(settings)) return {};
  // Fetch matters only while UseDeclareFetch is on: rows then come through a cursor in blocks of
  // 10000 instead of the whole result being held in memory.
  static constexpr Attribute kAttributes[] = {
      {"usedeclarefetch", "b6", "UseDeclareFetch=1;"},
      {"fetch", "a7", "Fetch=10000;"},
  };
  return unnamed(settings, kAttributes);
}

std::string RoundTripAttributes(const Settings& settings) {
  if (!isPsqlODBC(settings)) return {};
  static constexpr Attribute kAttributes[] = {
      {"useserversideprepare", "c8", "UseServerSidePrepare=0;"},
  };
  return unnamed(settings, kAttributes);
}

}  // namespace orbiq::plugin
