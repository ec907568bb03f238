// The data source's stored configuration: which ODBC driver or DSN to use, a connect time-out,
// extra connection-string entries (some of them secrets kept by the host), the zone its values
// without one are read in, and the limits of the resources the data source may take. Plain
// values; LoadSettings, DriverLimits and SecretMaskOf are pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/plugin_context.h"
#include "core/result.h"
#include "core/secret_mask.h"
#include "core/time_zone.h"
#include "sqlengine/driver.h"

namespace orbiq::plugin {

// One connection-string entry.
struct Setting {
  std::string Name;     // attribute name, written unchanged
  std::string Value;    // for a secure entry: the host's secret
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

  // Limits: keys "maxOpenConns", "maxIdleConns", "connMaxLifetime", "connMaxIdleTime" and
  // "rowLimit", each a JSON integer or a text of decimal digits (empty or null: the default).
  int64_t MaxOpenConns = 100;       // connections open at once, over all pools; at least 1
  int64_t MaxIdleConns = 100;       // connections kept idle; 0 keeps none; above MaxOpenConns
                                    // it counts as MaxOpenConns
  int64_t ConnMaxLifetime = 14400;  // seconds a connection may live; 0: no limit
  int64_t ConnMaxIdleTime = 600;    // seconds a connection may stay idle; 0: no limit
  int64_t RowLimit = 1000000;       // rows per result; negative: no limit; 0 is refused
  // Key "queryTimeout", in the same forms: seconds each query and health-check ping may take;
  // at least 1.
  int64_t QueryTimeout = 30;

  // Key "timezone": an IANA name ("Europe/Berlin"), "UTC" or a fixed offset ("+02:00"); empty
  // or null: the plugin process's zone. Zone is the loaded zone, never null.
  std::string TimeZone;
  std::shared_ptr<const core::TimeZone> Zone = core::TimeZone::Local();
};

// The values "dialect" may take: "sqlite", "postgres", "mysql", "sqlserver", "generic".
bool IsKnownDialect(std::string_view dialect);

// Reads JSONData (keys matched ignoring letter case, an exact match preferred) and fills secure
// values from DecryptedSecureJSONData. Failures: "<reader message>: Invalid Settings" for JSON
// that is not a settings object (a JSON null entry of "Settings" is skipped), "Missing <Name>"
// for a secure entry without a stored secret, then "invalid maxOpenConns", "invalid
// maxIdleConns", "invalid connMaxLifetime", "invalid connMaxIdleTime", "invalid rowLimit" or
// "invalid queryTimeout" for a limit that is no integer or lies outside its range, and "invalid
// timezone" (core::ErrorInvalidTimeZone) for a zone that is no text or that Load refuses. Only
// unreadable JSON ends in ": Invalid Settings"; a readable value that is wrong fails with its
// key's own text, as "invalid timeout" does. Error texts never contain a secret.
core::Result<Settings> LoadSettings(const backend::DataSourceInstanceSettings& settings);

// The engine's share of the settings: `base` (the adapter's tuning values) with the query
// timeout, the pool limits, the row limit and the zone of the data source's settings. Settings that
// cannot be read leave `base` as it is (Connect has refused them already).
sqlengine::DriverSettings DriverLimits(const backend::DataSourceInstanceSettings& settings,
                                       sqlengine::DriverSettings base);

// The values of every secure entry, to be hidden in any text shown about the data source.
std::shared_ptr<const core::SecretMask> SecretMaskOf(const Settings& settings);

}  // namespace orbiq::plugin
