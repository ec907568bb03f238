// The plugin services of a handler set: one adapter per service, as the handshake layer and the
// standalone server register them. The diagnostics service is always there (health checks
// without a handler answer OK; metrics come from the gatherer); the others only for handlers
// that are present. The adapters hold no mutable state and are safe for concurrent calls.
#pragma once

#include "backend/grpcplugin/service_set.h"
#include "backend/serve/handler_set.h"
#include "observability/metrics/registry.h"

namespace orbiq::backend::serve {

// `gatherer` must outlive the services; no server-construction function is set.
grpcplugin::ServiceSet NewServices(
    const HandlerSet& opts,
    const observability::metrics::Gatherer& gatherer = observability::metrics::DefaultRegistry());

// The services as the plugin serves them, host-managed or standalone: those of NewServices over
// the default registry, on a server built with defaultGRPCMiddlewares (set tracing up first),
// their calls counted by the call metrics (NewPluginCallMetrics).
grpcplugin::ServiceSet NewServedServices(const HandlerSet& handlers);

}  // namespace orbiq::backend::serve
