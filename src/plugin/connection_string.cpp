/*
 * Builds connection strings from settings, keeping the order of the entries and quoting values
 * where needed. Every attribute ends in ";", so the text from SocketTimeoutAttributes can be
 * appended directly to that of BuildConnectionString.
 */
#include "plugin/connection_string.h"

#include <algorithm>
#include <array>

#include "core/strings.h"

namespace orbiq::plugin {

namespace {

bool isPsqlODBC(const Settings& settings) {
  if (!settings.DSN.empty()) return false;
  const std::string driver = core::ToLower(settings.Driver);
  return driver.find("postgres") != std::string::npos ||
         driver.find("psqlodbc") != std::string::npos;
}

// Only the setting's name is lowered, so both names passed in must already be lower case.
bool named(const Settings& settings, std::string_view name, std::string_view shortName) {
  return std::any_of(settings.Settings.begin(), settings.Settings.end(), [&](const Setting& s) {
    const std::string n = core::ToLower(s.Name);
    return n == name || n == shortName;
  });
}

// Whether `value` is one braced token: "{", then text in which every "}" is doubled, then "}".
bool isBracedToken(std::string_view value) {
  if (value.size() < 2 || value.front() != '{' || value.back() != '}') return false;
  std::string_view inner = value.substr(1, value.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '}') continue;
    // A single "}" would close the token early: "{a}}b}" passes, "{a}b}" does not.
    if (i + 1 >= inner.size() || inner[i + 1] != '}') return false;
    ++i;
  }
  return true;
}

}  // namespace

std::string QuoteConnectionValue(std::string_view value) {
  bool needsBraces =
      value.find(';') != std::string_view::npos || (!value.empty() && value.front() == '{');
  // A value that is already one token must not be wrapped again, or its braces would become part
  // of the value.
  if (!needsBraces || isBracedToken(value)) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '{';
  for (char c : value) {
    out += c;
    // Doubling keeps an inner brace from ending the value: "a;b}" becomes "{a;b}}}".
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string BuildConnectionString(const Settings& settings) {
  std::string out;
  // A DSN takes precedence; Driver is then not written at all.
  if (!settings.DSN.empty()) {
    out = "DSN=" + QuoteConnectionValue(settings.DSN) + ";";
  } else {
    out = "Driver=" + QuoteConnectionValue(settings.Driver) + ";";
  }
  for (const Setting& s : settings.Settings) {
    out += s.Name;
    out += '=';
    out += QuoteConnectionValue(s.Value);
    out += ';';
  }
  return out;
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
    // Each attribute is decided separately, so setting one by hand still leaves the other defaults
    // in place.
    if (!named(settings, a.name, a.shortName)) out += a.text;
  }
  return out;
}

}  // namespace orbiq::plugin
