// JSON form of query responses: {"results":{"<refId>":{"error":..,"errorSource":..,"status":..,
// "frames":[..]}}}, refIds ascending, frames in their full JSON form (schema and data).
#pragma once

#include <string>
#include <string_view>

#include "backend/query_data.h"
#include "core/error.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace orbiq::backend {

// Write the document into `w` (for use inside a larger document). On error, what was written up
// to that point stays in `w` and is not a valid document.
core::Error WriteDataResponseJSON(core::JsonWriter& w, const DataResponse& response);
core::Error WriteQueryDataResponseJSON(core::JsonWriter& w, const QueryDataResponse& response);

// The documents as bytes (the partial bytes of a failed write are dropped: they are no document).
core::Result<std::string> MarshalJSON(const DataResponse& response);
core::Result<std::string> MarshalJSON(const QueryDataResponse& response);

// Replaces response.Responses with the responses of the document. On error, Responses holds
// what was read so far.
core::Error UnmarshalJSON(std::string_view json, QueryDataResponse& response);

}  // namespace orbiq::backend
