#include "backend/grpcplugin/plugin_services.h"

#include <tuple>
#include <utility>

#include "backend/grpcplugin/call_admission.h"
#include "backend/grpcplugin/internal/async_call.h"
#include "backend/grpcplugin/internal/async_service.h"
#include "backend/grpcplugin/internal/call_serving.h"
#include "backend/grpcplugin/query_data_bytes.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::backend::grpcplugin {

namespace pv2 = pluginv2;

namespace {

// The typed call of a server operation, by its shape: a unary operation fills a response, a
// server-streaming one writes to a reply stream.
template <class Operation>
struct CallOf;
template <class Server, class Request, class Response>
struct CallOf<grpc::Status (Server::*)(const Call&, const Request&, Response*)> {
  using Type = UnaryCall<Request, Response>;
  static MethodPlace Place(AsyncService& service, const char* path, CallServing& serving,
                           CallAdmission* admission) {
    return UnaryPlace(service, path, serving, admission);
  }
};
template <class Server, class Request, class Message>
struct CallOf<grpc::Status (Server::*)(const Call&, const Request&, ReplyStream<Message>&)> {
  using Type = ServerStreamCall<Request, Message>;
  static MethodPlace Place(AsyncService& service, const char* path, CallServing& serving,
                           CallAdmission* admission) {
    return ServerStreamPlace(service, path, serving, admission);
  }
};

// One method of a forwarding service: its calls are parsed on the serving thread that takes them
// and handed, unchanged, to `Operation` of the server. `extra` completes the typed call's method
// (a unary method's serializer).
template <auto Operation>
class Forwarded {
  using Kind = CallOf<decltype(Operation)>;

 public:
  template <class Server, class... Extra>
  Forwarded(AsyncService& service, const char* path, CallServing& serving, CallAdmission* admission,
            Server& server, Extra... extra)
      : method_{Kind::Place(service, path, serving, admission),
                [&server](const Call& call, const auto& request, auto&& reply) {
                  return (server.*Operation)(call, request, reply);
                },
                extra...} {}

  // Asks for the method's first call; the calls name the method, which must stay where it is.
  void Arm() const { Kind::Type::Arm(method_); }

 private:
  const typename Kind::Type::Method method_;
};

// The methods of each service, in the order of its definition, each let in by the service's
// admission unless its calls never block. Braced, so that they are added in this order.
auto methodsOf(AsyncService& service, CallServing& serving, CallAdmission& admission,
               DiagnosticsServer& server) {
  using S = DiagnosticsServer;
  return std::tuple{
      Forwarded<&S::CheckHealth>{service, "/pluginv2.Diagnostics/CheckHealth", serving, &admission,
                                 server},
      // A collection reads counters and /proc only: it never waits behind blocked calls.
      Forwarded<&S::CollectMetrics>{service, "/pluginv2.Diagnostics/CollectMetrics", serving,
                                    nullptr, server}};
}

auto methodsOf(AsyncService& service, CallServing& serving, CallAdmission& admission,
               ResourceServer& server) {
  return std::tuple{Forwarded<&ResourceServer::CallResource>{
      service, "/pluginv2.Resource/CallResource", serving, &admission, server}};
}

// The frames' Arrow files go to the socket from where they were written.
auto methodsOf(AsyncService& service, CallServing& serving, CallAdmission& admission,
               DataServer& server) {
  return std::tuple{Forwarded<&DataServer::QueryData>{service, "/pluginv2.Data/QueryData", serving,
                                                      &admission, server,
                                                      SerializeQueryDataResponse}};
}

auto methodsOf(AsyncService& service, CallServing& serving, CallAdmission& admission,
               StreamServer& server) {
  using S = StreamServer;
  return std::tuple{
      Forwarded<&S::SubscribeStream>{service, "/pluginv2.Stream/SubscribeStream", serving,
                                     &admission, server},
      Forwarded<&S::RunStream>{service, "/pluginv2.Stream/RunStream", serving, &admission, server},
      Forwarded<&S::PublishStream>{service, "/pluginv2.Stream/PublishStream", serving, &admission,
                                   server}};
}

template <class Server>
using MethodsOf = decltype(methodsOf(std::declval<AsyncService&>(), std::declval<CallServing&>(),
                                     std::declval<CallAdmission&>(), std::declval<Server&>()));

}  // namespace

template <class Server>
class ServiceGRPCPlugin<Server>::ForwardingService final : public AsyncService {
 public:
  ForwardingService(std::shared_ptr<Server> server, CallServing& serving,
                    const AdmissionLimits& limits)
      : server_(std::move(server)),
        serving_(serving),
        admission_(limits),
        methods_(methodsOf(*this, serving, admission_, *server_)) {}

  void Register(grpc::ServerBuilder& builder) {
    serving_.Register(
        builder, *this,
        [this] { std::apply([](const auto&... method) { (method.Arm(), ...); }, methods_); },
        &admission_);
  }

 private:
  const std::shared_ptr<Server> server_;
  CallServing& serving_;
  CallAdmission admission_;
  const MethodsOf<Server> methods_;
};

template <class Server>
ServiceGRPCPlugin<Server>::ServiceGRPCPlugin(std::shared_ptr<Server> server, CallServing& serving,
                                             const AdmissionLimits& limits)
    : service_(std::make_unique<ForwardingService>(std::move(server), serving, limits)) {}
template <class Server>
ServiceGRPCPlugin<Server>::~ServiceGRPCPlugin() = default;
template <class Server>
void ServiceGRPCPlugin<Server>::GRPCServer(grpc::ServerBuilder& builder) {
  service_->Register(builder);
}

template class ServiceGRPCPlugin<DiagnosticsServer>;
template class ServiceGRPCPlugin<ResourceServer>;
template class ServiceGRPCPlugin<DataServer>;
template class ServiceGRPCPlugin<StreamServer>;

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

namespace {

template <class Server>
void addPlugin(PluginSet::Map& plugins, const char* name, std::shared_ptr<Server> server,
               CallServing& serving, const AdmissionLimits& limits) {
  if (server) {
    plugins[name] = std::make_unique<ServiceGRPCPlugin<Server>>(std::move(server), serving, limits);
  }
}

}  // namespace

PluginSet NewPluginSet(const ServiceSet& opts) {
  PluginSet set;
  set.serving_ = std::make_unique<CallServing>(opts.Limits.Threads, opts.Metrics);
  CallServing& serving = *set.serving_;
  addPlugin(set.plugins_, "diagnostics", opts.DiagnosticsServer, serving, opts.Limits.Diagnostics);
  addPlugin(set.plugins_, "resource", opts.ResourceServer, serving, opts.Limits.Resource);
  addPlugin(set.plugins_, "data", opts.DataServer, serving, opts.Limits.Data);
  addPlugin(set.plugins_, "stream", opts.StreamServer, serving, opts.Limits.Stream);
  return set;
}

std::vector<std::string> CapabilityNames(const PluginSet& plugins) {
  std::vector<std::string> names;
  for (const auto& [name, plugin] : plugins) names.push_back(name);
  return names;
}

}  // namespace orbiq::backend::grpcplugin
