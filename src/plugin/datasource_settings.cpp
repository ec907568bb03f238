/*
 * Turns a data source's stored JSON into a checked Settings value. The JSON is decoded first,
 * which fills the texts and entries but only notes where the limits and the zone are. LoadSettings
 * then puts in the secrets and the default time-out, and checks the limits and the zone last, so
 * an earlier kind of error hides a later one. DriverLimits repeats that whole load for the
 * engine's share, while SecretMaskOf works on settings already loaded.
 */
#include "plugin/datasource_settings.h"

#include <chrono>
#include <cmath>
#include <optional>

#include "core/json.h"
#include "core/strings.h"

namespace orbiq::plugin {

namespace json = core::json;

namespace {

// A JSON null leaves a field as it is, as the host's encoder does.
core::Error readString(const json::Json* value, std::string_view field, std::string* out) {
  if (value == nullptr || value->is_null()) return {};
  auto s = json::ReadString(*value, field);
  if (!s.ok()) return s.error();
  *out = std::move(s).value();
  return {};
}

core::Error readBool(const json::Json* value, std::string_view field, bool* out) {
  if (value == nullptr || value->is_null()) return {};
  auto b = json::ReadBool(*value, field);
  if (!b.ok()) return b.error();
  *out = *b;
  return {};
}

// A key the entry lacks keeps the default of Setting, so an entry without "Secure" is a plain one
// and an entry without "Value" has an empty value.
core::Error decodeSetting(const json::Json& object, Setting* out) {
  if (!object.is_object()) return json::KindError("Settings.Settings", "plugin.Setting", object);
  auto members = json::MatchMembers(object, {"Name", "Value", "Secure"});
  ORBIQ_RETURN_IF_ERROR(readString(members[0], "Settings.Settings.Name", &out->Name));
  ORBIQ_RETURN_IF_ERROR(readString(members[1], "Settings.Settings.Value", &out->Value));
  return readBool(members[2], "Settings.Settings.Secure", &out->Secure);
}

// The raw values of the keys checked once the JSON as a whole has been read.
struct LaterKeys {
  // These point into the parsed document, so it must outlive checkLimits and loadZone. Null stands
  // for an absent key.
  const json::Json* maxOpenConns = nullptr;
  const json::Json* maxIdleConns = nullptr;
  const json::Json* connMaxLifetime = nullptr;
  const json::Json* connMaxIdleTime = nullptr;
  const json::Json* rowLimit = nullptr;
  const json::Json* queryTimeout = nullptr;
  const json::Json* timeZone = nullptr;
};

// A limit: a JSON integer (or a number with an integral value, such as 1e6) or a text of
// decimal digits with an optional sign; null, absence and the empty text keep the default.
core::Error readLimit(const json::Json* value, std::string_view key, int64_t min, int64_t* out) {
  if (value == nullptr || value->is_null()) return {};
  std::optional<int64_t> n;
  if (value->is_number_integer()) {
    // Read as a signed number, a value above INT64_MAX would turn negative, which rowLimit would
    // take as "no limit". Leaving n empty refuses it instead.
    if (value->is_number_unsigned() && value->get<uint64_t>() > uint64_t(INT64_MAX)) {
      n.reset();
    } else {
      n = value->get<int64_t>();
    }
  } else if (value->is_number_float()) {
    const double d = value->get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      // The range is tested before the cast because casting a double that does not fit is
      // undefined. 1e6 gives 1000000, while 1.5 leaves n empty and is refused.
      n = static_cast<int64_t>(d);
    }
  } else if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty()) return {};
    n = core::ParseInt64(text);
  }
  // Booleans, arrays and objects match no branch above and arrive here with n empty, so they fail
  // like unreadable text. The default in out is overwritten only after this check.
  if (!n || *n < min) return core::NewError("invalid " + std::string(key));
  *out = *n;
  return {};
}

core::Error checkLimits(const LaterKeys& raw, Settings* out) {
  ORBIQ_RETURN_IF_ERROR(readLimit(raw.maxOpenConns, "maxOpenConns", 1, &out->MaxOpenConns));
  ORBIQ_RETURN_IF_ERROR(readLimit(raw.maxIdleConns, "maxIdleConns", 0, &out->MaxIdleConns));
  ORBIQ_RETURN_IF_ERROR(
      readLimit(raw.connMaxLifetime, "connMaxLifetime", 0, &out->ConnMaxLifetime));
  ORBIQ_RETURN_IF_ERROR(
      readLimit(raw.connMaxIdleTime, "connMaxIdleTime", 0, &out->ConnMaxIdleTime));
  // Every negative number is a valid row limit, so the minimum lets the full range through and
  // zero has to be refused separately: -1 passes both steps, 0 fails the second.
  ORBIQ_RETURN_IF_ERROR(readLimit(raw.rowLimit, "rowLimit", INT64_MIN, &out->RowLimit));
  if (out->RowLimit == 0) return core::NewError("invalid rowLimit");
  return readLimit(raw.queryTimeout, "queryTimeout", 1, &out->QueryTimeout);
}

// A zone name as a JSON text; null, absence and the empty text keep the process's zone.
core::Error loadZone(const json::Json* value, Settings* out) {
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string()) return core::ErrorInvalidTimeZone;
  const auto& name = value->get_ref<const std::string&>();
  auto zone = core::TimeZone::Load(name);
  if (!zone.ok()) return zone.error();
  // Name and zone are set together and only after the load succeeded, so Zone keeps its non-null
  // default on every other path.
  out->TimeZone = name;
  out->Zone = std::move(zone).value();
  return {};
}

