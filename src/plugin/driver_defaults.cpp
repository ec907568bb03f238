#include "plugin/driver_defaults.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/strings.h"

namespace orbiq::plugin {

namespace {

bool isPsqlODBC(const Settings& settings) {
  if (!settings.DSN.empty()) return false;
  const std::string driver = core::ToLower(settings.Driver);
  return driver.find("postgres") != std::string::npos ||
         driver.find("psqlodbc") != std::string::npos;
}

bool named(const Settings& settings, std::string_view name, std::string_view shortName) {
  return std::any_of(settings.Settings.begin(), settings.Settings.end(), [&](const Setting& s) {
    const std::string n = core::ToLower(s.Name);
    return n == name || n == shortName;
  });
}

}  // namespace

std::string DriverDefaultAttributes(const Settings& settings) {
  return SocketTimeoutAttributes(settings);
}

std::string SocketTimeoutAttributes(const Settings& settings) {
  if (!isPsqlODBC(settings)) return {};
  struct Attribute {
    std::string_view name, shortName, text;
  };
  static constexpr std::array<Attribute, 3> kAttributes = {{
      {"keepalivetime", "d1", "KeepaliveTime=30;"},
      {"keepaliveinterval", "d2", "KeepaliveInterval=10;"},
      {"pqopt", "d5", "pqopt={keepalives_count=3 tcp_user_timeout=60000};"},
  }};
  std::string out;
  for (const Attribute& a : kAttributes) {
    if (!named(settings, a.name, a.shortName)) out += a.text;
  }
  return out;
}

}  // namespace orbiq::plugin
