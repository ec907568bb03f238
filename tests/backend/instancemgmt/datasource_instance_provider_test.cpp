/*
 * Calls a data source instance provider directly, without a manager around it. The tests cover its
 * three jobs: building the cache key for a call, deciding whether a cached instance is outdated,
 * and making a new instance while counting the attempt. The last tests look at the two instance
 * metrics, first on a registry of their own and then on the default one.
 */
#include "backend/instancemgmt/datasource_instance_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/tenant.h"
#include "observability/metrics/text_format.h"
#include "test_instances.h"

namespace orbiq::backend::instancemgmt {
namespace {

using testing::ContextFor;
using testing::RecordingFactory;
using testing::TestMetrics;
using ::testing::ThrowsMessage;

class ProviderFixture : public ::testing::Test {
 protected:
  TestMetrics metrics_;
  RecordingFactory factory_;
  // Must stay the last member: members are built in declaration order, and this one takes both
  // metrics_ and factory_.
  DataSourceInstanceProvider provider_{factory_.Func(), metrics_.metrics};
};

// Without a tenant the key is the number 7, and with one it is the text "t1#7". Equal data source
// IDs of different tenants therefore get separate cache entries. Missing settings give an error,
// not a key.
TEST_F(ProviderFixture, KeysSeparateTenantsFromPlainIDs) {
  const core::Context plain = core::Context::Background();
  const core::Context tenant1 = WithTenantID(plain, "t1");
  const core::Context tenant2 = WithTenantID(plain, "t2");
  const PluginContext ds7 = ContextFor(7);

  EXPECT_EQ(*provider_.GetKey(plain, ds7), CacheKey(int64_t{7}));
  EXPECT_EQ(*provider_.GetKey(tenant1, ds7), CacheKey(std::string("t1#7")));
  EXPECT_NE(*provider_.GetKey(tenant1, ds7), *provider_.GetKey(tenant2, ds7));
  // A tenant whose key text reads like a number still differs from the plain ID.
  EXPECT_NE(*provider_.GetKey(WithTenantID(plain, "7"), ContextFor(7)), CacheKey(int64_t{7}));
  EXPECT_EQ(CacheKeyString(*provider_.GetKey(tenant1, ds7)), "t1#7");
  EXPECT_EQ(CacheKeyString(CacheKey(int64_t{-3})), "-3");

  auto missing = provider_.GetKey(plain, PluginContext{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "data source instance settings cannot be nil");
}

// Updated is tested for difference and not for order, so 99 against a cached 100 asks for an
// update just as 101 does. Host configurations are compared entry by entry, and an absent one
// differs from one that is present but empty.
TEST_F(ProviderFixture, NeedsUpdateWhenSettingsOrHostConfigurationChange) {
  const OrbiqCfg::Map ab = {{"a", "1"}, {"b", "2"}};
  OrbiqCfg::Map ba;  // the same entries, inserted the other way round
  ba.emplace("b", "2");
  ba.emplace("a", "1");
  const OrbiqCfg::Map abc = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  const OrbiqCfg::Map changed = {{"a", "1"}, {"b", "x"}};
  // Passed by address it means a configuration without entries; leaving the argument out means no
  // configuration at all.
  const OrbiqCfg::Map empty;

  struct Case {
    const char* name;
    PluginContext cached, call;
    bool want;
  };
  PluginContext otherZone = ContextFor(7, 100);
  // Changes the zone but not the instant, which stays at Unix time 100.
  otherZone.DataSourceInstanceSettings->Updated = core::Time::FromUnix(100).In(3600);
  for (const Case& c : {
           Case{"same settings", ContextFor(7, 100), ContextFor(7, 100), false},
           Case{"later Updated", ContextFor(7, 100), ContextFor(7, 101), true},
           Case{"earlier Updated", ContextFor(7, 100), ContextFor(7, 99), true},
           Case{"same instant in another zone", ContextFor(7, 100), otherZone, false},
           Case{"both configurations absent", ContextFor(7), ContextFor(7), false},
           Case{"configuration appears", ContextFor(7), ContextFor(7, 1, &empty), true},
           Case{"configuration disappears", ContextFor(7, 1, &empty), ContextFor(7), true},
           Case{"same entries, other order", ContextFor(7, 1, &ab), ContextFor(7, 1, &ba), false},
           Case{"one key gained", ContextFor(7, 1, &ab), ContextFor(7, 1, &abc), true},
           Case{"one key lost", ContextFor(7, 1, &abc), ContextFor(7, 1, &ab), true},
           Case{"value changed", ContextFor(7, 1, &ab), ContextFor(7, 1, &changed), true},
       }) {
    // No instance is given, so the answer has to come from comparing the two contexts alone.
    CachedInstance cached{.PluginContext = c.cached, .instance = nullptr};
    EXPECT_EQ(provider_.NeedsUpdate(core::Context::Background(), c.call, cached), c.want) << c.name;
  }
}

// The counter goes up before the factory is called, so the first run already sees 1. The failed
// attempt for ID 2 still brings it to 2.
TEST_F(ProviderFixture, NewInstanceCountsEveryAttemptBeforeTheFactoryRuns) {
  // -1 is no possible count, so it would remain if the factory had not run.
  double countSeenByFactory = -1;
  DataSourceInstanceProvider provider(
      [&](const core::Context&,
          const DataSourceInstanceSettings& settings) -> core::Result<std::shared_ptr<Instance>> {
        countSeenByFactory = metrics_.Created();
        if (settings.ID == 2) return core::NewError("boom");
        return std::shared_ptr<Instance>(std::make_shared<testing::DisposableInstance>(settings));
      },
      metrics_.metrics);
  PluginContext pc = ContextFor(1);
  auto made = provider.NewInstance(core::Context::Background(), pc);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(countSeenByFactory, 1);
  auto* instance = dynamic_cast<testing::DisposableInstance*>(made->get());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->settings.Name, "ds1");
  // A different address shows that the instance holds its own settings and does not point back
  // into the call's plugin context.
  EXPECT_NE(&instance->settings, pc.DataSourceInstanceSettings.get());

  auto failed = provider.NewInstance(core::Context::Background(), ContextFor(2));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "boom");
  EXPECT_EQ(metrics_.Created(), 2);
  EXPECT_EQ(metrics_.Active(), 0);  // the provider only counts attempts

