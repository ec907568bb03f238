/*
 * Covers small value types of the backend model: time ranges, health status names, the user agent
 * text and the host configuration with its feature toggles. The tests share no state. Much of the
 * weight lies on edge cases, such as reversed ranges, unknown enum values, empty settings and null
 * pointers.
 */
#include <gtest/gtest.h>

#include "backend/check_health.h"
#include "backend/host_config.h"
#include "backend/query_data.h"
#include "backend/user_agent.h"

namespace orbiq::backend {
namespace {

TEST(TimeRangeTest, Duration) {
  core::Time from = core::Time::FromUTC(2024, 3, 1, 12, 0, 0, 750000000);
  // In(7200) changes the zone offset but not the instant, so the gap from 12:00:00.75 to
  // 13:00:01.25 is 3600.5 seconds. A duration taken from local clock fields would be two hours
  // off.
  core::Time to = core::Time::FromUTC(2024, 3, 1, 13, 0, 1, 250000000).In(7200);
  EXPECT_EQ((TimeRange{from, to}.Duration()), std::chrono::nanoseconds(3600'500'000'000));
  EXPECT_EQ((TimeRange{to, from}.Duration()), std::chrono::nanoseconds(-3600'500'000'000));
  EXPECT_EQ((TimeRange{from, from}.Duration()), std::chrono::nanoseconds(0));
}

TEST(HealthStatusTest, Names) {
  EXPECT_EQ(HealthStatusString(HealthStatusUnknown), "UNKNOWN");
  EXPECT_EQ(HealthStatusString(HealthStatusOk), "OK");
  EXPECT_EQ(HealthStatusString(HealthStatusError), "ERROR");
  // Values without a name fall back to their decimal number, sign included.
  EXPECT_EQ(HealthStatusString(static_cast<HealthStatus>(7)), "7");
  EXPECT_EQ(HealthStatusString(static_cast<HealthStatus>(-1)), "-1");
}

TEST(UserAgentTest, String) {
  // The arguments come as version, architecture, system, but the text puts the system before the
  // architecture.
  EXPECT_EQ(UserAgent("10.1.0", "amd64", "linux").String(), "Orbiq/10.1.0 (linux; amd64)");
}

TEST(OrbiqCfgTest, GetAndFeatureToggles) {
  OrbiqCfg absent;
  EXPECT_EQ(absent.Get(kFeatureTogglesEnableKey), "");
  EXPECT_FALSE(absent.FeatureToggles().IsEnabled(""));

  struct Case {
    std::string value;
    std::vector<std::string> enabled;
    std::vector<std::string> disabled;
  };
  // An empty value enables nothing, not even the empty name. Otherwise the text is split at each
  // comma without trimming, and empty pieces count: "a,,b" gives "a", "" and "b".
  const std::vector<Case> cases = {
      {"", {}, {""}},
      {"a", {"a"}, {"A", "", "b"}},
      {"a,,b", {"a", "b", ""}, {"a,,b"}},
      {" a ,b", {" a ", "b"}, {"a"}},
      {"a,", {"a", ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    OrbiqCfg cfg(OrbiqCfg::Map{{std::string(kFeatureTogglesEnableKey), c.value}, {"other", "x"}});
    EXPECT_EQ(cfg.Get("other"), "x");
    EXPECT_EQ(cfg.Get("missing"), "");
    FeatureToggles toggles = cfg.FeatureToggles();
    // Comparing sizes catches extra names that neither list mentions.
    EXPECT_EQ(toggles.Enabled().size(), c.enabled.size());
    for (const auto& name : c.enabled) EXPECT_TRUE(toggles.IsEnabled(name)) << name;
    for (const auto& name : c.disabled) EXPECT_FALSE(toggles.IsEnabled(name)) << name;
  }
}

TEST(OrbiqCfgTest, Equal) {
  OrbiqCfg ab(OrbiqCfg::Map{{"a", "1"}, {"b", "2"}});
  // Filled in the opposite order to show that equality ignores insertion order.
  OrbiqCfg ba;
  {
    OrbiqCfg::Map m;
    m.emplace("b", "2");
    m.emplace("a", "1");
    ba = OrbiqCfg(std::move(m));
  }
  OrbiqCfg other(OrbiqCfg::Map{{"a", "1"}, {"b", "3"}});
  OrbiqCfg fewer(OrbiqCfg::Map{{"a", "1"}});
  OrbiqCfg empty;
  OrbiqCfg emptyMap(OrbiqCfg::Map{});
  EXPECT_TRUE(OrbiqCfg::Equal(&ab, &ba));
  EXPECT_FALSE(OrbiqCfg::Equal(&ab, &other));
  EXPECT_FALSE(OrbiqCfg::Equal(&ab, &fewer));
  // Checked in both directions because "fewer" is a subset of "ab"; comparing just the keys of the
  // first argument would wrongly accept this one.
  EXPECT_FALSE(OrbiqCfg::Equal(&fewer, &ab));
  EXPECT_TRUE(OrbiqCfg::Equal(&empty, &emptyMap));
  EXPECT_TRUE(OrbiqCfg::Equal(nullptr, nullptr));
  // Null equals null but differs from an empty configuration.
  EXPECT_FALSE(OrbiqCfg::Equal(nullptr, &empty));
  EXPECT_FALSE(OrbiqCfg::Equal(&empty, nullptr));
}

TEST(OrbiqCfgTest, ContextAccessor) {
  auto none = OrbiqConfigFromContext(core::Context::Background());
  // A context without a configuration yields an empty object rather than null, so callers can
  // dereference the result directly.
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->Config().empty());
  auto cfg = std::make_shared<const OrbiqCfg>(OrbiqCfg::Map{{"k", "v"}});
  auto ctx = WithOrbiqConfig(core::Context::Background(), cfg);
  // Compares pointers: the context hands back the same shared object, not a copy.
  EXPECT_EQ(OrbiqConfigFromContext(ctx), cfg);
  EXPECT_EQ(OrbiqConfigFromContext(ctx)->Get("k"), "v");
}

}  // namespace
}  // namespace orbiq::backend
