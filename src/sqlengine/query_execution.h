// Query execution: one task per query, macros, pool choice, the deadline, the retry loops and the
// shaping of the result by the query's format. This header holds the records and free helpers of
// those steps; the steps themselves are members of SQLDatasource, defined in
// query_execution.cpp. Plain values and pure functions; safe from any thread.
#pragma once

#include <memory>

#include "core/error.h"
#include "data/frame.h"
#include "sqlengine/query.h"

namespace orbiq::sqlengine {

// "error querying the database"
extern const core::Error ErrorQuery;
// "no results returned from query"
extern const core::Error ErrorNoResults;

// Frames and an error, both possibly set.
struct FramesResult {
  data::Frames frames;
  core::Error err;
};

// The stand-in frame of a failed query: named after its RefID, no fields, only the executed SQL
// in its meta.
std::shared_ptr<data::Frame> getErrorFrameFromQuery(const Query& query);

}  // namespace orbiq::sqlengine
