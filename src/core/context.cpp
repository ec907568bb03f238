#include "core/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/mutex.h"

namespace orbiq::core {

namespace {
ErrorTraits canceledTraits() {
  ErrorTraits traits;
  traits.canceled = true;
  return traits;
}
ErrorTraits deadlineTraits() {
  ErrorTraits traits;
  traits.deadlineExceeded = true;
  traits.timeout = true;
  return traits;
}
}  // namespace

// Initialised ahead of ordinary globals, so other folders' fixed errors may wrap them.
const Error ErrorCanceled __attribute__((init_priority(200))) =
    Error::New("context canceled", canceledTraits());
const Error ErrorDeadlineExceeded __attribute__((init_priority(200))) =
    Error::New("context deadline exceeded", deadlineTraits());

namespace {

class CancelState;

// One process-wide thread fires every deadline. Entries hold states weakly, so a pending deadline
// never keeps a context alive; a state removes its entry when it is cancelled or destroyed.
class DeadlineTimer {
 public:
  // Keyed by time and a sequence number; removing a key the thread already fired is a no-op.
  using Key = std::pair<Clock::time_point, uint64_t>;

  static DeadlineTimer& Get() {
    // Never destroyed: the detached thread may still be waiting at process exit.
    static DeadlineTimer* timer = new DeadlineTimer();
    return *timer;
  }

  Key Add(Clock::time_point when, std::weak_ptr<CancelState> state) {
    core::MutexLock lock(mu_);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    Key key{when, nextSequence_++};
    entries_.emplace(key, std::move(state));
    // Only a deadline before the thread's next wake-up needs it early: most deadlines are
    // seconds away and get removed long before, and waking the thread for each would add a
    // context switch to every call that sets one.
    if (when < wakeAt_) cv_.notify_one();
    return key;
  }

  void Remove(const Key& key) {
    core::MutexLock lock(mu_);
    entries_.erase(key);
  }

 private:
  DeadlineTimer() = default;
  void run();

  core::Mutex mu_;
  core::CondVar cv_;
  std::map<Key, std::weak_ptr<CancelState>> entries_ ORBIQ_GUARDED_BY(mu_);
  uint64_t nextSequence_ ORBIQ_GUARDED_BY(mu_) = 0;
  // When the thread wakes up next by itself (max while it waits for an entry).
  Clock::time_point wakeAt_ ORBIQ_GUARDED_BY(mu_) = Clock::time_point::max();
  bool started_ ORBIQ_GUARDED_BY(mu_) = false;
  // Own handle of the fixed error, so firing stays valid while globals are torn down at exit.
  const Error deadlineError_ = ErrorDeadlineExceeded;
};

// The mutable cancellation state of one cancellable context.
class CancelState : public std::enable_shared_from_this<CancelState> {
 public:
  CancelState(std::optional<Clock::time_point> deadline, std::shared_ptr<CancelState> deadlineOwner)
      : deadline_(deadline), deadlineOwner_(std::move(deadlineOwner)) {}

  ~CancelState() {
    // A context dropped without being cancelled leaves no trace in its parent or the timer.
    if (auto parent = parent_.lock()) parent->removeChild(childId_);
    if (timerEntry_) DeadlineTimer::Get().Remove(*timerEntry_);
  }

  CancelState(const CancelState&) = delete;
  CancelState& operator=(const CancelState&) = delete;

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }

  // Links this state under `parent` (the nearest cancellable ancestor). A parent that is already
  // done cancels this state at once.
  void Attach(const std::shared_ptr<CancelState>& parent) {
    Error parentErr = parent->Err();
    if (!parentErr) {
      core::MutexLock lock(parent->mu_);
      parentErr = parent->err_;
      if (!parentErr) {
        childId_ = parent->nextId_++;
        parent->children_.emplace(childId_, weak_from_this());
        // Always parent first, then child: Cancel and removeChild let one go before the other.
        core::MutexLock own(mu_);
        parent_ = parent;
      }
    }
    if (parentErr) Cancel(parentErr);
  }

