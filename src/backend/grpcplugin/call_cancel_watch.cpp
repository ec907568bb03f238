#include "backend/grpcplugin/call_cancel_watch.h"

#include <pthread.h>

#include <utility>

#include "core/mutex.h"

namespace orbiq::backend::grpcplugin {

namespace {

// How long the thread keeps ticking with no call in its list before it sleeps until one comes.
constexpr std::chrono::seconds kIdleBeforeSleep{1};

}  // namespace

CallCancelWatch::CallCancelWatch(std::chrono::milliseconds interval) : interval_(interval) {}

CallCancelWatch::~CallCancelWatch() {
  std::thread thread;
  {
    core::MutexLock lock(mu_);
    stopping_ = true;
    wake_.notify_all();
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

CallCancelWatch::Watched::Watched(CallCancelWatch& watch, const grpc::ServerContextBase& call,
                                  const core::CancelFunc& cancel)
    : Watched(
          watch, [&call] { return call.IsCancelled(); }, call.deadline(), cancel) {}

CallCancelWatch::Watched::Watched(CallCancelWatch& watch, CancelProbe cancelled,
                                  std::chrono::system_clock::time_point deadline,
                                  const core::CancelFunc& cancel)
    : watch_(watch),
      cancelled_(std::move(cancelled)),
      deadline_(deadline),
      cancel_(cancel),
      since_(std::chrono::steady_clock::now()) {
  watch_.add(*this);
}

CallCancelWatch::Watched::~Watched() { watch_.remove(*this); }

void CallCancelWatch::add(Watched& call) {
  core::MutexLock lock(mu_);
  call.next_ = calls_;
  if (calls_ != nullptr) calls_->prev_ = &call;
  calls_ = &call;
  if (!thread_.joinable() && !stopping_) {
    thread_ = std::thread(&CallCancelWatch::run, this);
  } else if (sleeping_) {
    wake_.notify_one();
  }
}

void CallCancelWatch::remove(Watched& call) {
  core::UniqueLock lock(mu_);
  checked_.wait(lock, [&]() ORBIQ_REQUIRES(mu_) { return !call.checking_; });
  if (call.prev_ != nullptr) {
    call.prev_->next_ = call.next_;
  } else {
    calls_ = call.next_;
  }
  if (call.next_ != nullptr) call.next_->prev_ = call.prev_;
}

void CallCancelWatch::run() {
  pthread_setname_np(pthread_self(), "cancel-watch");
  core::UniqueLock lock(mu_);
  auto lastSeen = std::chrono::steady_clock::now();
  while (!stopping_) {
    if (calls_ == nullptr && std::chrono::steady_clock::now() - lastSeen >= kIdleBeforeSleep) {
      sleeping_ = true;
      wake_.wait(lock, [this]() ORBIQ_REQUIRES(mu_) { return calls_ != nullptr || stopping_; });
      sleeping_ = false;
      lastSeen = std::chrono::steady_clock::now();
      continue;
    }
    if (wake_.wait_for(lock, interval_, [this]() ORBIQ_REQUIRES(mu_) { return stopping_; })) break;
    if (calls_ != nullptr) {
      lastSeen = std::chrono::steady_clock::now();
      checkCalls();
    }
  }
}

void CallCancelWatch::checkCalls() {
  const auto now = std::chrono::steady_clock::now();
  // A call added while the lock is down goes to the head, and is too young for this round.
  for (Watched* call = calls_; call != nullptr; call = call->next_) {
    if (call->fired_ || now - call->since_ < interval_) continue;
    call->checking_ = true;
    mu_.unlock();
    // A client gives up at its deadline, a little before the server's copy of it passes; the
    // call's context has that deadline and ends with it as deadline exceeded, not cancelled.
    const bool cancelled = call->cancelled_();
    if (cancelled && call->deadline_ - std::chrono::system_clock::now() > interval_) {
      call->cancel_();
    }
    mu_.lock();
    call->checking_ = false;
    call->fired_ = cancelled;  // near its deadline too: that ends the context meanwhile
    checked_.notify_all();
  }
}

}  // namespace orbiq::backend::grpcplugin
