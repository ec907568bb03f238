#include "backend/standalone/process_table.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>

#include "backend/standalone/file_io.h"

namespace orbiq::backend::standalone {

namespace {

// Through syscall(2): glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage.
int pidfdOpen(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

std::string procPath(int pid, std::string_view entry) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(entry);
}

std::optional<int> parseNumber(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct UserIDs {
  uid_t real;
  uid_t effective;
};

// The "Uid:" line of /proc/<pid>/status: real, effective, saved and file-system user ids.
std::optional<UserIDs> userIDsOf(int pid) {
  auto status = ReadFile(procPath(pid, "status"));
  if (!status.ok()) return std::nullopt;
  std::string_view text = *status;
  size_t at = text.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at + 5);
  text = text.substr(0, text.find('\n'));
  std::optional<uid_t> ids[2];
  for (auto& id : ids) {
    text = text.substr(std::min(text.size(), text.find_first_not_of(" \t")));
    size_t end = std::min(text.size(), text.find_first_of(" \t"));
    uid_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
    if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
    id = value;
    text.remove_prefix(end);
  }
  return UserIDs{*ids[0], *ids[1]};
}

bool ownedByUs(int pid) {
  std::optional<UserIDs> ids = userIDsOf(pid);
  const uid_t us = ::getuid();
  return ids && ids->real == us && ids->effective == us;
}

struct FileID {
  dev_t device;
  ino_t inode;
  bool operator==(const FileID&) const = default;
};

std::optional<FileID> fileIDOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileID{st.st_dev, st.st_ino};
}

// stat follows /proc/<pid>/exe to the file the process runs, even when that file was renamed.
bool matches(int pid, const FileID& executable) {
  return fileIDOf(procPath(pid, "exe")) == executable && ownedByUs(pid);
}

// The parent's id from /proc/<pid>/stat ("pid (comm) state ppid ..."); the name may hold
// spaces and parentheses, so the fields are read after its last ")".
std::optional<int> parentOf(int pid) {
  auto stat = ReadFile(procPath(pid, "stat"));
  if (!stat.ok()) return std::nullopt;
  std::string_view text = *stat;
  size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 4 > text.size()) return std::nullopt;
  text.remove_prefix(close + 4);  // ") S "
  return parseNumber(text.substr(0, text.find(' ')));
}

// Opens a pidfd on `pid` and checks again, through it, that the process still matches: a
// process that ended between the scan and the pidfd is not taken for the one that got its id.
std::optional<PinnedProcess> pin(int pid, const FileID& executable) {
  grpcplugin::UniqueFd pidfd(pidfdOpen(pid));
  if (!pidfd || !matches(pid, executable)) return std::nullopt;
  // Alive after the check: the check read this process.
  if (pidfdSendSignal(pidfd.get(), 0) != 0) return std::nullopt;
  return PinnedProcess{pid, std::move(pidfd)};
}

}  // namespace

core::Result<std::vector<PinnedProcess>> FindProcessesByExecutable(const std::string& executable) {
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0) {
    // No such file: nothing runs it.
    if (errno == ENOENT) return std::vector<PinnedProcess>();
    return SystemError("stat " + executable, errno);
  }
  const FileID wanted{st.st_dev, st.st_ino};
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return SystemError("open /proc", errno);

  std::vector<int> candidates;
  errno = 0;
  while (const dirent* entry = ::readdir(proc.get())) {
    std::optional<int> pid = parseNumber(entry->d_name);
    if (pid && *pid > 0 && matches(*pid, wanted)) candidates.push_back(*pid);
    errno = 0;
  }
  if (errno != 0) return SystemError("read /proc", errno);

  std::sort(candidates.begin(), candidates.end());
  std::vector<PinnedProcess> found;
  for (int pid : candidates) {
    if (auto pinned = pin(pid, wanted)) found.push_back(std::move(*pinned));
  }
  return found;
}

std::set<int> OwnProcessAndAncestors() {
  std::set<int> pids;
  for (std::optional<int> pid = ::getpid(); pid && *pid > 0 && pids.insert(*pid).second;) {
    pid = parentOf(*pid);
  }
  return pids;
}

core::Error KillProcess(const PinnedProcess& process) {
  if (pidfdSendSignal(process.pidfd.get(), SIGKILL) != 0) {
    return SystemError("kill " + std::to_string(process.pid), errno);
  }
  return {};
}

}  // namespace orbiq::backend::standalone
