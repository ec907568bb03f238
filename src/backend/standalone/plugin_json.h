// Reading the plugin descriptor "plugin.json" for the name of the plugin's executable, which
// tells the standalone server which processes are host-started copies. Plain functions.
#pragma once

#include <string>

#include "core/result.h"

namespace orbiq::backend::standalone {

// "executable" of `dir`/plugin.json; failing that, of `dir`/datasource/plugin.json, where it
// must begin with "../" (the rest is returned; otherwise "datasource should reference
// executable in root folder"; "../" alone is a missing value). When both descriptors fail, the
// first failure.
core::Result<std::string> GetExecutableFromPluginJSON(const std::string& dir);

// The text under `key` of the JSON object in the file. Read and parse failures are returned as
// they are; a missing, empty or non-text value fails with "plugin.json is missing: <key>".
core::Result<std::string> GetStringValueFromJSON(const std::string& path, const std::string& key);

}  // namespace orbiq::backend::standalone
