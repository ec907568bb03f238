// The processes of this user found by their command line, for killing the host-started copies
// of the plugin. A command line is the process's arguments joined by spaces (as pgrep -f and ps
// show it) and matches when it contains the name literally: no pattern syntax, so a name with
// ".", "+" or "[" matches only itself. Processes of other users, and those without a command
// line (kernel threads, zombies), are never listed. Each process found is pinned by a pidfd,
// so a signal cannot reach another process that took over its id. Plain functions; a
// PinnedProcess belongs to one thread.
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

// The matching processes whose real and effective user ids are this process's real user id, in
// ascending id order; this process too when its own command line matches. An empty name is
// refused. Fails when the process table cannot be read.
core::Result<std::vector<PinnedProcess>> FindProcessesByCommandLine(std::string_view name);

// The command line of a process as matched; empty when it has none or cannot be read.
std::string CommandLineOf(int pid);

// This process and every process it descends from (its shell, a debugger that started it).
std::set<int> OwnProcessAndAncestors();

// Sends SIGKILL. Fails ("kill 123: No such process") when the process is gone.
core::Error KillProcess(const PinnedProcess& process);

}  // namespace orbiq::backend::standalone
