// Context: an immutable chain carrying cancellation, a deadline and typed values through a call.
// Cancelling a context cancels all contexts derived from it; a derived deadline is the earlier
// of its own and its parent's. Deadlines fire from one process-wide timer thread, so a context
// whose deadline passes becomes done without anyone polling it. All operations are thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.h"

namespace orbiq::core {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// The fixed errors of a done context.
extern const Error ErrorCanceled;          // "context canceled"
extern const Error ErrorDeadlineExceeded;  // "context deadline exceeded" (a time-out)

// Typed key for context values; identity is the key object's address, so keys are usually
// `inline const ContextKey<T> kSomething;` globals.
template <class T>
struct ContextKey {};

class Context {
 public:
  // Same as Background(): lets records hold a context before they receive a real one.
  Context() = default;

  // The empty root: never cancelled, no deadline, no values.
  static Context Background();

  // Empty until the context is done; then ErrorCanceled or ErrorDeadlineExceeded.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done or `limit` passes; true when done.
  bool WaitFor(Duration limit) const;
  bool WaitUntil(Clock::time_point limit) const;
  // Blocks until done (forever for Background()).
  void Wait() const;

  // The value stored under `key` by the nearest WithValue, or null.
  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(lookup(&key));
  }

  struct Node;  // implementation detail

 private:
  friend class ContextAccess;
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const void* lookup(const void* key) const;
  std::shared_ptr<const Node> node_;
};

// Cancels its context (and descendants) with ErrorCanceled; idempotent, callable from any thread.
using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

Context WithValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value);
template <class T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
  return WithValueErased(parent, &key, std::make_shared<const T>(std::move(value)));
}

// Runs `fn` once, on the thread that cancels `ctx` (or the timer thread), when ctx becomes done;
// at once on this thread when it already is. Returns a function that unregisters `fn` and reports
// whether it did so before `fn` started. `fn` must be short and must not block.
std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> fn);

// RAII owner of a cancel function: cancels when it goes out of scope.
class ScopedCancel {
 public:
  explicit ScopedCancel(CancelFunc cancel) : cancel_(std::move(cancel)) {}
  ScopedCancel(const ScopedCancel&) = delete;
  ScopedCancel& operator=(const ScopedCancel&) = delete;
  ~ScopedCancel() {
    if (cancel_) cancel_();
  }

 private:
  CancelFunc cancel_;
};

}  // namespace orbiq::core
