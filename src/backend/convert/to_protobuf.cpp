/*
 * Builds wire messages from handler results. Both QueryDataResponse overloads send every entry
 * through putResponse: the const one works on a second list of the same shared frames, while the
 * rvalue one takes the frames over and has them released as they are encoded. The message is a
 * local value, so an early return on an error discards whatever was already written. The other
 * conversions cannot return an error; the health one throws for a status it does not know.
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
  // An error only fills in for an invalid status and never overrides a valid one. With no error,
  // an unset 0 goes out as 200, while any other invalid code goes out as 0.
  if (response.Error && !status.IsValid()) status = statusFromError(response.Error);
  if (status.IsValid()) return status.Code();
  return status.Code() == 0 ? StatusOK.Code() : 0;
}

void putHeaders(const HTTPHeaders& headers,
                google::protobuf::Map<std::string, pluginv2::StringList>& out) {
  for (const auto& [name, values] : headers) {
    // Indexing creates the entry, so a header without values still reaches the wire as an empty
    // list.
    out[name].mutable_values()->Add(values.begin(), values.end());
  }
}

// One entry's wire response: its frames as Arrow files (each frame dropped from `frames` once
// written when `release`), error, status and error source.
core::Error putResponse(const std::string& refID, const DataResponse& response,
                        data::Frames& frames, bool release, pluginv2::DataResponse& out) {
  // A separate pass before encoding, so a null frame fails the entry before any of its files is
  // written. Frames ahead of the null one may already have received their RefID.
  for (const auto& frame : frames) {
    if (!frame) return core::NewError(kNilFrame);
    if (frame->RefID.empty()) frame->RefID = refID;
  }
  out.mutable_frames()->Reserve(static_cast<int>(frames.size()));
  for (auto& frame : frames) {
    // A frame given up and held nowhere else lets go of each column once it is written.
    const bool releaseColumns = release && frame.use_count() == 1;
    ORBIQ_ASSIGN_OR_RETURN(std::string file, releaseColumns ? data::MarshalArrowReleasing(*frame)
                                                            : data::MarshalArrow(*frame));
    // Moving keeps the file's buffer: the frame bytes are written once, by the encoder.
    out.add_frames(std::move(file));
    if (release) frame.reset();
  }
  // Error text and frames are independent: a response with both sends both.
  if (response.Error) out.set_error(response.Error.message());
  out.set_status(wireStatus(response));
  // An empty text is the field's default; setting it would allocate for nothing.
  if (!response.ErrorSource.empty()) out.set_errorsource(response.ErrorSource);
  return {};
}

}  // namespace

core::Result<pluginv2::QueryDataResponse> ConvertToProtobuf::QueryDataResponse(
    const backend::QueryDataResponse& resp) {
  pluginv2::QueryDataResponse msg;
  auto& responses = *msg.mutable_responses();
  for (const auto& [refID, response] : resp.Responses) {
    // Only the list is copied, so a RefID filled in by putResponse shows up in the caller's frames
    // too.
    data::Frames frames = response.Frames;  // shares the frames
    ORBIQ_RETURN_IF_ERROR(putResponse(refID, response, frames, false, responses[refID]));
  }
  return msg;
}

core::Result<pluginv2::QueryDataResponse> ConvertToProtobuf::QueryDataResponse(
    backend::QueryDataResponse&& resp) {
  pluginv2::QueryDataResponse msg;
  auto& responses = *msg.mutable_responses();
  for (auto& [refID, response] : resp.Responses) {
    // Has to be a move: a second list would raise each frame's use count to 2, and putResponse
    // would then never release columns while encoding.
    data::Frames frames = std::move(response.Frames);
    // A moved-from list is valid but unspecified; clearing it makes it surely empty.
    response.Frames.clear();
    ORBIQ_RETURN_IF_ERROR(putResponse(refID, response, frames, true, responses[refID]));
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
    // The enum has a fixed int32_t base, so a cast can produce values outside the three named
    // ones.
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
  // The number is passed on unchecked, so both enums must use the same values; the same holds for
  // the publish status below.
  msg.set_status(static_cast<pluginv2::SubscribeStreamResponse::Status>(resp.Status));
  // Without initial data the field keeps its empty default.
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
