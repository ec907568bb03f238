// A reply stream for adapter tests: keeps every message sent, can be told to fail its sends, and
// records whether two sends ever overlapped (the real stream takes one writer at a time).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/grpcplugin/servers.h"
#include "core/mutex.h"

namespace orbiq::backend::adapters::testing {

template <class Message>
class FakeReplyStream final : public grpcplugin::ReplyStream<Message> {
 public:
  core::Error Send(const Message& message) override {
    if (inFlight_.fetch_add(1) != 0) overlapped_ = true;
    // Long enough for a second writer to arrive while this one is inside.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    {
      core::MutexLock lock(mu_);
      sent_.push_back(message);
    }
    inFlight_.fetch_sub(1);
    return failWith_;
  }

  std::vector<Message> Sent() const {
    core::MutexLock lock(mu_);
    return sent_;
  }
  bool Overlapped() const { return overlapped_; }
  void FailWith(core::Error err) { failWith_ = std::move(err); }

 private:
  mutable core::Mutex mu_;
  std::vector<Message> sent_ ORBIQ_GUARDED_BY(mu_);
  std::atomic<int> inFlight_ = 0;
  std::atomic<bool> overlapped_ = false;
  core::Error failWith_;  // set before the sends start
};

}  // namespace orbiq::backend::adapters::testing
