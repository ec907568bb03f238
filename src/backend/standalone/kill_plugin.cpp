/*
 * Reads the executable's name from the descriptor in the folder, collects the processes running
 * that file and kills those that are not this process or one of its ancestors. A missing name or
 * an empty search is reported and ends the call before any signal.
 */
#include "backend/standalone/kill_plugin.h"

#include <fmt/format.h>

#include <filesystem>
#include <set>

#include "backend/standalone/plugin_json.h"
#include "backend/standalone/process_table.h"

namespace orbiq::backend::standalone {

void FindAndKillCurrentPlugin(const std::string& dir, const Messages& messages) {
  auto name = GetExecutableFromPluginJSON(dir);
  if (!name.ok()) {
    messages.standardOutput("missing executable in plugin.json (standalone)");
    return;
  }
  auto found = FindProcessesByExecutable((std::filesystem::path(dir) / *name).string());
  if (!found.ok() || found->empty()) {
    // The own process usually matches too, so "nothing at all" means the name is wrong.
    const std::string reason = found.ok() ? "exit status 1" : found.error().message();
    messages.standardOutput(fmt::format("error running pgrep: {} ({})", reason, *name));
    return;
  }
  const std::set<int> spared = OwnProcessAndAncestors();
  observability::log::PlainTextLogger plain = messages.plain;
  for (const PinnedProcess& process : *found) {
    if (spared.contains(process.pid)) continue;
    plain.Print(fmt::format("Killing process: {}", process.pid));
    // A failed signal is reported, and the loop goes on with the remaining processes.
    if (core::Error err = KillProcess(process)) plain.Print("Error: " + err.message());
  }
}

}  // namespace orbiq::backend::standalone
