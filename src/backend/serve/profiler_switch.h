// Whether the host asked for the profiling pages, and on which port, from four variables:
//
//   OB_PLUGINS_PROFILER          older switch; when set (even empty) the profiler is on exactly
//                                when it names this plugin
//   OB_PLUGIN_PROFILING_ENABLED  read only without the older switch: on when exactly "true"
//   OB_PLUGINS_PROFILER_PORT     older port variable, read first (an empty value counts)
//   OB_PLUGIN_PROFILING_PORT     port variable, read second; without either the port is 6060
//
// Decided once at start-up (ReadStartupConfig), from the main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"

namespace orbiq::backend::serve {

struct ProfilerSettings {
  bool enabled = false;
  std::string port;  // meaningful when enabled; empty: any free port
};

ProfilerSettings getProfilerSettings(std::string_view pluginID, const core::Environment& lookup);

// Logs the debug line "Profiler" with "enabled"; when on, the info line "Profiler" with "port",
// and starts the profiling pages on ":" + port for the rest of the process (CPU profiles are
// written to `tempDir` while they are taken; the cmdline page shows `commandLine`), logging the
// debug line "Profiler listening" with the port in use. A port that cannot be listened on is
// logged as "Error Running profiler" and changes nothing else.
void setupProfiler(const ProfilerSettings& settings, const std::string& tempDir,
                   const std::vector<std::string>& commandLine);

}  // namespace orbiq::backend::serve
