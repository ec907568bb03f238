// Cancels the contexts of calls whose gRPC call was cancelled (by the client, by a lost
// connection or by the server's stop). libgrpc++ tells about a cancel only when asked: a
// synchronous call through ServerContext::IsCancelled, an asynchronous plugin call through a look
// at its own completion queue (internal/async_call.h), neither of which blocks. So one thread
// asks for every call that has run for at least one poll interval, once per interval; calls that
// end sooner are never asked and cost only their entry in a list, and only calls that run are
// watched (those waiting for a place cost nothing here). A call found cancelled within one
// interval of its deadline is left to that deadline (a client gives up at its own, a moment
// earlier). The thread starts with the first call and sleeps without waking once no call has run
// for a second. Thread-safe; destroy after every call ended.
#pragma once

#include <grpcpp/server_context.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/context.h"
#include "core/mutex.h"

namespace orbiq::backend::grpcplugin {

class CallCancelWatch {
 public:
  // A cancel is noticed within one to two intervals: soon enough for a host that gave up on a
  // query, and few enough wake-ups (20 a second) while the host keeps a stream open.
  static constexpr std::chrono::milliseconds kPollInterval{50};

  explicit CallCancelWatch(std::chrono::milliseconds interval = kPollInterval);
  CallCancelWatch(const CallCancelWatch&) = delete;
  CallCancelWatch& operator=(const CallCancelWatch&) = delete;
  ~CallCancelWatch();

  // Whether a call was cancelled; asked on the watching thread.
  using CancelProbe = std::function<bool()>;

  // One watched call, from its construction to its destruction, which waits for a check of
  // the call in progress. `cancel` runs at most once, on the watching thread, and must not
  // block for long; it and `call` must outlive the object.
  class Watched {
   public:
    Watched(CallCancelWatch& watch, const grpc::ServerContextBase& call,
            const core::CancelFunc& cancel);
    // A call known by its probe and deadline.
    Watched(CallCancelWatch& watch, CancelProbe cancelled,
            std::chrono::system_clock::time_point deadline, const core::CancelFunc& cancel);
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched();

   private:
    friend class CallCancelWatch;
    CallCancelWatch& watch_;
    const CancelProbe cancelled_;
    const std::chrono::system_clock::time_point deadline_;
    const core::CancelFunc& cancel_;
    std::chrono::steady_clock::time_point since_;
    // The links of the watch's list and the state of a check, guarded by watch_.mu_.
    Watched* prev_ = nullptr;
    Watched* next_ = nullptr;
    bool checking_ = false;
    bool fired_ = false;
  };

 private:
  void add(Watched& call);
  void remove(Watched& call);
  void run();
  // Asks each call that is old enough; lets mu_ go while it asks.
  void checkCalls() ORBIQ_REQUIRES(mu_);

  const std::chrono::milliseconds interval_;
  core::Mutex mu_;
  core::CondVar wake_;     // the watching thread: a call arrived while it slept, or stop
  core::CondVar checked_;  // a check ended
  Watched* calls_ ORBIQ_GUARDED_BY(mu_) = nullptr;  // a list through prev_/next_
  bool sleeping_ ORBIQ_GUARDED_BY(mu_) = false;     // waiting for a call, not ticking
  bool stopping_ ORBIQ_GUARDED_BY(mu_) = false;
  std::thread thread_ ORBIQ_GUARDED_BY(mu_);  // started by the first call
};

}  // namespace orbiq::backend::grpcplugin
