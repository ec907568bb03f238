// The threads that run the calls of a service. Handlers may block (database work, waiting for
// output), so a call never runs on one of gRPC's event threads and never waits for a free
// thread: a call takes an idle thread when there is one and a new thread otherwise, with no
// upper bound, since calls may wait on each other. A thread that finds no call for `idleTimeout`
// ends, so a quiet plugin gives its threads back. Thread-safe; destruction waits for every call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace orbiq::backend::grpcplugin {

class CallThreads {
 public:
  static constexpr std::chrono::milliseconds kIdleTimeout{30000};

  explicit CallThreads(std::chrono::milliseconds idleTimeout = kIdleTimeout)
      : idleTimeout_(idleTimeout) {}
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;
  ~CallThreads();

  // Runs `fn` on an idle thread, or on a new one when all are busy.
  void Start(std::function<void()> fn);

  // Threads that exist now, busy or idle.
  size_t Threads();
  // Threads waiting for a call, none handed to them yet.
  size_t IdleThreads();

 private:
  using Worker = std::list<std::thread>::iterator;
  void run(Worker self, std::function<void()> first);

  const std::chrono::milliseconds idleTimeout_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable allEnded_;
  // Calls handed to idle threads and not yet taken. Each has an idle thread reserved for it:
  // waiting threads == idle_ + queue_.size().
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  size_t idle_ = 0;                          // guarded by mu_; waiting, not reserved
  bool stopping_ = false;                    // guarded by mu_
  std::list<std::thread> workers_;           // guarded by mu_
  std::vector<std::thread> ended_;           // guarded by mu_; returned, not yet joined
};

}  // namespace orbiq::backend::grpcplugin
