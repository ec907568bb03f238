// Host configuration accessors and comparison.
#include "backend/host_config.h"

namespace orbiq::backend {

std::string OrbiqCfg::Get(std::string_view key) const {
  auto it = config_.find(std::string(key));
  // An absent key and a key stored with an empty value look the same to the caller.
  return it == config_.end() ? std::string() : it->second;
}

FeatureToggles OrbiqCfg::FeatureToggles() const {
  std::string value = Get(kFeatureTogglesEnableKey);
  std::unordered_set<std::string> enabled;
  // Without this return the loop would insert the empty name for an empty value.
  if (value.empty()) return backend::FeatureToggles(std::move(enabled));
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) {
      enabled.insert(value.substr(start));
      break;
    }
    enabled.insert(value.substr(start, comma - start));
    // For "a,,b" the pieces are "a", "" and "b". After a trailing comma start equals the length,
    // which substr accepts, giving one last empty piece.
    start = comma + 1;
  }
  return backend::FeatureToggles(std::move(enabled));
}

bool OrbiqCfg::Equal(const OrbiqCfg& other) const {
  // With equal sizes and unique keys, finding each entry of this map in the other is enough; no
  // reverse pass is needed.
  if (config_.size() != other.config_.size()) return false;
  for (const auto& [key, value] : config_) {
    auto it = other.config_.find(key);
    if (it == other.config_.end() || it->second != value) return false;
  }
  return true;
}

bool OrbiqCfg::Equal(const OrbiqCfg* a, const OrbiqCfg* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equal(*b);
}

namespace {
const core::ContextKey<std::shared_ptr<const OrbiqCfg>> orbiqCfgKey;
}  // namespace

core::Context WithOrbiqConfig(const core::Context& ctx, std::shared_ptr<const OrbiqCfg> cfg) {
  return core::WithValue(ctx, orbiqCfgKey, std::move(cfg));
}

std::shared_ptr<const OrbiqCfg> OrbiqConfigFromContext(const core::Context& ctx) {
  const auto* cfg = ctx.Value(orbiqCfgKey);
  // A null pointer attached to the context counts as no configuration, so callers can dereference
  // the result unchecked.
  if (cfg == nullptr || *cfg == nullptr) return std::make_shared<const OrbiqCfg>();
  return *cfg;
}

}  // namespace orbiq::backend
