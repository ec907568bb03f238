/*
 * Converts ended spans to OTLP requests and sends them to a collector over gRPC. Export builds the
 * request once per batch and resends it until it is accepted, fails with a status not worth
 * retrying, or the export's context ends. Shutdown only raises an atomic flag that Export reads on
 * entry, so an export already under way runs on until it finishes or its own context stops it.
 * Both factories end in the same exporter, the one taking an address building the channel first.
 */
#include "observability/tracing/otlp_exporter.h"

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "observability/tracing/resource.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

namespace orbiq::observability::tracing {

namespace {

namespace collector = opentelemetry::proto::collector::trace::v1;
namespace otlp = opentelemetry::proto::trace::v1;
namespace common = opentelemetry::proto::common::v1;

constexpr std::chrono::milliseconds kFirstBackoff{500};
constexpr std::chrono::milliseconds kMaxBackoff{5000};

// Chooses the setter at compile time from the type the variant holds. The last branch takes
// whatever is not a string, bool or int64_t, so a type added to AttributeValue needs a branch of
// its own.
void setValue(common::AnyValue& out, const AttributeValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out.set_string_value(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.set_bool_value(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out.set_int_value(v);
        } else {
          out.set_double_value(v);
        }
      },
      value.variant());
}

template <class Repeated>
void addAttributes(Repeated& out, const Attributes& attributes) {
  for (const Attribute& attribute : attributes) {
    common::KeyValue* kv = out.Add();
    kv->set_key(attribute.key);
    setValue(*kv->mutable_value(), attribute.value);
  }
}

// The ID as N raw bytes, not hex. Passing the length keeps zero bytes, which would otherwise end
// the string early.
template <size_t N>
std::string bytesOf(const std::array<uint8_t, N>& id) {
  return std::string(reinterpret_cast<const char*>(id.data()), N);
}

void fillSpan(otlp::Span& out, const SpanData& span) {
  out.set_trace_id(bytesOf(span.spanContext.traceID));
  out.set_span_id(bytesOf(span.spanContext.spanID));
  out.set_trace_state(span.spanContext.traceState);
  // A root span has an all-zero parent; the field then stays empty, which is how OTLP marks a span
  // without a parent.
  if (!IsZero(span.parentSpanID)) out.set_parent_span_id(bytesOf(span.parentSpanID));
  out.set_name(span.name);
  // The cast goes by number, so the values of span.kind must match the OTLP enum. The same holds
  // for the status code below.
  out.set_kind(static_cast<otlp::Span::SpanKind>(span.kind));
  out.set_start_time_unix_nano(span.startTimeUnixNano);
  out.set_end_time_unix_nano(span.endTimeUnixNano);
  addAttributes(*out.mutable_attributes(), span.attributes);
  out.set_dropped_attributes_count(span.droppedAttributes);
  // An unset status is left out entirely, along with its message.
  if (span.statusCode != StatusCodeUnset) {
    out.mutable_status()->set_code(static_cast<otlp::Status::StatusCode>(span.statusCode));
    out.mutable_status()->set_message(span.statusMessage);
  }
  out.set_flags(span.spanContext.traceFlags);
}

// DEADLINE_EXCEEDED is not listed, so a call that uses up its deadline ends the export. CANCELLED
// is listed although our own TryCancel can cause it, which is why Export also checks the context
// before retrying.
bool retryable(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
    case grpc::StatusCode::ABORTED:
    case grpc::StatusCode::OUT_OF_RANGE:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DATA_LOSS:
      return true;
    default:
      return false;
  }
}

class OtlpGrpcExporter : public SpanExporter {
 public:
  explicit OtlpGrpcExporter(std::shared_ptr<grpc::Channel> channel)
      : stub_(collector::TraceService::NewStub(channel)) {}

  core::Error Export(const core::Context& ctx, const std::vector<SpanData>& batch) override {
    if (shutDown_.load(std::memory_order_acquire)) {
      return core::NewError("traces export: exporter is shut down");
    }
    // An empty batch succeeds without a call to the collector.
    if (batch.empty()) return {};
    collector::ExportTraceServiceRequest request = ToExportRequest(batch);
    auto backoff = kFirstBackoff;
    while (true) {
      collector::ExportTraceServiceResponse response;
      grpc::Status status = call(ctx, request, response);
      // Once the call succeeds nothing is resent, even if the collector rejected some of the
      // spans.
      if (status.ok()) return partialSuccess(response);
      core::ErrorTraits traits;
      traits.grpcCode = static_cast<int>(status.error_code());
      core::Error err =
          core::NewError(fmt::format("traces export: rpc error: code = {} desc = {}",
                                     static_cast<int>(status.error_code()), status.error_message()),
                         traits);
      // When the context has ended, the caller gets the last attempt's gRPC error, not the
      // context's own.
      if (!retryable(status.error_code()) || ctx.Done()) return err;
      if (ctx.WaitFor(backoff)) return err;
      // The waits are 500, 1000, 2000 and 4000 ms, then 5000 ms before each further attempt.
      backoff = std::min(backoff * 2, kMaxBackoff);
    }
  }

