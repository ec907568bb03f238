// Where the standalone server keeps its files: the plugin's root folder, found by its
// "plugin.json" near the executable or the working folder, and the process facts the search
// starts from. Plain functions.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace orbiq::backend::standalone {

// The first folder holding a "plugin.json", checked in this order: `executableDir`, its
// "dist", the working folder's "dist", the working folder; the working folder being the parent
// of `workingDir` when the latter's last component is "pkg". An empty `workingDir` (unknown)
// leaves the last two out.
std::optional<std::string> FindPluginRoot(const std::string& executableDir,
                                          const std::string& workingDir);

// The process's own executable, resolved ("/opt/plugins/x/orbiq-odbc-datasource").
core::Result<std::string> ExecutablePath();
// The process's working folder.
core::Result<std::string> WorkingDir();

}  // namespace orbiq::backend::standalone
