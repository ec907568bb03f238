// The stream sender: frames, JSON documents and raw bytes as packets.
#include "backend/stream.h"

#include "core/json.h"

namespace orbiq::backend {

// Encodes the whole frame before sending; an error returned may also come from the packet sender.
core::Error StreamSender::SendFrame(const data::Frame& frame, data::FrameInclude include) {
  core::Result<std::string> json = data::FrameToJSON(frame, include);
  if (!json.ok()) return json.error();
  return packetSender_->Send(StreamPacket{std::move(json).value()});
}

core::Error StreamSender::SendJSON(std::string_view json) {
  // The text is checked but not re-encoded, so its spacing and key order reach the packet as
  // given.
  if (!core::json::IsValid(json)) return core::NewError("invalid JSON data");
  return packetSender_->Send(StreamPacket{std::string(json)});
}

core::Error StreamSender::SendBytes(std::string_view bytes) {
  return packetSender_->Send(StreamPacket{std::string(bytes)});
}

}  // namespace orbiq::backend
