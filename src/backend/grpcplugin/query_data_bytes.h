// A QueryDataResponse as the bytes of its wire message, with each frame's Arrow file sent from
// where the encoder wrote it: the files are moved out of the message into slices that own them
// and are freed when gRPC has sent them, so an answer's frames are never copied on their way to
// the socket. The other fields are written as protobuf writes them. Not thread-safe for one
// message; any number of messages at once.
#pragma once

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include "pluginv2/backend.pb.h"

namespace orbiq::backend::grpcplugin {

// Moves the frames out of `response` (it keeps everything else). An answer larger than a
// message can be (2 GiB) fails with RESOURCE_EXHAUSTED.
grpc::Status SerializeQueryDataResponse(pluginv2::QueryDataResponse& response,
                                        grpc::ByteBuffer* bytes);

}  // namespace orbiq::backend::grpcplugin
