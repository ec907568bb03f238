// The reply stream of one call as the senders of its handler share it: a handler may hand its
// sender to several threads, and the stream beneath takes one writer at a time, so each message
// is written under the lock. Thread-safe; the stream must outlive it.
#pragma once

#include "backend/grpcplugin/servers.h"
#include "core/error.h"
#include "core/mutex.h"

namespace orbiq::backend::adapters {

template <class Message>
class SerializedReplyStream {
 public:
  explicit SerializedReplyStream(grpcplugin::ReplyStream<Message>& stream) : stream_(stream) {}

  // The reply stream's error, e.g. once the call is cancelled.
  core::Error Send(const Message& message) {
    core::MutexLock lock(mu_);
    return stream_.Send(message);
  }

 private:
  core::Mutex mu_;
  grpcplugin::ReplyStream<Message>& stream_ ORBIQ_GUARDED_BY(mu_);
};

}  // namespace orbiq::backend::adapters
