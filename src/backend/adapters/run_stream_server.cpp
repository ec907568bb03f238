/*
 * Converts a packet before the shared stream's lock is taken, then sends it.
 */
#include "backend/adapters/internal/run_stream_server.h"

#include "backend/convert/to_protobuf.h"

namespace orbiq::backend::adapters {

core::Error RunStreamServer::Send(const StreamPacket& packet) {
  return protoSrv_.Send(convert::ConvertToProtobuf::StreamPacket(packet));
}

}  // namespace orbiq::backend::adapters
