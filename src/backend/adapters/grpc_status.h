// How an error of a handler, a conversion or the metrics registry ends a gRPC call. Stateless;
// safe from any thread.
#pragma once

#include <grpcpp/support/status.h>

#include "core/error.h"

namespace orbiq::backend::adapters {

// OK for success. An error that carries a gRPC code (anywhere in its chain) keeps that code;
// otherwise DeadlineExceeded when it is or wraps a context's deadline expiry, Canceled when it
// is or wraps a context's cancellation, else Unknown. The message is always the error's text.
grpc::Status GRPCStatusFromError(const core::Error& err);

}  // namespace orbiq::backend::adapters
