// The threads of the calls in progress on a service. Every call runs on a thread of its own so
// that handlers may block (database work, waiting for output) without holding up gRPC's event
// threads. Thread-safe; destruction waits for every call thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orbiq::backend::grpcplugin {

class CallThreads {
 public:
  CallThreads() = default;
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;
  ~CallThreads();

  // Runs `fn` on a new thread. Threads of earlier calls that have ended are reaped here.
  void Start(std::function<void()> fn);

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  uint64_t nextID_ = 0;                     // guarded by mu_
  std::map<uint64_t, std::thread> running_;  // guarded by mu_
  std::vector<std::thread> finished_;       // guarded by mu_; ended, not yet joined
};

}  // namespace orbiq::backend::grpcplugin
