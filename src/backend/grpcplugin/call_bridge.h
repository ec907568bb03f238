// Bridges gRPC's calls to the blocking handler interfaces of servers.h. The synchronous
// framework services (raw_service.h) run each call on the gRPC thread that read its request,
// with a core::Context holding the call's deadline, cancelled when the call is cancelled
// (noticed by a CallCancelWatch) and when the handler returns; the asynchronous plugin calls
// (internal/async_call.h) share the helpers. A stray exception of a handler ends its call with
// code Internal, not the process. Messages travel as bytes and are parsed and serialised by
// us, so a request that is no valid message is answered InvalidArgument (libgrpc++ itself
// would answer with no message and log nothing). A server stream's writes wait for the
// transport. Internal to the handshake layer.
#pragma once

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>

#include <exception>
#include <string_view>
#include <utility>

#include "backend/grpcplugin/call_cancel_watch.h"
#include "backend/grpcplugin/servers.h"
#include "core/context.h"

namespace orbiq::backend::grpcplugin {

// The context of one call: its deadline, and a cancel function for the call's cancel and end.
std::pair<core::Context, core::CancelFunc> NewCallContext(const grpc::ServerContextBase& server);

// The error of a send on a stream whose call is over.
core::Error StreamClosedError();

// The Internal status of a handler that threw `what`, logged at error level as "plugin call
// failed".
grpc::Status HandlerThrew(const char* what);

// Runs `handler`; an exception becomes an Internal status.
template <class Handler>
grpc::Status GuardHandler(Handler&& handler) {
  try {
    return handler();
  } catch (const std::exception& e) {
    return HandlerThrew(e.what());
  } catch (...) {
    return HandlerThrew("unknown exception");
  }
}

// InvalidArgument "the request is not a valid <type> message", logged at error level as
// "invalid request message" with that text as "error".
grpc::Status InvalidRequest(std::string_view type);

// The request message of `bytes`, or InvalidRequest.
template <class Message>
grpc::Status ParseRequest(const grpc::ByteBuffer& bytes, Message* message) {
  grpc::ByteBuffer copy(bytes);  // the reader consumes its buffer; the copy shares the slices
  if (!grpc::SerializationTraits<Message>::Deserialize(&copy, message).ok()) {
    return InvalidRequest(Message::descriptor()->full_name());
  }
  return grpc::Status::OK;
}

template <class Message>
grpc::Status SerializeMessage(const Message& message, grpc::ByteBuffer* bytes) {
  bool ownBuffer = false;
  return grpc::SerializationTraits<Message>::Serialize(message, bytes, &ownBuffer);
}

// A reply stream of messages over a synchronous writer of bytes.
template <class Message>
class WriterStream final : public ReplyStream<Message> {
 public:
  explicit WriterStream(grpc::ServerWriter<grpc::ByteBuffer>& writer) : writer_(writer) {}
  core::Error Send(const Message& message) override {
    if (broken_) return StreamClosedError();
    grpc::ByteBuffer encoded;
    if (grpc::Status s = SerializeMessage(message, &encoded); !s.ok()) {
      return core::NewError("serialize " + Message::descriptor()->full_name() + ": " +
                            s.error_message());
    }
    if (!writer_.Write(encoded)) {
      broken_ = true;
      return StreamClosedError();
    }
    return {};
  }

 private:
  grpc::ServerWriter<grpc::ByteBuffer>& writer_;
  bool broken_ = false;
};

// Runs `body(call)` guarded, with the call's context cancelled through `watch` while it runs and
// cancelled when it returns (which releases its deadline timer).
template <class Body>
grpc::Status RunCall(grpc::ServerContext* server, CallCancelWatch& watch, const Body& body) {
  auto [ctx, cancel] = NewCallContext(*server);
  grpc::Status status;
  {
    const CallCancelWatch::Watched watched(watch, *server, cancel);
    const Call call{ctx, *server};
    status = GuardHandler([&] { return body(call); });
  }
  cancel();
  return status;
}

// One unary call: the request is parsed from `requestBytes`, the handler runs, and its response
// is serialised into `responseBytes`.
template <class Request, class Response, class Handler>
grpc::Status RunUnaryMessage(grpc::ServerContext* server, CallCancelWatch& watch,
                             const grpc::ByteBuffer* requestBytes, grpc::ByteBuffer* responseBytes,
                             const Handler& handler) {
  return RunCall(server, watch, [&](const Call& call) {
    Request request;
    if (grpc::Status s = ParseRequest(*requestBytes, &request); !s.ok()) return s;
    Response response;
    grpc::Status status = handler(call, request, &response);
    if (!status.ok()) return status;
    return SerializeMessage(response, responseBytes);
  });
}

// One server-streaming call: the request is parsed from `requestBytes` and the messages the
// handler sends are serialised onto `writer` as they are sent.
template <class Request, class Message, class Handler>
grpc::Status RunServerStreamMessage(grpc::ServerContext* server, CallCancelWatch& watch,
                                    const grpc::ByteBuffer* requestBytes,
                                    grpc::ServerWriter<grpc::ByteBuffer>* writer,
                                    const Handler& handler) {
  return RunCall(server, watch, [&](const Call& call) {
    Request request;
    if (grpc::Status s = ParseRequest(*requestBytes, &request); !s.ok()) return s;
    WriterStream<Message> stream(*writer);
    return handler(call, request, stream);
  });
}

}  // namespace orbiq::backend::grpcplugin
