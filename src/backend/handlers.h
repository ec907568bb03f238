// Folder backend: the framework's request and response model (the records of calls, the handler
// interfaces, host configuration, tenant, log attributes, response JSON); its sub-folders carry
// it to and from the wire.
//
// The four handler interfaces that the SQL engine (or the automatic instance router) implements.
// Every operation takes the call's context first. An error returned by an operation fails the
// whole call; per-query failures travel in DataResponse::Error instead. Implementations must be
// safe for concurrent calls.
#pragma once

#include "backend/call_resource.h"
#include "backend/check_health.h"
#include "backend/query_data.h"
#include "backend/stream.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"

namespace orbiq::backend {

class QueryDataHandler {
 public:
  virtual ~QueryDataHandler() = default;
  virtual core::Result<QueryDataResponse> QueryData(const core::Context& ctx,
                                                    const QueryDataRequest& req) = 0;
};

class CheckHealthHandler {
 public:
  virtual ~CheckHealthHandler() = default;
  virtual core::Result<CheckHealthResult> CheckHealth(const core::Context& ctx,
                                                      const CheckHealthRequest& req) = 0;
};

class CallResourceHandler {
 public:
  virtual ~CallResourceHandler() = default;
  virtual core::Error CallResource(const core::Context& ctx, const CallResourceRequest& req,
                                   CallResourceResponseSender& sender) = 0;
};

class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual core::Result<PublishStreamResponse> PublishStream(const core::Context& ctx,
                                                            const PublishStreamRequest& req) = 0;
  virtual core::Error RunStream(const core::Context& ctx, const RunStreamRequest& req,
                                StreamSender& sender) = 0;
  virtual core::Result<SubscribeStreamResponse> SubscribeStream(
      const core::Context& ctx, const SubscribeStreamRequest& req) = 0;
};

}  // namespace orbiq::backend
