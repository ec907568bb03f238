#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "observability/metrics/family.h"
#include "observability/metrics/registry.h"
#include "observability/metrics/text_format.h"

namespace orbiq::observability::metrics {
namespace {

// Many threads update shared and per-thread label sets (new sets appear while others are looked
// up, so the label table grows under readers) while another thread gathers and writes the text.
TEST(MetricsConcurrencyTest, UpdatesFromManyThreadsSumExactly) {
  constexpr int kThreads = 16;
  constexpr int kIterations = 4096;
  Registry registry;
  auto calls = std::make_shared<CounterVec>(Opts{.Name = "calls_total", .Help = "h"},
                                            std::vector<std::string>{"shared", "thread"});
  auto total = std::make_shared<CounterVec>(Opts{.Name = "total", .Help = "h"});
  auto level = std::make_shared<GaugeVec>(Opts{.Name = "level", .Help = "h"});
  auto latency =
      std::make_shared<HistogramVec>(Opts{.Name = "latency", .Help = "h"},
                                     std::vector<std::string>{"shared"}, Histogram::Config{{1, 2}});
  for (const auto& c :
       std::vector<std::shared_ptr<const Collector>>{calls, total, level, latency}) {
    registry.MustRegister(c);
  }

  std::atomic<bool> done{false};
  std::thread gatherer([&] {
    while (!done.load()) {
      auto families = registry.Gather();
      ASSERT_TRUE(families.ok());
      ASSERT_TRUE(TextFormat(*families).ok());
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; t++) {
    workers.emplace_back([&, t] {
      const std::string mine = std::to_string(t);
      for (int i = 0; i < kIterations; i++) {
        calls->WithLabelValues({"all", "any"}).Inc();
        calls->WithLabelValues({"per", mine}).Add(0.5);
        calls->WithLabelValues({"new", mine + "/" + std::to_string(i % 64)}).Inc();
        total->Get().Inc();
        level->Get().Add(2);
        level->Get().Dec();
        latency->WithLabelValues({"all"}).Observe(i % 3);
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  gatherer.join();

  const double n = static_cast<double>(kThreads) * kIterations;
  EXPECT_EQ(calls->WithLabelValues({"all", "any"}).Value(), n);
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(calls->WithLabelValues({"per", std::to_string(t)}).Value(), kIterations * 0.5);
    EXPECT_EQ(calls->WithLabelValues({"new", std::to_string(t) + "/0"}).Value(), kIterations / 64);
  }
  EXPECT_EQ(total->Get().Value(), n);
  EXPECT_EQ(level->Get().Value(), n);
  uint64_t atMostOne = 0;
  double sum = 0;
  for (int i = 0; i < kIterations; i++) {
    atMostOne += i % 3 <= 1;
    sum += i % 3;
  }
  HistogramData h = latency->WithLabelValues({"all"}).Read();
  EXPECT_EQ(h.Count, static_cast<uint64_t>(n));
  EXPECT_EQ(h.Buckets[0].CumulativeCount, kThreads * atMostOne);
  EXPECT_EQ(h.Buckets[1].CumulativeCount, static_cast<uint64_t>(n));
  EXPECT_EQ(h.Sum, kThreads * sum);

  auto families = registry.Gather();
  ASSERT_TRUE(families.ok());
  EXPECT_EQ((*families)[0].Name, "calls_total");
  EXPECT_EQ((*families)[0].Metrics.size(), 1u + kThreads + kThreads * 64u);
}

}  // namespace
}  // namespace orbiq::observability::metrics
