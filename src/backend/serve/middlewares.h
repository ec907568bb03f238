// The options every plugin gRPC server is built with, host-managed or standalone: the message
// limits of the handler set's GRPCSettings and the interceptor chains, the tracing interceptor
// first and the call metrics (of the framework services' methods only: the plugin set counts
// the plugin services' calls, NewPluginCallMetrics) after it, for unary and streaming calls
// alike. A pure function; apply its options after tracing is set up, as the tracing interceptor
// takes the installed provider when the server is built.
#pragma once

#include "backend/serve/handler_set.h"
#include "backend/serve/server_options.h"

namespace orbiq::backend::serve {

// In order: the send limit (only when MaxSendMsgSize is positive), the receive limit
// (MaxReceiveMsgSize when positive, else 16 MiB), the stream chain and the unary chain.
ServerOptions defaultGRPCMiddlewares(const HandlerSet& opts);

}  // namespace orbiq::backend::serve
