/*
 * Wraps the handlers that are present in adapters and returns them as the plugin's set of
 * services.
 */
#include "backend/grpcserver/services.h"

#include <memory>

#include "backend/adapters/data_adapter.h"
#include "backend/adapters/diagnostics_adapter.h"
#include "backend/adapters/resource_adapter.h"
#include "backend/adapters/stream_adapter.h"

namespace orbiq::backend::grpcserver {

grpcplugin::ServeOpts NewServices(const ServeOpts& opts, const metrics::Gatherer& gatherer) {
  grpcplugin::ServeOpts services;
  // Built without a check on the handler, because this adapter also serves the gatherer's metrics.
  services.DiagnosticsServer =
      std::make_shared<adapters::diagnosticsSDKAdapter>(gatherer, opts.CheckHealthHandler);
  // An absent handler leaves its server unset; the two cases below follow the same rule.
  if (opts.CallResourceHandler) {
    services.ResourceServer =
        std::make_shared<adapters::resourceSDKAdapter>(opts.CallResourceHandler);
  }
  if (opts.QueryDataHandler) {
    services.DataServer = std::make_shared<adapters::dataSDKAdapter>(opts.QueryDataHandler);
  }
  if (opts.StreamHandler) {
    services.StreamServer = std::make_shared<adapters::streamSDKAdapter>(opts.StreamHandler);
  }
  return services;
}

}  // namespace orbiq::backend::grpcserver
