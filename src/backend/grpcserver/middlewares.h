// The options every plugin gRPC server is built with, host-managed or standalone: the message
// limits of the handler set's GRPCSettings and the interceptor chains, the tracing interceptor
// first and the call metrics (of the served methods only) after it, for unary and streaming
// calls alike. Apply after tracing is set up: the tracing interceptor takes the installed
// provider when the server is built.
#pragma once

#include "backend/grpcserver/serve_opts.h"
#include "backend/grpcserver/server_options.h"

namespace orbiq::backend::grpcserver {

// In order: the send limit (only when MaxSendMsgSize is positive), the receive limit
// (MaxReceiveMsgSize when positive, else 16 MiB), the stream chain and the unary chain.
ServerOptions defaultGRPCMiddlewares(const ServeOpts& opts);

}  // namespace orbiq::backend::grpcserver
