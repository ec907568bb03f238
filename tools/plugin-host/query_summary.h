// One line per query of a query answer, in refId order, for scripts and benchmarks:
//   A status=200 frames=1 rows=36 fields=4 arrowBytes=2616 notices=0 ms=7.412 error="..."
// rows, fields, arrowBytes and notices add up over the query's frames; "error" (%q-quoted) is
// there only when the query failed. ms is the round trip of the whole call, as the queries of
// one call run together. Pure function of its arguments.
#pragma once

#include <chrono>
#include <ostream>

#include "core/error.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::pluginhost {

// Fails when a frame is no Arrow file that the reader accepts; the other queries' lines are
// still printed, that query's is not.
core::Error PrintQuerySummary(const pluginv2::QueryDataResponse& response,
                              std::chrono::nanoseconds elapsed, std::ostream& out);

}  // namespace orbiq::pluginhost
