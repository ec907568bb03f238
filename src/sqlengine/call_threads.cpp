#include "sqlengine/call_threads.h"

#include <system_error>
#include <thread>

#include "core/mutex.h"

namespace orbiq::sqlengine {

CallThreads::CallThreads(size_t maxParked, core::Duration parkFor)
    : state_(std::make_shared<State>()) {
  state_->maxParked = maxParked;
  state_->parkFor = parkFor;
}

bool CallThreads::Post(std::function<void()> work) {
  {
    core::UniqueLock lock(state_->mu);
    // A waiting thread not yet claimed by earlier work takes it.
    if (state_->parked > state_->queue.size()) {
      state_->queue.push_back(std::move(work));
      // Woken after the unlock, so that it does not wake up only to wait for the lock.
      lock.unlock();
      state_->cv.notify_one();
      return true;
    }
  }
  try {
    std::thread(run, state_, std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void CallThreads::run(const std::shared_ptr<State>& state, std::function<void()> first) {
  std::function<void()> work = std::move(first);
  while (true) {
    work();
    work = nullptr;  // what the work held goes before the thread waits
    core::UniqueLock lock(state->mu);
    if (state->parked >= state->maxParked) return;
    ++state->parked;
    const bool got = state->cv.wait_for(
        lock, state->parkFor, [&]() ORBIQ_REQUIRES(state->mu) { return !state->queue.empty(); });
    --state->parked;
    if (!got) return;
    work = std::move(state->queue.front());
    state->queue.pop_front();
  }
}

}  // namespace orbiq::sqlengine
