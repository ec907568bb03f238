/*
 * Fills one record from the arguments and environment it is given, leaving each part to that
 * part's own reader.
 */
#include "backend/serve/startup_config.h"

#include "backend/standalone/standalone_settings.h"

namespace orbiq::backend::serve {

StartupConfig ReadStartupConfig(std::string_view pluginID, const std::vector<std::string>& args,
                                const core::Environment& env) {
  StartupConfig config;
  config.Arguments = args;
  // An empty argument list is accepted: the usage text then says "plugin" and there are no options
  // to parse.
  const std::string program = args.empty() ? "plugin" : args.front();
  const std::vector<std::string> options =
      args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end());
  // A complaint is only recorded here; the remaining fields are still read.
  config.CommandLine = ParseCommandLine(program, options);
  config.Handshake = grpcplugin::ReadHandshakeConfig(env);
  config.Profiler = getProfilerSettings(pluginID, env);
  config.Tracing = observability::tracing::getTracingConfig(env);
  config.StandaloneAddress = env(standalone::AddressVariableName(pluginID).c_str());
  return config;
}

}  // namespace orbiq::backend::serve
