#include "backend/serve/profiler_switch.h"

#include <memory>

#include "backend/log/logger.h"
#include "backend/serve/profiler_server.h"

namespace orbiq::backend::serve {

ProfilerSettings getProfilerSettings(std::string_view pluginID,
                                     const tracing::EnvLookup& lookup) {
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

void setupProfiler(std::string_view pluginID) {
  const auto& logger = log::DefaultLogger();
  const ProfilerSettings settings = getProfilerSettings(pluginID);
  logger->Debug("Profiler", {"enabled", settings.enabled});
  if (!settings.enabled) return;
  logger->Info("Profiler", {"port", settings.port});
  // Serves until the process ends; stopped and joined by the exit handlers.
  static std::unique_ptr<ProfilerServer> server;
  server = std::make_unique<ProfilerServer>();
  if (core::Error err = server->Start(":" + settings.port)) {
    logger->Error("Error Running profiler", {"error", err});
    return;
  }
  // The port in use, which differs from the variable's when that left the choice to the system.
  logger->Debug("Profiler listening", {"port", server->Port()});
}

}  // namespace orbiq::backend::serve
