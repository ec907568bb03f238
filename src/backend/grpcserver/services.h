// The plugin services of a handler set: one adapter per service, as the handshake layer and the
// standalone server register them. The diagnostics service is always there (health checks
// without a handler answer OK; metrics come from the gatherer); the others only for handlers
// that are present. The adapters hold no mutable state and are safe for concurrent calls.
#pragma once

#include "backend/grpcplugin/serve_opts.h"
#include "backend/grpcserver/serve_opts.h"
#include "backend/metrics/registry.h"

namespace orbiq::backend::grpcserver {

// `gatherer` must outlive the services; no server-construction function is set.
grpcplugin::ServeOpts NewServices(const ServeOpts& opts,
                                  const metrics::Gatherer& gatherer = metrics::DefaultRegistry());

}  // namespace orbiq::backend::grpcserver
