// Bridges gRPC's callback calls to the blocking handler interfaces of servers.h: each call gets
// a core::Context (the call's deadline; cancelled when gRPC reports the call cancelled) and runs
// its handler on a call thread (call_threads.h); a server stream's writes wait for the
// transport. A stray exception of a handler ends its call with code Internal, not the process.
// Messages travel as bytes and are parsed and serialised on the call thread, so a request that
// is no valid message is answered InvalidArgument (libgrpc++ itself would answer Unimplemented
// with no message and log nothing). Internal to the handshake layer. Thread-safe as gRPC's
// reactor contract requires.
#pragma once

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/server_callback.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "backend/grpcplugin/call_threads.h"
#include "backend/grpcplugin/servers.h"
#include "core/context.h"

namespace orbiq::backend::grpcplugin {

// The context of one call: its deadline, and a cancel function for OnCancel and the call's end.
std::pair<core::Context, core::CancelFunc> NewCallContext(const grpc::ServerContextBase& server);

// The error of a send on a stream whose call is over.
core::Error StreamClosedError();

// Runs `handler`; an exception becomes an Internal status.
grpc::Status GuardHandler(const std::function<grpc::Status()>& handler);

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

// A reply stream of messages over one of bytes.
template <class Message>
class EncodingStream final : public ReplyStream<Message> {
 public:
  explicit EncodingStream(ReplyStream<grpc::ByteBuffer>& bytes) : bytes_(bytes) {}
  core::Error Send(const Message& message) override {
    grpc::ByteBuffer encoded;
    if (grpc::Status s = SerializeMessage(message, &encoded); !s.ok()) {
      return core::NewError("serialize " + Message::descriptor()->full_name() + ": " +
                            s.error_message());
    }
    return bytes_.Send(encoded);
  }

 private:
  ReplyStream<grpc::ByteBuffer>& bytes_;
};

class UnaryCall final : public grpc::ServerUnaryReactor {
 public:
  explicit UnaryCall(core::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  void OnCancel() override { cancel_(); }
  void OnDone() override {
    cancel_();
    delete this;
  }
  // OnCancel and OnDone only cancel a context (whose callbacks never block) and free the
  // reactor: gRPC may run them where the call ends instead of waking an executor thread.
  bool InternalInlineable() override { return true; }

 private:
  core::CancelFunc cancel_;
};

template <class Message>
class ServerStreamCall final : public grpc::ServerWriteReactor<Message>,
                               public ReplyStream<Message> {
 public:
  explicit ServerStreamCall(core::CancelFunc cancel) : cancel_(std::move(cancel)) {}

  core::Error Send(const Message& message) override {
    {
      std::lock_guard lock(mu_);
      if (broken_) return StreamClosedError();
      writing_ = true;
    }
    this->StartWrite(&message);
    std::unique_lock lock(mu_);
    written_.wait(lock, [this] { return !writing_; });
    return broken_ ? StreamClosedError() : core::Error();
  }

  void OnWriteDone(bool ok) override {
    std::lock_guard lock(mu_);
    writing_ = false;
    if (!ok) broken_ = true;
    written_.notify_all();
  }
  void OnCancel() override { cancel_(); }
  void OnDone() override {
    cancel_();
    delete this;
  }
  // As for UnaryCall.
  bool InternalInlineable() override { return true; }

 private:
  core::CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable written_;
  bool writing_ = false;  // guarded by mu_
  bool broken_ = false;   // guarded by mu_
};

using UnaryHandler = std::function<grpc::Status(const Call&)>;

// The reactor of a unary call whose handler runs on a thread of `threads`.
inline grpc::ServerUnaryReactor* StartUnary(grpc::CallbackServerContext* server,
                                            CallThreads& threads, UnaryHandler handler) {
  auto [ctx, cancel] = NewCallContext(*server);
  auto* reactor = new UnaryCall(std::move(cancel));
  threads.Start([reactor, server, ctx = std::move(ctx), handler = std::move(handler)] {
    // Finish is the last touch: gRPC may delete the reactor right after it.
    reactor->Finish(GuardHandler([&] { return handler(Call{ctx, *server}); }));
  });
  return reactor;
}

// A unary call whose request is parsed from `requestBytes` and whose response is serialised
// into `responseBytes` on the call thread.
template <class Request, class Response>
grpc::ServerUnaryReactor* StartUnaryMessage(
    grpc::CallbackServerContext* server, CallThreads& threads, const grpc::ByteBuffer* requestBytes,
    grpc::ByteBuffer* responseBytes,
    std::function<grpc::Status(const Call&, const Request&, Response*)> handler) {
  return StartUnary(server, threads,
                    [requestBytes, responseBytes, handler = std::move(handler)](const Call& call) {
                      Request request;
                      if (grpc::Status s = ParseRequest(*requestBytes, &request); !s.ok()) {
                        return s;
                      }
                      Response response;
                      grpc::Status status = handler(call, request, &response);
                      if (!status.ok()) return status;
                      return SerializeMessage(response, responseBytes);
                    });
}

template <class Message>
using StreamHandler = std::function<grpc::Status(const Call&, ReplyStream<Message>&)>;

// The reactor of a server-streaming call whose handler runs on a thread of `threads`.
template <class Message>
grpc::ServerWriteReactor<Message>* StartServerStream(grpc::CallbackServerContext* server,
                                                     CallThreads& threads,
                                                     StreamHandler<Message> handler) {
  auto [ctx, cancel] = NewCallContext(*server);
  auto* reactor = new ServerStreamCall<Message>(std::move(cancel));
  threads.Start([reactor, server, ctx = std::move(ctx), handler = std::move(handler)] {
    reactor->Finish(GuardHandler([&] { return handler(Call{ctx, *server}, *reactor); }));
  });
  return reactor;
}

// A server-streaming call whose request is parsed from `requestBytes` on the call thread and
// whose messages are serialised as they are sent.
template <class Request, class Message>
grpc::ServerWriteReactor<grpc::ByteBuffer>* StartServerStreamMessage(
    grpc::CallbackServerContext* server, CallThreads& threads, const grpc::ByteBuffer* requestBytes,
    std::function<grpc::Status(const Call&, const Request&, ReplyStream<Message>&)> handler) {
  return StartServerStream<grpc::ByteBuffer>(
      server, threads,
      [requestBytes, handler = std::move(handler)](const Call& call,
                                                   ReplyStream<grpc::ByteBuffer>& bytes) {
        Request request;
        if (grpc::Status s = ParseRequest(*requestBytes, &request); !s.ok()) return s;
        EncodingStream<Message> stream(bytes);
        return handler(call, request, stream);
      });
}

}  // namespace orbiq::backend::grpcplugin
