/*
 * Drives the batch processor against a fake exporter whose exports can be held, failed or counted.
 * Spans enter through OnEnd and reach the exporter in batches, set off by a full batch, the batch
 * timeout, a flush or a shutdown. Tests pick the options so that just one of these can be the
 * cause, often with a one-hour timeout to rule out the timer. Since exports run apart from the
 * test thread, tests wait on the exporter's state under its mutex instead of sleeping.
 */
#include "observability/tracing/batch_span_processor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orbiq::observability::tracing {
namespace {

using namespace std::chrono_literals;

// Records batch sizes; can hold exports until released, or fail them.
class FakeExporter : public SpanExporter {
 public:
  // Blocks while held, but gives up once the context is done, which is how a test sees that the
  // processor cancels an export.
  core::Error Export(const core::Context& ctx, const std::vector<SpanData>& batch) override {
    std::unique_lock lock(mu_);
    ++started_;
    // Announced before blocking, so a test can wait until an export is in flight. The wait that
    // follows polls every 5 ms because a context that ends does not notify cv_.
    cv_.notify_all();
    while (held_ && !ctx.Done()) cv_.wait_for(lock, 5ms);
    // A cancelled batch counts in cancelled_ only, never in batches_ or exported_.
    if (ctx.Done()) {
      ++cancelled_;
      return ctx.Err();
    }
    // Recorded even when the export is about to fail, so exported_ means spans handed over, not
    // spans accepted.
    batches_.push_back(batch.size());
    exported_ += batch.size();
    cv_.notify_all();
    return fail_ ? core::NewError("collector said no") : core::Error();
  }
  core::Error Shutdown(const core::Context&) override {
    std::lock_guard lock(mu_);
    shutDown_ = true;
    return {};
  }

  void Hold(bool held) {
    std::lock_guard lock(mu_);
    held_ = held;
    cv_.notify_all();
  }
  // Takes no lock, so it has to be called before a processor can start exporting.
  void Fail() { fail_ = true; }
  // Waits (bounded) until `pred` holds; false on time-out.
  template <class Pred>
  bool WaitFor(Pred pred) {
    // The predicate runs with mu_ held and may read the fields directly. It must not call Batches
    // or Hold, which would lock the same non-recursive mutex again.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return pred(*this); });
  }
  std::vector<size_t> Batches() {
    std::lock_guard lock(mu_);
    return batches_;
  }

