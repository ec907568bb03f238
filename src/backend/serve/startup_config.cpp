#include "backend/serve/startup_config.h"

#include "backend/standalone/standalone_settings.h"

namespace orbiq::backend::serve {

namespace {

grpcplugin::HandshakeConfig handshakeConfig(const core::Environment& env) {
  grpcplugin::HandshakeConfig config;
  config.MagicCookie = env(grpcplugin::MagicCookieKey);
  config.ProtocolVersions = env(grpcplugin::kProtocolVersionsVariable).value_or("");
  config.ClientCert = env(grpcplugin::kClientCertVariable).value_or("");
  config.TempDir = env("TMPDIR").value_or("");
  if (config.TempDir.empty()) config.TempDir = "/tmp";
  return config;
}

}  // namespace

StartupConfig ReadStartupConfig(std::string_view pluginID, const std::vector<std::string>& args,
                                const core::Environment& env) {
  StartupConfig config;
  const std::string program = args.empty() ? "plugin" : args.front();
  const std::vector<std::string> options =
      args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end());
  config.CommandLine = ParseCommandLine(program, options);
  config.Handshake = handshakeConfig(env);
  config.Profiler = getProfilerSettings(pluginID, env);
  config.Tracing = observability::tracing::getTracingConfig(env);
  config.StandaloneAddress = env(standalone::AddressVariableName(pluginID).c_str());
  return config;
}

}  // namespace orbiq::backend::serve
