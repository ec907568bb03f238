// The packet sender of a RunStream call: each packet goes to the call's reply stream at once,
// as a wire StreamPacket with the same data. Sends are serialised, as the reply stream takes
// one writer at a time; the sender lives as long as the call it was made for.
#pragma once

#include "backend/adapters/internal/serialized_reply_stream.h"
#include "backend/grpcplugin/servers.h"
#include "backend/stream.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::backend::adapters {

class RunStreamServer final : public StreamPacketSender {
 public:
  // `protoSrv` must outlive the sender.
  explicit RunStreamServer(grpcplugin::ReplyStream<pluginv2::StreamPacket>& protoSrv)
      : protoSrv_(protoSrv) {}

  // The reply stream's error, e.g. once the call is cancelled.
  core::Error Send(const StreamPacket& packet) override;

 private:
  SerializedReplyStream<pluginv2::StreamPacket> protoSrv_;
};

}  // namespace orbiq::backend::adapters
