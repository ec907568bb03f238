// How plugin-host prints what the plugin answered: health as a small JSON object, query results
// as the response JSON, as text tables (with charts) or as a summary, resource answers as an
// HTTP response, metrics as the Prometheus text. Query frames are decoded from their Arrow files
// here, and kept as files when asked. Functions of their arguments; no shared state.
#pragma once

#include <chrono>
#include <ostream>
#include <vector>

#include "core/error.h"
#include "options.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::pluginhost {

struct QueryFormat {
  QueryOutput output;
  int width = 80;                      // of the charts
  std::chrono::nanoseconds elapsed{};  // the call's round trip, for the summary
};

// {"status":"OK","message":"..."} and, when the plugin sent details, "jsonDetails".
void PrintHealth(const pluginv2::CheckHealthResponse& response, std::ostream& out);

// Writes the frame files first when the output names a folder (a failure there prints nothing),
// then prints the answer. Fails when a frame is no Arrow file that the reader accepts; in table
// and summary form the other frames are still printed.
core::Error PrintQueryData(const pluginv2::QueryDataResponse& response, const QueryFormat& format,
                           std::ostream& out);

// "HTTP <code>", the headers of the first message, a blank line and the body of all messages.
void PrintResource(const std::vector<pluginv2::CallResourceResponse>& messages, std::ostream& out);

void PrintMetrics(const pluginv2::CollectMetricsResponse& response, std::ostream& out);

}  // namespace orbiq::pluginhost
