/*
 * Resolves a path to a plugin executable and checks that it can be run. A folder takes one extra
 * step through its plugin.json, then both cases meet in the same final test.
 */
#include "plugin_path.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace orbiq::pluginhost {

namespace fs = std::filesystem;

core::Result<std::string> ResolvePluginExecutable(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return core::NewError(path + ": no such file or folder");
  fs::path executable = path;
  if (fs::is_directory(status)) {
    const fs::path descriptor = fs::path(path) / "plugin.json";
    std::ifstream in(descriptor);
    if (!in) return core::NewError(descriptor.string() + ": cannot read");
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, malformed JSON yields a discarded value, which fails the
    // is_object test below and gets the same message as a missing name.
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object() || !json.contains("executable") || !json["executable"].is_string() ||
        json["executable"].get<std::string>().empty()) {
      return core::NewError(descriptor.string() + ": no \"executable\" text");
    }
    const std::string name = json["executable"].get<std::string>();
    // The name must stay within the folder: "run" is accepted, "bin/run" and ".." are refused.
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
      return core::NewError(descriptor.string() +
                            ": \"executable\" must be a file name in the folder");
    }
    executable = fs::path(path) / name;
  }
  // Both tests are needed, because folders usually carry the execute bit too. A relative input
  // path stays relative in the result.
  if (!fs::is_regular_file(executable, ec) || access(executable.c_str(), X_OK) != 0) {
    return core::NewError(executable.string() + ": not an executable file");
  }
  return executable.string();
}

}  // namespace orbiq::pluginhost
