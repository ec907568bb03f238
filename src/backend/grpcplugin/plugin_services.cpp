#include "backend/grpcplugin/plugin_services.h"

#include <utility>

#include "backend/grpcplugin/call_admission.h"
#include "backend/grpcplugin/internal/async_call.h"
#include "backend/grpcplugin/internal/async_service.h"
#include "backend/grpcplugin/internal/call_serving.h"
#include "backend/grpcplugin/memory_return.h"
#include "backend/grpcplugin/query_data_bytes.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::backend::grpcplugin {

// Forwarding records: each method's calls are parsed on the serving thread that takes them and
// passed on unchanged.

namespace pv2 = pluginv2;

class DiagnosticsGRPCPlugin::DiagnosticsGRPCServer final : public AsyncService {
 public:
  DiagnosticsGRPCServer(std::shared_ptr<DiagnosticsServer> server, CallServing& serving,
                        const AdmissionLimits& limits)
      : server_(std::move(server)),
        serving_(serving),
        admission_(limits),
        checkHealth_{UnaryPlace(*this, "/pluginv2.Diagnostics/CheckHealth", serving, &admission_),
                     [this](const Call& call, const pv2::CheckHealthRequest& req,
                            pv2::CheckHealthResponse* resp) {
                       return server_->CheckHealth(call, req, resp);
                     }},
        // A collection reads counters and /proc only: it never waits behind blocked calls.
        collectMetrics_{UnaryPlace(*this, "/pluginv2.Diagnostics/CollectMetrics", serving, nullptr),
                        [this](const Call& call, const pv2::CollectMetricsRequest& req,
                               pv2::CollectMetricsResponse* resp) {
                          return server_->CollectMetrics(call, req, resp);
                        }} {}

  void Register(grpc::ServerBuilder& builder) {
    serving_.Register(
        builder, *this,
        [this] {
          UnaryCall<pv2::CheckHealthRequest, pv2::CheckHealthResponse>::Arm(checkHealth_);
          UnaryCall<pv2::CollectMetricsRequest, pv2::CollectMetricsResponse>::Arm(collectMetrics_);
        },
        &admission_);
  }

 private:
  std::shared_ptr<DiagnosticsServer> server_;
  CallServing& serving_;
  CallAdmission admission_;
  const UnaryCall<pv2::CheckHealthRequest, pv2::CheckHealthResponse>::Method checkHealth_;
  const UnaryCall<pv2::CollectMetricsRequest, pv2::CollectMetricsResponse>::Method collectMetrics_;
};

class ResourceGRPCPlugin::ResourceGRPCServer final : public AsyncService {
 public:
  ResourceGRPCServer(std::shared_ptr<ResourceServer> server, CallServing& serving,
                     const AdmissionLimits& limits)
      : server_(std::move(server)),
        serving_(serving),
        admission_(limits),
        callResource_{
            ServerStreamPlace(*this, "/pluginv2.Resource/CallResource", serving, &admission_),
            [this](const Call& call, const pv2::CallResourceRequest& req,
                   ReplyStream<pv2::CallResourceResponse>& stream) {
              return server_->CallResource(call, req, stream);
            }} {}

  void Register(grpc::ServerBuilder& builder) {
    serving_.Register(
        builder, *this,
        [this] {
          ServerStreamCall<pv2::CallResourceRequest, pv2::CallResourceResponse>::Arm(callResource_);
        },
        &admission_);
  }

 private:
  std::shared_ptr<ResourceServer> server_;
  CallServing& serving_;
  CallAdmission admission_;
  const ServerStreamCall<pv2::CallResourceRequest, pv2::CallResourceResponse>::Method callResource_;
};

namespace {

// The frames' Arrow files go to the socket from where they were written; what a large answer
// freed on its way (the driver's rows, the frames' columns) goes back to the system.
grpc::Status serializeAnswer(pv2::QueryDataResponse& response, grpc::ByteBuffer* bytes) {
  grpc::Status status = SerializeQueryDataResponse(response, bytes);
  if (status.ok() && bytes->Length() >= kLargeAnswerBytes) ReturnFreedMemory();
  return status;
}

}  // namespace

class DataGRPCPlugin::DataGRPCServer final : public AsyncService {
 public:
  DataGRPCServer(std::shared_ptr<DataServer> server, CallServing& serving,
                 const AdmissionLimits& limits)
      : server_(std::move(server)),
        serving_(serving),
        admission_(limits),
        queryData_{
            UnaryPlace(*this, "/pluginv2.Data/QueryData", serving, &admission_),
            [this](const Call& call, const pv2::QueryDataRequest& req,
                   pv2::QueryDataResponse* resp) { return server_->QueryData(call, req, resp); },
            serializeAnswer} {}

  void Register(grpc::ServerBuilder& builder) {
    serving_.Register(
        builder, *this,
        [this] { UnaryCall<pv2::QueryDataRequest, pv2::QueryDataResponse>::Arm(queryData_); },
        &admission_);
  }

 private:
  std::shared_ptr<DataServer> server_;
  CallServing& serving_;
  CallAdmission admission_;
  const UnaryCall<pv2::QueryDataRequest, pv2::QueryDataResponse>::Method queryData_;
};

