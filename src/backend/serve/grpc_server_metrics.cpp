/*
 * Counts gRPC server calls into one shared set of metric families, along two paths. For calls the
 * factory's filter accepts, an interceptor is created per call; it counts the start in its
 * constructor, messages at the receive and send hooks, and the outcome when the status is about to
 * be sent. Plugin services instead report to a long-lived object per method, which many calls
 * share. Both paths take their series from a ServerMetrics by type, service and method in that
 * order, so equal names land in the same series.
 */
#include "backend/serve/grpc_server_metrics.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "backend/serve/grpc_labels.h"
#include "core/mutex.h"

namespace orbiq::backend::serve {
namespace {

using grpc::experimental::InterceptionHookPoints;
using grpc::experimental::ServerRpcInfo;

// WithLabelValues takes values by position, so each caller passes type, service and method in
// exactly this order.
const std::vector<std::string> kLabels = {"grpc_type", "grpc_service", "grpc_method"};
// Bounds in seconds, ascending, the unit that Observe receives: a call of 30 ms falls between
// 0.025 and 0.05.
const std::vector<double> kHandlingBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                              0.5,   1,    2.5,   5,    10};

// The family is held jointly by the registry and the ServerMetrics member that receives the
// returned pointer.
std::shared_ptr<observability::metrics::CounterVec> registerCounter(
    observability::metrics::Registry& registry, const char* name, const char* help,
    std::vector<std::string> labels) {
  auto family = std::make_shared<observability::metrics::CounterVec>(
      observability::metrics::Opts{.Name = name, .Help = help}, std::move(labels));
  registry.MustRegister(family);
  return family;
}

class MetricsInterceptor final : public grpc::experimental::Interceptor {
 public:
  // Looks the series up once, so that the message hooks only increment through a pointer. The
  // handled series has to wait for finish, because its code label is not known yet. A null method
  // name is treated as "", which SplitMethodName labels "unknown".
  MetricsInterceptor(ServerMetrics& metrics, ServerRpcInfo* info)
      : metrics_(metrics), unary_(info->type() == ServerRpcInfo::Type::UNARY) {
    const ServiceAndMethod names = SplitMethodName(info->method() ? info->method() : "");
    type_ = GrpcTypeName(info->type());
    service_ = names.Service;
    method_ = names.Method;
    metrics.Started().WithLabelValues({type_, service_, method_}).Inc();
    received_ = &metrics.MsgReceived().WithLabelValues({type_, service_, method_});
    sent_ = &metrics.MsgSent().WithLabelValues({type_, service_, method_});
    // The histogram is sampled once per call. If it is still off here, handlingSeconds_ stays null
    // and start_ is never read, even when the histogram is switched on before the call ends.
    if (observability::metrics::HistogramVec* histogram = metrics.HandlingSeconds()) {
      handlingSeconds_ = &histogram->WithLabelValues({type_, service_, method_});
      start_ = std::chrono::steady_clock::now();
    }
  }

  // One batch can carry several hook points, for example a reply message together with its status,
  // so the checks are independent and not an else-if chain.
  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_MESSAGE) &&
        methods->GetRecvMessage() != nullptr) {
      received_->Inc();
    }
    // Unary calls are left out because finish counts their response; counting it here too would
    // give two for one reply.
    if (!unary_ && methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_SEND_MESSAGE) &&
        methods->GetSendMessageStatus()) {
      sent_->Inc();
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) {
      finish(methods->GetSendStatus().error_code());
    }
    // gRPC holds the batch until Proceed is called, so every path through this method has to reach
    // it.
    methods->Proceed();
  }

 private:
  void finish(int code) {
    const std::string codeName = GrpcCodeName(code);
    metrics_.Handled().WithLabelValues({type_, service_, method_, codeName}).Inc();
    if (handlingSeconds_ != nullptr) {
      // The steady clock keeps wall-clock changes out of the result, and the double duration is in
      // seconds: 250 ms is observed as 0.25.
      std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
      handlingSeconds_->Observe(elapsed.count());
    }
    if (unary_ && code == grpc::StatusCode::OK) sent_->Inc();
  }

  ServerMetrics& metrics_;
  const bool unary_;
  // Views of static texts and of the method name, which gRPC keeps for the call's lifetime.
  std::string_view type_, service_, method_;
  observability::metrics::Counter* received_;
  observability::metrics::Counter* sent_;
  observability::metrics::Histogram* handlingSeconds_ = nullptr;
  std::chrono::steady_clock::time_point start_;
};

class MetricsInterceptorFactory final
    : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  MetricsInterceptorFactory(ServerMetrics& metrics, MethodFilter counted)
      : metrics_(metrics), counted_(std::move(counted)) {}
  // A null return gives the call no interceptor from this factory, so a rejected method creates no
  // label values. gRPC takes ownership of the returned object.
  grpc::experimental::Interceptor* CreateServerInterceptor(ServerRpcInfo* info) override {
    if (counted_ && !counted_(info->method() ? info->method() : "")) return nullptr;
    return new MetricsInterceptor(metrics_, info);
  }

 private:
  ServerMetrics& metrics_;
  const MethodFilter counted_;
};

}  // namespace

