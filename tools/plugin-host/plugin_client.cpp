/*
 * Sends the prepared calls to the plugin over one gRPC channel and hands each answer to the
 * matching printer. A call that fails as a whole becomes an error that names the method and the
 * status, and nothing of it is printed. Shutdown goes over the same channel, but reads some
 * failing statuses as success, since the plugin may be gone before its answer arrives.
 */
#include "plugin_client.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <vector>

#include "response_output.h"

namespace orbiq::pluginhost {

namespace {

core::Error callError(const char* method, const grpc::Status& status) {
  return core::NewError(std::string(method) + ": " + StatusCodeName(status.error_code()) + ": " +
                        status.error_message());
}

}  // namespace

std::string StatusCodeName(grpc::StatusCode code) {
  // The position in the table is the numeric code, so the order must stay: 3 gives
  // INVALID_ARGUMENT and 16 UNAUTHENTICATED, while 17 lies past the end and comes out as "17".
  static constexpr const char* kNames[] = {"OK",
                                           "CANCELLED",
                                           "UNKNOWN",
                                           "INVALID_ARGUMENT",
                                           "DEADLINE_EXCEEDED",
                                           "NOT_FOUND",
                                           "ALREADY_EXISTS",
                                           "PERMISSION_DENIED",
                                           "RESOURCE_EXHAUSTED",
                                           "FAILED_PRECONDITION",
                                           "ABORTED",
                                           "OUT_OF_RANGE",
                                           "UNIMPLEMENTED",
                                           "INTERNAL",
                                           "UNAVAILABLE",
                                           "DATA_LOSS",
                                           "UNAUTHENTICATED"};
  const int n = static_cast<int>(code);
  if (n >= 0 && n < static_cast<int>(std::size(kNames))) return kNames[n];
  return std::to_string(n);
}

std::shared_ptr<grpc::Channel> OpenChannel(const std::string& target,
                                           std::shared_ptr<grpc::ChannelCredentials> credentials) {
  grpc::ChannelArguments args;
  // -1 lifts gRPC's default limit of 4 MB per received message, which a large query answer could
  // pass.
  args.SetMaxReceiveMessageSize(-1);
  // The plugin's certificate names "localhost", whatever the socket is called.
  args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel(target, std::move(credentials), args);
}

// The stubs are built from the member, because the parameter has been moved from by then; channel_
// must therefore be declared before them.
PluginClient::PluginClient(std::shared_ptr<grpc::Channel> channel)
    : channel_(std::move(channel)),
      diagnostics_(pluginv2::Diagnostics::NewStub(channel_)),
      data_(pluginv2::Data::NewStub(channel_)),
      resource_(pluginv2::Resource::NewStub(channel_)),
      controller_(plugin::GRPCController::NewStub(channel_)) {}

core::Error PluginClient::Run(const PreparedCall& call, int width, std::ostream& out) {
  // A context serves a single RPC, so each Run makes its own. It has no deadline: the call takes
  // as long as the plugin needs.
  grpc::ClientContext ctx;
  switch (call.kind) {
    case CallKind::Health: {
      pluginv2::CheckHealthResponse response;
      const grpc::Status status = diagnostics_->CheckHealth(&ctx, call.health, &response);
      if (!status.ok()) return callError("CheckHealth", status);
      PrintHealth(response, out);
      return {};
    }
    case CallKind::Query: {
      pluginv2::QueryDataResponse response;
      // Only the RPC is timed, not the printing; the steady clock does not jump when the system
      // time is set.
      const auto start = std::chrono::steady_clock::now();
      const grpc::Status status = data_->QueryData(&ctx, call.query, &response);
      const auto elapsed = std::chrono::steady_clock::now() - start;
      if (!status.ok()) return callError("QueryData", status);
      return PrintQueryData(response, {call.output, width, elapsed}, out);
    }
    case CallKind::Resource: {
      auto reader = resource_->CallResource(&ctx, call.resource);
      std::vector<pluginv2::CallResourceResponse> messages;
      // Read returns false both at the end of the stream and on a failure, and only Finish tells
      // which, so the messages are held back until the status is known.
      for (pluginv2::CallResourceResponse m; reader->Read(&m);) messages.push_back(m);
      const grpc::Status status = reader->Finish();
      if (!status.ok()) return callError("CallResource", status);
      PrintResource(messages, out);
      return {};
    }
    case CallKind::Metrics: {
      pluginv2::CollectMetricsResponse response;
      const grpc::Status status = diagnostics_->CollectMetrics(&ctx, call.metrics, &response);
      if (!status.ok()) return callError("CollectMetrics", status);
      PrintMetrics(response, out);
      return {};
    }
  }
  return core::NewError("unknown call");
}

// Sent says nothing about the process having ended; the caller has to wait for that. A timeout
// falls to the default case and is an error.
core::Result<ShutdownOutcome> PluginClient::Shutdown(std::chrono::milliseconds timeout) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + timeout);
  plugin::Empty request, response;
  const grpc::Status status = controller_->Shutdown(&ctx, request, &response);
  switch (status.error_code()) {
    case grpc::StatusCode::OK:
    // The plugin closes the connection while it answers.
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::CANCELLED:
      return ShutdownOutcome::Sent;
    case grpc::StatusCode::UNIMPLEMENTED:
      return ShutdownOutcome::NotServed;
    default:
      return callError("Shutdown", status);
  }
}

}  // namespace orbiq::pluginhost
