// The host's side of the plugin's gRPC services on one channel: the four plugin calls, printed
// as they are answered, and the controller's Shutdown. Safe to use from several threads, as gRPC
// stubs are.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "core/result.h"
#include "pluginv2/backend.grpc.pb.h"
#include "pluginv2/grpc_controller.grpc.pb.h"
#include "requests.h"

namespace orbiq::pluginhost {

// A channel to `target` that takes answers of any size: a 1,000,000-row frame is tens of
// megabytes, far above gRPC's 4 MiB default.
std::shared_ptr<grpc::Channel> OpenChannel(const std::string& target,
                                           std::shared_ptr<grpc::ChannelCredentials> credentials);

enum class ShutdownOutcome {
  Sent,       // the plugin took it (its answer may be lost as it closes the connection)
  NotServed,  // no controller service: a standalone server answered in the plugin's place
};

class PluginClient {
 public:
  explicit PluginClient(std::shared_ptr<grpc::Channel> channel);

  // Sends the call and prints the answer to `out`; `width` is the chart width. A call that
  // fails as a whole fails with "<Method>: <CODE>: <message>".
  core::Error Run(const PreparedCall& call, int width, std::ostream& out);

  // plugin.GRPCController/Shutdown, waiting at most `timeout` for its answer.
  core::Result<ShutdownOutcome> Shutdown(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<pluginv2::Diagnostics::Stub> diagnostics_;
  std::unique_ptr<pluginv2::Data::Stub> data_;
  std::unique_ptr<pluginv2::Resource::Stub> resource_;
  std::unique_ptr<plugin::GRPCController::Stub> controller_;
};

// "OK", "CANCELLED", ... "UNAUTHENTICATED"; the number for others.
std::string StatusCodeName(grpc::StatusCode code);

}  // namespace orbiq::pluginhost
