// Options of the managed start. Plain data; the program's entry point passes them zeroed.
#pragma once

#include "backend/grpcserver/grpc_settings.h"
#include "backend/tracing/setup.h"

namespace orbiq::backend::serve {

struct ManageOpts {
  grpcserver::GRPCSettings GRPCSettings;  // message-size limits
  tracing::Opts TracingOpts;              // extra resource attributes of the spans
};

}  // namespace orbiq::backend::serve
