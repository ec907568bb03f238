/*
 * Maps an error to a gRPC status by the first match: a carried code, then deadline, then
 * cancellation, else UNKNOWN.
 */
#include "backend/adapters/grpc_status.h"

namespace orbiq::backend::adapters {

// The cast below passes carried numbers on unchanged, so core's codes must equal gRPC's.
static_assert(core::kGrpcUnimplemented == grpc::StatusCode::UNIMPLEMENTED);

grpc::Status GRPCStatusFromError(const core::Error& err) {
  if (!err) return grpc::Status::OK;
  const core::Error carrier =
      core::FindIf(err, [](const core::ErrorTraits& t) { return t.grpcCode.has_value(); });
  // A carried code of 0 would report a failure as success.
  if (carrier && *carrier.traits().grpcCode != grpc::StatusCode::OK) {
    // The carrier gives only the code; the message is the whole error's.
    return grpc::Status(static_cast<grpc::StatusCode>(*carrier.traits().grpcCode), err.message());
  }
  if (core::IsDeadlineExceeded(err)) {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, err.message());
  }
  if (core::IsCanceled(err)) return grpc::Status(grpc::StatusCode::CANCELLED, err.message());
  return grpc::Status(grpc::StatusCode::UNKNOWN, err.message());
}

}  // namespace orbiq::backend::adapters
