#include "stdio_stream.h"

#include <google/protobuf/empty.pb.h>
#include <unistd.h>

#include "fd_relay.h"
#include "grpc_stdio.grpc.pb.h"

namespace orbiq::pluginhost {

StdioStream::StdioStream(std::shared_ptr<grpc::Channel> channel)
    : thread_([this, channel] { run(channel); }) {}

void StdioStream::run(std::shared_ptr<grpc::Channel> channel) {
  auto stub = plugin::GRPCStdio::NewStub(channel);
  google::protobuf::Empty request;
  auto reader = stub->StreamStdio(&ctx_, request);
  for (plugin::StdioData chunk; reader->Read(&chunk);) {
    WriteAll(STDERR_FILENO, chunk.data().data(), chunk.data().size());
  }
  // The stream ends with the server; a standalone server does not serve it at all. Either way
  // there is nothing for a person to act on.
  reader->Finish();
  std::lock_guard lock(mutex_);
  done_ = true;
  ended_.notify_all();
}

void StdioStream::Stop(std::chrono::milliseconds grace) {
  {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, grace, [this] { return done_; })) ctx_.TryCancel();
  }
  if (thread_.joinable()) thread_.join();
}

StdioStream::~StdioStream() { Stop(std::chrono::milliseconds(0)); }

}  // namespace orbiq::pluginhost
