/*
 * Decides under one mutex whether a call runs now, waits or is refused. Enter takes a place or
 * links the caller's Waiter into its key's list, and Leave gives a place back and hands out the
 * next waiter by round robin over `turns_`. Withdraw and WithdrawIf take out calls that are still
 * waiting. The lists hold plain pointers, so a Waiter must stay alive until it is handed out or
 * withdrawn.
 */
#include "backend/grpcplugin/call_admission.h"

#include <algorithm>
#include <utility>

namespace orbiq::backend::grpcplugin {

CallAdmission::CallAdmission(AdmissionLimits limits) : limits_(limits) {}

CallAdmission::Outcome CallAdmission::Enter(const std::string& key, Waiter& waiter) {
  core::MutexLock lock(mu_);
  // This creates the entry for a new key, which is why the refusal below calls dropIfIdle: refused
  // keys would otherwise pile up in the map.
  KeyState& state = keys_[key];
  // A key with waiting calls is at its own limit (a free place would have gone to them), so a
  // newcomer of that key queues behind them.
  if (running_ < limits_.MaxRunning && state.running < limits_.MaxRunningPerKey &&
      state.head == nullptr) {
    ++state.running;
    ++running_;
    return Outcome::Run;
  }
  if (waiting_ >= limits_.MaxWaiting) {
    dropIfIdle(key);
    return Outcome::Refused;
  }
  waiter.key_ = key;
  waiter.waiting_ = true;
  waiter.next_ = nullptr;
  waiter.prev_ = state.tail;
  if (state.tail != nullptr) {
    state.tail->next_ = &waiter;
  } else {
    state.head = &waiter;
  }
  state.tail = &waiter;
  ++waiting_;
  // A key stands in `turns_` at most once however many calls it has waiting, so a busy key gets no
  // extra turns.
  if (!state.inTurn) {
    state.inTurn = true;
    turns_.push_back(key);
  }
  return Outcome::Wait;
}

CallAdmission::Waiter* CallAdmission::Leave(const std::string& key) {
  core::MutexLock lock(mu_);
  // Both counts drop before takeNext so that it sees the freed place. The waiter it returns may
  // belong to another key.
  --running_;
  if (auto it = keys_.find(key); it != keys_.end()) --it->second.running;
  Waiter* next = takeNext();
  dropIfIdle(key);
  return next;
}

bool CallAdmission::Withdraw(Waiter& waiter) {
  core::MutexLock lock(mu_);
  // The mutex settles a race with Leave: whichever comes first clears `waiting_`, so a call is
  // either handed out or withdrawn, never both.
  if (!waiter.waiting_) return false;
  auto it = keys_.find(waiter.key_);
  KeyState& state = it->second;
  unlink(state, waiter);
  waiter.waiting_ = false;
  --waiting_;
  if (state.head == nullptr && state.inTurn) {
    state.inTurn = false;
    turns_.erase(std::find(turns_.begin(), turns_.end(), waiter.key_));
  }
  dropIfIdle(waiter.key_);
  return true;
}

std::vector<CallAdmission::Waiter*> CallAdmission::WithdrawIf(
    const std::function<bool(Waiter&)>& leaves) {
  std::vector<Waiter*> left;
  core::MutexLock lock(mu_);
  // Keys are dropped after the loop, since erasing an entry during the walk would invalidate the
  // iterator.
  std::vector<std::string> emptied;
  for (auto& [key, state] : keys_) {
    for (Waiter* waiter = state.head; waiter != nullptr;) {
      // Read before unlink, which clears the waiter's links.
      Waiter* next = waiter->next_;
      if (leaves(*waiter)) {
        unlink(state, *waiter);
        waiter->waiting_ = false;
        --waiting_;
        left.push_back(waiter);
      }
      waiter = next;
    }
    if (state.head == nullptr && state.inTurn) emptied.push_back(key);
  }
  for (const std::string& key : emptied) {
    keys_.find(key)->second.inTurn = false;
    turns_.erase(std::find(turns_.begin(), turns_.end(), key));
    dropIfIdle(key);
  }
  return left;
}

bool CallAdmission::SweepDue(std::chrono::steady_clock::time_point now,
                             std::chrono::steady_clock::duration every) {
  core::MutexLock lock(mu_);
  // With `every` at 50 ms and a true at 0, a call at 30 ms gets false and one at 50 ms gets true.
  if (lastSweep_ && now - *lastSweep_ < every) return false;
  lastSweep_ = now;
  return true;
}

int CallAdmission::Running() const {
  core::MutexLock lock(mu_);
  return running_;
}

int CallAdmission::Waiting() const {
  core::MutexLock lock(mu_);
  return waiting_;
}

CallAdmission::Waiter* CallAdmission::takeNext() {
  // Each key with waiting calls is looked at once at most: those at their own limit keep their
  // turn for the next free place.
  for (size_t looked = turns_.size(); looked > 0 && running_ < limits_.MaxRunning; --looked) {
    std::string key = std::move(turns_.front());
    turns_.pop_front();
    // The lookup succeeds and `head` is set, because a key is listed in `turns_` only while it has
    // waiting calls. Example: with turns A, B and A at its limit, A moves to the back, B's oldest
    // call is admitted, and B, if it has more, queues behind A again.
    KeyState& state = keys_.find(key)->second;
    if (state.running >= limits_.MaxRunningPerKey) {
      turns_.push_back(std::move(key));
      continue;
    }
    Waiter* waiter = state.head;
    unlink(state, *waiter);
    waiter->waiting_ = false;
    --waiting_;
    ++state.running;
    ++running_;
    if (state.head != nullptr) {
      turns_.push_back(std::move(key));
    } else {
      state.inTurn = false;
    }
    return waiter;
  }
  return nullptr;
}

// Only mends the list; the caller updates the waiter's flag, `waiting_` and the key's turn.
void CallAdmission::unlink(KeyState& state, Waiter& waiter) {
  if (waiter.prev_ != nullptr) {
    waiter.prev_->next_ = waiter.next_;
  } else {
    state.head = waiter.next_;
  }
  if (waiter.next_ != nullptr) {
    waiter.next_->prev_ = waiter.prev_;
  } else {
    state.tail = waiter.prev_;
  }
  waiter.next_ = waiter.prev_ = nullptr;
}

// May erase the entry, so a KeyState reference for this key must not be used afterwards.
void CallAdmission::dropIfIdle(const std::string& key) {
  auto it = keys_.find(key);
  if (it != keys_.end() && it->second.running == 0 && it->second.head == nullptr &&
      !it->second.inTurn) {
    keys_.erase(it);
  }
}

}  // namespace orbiq::backend::grpcplugin
