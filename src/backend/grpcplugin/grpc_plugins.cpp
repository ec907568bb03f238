/*
 * Exposes up to four server interfaces as gRPC services that work on raw byte buffers. Each nested
 * service ties method paths to handlers, which name the request and response types and pass the
 * parsed call to the server interface. A wrapper builds its service at construction and hands it
 * to a builder in GRPCServer. NewPluginSet makes a wrapper for each server that is present and
 * gives them one common CancelWatch, through which running calls learn of a cancel.
 */
#include "backend/grpcplugin/grpc_plugins.h"

#include <utility>

#include "backend/grpcplugin/call_bridge.h"
#include "backend/grpcplugin/internal/raw_service.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::backend::grpcplugin {

// Forwarding records: each method runs its call on the thread that read it, where the request
// is parsed, and passes the call on.

namespace pv2 = pluginv2;
using grpc::ByteBuffer;
using grpc::ServerContext;
using Writer = grpc::ServerWriter<ByteBuffer>;

// The handlers capture `this`, so the object must stay at one address while a server can call it;
// the wrapper's unique_ptr sees to that.
class DiagnosticsGRPCPlugin::DiagnosticsGRPCServer final : public RawService {
 public:
  DiagnosticsGRPCServer(std::shared_ptr<DiagnosticsServer> server,
                        std::shared_ptr<CancelWatch> watch)
      : server_(std::move(server)), watch_(std::move(watch)) {
    // gRPC routes by this exact string, package and service and method. The compiler cannot check
    // it: a misspelt path builds, and callers of the real one get UNIMPLEMENTED.
    AddUnaryMethod("/pluginv2.Diagnostics/CheckHealth",
                   [this](ServerContext* ctx, const ByteBuffer* request, ByteBuffer* response) {
                     // The handler sees only bytes, so these two types alone decide how they are
                     // read and written. They must be the pair the .proto file declares for the
                     // path above.
                     return RunUnaryMessage<pv2::CheckHealthRequest, pv2::CheckHealthResponse>(
                         ctx, *watch_, request, response,
                         [this](const Call& call, const auto& req, auto* resp) {
                           // `req` and `resp` take their types from the template arguments, so a
                           // pair that does not fit this server method fails to compile.
                           return server_->CheckHealth(call, req, resp);
                         });
                   });
    AddUnaryMethod("/pluginv2.Diagnostics/CollectMetrics", [this](ServerContext* ctx,
                                                                  const ByteBuffer* request,
                                                                  ByteBuffer* response) {
      return RunUnaryMessage<pv2::CollectMetricsRequest, pv2::CollectMetricsResponse>(
          ctx, *watch_, request, response, [this](const Call& call, const auto& req, auto* resp) {
            return server_->CollectMetrics(call, req, resp);
          });
    });
  }

 private:
  // Shared ownership keeps the server interface alive as long as the service, even when the
  // ServiceSet it came from is gone.
  std::shared_ptr<DiagnosticsServer> server_;
  // Handlers pass the watch on by reference; this pointer is what keeps it alive for them.
  std::shared_ptr<CancelWatch> watch_;
};

class ResourceGRPCPlugin::ResourceGRPCServer final : public RawService {
 public:
  ResourceGRPCServer(std::shared_ptr<ResourceServer> server, std::shared_ptr<CancelWatch> watch)
      : server_(std::move(server)), watch_(std::move(watch)) {
    // A streaming method gets a writer in place of a response buffer, so one request can be
    // answered with several messages.
    AddServerStreamMethod("/pluginv2.Resource/CallResource", [this](ServerContext* ctx,
                                                                    const ByteBuffer* request,
                                                                    Writer* writer) {
      return RunServerStreamMessage<pv2::CallResourceRequest, pv2::CallResourceResponse>(
          ctx, *watch_, request, writer, [this](const Call& call, const auto& req, auto& stream) {
            // The stream lasts as long as this call: its return value becomes the end of the
            // stream, and nothing can be sent after it.
            return server_->CallResource(call, req, stream);
          });
    });
  }

 private:
  std::shared_ptr<ResourceServer> server_;
  std::shared_ptr<CancelWatch> watch_;
};

class DataGRPCPlugin::DataGRPCServer final : public RawService {
 public:
  DataGRPCServer(std::shared_ptr<DataServer> server, std::shared_ptr<CancelWatch> watch)
      : server_(std::move(server)), watch_(std::move(watch)) {
    AddUnaryMethod("/pluginv2.Data/QueryData", [this](ServerContext* ctx, const ByteBuffer* request,
                                                      ByteBuffer* response) {
      // Unary, so the whole answer is built in one QueryDataResponse and nothing reaches the
      // client before QueryData returns.
      return RunUnaryMessage<pv2::QueryDataRequest, pv2::QueryDataResponse>(
          ctx, *watch_, request, response, [this](const Call& call, const auto& req, auto* resp) {
            return server_->QueryData(call, req, resp);
          });
    });
  }

 private:
  std::shared_ptr<DataServer> server_;
  std::shared_ptr<CancelWatch> watch_;
};