  // Arms the timer for a deadline this state owns.
  void ArmTimer() {
    if (Clock::now() >= *deadline_) {
      Cancel(ErrorDeadlineExceeded);
      return;
    }
    // Recorded under the state's lock: either Cancel sees the entry and removes it, or the state
    // was cancelled meanwhile and the entry is removed here.
    auto it = DeadlineTimer::Get().Add(*deadline_, weak_from_this());
    bool cancelled;
    {
      core::MutexLock lock(mu_);
      cancelled = static_cast<bool>(err_);
      if (!cancelled) timerEntry_ = it;
    }
    if (cancelled) DeadlineTimer::Get().Remove(it);
  }

  Error Err() {
    {
      core::MutexLock lock(mu_);
      if (err_ || !deadline_ || Clock::now() < *deadline_) return err_;
    }
    expire();
    core::MutexLock lock(mu_);
    return err_;
  }

  // Sets the error (first one wins), wakes waiters, cancels children and runs callbacks.
  void Cancel(const Error& err) {
    std::map<uint64_t, std::weak_ptr<CancelState>> children;
    std::map<uint64_t, std::function<void()>> callbacks;
    std::optional<DeadlineTimer::Key> timerEntry;
    std::weak_ptr<CancelState> parent;
    {
      core::MutexLock lock(mu_);
      if (err_) return;
      err_ = err;
      children.swap(children_);
      callbacks.swap(callbacks_);
      timerEntry.swap(timerEntry_);
      parent.swap(parent_);
    }
    cv_.notify_all();
    if (timerEntry) DeadlineTimer::Get().Remove(*timerEntry);
    if (auto p = parent.lock()) p->removeChild(childId_);
    for (auto& [id, weakChild] : children) {
      if (auto child = weakChild.lock()) child->Cancel(err);
    }
    for (auto& [id, fn] : callbacks) fn();
  }

  bool WaitUntil(Clock::time_point limit) {
    core::UniqueLock lock(mu_);
    while (true) {
      if (err_) return true;
      auto now = Clock::now();
      if (deadline_ && now >= *deadline_) break;
      if (now >= limit) return false;
      auto until = limit;
      if (deadline_ && *deadline_ < until) until = *deadline_;
      cv_.wait_until(lock, until);
    }
    lock.unlock();
    expire();
    return true;
  }

  // Registers fn; false (fn not kept) when already done.
  bool AddCallback(std::function<void()>& fn, uint64_t& id) {
    core::MutexLock lock(mu_);
    if (err_) return false;
    id = nextId_++;
    callbacks_.emplace(id, std::move(fn));
    return true;
  }

  bool RemoveCallback(uint64_t id) {
    std::function<void()> fn;  // destroyed outside the lock: it may hold contexts
    core::MutexLock lock(mu_);
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return false;
    fn = std::move(it->second);
    callbacks_.erase(it);
    return true;
  }

 private:
  // The deadline passed: the owner of the deadline and this state are cancelled. This state is
  // cancelled as well because the owner may be mid-way through cancelling on another thread.
  void expire() {
    if (deadlineOwner_) deadlineOwner_->Cancel(ErrorDeadlineExceeded);
    Cancel(ErrorDeadlineExceeded);
  }

  void removeChild(uint64_t id) {
    core::MutexLock lock(mu_);
    children_.erase(id);
  }

  const std::optional<Clock::time_point> deadline_;
  // The ancestor whose deadline this one inherited; null when the deadline is this state's own.
  const std::shared_ptr<CancelState> deadlineOwner_;

  core::Mutex mu_;
  core::CondVar cv_;
  Error err_ ORBIQ_GUARDED_BY(mu_);
  uint64_t nextId_ ORBIQ_GUARDED_BY(mu_) = 0;
  std::map<uint64_t, std::weak_ptr<CancelState>> children_ ORBIQ_GUARDED_BY(mu_);
  std::map<uint64_t, std::function<void()>> callbacks_ ORBIQ_GUARDED_BY(mu_);
  std::optional<DeadlineTimer::Key> timerEntry_ ORBIQ_GUARDED_BY(mu_);
  std::weak_ptr<CancelState> parent_ ORBIQ_GUARDED_BY(mu_);
  uint64_t childId_ = 0;  // set once in Attach, before any other thread sees this state
};

void DeadlineTimer::run() {
  core::UniqueLock lock(mu_);
  while (true) {
    if (entries_.empty()) {
      wakeAt_ = Clock::time_point::max();
      cv_.wait(lock);
      continue;
    }
    auto first = entries_.begin();
    // A copy: the entry may be removed while this thread waits.
    const Clock::time_point when = first->first.first;
    if (Clock::now() < when) {
      wakeAt_ = when;
      cv_.wait_until(lock, when);
      continue;
    }
    wakeAt_ = Clock::time_point::min();  // firing: entries added meanwhile are seen next round
    std::shared_ptr<CancelState> state = first->second.lock();
    entries_.erase(first);
    if (!state) continue;
    lock.unlock();
    state->Cancel(deadlineError_);
    state.reset();
    lock.lock();
  }
}

}  // namespace

