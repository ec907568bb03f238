// Host-managed serving: the handler set behind the adapters on the handshake layer's gRPC
// server, with the message limits and the tracing-then-metrics interceptors. Call once, from the
// main thread; it blocks until the host calls Shutdown (or SIGTERM arrives).
#pragma once

#include "backend/grpcplugin/handshake.h"
#include "backend/serve/handler_set.h"
#include "core/result.h"

namespace orbiq::backend::serve {

// Switches the handling-time histogram of the call metrics on, then serves. Returns what the
// handshake layer returns: the exit code (0 after Shutdown, 1 for a refused start) or the error
// of a socket that cannot be made.
core::Result<int> Serve(const HandlerSet& handlers, const grpcplugin::HandshakeConfig& handshake);

}  // namespace orbiq::backend::serve