  // The state is public so that predicates can read it. Tests also read it without the lock, once
  // a flush or shutdown has returned.
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool fail_ = false;
  bool shutDown_ = false;
  int started_ = 0;
  int cancelled_ = 0;
  size_t exported_ = 0;
  std::vector<size_t> batches_;
};

SpanData span() {
  SpanData data;
  data.name = "s";
  return data;
}

// ExportTimeout is left at its default.
BatchSpanProcessorOptions options(size_t queue, size_t batch, std::chrono::milliseconds timeout) {
  BatchSpanProcessorOptions o;
  o.MaxQueueSize = queue;
  o.MaxExportBatchSize = batch;
  o.BatchTimeout = timeout;
  return o;
}

// Hands the cancel function back through `cancel`, since the context must stay live during the
// call it is passed to and be released after it.
core::Context withTimeout(std::chrono::milliseconds timeout, core::CancelFunc& cancel) {
  auto [ctx, c] = core::WithTimeout(core::Context::Background(), timeout);
  cancel = c;
  return ctx;
}

TEST(BatchSpanProcessorTest, FullBatchesGoAtOnceAndShutdownFlushesTheRest) {
  auto exporter = std::make_shared<FakeExporter>();
  // 1100 spans make two full batches of 512 and leave 76. With a one-hour timeout those 76 can
  // only leave through Shutdown.
  BatchSpanProcessor processor(exporter, options(2048, 512, 1h));
  for (int i = 0; i < 1100; ++i) processor.OnEnd(span());
  ASSERT_TRUE(exporter->WaitFor([](FakeExporter& e) { return e.exported_ >= 1024; }));
  EXPECT_EQ(exporter->Batches(), (std::vector<size_t>{512, 512}));

  core::CancelFunc cancel;
  EXPECT_FALSE(processor.Shutdown(withTimeout(5s, cancel)));
  cancel();
  EXPECT_EQ(exporter->Batches(), (std::vector<size_t>{512, 512, 76}));
  EXPECT_TRUE(exporter->shutDown_);

  processor.OnEnd(span());  // after shutdown: dropped
  EXPECT_EQ(processor.Dropped(), 1u);
}

TEST(BatchSpanProcessorTest, BatchTimeoutSendsAPartialBatch) {
  auto exporter = std::make_shared<FakeExporter>();
  // Three spans are far from a full batch of 512, and nothing flushes, so only the 20 ms timer can
  // send them.
  BatchSpanProcessor processor(exporter, options(2048, 512, 20ms));
  for (int i = 0; i < 3; ++i) processor.OnEnd(span());
  ASSERT_TRUE(exporter->WaitFor([](FakeExporter& e) { return e.exported_ == 3; }));
}

TEST(BatchSpanProcessorTest, SpansBeyondTheQueueAreDropped) {
  auto exporter = std::make_shared<FakeExporter>();
  exporter->Hold(true);
  // Two spans make a batch and the queue holds four. With the first two in the held export, six
  // more fill the queue and lose two; after release 2 + 4 = 6 are exported.
  BatchSpanProcessor processor(exporter, options(4, 2, 1h));
  processor.OnEnd(span());
  processor.OnEnd(span());  // a full batch: taken by the (held) export
  // Without this wait the first two spans might still sit in the queue, and more than two of the
  // next six would be dropped.
  ASSERT_TRUE(exporter->WaitFor([](FakeExporter& e) { return e.started_ == 1; }));
  for (int i = 0; i < 6; ++i) processor.OnEnd(span());  // 4 fit the queue
  EXPECT_EQ(processor.Dropped(), 2u);

  exporter->Hold(false);
  core::CancelFunc cancel;
  EXPECT_FALSE(processor.ForceFlush(withTimeout(5s, cancel)));
  cancel();
  EXPECT_EQ(exporter->exported_, 6u);
}

TEST(BatchSpanProcessorTest, ShutdownDeadlineCancelsTheExportInFlight) {
  auto exporter = std::make_shared<FakeExporter>();
  exporter->Hold(true);
  // With a batch size of 1, the first span is held in Export and the second has to wait in the
  // queue.
  BatchSpanProcessor processor(exporter, options(2048, 1, 1h));
  processor.OnEnd(span());
  ASSERT_TRUE(exporter->WaitFor([](FakeExporter& e) { return e.started_ == 1; }));
  processor.OnEnd(span());

  core::CancelFunc cancel;
  // The exporter is never released, so Shutdown can only end by its 50 ms deadline, which must
  // reach the running export through its context.
  core::Error err = processor.Shutdown(withTimeout(50ms, cancel));
  cancel();
  EXPECT_TRUE(core::IsDeadlineExceeded(err)) << err.message();
  EXPECT_EQ(exporter->cancelled_, 1);
  EXPECT_EQ(exporter->exported_, 0u);
  // Two spans were lost to the exporter, yet Dropped reports one.
  EXPECT_EQ(processor.Dropped(), 1u);
}

TEST(BatchSpanProcessorTest, ExportErrorsGoToTheHandler) {
  auto exporter = std::make_shared<FakeExporter>();
  exporter->Fail();
  std::mutex mu;
  std::vector<std::string> errors;
  auto o = options(2048, 512, 1h);
  // Takes a lock because the handler may run on another thread than the test.
  o.OnExportError = [&](const core::Error& err) {
    std::lock_guard lock(mu);
    errors.push_back(err.message());
  };
  BatchSpanProcessor processor(exporter, o);
  processor.OnEnd(span());
  core::CancelFunc cancel;
  // Shutdown succeeds although the export failed: the failure is reported to the handler alone.
  EXPECT_FALSE(processor.Shutdown(withTimeout(5s, cancel)));
  cancel();
  std::lock_guard lock(mu);
  EXPECT_EQ(errors, (std::vector<std::string>{"collector said no"}));
}

TEST(BatchSpanProcessorTest, OptionsFromTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    size_t queue, batch;
    int64_t delayMs, timeoutMs;
  };
  // A batch size above the queue size is cut down to it: with a queue of 100, the default 512
  // becomes 100. Negative, zero, empty and non-numeric values such as "5s" fall back to the
  // default of that setting. Delays are plain milliseconds.
  const Case cases[] = {
      {"defaults", {}, 2048, 512, 5000, 30000},
      {"all set",
       {{"OTEL_BSP_MAX_QUEUE_SIZE", "100"},
        {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "10"},
        {"OTEL_BSP_SCHEDULE_DELAY", "250"},
        {"OTEL_BSP_EXPORT_TIMEOUT", "1000"}},
       100,
       10,
       250,
       1000},
      {"batch above queue", {{"OTEL_BSP_MAX_QUEUE_SIZE", "100"}}, 100, 100, 5000, 30000},
      {"invalid values ignored",
       {{"OTEL_BSP_MAX_QUEUE_SIZE", "-5"},
        {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "0"},
        {"OTEL_BSP_SCHEDULE_DELAY", "5s"},
        {"OTEL_BSP_EXPORT_TIMEOUT", ""}},
       2048,
       512,
       5000,
       30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads from the map instead of the real environment. An absent name gives nullopt, whereas a
    // name set to "" gives an empty string, and both must lead to the default.
    auto o = BatchSpanProcessorOptionsFromEnv([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(o.MaxQueueSize, c.queue);
    EXPECT_EQ(o.MaxExportBatchSize, c.batch);
    EXPECT_EQ(o.BatchTimeout.count(), c.delayMs);
    EXPECT_EQ(o.ExportTimeout.count(), c.timeoutMs);
  }
}

TEST(BatchSpanProcessorTest, ConcurrentSpansAreExportedOrCountedAsDropped) {
  auto exporter = std::make_shared<FakeExporter>();
  // A queue of 64 is small against eight busy threads, so drops are likely but their number varies
  // from run to run.
  BatchSpanProcessor processor(exporter, options(64, 16, 1ms));
  constexpr int kThreads = 8, kSpans = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kSpans; ++i) processor.OnEnd(span());
    });
  }
  std::thread flusher([&] {
    // Racing the shutdown, a flush may fail: what is checked is that none hangs or crashes.
    for (int i = 0; i < 20; ++i) (void)processor.ForceFlush(core::Context::Background());
  });
  for (auto& t : threads) t.join();
  flusher.join();
  core::CancelFunc cancel;
  EXPECT_FALSE(processor.Shutdown(withTimeout(10s, cancel)));
  cancel();
  // The split between exported and dropped depends on timing, but the sum must be 8 * 500 = 4000:
  // no span is lost silently or counted twice.
  EXPECT_EQ(exporter->exported_ + processor.Dropped(), static_cast<size_t>(kThreads * kSpans));
  for (size_t size : exporter->Batches()) EXPECT_LE(size, 16u);
}

}  // namespace
}  // namespace orbiq::observability::tracing
