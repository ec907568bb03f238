#include "backend/grpcplugin/internal/grpc_lifetime.h"

#include <grpc/grpc.h>

namespace orbiq::backend::grpcplugin {

void HoldGrpcUntilExit() {
  // The reference is never given back on purpose (see the header).
  static const bool held = (grpc_init(), true);
  (void)held;
}

}  // namespace orbiq::backend::grpcplugin
