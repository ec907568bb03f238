#include "sqlengine/query_threads.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/mutex.h"

namespace orbiq::sqlengine {

namespace {

constexpr size_t kMaxQueryThreads = 256;
constexpr size_t kDescriptorsBesideQueries = 32;
constexpr size_t kDescriptorsPerQuery = 4;
constexpr size_t kParkedQueryThreads = 32;
constexpr core::Duration kQueryThreadParkTime = std::chrono::seconds(10);
constexpr char kQueryThreadName[] = "orbiq-query";

size_t threadsTheDescriptorsAllow() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMaxQueryThreads;
  }
  const auto open = static_cast<size_t>(limit.rlim_cur);
  if (open <= kDescriptorsBesideQueries + kDescriptorsPerQuery) return 1;
  return (open - kDescriptorsBesideQueries) / kDescriptorsPerQuery;
}

}  // namespace

struct QueryThreads::State : std::enable_shared_from_this<State> {
  struct Task {
    std::shared_ptr<ThreadShare> share;
    std::function<void()> work;
  };
  // Work in line for a thread.
  struct Waiting {
    enum Phase { kWaiting, kTaken, kExpired };
    std::shared_ptr<ThreadShare> share;
    std::function<void()> work;
    std::function<void()> expired;
    uint64_t order = 0;
    // All under State::mu.
    Phase phase = kWaiting;
    std::function<bool()> stopExpiry;
  };
  // A data source with work running or in line.
  struct ShareState {
    size_t running = 0;
    std::deque<std::shared_ptr<Waiting>> line;
  };

  State(size_t maxThreads, size_t maxParked, core::Duration parkFor)
      : maxThreads(std::max<size_t>(maxThreads, 1)), maxParked(maxParked), parkFor(parkFor) {}

  bool hasRoomLocked(const ThreadShare& share, const ShareState& state) const ORBIQ_REQUIRES(mu) {
    return state.running < share.Limit() && running < maxThreads;
  }
  void reserveLocked(ShareState& state) ORBIQ_REQUIRES(mu) {
    ++state.running;
    ++running;
  }
  void releaseLocked(const ThreadShare* share) ORBIQ_REQUIRES(mu) {
    auto it = shares.find(share);
    --it->second.running;
    --running;
    forgetIfIdleLocked(it);
  }
  void forgetIfIdleLocked(std::map<const ThreadShare*, ShareState>::iterator it)
      ORBIQ_REQUIRES(mu) {
    if (it->second.running == 0 && it->second.line.empty()) shares.erase(it);
  }

  // The oldest work in line whose share has room, with its place taken, and the function that
  // unregisters its expiry (to be called without the lock).
  std::optional<Task> takeLocked(std::function<bool()>& stopExpiry) ORBIQ_REQUIRES(mu) {
    std::map<const ThreadShare*, ShareState>::iterator best = shares.end();
    for (auto it = shares.begin(); it != shares.end(); ++it) {
      const ShareState& state = it->second;
      if (state.line.empty() || !hasRoomLocked(*state.line.front()->share, state)) continue;
      if (best == shares.end() || state.line.front()->order < best->second.line.front()->order) {
        best = it;
      }
    }
    if (best == shares.end()) return std::nullopt;
    std::shared_ptr<Waiting> next = std::move(best->second.line.front());
    best->second.line.pop_front();
    --waiting;
    next->phase = Waiting::kTaken;
    stopExpiry = std::move(next->stopExpiry);
    next->expired = nullptr;
    reserveLocked(best->second);
    return Task{std::move(next->share), std::move(next->work)};
  }

  // Runs `task` on a parked thread or a new one; false (the task left as it was) when no thread
  // can be started. Its place is taken already.
  bool dispatch(Task& task) ORBIQ_REQUIRES(mu) {
    if (parked > handed.size()) {
      handed.push_back(std::move(task));
      mu.unlock();
      // After the unlock, so that the woken thread does not wait for the lock at once.
      cv.notify_one();
      mu.lock();
      return true;
    }
    mu.unlock();
    auto held = std::make_shared<Task>(std::move(task));
    bool started = true;
    try {
      std::thread([self = shared_from_this(), held] { self->run(std::move(*held)); }).detach();
    } catch (const std::system_error&) {
      task = std::move(*held);
      started = false;
    }
    mu.lock();
    return started;
  }

  void queueLocked(const std::shared_ptr<Waiting>& w, ShareState& state) ORBIQ_REQUIRES(mu) {
    w->order = nextOrder++;
    state.line.push_back(w);
    ++waiting;
  }

