// How plugin-host prints what the plugin answered: health as a small JSON object, query results
// as the response JSON or as text tables (with charts), resource answers as an HTTP response,
// metrics as the Prometheus text. Query frames are decoded from their Arrow files here. Pure
// functions of their arguments.
#pragma once

#include <ostream>
#include <vector>

#include "core/error.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::pluginhost {

struct FrameFormat {
  bool table = false;  // text tables instead of the response JSON
  bool plot = false;   // charts under the tables
  int width = 80;      // of the charts
};

// {"status":"OK","message":"..."} and, when the plugin sent details, "jsonDetails".
void PrintHealth(const pluginv2::CheckHealthResponse& response, std::ostream& out);

// Fails when a frame is no Arrow file that the reader accepts; in table form the other frames
// are still printed.
core::Error PrintQueryData(const pluginv2::QueryDataResponse& response, const FrameFormat& format,
                           std::ostream& out);

// "HTTP <code>", the headers of the first message, a blank line and the body of all messages.
void PrintResource(const std::vector<pluginv2::CallResourceResponse>& messages, std::ostream& out);

void PrintMetrics(const pluginv2::CollectMetricsResponse& response, std::ostream& out);

}  // namespace orbiq::pluginhost
