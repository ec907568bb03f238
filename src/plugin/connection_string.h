// The ODBC connection string of a data source: "DSN=<dsn>;" or "Driver=<driver>;", then one
// "<Name>=<Value>;" per entry. A value that would end its attribute early (it contains ";") or
// that starts like a braced value is written in the standard braced form, "{...}" with every
// "}" doubled, unless it already is exactly one braced value; every other value is copied
// unchanged. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "plugin/datasource_settings.h"

namespace orbiq::plugin {

// The attribute value as written into a connection string.
std::string QuoteConnectionValue(std::string_view value);

std::string BuildConnectionString(const Settings& settings);

}  // namespace orbiq::plugin
