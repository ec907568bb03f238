// The batching span processor: ended spans wait in a bounded queue (spans beyond its capacity
// are dropped) and one thread of its own exports them in batches, when a batch is full, when the
// batch time-out passes, on ForceFlush and on Shutdown. OnEnd never blocks on the exporter.
// All operations are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/environment.h"
#include "core/mutex.h"
#include "observability/tracing/span.h"
#include "observability/tracing/span_exporter.h"

namespace orbiq::observability::tracing {

struct BatchSpanProcessorOptions {
  size_t MaxQueueSize = 2048;
  std::chrono::milliseconds BatchTimeout{5000};
  std::chrono::milliseconds ExportTimeout{30000};
  size_t MaxExportBatchSize = 512;
  // Receives export failures; null logs them through the process logger.
  std::function<void(const core::Error&)> OnExportError;
};

// The defaults with the standard overrides OTEL_BSP_MAX_QUEUE_SIZE, OTEL_BSP_SCHEDULE_DELAY,
// OTEL_BSP_EXPORT_TIMEOUT (milliseconds) and OTEL_BSP_MAX_EXPORT_BATCH_SIZE. A value that is not
// a positive integer is ignored; a batch size above the queue size becomes the queue size.
BatchSpanProcessorOptions BatchSpanProcessorOptionsFromEnv(const core::Environment& lookup);

class BatchSpanProcessor : public SpanProcessor {
 public:
  BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchSpanProcessorOptions options);
  // Stops without flushing when Shutdown was not called: queued spans are lost.
  ~BatchSpanProcessor() override;

  void OnEnd(SpanData span) override;
  core::Error ForceFlush(const core::Context& ctx) override;
  // Exports everything queued, then shuts the exporter down. When ctx ends first, the export in
  // progress is cancelled, the rest is dropped and ctx's error is returned.
  core::Error Shutdown(const core::Context& ctx) override;

  // Spans dropped because the queue was full or the processor shut down.
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void run();
  // Lets mu_ go while the exporter runs.
  void exportBatch() ORBIQ_REQUIRES(mu_);
  // Waits on cv_ until `done()` or ctx ends; false when ctx ended first.
  template <class Done>
  bool waitUntil(const core::Context& ctx, core::UniqueLock& lock, Done done) ORBIQ_REQUIRES(mu_);

  const std::shared_ptr<SpanExporter> exporter_;
  const BatchSpanProcessorOptions options_;
  // Cancelled when a shutdown runs out of time, so that an export in flight gives up.
  core::Context exportParent_;
  core::CancelFunc cancelExports_;

  core::Mutex mu_;
  core::CondVar cv_;
  std::deque<SpanData> queue_ ORBIQ_GUARDED_BY(mu_);
  uint64_t enqueued_ ORBIQ_GUARDED_BY(mu_) = 0;  // spans ever queued
  uint64_t handled_ ORBIQ_GUARDED_BY(mu_) = 0;   // spans taken from the queue and exported (or not)
  uint64_t flushTarget_ ORBIQ_GUARDED_BY(mu_) = 0;  // export at once until handled_ reaches it
  bool stopping_ ORBIQ_GUARDED_BY(mu_) = false;
  bool finished_ ORBIQ_GUARDED_BY(mu_) = false;  // the thread has drained the queue and ended
  std::atomic<uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace orbiq::observability::tracing
