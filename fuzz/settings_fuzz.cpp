// Fuzzes the settings reader: the input is split at the first NUL byte into the settings JSON
// and a JSON object of secure values (text keys and values). Reading must never crash; a
// failure is unreadable JSON (ending in ": Invalid Settings"), a missing secret, or the own text
// of a key whose value is wrong ("invalid rowLimit", "invalid timezone", ...); its text is UTF-8
// and never depends on a secure value. What is read lies within its bounds, and the connection
// string, with the session-zone attribute, must hand every value to the driver exactly (read
// back with the standard attribute grammar, braces and doubled "}" included).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/strings.h"
#include "plugin/connection_string.h"
#include "plugin/session_zone.h"
#include "plugin/settings.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// "key=value;" pairs; a value starting with "{" runs to the "}" that is not doubled.
bool parseConnectionString(std::string_view s, Attributes* out) {
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t eq = s.find('=', pos);
    if (eq == std::string_view::npos) return false;
    std::string key(s.substr(pos, eq - pos)), value;
    pos = eq + 1;
    if (pos < s.size() && s[pos] == '{') {
      for (++pos;; ++pos) {
        if (pos >= s.size()) return false;
        if (s[pos] != '}') {
          value += s[pos];
        } else if (pos + 1 < s.size() && s[pos + 1] == '}') {
          value += '}';
          ++pos;
        } else {
          ++pos;
          break;
        }
      }
      if (pos < s.size() && s[pos] != ';') return false;
    } else {
      const size_t end = std::min(s.find(';', pos), s.size());
      value = std::string(s.substr(pos, end - pos));
      pos = end;
    }
    ++pos;  // ';'
    out->emplace_back(std::move(key), std::move(value));
  }
  return true;
}

// What the driver reads for a configured value: a value written as one braced token is taken as
// that token (its braces and doubled "}" undone); any other value as it is.
std::string delivered(const std::string& value) {
  Attributes one;
  if (value.size() >= 2 && value.front() == '{' && value.back() == '}' &&
      parseConnectionString("k=" + value, &one) && one.size() == 1) {
    return one[0].second;
  }
  return value;
}

// Names are written unchanged; one that holds the grammar's own characters cannot be read back.
bool plainName(const std::string& name) { return name.find_first_of("=;{}") == std::string::npos; }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The failures a readable settings JSON may have besides a missing secret.
bool isValueError(std::string_view message) {
  for (std::string_view key : {"maxOpenConns", "maxIdleConns", "connMaxLifetime", "connMaxIdleTime",
                               "rowLimit", "queryTimeout", "timezone"}) {
    if (message.size() == key.size() + 8 && message.substr(0, 8) == "invalid " &&
        message.substr(8) == key) {
      return true;
    }
  }
  return false;
}

void checkBounds(const orbiq::plugin::Settings& s) {
  require(s.MaxOpenConns >= 1 && s.MaxIdleConns >= 0 && s.ConnMaxLifetime >= 0 &&
          s.ConnMaxIdleTime >= 0 && s.RowLimit != 0 && s.QueryTimeout >= 1);
  require(s.Zone != nullptr);
  require(s.TimeZone.empty() ? s.Zone == orbiq::core::TimeZone::Local()
                             : s.Zone->Name() == s.TimeZone);
}

// The session-zone attribute is one attribute of one statement: the zone's name cannot end its
// quotes or the statement.
void checkSessionZone(const std::string& attribute) {
  if (attribute.empty()) return;
  Attributes parsed;
  require(parseConnectionString(attribute, &parsed) && parsed.size() == 1);
  require(parsed[0].first == "ConnSettings" || parsed[0].first == "INITSTMT");
  const std::string& sql = parsed[0].second;
  require(sql.find(';') == std::string::npos && sql.find('\\') == std::string::npos);
  require(std::count(sql.begin(), sql.end(), '\'') % 2 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  orbiq::backend::DataSourceInstanceSettings instance;
  instance.JSONData = std::string(input.substr(0, split));
  if (split != std::string_view::npos) {
    auto secure = orbiq::core::json::Parse(input.substr(split + 1));
    if (secure.ok() && secure->is_object()) {
      for (const auto& [key, value] : secure->items()) {
        if (value.is_string()) instance.DecryptedSecureJSONData[key] = value.get<std::string>();
      }
    }
  }
  auto settings = orbiq::plugin::LoadSettings(instance);
  if (!settings.ok()) {
    const std::string& message = settings.error().message();
    require(message.compare(0, 8, "Missing ") == 0 || endsWith(message, ": Invalid Settings") ||
            isValueError(message));
    require(orbiq::core::IsValidUtf8(message));
    // A failure's text must not depend on the secret values: the same settings with every
    // secret replaced fail with the same text.
    orbiq::backend::DataSourceInstanceSettings masked = instance;
    for (auto& [key, value] : masked.DecryptedSecureJSONData) value = "masked";
    auto again = orbiq::plugin::LoadSettings(masked);
    require(!again.ok() && again.error().message() == settings.error().message());
    return 0;
  }
  checkBounds(*settings);
  const std::string sessionZone = orbiq::plugin::SessionZoneAttributes(*settings);
  checkSessionZone(sessionZone);
  const std::string connection = orbiq::plugin::BuildConnectionString(*settings) + sessionZone;
  for (const auto& s : settings->Settings) {
    if (!plainName(s.Name)) return 0;
  }
  Attributes attributes;
  require(parseConnectionString(connection, &attributes));
  require(attributes.size() == settings->Settings.size() + 1 + (sessionZone.empty() ? 0 : 1));
  const bool dsn = !settings->DSN.empty();
  require(attributes[0].first == (dsn ? "DSN" : "Driver"));
  require(attributes[0].second == delivered(dsn ? settings->DSN : settings->Driver));
  for (size_t i = 0; i < settings->Settings.size(); ++i) {
    require(attributes[i + 1].first == settings->Settings[i].Name);
    require(attributes[i + 1].second == delivered(settings->Settings[i].Value));
  }
  return 0;
}
