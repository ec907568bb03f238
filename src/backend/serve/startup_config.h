// Everything the start-up takes from outside the program, read once: the command line and every
// environment variable the plugin honours, through the environment seam (core/environment.h), into
// one record that the managed start hands to the profiler, tracing, the standalone modes and
// host-managed serving. Nothing else reads the environment. Plain data and a pure function.
//
//   command line   -buildinfo, -version, -standalone (plugin_options.h), as main received it
//   handshake      orbiq_plugin_type, PLUGIN_PROTOCOL_VERSIONS, PLUGIN_CLIENT_CERT, TMPDIR
//   profiler       OB_PLUGINS_PROFILER, OB_PLUGIN_PROFILING_ENABLED, OB_PLUGINS_PROFILER_PORT,
//                  OB_PLUGIN_PROFILING_PORT (profiler_switch.h)
//   tracing        OB_INSTANCE_OTLP_ADDRESS, OB_INSTANCE_OTLP_PROPAGATION, OB_PLUGIN_VERSION and
//                  the standard OTEL_* variables (observability/tracing/setup.h)
//   standalone     OB_PLUGIN_GRPC_ADDRESS_<plugin identifier> (standalone/standalone_settings.h)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/grpcplugin/handshake.h"
#include "backend/serve/plugin_options.h"
#include "backend/serve/profiler_switch.h"
#include "core/environment.h"
#include "observability/tracing/setup.h"

namespace orbiq::backend::serve {

struct StartupConfig {
  std::vector<std::string> Arguments;  // as given, the program name first (the cmdline page)
  // The parsed options; an exit code when the command line asks to end at once.
  CommandLineParse CommandLine;
  grpcplugin::HandshakeConfig Handshake;  // its TempDir: TMPDIR when set and not empty, else /tmp
  ProfilerSettings Profiler;
  observability::tracing::TracingConfig Tracing;
  std::optional<std::string> StandaloneAddress;  // nullopt when the variable is unset
};

// `args` are the process's arguments, the program name first (it names the program in the
// option list).
StartupConfig ReadStartupConfig(std::string_view pluginID, const std::vector<std::string>& args,
                                const core::Environment& env);

}  // namespace orbiq::backend::serve
