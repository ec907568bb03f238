#include "backend/grpcplugin/grpc_plugins.h"

#include <utility>

#include "backend.grpc.pb.h"
#include "backend/grpcplugin/call_bridge.h"
#include "backend/grpcplugin/call_threads.h"

namespace orbiq::backend::grpcplugin {

// Forwarding records: each callback method starts the call's thread and passes the call on.
// Their CallThreads are declared last, so they are joined before the servers are released.

class DiagnosticsGRPCPlugin::diagnosticsGRPCServer final
    : public pluginv2::Diagnostics::CallbackService {
 public:
  explicit diagnosticsGRPCServer(std::shared_ptr<DiagnosticsServer> server)
      : server_(std::move(server)) {}

  grpc::ServerUnaryReactor* CheckHealth(grpc::CallbackServerContext* ctx,
                                        const pluginv2::CheckHealthRequest* request,
                                        pluginv2::CheckHealthResponse* response) override {
    return StartUnary(ctx, threads_, [this, request, response](const Call& call) {
      return server_->CheckHealth(call, *request, response);
    });
  }
  grpc::ServerUnaryReactor* CollectMetrics(grpc::CallbackServerContext* ctx,
                                           const pluginv2::CollectMetricsRequest* request,
                                           pluginv2::CollectMetricsResponse* response) override {
    return StartUnary(ctx, threads_, [this, request, response](const Call& call) {
      return server_->CollectMetrics(call, *request, response);
    });
  }

 private:
  std::shared_ptr<DiagnosticsServer> server_;
  CallThreads threads_;
};

class ResourceGRPCPlugin::resourceGRPCServer final : public pluginv2::Resource::CallbackService {
 public:
  explicit resourceGRPCServer(std::shared_ptr<ResourceServer> server)
      : server_(std::move(server)) {}

  grpc::ServerWriteReactor<pluginv2::CallResourceResponse>* CallResource(
      grpc::CallbackServerContext* ctx, const pluginv2::CallResourceRequest* request) override {
    return StartServerStream<pluginv2::CallResourceResponse>(
        ctx, threads_,
        [this, request](const Call& call, ReplyStream<pluginv2::CallResourceResponse>& stream) {
          return server_->CallResource(call, *request, stream);
        });
  }

 private:
  std::shared_ptr<ResourceServer> server_;
  CallThreads threads_;
};

class DataGRPCPlugin::dataGRPCServer final : public pluginv2::Data::CallbackService {
 public:
  explicit dataGRPCServer(std::shared_ptr<DataServer> server) : server_(std::move(server)) {}

  grpc::ServerUnaryReactor* QueryData(grpc::CallbackServerContext* ctx,
                                      const pluginv2::QueryDataRequest* request,
                                      pluginv2::QueryDataResponse* response) override {
    return StartUnary(ctx, threads_, [this, request, response](const Call& call) {
      return server_->QueryData(call, *request, response);
    });
  }

 private:
  std::shared_ptr<DataServer> server_;
  CallThreads threads_;
};

class StreamGRPCPlugin::streamGRPCServer final : public pluginv2::Stream::CallbackService {
 public:
  explicit streamGRPCServer(std::shared_ptr<StreamServer> server) : server_(std::move(server)) {}

  grpc::ServerUnaryReactor* SubscribeStream(grpc::CallbackServerContext* ctx,
                                            const pluginv2::SubscribeStreamRequest* request,
                                            pluginv2::SubscribeStreamResponse* response) override {
    return StartUnary(ctx, threads_, [this, request, response](const Call& call) {
      return server_->SubscribeStream(call, *request, response);
    });
  }
  grpc::ServerWriteReactor<pluginv2::StreamPacket>* RunStream(
      grpc::CallbackServerContext* ctx, const pluginv2::RunStreamRequest* request) override {
    return StartServerStream<pluginv2::StreamPacket>(
        ctx, threads_,
        [this, request](const Call& call, ReplyStream<pluginv2::StreamPacket>& stream) {
          return server_->RunStream(call, *request, stream);
        });
  }
  grpc::ServerUnaryReactor* PublishStream(grpc::CallbackServerContext* ctx,
                                          const pluginv2::PublishStreamRequest* request,
                                          pluginv2::PublishStreamResponse* response) override {
    return StartUnary(ctx, threads_, [this, request, response](const Call& call) {
      return server_->PublishStream(call, *request, response);
    });
  }

 private:
  std::shared_ptr<StreamServer> server_;
  CallThreads threads_;
};

DiagnosticsGRPCPlugin::DiagnosticsGRPCPlugin(std::shared_ptr<DiagnosticsServer> server)
    : service_(std::make_unique<diagnosticsGRPCServer>(std::move(server))) {}
DiagnosticsGRPCPlugin::~DiagnosticsGRPCPlugin() = default;
void DiagnosticsGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  builder.RegisterService(service_.get());
}

ResourceGRPCPlugin::ResourceGRPCPlugin(std::shared_ptr<ResourceServer> server)
    : service_(std::make_unique<resourceGRPCServer>(std::move(server))) {}
ResourceGRPCPlugin::~ResourceGRPCPlugin() = default;
void ResourceGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  builder.RegisterService(service_.get());
}

DataGRPCPlugin::DataGRPCPlugin(std::shared_ptr<DataServer> server)
    : service_(std::make_unique<dataGRPCServer>(std::move(server))) {}
DataGRPCPlugin::~DataGRPCPlugin() = default;
void DataGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  builder.RegisterService(service_.get());
}

StreamGRPCPlugin::StreamGRPCPlugin(std::shared_ptr<StreamServer> server)
    : service_(std::make_unique<streamGRPCServer>(std::move(server))) {}
StreamGRPCPlugin::~StreamGRPCPlugin() = default;
void StreamGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  builder.RegisterService(service_.get());
}

PluginSet NewPluginSet(const ServeOpts& opts) {
  PluginSet plugins;
  if (opts.DiagnosticsServer) {
    plugins["diagnostics"] = std::make_unique<DiagnosticsGRPCPlugin>(opts.DiagnosticsServer);
  }
  if (opts.ResourceServer) {
    plugins["resource"] = std::make_unique<ResourceGRPCPlugin>(opts.ResourceServer);
  }
  if (opts.DataServer) plugins["data"] = std::make_unique<DataGRPCPlugin>(opts.DataServer);
  if (opts.StreamServer) plugins["stream"] = std::make_unique<StreamGRPCPlugin>(opts.StreamServer);
  return plugins;
}

std::vector<std::string> CapabilityNames(const PluginSet& plugins) {
  std::vector<std::string> names;
  for (const auto& [name, plugin] : plugins) names.push_back(name);
  return names;
}

}  // namespace orbiq::backend::grpcplugin
