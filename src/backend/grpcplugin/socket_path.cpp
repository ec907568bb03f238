/*
 * Picks an unused plugin socket name in a directory and removes the socket file again when its
 * SocketFile is destroyed.
 */
#include "backend/grpcplugin/internal/socket_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orbiq::backend::grpcplugin {

core::Result<std::string> NewSocketPath(const std::string& dir) {
  std::string pattern = dir + "/pluginXXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  // mkstemp fills in the X characters in place, hence the writable copy.
  path.push_back('\0');
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return core::NewError("open " + pattern + ": " + std::strerror(errno));
  ::close(fd);
  // bind fails on an existing path, so the placeholder has to go.
  if (::unlink(path.data()) != 0) {
    return core::NewError("remove " + std::string(path.data()) + ": " + std::strerror(errno));
  }
  return std::string(path.data());
}

SocketFile::~SocketFile() {
  struct stat st;
  // lstat does not follow a symbolic link, so a link or a regular file is left alone.
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
}

}  // namespace orbiq::backend::grpcplugin
