// A plugin executable for the adapter tests: the four handler adapters served by
// grpcplugin::Serve, with the test instances of adapters_test_instances.h behind the real instance
// manager and automatic handler, and a server built as host-managed serving builds it (tracing
// interceptor first, then the metrics interceptor, handling-time histogram on). Started by the
// tests as a host starts the plugin; not installed.
//
// ADAPTERS_TEST_SERVER_NO_HANDLERS=1 leaves out the optional handlers: health checks, resource
// and stream calls then get the answers of a plugin without them. Tracing follows the host's
// OB_INSTANCE_OTLP_* variables.
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "adapters_test_instances.h"
#include "backend/adapters/data_adapter.h"
#include "backend/adapters/diagnostics_adapter.h"
#include "backend/adapters/resource_adapter.h"
#include "backend/adapters/stream_adapter.h"
#include "backend/grpcplugin/plugin_serving.h"
#include "backend/instancemgmt/automatic_handler.h"
#include "backend/instancemgmt/datasource_instance_provider.h"
#include "backend/instancemgmt/instance_manager.h"
#include "backend/log_attributes.h"
#include "backend/serve/grpc_server_metrics.h"
#include "backend/serve/startup_config.h"
#include "backend/tenant.h"
#include "observability/log/logger.h"
#include "observability/metrics/registry.h"
#include "observability/tracing/server_interceptor.h"
#include "observability/tracing/setup.h"

namespace {

using namespace orbiq;
namespace adapters = backend::adapters;

constexpr std::string_view kPluginID = "orbiq-adapters-test";

// Only the services on this server are counted, so callers cannot add label sets at will; the
// plugin services count their calls themselves (opts.Metrics).
bool servedMethod(std::string_view fullMethod) {
  static const std::set<std::string, std::less<>> services = {
      "grpc.health.v1.Health",
      "grpc.reflection.v1alpha.ServerReflection",
      "grpc.reflection.v1.ServerReflection",
      "plugin.GRPCBroker",
      "plugin.GRPCController",
      "plugin.GRPCStdio"};
  if (fullMethod.size() < 2 || fullMethod[0] != '/') return false;
  const std::string_view name = fullMethod.substr(1);
  const size_t slash = name.find('/');
  return slash != std::string_view::npos && services.count(name.substr(0, slash)) > 0;
}

void buildServer(grpc::ServerBuilder& builder) {
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
  creators.push_back(observability::tracing::NewServerTracingInterceptorFactory());
  creators.push_back(backend::serve::NewServerMetricsInterceptorFactory(
      backend::serve::DefaultServerMetrics(), servedMethod));
  builder.experimental().SetInterceptorCreators(std::move(creators));
}

}  // namespace

int main() {
  const core::Environment env = core::ProcessEnvironment();
  const backend::serve::StartupConfig config =
      backend::serve::ReadStartupConfig(kPluginID, {}, env);
  backend::SetTraceIDProvider(observability::tracing::TraceIDFromContext);
  if (core::Error err = observability::tracing::SetupTracer(kPluginID, {}, config.Tracing,
                                                            backend::TenantIDFromContext)) {
    observability::log::DefaultLogger()->Error(core::WrapPrefix("setup tracer", err).message());
    return 1;
  }
  backend::serve::EnableHandlingTimeHistogram();

  auto providerSlot = std::make_shared<testing::ProviderSlot::element_type>();
  auto provider =
      backend::instancemgmt::NewInstanceProvider(testing::NewTestInstanceFactory(providerSlot));
  *providerSlot = provider;
  auto manager = std::make_shared<backend::instancemgmt::AutomaticHandler>(
      backend::instancemgmt::NewInstanceManager(std::move(provider)));

  const bool withHandlers = env("ADAPTERS_TEST_SERVER_NO_HANDLERS") != "1";

  backend::grpcplugin::ServiceSet opts;
  opts.DataServer = std::make_shared<adapters::DataSDKAdapter>(manager);
  opts.DiagnosticsServer = std::make_shared<adapters::DiagnosticsSDKAdapter>(
      observability::metrics::DefaultRegistry(), withHandlers ? manager : nullptr);
  opts.ResourceServer =
      std::make_shared<adapters::ResourceSDKAdapter>(withHandlers ? manager : nullptr);
  opts.StreamServer =
      std::make_shared<adapters::StreamSDKAdapter>(withHandlers ? manager : nullptr);
  opts.GRPCServer = buildServer;
  opts.Metrics = backend::serve::NewPluginCallMetrics();
  core::Result<int> exitCode = backend::grpcplugin::Serve(std::move(opts), config.Handshake);
  observability::tracing::CloseTracing();
  if (!exitCode.ok()) {
    observability::log::DefaultLogger()->Error("serve failed", {"error", exitCode.error()});
    return 1;
  }
  return *exitCode;
}
