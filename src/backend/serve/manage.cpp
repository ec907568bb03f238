/*
 * Takes a plugin from its arguments to a finished serving run. The first Manage reads the
 * configuration, handles the cases that end early, sets up profiling and tracing, and wraps the
 * instance factory in a handler. It then passes that handler set to the second Manage, which picks
 * one serving mode and closes tracing afterwards. The order matters: the allocator is configured
 * before threads exist, and tracing is set up before the services are built.
 */
#include "backend/serve/manage.h"

#include <memory>
#include <string>
#include <utility>

#include "backend/grpcplugin/memory_return.h"
#include "backend/instancemgmt/automatic_handler.h"
#include "backend/instancemgmt/datasource_instance_provider.h"
#include "backend/instancemgmt/instance_manager.h"
#include "backend/log_attributes.h"
#include "backend/serve/build_info_mode.h"
#include "backend/serve/internal/host_serving.h"
#include "backend/serve/internal/services.h"
#include "backend/standalone/dummy_locator.h"
#include "backend/standalone/modes.h"
#include "backend/standalone/standalone_serve.h"
#include "backend/tenant.h"
#include "observability/log/logger.h"
#include "observability/tracing/setup.h"

namespace orbiq::backend::serve {

core::Result<int> Manage(std::string_view pluginID, InstanceFactoryFunc factory,
                         const ManageOpts& opts, const std::vector<std::string>& args) {
  grpcplugin::ConfigureAllocator();  // before any thread allocates
  const StartupConfig config = ReadStartupConfig(pluginID, args, core::ProcessEnvironment());
  const CommandLineParse& commandLine = config.CommandLine;
  // Tests whether a code is present, not its value: "-h" yields 0 and still ends the start here.
  if (commandLine.exitCode) {
    observability::log::FileDescriptorSink(observability::log::InheritedStderr())(
        commandLine.message);
    return *commandLine.exitCode;
  }
  const CommandLineOptions& options = commandLine.options;
  // A failed info mode prints nothing: its exit code says it all.
  if (options.BuildInfo || options.Version) return RunInfoMode(options) ? 1 : 0;

  setupProfiler(config.Profiler, config.Handshake.TempDir, config.Arguments);
  SetTraceIDProvider(observability::tracing::TraceIDFromContext);
  if (core::Error err = observability::tracing::SetupTracer(pluginID, opts.TracingOpts,
                                                            config.Tracing, TenantIDFromContext)) {
    return core::WrapPrefix("setup tracer", err);
  }

  auto provider = instancemgmt::NewInstanceProvider(std::move(factory));
  std::shared_ptr<instancemgmt::InstanceManager> instances =
      instancemgmt::NewInstanceManager(std::move(provider));
  // One handler fills all four slots below, so every kind of call goes through the same instance
  // manager.
  auto handler = std::make_shared<instancemgmt::AutomaticHandler>(std::move(instances));
  return Manage(pluginID,
                HandlerSet{
                    .CheckHealthHandler = handler,
                    .CallResourceHandler = handler,
                    .QueryDataHandler = handler,
                    .StreamHandler = handler,
                    .GRPCSettings = opts.GRPCSettings,
                },
                config);
}

core::Result<int> Manage(std::string_view, const HandlerSet& handlers,
                         const StartupConfig& config) {
  // Starts as exit code 0, which stands unless a branch below replaces it.
  core::Result<int> result = 0;
  // Standalone is checked first, so client mode is considered only when this process is not the
  // standalone server itself.
  if (auto server = standalone::ServerModeEnabled(config.CommandLine.options.Standalone,
                                                  config.StandaloneAddress)) {
    core::Error err =
        standalone::GracefulStandaloneServe(NewServedServices(handlers), std::move(*server));
    if (err) result = std::move(err);
  } else if (auto client = standalone::ClientModeEnabled(config.StandaloneAddress)) {
    observability::log::DefaultLogger()->Debug(
        "Running dummy plugin locator",
        {"addr", client->TargetAddress, "pid", std::to_string(client->TargetPID)});
    standalone::RunDummyPluginLocator(client->TargetAddress);
  } else {
    result = Serve(handlers, config.Handshake);
  }
  // Serving errors are kept in result instead of being returned at once, so that tracing is closed
  // after a failed run too.
  observability::tracing::CloseTracing();
  return result;
}

}  // namespace orbiq::backend::serve
