// One reader/writer lock per cache key, created on first use and kept for the process's
// lifetime. Finding a key's lock takes no lock and writes no shared memory (only creating one
// takes the table's insert lock), so calls for different keys never wait for each other and
// calls for one key share its read lock. Thread-safe.
#pragma once

#include <shared_mutex>

#include "backend/instancemgmt/cache_key.h"
#include "core/insert_only_table.h"

namespace orbiq::backend::instancemgmt {

class Locker {
 public:
  void Lock(const CacheKey& key) { lockFor(key).lock(); }
  void RLock(const CacheKey& key) { lockFor(key).lock_shared(); }
  // Unlocking a key whose lock was never created is a programming error:
  // "lock for key '<key>' not initialized".
  void Unlock(const CacheKey& key) { existingLockFor(key).unlock(); }
  void RUnlock(const CacheKey& key) { existingLockFor(key).unlock_shared(); }

 private:
  struct KeyLock {
    explicit KeyLock(const CacheKey& k) : key(k) {}
    const CacheKey key;
    // Apart from the key, which every lookup probing this entry reads.
    alignas(64) std::shared_mutex mu;
  };

  std::shared_mutex& lockFor(const CacheKey& key);
  std::shared_mutex& existingLockFor(const CacheKey& key);

  // Its insert lock is the one lock over the table of key locks.
  core::InsertOnlyTable<KeyLock> locks_;
};

}  // namespace orbiq::backend::instancemgmt