class StreamGRPCPlugin::StreamGRPCServer final : public RawService {
 public:
  StreamGRPCServer(std::shared_ptr<StreamServer> server, std::shared_ptr<CancelWatch> watch)
      : server_(std::move(server)), watch_(std::move(watch)) {
    AddUnaryMethod("/pluginv2.Stream/SubscribeStream", [this](ServerContext* ctx,
                                                              const ByteBuffer* request,
                                                              ByteBuffer* response) {
      return RunUnaryMessage<pv2::SubscribeStreamRequest, pv2::SubscribeStreamResponse>(
          ctx, *watch_, request, response, [this](const Call& call, const auto& req, auto* resp) {
            return server_->SubscribeStream(call, req, resp);
          });
    });
    // The only streaming method of this service; the other two answer with a single message.
    AddServerStreamMethod("/pluginv2.Stream/RunStream",
                          [this](ServerContext* ctx, const ByteBuffer* request, Writer* writer) {
                            // The reply type breaks the naming pattern of the other methods:
                            // packets are sent as StreamPacket, with no RunStreamResponse.
                            return RunServerStreamMessage<pv2::RunStreamRequest, pv2::StreamPacket>(
                                ctx, *watch_, request, writer,
                                [this](const Call& call, const auto& req, auto& stream) {
                                  // May run for as long as the client stays subscribed and holds
                                  // its thread meanwhile. Between packets, the cancelled context
                                  // of `call` is how it learns that the client has gone.
                                  return server_->RunStream(call, req, stream);
                                });
                          });
    AddUnaryMethod("/pluginv2.Stream/PublishStream",
                   [this](ServerContext* ctx, const ByteBuffer* request, ByteBuffer* response) {
                     return RunUnaryMessage<pv2::PublishStreamRequest, pv2::PublishStreamResponse>(
                         ctx, *watch_, request, response,
                         [this](const Call& call, const auto& req, auto* resp) {
                           return server_->PublishStream(call, req, resp);
                         });
                   });
  }

 private:
  std::shared_ptr<StreamServer> server_;
  std::shared_ptr<CancelWatch> watch_;
};

// The service adds its methods in its own constructor, so it is complete before GRPCServer can
// register it.
DiagnosticsGRPCPlugin::DiagnosticsGRPCPlugin(std::shared_ptr<DiagnosticsServer> server,
                                             std::shared_ptr<CancelWatch> watch)
    : service_(std::make_unique<DiagnosticsGRPCServer>(std::move(server), std::move(watch))) {}
// Defaulted here and not in the header, because unique_ptr can delete the nested service only
// where its type is complete. The other three wrappers do the same.
DiagnosticsGRPCPlugin::~DiagnosticsGRPCPlugin() = default;
void DiagnosticsGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  // Every wrapper sets this, since one may be registered alone; with the full set, the same
  // builder gets the setting four times.
  SetSyncServerThreads(builder);
  // The builder keeps a plain pointer and takes no ownership, so this wrapper must outlive the
  // server built from it.
  builder.RegisterService(service_.get());
}

ResourceGRPCPlugin::ResourceGRPCPlugin(std::shared_ptr<ResourceServer> server,
                                       std::shared_ptr<CancelWatch> watch)
    : service_(std::make_unique<ResourceGRPCServer>(std::move(server), std::move(watch))) {}
ResourceGRPCPlugin::~ResourceGRPCPlugin() = default;
void ResourceGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  SetSyncServerThreads(builder);
  builder.RegisterService(service_.get());
}

DataGRPCPlugin::DataGRPCPlugin(std::shared_ptr<DataServer> server,
                               std::shared_ptr<CancelWatch> watch)
    : service_(std::make_unique<DataGRPCServer>(std::move(server), std::move(watch))) {}
DataGRPCPlugin::~DataGRPCPlugin() = default;
void DataGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  SetSyncServerThreads(builder);
  builder.RegisterService(service_.get());
}

StreamGRPCPlugin::StreamGRPCPlugin(std::shared_ptr<StreamServer> server,
                                   std::shared_ptr<CancelWatch> watch)
    : service_(std::make_unique<StreamGRPCServer>(std::move(server), std::move(watch))) {}
StreamGRPCPlugin::~StreamGRPCPlugin() = default;
void StreamGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  SetSyncServerThreads(builder);
  builder.RegisterService(service_.get());
}

// A server left unset simply has no entry, and with none set the result is empty. With only
// DataServer and StreamServer set, the keys are "data" and "stream".
PluginSet NewPluginSet(const ServiceSet& opts) {
  PluginSet plugins;
  // One watching thread for the calls of every service.
  auto watch = std::make_shared<CancelWatch>();
  if (opts.DiagnosticsServer) {
    plugins["diagnostics"] = std::make_unique<DiagnosticsGRPCPlugin>(opts.DiagnosticsServer, watch);
  }
  if (opts.ResourceServer) {
    plugins["resource"] = std::make_unique<ResourceGRPCPlugin>(opts.ResourceServer, watch);
  }
  if (opts.DataServer) plugins["data"] = std::make_unique<DataGRPCPlugin>(opts.DataServer, watch);
  if (opts.StreamServer) {
    plugins["stream"] = std::make_unique<StreamGRPCPlugin>(opts.StreamServer, watch);
  }
  // From here on only the wrappers own the watch. In an empty set it ends with this function,
  // without ever having started its thread.
  return plugins;
}

// The order is that of the map's keys, not of insertion: "diagnostics" is added first, yet a full
// set gives data, diagnostics, resource, stream.
std::vector<std::string> CapabilityNames(const PluginSet& plugins) {
  std::vector<std::string> names;
  for (const auto& [name, plugin] : plugins) names.push_back(name);
  return names;
}

}  // namespace orbiq::backend::grpcplugin
