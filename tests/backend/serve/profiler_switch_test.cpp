/*
 * Checks how four environment variables decide whether the profiler is enabled and on which port.
 * The test hands the variables over from a map through a callback, so each case states its whole
 * environment.
 */
#include "backend/serve/profiler_switch.h"

#include <gtest/gtest.h>

#include <map>

namespace orbiq::backend::serve {
namespace {

TEST(ProfilerSwitchTest, FourVariablesDecideSwitchAndPort) {
  using Env = std::map<std::string, std::string>;
  // The older switch decides whenever it is set, even to empty text or another plugin's name; the
  // newer one counts only when the older is unset, and must be exactly "true". The port is settled
  // separately: older variable, then newer, then 6060. An older port set to empty text still wins
  // over 7070 and gives an empty port.
  const struct {
    const char* name;
    Env env;
    bool enabled;
    std::string port;
  } cases[] = {
      {"nothing set", {}, false, ""},
      {"older switch names the plugin", {{"OB_PLUGINS_PROFILER", "my-plugin"}}, true, "6060"},
      {"older switch names another plugin, newer says true",
       {{"OB_PLUGINS_PROFILER", "other"}, {"OB_PLUGIN_PROFILING_ENABLED", "true"}}, false, ""},
      {"older switch set to empty text wins",
       {{"OB_PLUGINS_PROFILER", ""}, {"OB_PLUGIN_PROFILING_ENABLED", "true"}}, false, ""},
      {"newer switch exactly true", {{"OB_PLUGIN_PROFILING_ENABLED", "true"}}, true, "6060"},
      {"newer switch in capitals", {{"OB_PLUGIN_PROFILING_ENABLED", "TRUE"}}, false, ""},
      {"newer port", {{"OB_PLUGIN_PROFILING_ENABLED", "true"}, {"OB_PLUGIN_PROFILING_PORT", "7070"}},
       true, "7070"},
      {"older port first",
       {{"OB_PLUGINS_PROFILER", "my-plugin"},
        {"OB_PLUGINS_PROFILER_PORT", "8080"},
        {"OB_PLUGIN_PROFILING_PORT", "7070"}},
       true, "8080"},
      {"older port empty: any port",
       {{"OB_PLUGIN_PROFILING_ENABLED", "true"},
        {"OB_PLUGINS_PROFILER_PORT", ""},
        {"OB_PLUGIN_PROFILING_PORT", "7070"}},
       true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfilerSettings settings =
        getProfilerSettings("my-plugin", [&](const char* name) -> std::optional<std::string> {
          auto it = c.env.find(name);
          // Unset must come back as nullopt, not as empty text, because the two lead to different
          // results.
          if (it == c.env.end()) return std::nullopt;
          return it->second;
        });
    EXPECT_EQ(settings.enabled, c.enabled);
    EXPECT_EQ(settings.port, c.port);
  }
}

}  // namespace
}  // namespace orbiq::backend::serve
