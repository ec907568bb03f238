// Options of the managed start. Plain data; the program's entry point passes them zeroed.
#pragma once

#include "backend/serve/grpc_settings.h"
#include "observability/tracing/setup.h"

namespace orbiq::backend::serve {

struct ManageOpts {
  serve::GRPCSettings GRPCSettings;          // message-size limits
  observability::tracing::Opts TracingOpts;  // extra resource attributes of the spans
};

}  // namespace orbiq::backend::serve
