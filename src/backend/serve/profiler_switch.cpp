#include "backend/serve/profiler_switch.h"

#include <memory>

#include "backend/serve/profiler_server.h"
#include "observability/log/logger.h"

namespace orbiq::backend::serve {

ProfilerSettings getProfilerSettings(std::string_view pluginID, const core::Environment& lookup) {
  ProfilerSettings settings;
  if (auto older = lookup("OB_PLUGINS_PROFILER")) {
    settings.enabled = *older == pluginID;
  } else {
    settings.enabled = lookup("OB_PLUGIN_PROFILING_ENABLED") == "true";
  }
  if (!settings.enabled) return settings;
  if (auto port = lookup("OB_PLUGINS_PROFILER_PORT")) {
    settings.port = *port;
  } else if (auto newer = lookup("OB_PLUGIN_PROFILING_PORT")) {
    settings.port = *newer;
  } else {
    settings.port = "6060";
  }
  return settings;
}

void setupProfiler(const ProfilerSettings& settings, const std::string& tempDir,
                   const std::vector<std::string>& commandLine) {
  const auto& logger = observability::log::DefaultLogger();
  logger->Debug("Profiler", {"enabled", settings.enabled});
  if (!settings.enabled) return;
  logger->Info("Profiler", {"port", settings.port});
  // Serves until the process ends; stopped and joined by the exit handlers.
  static std::unique_ptr<ProfilerServer> server;
  server = std::make_unique<ProfilerServer>(tempDir, commandLine);
  // Loopback only: the pages hand out profiles and the command line without any login, so they
  // are for a developer on this machine (or through an SSH tunnel), not for the network.
  if (core::Error err = server->Start("127.0.0.1:" + settings.port)) {
    logger->Error("Error Running profiler", {"error", err});
    return;
  }
  // The port in use, which differs from the variable's when that left the choice to the system.
  logger->Debug("Profiler listening", {"port", server->Port()});
}

}  // namespace orbiq::backend::serve
