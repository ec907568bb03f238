// Folder backend/adapters: the gRPC service adapters between the wire services and the handler
// interfaces (call preparation, error to status, metric collection).
//
// The adapter of "pluginv2.Data": prepares each QueryData call's context, converts the wire
// request, calls the query handler and encodes its response (every frame as an Arrow IPC file).
// Holds no mutable state; safe for concurrent calls as long as the handler is.
#pragma once

#include <memory>

#include "backend/grpcplugin/servers.h"
#include "backend/handlers.h"

namespace orbiq::backend::adapters {

class DataSDKAdapter final : public grpcplugin::DataServer {
 public:
  // A missing handler is a programming error: the data service is registered only with one.
  explicit DataSDKAdapter(std::shared_ptr<QueryDataHandler> queryDataHandler);

  // A handler error, or a response that cannot be encoded, fails the call.
  grpc::Status QueryData(const grpcplugin::Call& call, const pluginv2::QueryDataRequest& request,
                         pluginv2::QueryDataResponse* response) override;

 private:
  const std::shared_ptr<QueryDataHandler> queryDataHandler_;
};

}  // namespace orbiq::backend::adapters