  void expire(const std::shared_ptr<Waiting>& w) {
    std::function<void()> expired;
    {
      core::MutexLock lock(mu);
      if (w->phase != Waiting::kWaiting) return;
      w->phase = Waiting::kExpired;
      expired = std::move(w->expired);
      w->work = nullptr;
      w->stopExpiry = nullptr;
      auto it = shares.find(w->share.get());
      std::erase(it->second.line, w);
      --waiting;
      forgetIfIdleLocked(it);
    }
    expired();
  }

  void run(Task task) {
    // Named, so that a look at the process tells its query threads from the others.
    pthread_setname_np(pthread_self(), kQueryThreadName);
    while (true) {
      task.work();
      task.work = nullptr;  // what the work held goes before the thread waits
      std::function<bool()> stopExpiry;
      core::UniqueLock lock(mu);
      releaseLocked(task.share.get());
      task.share.reset();
      if (std::optional<Task> next = takeLocked(stopExpiry)) {
        lock.unlock();
        if (stopExpiry) stopExpiry();
        task = std::move(*next);
        continue;
      }
      if (parked >= maxParked) return;
      ++parked;
      const bool got =
          cv.wait_for(lock, parkFor, [this]() ORBIQ_REQUIRES(mu) { return !handed.empty(); });
      --parked;
      if (!got) return;
      task = std::move(handed.front());
      handed.pop_front();
    }
  }

  const size_t maxThreads;
  const size_t maxParked;
  const core::Duration parkFor;
  core::Mutex mu;
  core::CondVar cv;  // parked threads wait on mu for handed work
  std::deque<Task> handed ORBIQ_GUARDED_BY(mu);
  std::map<const ThreadShare*, ShareState> shares ORBIQ_GUARDED_BY(mu);
  size_t running ORBIQ_GUARDED_BY(mu) = 0;  // places taken, over every share
  size_t parked ORBIQ_GUARDED_BY(mu) = 0;
  size_t waiting ORBIQ_GUARDED_BY(mu) = 0;
  uint64_t nextOrder ORBIQ_GUARDED_BY(mu) = 0;
};

QueryThreads::QueryThreads(size_t maxThreads, size_t maxParked, core::Duration parkFor)
    : state_(std::make_shared<State>(maxThreads, maxParked, parkFor)) {}

QueryThreads& QueryThreads::Shared() {
  // Never destroyed: detached threads use it until the process ends.
  static QueryThreads* const threads =
      new QueryThreads(std::min(kMaxQueryThreads, threadsTheDescriptorsAllow()),
                       kParkedQueryThreads, kQueryThreadParkTime);
  return *threads;
}

size_t QueryThreads::ShareLimit(int64_t maxOpenConns) const {
  const size_t half = std::max<size_t>(state_->maxThreads / 2, 1);
  return std::clamp<size_t>(static_cast<size_t>(std::max<int64_t>(maxOpenConns, 1)), 1, half);
}

void QueryThreads::Post(const std::shared_ptr<ThreadShare>& share, const core::Context& ctx,
                        std::function<void()> work, std::function<void()> expired) {
  State& s = *state_;
  auto w = std::make_shared<State::Waiting>();
  {
    core::UniqueLock lock(s.mu);
    State::ShareState* state = &s.shares[share.get()];
    if (state->line.empty() && s.hasRoomLocked(*share, *state)) {
      s.reserveLocked(*state);
      State::Task task{share, std::move(work)};
      if (s.dispatch(task)) return;
      // No thread could be started: the work waits in line for one that ends.
      s.releaseLocked(share.get());
      state = &s.shares[share.get()];
      work = std::move(task.work);
    }
    w->share = share;
    w->work = std::move(work);
    w->expired = std::move(expired);
    s.queueLocked(w, *state);
  }
  // Registered without the lock: for a context that is done already, expire runs here at once.
  auto stop = core::AfterFunc(ctx, [weak = std::weak_ptr<State>(state_), w] {
    if (auto self = weak.lock()) self->expire(w);
  });
  bool taken;
  {
    core::MutexLock lock(s.mu);
    taken = w->phase == State::Waiting::kTaken;
    if (w->phase == State::Waiting::kWaiting) w->stopExpiry = stop;
  }
  if (taken) stop();
}

size_t QueryThreads::MaxThreads() const { return state_->maxThreads; }

size_t QueryThreads::Running() const {
  core::MutexLock lock(state_->mu);
  return state_->running;
}

size_t QueryThreads::Parked() const {
  core::MutexLock lock(state_->mu);
  return state_->parked;
}

size_t QueryThreads::Waiting() const {
  core::MutexLock lock(state_->mu);
  return state_->waiting;
}

}  // namespace orbiq::sqlengine
