// The OTLP/gRPC trace exporter: sends batches of spans to a collector's TraceService over a
// plaintext channel. Failed calls with a retryable status are retried with backoff until the
// export's context ends; every other failure is returned and the batch is dropped. Exports run on
// the batch processor's thread, one at a time; Shutdown may be called from any thread.
#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "observability/tracing/span.h"
#include "observability/tracing/span_exporter.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"

namespace orbiq::observability::tracing {

// The request for one batch: spans grouped by resource, then by instrumentation scope, in the
// order of their first span.
opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest ToExportRequest(
    const std::vector<SpanData>& batch);

// An exporter to the collector at `address` (host:port, or any gRPC target). The channel
// connects lazily, so an unreachable collector fails only the exports.
core::Result<std::shared_ptr<SpanExporter>> NewOtlpGrpcExporter(std::string_view address);
// The same over a given channel.
std::shared_ptr<SpanExporter> NewOtlpGrpcExporter(std::shared_ptr<grpc::Channel> channel);

}  // namespace orbiq::observability::tracing