  core::Error Shutdown(const core::Context&) override {
    // Pairs with the acquire load in Export. Nothing is waited for, so the context goes unused.
    shutDown_.store(true, std::memory_order_release);
    return {};
  }

 private:
  grpc::Status call(const core::Context& ctx, const collector::ExportTraceServiceRequest& request,
                    collector::ExportTraceServiceResponse& response) {
    // A ClientContext serves a single RPC, so each attempt needs a new one.
    auto client = std::make_shared<grpc::ClientContext>();
    if (auto deadline = ctx.Deadline()) {
      // gRPC takes a system_clock time while the context's deadline is on core::Clock, so the
      // remaining time is carried over: with 30 s left, the call's deadline is 30 s from the
      // system's now.
      client->set_deadline(std::chrono::system_clock::now() + (*deadline - core::Clock::now()));
    }
    // The callback may outlive this call by a moment, so it holds the client context too.
    auto stop = core::AfterFunc(ctx, [client] { client->TryCancel(); });
    grpc::Status status = stub_->Export(client.get(), request, &response);
    stop();
    return status;
  }

  // A collector can answer OK and still refuse spans; that becomes an error here. A partial
  // success with zero rejected spans counts as success, whatever its message.
  static core::Error partialSuccess(const collector::ExportTraceServiceResponse& response) {
    if (!response.has_partial_success() || response.partial_success().rejected_spans() == 0) {
      return {};
    }
    return core::NewError(fmt::format("traces export: {} spans rejected: {}",
                                      response.partial_success().rejected_spans(),
                                      response.partial_success().error_message()));
  }

  const std::unique_ptr<collector::TraceService::Stub> stub_;
  std::atomic<bool> shutDown_{false};
};

}  // namespace

// Finds each span's group by linear search, first for the resource, then for the scope within it.
// The indexes r and s address both the local vectors and the request's lists, so the two must grow
// in step. Spans a1, b1, a2 from resources A and B give A with a1 and a2, then B with b1.
collector::ExportTraceServiceRequest ToExportRequest(const std::vector<SpanData>& batch) {
  collector::ExportTraceServiceRequest request;
  // Plain pointers suffice because the spans in `batch` hold their resources for the whole call.
  std::vector<const Resource*> resources;  // parallel to request.resource_spans()
  std::vector<std::vector<InstrumentationScope>> scopes;
  for (const SpanData& span : batch) {
    const Resource* resource = span.resource.get();
    // Resources are matched by address, so two objects with equal attributes form two groups.
    // Spans without a resource share one group under the null pointer, and its resource field
    // stays unset.
    auto r = std::find(resources.begin(), resources.end(), resource) - resources.begin();
    if (r == static_cast<ptrdiff_t>(resources.size())) {
      resources.push_back(resource);
      scopes.emplace_back();
      auto* resourceSpans = request.add_resource_spans();
      if (resource)
        addAttributes(*resourceSpans->mutable_resource()->mutable_attributes(),
                      resource->attributes);
    }
    auto* resourceSpans = request.mutable_resource_spans(static_cast<int>(r));
    auto& known = scopes[r];
    // Scopes, unlike resources, are compared by value, so equal scopes share a group within one
    // resource.
    auto s = std::find(known.begin(), known.end(), span.scope) - known.begin();
    if (s == static_cast<ptrdiff_t>(known.size())) {
      known.push_back(span.scope);
      auto* scope = resourceSpans->add_scope_spans()->mutable_scope();
      scope->set_name(span.scope.name);
      scope->set_version(span.scope.version);
    }
    fillSpan(*resourceSpans->mutable_scope_spans(static_cast<int>(s))->add_spans(), span);
  }
  return request;
}

core::Result<std::shared_ptr<SpanExporter>> NewOtlpGrpcExporter(std::string_view address) {
  if (address.empty()) return core::NewError("OTLP exporter: empty collector address");
  grpc::ChannelArguments arguments;
  // gRPC puts this prefix ahead of its own user-agent text, which lets the collector see which
  // library is sending.
  arguments.SetUserAgentPrefix(fmt::format("{}/{}", kLibraryName, kLibraryVersion));
  auto channel = grpc::CreateCustomChannel(std::string(address), grpc::InsecureChannelCredentials(),
                                           arguments);
  if (!channel)
    return core::NewError("OTLP exporter: cannot create a channel to " + std::string(address));
  return NewOtlpGrpcExporter(std::move(channel));
}

std::shared_ptr<SpanExporter> NewOtlpGrpcExporter(std::shared_ptr<grpc::Channel> channel) {
  return std::make_shared<OtlpGrpcExporter>(std::move(channel));
}

}  // namespace orbiq::observability::tracing
