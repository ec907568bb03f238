// The data source's stored configuration: which ODBC driver or DSN to use, a connect time-out
// and extra connection-string entries, some of them secrets kept by the host. Plain values;
// LoadSettings is a pure function and safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/plugin_context.h"
#include "core/result.h"

namespace orbiq::plugin {

// One connection-string entry.
struct Setting {
  std::string Name;   // attribute name, written unchanged
  std::string Value;  // for a secure entry: the host's secret
  bool Secure = false;  // the value is DecryptedSecureJSONData[Name]
  friend bool operator==(const Setting&, const Setting&) = default;
};

struct Settings {
  std::string Driver;   // used only when DSN is empty
  std::string DSN;      // replaces Driver when set
  std::string Timeout;  // connect time-out in whole seconds, as decimal digits ("10" when empty)
  std::vector<Setting> Settings;  // in order
  // The SQL dialect of the time macros: empty (told by the connected database) or one of
  // IsKnownDialect's.
  std::string Dialect;
};

// The values "dialect" may take: "sqlite", "postgres", "mysql", "sqlserver", "generic".
bool IsKnownDialect(std::string_view dialect);

// Reads JSONData (keys matched ignoring letter case, an exact match preferred) and fills secure
// values from DecryptedSecureJSONData. Failures: "<reader message>: Invalid Settings" for JSON
// that is not a settings object (a JSON null entry of "Settings" is skipped), "Missing <Name>"
// for a secure entry without a stored secret. Error texts never contain a secret.
core::Result<Settings> LoadSettings(const backend::DataSourceInstanceSettings& settings);

}  // namespace orbiq::plugin