core::Error decode(const json::Json& root, Settings* out, LaterKeys* later) {
  if (!root.is_object()) {
    return core::NewError("json: cannot unmarshal " + std::string(json::KindName(root)) +
                          " into value of type plugin.Settings");
  }
  // The results are used by position in this list of names: 3 is the entry array, and 5 to 11 fill
  // LaterKeys in the order of its fields. A name inserted in the middle shifts every index after
  // it.
  auto members = json::MatchMembers(
      root, {"Driver", "DSN", "Timeout", "Settings", "Dialect", "maxOpenConns", "maxIdleConns",
             "connMaxLifetime", "connMaxIdleTime", "rowLimit", "queryTimeout", "timezone"});
  *later = LaterKeys{members[5], members[6],  members[7], members[8],
                     members[9], members[10], members[11]};
  ORBIQ_RETURN_IF_ERROR(readString(members[0], "Settings.Driver", &out->Driver));
  ORBIQ_RETURN_IF_ERROR(readString(members[1], "Settings.DSN", &out->DSN));
  ORBIQ_RETURN_IF_ERROR(readString(members[2], "Settings.Timeout", &out->Timeout));
  ORBIQ_RETURN_IF_ERROR(readString(members[4], "Settings.Dialect", &out->Dialect));
  const json::Json* entries = members[3];
  if (entries == nullptr || entries->is_null()) return {};
  if (!entries->is_array()) {
    return json::KindError("Settings.Settings", "[]*plugin.Setting", *entries);
  }
  out->Settings.clear();
  for (const json::Json& entry : *entries) {
    // A null entry carries nothing to connect with; it is skipped rather than refused.
    if (entry.is_null()) continue;
    Setting s;
    ORBIQ_RETURN_IF_ERROR(decodeSetting(entry, &s));
    out->Settings.push_back(std::move(s));
  }
  return {};
}

}  // namespace

bool IsKnownDialect(std::string_view dialect) {
  for (std::string_view known : {"sqlite", "postgres", "mysql", "sqlserver", "generic"}) {
    if (dialect == known) return true;
  }
  return false;
}

core::Result<Settings> LoadSettings(const backend::DataSourceInstanceSettings& instance) {
  Settings settings;
  LaterKeys later;
  auto doc = json::Parse(instance.JSONData);
  core::Error err = doc.ok() ? decode(*doc, &settings, &later) : doc.error();
  // Only errors from parsing and decoding get this suffix; those found further down keep their own
  // text.
  if (err) return core::NewError(err.message() + ": Invalid Settings");
  for (Setting& s : settings.Settings) {
    if (!s.Secure) continue;
    auto it = instance.DecryptedSecureJSONData.find(s.Name);
    if (it == instance.DecryptedSecureJSONData.end()) return core::NewError("Missing " + s.Name);
    // Whatever value the JSON gave for a secure entry is replaced here, and a missing secret has
    // already ended the load, so the JSON's text is never used in its place.
    s.Value = it->second;
  }
  // Absent, null and empty time-outs all arrive here as the empty text. Other text is not parsed
  // at this point: "abc" loads without error and is refused by Connect.
  if (settings.Timeout.empty()) settings.Timeout = "10";
  ORBIQ_RETURN_IF_ERROR(checkLimits(later, &settings));
  ORBIQ_RETURN_IF_ERROR(loadZone(later.timeZone, &settings));
  return settings;
}

namespace {

// Seconds as a duration; far-future values are capped so that time arithmetic cannot overflow.
core::Duration seconds(int64_t n) {
  // The cap is 4294967296 seconds, about 136 years; smaller values such as 14400 pass unchanged.
  // There is no lower bound here because readLimit has already refused negative values for the
  // three settings passed in.
  return std::chrono::seconds(std::min<int64_t>(n, int64_t{1} << 32));
}

}  // namespace

sqlengine::DriverSettings DriverLimits(const backend::DataSourceInstanceSettings& instance,
                                       sqlengine::DriverSettings base) {
  auto settings = LoadSettings(instance);
  if (!settings.ok()) return base;
  // This is the time-out of a query, not the connect time-out in settings->Timeout, which Connect
  // applies by itself.
  base.Timeout = seconds(settings->QueryTimeout);
  base.MaxOpenConns = settings->MaxOpenConns;
  base.MaxIdleConns = settings->MaxIdleConns;
  base.ConnMaxLifetime = seconds(settings->ConnMaxLifetime);
  base.ConnMaxIdleTime = seconds(settings->ConnMaxIdleTime);
  base.RowLimit = settings->RowLimit;
  base.Zone = settings->Zone;
  return base;
}

// Needs settings that LoadSettings has returned, because before that a secure entry does not yet
// hold the host's secret and the mask would hide the wrong text.
std::shared_ptr<const core::SecretMask> SecretMaskOf(const Settings& settings) {
  std::vector<std::string> secrets;
  for (const Setting& s : settings.Settings) {
    if (s.Secure) secrets.push_back(s.Value);
  }
  return std::make_shared<const core::SecretMask>(std::move(secrets));
}

}  // namespace orbiq::plugin
