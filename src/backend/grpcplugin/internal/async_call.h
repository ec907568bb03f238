// One asynchronous call of a plugin service, from the request the server is asked for to its
// end, and the typed calls of unary and server-streaming methods. A call that arrives asks for
// the next one of its method, parses its request on the serving thread that took it and, when
// its method may block, asks its service's CallAdmission for a place: it then runs on that
// thread, or waits without one until a running call of its service hands it a place (that call's
// thread runs it), or is refused with RESOURCE_EXHAUSTED. Its context ends with its deadline, and
// with a cancel the moment libgrpc++ reports the call done (a waiting call then leaves the queue
// and ends). A call found cancelled within kDeadlineMargin of its deadline is left to that
// deadline, which a client reaches a moment before the server's copy passes. Each call frees
// itself once its finish and its end have completed and no thread still runs it.
#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "backend/grpcplugin/call_admission.h"
#include "backend/grpcplugin/call_bridge.h"
#include "backend/grpcplugin/call_metrics.h"
#include "backend/grpcplugin/internal/async_service.h"
#include "backend/grpcplugin/internal/call_serving.h"
#include "backend/grpcplugin/servers.h"
#include "core/context.h"
#include "core/mutex.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::backend::grpcplugin {

inline constexpr std::chrono::milliseconds kDeadlineMargin{50};

// The admission key of a call: its data source ("<tenant>#<id>", as the instance cache tells
// them apart), or "" for a call without one.
std::string AdmissionKey(const grpc::ServerContextBase& server,
                         const pluginv2::PluginContext& pluginContext);

// Where the calls of one asynchronous method come from and how they are let in.
struct MethodPlace {
  AsyncService& service;
  int index;
  CallServing& serving;
  CallAdmission* admission;  // null: the method's calls never block and run at once
  std::shared_ptr<CallMetrics::Method> metrics;  // null: not counted
};

// Adds a method (`path` a literal) to `service` and says where its calls come from.
inline MethodPlace UnaryPlace(AsyncService& service, const char* path, CallServing& serving,
                              CallAdmission* admission) {
  return {service, service.AddUnaryMethod(path), serving, admission,
          serving.MetricsOf(path, false)};
}
inline MethodPlace ServerStreamPlace(AsyncService& service, const char* path, CallServing& serving,
                                     CallAdmission* admission) {
  return {service, service.AddServerStreamMethod(path), serving, admission,
          serving.MetricsOf(path, true)};
}

class AsyncCall : private CallAdmission::Waiter {
 public:
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;

  // Asks the server for the call (and to be told when it is done).
  void Arm();

 protected:
  explicit AsyncCall(const MethodPlace& place) : counted_(place.serving), place_(place) {}
  virtual ~AsyncCall() = default;

  // Requests the call with `tag`.
  virtual void request(void* tag) = 0;
  // Arms a fresh call of the same method.
  virtual void armNext() = 0;
  // Parses the request and names its admission key; an error status ends the call with it.
  virtual grpc::Status prepare(std::string* key) = 0;
  // Runs the handler and starts the finish with its answer (finishTag()).
  virtual void serve(const Call& call) = 0;
  // Starts the finish with `status`, without running the handler.
  virtual void finishWithError(const grpc::Status& status) = 0;

  void* finishTag() { return static_cast<CompletionTag*>(&finishTag_); }
  // Counts the call's end with `status`; call once, right before its finish starts.
  void countHandled(const grpc::Status& status) {
    if (place_.metrics) {
      place_.metrics->Handled(status.error_code(), std::chrono::steady_clock::now() - started_);
    }
  }
  // Counts a server stream's message sent.
  void countSent() {
    if (place_.metrics) place_.metrics->Sent();
  }

 private:
  // Counts the call from before its first member to after its last (declared first).
  class Counted {
   public:
    explicit Counted(CallServing& serving) : serving_(serving) { serving_.CallCreated(); }
    ~Counted() { serving_.CallFreed(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

   private:
    CallServing& serving_;
  };
  Counted counted_;

 protected:
  grpc::ServerContext server_;

 private:
  template <void (AsyncCall::*Method)(bool)>
  class Tag final : public CompletionTag {
   public:
    explicit Tag(AsyncCall* call) : call_(call) {}
    void Complete(bool ok) override { (call_->*Method)(ok); }

   private:
    AsyncCall* const call_;
  };

  void requested(bool ok);
  void done(bool ok);
  void finished(bool ok);
  // Runs this call and then each waiting call its end hands a place to, on this thread.
  void runHere();
  // Runs the call; returns the waiting call that takes its place, or null.
  AsyncCall* runOne();
  // Ends a call that was refused or left the queue.
  void endUnserved(const grpc::Status& status);
  // Why a call that left the queue ends: its deadline, or its cancel.
  grpc::Status unservedStatus() const;
  void release();

  enum class State { Preparing, Running, Finishing };

  const MethodPlace& place_;  // its method's, which outlives the calls
  std::chrono::steady_clock::time_point started_;
  std::string key_;
  Tag<&AsyncCall::requested> requestTag_{this};
  Tag<&AsyncCall::done> doneTag_{this};
  Tag<&AsyncCall::finished> finishTag_{this};
  // The done and finish tags, the queue while the call waits, and each thread running it. The
  // done tag may complete on another thread before the request's reaches this call.
  std::atomic<int> refs_{3};
  core::Mutex mu_;
  State state_ ORBIQ_GUARDED_BY(mu_) = State::Preparing;
  bool queued_ ORBIQ_GUARDED_BY(mu_) = false;      // entered its admission's queue
  bool ended_ ORBIQ_GUARDED_BY(mu_) = false;       // done before any finish: cancelled
  bool cancelCtx_ ORBIQ_GUARDED_BY(mu_) = false;   // ended_, and not left to the deadline
  core::CancelFunc cancel_ ORBIQ_GUARDED_BY(mu_);  // of the running call's context
};

// A unary call: the handler fills the response, which `serialize` turns into the answer's bytes.
template <class Request, class Response>
class UnaryCall final : public AsyncCall {
 public:
  using Handler = std::function<grpc::Status(const Call&, const Request&, Response*)>;
  using Serializer = grpc::Status (*)(Response& response, grpc::ByteBuffer* bytes);
  // One method's part; must outlive the server.
  struct Method {
    MethodPlace place;
    Handler handler;
    Serializer serialize = [](Response& response, grpc::ByteBuffer* bytes) {
      return SerializeMessage(response, bytes);
    };
  };

