/*
 * Wraps each gRPC call in a server span driven by two interception hooks. Arrival of the initial
 * metadata extracts the caller's context, starts the span and files it in a process-wide registry;
 * sending the status removes the entry and ends the span, with the destructor as fallback.
 * Handlers reach the span through CallSpan or ContextWithCallSpan, which look it up by the call's
 * server context. The interceptor's own lock guards its span, and the registry has a separate one.
 */
#include "observability/tracing/server_interceptor.h"

#include <grpcpp/server_context.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/mutex.h"
#include "core/strings.h"
#include "observability/tracing/baggage.h"
#include "observability/tracing/global.h"
#include "observability/tracing/resource.h"
#include "observability/tracing/rpc_attributes.h"

namespace orbiq::observability::tracing {

namespace {

using grpc::experimental::InterceptionHookPoints;
using Metadata = std::multimap<grpc::string_ref, grpc::string_ref>;

struct CallTrace {
  std::shared_ptr<Span> span;
  Baggage baggage;
};

// Maps a call in progress to its trace. The key is the context's address, which can be reused by a
// later call, so an entry has to be removed when its call ends.
class CallRegistry {
 public:
  void Put(const grpc::ServerContextBase* call, CallTrace trace) {
    core::MutexLock lock(mu_);
    calls_[call] = std::move(trace);
  }
  std::optional<CallTrace> Get(const grpc::ServerContextBase* call) {
    core::MutexLock lock(mu_);
    auto it = calls_.find(call);
    if (it == calls_.end()) return std::nullopt;
    // Returns a copy made under the lock; its shared pointer keeps the span alive if the call ends
    // and the entry is erased meanwhile.
    return it->second;
  }
  void Remove(const grpc::ServerContextBase* call) {
    core::MutexLock lock(mu_);
    calls_.erase(call);
  }

 private:
  core::Mutex mu_;
  std::unordered_map<const grpc::ServerContextBase*, CallTrace> calls_ ORBIQ_GUARDED_BY(mu_);
};

// Never destroyed: calls may still end while the process exits.
CallRegistry& registry() {
  static CallRegistry* instance = new CallRegistry();
  return *instance;
}

// Incoming metadata as a carrier; gRPC keeps keys in lower case, lookups fold to match.
class MetadataCarrier : public TextMapCarrier {
 public:
  explicit MetadataCarrier(const Metadata& metadata) : metadata_(metadata) {}
  std::string Get(std::string_view key) const override {
    std::string lower = core::ToLower(key);
    // The string_ref only borrows from lower, which therefore has to stay alive during the search.
    auto it = metadata_.find(grpc::string_ref(lower));
    if (it == metadata_.end()) return {};
    // A string_ref need not be null-terminated, so the length is passed explicitly.
    return std::string(it->second.data(), it->second.size());
  }
  // Does nothing, because the carrier is only read from, during extraction.
  void Set(std::string_view, std::string_view) override {}

 private:
  // Borrowed, so the carrier must not outlive the metadata; start uses it only as a temporary
  // within the Extract call.
  const Metadata& metadata_;
};

class ServerTracingInterceptor : public grpc::experimental::Interceptor {
 public:
  ServerTracingInterceptor(grpc::experimental::ServerRpcInfo* info, std::shared_ptr<Tracer> tracer,
                           std::shared_ptr<const TextMapPropagator> propagator)
      : call_(info->server_context()),
        method_(info->method() ? info->method() : ""),
        tracer_(std::move(tracer)),
        propagator_(std::move(propagator)) {}

  ~ServerTracingInterceptor() override {
    // A call that never sent a status (cancelled, or its connection lost).
    finish(grpc::Status(grpc::StatusCode::CANCELLED, "call ended"));
  }

  // One batch can carry several hook points, hence two independent checks. Both run before
  // Proceed, so the span exists before later interceptors and the handler run, and it has ended
  // before the status goes out. Without Proceed the call would stall.
  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
      start(*methods->GetRecvInitialMetadata());
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) {
      finish(methods->GetSendStatus());
    }
    methods->Proceed();
  }

