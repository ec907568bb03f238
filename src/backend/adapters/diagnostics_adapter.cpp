/*
 * Answers health checks by converting the request, running the handler and converting its result,
 * and answers metric collection by gathering metric families and rendering them as one text. The
 * two calls share no state: health checks prepare a call context for the handler, while metric
 * collection works from the gatherer alone. In both, an error result becomes the call's status
 * before the response is written.
 */
#include "backend/adapters/diagnostics_adapter.h"

#include <utility>

#include "backend/adapters/call_preparation.h"
#include "backend/adapters/grpc_status.h"
#include "backend/convert/from_protobuf.h"
#include "backend/convert/to_protobuf.h"
#include "observability/metrics/text_format.h"

namespace orbiq::backend::adapters {

using convert::ConvertFromProtobuf;
using convert::ConvertToProtobuf;

DiagnosticsSDKAdapter::DiagnosticsSDKAdapter(const observability::metrics::Gatherer& metricGatherer,
                                             std::shared_ptr<CheckHealthHandler> checkHealthHandler)
    : metricGatherer_(metricGatherer), checkHealthHandler_(std::move(checkHealthHandler)) {}

grpc::Status DiagnosticsSDKAdapter::CheckHealth(const grpcplugin::Call& call,
                                                const pluginv2::CheckHealthRequest& request,
                                                pluginv2::CheckHealthResponse* response) {
  // Decided before any conversion or context work, so neither the request nor the call is read.
  if (!checkHealthHandler_) {
    response->set_status(pluginv2::CheckHealthResponse::OK);
    return grpc::Status::OK;
  }
  // Conversion gives a request without headers an empty map, so handlers always find one.
  const CheckHealthRequest req = ConvertFromProtobuf::CheckHealthRequest(request);
  const core::Context ctx = prepareCallContext(call, req.PluginContext, EndpointCheckHealth);
  core::Result<CheckHealthResult> result = checkHealthHandler_->CheckHealth(ctx, req);
  // A failed gRPC status is for a handler that returned an error instead of a result. A result
  // that reports ERROR is still an answer: it travels in the response and the call ends with OK.
  if (!result.ok()) return GRPCStatusFromError(result.error());
  // An unknown status throws core::ProgrammingError; the call's guard turns it into Internal.
  *response = ConvertToProtobuf::CheckHealthResponse(*result);
  return grpc::Status::OK;
}

grpc::Status DiagnosticsSDKAdapter::CollectMetrics(const grpcplugin::Call&,
                                                   const pluginv2::CollectMetricsRequest&,
                                                   pluginv2::CollectMetricsResponse* response) {
  core::Result<std::vector<observability::metrics::MetricFamily>> families =
      metricGatherer_.Gather();
  if (!families.ok()) return GRPCStatusFromError(families.error());
  core::Result<std::string> text = observability::metrics::TextFormat(*families);
  // Rendering can fail after a successful gather; the metrics field is then still unset, so no
  // partial text is stored.
  if (!text.ok()) return GRPCStatusFromError(text.error());
  // mutable_metrics() creates the submessage, so the field is present even when the text is empty.
  response->mutable_metrics()->set_prometheus(std::move(*text));
  return grpc::Status::OK;
}

}  // namespace orbiq::backend::adapters
