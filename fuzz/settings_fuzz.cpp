// Fuzzes the settings reader: the input is split at the first NUL byte into the settings JSON
// and a JSON object of secure values (text keys and values). Reading must never crash; a
// failure is unreadable JSON (ending in ": Invalid Settings"), a missing secret, or the own text
// of a key whose value is wrong ("invalid rowLimit", "invalid timezone", ...); its text is UTF-8
// and never depends on a secure value. What is read lies within its bounds, and the connection
// string, with the session-zone attribute, must hand every value to the driver exactly (read
// back with the standard attribute grammar, braces and doubled "}" included). The limits, the
// query timeout and the zone are read again from the raw text of their keys: a wrong one fails
// with its own key's text and only when every key checked before it is right, and a readable
// one gives the number or zone written (or the default). The session-zone statement names the
// data source's zone and nothing else.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/strings.h"
#include "plugin/connection_string.h"
#include "plugin/datasource_settings.h"
#include "plugin/session_zone.h"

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

// The limit keys in the order they are checked, with the least value each takes.
struct LimitKey {
  std::string_view name;
  int64_t min;
  int64_t defaultValue;
  int64_t orbiq::plugin::Settings::*field;
};
constexpr LimitKey kLimitKeys[] = {
    {"maxOpenConns", 1, 100, &orbiq::plugin::Settings::MaxOpenConns},
    {"maxIdleConns", 0, 100, &orbiq::plugin::Settings::MaxIdleConns},
    {"connMaxLifetime", 0, 14400, &orbiq::plugin::Settings::ConnMaxLifetime},
    {"connMaxIdleTime", 0, 600, &orbiq::plugin::Settings::ConnMaxIdleTime},
    {"rowLimit", INT64_MIN, 1000000, &orbiq::plugin::Settings::RowLimit},
    {"queryTimeout", 1, 30, &orbiq::plugin::Settings::QueryTimeout},
};

// A limit's value from its raw JSON text: the number (the default for null, absence or ""), or
// nullopt when it is no integer of the key's range.
std::optional<int64_t> expectedLimit(std::optional<std::string_view> raw, const LimitKey& key) {
  if (!raw) return key.defaultValue;
  auto value = orbiq::core::json::Parse(*raw);
  require(value.ok());
  std::optional<int64_t> n;
  if (value->is_null()) return key.defaultValue;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      if (value->get<uint64_t>() <= uint64_t{INT64_MAX}) n = int64_t(value->get<uint64_t>());
    } else {
      n = value->get<int64_t>();
    }
  } else if (value->is_number_float()) {
    const double d = value->get<double>();
    if (d == std::floor(d) && d >= -0x1p63 && d < 0x1p63) n = static_cast<int64_t>(d);
  } else if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty()) return key.defaultValue;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    const bool plain = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
    int64_t parsed = 0;
    const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
    if (plain && std::from_chars(begin, text.data() + text.size(), parsed).ec == std::errc()) {
      n = parsed;
    }
  }
  if (!n || *n < key.min || (key.name == "rowLimit" && *n == 0)) return std::nullopt;
  return n;
}

// Checks a readable settings text's limits and zone against what LoadSettings gave: `failure`
// is its error text, or empty for `settings`.
void checkKeys(std::string_view json, const std::string& failure,
               const orbiq::plugin::Settings* settings) {
  auto raw = orbiq::core::json::MatchRawMembers(
      json, {"Driver", "DSN", "Timeout", "Settings", "Dialect", "maxOpenConns", "maxIdleConns",
             "connMaxLifetime", "connMaxIdleTime", "rowLimit", "queryTimeout", "timezone"});
  require(raw.ok());
  for (size_t k = 0; k < std::size(kLimitKeys); ++k) {
    const std::optional<int64_t> want = expectedLimit((*raw)[5 + k], kLimitKeys[k]);
    if (!want) {
      require(failure == "invalid " + std::string(kLimitKeys[k].name));
      return;
    }
    if (settings != nullptr) require(settings->*kLimitKeys[k].field == *want);
  }
  const std::optional<std::string_view> zone = (*raw)[11];
  std::string zoneName;
  bool zoneText = true;
  if (zone) {
    auto value = orbiq::core::json::Parse(*zone);
    require(value.ok());
    zoneText = value->is_null() || value->is_string();
    if (value->is_string()) zoneName = value->get<std::string>();
  }
  if (!zoneText || !orbiq::core::TimeZone::Load(zoneName).ok()) {
    require(failure == "invalid timezone");
    return;
  }
  require(failure.empty() && settings != nullptr && settings->TimeZone == zoneName);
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
void checkSessionZone(const std::string& attribute, const orbiq::core::TimeZone& zone) {
  if (attribute.empty()) return;
  Attributes parsed;
  require(parseConnectionString(attribute, &parsed) && parsed.size() == 1);
  const bool postgres = parsed[0].first == "ConnSettings";
  require(postgres || parsed[0].first == "INITSTMT");
  const std::string& sql = parsed[0].second;
  require(sql.find(';') == std::string::npos && sql.find('\\') == std::string::npos);
  require(std::count(sql.begin(), sql.end(), '\'') % 2 == 0);
  // The zone as the statement must name it: a named zone by its name, a fixed one by its
  // offset ("UTC" for PostgreSQL's zero).
  std::string named = zone.Name();
  if (zone.IsFixed()) {
    const int32_t offset = zone.OffsetAt(0), abs = offset < 0 ? -offset : offset;
    named = postgres && offset == 0
                ? "UTC"
                : fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  }
  bool names = false;
  for (size_t open = sql.find('\''); open != std::string::npos;) {
    const size_t close = sql.find('\'', open + 1);
    const std::string literal = sql.substr(open + 1, close - open - 1);
    names = names || literal == named;
    require(literal == named ||
            (!postgres && (literal == "2000-01-01 00:00:00" || literal == "+00:00")));
    open = sql.find('\'', close + 1);
  }
  require(names);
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
    if (!endsWith(message, ": Invalid Settings") && message.compare(0, 8, "Missing ") != 0) {
      checkKeys(instance.JSONData, message, nullptr);
    }
    return 0;
  }
  checkBounds(*settings);
  checkKeys(instance.JSONData, "", &*settings);
  const std::string sessionZone = orbiq::plugin::SessionZoneAttributes(*settings);
  checkSessionZone(sessionZone, *settings->Zone);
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
