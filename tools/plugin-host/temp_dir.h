// A fresh private folder under the system's temporary directory, removed with everything in it
// when the object goes away. Not shared between threads.
#pragma once

#include <string>

#include "core/result.h"

namespace orbiq::pluginhost {

class TempDir {
 public:
  // mkdtemp under $TMPDIR (else /tmp) with the given name prefix.
  static core::Result<TempDir> Create(const std::string& prefix);
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  ~TempDir() { Remove(); }

  const std::string& Path() const { return path_; }
  void Remove();

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace orbiq::pluginhost
