#include "backend/serve/manage.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "backend/grpcserver/command_line.h"
#include "backend/instancemgmt/datasource_instance_provider.h"
#include "backend/instancemgmt/instance_manager.h"
#include "backend/instancemgmt/manager.h"
#include "backend/serve/build_info_mode.h"
#include "backend/serve/profiler_switch.h"
#include "backend/serve/serving_mode.h"
#include "backend/tracing/setup.h"

namespace orbiq::backend::serve {

core::Error Manage(std::string_view pluginID, InstanceFactoryFunc factory, const ManageOpts& opts) {
  const grpcserver::CommandLineOptions& options = grpcserver::ProcessCommandLineOptions();
  if (options.BuildInfo || options.Version) std::exit(RunInfoMode() ? 1 : 0);

  setupProfiler(pluginID);
  if (core::Error err = tracing::SetupTracer(pluginID, opts.TracingOpts)) {
    return core::WrapPrefix("setup tracer", err);
  }

  auto provider = instancemgmt::NewInstanceProvider(std::move(factory));
  std::shared_ptr<instancemgmt::InstanceManager> instances =
      instancemgmt::NewInstanceManager(std::move(provider));
  auto handler = std::make_shared<instancemgmt::Manager>(std::move(instances));
  return Manage(pluginID, grpcserver::ServeOpts{
                              .CheckHealthHandler = handler,
                              .CallResourceHandler = handler,
                              .QueryDataHandler = handler,
                              .StreamHandler = handler,
                              .GRPCSettings = opts.GRPCSettings,
                          });
}

core::Error Manage(std::string_view pluginID, const grpcserver::ServeOpts& opts) {
  core::Error result = runServingMode(pluginID, opts);
  tracing::CloseTracing();
  return result;
}

}  // namespace orbiq::backend::serve
