// Where the plugin listens: a fresh path named "plugin…" in the temporary directory, and the
// socket file's removal when serving ends. Plain functions; SocketFile is owned by one thread.
#pragma once

#include <string>

#include "core/result.h"

namespace orbiq::backend::grpcplugin {

// Creates a new file with a fresh name beginning with "plugin" in `dir`, closes and deletes it,
// and returns its path, free for a Unix socket.
core::Result<std::string> NewSocketPath(const std::string& dir);

// Removes the socket at its path on destruction (and nothing that is not a socket).
class SocketFile {
 public:
  explicit SocketFile(std::string path) : path_(std::move(path)) {}
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;
  ~SocketFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orbiq::backend::grpcplugin