class StreamGRPCPlugin::StreamGRPCServer final : public AsyncService {
 public:
  StreamGRPCServer(std::shared_ptr<StreamServer> server, CallServing& serving,
                   const AdmissionLimits& limits)
      : server_(std::move(server)),
        serving_(serving),
        admission_(limits),
        subscribeStream_{
            UnaryPlace(*this, "/pluginv2.Stream/SubscribeStream", serving, &admission_),
            [this](const Call& call, const pv2::SubscribeStreamRequest& req,
                   pv2::SubscribeStreamResponse* resp) {
              return server_->SubscribeStream(call, req, resp);
            }},
        runStream_{ServerStreamPlace(*this, "/pluginv2.Stream/RunStream", serving, &admission_),
                   [this](const Call& call, const pv2::RunStreamRequest& req,
                          ReplyStream<pv2::StreamPacket>& stream) {
                     return server_->RunStream(call, req, stream);
                   }},
        publishStream_{UnaryPlace(*this, "/pluginv2.Stream/PublishStream", serving, &admission_),
                       [this](const Call& call, const pv2::PublishStreamRequest& req,
                              pv2::PublishStreamResponse* resp) {
                         return server_->PublishStream(call, req, resp);
                       }} {}

  void Register(grpc::ServerBuilder& builder) {
    serving_.Register(
        builder, *this,
        [this] {
          UnaryCall<pv2::SubscribeStreamRequest, pv2::SubscribeStreamResponse>::Arm(
              subscribeStream_);
          ServerStreamCall<pv2::RunStreamRequest, pv2::StreamPacket>::Arm(runStream_);
          UnaryCall<pv2::PublishStreamRequest, pv2::PublishStreamResponse>::Arm(publishStream_);
        },
        &admission_);
  }

 private:
  std::shared_ptr<StreamServer> server_;
  CallServing& serving_;
  CallAdmission admission_;
  const UnaryCall<pv2::SubscribeStreamRequest, pv2::SubscribeStreamResponse>::Method
      subscribeStream_;
  const ServerStreamCall<pv2::RunStreamRequest, pv2::StreamPacket>::Method runStream_;
  const UnaryCall<pv2::PublishStreamRequest, pv2::PublishStreamResponse>::Method publishStream_;
};

DiagnosticsGRPCPlugin::DiagnosticsGRPCPlugin(std::shared_ptr<DiagnosticsServer> server,
                                             CallServing& serving, const AdmissionLimits& limits)
    : service_(std::make_unique<DiagnosticsGRPCServer>(std::move(server), serving, limits)) {}
DiagnosticsGRPCPlugin::~DiagnosticsGRPCPlugin() = default;
void DiagnosticsGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) {
  service_->Register(builder);
}

ResourceGRPCPlugin::ResourceGRPCPlugin(std::shared_ptr<ResourceServer> server, CallServing& serving,
                                       const AdmissionLimits& limits)
    : service_(std::make_unique<ResourceGRPCServer>(std::move(server), serving, limits)) {}
ResourceGRPCPlugin::~ResourceGRPCPlugin() = default;
void ResourceGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) { service_->Register(builder); }

DataGRPCPlugin::DataGRPCPlugin(std::shared_ptr<DataServer> server, CallServing& serving,
                               const AdmissionLimits& limits)
    : service_(std::make_unique<DataGRPCServer>(std::move(server), serving, limits)) {}
DataGRPCPlugin::~DataGRPCPlugin() = default;
void DataGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) { service_->Register(builder); }

StreamGRPCPlugin::StreamGRPCPlugin(std::shared_ptr<StreamServer> server, CallServing& serving,
                                   const AdmissionLimits& limits)
    : service_(std::make_unique<StreamGRPCServer>(std::move(server), serving, limits)) {}
StreamGRPCPlugin::~StreamGRPCPlugin() = default;
void StreamGRPCPlugin::GRPCServer(grpc::ServerBuilder& builder) { service_->Register(builder); }

PluginSet::PluginSet() = default;
PluginSet::PluginSet(PluginSet&&) noexcept = default;
PluginSet& PluginSet::operator=(PluginSet&& other) noexcept {
  serving_.reset();
  plugins_ = std::move(other.plugins_);
  serving_ = std::move(other.serving_);
  return *this;
}
PluginSet::~PluginSet() { serving_.reset(); }

void PluginSet::Start() {
  if (serving_) serving_->Start();
}

void PluginSet::Stop() {
  if (serving_) serving_->Stop();
}

int PluginSet::ServingThreadCount() const { return serving_ ? serving_->Threads().Threads() : 0; }

PluginSet NewPluginSet(const ServiceSet& opts) {
  PluginSet set;
  set.serving_ = std::make_unique<CallServing>(opts.Limits.Threads, opts.Metrics);
  CallServing& serving = *set.serving_;
  auto& plugins = set.plugins_;
  if (opts.DiagnosticsServer) {
    plugins["diagnostics"] = std::make_unique<DiagnosticsGRPCPlugin>(
        opts.DiagnosticsServer, serving, opts.Limits.Diagnostics);
  }
  if (opts.ResourceServer) {
    plugins["resource"] =
        std::make_unique<ResourceGRPCPlugin>(opts.ResourceServer, serving, opts.Limits.Resource);
  }
  if (opts.DataServer) {
    plugins["data"] = std::make_unique<DataGRPCPlugin>(opts.DataServer, serving, opts.Limits.Data);
  }
  if (opts.StreamServer) {
    plugins["stream"] =
        std::make_unique<StreamGRPCPlugin>(opts.StreamServer, serving, opts.Limits.Stream);
  }
  return set;
}

std::vector<std::string> CapabilityNames(const PluginSet& plugins) {
  std::vector<std::string> names;
  for (const auto& [name, plugin] : plugins) names.push_back(name);
  return names;
}

}  // namespace orbiq::backend::grpcplugin
