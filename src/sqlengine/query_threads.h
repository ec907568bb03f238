// QueryThreads: the threads that run query runners and guarded driver calls, one set for the
// whole process. At most MaxThreads() run work at once, and at most its ThreadShare's limit for
// one data source, so a storm on one data source leaves threads for the others. Work beyond
// either bound waits in line, oldest first, until a thread of its share is free, or runs its
// `expired` callback instead once its context is done. A thread that finishes takes the next
// work in line, or waits `parkFor` for more (at most `maxParked` wait) and then ends, so the
// count returns to idle after a storm. Threads are never joined: one stuck in a driver keeps only
// what its work holds. The threads are named "orbiq-query". Safe for concurrent use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/context.h"

namespace orbiq::sqlengine {

// One data source's part of the threads: at most `limit` run its work at once.
class ThreadShare {
 public:
  explicit ThreadShare(size_t limit) { SetLimit(limit); }
  void SetLimit(size_t limit) { limit_.store(limit == 0 ? 1 : limit); }
  size_t Limit() const { return limit_.load(); }

 private:
  std::atomic<size_t> limit_;
};

class QueryThreads {
 public:
  QueryThreads(size_t maxThreads, size_t maxParked, core::Duration parkFor);

  // The process's threads. Each running query may hold a database connection, and connections
  // take descriptors (a socket, SQLite's database file): the limit is 256, or less when the
  // open-files limit leaves room for fewer (4 descriptors a thread beside 32 for the rest of the
  // process), since a process out of descriptors fails far more than one query. 32 threads
  // wait for work, for 10 s each.
  static QueryThreads& Shared();
  // What a data source may have at once: its own limit, and never more than half the process.
  size_t ShareLimit(int64_t maxOpenConns) const;

  // Runs `work` on a thread as soon as `share` and the process have room: at once, or after the
  // work that waits before it. If ctx is done first, `expired` runs instead (keep it short), on
  // the thread that ends ctx, or within Post when ctx is done already: neither call Post nor end
  // ctx holding a lock that `expired` takes. Exactly one of the two runs.
  void Post(const std::shared_ptr<ThreadShare>& share, const core::Context& ctx,
            std::function<void()> work, std::function<void()> expired);

  size_t MaxThreads() const;
  // Counts for tests and diagnostics: threads that run work, that wait for work, and work in
  // line.
  size_t Running() const;
  size_t Parked() const;
  size_t Waiting() const;

 private:
  struct State;
  const std::shared_ptr<State> state_;
};

}  // namespace orbiq::sqlengine
