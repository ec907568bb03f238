// Host configuration: the map of host-wide values that arrives with every call, kept in the
// call's PluginContext and context, and compared to decide whether a cached instance is outdated.
// Immutable after construction; safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/context.h"

namespace orbiq::backend {

// Comma-separated names of the host's enabled features.
inline constexpr std::string_view kFeatureTogglesEnableKey = "OB_INSTANCE_FEATURE_TOGGLES_ENABLE";

class FeatureToggles {
 public:
  FeatureToggles() = default;
  explicit FeatureToggles(std::unordered_set<std::string> enabled) : enabled_(std::move(enabled)) {}
  // Exact, case-sensitive membership.
  bool IsEnabled(std::string_view name) const { return enabled_.count(std::string(name)) > 0; }
  const std::unordered_set<std::string>& Enabled() const { return enabled_; }

 private:
  std::unordered_set<std::string> enabled_;
};

class OrbiqCfg {
 public:
  using Map = std::unordered_map<std::string, std::string>;

  OrbiqCfg() = default;  // received without a configuration map
  explicit OrbiqCfg(Map config) : config_(std::move(config)) {}

  // The value under `key`; empty when absent.
  std::string Get(std::string_view key) const;
  // The names of kFeatureTogglesEnableKey split at every comma (pieces kept as they are, so an
  // empty piece is the empty name); none when the key is absent or empty.
  backend::FeatureToggles FeatureToggles() const;
  // Same entries, in any order (an absent map counts as empty).
  bool Equal(const OrbiqCfg& other) const;
  // Either side may be absent: two absent records are equal, absent and present are not.
  static bool Equal(const OrbiqCfg* a, const OrbiqCfg* b);

  const Map& Config() const { return config_; }

 private:
  Map config_;
};

// Attaches `cfg` to a context (the adapters do this per call).
core::Context WithOrbiqConfig(const core::Context& ctx, std::shared_ptr<const OrbiqCfg> cfg);
// The configuration attached to `ctx`, or a new empty record when it holds none.
std::shared_ptr<const OrbiqCfg> OrbiqConfigFromContext(const core::Context& ctx);

}  // namespace orbiq::backend
