// The processes of this user that run a given executable file, for killing the host-started
// copies of the plugin. A process matches when its executable (/proc/<pid>/exe) is that very
// file (same device and inode), whatever its command line says: a process that merely mentions
// the plugin's name in its arguments, or a copy of the plugin elsewhere, is no match. Processes
// of other users, and those without an executable (kernel threads, zombies), are never listed.
// Each process found is pinned by a pidfd, so a signal cannot reach another process that took
// over its id. Plain functions; a PinnedProcess belongs to one thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/grpcplugin/unique_fd.h"
#include "core/result.h"

namespace orbiq::backend::standalone {

struct PinnedProcess {
  int pid = 0;
  grpcplugin::UniqueFd pidfd;
};

// The processes running `executable` whose real and effective user ids are this process's real
// user id, in ascending id order; this process too when it runs that file. None when the file
// does not exist; fails when it or the process table cannot be read.
core::Result<std::vector<PinnedProcess>> FindProcessesByExecutable(const std::string& executable);

// This process and every process it descends from (its shell, a debugger that started it).
std::set<int> OwnProcessAndAncestors();

// Sends SIGKILL. Fails ("kill 123: No such process") when the process is gone.
core::Error KillProcess(const PinnedProcess& process);

}  // namespace orbiq::backend::standalone
