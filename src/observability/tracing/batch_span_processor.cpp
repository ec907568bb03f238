/*
 * Queues ended spans in bounded memory and hands them to an exporter in batches on one background
 * thread. OnEnd appends under mu_; run wakes through cv_ for a full batch, an elapsed delay, a
 * pending flush or shutdown, and exportBatch releases mu_ while the exporter works. Spans leave in
 * arrival order, so ForceFlush only waits until handled_ reaches the enqueued_ it saw. Shutdown
 * drains the queue, joins the thread, then shuts the exporter down.
 */
#include "observability/tracing/batch_span_processor.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "core/strings.h"
#include "observability/log/logger.h"

namespace orbiq::observability::tracing {

namespace {

// How often a wait re-checks a context that may be cancelled without a deadline.
constexpr std::chrono::milliseconds kCancelPoll{20};

// Unset, unparsable, zero and negative settings all give nullopt, so the caller keeps its default.
std::optional<int64_t> positiveSetting(const core::Environment& lookup, const char* name) {
  std::optional<std::string> text = lookup(name);
  if (!text) return std::nullopt;
  std::optional<int64_t> value = core::ParseInt64(*text);
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

BatchSpanProcessorOptions normalized(BatchSpanProcessorOptions options) {
  BatchSpanProcessorOptions defaults;
  if (options.MaxQueueSize == 0) options.MaxQueueSize = defaults.MaxQueueSize;
  if (options.MaxExportBatchSize == 0) options.MaxExportBatchSize = defaults.MaxExportBatchSize;
  // Needs the queue default filled in first. With a queue of 100 and a batch size of 512, OnEnd
  // would drop spans at 100 and the size trigger would never fire, so the batch size becomes 100.
  options.MaxExportBatchSize = std::min(options.MaxExportBatchSize, options.MaxQueueSize);
  if (options.BatchTimeout.count() <= 0) options.BatchTimeout = defaults.BatchTimeout;
  if (options.ExportTimeout.count() <= 0) options.ExportTimeout = defaults.ExportTimeout;
  if (!options.OnExportError) {
    options.OnExportError = [](const core::Error& err) {
      observability::log::DefaultLogger()->Error("failed to export spans", {"error", err});
    };
  }
  return options;
}

}  // namespace

BatchSpanProcessorOptions BatchSpanProcessorOptionsFromEnv(const core::Environment& lookup) {
  BatchSpanProcessorOptions options;
  if (auto v = positiveSetting(lookup, "OTEL_BSP_MAX_QUEUE_SIZE")) {
    options.MaxQueueSize = static_cast<size_t>(*v);
  }
  if (auto v = positiveSetting(lookup, "OTEL_BSP_SCHEDULE_DELAY")) {
    options.BatchTimeout = std::chrono::milliseconds(*v);
  }
  if (auto v = positiveSetting(lookup, "OTEL_BSP_EXPORT_TIMEOUT")) {
    options.ExportTimeout = std::chrono::milliseconds(*v);
  }
  if (auto v = positiveSetting(lookup, "OTEL_BSP_MAX_EXPORT_BATCH_SIZE")) {
    options.MaxExportBatchSize = static_cast<size_t>(*v);
  }
  options.MaxExportBatchSize = std::min(options.MaxExportBatchSize, options.MaxQueueSize);
  return options;
}

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter,
                                       BatchSpanProcessorOptions options)
    : exporter_(std::move(exporter)), options_(normalized(std::move(options))) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  exportParent_ = std::move(ctx);
  cancelExports_ = std::move(cancel);
  // Started last, because the thread uses the export context set above.
  thread_ = std::thread([this] { run(); });
}

BatchSpanProcessor::~BatchSpanProcessor() {
  // After Shutdown the thread is already joined. Otherwise queued spans are counted as dropped,
  // not exported, and a running export is cancelled.
  if (!thread_.joinable()) return;
  {
    core::MutexLock lock(mu_);
    stopping_ = true;
    dropped_.fetch_add(queue_.size(), std::memory_order_relaxed);
    queue_.clear();
  }
  cancelExports_();
  cv_.notify_all();
  thread_.join();
}

