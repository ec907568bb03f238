// Where the plugin executable is: given directly, or as the plugin's folder whose plugin.json
// names it under "executable", as a host finds it. Reads the file system only.
#pragma once

#include <string>

#include "core/result.h"

namespace orbiq::pluginhost {

// `path` itself when it is a file; for a folder, the file that its plugin.json's "executable"
// names in that folder (a bare file name, no path). Fails with a message naming what is missing.
core::Result<std::string> ResolvePluginExecutable(const std::string& path);

}  // namespace orbiq::pluginhost
