/*
 * Builds the pluginv2 replies from what the handlers return. Query data takes the longest path: an
 * entry's frames are checked for null, labelled with their refId and encoded together, then
 * wireStatus picks the code the host reads. The other conversions carry fields straight across,
 * apart from the health status, which is mapped case by case. A null frame or an encoding error
 * ends a query conversion early, so that one returns a Result while the rest return plain
 * messages.
 */
#include "backend/convert/to_protobuf.h"

#include <string>
#include <utility>
#include <vector>

#include "data/arrow.h"

namespace orbiq::backend::convert {

namespace {

const char kNilFrame[] = "frame can not be nil";

// The status the host sees for one query.
int32_t wireStatus(const DataResponse& response) {
  Status status = response.Status;
  // The error is consulted only when the handler left no valid status, so a valid code set beside
  // an error is kept.
  if (response.Error && !status.IsValid()) status = statusFromError(response.Error);
  if (status.IsValid()) return status.Code();
  // No valid status was found. Code 0, as in an entry whose status was left unset, becomes
  // StatusOK; another invalid number is sent as 0.
  return status.Code() == 0 ? StatusOK.Code() : 0;
}

void putHeaders(const HTTPHeaders& headers,
                google::protobuf::Map<std::string, pluginv2::StringList>& out) {
  for (const auto& [name, values] : headers) {
    // Indexing creates the entry, so a header without values still travels, with an empty list.
    out[name].mutable_values()->Add(values.begin(), values.end());
  }
}

}  // namespace

core::Result<pluginv2::QueryDataResponse> ConvertToProtobuf::QueryDataResponse(
    const backend::QueryDataResponse& resp) {
  pluginv2::QueryDataResponse msg;
  auto& responses = *msg.mutable_responses();
  for (const auto& [refID, response] : resp.Responses) {
    for (const auto& frame : response.Frames) {
      if (!frame) return core::NewError(kNilFrame);
      // The response is const but holds pointers, so this changes the caller's frame. It runs
      // before MarshalArrow so that the encoder sees the label.
      if (frame->RefID.empty()) frame->RefID = refID;
    }
    ORBIQ_ASSIGN_OR_RETURN(std::vector<std::string> files, data::MarshalArrow(response.Frames));

    pluginv2::DataResponse& out = responses[refID];
    out.mutable_frames()->Reserve(static_cast<int>(files.size()));
    // Moving keeps each file's buffer: the frame bytes are written once, by the encoder.
    for (std::string& file : files) out.add_frames(std::move(file));
    if (response.Error) out.set_error(response.Error.message());
    out.set_status(wireStatus(response));
    // An empty text is the field's default; setting it would allocate for nothing.
    if (!response.ErrorSource.empty()) out.set_errorsource(response.ErrorSource);
  }
  return msg;
}

pluginv2::CheckHealthResponse ConvertToProtobuf::CheckHealthResponse(
    const CheckHealthResult& result) {
  pluginv2::CheckHealthResponse msg;
  switch (result.Status) {
    case HealthStatusUnknown:
      msg.set_status(pluginv2::CheckHealthResponse::UNKNOWN);
      break;
    case HealthStatusOk:
      msg.set_status(pluginv2::CheckHealthResponse::OK);
      break;
    case HealthStatusError:
      msg.set_status(pluginv2::CheckHealthResponse::ERROR);
      break;
    default:
      throw core::ProgrammingError("unsupported protobuf health status type in sdk");
  }
  msg.set_message(result.Message);
  msg.set_jsondetails(result.JSONDetails);
  return msg;
}

pluginv2::CallResourceResponse ConvertToProtobuf::CallResourceResponse(
    const backend::CallResourceResponse& resp) {
  pluginv2::CallResourceResponse msg;
  msg.set_code(static_cast<int32_t>(resp.Status));
  putHeaders(resp.Headers, *msg.mutable_headers());
  msg.set_body(resp.Body);
  return msg;
}

pluginv2::SubscribeStreamResponse ConvertToProtobuf::SubscribeStreamResponse(
    const backend::SubscribeStreamResponse& resp) {
  pluginv2::SubscribeStreamResponse msg;
  // The number is passed through unmapped, so both enums must give the same number to the same
  // status.
  msg.set_status(static_cast<pluginv2::SubscribeStreamResponse::Status>(resp.Status));
  if (resp.InitialData) msg.set_data(resp.InitialData->Data());
  return msg;
}

pluginv2::PublishStreamResponse ConvertToProtobuf::PublishStreamResponse(
    const backend::PublishStreamResponse& resp) {
  pluginv2::PublishStreamResponse msg;
  msg.set_status(static_cast<pluginv2::PublishStreamResponse::Status>(resp.Status));
  msg.set_data(resp.Data);
  return msg;
}

pluginv2::StreamPacket ConvertToProtobuf::StreamPacket(const backend::StreamPacket& packet) {
  pluginv2::StreamPacket msg;
  msg.set_data(packet.Data);
  return msg;
}

}  // namespace orbiq::backend::convert