  static void Arm(const Method& method) { (new UnaryCall(method))->AsyncCall::Arm(); }

 private:
  explicit UnaryCall(const Method& method)
      : AsyncCall(method.place), method_(method), responder_(&server_) {}

  void request(void* tag) override {
    method_.place.service.RequestUnary(method_.place.index, &server_, &requestBytes_, &responder_,
                                       method_.place.serving.Queue(), tag);
  }
  void armNext() override { Arm(method_); }
  grpc::Status prepare(std::string* key) override {
    grpc::Status status = ParseRequest(requestBytes_, &request_);
    requestBytes_.Clear();
    if (status.ok()) *key = AdmissionKey(server_, request_.plugincontext());
    return status;
  }
  void serve(const Call& call) override {
    grpc::ByteBuffer bytes;
    grpc::Status status = GuardHandler([&] {
      Response response;
      grpc::Status handled = method_.handler(call, request_, &response);
      return handled.ok() ? method_.serialize(response, &bytes) : handled;
    });
    countHandled(status);
    if (status.ok()) {
      responder_.Finish(bytes, status, finishTag());
    } else {
      responder_.FinishWithError(status, finishTag());
    }
  }
  void finishWithError(const grpc::Status& status) override {
    countHandled(status);
    responder_.FinishWithError(status, finishTag());
  }

  const Method& method_;
  grpc::ByteBuffer requestBytes_;
  AsyncService::Responder responder_;
  Request request_;
};

// A server-streaming call: each message the handler sends is written, and waited for, before
// Send returns.
template <class Request, class Message>
class ServerStreamCall final : public AsyncCall {
 public:
  using Handler = std::function<grpc::Status(const Call&, const Request&, ReplyStream<Message>&)>;
  struct Method {
    MethodPlace place;
    Handler handler;
  };

  static void Arm(const Method& method) { (new ServerStreamCall(method))->AsyncCall::Arm(); }

 private:
  explicit ServerStreamCall(const Method& method)
      : AsyncCall(method.place), method_(method), writer_(&server_) {}

  class Stream final : public ReplyStream<Message>, public CompletionTag {
   public:
    explicit Stream(ServerStreamCall& call) : call_(call) {}
    core::Error Send(const Message& message) override {
      if (broken_) return StreamClosedError();
      grpc::ByteBuffer bytes;
      if (grpc::Status s = SerializeMessage(message, &bytes); !s.ok()) {
        return core::NewError("serialize " + Message::descriptor()->full_name() + ": " +
                              s.error_message());
      }
      core::UniqueLock lock(mu_);
      writing_ = true;
      call_.writer_.Write(bytes, static_cast<CompletionTag*>(this));
      written_.wait(lock, [this]() ORBIQ_REQUIRES(mu_) { return !writing_; });
      if (!writeOk_) {
        broken_ = true;
        return StreamClosedError();
      }
      lock.unlock();
      call_.countSent();
      return {};
    }
    // The write completed, on a serving thread.
    void Complete(bool ok) override {
      core::MutexLock lock(mu_);
      writing_ = false;
      writeOk_ = ok;
      written_.notify_all();
    }

   private:
    ServerStreamCall& call_;
    bool broken_ = false;  // the handler's thread only
    core::Mutex mu_;
    core::CondVar written_;
    bool writing_ ORBIQ_GUARDED_BY(mu_) = false;
    bool writeOk_ ORBIQ_GUARDED_BY(mu_) = false;
  };

  void request(void* tag) override {
    method_.place.service.RequestServerStream(method_.place.index, &server_, &requestBytes_,
                                              &writer_, method_.place.serving.Queue(), tag);
  }
  void armNext() override { Arm(method_); }
  grpc::Status prepare(std::string* key) override {
    grpc::Status status = ParseRequest(requestBytes_, &request_);
    requestBytes_.Clear();
    if (status.ok()) *key = AdmissionKey(server_, request_.plugincontext());
    return status;
  }
  void serve(const Call& call) override {
    Stream stream(*this);
    const grpc::Status status =
        GuardHandler([&] { return method_.handler(call, request_, stream); });
    countHandled(status);
    writer_.Finish(status, finishTag());
  }
  void finishWithError(const grpc::Status& status) override {
    countHandled(status);
    writer_.Finish(status, finishTag());
  }

  const Method& method_;
  grpc::ByteBuffer requestBytes_;
  AsyncService::Writer writer_;
  Request request_;
};

}  // namespace orbiq::backend::grpcplugin
