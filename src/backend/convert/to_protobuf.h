// The handlers' results to wire responses (pluginv2 messages). QueryDataResponse encodes every
// frame as one Arrow IPC file and moves the file's bytes into the message without copying them
// again; it decides the status each query reports to the host. Stateless and thread-safe.
//
//   ORBIQ_ASSIGN_OR_RETURN(pluginv2::QueryDataResponse wire,
//                          ConvertToProtobuf::QueryDataResponse(resp));
#pragma once

#include "backend/call_resource.h"
#include "backend/check_health.h"
#include "backend/query_data.h"
#include "backend/stream.h"
#include "core/result.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::backend::convert {

struct ConvertToProtobuf {
  // Frames with an empty RefID get their entry's refId (the frame itself changes). Fails with
  // "frame can not be nil" for a null frame, or with the Arrow encoder's error; no partial
  // message then. Status per entry: a valid status as it is; 200 when unset without error; the
  // status derived from the error when there is one and the status is invalid; else 0.
  static core::Result<pluginv2::QueryDataResponse> QueryDataResponse(
      const backend::QueryDataResponse& resp);
  // The same, releasing each frame as soon as its Arrow file is written, so that an answer's
  // columns and its files are not held at once; `resp` keeps no frame afterwards.
  static core::Result<pluginv2::QueryDataResponse> QueryDataResponse(
      backend::QueryDataResponse&& resp);
  // Only the three known health statuses reach the wire; any other value is a handler bug and
  // throws core::ProgrammingError("unsupported protobuf health status type in sdk").
  static pluginv2::CheckHealthResponse CheckHealthResponse(const CheckHealthResult& result);
  static pluginv2::CallResourceResponse CallResourceResponse(
      const backend::CallResourceResponse& resp);
  static pluginv2::SubscribeStreamResponse SubscribeStreamResponse(
      const backend::SubscribeStreamResponse& resp);
  static pluginv2::PublishStreamResponse PublishStreamResponse(
      const backend::PublishStreamResponse& resp);
  static pluginv2::StreamPacket StreamPacket(const backend::StreamPacket& packet);
};

}  // namespace orbiq::backend::convert
