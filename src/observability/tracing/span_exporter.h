// Where finished spans go. The batch processor calls an exporter from its own thread, one batch
// at a time; implementations need not be safe for concurrent exports.
#pragma once

#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "observability/tracing/span.h"

namespace orbiq::observability::tracing {

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Sends one batch, giving up when ctx is done. A failed batch is not retried by the caller.
  virtual core::Error Export(const core::Context& ctx, const std::vector<SpanData>& batch) = 0;
  virtual core::Error Shutdown(const core::Context& ctx) = 0;
};

}  // namespace orbiq::observability::tracing
