#include "backend/grpcplugin/grpc_plugins.h"

#include <utility>

#include "backend.grpc.pb.h"
#include "backend/grpcplugin/call_bridge.h"
#include "backend/grpcplugin/call_threads.h"

namespace orbiq::backend::grpcplugin {

// Forwarding records: each method starts the call's thread, where the request is parsed, and
// passes the call on. Their CallThreads are declared last, so they are joined before the servers
// are released.

namespace pv2 = pluginv2;
using grpc::ByteBuffer;
using grpc::CallbackServerContext;

class DiagnosticsGRPCPlugin::DiagnosticsGRPCServer final
    : public pv2::Diagnostics::WithRawCallbackMethod_CheckHealth<
          pv2::Diagnostics::WithRawCallbackMethod_CollectMetrics<pv2::Diagnostics::Service>> {
 public:
  explicit DiagnosticsGRPCServer(std::shared_ptr<DiagnosticsServer> server)
      : server_(std::move(server)) {}

  grpc::ServerUnaryReactor* CheckHealth(CallbackServerContext* ctx, const ByteBuffer* request,
                                        ByteBuffer* response) override {
    return StartUnaryMessage<pv2::CheckHealthRequest, pv2::CheckHealthResponse>(
        ctx, threads_, request, response, [this](const Call& call, const auto& req, auto* resp) {
          return server_->CheckHealth(call, req, resp);
        });
  }
  grpc::ServerUnaryReactor* CollectMetrics(CallbackServerContext* ctx, const ByteBuffer* request,
                                           ByteBuffer* response) override {
    return StartUnaryMessage<pv2::CollectMetricsRequest, pv2::CollectMetricsResponse>(
        ctx, threads_, request, response, [this](const Call& call, const auto& req, auto* resp) {
          return server_->CollectMetrics(call, req, resp);
        });
  }

 private:
  std::shared_ptr<DiagnosticsServer> server_;
  CallThreads threads_;
};

class ResourceGRPCPlugin::ResourceGRPCServer final
    : public pv2::Resource::WithRawCallbackMethod_CallResource<pv2::Resource::Service> {
 public:
  explicit ResourceGRPCServer(std::shared_ptr<ResourceServer> server)
      : server_(std::move(server)) {}

  grpc::ServerWriteReactor<ByteBuffer>* CallResource(CallbackServerContext* ctx,
                                                     const ByteBuffer* request) override {
    return StartServerStreamMessage<pv2::CallResourceRequest, pv2::CallResourceResponse>(
        ctx, threads_, request, [this](const Call& call, const auto& req, auto& stream) {
          return server_->CallResource(call, req, stream);
        });
  }

 private:
  std::shared_ptr<ResourceServer> server_;
  CallThreads threads_;
};

class DataGRPCPlugin::DataGRPCServer final
    : public pv2::Data::WithRawCallbackMethod_QueryData<pv2::Data::Service> {
 public:
  explicit DataGRPCServer(std::shared_ptr<DataServer> server) : server_(std::move(server)) {}

  grpc::ServerUnaryReactor* QueryData(CallbackServerContext* ctx, const ByteBuffer* request,
                                      ByteBuffer* response) override {
    return StartUnaryMessage<pv2::QueryDataRequest, pv2::QueryDataResponse>(
        ctx, threads_, request, response, [this](const Call& call, const auto& req, auto* resp) {
          return server_->QueryData(call, req, resp);
        });
  }

 private:
  std::shared_ptr<DataServer> server_;
  CallThreads threads_;
};

class StreamGRPCPlugin::StreamGRPCServer final
    : public pv2::Stream::WithRawCallbackMethod_SubscribeStream<
          pv2::Stream::WithRawCallbackMethod_RunStream<
              pv2::Stream::WithRawCallbackMethod_PublishStream<pv2::Stream::Service>>> {
 public:
  explicit StreamGRPCServer(std::shared_ptr<StreamServer> server) : server_(std::move(server)) {}

  grpc::ServerUnaryReactor* SubscribeStream(CallbackServerContext* ctx, const ByteBuffer* request,
                                            ByteBuffer* response) override {
    return StartUnaryMessage<pv2::SubscribeStreamRequest, pv2::SubscribeStreamResponse>(
        ctx, threads_, request, response, [this](const Call& call, const auto& req, auto* resp) {
          return server_->SubscribeStream(call, req, resp);
        });
  }
  grpc::ServerWriteReactor<ByteBuffer>* RunStream(CallbackServerContext* ctx,
                                                  const ByteBuffer* request) override {
    return StartServerStreamMessage<pv2::RunStreamRequest, pv2::StreamPacket>(
        ctx, threads_, request, [this](const Call& call, const auto& req, auto& stream) {
          return server_->RunStream(call, req, stream);
        });
  }
  grpc::ServerUnaryReactor* PublishStream(CallbackServerContext* ctx, const ByteBuffer* request,
                                          ByteBuffer* response) override {
    return StartUnaryMessage<pv2::PublishStreamRequest, pv2::PublishStreamResponse>(
        ctx, threads_, request, response, [this](const Call& call, const auto& req, auto* resp) {
          return server_->PublishStream(call, req, resp);
        });
  }

 private:
  std::shared_ptr<StreamServer> server_;
  CallThreads threads_;
};

DiagnosticsGRPCPlugin::DiagnosticsGRPCPlugin(std::shared_ptr<DiagnosticsServer> server)
    : service_(std::make_unique<DiagnosticsGRPCServer>(std::move(server))) {}
DiagnosticsGRPCPlugin::~DiagnosticsGRPCPlugin() = default;
void DiagnosticsGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  builder.RegisterService(service_.get());
}

ResourceGRPCPlugin::ResourceGRPCPlugin(std::shared_ptr<ResourceServer> server)
    : service_(std::make_unique<ResourceGRPCServer>(std::move(server))) {}
ResourceGRPCPlugin::~ResourceGRPCPlugin() = default;
void ResourceGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  builder.RegisterService(service_.get());
}

DataGRPCPlugin::DataGRPCPlugin(std::shared_ptr<DataServer> server)
    : service_(std::make_unique<DataGRPCServer>(std::move(server))) {}
DataGRPCPlugin::~DataGRPCPlugin() = default;
void DataGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  builder.RegisterService(service_.get());
}

StreamGRPCPlugin::StreamGRPCPlugin(std::shared_ptr<StreamServer> server)
    : service_(std::make_unique<StreamGRPCServer>(std::move(server))) {}
StreamGRPCPlugin::~StreamGRPCPlugin() = default;
void StreamGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  builder.RegisterService(service_.get());
}

PluginSet NewPluginSet(const ServiceSet& opts) {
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
