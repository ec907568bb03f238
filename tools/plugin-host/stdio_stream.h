// plugin.GRPCStdio/StreamStdio read on a thread of its own for as long as the plugin serves it:
// what the plugin writes to its standard output and error after the handshake is copied to our
// standard error, as the host copies it into its log. Stop may be called from any thread.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/mutex.h"

namespace orbiq::pluginhost {

class StdioStream {
 public:
  explicit StdioStream(std::shared_ptr<grpc::Channel> channel);
  // Waits until no chunk has come for `quiet`, at most `limit`: Shutdown stops the plugin's
  // server at once and drops what is still on its way.
  void WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  // Waits for the stream to end, or ends it once `grace` has passed.
  void Stop(std::chrono::milliseconds grace);
  ~StdioStream();

  StdioStream(const StdioStream&) = delete;
  StdioStream& operator=(const StdioStream&) = delete;

 private:
  void run(std::shared_ptr<grpc::Channel> channel);

  grpc::ClientContext ctx_;
  core::Mutex mutex_;
  bool done_ ORBIQ_GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point lastChunk_ = std::chrono::steady_clock::now();  // same
  core::CondVar ended_;
  std::thread thread_;
};

}  // namespace orbiq::pluginhost
