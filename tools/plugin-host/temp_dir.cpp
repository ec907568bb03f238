/*
 * Creates a uniquely named temporary folder and deletes it with its contents, ignoring errors on
 * deletion.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace orbiq::pluginhost {

core::Result<TempDir> TempDir::Create(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp fills in the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    return core::NewError("temporary folder " + pattern + ": " + std::strerror(errno));
  }
  return TempDir(std::move(pattern));
}

void TempDir::Remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  // Makes a second Remove do nothing.
  path_.clear();
}

}  // namespace orbiq::pluginhost
