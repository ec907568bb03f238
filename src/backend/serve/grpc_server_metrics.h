// The gRPC server metrics: calls started and handled (by status code), stream messages received
// and sent, and, once switched on, the handling time, all labelled by call kind, service and
// method. They are counted by a server interceptor, so every service on the server is seen,
// framework services included. Thread-safe: interceptors of any number of calls update the same
// families.
//
// Placing the interceptor. The serving step puts NewServerMetricsInterceptorFactory() into the
// creator list of ServerBuilder::experimental().SetInterceptorCreators right after the tracing
// interceptor's factory. libgrpc++ creates a call's interceptors and runs every PRE_* hook
// (sending, status) in list order, and every POST_* hook (received messages) in reverse order;
// so in libgrpc++'s terms the last creator is the one nearest the network. Neither interceptor
// alters or delays a call, so their relative order only decides which sees a hook first.
// What this interceptor assumes:
//   - it is created when the call starts (that is when "started" is counted and the clock
//     starts);
//   - no interceptor hijacks the call or fails its messages (server calls cannot be hijacked);
//   - no other interceptor rewrites the status: it counts the status of the PRE_SEND_STATUS
//     batch as it sees it;
//   - it proceeds at once on every hook and keeps no per-call state besides the start time, so
//     it never delays a call and is safe when a stream reads and writes on two threads.
// A unary call counts its response as sent when its status is OK; a streaming call counts every
// message whose send succeeded, and every message received (the end-of-stream read is none).
//
// libgrpc++ runs interceptors on calls to methods the server does not serve as well (they end
// with Unimplemented), labelled with whatever method name the caller sent. Give the factory a
// filter of the served methods so that callers cannot grow the label sets without bound.
#pragma once

#include <grpcpp/support/server_interceptor.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "backend/grpcplugin/call_metrics.h"
#include "core/mutex.h"
#include "observability/metrics/family.h"
#include "observability/metrics/registry.h"

namespace orbiq::backend::serve {

class ServerMetrics {
 public:
  // Registers the four counter families on `registry`, which must outlive this object.
  explicit ServerMetrics(observability::metrics::Registry& registry);
  ServerMetrics(const ServerMetrics&) = delete;
  ServerMetrics& operator=(const ServerMetrics&) = delete;

  // Registers and starts the handling-time histogram; calls after the first do nothing. Calls
  // that started before it are not timed.
  void EnableHandlingTimeHistogram();
  // Null until the histogram is switched on.
  observability::metrics::HistogramVec* HandlingSeconds() const {
    return handlingSeconds_.load(std::memory_order_acquire);
  }

  observability::metrics::CounterVec& Started() const { return *started_; }
  observability::metrics::CounterVec& Handled() const { return *handled_; }
  observability::metrics::CounterVec& MsgReceived() const { return *msgReceived_; }
  observability::metrics::CounterVec& MsgSent() const { return *msgSent_; }

 private:
  observability::metrics::Registry& registry_;
  std::shared_ptr<observability::metrics::CounterVec> started_;
  std::shared_ptr<observability::metrics::CounterVec> handled_;
  std::shared_ptr<observability::metrics::CounterVec> msgReceived_;
  std::shared_ptr<observability::metrics::CounterVec> msgSent_;
  core::Mutex enableMu_;
  std::shared_ptr<observability::metrics::HistogramVec> handlingSecondsOwner_
      ORBIQ_GUARDED_BY(enableMu_);
  std::atomic<observability::metrics::HistogramVec*> handlingSeconds_{nullptr};
};

// The process's server metrics, on the default registry (registered on first use).
ServerMetrics& DefaultServerMetrics();
// Switches on the handling-time histogram of the process's server metrics. Host-managed serving
// calls it once before it builds the server; standalone mode does not.
void EnableHandlingTimeHistogram();

// The counting of the plugin services' calls, which the plugin set reports itself
// (grpcplugin::CallMetrics), into the same families with the same labels as the interceptor;
// `metrics` must outlive it. A server using it leaves those methods out of its interceptor.
std::shared_ptr<grpcplugin::CallMetrics> NewPluginCallMetrics(
    ServerMetrics& metrics = DefaultServerMetrics());

// Whether calls of a full method name ("/pluginv2.Data/QueryData") are counted.
using MethodFilter = std::function<bool(std::string_view fullMethod)>;

// The interceptor factory counting into `metrics` (which must outlive every server built with
// it) the calls that `counted` accepts; an empty filter counts every call.
std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>
NewServerMetricsInterceptorFactory(ServerMetrics& metrics = DefaultServerMetrics(),
                                   MethodFilter counted = {});

}  // namespace orbiq::backend::serve
