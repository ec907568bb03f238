#include "backend/grpcplugin/internal/call_serving.h"

#include <chrono>
#include <utility>

#include "backend/grpcplugin/internal/async_call.h"
#include "backend/grpcplugin/internal/raw_service.h"
#include "backend/grpcplugin/memory_return.h"

namespace orbiq::backend::grpcplugin {

namespace {

void complete(void* tag, bool ok) { static_cast<CompletionTag*>(tag)->Complete(ok); }

// A burst of calls leaves their memory in many threads' arenas.
ServingThreads::Options withTrim(ServingThreads::Options options) {
  if (!options.AfterBurst) options.AfterBurst = ReturnFreedMemory;
  return options;
}

}  // namespace

CallServing::CallServing(ServingThreads::Options threads, std::shared_ptr<CallMetrics> metrics)
    : metrics_(std::move(metrics)),
      threads_(
          [this](std::chrono::system_clock::time_point deadline, void** tag, bool* ok) {
            switch (queue_->AsyncNext(tag, ok, deadline)) {
              case grpc::CompletionQueue::GOT_EVENT:
                return ServingThreads::Poll::Event;
              case grpc::CompletionQueue::TIMEOUT:
                return ServingThreads::Poll::Timeout;
              case grpc::CompletionQueue::SHUTDOWN:
                break;
            }
            return ServingThreads::Poll::Shutdown;
          },
          complete, withTrim(std::move(threads))) {}

CallServing::~CallServing() { Stop(); }

void CallServing::Stop() {
  {
    core::MutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  stopping_.store(true);
  // The server's shutdown cancels the calls: running ones end through their cancel watch, and
  // waiting ones are ended here (a serving thread may still be queueing one).
  for (;;) {
    for (CallAdmission* admission : admissions_) EndWaitingCalls(*admission);
    core::UniqueLock lock(mu_);
    if (noneLive_.wait_for(lock, std::chrono::milliseconds(20),
                           [this] { return live_.load() == 0; })) {
      break;
    }
  }
  if (!queue_) return;
  queue_->Shutdown();
  threads_.Join();
  // Whatever no thread took (none was started, or none could be).
  void* tag = nullptr;
  bool ok = false;
  while (queue_->Next(&tag, &ok)) complete(tag, ok);
}

void CallServing::CallFreed() {
  if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1 && stopping_.load()) {
    core::MutexLock lock(mu_);
    noneLive_.notify_all();
  }
}

void CallServing::Register(grpc::ServerBuilder& builder, grpc::Service& service,
                           std::function<void()> arm, CallAdmission* admission) {
  if (admission != nullptr) admissions_.push_back(admission);
  if (!queue_) {
    queue_ = builder.AddCompletionQueue();
    // The server's synchronous side is left to the framework services: keep it small.
    SetSyncServerThreads(builder);
  }
  builder.RegisterService(&service);
  arms_.push_back(std::move(arm));
}

void CallServing::Start() {
  for (const auto& arm : arms_) arm();
  threads_.Start();
}

}  // namespace orbiq::backend::grpcplugin
