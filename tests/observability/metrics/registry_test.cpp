/*
 * Exercises how collectors enter a registry and how their families come back out of it. Each test
 * but the last builds its own Registry, so names taken in one do not clash with another; the last
 * reads the shared default one. Collectors are registered first and updated afterwards, and Gather
 * then asks them for their current families. Register returns an error that is true on failure, so
 * ASSERT_FALSE means success, while Gather returns a result that must be ok() before it is
 * dereferenced.
 */
#include "observability/metrics/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "observability/metrics/family.h"

namespace orbiq::observability::metrics {
namespace {

using ::testing::ElementsAre;

// Keeps the order of the families, so ElementsAre can check the sorting as well as the contents.
std::vector<std::string> names(const std::vector<MetricFamily>& families) {
  std::vector<std::string> out;
  for (const auto& f : families) out.push_back(f.Name);
  return out;
}

// A collector whose output does not match what it describes.
class InconsistentCollector final : public Collector {
 public:
  InconsistentCollector(std::vector<std::string> described, std::vector<std::string> collected)
      : described_(std::move(described)), collected_(std::move(collected)) {}
  std::vector<std::string> Describe() const override { return described_; }
  // Each family gets one default metric, because Gather leaves out families that have none and the
  // mismatch would then go unseen.
  void Collect(std::vector<MetricFamily>& out) const override {
    for (const auto& name : collected_) {
      out.push_back(MetricFamily{.Name = name, .Help = "h", .Metrics = {Metric{}}});
    }
  }

 private:
  std::vector<std::string> described_, collected_;
};

TEST(RegistryTest, GatherSortsFamiliesAndMetricsAndDropsEmptyOnes) {
  Registry registry;
  // A gauge without labels is gathered although no value was ever set, unlike the labelled counter
  // `unused`, which has no metric until WithLabelValues is called.
  auto zeta = std::make_shared<GaugeVec>(Opts{.Name = "zeta", .Help = "h"});
  auto alpha = std::make_shared<CounterVec>(Opts{.Name = "alpha_total", .Help = "h"},
                                            std::vector<std::string>{"a", "b"});
  auto unused = std::make_shared<CounterVec>(Opts{.Name = "middle_total", .Help = "h"},
                                             std::vector<std::string>{"a"});
  for (const auto& c : std::vector<std::shared_ptr<const Collector>>{zeta, alpha, unused}) {
    ASSERT_FALSE(registry.Register(c));
  }
  // Created in the order ya, xz, xb, the reverse of what is expected below, so the order can only
  // come from sorting by first label value, then second.
  alpha->WithLabelValues({"y", "a"}).Inc();
  alpha->WithLabelValues({"x", "z"}).Inc();
  alpha->WithLabelValues({"x", "b"}).Inc();

  auto families = registry.Gather();
  ASSERT_TRUE(families.ok()) << families.error().message();
  EXPECT_THAT(names(*families), ElementsAre("alpha_total", "zeta"));
  std::vector<std::string> order;
  for (const Metric& m : (*families)[0].Metrics)
    order.push_back(m.Labels[0].Value + m.Labels[1].Value);
  EXPECT_THAT(order, ElementsAre("xb", "xz", "ya"));
}

TEST(RegistryTest, RefusesATakenName) {
  Registry registry;
  ASSERT_FALSE(registry.Register(std::make_shared<GaugeVec>(Opts{.Name = "x", .Help = "h"})));
  // Type and help differ from the gauge's; the name alone is enough for a refusal.
  core::Error err = registry.Register(std::make_shared<CounterVec>(Opts{.Name = "x", .Help = "o"}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "duplicate metrics collector registration attempted: \"x\" is already registered");
  // A collector claiming one name twice, or none, is refused as well; nothing is half-registered.
  EXPECT_TRUE(registry.Register(std::make_shared<InconsistentCollector>(
      std::vector<std::string>{"y", "y"}, std::vector<std::string>{})));
  EXPECT_TRUE(registry.Register(std::make_shared<InconsistentCollector>(
      std::vector<std::string>{}, std::vector<std::string>{})));
  EXPECT_TRUE(registry.Register(nullptr));
  // This succeeds only if the refused collector that described "y" twice left no claim on the name
  // behind.
  EXPECT_FALSE(registry.Register(std::make_shared<GaugeVec>(Opts{.Name = "y", .Help = "h"})));
  EXPECT_THROW(registry.MustRegister(std::make_shared<GaugeVec>(Opts{.Name = "y", .Help = "h"})),
               core::ProgrammingError);
}

TEST(RegistryTest, GatherFailsOnFamiliesThatWereNotDescribed) {
  struct Case {
    std::vector<std::string> described, collected;
    std::string want;
  };
  // Registration succeeds in both cases, since it sees only the described names; the mismatch
  // shows when Gather collects.
  for (const Case& c : {
           Case{{"a"}, {"b"}, "collected metric family \"b\" was not registered"},
           Case{{"a"}, {"a", "a"}, "collected metric family \"a\" more than once"},
       }) {
    Registry registry;
    ASSERT_FALSE(
        registry.Register(std::make_shared<InconsistentCollector>(c.described, c.collected)));
    auto families = registry.Gather();
    ASSERT_FALSE(families.ok());
    EXPECT_EQ(families.error().message(), c.want);
  }
}

TEST(RegistryTest, DefaultRegistryCarriesTheProcessMetrics) {
  auto families = DefaultRegistry().Gather();
  ASSERT_TRUE(families.ok());
  std::vector<std::string> got = names(*families);
  for (const char* name : {"process_cpu_seconds_total", "process_open_fds", "process_max_fds",
                           "process_resident_memory_bytes", "process_start_time_seconds",
                           "process_virtual_memory_bytes", "process_virtual_memory_max_bytes"}) {
    EXPECT_NE(std::find(got.begin(), got.end(), name), got.end()) << name;
  }
  // Both calls must give the same object, or metrics registered through one would be absent from
  // the other.
  EXPECT_EQ(&DefaultRegistry(), &DefaultRegistry());
}

}  // namespace
}  // namespace orbiq::observability::metrics
