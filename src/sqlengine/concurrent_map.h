// A small map safe for concurrent reads and writes: readers share a lock, writers take it alone,
// and no lock is held while a caller works with a value it got (values are copied out, so keep
// them cheap to copy, e.g. shared pointers).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/mutex.h"

namespace orbiq::sqlengine {

template <class K, class V>
class ConcurrentMap {
 public:
  std::optional<V> Load(const K& key) const {
    core::ReaderLock lock(mu_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  // Stores or replaces.
  void Store(const K& key, V value) {
    core::WriterLock lock(mu_);
    items_.insert_or_assign(key, std::move(value));
  }
  std::vector<K> Keys() const {
    return collect([](const K& key, const V&) { return key; });
  }
  std::vector<V> Values() const {
    return collect([](const K&, const V& value) { return value; });
  }
  size_t Size() const {
    core::ReaderLock lock(mu_);
    return items_.size();
  }

 private:
  // One copy per entry, in key order, taken under the shared lock.
  template <class Pick>
  auto collect(Pick pick) const {
    core::ReaderLock lock(mu_);
    std::vector<decltype(pick(std::declval<const K&>(), std::declval<const V&>()))> out;
    out.reserve(items_.size());
    for (const auto& [k, v] : items_) out.push_back(pick(k, v));
    return out;
  }

  mutable core::SharedMutex mu_;
  std::map<K, V> items_ ORBIQ_GUARDED_BY(mu_);
};

}  // namespace orbiq::sqlengine
