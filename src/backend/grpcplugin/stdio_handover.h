// The hand-over point between the two stdio copy tasks and the StreamStdio calls. It has no
// slot: a copy task's Offer waits until a stream has taken its chunk, so output that nobody
// streams stays in the pipe. Thread-safe; one offering task per channel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/mutex.h"

namespace orbiq::backend::grpcplugin {

enum class StdioChannel { Stdout = 0, Stderr = 1 };

struct StdioChunk {
  StdioChannel channel = StdioChannel::Stdout;
  std::string data;
};

class StdioHandover {
 public:
  // Waits until a taker has the chunk: true; false when the hand-over closed first.
  bool Offer(StdioChunk chunk);
  // The oldest chunk on offer, waiting for one; empty once `ctx` is done or the hand-over
  // closed.
  [[nodiscard]] std::optional<StdioChunk> Take(const core::Context& ctx);
  // Wakes and refuses every waiting and later Offer and Take.
  void Close();

 private:
  struct Slot {
    std::optional<StdioChunk> chunk;
    uint64_t order = 0;  // when it was offered
    uint64_t taken = 0;  // chunks taken from this slot so far
  };
  core::Mutex mu_;
  core::CondVar changed_;
  Slot slots_[2] ORBIQ_GUARDED_BY(mu_);
  uint64_t offers_ ORBIQ_GUARDED_BY(mu_) = 0;
  bool closed_ ORBIQ_GUARDED_BY(mu_) = false;
};

}  // namespace orbiq::backend::grpcplugin
