/*
 * Saves each frame of a query answer as a file of its own. All IDs are checked first, then the
 * folder is made, then the frames are written one by one. The first write that fails ends the
 * work, and files finished before it stay on disk.
 */
#include "frame_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/strings.h"
#include "fd_relay.h"

namespace orbiq::pluginhost {

namespace {

core::Error writeFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return core::NewError("cannot write " + path + ": " + std::strerror(errno));
  const bool written = WriteAll(fd, bytes.data(), bytes.size());
  // close may overwrite errno, so the write's error is kept here; a failed write is reported in
  // preference to a failed close.
  const int writeErrno = errno;
  // close reports what a full disk or a network file system held back until now.
  if (close(fd) != 0 || !written) {
    return core::NewError("cannot write " + path + ": " +
                          std::strerror(written ? errno : writeErrno));
  }
  return {};
}

}  // namespace

std::string FrameFileName(const std::string& refID, int index) {
  return refID + "-" + std::to_string(index) + ".arrow";
}

core::Error WriteFrameFiles(const pluginv2::QueryDataResponse& response, const std::string& dir) {
  for (const auto& [id, _] : response.responses()) {
    // The view needs its explicit length of 2, since a plain C string would end at the NUL and
    // leave only the slash to look for.
    if (id.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return core::NewError("refId " + core::Quote(id) + " cannot name a file in " + dir);
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::NewError("cannot create " + dir + ": " + ec.message());
  for (const auto& [id, wire] : response.responses()) {
    for (int i = 0; i < wire.frames_size(); ++i) {
      const std::string path = (std::filesystem::path(dir) / FrameFileName(id, i)).string();
      if (core::Error err = writeFile(path, wire.frames(i))) return err;
    }
  }
  return {};
}

}  // namespace orbiq::pluginhost