struct Context::Node {
  std::shared_ptr<const Node> parent;
  const void* key = nullptr;
  std::shared_ptr<const void> value;
  // The nearest cancellable context's state (this node's or an ancestor's); null under
  // Background only.
  std::shared_ptr<CancelState> state;
};

class ContextAccess {
 public:
  static Context Make(std::shared_ptr<const Context::Node> node) {
    return Context(std::move(node));
  }
  static const std::shared_ptr<const Context::Node>& NodeOf(const Context& ctx) {
    return ctx.node_;
  }
};

namespace {

std::shared_ptr<CancelState> stateOf(const Context& ctx) {
  const auto& node = ContextAccess::NodeOf(ctx);
  return node ? node->state : nullptr;
}

std::pair<Context, CancelFunc> newCancelContext(const Context& parent,
                                                std::optional<Clock::time_point> deadline,
                                                bool ownsDeadline) {
  std::shared_ptr<CancelState> parentState = stateOf(parent);
  std::shared_ptr<CancelState> deadlineOwner;
  if (!ownsDeadline && parentState && parentState->deadline()) {
    deadline = parentState->deadline();
    deadlineOwner = parentState;
  }
  auto state = std::make_shared<CancelState>(deadline, std::move(deadlineOwner));
  if (parentState) state->Attach(parentState);
  if (ownsDeadline) state->ArmTimer();

  auto node = std::make_shared<Context::Node>();
  node->parent = ContextAccess::NodeOf(parent);
  node->state = state;
  CancelFunc cancel = [state] { state->Cancel(ErrorCanceled); };
  return {ContextAccess::Make(std::move(node)), std::move(cancel)};
}

}  // namespace

Context Context::Background() { return Context(); }

Error Context::Err() const {
  auto state = stateOf(*this);
  return state ? state->Err() : Error();
}

std::optional<Clock::time_point> Context::Deadline() const {
  auto state = stateOf(*this);
  if (!state) return std::nullopt;
  return state->deadline();
}

bool Context::WaitUntil(Clock::time_point limit) const {
  auto state = stateOf(*this);
  if (!state) {
    std::this_thread::sleep_until(limit);
    return false;
  }
  return state->WaitUntil(limit);
}

bool Context::WaitFor(Duration limit) const {
  // A century stands in for "forever" and keeps the time arithmetic from overflowing.
  constexpr Duration kLongest = std::chrono::hours(24 * 365 * 100);
  return WaitUntil(Clock::now() + std::min(limit, kLongest));
}

void Context::Wait() const {
  while (!WaitUntil(Clock::now() + std::chrono::hours(24))) {
  }
}

const void* Context::lookup(const void* key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key && n->value) return n->value.get();
  }
  return nullptr;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return newCancelContext(parent, std::nullopt, false);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto parentDeadline = parent.Deadline();
  if (parentDeadline && *parentDeadline <= deadline) return WithCancel(parent);
  return newCancelContext(parent, deadline, true);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context WithValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto node = std::make_shared<Context::Node>();
  node->parent = ContextAccess::NodeOf(parent);
  node->key = key;
  node->value = std::move(value);
  node->state = stateOf(parent);
  return ContextAccess::Make(std::move(node));
}

std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> fn) {
  auto state = stateOf(ctx);
  if (!state) {
    // Never done: the function never runs, and the first stop reports that it prevented it.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    return [stopped] { return !stopped->exchange(true); };
  }
  (void)state->Err();  // a passed deadline counts as done now
  uint64_t id = 0;
  if (!state->AddCallback(fn, id)) {
    fn();
    return [] { return false; };
  }
  std::weak_ptr<CancelState> weak = state;
  return [weak, id] {
    auto s = weak.lock();
    return s ? s->RemoveCallback(id) : false;
  };
}

}  // namespace orbiq::core
