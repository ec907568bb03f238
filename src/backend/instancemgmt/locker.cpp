/*
 * Finds a key's lock by hash and then by comparing the whole key, so keys whose hashes collide
 * still get separate locks.
 */
#include "backend/instancemgmt/locker.h"

#include <fmt/format.h>

#include <functional>

#include "core/error.h"

namespace orbiq::backend::instancemgmt {

core::SharedMutex& Locker::For(const CacheKey& key) {
  const auto matches = [&key](const KeyLock& lock) { return lock.key == key; };
  return locks_.FindOrInsert(std::hash<CacheKey>{}(key), matches, key).mu;
}

core::SharedMutex& Locker::existing(const CacheKey& key) {
  const auto matches = [&key](const KeyLock& lock) { return lock.key == key; };
  KeyLock* lock = locks_.Find(std::hash<CacheKey>{}(key), matches);
  // Creating the lock here instead would unlock a mutex nobody holds, which is undefined
  // behaviour.
  if (lock == nullptr) {
    throw core::ProgrammingError(
        fmt::format("lock for key '{}' not initialized", CacheKeyString(key)));
  }
  return lock->mu;
}

}  // namespace orbiq::backend::instancemgmt
