/*
 * Converts each packet before taking the lock, so concurrent senders queue for the write alone and
 * not for each other's conversions.
 */
#include "backend/adapters/internal/run_stream_server.h"

#include "backend/convert/to_protobuf.h"

namespace orbiq::backend::adapters {

core::Error RunStreamServer::Send(const StreamPacket& packet) {
  const pluginv2::StreamPacket message = convert::ConvertToProtobuf::StreamPacket(packet);
  std::lock_guard lock(mu_);
  return protoSrv_.Send(message);
}

}  // namespace orbiq::backend::adapters
