// One asynchronous call of a plugin service, from the request the server is asked for to its
// end, and the typed calls of unary and server-streaming methods.
//
// A call arrives on the set's shared queue: the serving thread that takes it asks for the next
// one of its method, parses the request and, when its method may block, asks its service's
// CallAdmission for a place. It then runs on that thread; or it waits, without a thread, until a
// running call of its service hands it a place (that call's thread runs it); or it is refused
// with RESOURCE_EXHAUSTED. Everything else of a call (its sends, its finish, its end) completes
// on a queue of its own, which the thread running it takes from: so a call costs no other
// thread a wake-up, as with libgrpc++'s synchronous calls.
//
// Its context ends with its deadline (a timer) and with a cancel: while its handler runs, a
// CallCancelWatch looks at the call's own queue once per interval for calls older than one
// (call_cancel_watch.h). A waiting call whose client has gone is found when a place frees for it,
// or when the queue is full (once per interval at most), and ends without running. Each call is
// owned by one thread at a time (the one running or ending it) or by its admission's queue, and
// frees itself at its end.
#pragma once

#include <grpcpp/completion_queue.h>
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

// Ends the calls waiting in `admission`'s queue without running them (the server is stopping).
void EndWaitingCalls(CallAdmission& admission);

class AsyncCall : private CallAdmission::Waiter {
 public:
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;

  // Asks the server for the call (and to be told when it is done).
  void Arm();

 protected:
  explicit AsyncCall(const MethodPlace& place) : counted_(place.serving), place_(place) {}
  // Shuts the call's own queue down; the call's events must all have been taken.
  virtual ~AsyncCall();

  // Requests the call with `tag`, its events on `callQueue`.
  virtual void request(grpc::CompletionQueue* callQueue, void* tag) = 0;
  // Arms a fresh call of the same method.
  virtual void armNext() = 0;
  // Parses the request and names its admission key; an error status ends the call with it.
  virtual grpc::Status prepare(std::string* key) = 0;
  // Runs the handler, counts and starts the finish with its answer (finishTag()).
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
  // Takes one event of the call's own queue, waiting `step` at most, and completes its tag.
  void takeEvent(std::chrono::milliseconds step);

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
  // Destroyed after the server context whose call it serves.
  grpc::CompletionQueue callQueue_;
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

  friend void EndWaitingCalls(CallAdmission& admission);

  void requested(bool ok);
  void done(bool ok);
  void finished(bool ok);
  // Runs `call`, then each waiting call a freed place goes to, on this thread.
  static void runAdmitted(AsyncCall* call);
  // Serves the call (or ends it when its client left while it waited) and frees it.
  void runAndFree();
  // Ends the call with `status` without running it, and frees it.
  void endAndFree(const grpc::Status& status);
  // Takes the call's events until its finish and end have completed, and frees it; after a
  // large answer, then gives what it freed on its way (the driver's rows, the frames, the
  // answer's bytes) back to the system.
  void drainAndFree();
  // Takes what the call's queue holds without waiting; whether the call was cancelled.
  bool lookForCancel();
  // Whether the client left while the call waited (its cancel or deadline).
  bool gone();
  grpc::Status goneStatus() const;
  // Ends waiting calls whose client left, to make room in a full queue, unless its admission
  // looked within the last cancel-watch interval; whether it ended any.
  bool endGoneWaiting();
  // Takes the calls of `admission`'s queue for which `leaves` holds (asked under its lock) out
  // and ends them without running; whether there were any.
  static bool endWaiting(CallAdmission& admission, const std::function<bool(AsyncCall&)>& leaves);

  const MethodPlace& place_;  // its method's, which outlives the calls
  std::chrono::steady_clock::time_point started_;
  std::string key_;
  Tag<&AsyncCall::requested> requestTag_{this};
  Tag<&AsyncCall::done> doneTag_{this};
  Tag<&AsyncCall::finished> finishTag_{this};
  // The thread owning the call and the cancel watch may both take its events.
  core::Mutex mu_;
  bool doneSeen_ ORBIQ_GUARDED_BY(mu_) = false;
  bool finishSeen_ ORBIQ_GUARDED_BY(mu_) = false;
  bool cancelled_ ORBIQ_GUARDED_BY(mu_) = false;

 protected:
  size_t answerBytes_ = 0;  // the unary answer's, once serialised
};

// A typed call's request: its bytes as they arrive, parsed when the call is prepared.
template <class Request>
struct ArrivingRequest {
  grpc::ByteBuffer bytes;
  Request parsed;

  // Parses the bytes (and lets them go) and names the call's admission key.
  grpc::Status Parse(const grpc::ServerContextBase& server, std::string* key) {
    grpc::Status status = ParseRequest(bytes, &parsed);
    bytes.Clear();
    if (status.ok()) *key = AdmissionKey(server, parsed.plugincontext());
    return status;
  }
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

  void request(grpc::CompletionQueue* callQueue, void* tag) override {
    method_.place.service.RequestUnary(method_.place.index, &server_, &request_.bytes, &responder_,
                                       callQueue, method_.place.serving.Queue(), tag);
  }
  void armNext() override { Arm(method_); }
  grpc::Status prepare(std::string* key) override { return request_.Parse(server_, key); }
  void serve(const Call& call) override {
    grpc::ByteBuffer bytes;
    grpc::Status status = GuardHandler([&] {
      Response response;
      grpc::Status handled = method_.handler(call, request_.parsed, &response);
      return handled.ok() ? method_.serialize(response, &bytes) : handled;
    });
    countHandled(status);
    if (status.ok()) {
      answerBytes_ = bytes.Length();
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
  ArrivingRequest<Request> request_;
  AsyncService::Responder responder_;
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
      written_.store(false);
      call_.writer_.Write(bytes, static_cast<CompletionTag*>(this));
      // The cancel watch may take the write's event instead; the short step finds that out.
      while (!written_.load()) call_.takeEvent(kWriteStep);
      if (!writeOk_.load()) {
        broken_ = true;
        return StreamClosedError();
      }
      call_.countSent();
      return {};
    }
    void Complete(bool ok) override {
      writeOk_.store(ok);
      written_.store(true);
    }

   private:
    static constexpr std::chrono::milliseconds kWriteStep{10};
    ServerStreamCall& call_;
    bool broken_ = false;  // the handler's thread only
    std::atomic<bool> written_{false};
    std::atomic<bool> writeOk_{false};
  };

  void request(grpc::CompletionQueue* callQueue, void* tag) override {
    method_.place.service.RequestServerStream(method_.place.index, &server_, &request_.bytes,
                                              &writer_, callQueue, method_.place.serving.Queue(),
                                              tag);
  }
  void armNext() override { Arm(method_); }
  grpc::Status prepare(std::string* key) override { return request_.Parse(server_, key); }
  void serve(const Call& call) override {
    Stream stream(*this);
    const grpc::Status status =
        GuardHandler([&] { return method_.handler(call, request_.parsed, stream); });
    countHandled(status);
    writer_.Finish(status, finishTag());
  }
  void finishWithError(const grpc::Status& status) override {
    countHandled(status);
    writer_.Finish(status, finishTag());
  }

  const Method& method_;
  ArrivingRequest<Request> request_;
  AsyncService::Writer writer_;
};

}  // namespace orbiq::backend::grpcplugin
