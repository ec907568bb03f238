// Mutexes and locks the Clang thread-safety analysis understands (core/thread_annotations.h):
// core::Mutex wraps std::mutex, core::SharedMutex std::shared_mutex; MutexLock holds a Mutex for
// a scope, UniqueLock does too and can be unlocked, relocked and waited on with core::CondVar
// (a std::condition_variable over the same std::mutex, so waiting costs what it did before).
// ReaderLock and WriterLock hold a SharedMutex. All are as thread-safe as the std types.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "core/thread_annotations.h"

namespace orbiq::core {

class ORBIQ_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // The std spellings, so that std::lock_guard and friends still fit where annotations do not
  // matter. A function that a caller's lock holds the mutex for (ORBIQ_REQUIRES) may let it go
  // and take it again with these: the analysis follows the mutex, not a lock passed by
  // reference. It must hold it again before the lock ends.
  void lock() ORBIQ_ACQUIRE() { mu_.lock(); }
  void unlock() ORBIQ_RELEASE() { mu_.unlock(); }
  bool try_lock() ORBIQ_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class UniqueLock;
  std::mutex mu_;
};

class ORBIQ_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ORBIQ_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() ORBIQ_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

class ORBIQ_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mu) ORBIQ_ACQUIRE(mu) : lock_(mu.mu_) {}
  ~UniqueLock() ORBIQ_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ORBIQ_ACQUIRE() { lock_.lock(); }
  void unlock() ORBIQ_RELEASE() { lock_.unlock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// The waits hold the lock again when they return, as the analysis assumes; a predicate that
// reads guarded members says so with ORBIQ_REQUIRES on the lambda.
class CondVar {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(UniqueLock& lock) { cv_.wait(lock.lock_); }
  template <class Pred>
  void wait(UniqueLock& lock, Pred pred) {
    cv_.wait(lock.lock_, std::move(pred));
  }
  template <class Rep, class Period>
  std::cv_status wait_for(UniqueLock& lock, const std::chrono::duration<Rep, Period>& d) {
    return cv_.wait_for(lock.lock_, d);
  }
  template <class Rep, class Period, class Pred>
  bool wait_for(UniqueLock& lock, const std::chrono::duration<Rep, Period>& d, Pred pred) {
    return cv_.wait_for(lock.lock_, d, std::move(pred));
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(UniqueLock& lock, const std::chrono::time_point<Clock, Duration>& t) {
    return cv_.wait_until(lock.lock_, t);
  }
  template <class Clock, class Duration, class Pred>
  bool wait_until(UniqueLock& lock, const std::chrono::time_point<Clock, Duration>& t, Pred pred) {
    return cv_.wait_until(lock.lock_, t, std::move(pred));
  }

 private:
  std::condition_variable cv_;
};

class ORBIQ_CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ORBIQ_ACQUIRE() { mu_.lock(); }
  void unlock() ORBIQ_RELEASE() { mu_.unlock(); }
  void lock_shared() ORBIQ_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() ORBIQ_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

class ORBIQ_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ORBIQ_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() ORBIQ_RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

class ORBIQ_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ORBIQ_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() ORBIQ_RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace orbiq::core
