// The adapter of "pluginv2.Diagnostics": health checks through the optional health handler, and
// metric collection from a metrics gatherer (the process's default registry) in the Prometheus
// text format. Holds no mutable state; safe for concurrent calls as long as the handler is.
#pragma once

#include <memory>

#include "backend/grpcplugin/servers.h"
#include "backend/handlers.h"
#include "observability/metrics/registry.h"

namespace orbiq::backend::adapters {

class DiagnosticsSDKAdapter final : public grpcplugin::DiagnosticsServer {
 public:
  // `metricGatherer` must outlive the adapter. Without a health handler every health check
  // answers OK with no message.
  DiagnosticsSDKAdapter(const observability::metrics::Gatherer& metricGatherer,
                        std::shared_ptr<CheckHealthHandler> checkHealthHandler);

  // A handler error fails the call. A result status other than UNKNOWN, OK or ERROR is a
  // handler bug: core::ProgrammingError("unsupported protobuf health status type in sdk").
  grpc::Status CheckHealth(const grpcplugin::Call& call,
                           const pluginv2::CheckHealthRequest& request,
                           pluginv2::CheckHealthResponse* response) override;
  // Ignores the request: every gathered family, in the registry's order, in one text.
  grpc::Status CollectMetrics(const grpcplugin::Call& call,
                              const pluginv2::CollectMetricsRequest& request,
                              pluginv2::CollectMetricsResponse* response) override;

 private:
  const observability::metrics::Gatherer& metricGatherer_;
  const std::shared_ptr<CheckHealthHandler> checkHealthHandler_;
};

}  // namespace orbiq::backend::adapters