void BatchSpanProcessor::OnEnd(SpanData span) {
  bool fullBatch;
  {
    core::MutexLock lock(mu_);
    if (stopping_ || queue_.size() >= options_.MaxQueueSize) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queue_.push_back(std::move(span));
    // Counts accepted spans only; counting a dropped one would leave ForceFlush waiting for a
    // total that handled_ cannot reach.
    ++enqueued_;
    fullBatch = queue_.size() >= options_.MaxExportBatchSize;
  }
  // Callers in waitUntil share cv_, so waking a single thread could miss the worker.
  if (fullBatch) cv_.notify_all();
}

void BatchSpanProcessor::run() {
  core::UniqueLock lock(mu_);
  auto nextExport = core::Clock::now() + options_.BatchTimeout;
  while (true) {
    cv_.wait_until(lock, nextExport, [this]() ORBIQ_REQUIRES(mu_) {
      return stopping_ || queue_.size() >= options_.MaxExportBatchSize || flushTarget_ > handled_;
    });
    bool due = core::Clock::now() >= nextExport;
    if (!queue_.empty() && (due || stopping_ || queue_.size() >= options_.MaxExportBatchSize ||
                            flushTarget_ > handled_)) {
      exportBatch();
      nextExport = core::Clock::now() + options_.BatchTimeout;
    } else if (due) {
      // With an empty queue, a deadline left in the past would make the loop spin.
      nextExport = core::Clock::now() + options_.BatchTimeout;
    }
    if (stopping_ && queue_.empty()) break;
  }
  finished_ = true;
  cv_.notify_all();
}

void BatchSpanProcessor::exportBatch() {
  size_t count = std::min(queue_.size(), options_.MaxExportBatchSize);
  std::vector<SpanData> batch;
  batch.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  // The lock object in run still counts mu_ as held, so mu_ must be locked again before returning.
  mu_.unlock();
  {
    auto [ctx, cancel] = core::WithTimeout(exportParent_, options_.ExportTimeout);
    core::ScopedCancel release(cancel);
    if (core::Error err = exporter_->Export(ctx, batch)) options_.OnExportError(err);
  }
  mu_.lock();
  // Failed batches count too, so ForceFlush does not report export errors. With 700 spans pending
  // and a batch size of 512, handled_ rises by 512, then by 188.
  handled_ += count;
  cv_.notify_all();
}

template <class Done>
bool BatchSpanProcessor::waitUntil(const core::Context& ctx, core::UniqueLock& lock, Done done) {
  auto deadline = ctx.Deadline();
  // The condition is tested before the context, so finished work counts as success even if the
  // context has just expired.
  while (!done()) {
    if (ctx.Done()) return false;
    auto wake = core::Clock::now() + kCancelPoll;
    if (deadline && *deadline < wake) wake = *deadline;
    cv_.wait_until(lock, wake);
  }
  return true;
}

core::Error BatchSpanProcessor::ForceFlush(const core::Context& ctx) {
  core::UniqueLock lock(mu_);
  uint64_t target = enqueued_;
  if (finished_ || handled_ >= target) return {};
  flushTarget_ = std::max(flushTarget_, target);
  cv_.notify_all();
  if (!waitUntil(ctx, lock,
                 [&]() ORBIQ_REQUIRES(mu_) { return handled_ >= target || finished_; })) {
    // flushTarget_ stays raised, so the worker goes on exporting after the caller gives up.
    return ctx.Err();
  }
  return {};
}

core::Error BatchSpanProcessor::Shutdown(const core::Context& ctx) {
  bool drained;
  {
    core::UniqueLock lock(mu_);
    if (stopping_) return {};
    stopping_ = true;
    cv_.notify_all();
    drained = waitUntil(ctx, lock, [this]() ORBIQ_REQUIRES(mu_) { return finished_; });
    if (!drained) {
      dropped_.fetch_add(queue_.size(), std::memory_order_relaxed);
      // Emptying the queue lets run stop after the batch in flight, which dropped_ does not
      // include.
      queue_.clear();
    }
  }
  if (!drained) cancelExports_();
  // Joined outside the locked block, since the worker needs mu_ to finish.
  thread_.join();
  core::Error exporterErr = exporter_->Shutdown(ctx);
  return drained ? exporterErr : ctx.Err();
}

}  // namespace orbiq::observability::tracing