// The handled family lists grpc_code last, matching the position in which both counting paths pass
// it.
ServerMetrics::ServerMetrics(observability::metrics::Registry& registry)
    : registry_(registry),
      started_(registerCounter(registry, "grpc_server_started_total",
                               "Total number of RPCs started on the server.", kLabels)),
      handled_(registerCounter(
          registry, "grpc_server_handled_total",
          "Total number of RPCs completed on the server, regardless of success or failure.",
          {"grpc_type", "grpc_service", "grpc_method", "grpc_code"})),
      msgReceived_(registerCounter(registry, "grpc_server_msg_received_total",
                                   "Total number of RPC stream messages received on the server.",
                                   kLabels)),
      msgSent_(registerCounter(registry, "grpc_server_msg_sent_total",
                               "Total number of gRPC stream messages sent by the server.",
                               kLabels)) {}

// The lock makes the check and the registration one step, so concurrent callers register a single
// histogram. The release store comes last and pairs with the acquire load in HandlingSeconds, so a
// reader that sees the pointer also sees a complete histogram. The owner is never reset, which
// keeps the raw pointer valid as long as this object lives.
void ServerMetrics::EnableHandlingTimeHistogram() {
  core::MutexLock lock(enableMu_);
  if (handlingSecondsOwner_) return;
  auto histogram = std::make_shared<observability::metrics::HistogramVec>(
      observability::metrics::Opts{
          .Name = "grpc_server_handling_seconds",
          .Help = "Histogram of response latency (seconds) of gRPC that had been "
                  "application-level handled by the server."},
      kLabels, observability::metrics::Histogram::Config{kHandlingBuckets});
  registry_.MustRegister(histogram);
  handlingSecondsOwner_ = histogram;
  handlingSeconds_.store(histogram.get(), std::memory_order_release);
}

// The object is allocated and never deleted, so no destructor runs at exit while server threads
// may still be counting.
ServerMetrics& DefaultServerMetrics() {
  static ServerMetrics& metrics =
      *new ServerMetrics(observability::metrics::DefaultRegistry());  // lives until exit
  return metrics;
}

void EnableHandlingTimeHistogram() { DefaultServerMetrics().EnableHandlingTimeHistogram(); }

namespace {

// As MetricsInterceptor counts, for one method: the started call's request is its one message
// received, a unary answer is sent when its status is OK.
class PluginMethodMetrics final : public grpcplugin::CallMetrics::Method {
 public:
  // Service and method are copied into strings because this object can outlive the text behind
  // fullMethod, unlike the interceptor, which lives only as long as its call.
  PluginMethodMetrics(ServerMetrics& metrics, std::string_view fullMethod, bool serverStream)
      : metrics_(metrics), stream_(serverStream) {
    const ServiceAndMethod names = SplitMethodName(fullMethod);
    type_ = GrpcTypeName(serverStream ? ServerRpcInfo::Type::SERVER_STREAMING
                                      : ServerRpcInfo::Type::UNARY);
    service_ = std::string(names.Service);
    method_ = std::string(names.Method);
    started_ = &metrics.Started().WithLabelValues({type_, service_, method_});
    received_ = &metrics.MsgReceived().WithLabelValues({type_, service_, method_});
    sent_ = &metrics.MsgSent().WithLabelValues({type_, service_, method_});
  }

  void Started() override {
    started_->Inc();
    received_->Inc();
  }
  void Sent() override { sent_->Inc(); }
  void Handled(int code, std::chrono::steady_clock::duration elapsed) override {
    metrics_.Handled().WithLabelValues({type_, service_, method_, GrpcCodeName(code)}).Inc();
    // Read anew for each call, unlike in the interceptor: an object made before the histogram was
    // switched on begins to record afterwards. The duration comes from the caller, as calls
    // sharing this object could not share a start time.
    if (observability::metrics::HistogramVec* histogram = metrics_.HandlingSeconds()) {
      histogram->WithLabelValues({type_, service_, method_})
          .Observe(std::chrono::duration<double>(elapsed).count());
    }
    // A stream's messages have already been counted one by one through Sent.
    if (!stream_ && code == grpc::StatusCode::OK) sent_->Inc();
  }

 private:
  ServerMetrics& metrics_;
  const bool stream_;
  std::string_view type_;
  std::string service_, method_;
  observability::metrics::Counter* started_;
  observability::metrics::Counter* received_;
  observability::metrics::Counter* sent_;
};

class PluginCallMetrics final : public grpcplugin::CallMetrics {
 public:
  explicit PluginCallMetrics(ServerMetrics& metrics) : metrics_(metrics) {}
  std::shared_ptr<Method> ForMethod(std::string_view fullMethod, bool serverStream) override {
    return std::make_shared<PluginMethodMetrics>(metrics_, fullMethod, serverStream);
  }

 private:
  ServerMetrics& metrics_;
};

}  // namespace

std::shared_ptr<grpcplugin::CallMetrics> NewPluginCallMetrics(ServerMetrics& metrics) {
  return std::make_shared<PluginCallMetrics>(metrics);
}

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>
NewServerMetricsInterceptorFactory(ServerMetrics& metrics, MethodFilter counted) {
  return std::make_unique<MetricsInterceptorFactory>(metrics, std::move(counted));
}

}  // namespace orbiq::backend::serve