 private:
  void start(const Metadata& metadata) {
    core::MutexLock lock(mu_);
    // A repeated hook keeps the first span; replacing it would leave that one without an End.
    if (span_) return;
    core::Context ctx =
        propagator_->Extract(core::Context::Background(), MetadataCarrier(metadata));
    SpanStartOptions options{.kind = SpanKindServer, .attributes = RPCAttributes(method_)};
    if (call_ != nullptr) {
      Attributes peer = PeerAttributes(call_->peer());
      options.attributes.insert(options.attributes.end(), peer.begin(), peer.end());
    }
    auto [spanContext, span] = tracer_->Start(ctx, SpanNameOfMethod(method_), std::move(options));
    // The copy has to come before the next statement, which moves span into the registry.
    span_ = span;
    // Takes the registry's lock while mu_ is held. The registry calls nothing back in the
    // interceptor, so the two locks are always taken in this order.
    registry().Put(call_, CallTrace{std::move(span), BaggageFromContext(spanContext)});
  }

  void finish(const grpc::Status& status) {
    core::MutexLock lock(mu_);
    // Makes the destructor's call harmless after a normal status, and covers a call whose metadata
    // never arrived.
    if (!span_ || ended_) return;
    ended_ = true;
    // Unregistered before it ends, so later lookups find no span; a handler still holding one can
    // call it, but its changes are ignored.
    registry().Remove(call_);
    int code = static_cast<int>(status.error_code());
    span_->SetAttribute("rpc.grpc.status_code", code);
    // Other codes are recorded but leave the span status unset: NotFound (5) does, and so does the
    // destructor's CANCELLED (1).
    if (IsServerErrorCode(code)) span_->SetStatus(StatusCodeError, status.error_message());
    span_->End();
  }

  const grpc::ServerContextBase* const call_;
  const std::string method_;
  const std::shared_ptr<Tracer> tracer_;
  const std::shared_ptr<const TextMapPropagator> propagator_;
  // The hooks of one call run in order, but batches may complete on different threads.
  core::Mutex mu_;
  std::shared_ptr<Span> span_ ORBIQ_GUARDED_BY(mu_);
  bool ended_ ORBIQ_GUARDED_BY(mu_) = false;
};

}  // namespace

ServerTracingInterceptorFactory::ServerTracingInterceptorFactory(
    std::shared_ptr<Provider> provider, std::shared_ptr<const TextMapPropagator> propagator)
    : propagator_(std::move(propagator)) {
  // A null provider also switches tracing off: tracer_ stays null and CreateServerInterceptor then
  // returns null.
  if (provider && provider != NoopProvider()) {
    tracer_ = provider->Tracer(kServerInstrumentationName, kLibraryVersion);
  }
}

grpc::experimental::Interceptor* ServerTracingInterceptorFactory::CreateServerInterceptor(
    grpc::experimental::ServerRpcInfo* info) {
  if (!tracer_) return nullptr;
  // gRPC takes ownership and deletes the interceptor with the call, which triggers the
  // destructor's fallback.
  return new ServerTracingInterceptor(info, tracer_, propagator_);
}

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>
NewServerTracingInterceptorFactory() {
  return std::make_unique<ServerTracingInterceptorFactory>(GetTracerProvider(),
                                                           GetTextMapPropagator());
}

std::shared_ptr<Span> CallSpan(const grpc::ServerContextBase* call) {
  auto trace = registry().Get(call);
  return trace ? trace->span : nullptr;
}

core::Context ContextWithCallSpan(const core::Context& ctx, const grpc::ServerContextBase* call) {
  auto trace = registry().Get(call);
  if (!trace) return ctx;
  // Moving out of trace is fine, as Get returned a copy and the registry's entry is untouched.
  core::Context out = ContextWithSpan(ctx, std::move(trace->span));
  if (!trace->baggage.members.empty()) out = ContextWithBaggage(out, std::move(trace->baggage));
  return out;
}

}  // namespace orbiq::observability::tracing
