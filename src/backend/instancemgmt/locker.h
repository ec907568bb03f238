// One reader/writer lock per cache key, created on first use and kept for the process's
// lifetime. Finding a key's lock takes no lock and writes no shared memory (only creating one
// takes the table's insert lock), so calls for different keys never wait for each other and
// calls for one key share its read lock. Thread-safe.
//
// The program holds a key's lock with the scoped guards over For(key) (core::ReaderLock,
// core::WriterLock), so that what it guards can say so (ORBIQ_GUARDED_BY); Lock, RLock, Unlock
// and RUnlock take and release it by hand.
#pragma once

#include "backend/instancemgmt/cache_key.h"
#include "core/insert_only_table.h"
#include "core/mutex.h"

namespace orbiq::backend::instancemgmt {

class Locker {
 public:
  // The key's lock, created on first use.
  core::SharedMutex& For(const CacheKey& key);

  // By hand, with nothing the analysis could pair: a lock taken here is released by another call.
  void Lock(const CacheKey& key) ORBIQ_NO_THREAD_SAFETY_ANALYSIS { For(key).lock(); }
  void RLock(const CacheKey& key) ORBIQ_NO_THREAD_SAFETY_ANALYSIS { For(key).lock_shared(); }
  // Unlocking a key whose lock was never created is a programming error:
  // "lock for key '<key>' not initialized".
  void Unlock(const CacheKey& key) ORBIQ_NO_THREAD_SAFETY_ANALYSIS { existing(key).unlock(); }
  void RUnlock(const CacheKey& key) ORBIQ_NO_THREAD_SAFETY_ANALYSIS {
    existing(key).unlock_shared();
  }

 private:
  struct KeyLock {
    explicit KeyLock(const CacheKey& k) : key(k) {}
    const CacheKey key;
    // Apart from the key, which every lookup probing this entry reads.
    alignas(64) core::SharedMutex mu;
  };

  core::SharedMutex& existing(const CacheKey& key);

  // Its insert lock is the one lock over the table of key locks.
  core::InsertOnlyTable<KeyLock> locks_;
};

}  // namespace orbiq::backend::instancemgmt
