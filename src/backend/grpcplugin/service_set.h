// What the framework hands to the handshake layer's Serve: the plugin services to register and
// how to build the gRPC server. Plain data.
#pragma once

#include <grpcpp/server_builder.h>

#include <functional>
#include <memory>

#include "backend/grpcplugin/call_admission.h"
#include "backend/grpcplugin/call_metrics.h"
#include "backend/grpcplugin/servers.h"
#include "backend/grpcplugin/serving_threads.h"

namespace orbiq::backend::grpcplugin {

// Adds the caller's options to the builder of the plugin's gRPC server before anything else is
// put on it: message-size limits, channel arguments, interceptor factories
// (`builder.experimental().SetInterceptorCreators(...)`, called at most once; the interceptors
// see every call on the server, the framework services included). It must not add listening
// ports or register services: Serve adds the Unix socket, with the mutual-TLS credentials when
// the host asks for them, and every service itself.
using ServerBuilderFunc = std::function<void(grpc::ServerBuilder& builder)>;

// How many calls of each plugin service may block at once (in all, and for one data source),
// and how many may wait; CollectMetrics is never held back. At most the sum of MaxRunning
// threads serve calls, beside those polling for the next.
struct ServingLimits {
  // A thread per running query: 128 cover a host's panels many times over and keep a storm's
  // stacks and allocator arenas bounded; half for one data source, so a stalled database leaves
  // the other half to the others. A waiting call costs its request only.
  AdmissionLimits Data{.MaxRunning = 128, .MaxRunningPerKey = 64, .MaxWaiting = 4096};
  // Health checks, resource calls and stream calls come one at a time from a user's action.
  AdmissionLimits Diagnostics{.MaxRunning = 16, .MaxRunningPerKey = 8, .MaxWaiting = 1024};
  AdmissionLimits Resource{.MaxRunning = 16, .MaxRunningPerKey = 8, .MaxWaiting = 1024};
  AdmissionLimits Stream{.MaxRunning = 16, .MaxRunningPerKey = 8, .MaxWaiting = 1024};
  ServingThreads::Options Threads;
};

struct ServiceSet {
  // Each present server is registered; absent ones are left out of the plugin set.
  std::shared_ptr<grpcplugin::DiagnosticsServer> DiagnosticsServer;
  std::shared_ptr<grpcplugin::ResourceServer> ResourceServer;
  std::shared_ptr<grpcplugin::DataServer> DataServer;
  std::shared_ptr<grpcplugin::StreamServer> StreamServer;
  // Optional; without it the server carries only what Serve adds.
  ServerBuilderFunc GRPCServer;
  ServingLimits Limits;
  // Optional: counts the calls of the plugin services (call_metrics.h); the interceptors of
  // GRPCServer should then leave those methods alone.
  std::shared_ptr<CallMetrics> Metrics;
};

}  // namespace orbiq::backend::grpcplugin
