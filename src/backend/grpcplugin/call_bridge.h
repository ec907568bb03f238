// Bridges gRPC's callback calls to the blocking handler interfaces of servers.h: each call gets
// a core::Context (the call's deadline; cancelled when gRPC reports the call cancelled) and runs
// its handler on a call thread (call_threads.h); a server stream's writes wait for the
// transport. A stray exception of a handler ends its call with code Internal, not the process.
// Internal to the handshake layer. Thread-safe as gRPC's reactor contract requires.
#pragma once

#include <grpcpp/server_context.h>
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

}  // namespace orbiq::backend::grpcplugin
