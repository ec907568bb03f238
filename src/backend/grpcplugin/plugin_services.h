// The plugin set: one registration wrapper per present plugin service, by capability name
// ("data", "diagnostics", "resource", "stream"). A wrapper registers a forwarding gRPC service
// that hands every call, unchanged, to its server interface.
//
// The four services are asynchronous on one completion queue of the set: the set's serving
// threads take each call and run it on the spot (serving_threads.h), and each service lets in
// the calls that may block through a CallAdmission of its own (call_admission.h), so a storm of
// one service or one data source holds a bounded number of threads and never starves the rest;
// CollectMetrics is never held back. A cancel reaches a call's context as soon as libgrpc++
// reports the call done. Standalone serving uses a set of its own on its own listener.
// Register, build and start from one thread; one set serves one server. libgrpc++'s Shutdown
// cancels asynchronous calls without waiting for them, so the set is stopped after it (Stop waits
// for the calls' handlers) and the server is destroyed only then.
//
//   PluginSet plugins = NewPluginSet(opts);
//   for (auto& [name, plugin] : plugins) plugin->GRPCServer(builder);
//   auto server = builder.BuildAndStart();
//   plugins.Start();                                   // once the server runs
//   ...
//   server->Shutdown(); plugins.Stop(); server.reset();  // StopServer(server, plugins) bounds it
#pragma once

#include <grpcpp/server_builder.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/grpcplugin/servers.h"
#include "backend/grpcplugin/service_set.h"

namespace orbiq::backend::grpcplugin {

class CallServing;

class GRPCPlugin {
 public:
  virtual ~GRPCPlugin() = default;
  // Registers the service on `builder`; never fails. Call once per wrapper.
  virtual void GRPCServer(grpc::ServerBuilder& builder) = 0;
};

// The wrapper of one plugin service: it registers a forwarding gRPC service whose calls all go,
// unchanged, to `Server` (one of the interfaces of servers.h).
template <class Server>
class ServiceGRPCPlugin final : public GRPCPlugin {
 public:
  ServiceGRPCPlugin(std::shared_ptr<Server> server, CallServing& serving,
                    const AdmissionLimits& limits);
  ~ServiceGRPCPlugin() override;
  void GRPCServer(grpc::ServerBuilder& builder) override;

 private:
  class ForwardingService;
  std::unique_ptr<ForwardingService> service_;
};

using DiagnosticsGRPCPlugin = ServiceGRPCPlugin<DiagnosticsServer>;
using ResourceGRPCPlugin = ServiceGRPCPlugin<ResourceServer>;
using DataGRPCPlugin = ServiceGRPCPlugin<DataServer>;
using StreamGRPCPlugin = ServiceGRPCPlugin<StreamServer>;
extern template class ServiceGRPCPlugin<DiagnosticsServer>;
extern template class ServiceGRPCPlugin<ResourceServer>;
extern template class ServiceGRPCPlugin<DataServer>;
extern template class ServiceGRPCPlugin<StreamServer>;

// Capability name -> wrapper, in name order, and the serving they share.
class PluginSet {
 public:
  using Map = std::map<std::string, std::unique_ptr<GRPCPlugin>>;

  PluginSet();
  PluginSet(PluginSet&&) noexcept;
  // The old serving goes first: its calls name the old wrappers.
  PluginSet& operator=(PluginSet&&) noexcept;
  ~PluginSet();

  Map::iterator begin() { return plugins_.begin(); }
  Map::iterator end() { return plugins_.end(); }
  Map::const_iterator begin() const { return plugins_.begin(); }
  Map::const_iterator end() const { return plugins_.end(); }
  size_t size() const { return plugins_.size(); }
  bool contains(const std::string& name) const { return plugins_.count(name) > 0; }

  // Starts serving the registered services; call once the server runs.
  void Start();
  // After the server's Shutdown: waits until every call has ended (however long its handler
  // takes), then stops the serving threads. Idempotent; destroying the set stops it too.
  void Stop();
  // The serving threads alive now (for tests and diagnostics).
  int ServingThreadCount() const;

 private:
  friend PluginSet NewPluginSet(const ServiceSet& opts);
  Map plugins_;
  // Destroyed before the wrappers, whose methods the calls it frees still name.
  std::unique_ptr<CallServing> serving_;
};

// A wrapper for each present server of `opts`, under opts.Limits.
PluginSet NewPluginSet(const ServiceSet& opts);
// The capability names of `plugins`, in order.
std::vector<std::string> CapabilityNames(const PluginSet& plugins);

}  // namespace orbiq::backend::grpcplugin
