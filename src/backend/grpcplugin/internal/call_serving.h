// The asynchronous half of the plugin's server: one completion queue for the calls of the
// plugin services, polled by ServingThreads. Each service registers on the builder through it
// and leaves what asks for its methods' first calls, which runs at Start, once the server runs.
// Register and start from one thread. Once the server has shut down (which cancels the calls but
// does not wait for asynchronous ones), Stop waits for every call to end and then shuts the queue
// down and joins the threads; only then may the server be destroyed.
#pragma once

#include <grpcpp/server_builder.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "backend/grpcplugin/call_admission.h"
#include "backend/grpcplugin/call_cancel_watch.h"
#include "backend/grpcplugin/call_metrics.h"
#include "backend/grpcplugin/serving_threads.h"
#include "core/mutex.h"

namespace orbiq::backend::grpcplugin {

// What completes on the queue: a call's arrival, end, finished send or write.
class CompletionTag {
 public:
  virtual void Complete(bool ok) = 0;

 protected:
  ~CompletionTag() = default;
};

class CallServing {
 public:
  // `metrics` (optional) counts the calls.
  explicit CallServing(ServingThreads::Options threads = {},
                       std::shared_ptr<CallMetrics> metrics = nullptr);
  CallServing(const CallServing&) = delete;
  CallServing& operator=(const CallServing&) = delete;
  ~CallServing();

  // Registers `service` on `builder`, adding the queue and the limits of the server's
  // synchronous threads (SetSyncServerThreads) the first time; `arm` runs at Start. `admission`
  // (the service's, or null) has its waiting calls ended when the set stops.
  void Register(grpc::ServerBuilder& builder, grpc::Service& service, std::function<void()> arm,
                CallAdmission* admission);
  // After the server started: asks for the first calls and starts the threads.
  void Start();
  // After the server's Shutdown: waits until no call is left, then shuts the queue down and
  // waits for the threads. Idempotent; the destructor stops too.
  void Stop();

  // Every AsyncCall counts itself, from the request it is armed with to its end.
  void CallCreated() { live_.fetch_add(1, std::memory_order_relaxed); }
  void CallFreed();

  grpc::ServerCompletionQueue* Queue() { return queue_.get(); }
  // The counters of a method, or null when calls are not counted.
  std::shared_ptr<CallMetrics::Method> MetricsOf(std::string_view fullMethod, bool serverStream) {
    return metrics_ ? metrics_->ForMethod(fullMethod, serverStream) : nullptr;
  }
  ServingThreads& Threads() { return threads_; }
  CallCancelWatch& Watch() { return watch_; }

 private:
  std::unique_ptr<grpc::ServerCompletionQueue> queue_;
  std::vector<std::function<void()>> arms_;
  std::vector<CallAdmission*> admissions_;
  const std::shared_ptr<CallMetrics> metrics_;
  std::atomic<int> live_{0};
  std::atomic<bool> stopping_{false};  // Stop waits: the last call wakes it
  core::Mutex mu_;
  core::CondVar noneLive_;
  bool stopped_ ORBIQ_GUARDED_BY(mu_) = false;
  CallCancelWatch watch_;
  ServingThreads threads_;
};

}  // namespace orbiq::backend::grpcplugin
