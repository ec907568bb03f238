/*
 * Turns a data source's stored JSON into a Settings value in two passes. The first parses the text
 * and copies the recognised members into plain fields, stopping at the first one of the wrong
 * kind. The second replaces the value of each secure entry with the host's decrypted secret and
 * fills in the default time-out. The order matters, since secrets are looked up by the names the
 * first pass has read.
 */
#include "plugin/settings.h"

#include "core/json.h"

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

core::Error decodeSetting(const json::Json& object, Setting* out) {
  if (!object.is_object()) return json::KindError("Settings.Settings", "plugin.Setting", object);
  auto members = json::MatchMembers(object, {"Name", "Value", "Secure"});
  ORBIQ_RETURN_IF_ERROR(readString(members[0], "Settings.Settings.Name", &out->Name));
  ORBIQ_RETURN_IF_ERROR(readString(members[1], "Settings.Settings.Value", &out->Value));
  return readBool(members[2], "Settings.Settings.Secure", &out->Secure);
}

core::Error decode(std::string_view text, Settings* out) {
  auto doc = json::Parse(text);
  if (!doc.ok()) return doc.error();
  const json::Json& root = *doc;
  if (!root.is_object()) {
    return core::NewError("json: cannot unmarshal " + std::string(json::KindName(root)) +
                          " into value of type plugin.Settings");
  }
  // Results are used by position in this name list, so reordering the names means changing the
  // indices below: Dialect is members[4], the entry list members[3].
  auto members =
      json::MatchMembers(root, {"Driver", "DSN", "Timeout", "Settings", "Dialect"});
  ORBIQ_RETURN_IF_ERROR(readString(members[0], "Settings.Driver", &out->Driver));
  ORBIQ_RETURN_IF_ERROR(readString(members[1], "Settings.DSN", &out->DSN));
  ORBIQ_RETURN_IF_ERROR(readString(members[2], "Settings.Timeout", &out->Timeout));
  ORBIQ_RETURN_IF_ERROR(readString(members[4], "Settings.Dialect", &out->Dialect));
  // Read last, because a missing or null list ends decoding early with success; a field read after
  // this point would be skipped.
  const json::Json* entries = members[3];
  if (entries == nullptr || entries->is_null()) return {};
  if (!entries->is_array()) {
    return json::KindError("Settings.Settings", "[]*plugin.Setting", *entries);
  }
  out->Settings.clear();
  for (const json::Json& entry : *entries) {
    // A null entry carries nothing to connect with; it is skipped rather than refused.
    if (entry.is_null()) continue;
    // A fresh Setting for each entry: a member the entry omits keeps its default instead of the
    // previous entry's value.
    Setting s;
    ORBIQ_RETURN_IF_ERROR(decodeSetting(entry, &s));
    out->Settings.push_back(std::move(s));
  }
  return {};
}

}  // namespace

// The match is exact and case-sensitive: "mysql" is known, while "MySQL" and an empty string are
// not.
bool IsKnownDialect(std::string_view dialect) {
  for (std::string_view known : {"sqlite", "postgres", "mysql", "sqlserver", "generic"}) {
    if (dialect == known) return true;
  }
  return false;
}

core::Result<Settings> LoadSettings(const backend::DataSourceInstanceSettings& instance) {
  Settings settings;
  if (core::Error err = decode(instance.JSONData, &settings)) {
    return core::NewError(err.message() + ": Invalid Settings");
  }
  for (Setting& s : settings.Settings) {
    // An entry that is not secure keeps the value from the JSON; for a secure one any value given
    // there is overwritten.
    if (!s.Secure) continue;
    auto it = instance.DecryptedSecureJSONData.find(s.Name);
    // Only an absent key fails; a secret stored as an empty string is accepted.
    if (it == instance.DecryptedSecureJSONData.end()) return core::NewError("Missing " + s.Name);
    s.Value = it->second;
  }
  // Runs after decoding, so a missing, null or empty time-out all end as "10".
  if (settings.Timeout.empty()) settings.Timeout = "10";
  return settings;
}

}  // namespace orbiq::plugin
