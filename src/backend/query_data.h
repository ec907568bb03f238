// Records of a data query call: the request the framework hands to a QueryDataHandler and the
// response it takes back. Plain data, unsynchronised: a handler that fills one response from
// several tasks guards `Responses` itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "backend/http_headers.h"
#include "backend/http_status.h"
#include "backend/plugin_context.h"
#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "data/frame.h"

namespace orbiq::backend {

struct TimeRange {
  core::Time From;
  core::Time To;

  // To - From; negative when To lies before From.
  core::Duration Duration() const;
};

struct DataQuery {
  std::string RefID;      // names the query within the request and keys its response
  std::string QueryType;  // free classification set by the query editor
  int64_t MaxDataPoints = 0;
  core::Duration Interval{0};  // suggested spacing of points
  backend::TimeRange TimeRange;
  std::string JSON;  // raw JSON: the query model
};

struct QueryDataRequest : ForwardedHeaderAccessors<QueryDataRequest> {
  backend::PluginContext PluginContext;
  StringHeaders Headers;           // forwarded headers, string-map form (empty when absent)
  std::vector<DataQuery> Queries;  // in the order the host sent them
};

// The result of one query. A failed query carries its error here and does not fail the call.
struct DataResponse {
  // Empty when there is no data; the JSON form writes "frames" only for a non-empty list.
  data::Frames Frames;
  core::Error Error;                 // empty on success
  backend::Status Status;            // 0: not set
  backend::ErrorSource ErrorSource;  // empty when not set
};

// RefID -> response; at most one per RefID.
using Responses = std::map<std::string, DataResponse>;

struct QueryDataResponse {
  backend::Responses Responses;
};

}  // namespace orbiq::backend
