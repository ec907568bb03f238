// Admission of the plugin calls that may block (a query, a health check, a resource call): at
// most `MaxRunning` of them run at once in the process and at most `MaxRunningPerKey` for one
// key (one data source), so a stalled database never holds every serving thread. The others wait
// in a queue that costs no thread, taken in turns across keys (round robin) and in arrival order
// within a key, until a place frees or they leave it (their cancel or deadline). Beyond
// `MaxWaiting` waiting calls a call is refused at once. Pure bookkeeping; thread-safe.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/mutex.h"

namespace orbiq::backend::grpcplugin {

struct AdmissionLimits {
  int MaxRunning = 0;
  int MaxRunningPerKey = 0;
  int MaxWaiting = 0;
};

class CallAdmission {
 public:
  // A call as the queue links it while it waits. Belongs to one call; enters at most once.
  class Waiter {
   public:
    Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

   private:
    friend class CallAdmission;
    // Guarded by the admission's mutex.
    std::string key_;
    Waiter* next_ = nullptr;
    Waiter* prev_ = nullptr;
    bool waiting_ = false;
  };

  enum class Outcome { Run, Wait, Refused };

  explicit CallAdmission(AdmissionLimits limits);
  CallAdmission(const CallAdmission&) = delete;
  CallAdmission& operator=(const CallAdmission&) = delete;

  // Run: the call holds a place now. Wait: it is queued and is handed out by a later Leave.
  Outcome Enter(const std::string& key, Waiter& waiter);
  // A running call of `key` ended. Returns the waiting call that takes a freed place (it now
  // runs; its key's place is counted), or null.
  Waiter* Leave(const std::string& key);
  // Takes a waiting call out of the queue: true when it was still waiting, false when a Leave
  // already handed it out (it runs, or is about to).
  bool Withdraw(Waiter& waiter);
  // Takes out every waiting call for which `leaves(waiter)` is true, called with the queue
  // locked (keep it short), and returns them, oldest first within each key.
  std::vector<Waiter*> WithdrawIf(const std::function<bool(Waiter&)>& leaves);
  // Whether a look through the waiting calls is due at `now`: true the first time and then
  // once `every` has passed since the last true, so a storm of callers looks once per `every`.
  bool SweepDue(std::chrono::steady_clock::time_point now,
                std::chrono::steady_clock::duration every);

  const AdmissionLimits& Limits() const { return limits_; }
  int Running() const;
  int Waiting() const;

 private:
  struct KeyState {
    int running = 0;
    Waiter* head = nullptr;  // the key's waiting calls, oldest first
    Waiter* tail = nullptr;
    bool inTurn = false;  // listed in turns_
  };

  // The next waiting call a free place goes to, admitted; null when none may run.
  Waiter* takeNext() ORBIQ_REQUIRES(mu_);
  void unlink(KeyState& state, Waiter& waiter) ORBIQ_REQUIRES(mu_);
  // Forgets a key that has nothing running or waiting.
  void dropIfIdle(const std::string& key) ORBIQ_REQUIRES(mu_);

  const AdmissionLimits limits_;
  mutable core::Mutex mu_;
  std::unordered_map<std::string, KeyState> keys_ ORBIQ_GUARDED_BY(mu_);
  // Keys with waiting calls, in the order their next call is served; emptied lazily.
  std::deque<std::string> turns_ ORBIQ_GUARDED_BY(mu_);
  int running_ ORBIQ_GUARDED_BY(mu_) = 0;
  int waiting_ ORBIQ_GUARDED_BY(mu_) = 0;
  std::optional<std::chrono::steady_clock::time_point> lastSweep_ ORBIQ_GUARDED_BY(mu_);
};

}  // namespace orbiq::backend::grpcplugin
