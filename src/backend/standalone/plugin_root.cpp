#include "backend/standalone/plugin_root.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "backend/standalone/file_io.h"
#include "backend/standalone/standalone_settings.h"

namespace orbiq::backend::standalone {

namespace fs = std::filesystem;

std::optional<std::string> FindPluginRoot(const std::string& executableDir,
                                          const std::string& workingDir) {
  std::vector<fs::path> candidates = {fs::path(executableDir), fs::path(executableDir) / "dist"};
  if (!workingDir.empty()) {
    fs::path working = fs::path(workingDir).lexically_normal();
    if (!working.has_filename()) working = working.parent_path();  // a trailing "/"
    // "/src/x/pkg/" has become "/src/x/pkg" by now and turns into "/src/x" here. With the slash
    // left on, the file name would be empty and would not match.
    if (working.filename() == "pkg") working = working.parent_path();
    candidates.push_back(working / "dist");
    candidates.push_back(working);
  }
  for (const fs::path& folder : candidates) {
    std::error_code ec;
    // A folder that cannot be examined counts as one without the file, and the search goes on.
    if (fs::exists(folder / kPluginJSONFileName, ec)) return folder.lexically_normal().string();
  }
  return std::nullopt;
}

core::Result<std::string> ExecutablePath() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return SystemError("readlink /proc/self/exe", ec.value());
  return path.string();
}

core::Result<std::string> WorkingDir() {
  std::error_code ec;
  fs::path path = fs::current_path(ec);
  if (ec) return SystemError("getwd", ec.value());
  return path.string();
}

}  // namespace orbiq::backend::standalone
