// An insert-only hash table whose lookups take no lock and write no shared memory, so threads
// looking up different entries never slow each other down (a reader lock would bounce one cache
// line between all of them). Entries are never removed and never move: a found reference stays
// valid for the table's lifetime. Inserts are serialised by one mutex; readers see an insert
// once its slot store is visible, and a reader that misses falls back to the locked path.
//
// Growth publishes a new, larger slot array; the old arrays are kept until the table goes away
// (their total size is below the newest one's), so a reader still probing an old array is safe.
// Each entry sits on cache lines of its own, so hot entries of different threads do not share.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/mutex.h"

namespace orbiq::core {

template <class V>
class InsertOnlyTable {
 public:
  InsertOnlyTable() {
    core::MutexLock lock(writeMu_);  // uncontended: for the analysis' sake
    publish(kInitialCapacity);
  }
  InsertOnlyTable(const InsertOnlyTable&) = delete;
  InsertOnlyTable& operator=(const InsertOnlyTable&) = delete;

  // The entry with this hash that `matches` (a predicate on const V&) accepts, or null.
  // Lock-free.
  template <class Matches>
  V* Find(size_t hash, const Matches& matches) const {
    return findIn(*slots_.load(std::memory_order_acquire), hash, matches);
  }

  // The entry `matches` accepts, inserting one built from `args` when there is none.
  template <class Matches, class... Args>
  V& FindOrInsert(size_t hash, const Matches& matches, Args&&... args) {
    if (V* found = Find(hash, matches)) return *found;
    core::MutexLock lock(writeMu_);
    Slots* slots = slots_.load(std::memory_order_relaxed);
    if (V* found = findIn(*slots, hash, matches)) return *found;
    entries_.push_back(std::make_unique<Entry>(hash, std::forward<Args>(args)...));
    if (entries_.size() * 2 > slots->capacity) {
      publish(slots->capacity * 2);  // holds every entry, the new one included
    } else {
      place(*slots, entries_.back().get());
    }
    return entries_.back()->value;
  }

  // Calls fn(const V&) for every entry, in insertion order, holding the insert lock (so fn must
  // not insert into this table).
  template <class Fn>
  void ForEach(const Fn& fn) const {
    core::MutexLock lock(writeMu_);
    for (const auto& entry : entries_) fn(static_cast<const V&>(entry->value));
  }

  size_t Size() const {
    core::MutexLock lock(writeMu_);
    return entries_.size();
  }

 private:
  static constexpr size_t kInitialCapacity = 16;  // a power of two
  static constexpr size_t kCacheLine = 64;

  struct alignas(kCacheLine) Entry {
    template <class... Args>
    explicit Entry(size_t h, Args&&... args) : hash(h), value(std::forward<Args>(args)...) {}
    size_t hash;
    V value;
  };
  struct Slots {
    explicit Slots(size_t n) : capacity(n), cells(std::make_unique<std::atomic<Entry*>[]>(n)) {}
    size_t capacity;
    std::unique_ptr<std::atomic<Entry*>[]> cells;  // null: free; once set, never changes
  };

  template <class Matches>
  static V* findIn(const Slots& slots, size_t hash, const Matches& matches) {
    const size_t mask = slots.capacity - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Entry* entry = slots.cells[i].load(std::memory_order_acquire);
      if (entry == nullptr) return nullptr;
      if (entry->hash == hash && matches(static_cast<const V&>(entry->value))) {
        return &entry->value;
      }
    }
  }

  // Under writeMu_.
  static void place(Slots& slots, Entry* entry) {
    const size_t mask = slots.capacity - 1;
    size_t i = entry->hash & mask;
    while (slots.cells[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & mask;
    slots.cells[i].store(entry, std::memory_order_release);
  }
  // A new array holding every entry, then visible.
  void publish(size_t capacity) ORBIQ_REQUIRES(writeMu_) {
    auto slots = std::make_unique<Slots>(capacity);
    for (const auto& entry : entries_) place(*slots, entry.get());
    slots_.store(slots.get(), std::memory_order_release);
    arrays_.push_back(std::move(slots));
  }

  std::atomic<Slots*> slots_{nullptr};
  mutable core::Mutex writeMu_;
  std::vector<std::unique_ptr<Entry>> entries_ ORBIQ_GUARDED_BY(writeMu_);
  // Every array ever published.
  std::vector<std::unique_ptr<Slots>> arrays_ ORBIQ_GUARDED_BY(writeMu_);
};

}  // namespace orbiq::core