  // An empty factory is refused in the constructor, not at the first NewInstance call.
  EXPECT_THAT([&] { DataSourceInstanceProvider(nullptr, metrics_.metrics); },
              ThrowsMessage<core::ProgrammingError>("fn cannot be nil"));
}

// Registering is enough to export both families with value 0, before any instance exists.
TEST(InstanceMetricsTest, RegisteredWithHelpAndZero) {
  observability::metrics::Registry registry;
  RegisterInstanceMetrics(registry);
  auto families = registry.Gather();
  ASSERT_TRUE(families.ok());
  EXPECT_EQ(*observability::metrics::TextFormat(*families),
            "# HELP plugins_active_instances The number of active plugin instances\n"
            "# TYPE plugins_active_instances gauge\n"
            "plugins_active_instances 0\n"
            "# HELP plugins_datasource_instances_total The total number of data source "
            "instances created\n"
            "# TYPE plugins_datasource_instances_total counter\n"
            "plugins_datasource_instances_total 0\n");
  // The names are already taken on this registry, so registering twice is a programming error and
  // throws.
  EXPECT_THROW(RegisterInstanceMetrics(registry), core::ProgrammingError);
}

TEST(InstanceMetricsTest, DefaultPairLivesOnTheDefaultRegistry) {
  InstanceMetrics a = DefaultInstanceMetrics();
  // Repeated calls hand out the same gauge, so separate users of the default pair add to one
  // number.
  EXPECT_EQ(a.activeInstances, DefaultInstanceMetrics().activeInstances);
  auto families = observability::metrics::DefaultRegistry().Gather();
  ASSERT_TRUE(families.ok());
  int found = 0;
  for (const auto& f : *families) {
    // Each comparison adds 0 or 1. Other families may live on the default registry, so only these
    // two names are counted.
    found += f.Name == "plugins_active_instances" || f.Name == "plugins_datasource_instances_total";
  }
  EXPECT_EQ(found, 2);
}

}  // namespace
}  // namespace orbiq::backend::instancemgmt
