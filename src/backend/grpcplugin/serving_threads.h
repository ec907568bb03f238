// The threads that serve the plugin services' calls. Each one polls the calls' completion queue
// and handles what it takes on the spot, so a call is handed to no other thread on its way in or
// out. A thread about to run a call that may block says so (WillBlock), and another thread is
// started when none is left polling, so cancels, finished sends and new calls are always read;
// how many calls may block at once is CallAdmission's, which bounds the threads. Threads beyond
// `MinIdle` end once idle for `IdleExit`, or at once beyond `MaxIdle`, so a process returns to
// its idle count after a storm, and AfterBurst then gives the storm's memory back.
// Thread-safe; Join (or destroy) after the queue is shut down.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <thread>

#include "core/mutex.h"

namespace orbiq::backend::grpcplugin {

class ServingThreads {
 public:
  enum class Poll { Event, Timeout, Shutdown };
  // Takes one event from the queue, waiting until `deadline` at most.
  using Next =
      std::function<Poll(std::chrono::system_clock::time_point deadline, void** tag, bool* ok)>;
  // Handles one event on the thread that took it.
  using Handle = std::function<void(void* tag, bool ok)>;

  struct Options {
    int MinIdle = 1;
    int MaxIdle = 32;  // steady parallel calls reuse their threads instead of starting new ones
    std::chrono::milliseconds IdleExit{2000};
    // Runs on a serving thread once a burst is over: when no thread handles an event any more
    // after BurstThreads did at once, when the threads it started have ended, and at each of
    // the next IdleRunsAfterBurst times the threads wait IdleExit without an event (what a
    // burst held is let go over a while: parked threads, idle connections).
    std::function<void()> AfterBurst;
    int BurstThreads = 16;
    int IdleRunsAfterBurst = 10;
  };

  ServingThreads(Next next, Handle handle, Options options);
  ServingThreads(const ServingThreads&) = delete;
  ServingThreads& operator=(const ServingThreads&) = delete;
  ~ServingThreads();  // Join

  // Starts the first MinIdle threads.
  void Start();
  // On a serving thread, before it runs a call that may block: makes sure another thread polls.
  void WillBlock();
  // Waits until every thread has met the queue's shutdown and ended.
  void Join();

  int Threads() const;  // alive now
  int Polling() const;  // of them, waiting for an event

 private:
  using ThreadList = std::list<std::thread>;
  void run(ThreadList::iterator self);
  // Starts a polling thread, unless that fails (it is then logged).
  void spawn() ORBIQ_REQUIRES(mu_);
  // Joins the threads that have ended; call without the lock.
  void reapEnded();

  const Next next_;
  const Handle handle_;
  const Options options_;
  mutable core::Mutex mu_;
  core::CondVar allEnded_;
  ThreadList running_ ORBIQ_GUARDED_BY(mu_);
  ThreadList ended_ ORBIQ_GUARDED_BY(mu_);  // joined by reapEnded
  int leaving_ ORBIQ_GUARDED_BY(mu_) = 0;   // of running_, threads past their loop
  int polling_ ORBIQ_GUARDED_BY(mu_) = 0;
  int handling_ ORBIQ_GUARDED_BY(mu_) = 0;         // threads between an event and the next poll
  bool burst_ ORBIQ_GUARDED_BY(mu_) = false;       // handling_ reached BurstThreads
  bool burstEnded_ ORBIQ_GUARDED_BY(mu_) = false;  // ... and fell to 0 since; threads to end
  int idleRunsLeft_ ORBIQ_GUARDED_BY(mu_) = 0;
  bool shutdown_ ORBIQ_GUARDED_BY(mu_) = false;  // a thread met the queue's shutdown
  bool spawnFailed_ ORBIQ_GUARDED_BY(mu_) = false;
};

}  // namespace orbiq::backend::grpcplugin
