/*
 * Copies the plugin's output stream to standard error on its own thread until the stream ends or
 * Stop cancels it. The reader thread records the time of the last chunk and the end under mutex_,
 * and WaitQuiet and Stop go by these.
 */
#include "stdio_stream.h"

#include <google/protobuf/empty.pb.h>
#include <unistd.h>

#include <algorithm>

#include "core/mutex.h"
#include "fd_relay.h"
#include "pluginv2/grpc_stdio.grpc.pb.h"

namespace orbiq::pluginhost {

StdioStream::StdioStream(std::shared_ptr<grpc::Channel> channel)
    : thread_([this, channel] { run(channel); }) {}

void StdioStream::run(std::shared_ptr<grpc::Channel> channel) {
  auto stub = plugin::GRPCStdio::NewStub(channel);
  google::protobuf::Empty request;
  auto reader = stub->StreamStdio(&ctx_, request);
  for (plugin::StdioData chunk; reader->Read(&chunk);) {
    WriteAll(STDERR_FILENO, chunk.data().data(), chunk.data().size());
    core::MutexLock lock(mutex_);
    lastChunk_ = std::chrono::steady_clock::now();
  }
  // The stream ends with the server; a standalone server does not serve it at all. Either way
  // there is nothing for a person to act on.
  reader->Finish();
  core::MutexLock lock(mutex_);
  done_ = true;
  ended_.notify_all();
}

void StdioStream::WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  core::UniqueLock lock(mutex_);
  while (!done_) {
    const auto now = std::chrono::steady_clock::now();
    const auto calm = lastChunk_ + quiet;
    if (now >= calm || now >= deadline) return;
    // New chunks do not wake this wait; the loop reads lastChunk_ again when it is over. With
    // quiet at 100 ms, a chunk at 50 ms moves the end to 150 ms.
    ended_.wait_until(lock, std::min(calm, deadline));
  }
}

void StdioStream::Stop(std::chrono::milliseconds grace) {
  {
    core::UniqueLock lock(mutex_);
    // Cancelling makes a blocked Read fail, so run can finish. The lock is released before the
    // join because run needs it to set done_.
    if (!ended_.wait_for(lock, grace, [this]() ORBIQ_REQUIRES(mutex_) { return done_; }))
      ctx_.TryCancel();
  }
  if (thread_.joinable()) thread_.join();
}

StdioStream::~StdioStream() { Stop(std::chrono::milliseconds(0)); }

}  // namespace orbiq::pluginhost
