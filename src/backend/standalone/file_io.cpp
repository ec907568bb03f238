/*
 * Wraps the POSIX file calls so that failures become errors built by SystemError from errno. Reads
 * and writes loop until all bytes are through. A replacement goes through a temporary file in the
 * order write, sync, close, rename; sync and rename run only while no error is set, and an error
 * after the file's creation ends in deleting it.
 */
#include "backend/standalone/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "backend/grpcplugin/unique_fd.h"

namespace orbiq::backend::standalone {

namespace {

using grpcplugin::UniqueFd;

// write may take fewer bytes than asked, so each round drops what was accepted: of 10 bytes with 4
// taken, the last 6 go to the next call. An interrupted call is repeated with the same bytes.
core::Error writeAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write " + path, errno);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

core::Result<std::string> readAll(int fd, const std::string& path) {
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read " + path, errno);
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

core::Error SystemError(std::string_view what, int errnum) {
  core::ErrorTraits traits;
  traits.permissionDenied = errnum == EACCES || errnum == EPERM;
  traits.systemWrapper = true;
  return core::NewError(std::string(what) + ": " + std::strerror(errnum), traits);
}

core::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Only a missing file counts as absent. One that exists but cannot be opened stays an error,
    // and an empty one gives an empty string.
    if (errno == ENOENT) return std::optional<std::string>();
    return SystemError("open " + path, errno);
  }
  ORBIQ_ASSIGN_OR_RETURN(std::string content, readAll(fd.get(), path));
  return std::optional<std::string>(std::move(content));
}

core::Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return SystemError("open " + path, errno);
  return readAll(fd.get(), path);
}

core::Error WriteFileAtomically(const std::string& path, std::string_view content) {
  // In the same folder as `path`, because rename cannot move a file across file systems. mkostemp
  // replaces the six X in place, hence the writable, terminated copy below.
  std::string temporary = path + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  // mkstemp creates the file with mode 0600 whatever the umask.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return SystemError("open " + temporary, errno);
  temporary.assign(name.data());

  core::Error err = writeAll(fd.get(), content, temporary);
  if (!err && ::fsync(fd.get()) != 0) err = SystemError("sync " + temporary, errno);
  // After a successful fsync a close cannot lose the content.
  fd.reset();
  if (!err && ::rename(temporary.c_str(), path.c_str()) != 0) {
    err = SystemError("rename " + temporary + " " + path, errno);
  }
  if (err) ::unlink(temporary.c_str());
  return err;
}

core::Error RemoveFileIfExists(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return SystemError("remove " + path, errno);
}

}  // namespace orbiq::backend::standalone
