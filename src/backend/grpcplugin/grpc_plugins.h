// The plugin set: one registration wrapper per present plugin service, by capability name
// ("data", "diagnostics", "resource", "stream"). A wrapper registers a forwarding gRPC service
// that hands every call, unchanged, to its server interface, on the gRPC thread that read the
// call (raw_service.h, call_bridge.h). Standalone
// serving reuses the set on its own listener. Build and register from one thread; the set must
// outlive every server built with it (its destructor waits for the calls still running).
//
//   PluginSet plugins = NewPluginSet(opts);
//   for (auto& [name, plugin] : plugins) plugin->GRPCServer(builder);
//   auto server = builder.BuildAndStart();  // destroy before `plugins`
#pragma once

#include <grpcpp/server_builder.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/grpcplugin/cancel_watch.h"
#include "backend/grpcplugin/servers.h"
#include "backend/grpcplugin/service_set.h"

namespace orbiq::backend::grpcplugin {

class GRPCPlugin {
 public:
  virtual ~GRPCPlugin() = default;
  // Registers the service on `builder`; never fails. Call once per wrapper.
  virtual void GRPCServer(grpc::ServerBuilder& builder) = 0;
};

class DiagnosticsGRPCPlugin final : public GRPCPlugin {
 public:
  // `watch` notices the cancels of its calls.
  DiagnosticsGRPCPlugin(std::shared_ptr<DiagnosticsServer> server,
                        std::shared_ptr<CancelWatch> watch = std::make_shared<CancelWatch>());
  ~DiagnosticsGRPCPlugin() override;
  void GRPCServer(grpc::ServerBuilder& builder) override;

 private:
  class DiagnosticsGRPCServer;
  std::unique_ptr<DiagnosticsGRPCServer> service_;
};

class ResourceGRPCPlugin final : public GRPCPlugin {
 public:
  // `watch` notices the cancels of its calls.
  ResourceGRPCPlugin(std::shared_ptr<ResourceServer> server,
                     std::shared_ptr<CancelWatch> watch = std::make_shared<CancelWatch>());
  ~ResourceGRPCPlugin() override;
  void GRPCServer(grpc::ServerBuilder& builder) override;

 private:
  class ResourceGRPCServer;
  std::unique_ptr<ResourceGRPCServer> service_;
};

class DataGRPCPlugin final : public GRPCPlugin {
 public:
  // `watch` notices the cancels of its calls.
  DataGRPCPlugin(std::shared_ptr<DataServer> server,
                 std::shared_ptr<CancelWatch> watch = std::make_shared<CancelWatch>());
  ~DataGRPCPlugin() override;
  void GRPCServer(grpc::ServerBuilder& builder) override;

 private:
  class DataGRPCServer;
  std::unique_ptr<DataGRPCServer> service_;
};

class StreamGRPCPlugin final : public GRPCPlugin {
 public:
  // `watch` notices the cancels of its calls.
  StreamGRPCPlugin(std::shared_ptr<StreamServer> server,
                   std::shared_ptr<CancelWatch> watch = std::make_shared<CancelWatch>());
  ~StreamGRPCPlugin() override;
  void GRPCServer(grpc::ServerBuilder& builder) override;

 private:
  class StreamGRPCServer;
  std::unique_ptr<StreamGRPCServer> service_;
};

// Capability name -> wrapper, in name order.
using PluginSet = std::map<std::string, std::unique_ptr<GRPCPlugin>>;

// A wrapper for each present server of `opts`.
PluginSet NewPluginSet(const ServiceSet& opts);
// The capability names of `plugins`, in order.
std::vector<std::string> CapabilityNames(const PluginSet& plugins);

}  // namespace orbiq::backend::grpcplugin
