// Host-managed serving: the handler set behind the adapters on the handshake layer's gRPC
// server, with the message limits and the tracing-then-metrics interceptors. Call once, from the
// main thread; it blocks until the host calls Shutdown.
#pragma once

#include "backend/grpcserver/serve_opts.h"
#include "core/error.h"

namespace orbiq::backend::serve {

// Switches the handling-time histogram of the call metrics on, then serves. Returns what the
// handshake layer returns (a socket that cannot be made, or success after Shutdown).
core::Error Serve(const grpcserver::ServeOpts& opts);

}  // namespace orbiq::backend::serve
