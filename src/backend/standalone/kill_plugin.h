// Ends the host-started copies of the plugin, so that the host starts a fresh one that finds
// the standalone server's files (or their absence). The copies are the processes that run the
// executable file that "plugin.json" in the plugin's folder names (see process_table.h); a
// process that only mentions the name is left alone. This process and its ancestors (the shell
// or debugger it runs under) are spared, and so is every process of another user. Call from
// one thread at a time.
#pragma once

#include <string>

#include "backend/standalone/messages.h"

namespace orbiq::backend::standalone {

// Sends SIGKILL to every other matching process, writing "Killing process: <pid>" before each
// (and "Error: <reason>" when the signal fails) through the plain-text logger. Writes to
// standard output, without a line feed, and stops when the descriptor names no executable
// ("missing executable in plugin.json (standalone)") or when the search fails or finds nothing
// at all ("error running pgrep: <reason> (<name>)", with "exit status 1" as the reason for
// nothing found, as pgrep says it, and the reason why the file cannot be read otherwise).
void FindAndKillCurrentPlugin(const std::string& dir, const Messages& messages = ProcessMessages());

}  // namespace orbiq::backend::standalone
