/*
 * Carries a data query from wire request to wire reply. The request is converted first, because
 * the call's context is built from the plugin context inside it. The handler then runs, and its
 * response is encoded into a separate message, so a failure in either step returns a status and
 * leaves the caller's reply untouched.
 */
#include "backend/adapters/data_adapter.h"

#include <utility>

#include "backend/adapters/call_preparation.h"
#include "backend/adapters/grpc_status.h"
#include "backend/convert/from_protobuf.h"
#include "backend/convert/to_protobuf.h"

namespace orbiq::backend::adapters {

using convert::ConvertFromProtobuf;
using convert::ConvertToProtobuf;

DataSDKAdapter::DataSDKAdapter(std::shared_ptr<QueryDataHandler> queryDataHandler)
    : queryDataHandler_(std::move(queryDataHandler)) {
  // Tests the member, not the parameter, which the move above has already emptied.
  if (!queryDataHandler_) throw core::ProgrammingError("query data handler cannot be nil");
}

grpc::Status DataSDKAdapter::QueryData(const grpcplugin::Call& call,
                                       const pluginv2::QueryDataRequest& request,
                                       pluginv2::QueryDataResponse* response) {
  const QueryDataRequest req = ConvertFromProtobuf::QueryDataRequest(request);
  const core::Context ctx = prepareCallContext(call, req.PluginContext, EndpointQueryData);
  core::Result<QueryDataResponse> resp = queryDataHandler_->QueryData(ctx, req);
  if (!resp.ok()) return GRPCStatusFromError(resp.error());
  // Each frame goes as soon as its Arrow file is written.
  core::Result<pluginv2::QueryDataResponse> wire =
      ConvertToProtobuf::QueryDataResponse(std::move(*resp));
  if (!wire.ok()) return GRPCStatusFromError(wire.error());
  // The frames' bytes move into the reply instead of being copied.
  response->Swap(&*wire);
  return grpc::Status::OK;
}

}  // namespace orbiq::backend::adapters
