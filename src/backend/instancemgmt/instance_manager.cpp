#include "backend/instancemgmt/instance_manager.h"

#include <functional>

#include "backend/instancemgmt/delayed_tasks.h"
#include "backend/instancemgmt/locker.h"
#include "core/insert_only_table.h"

namespace orbiq::backend::instancemgmt {
namespace {

// The cache: one slot per key, made on the first store. A slot's entry is read under the key's
// read lock and replaced under its write lock, both taken from the manager's locker.
class InstanceCache {
  struct Slot {
    explicit Slot(const CacheKey& k) : key(k) {}
    const CacheKey key;
    std::shared_ptr<const CachedInstance> entry;  // guarded by the key's lock
  };
  static auto matcher(const CacheKey& key) {
    return [&key](const Slot& slot) { return slot.key == key; };
  }

 public:
  std::shared_ptr<const CachedInstance> Load(const CacheKey& key) const {
    const Slot* slot = slots_.Find(std::hash<CacheKey>{}(key), matcher(key));
    return slot == nullptr ? nullptr : slot->entry;
  }
  void Store(const CacheKey& key, std::shared_ptr<const CachedInstance> entry) {
    slots_.FindOrInsert(std::hash<CacheKey>{}(key), matcher(key), key).entry = std::move(entry);
  }

 private:
  core::InsertOnlyTable<Slot> slots_;
};

// A cache entry on cache lines of its own: every call for the key reads it and changes its
// reference count, which must not share a line with another key's entry.
std::shared_ptr<const CachedInstance> newEntry(const backend::PluginContext& pluginContext,
                                               std::shared_ptr<Instance> instance) {
  struct alignas(64) Padded {
    CachedInstance entry;
  };
  auto padded = std::make_shared<const Padded>(
      Padded{CachedInstance{.PluginContext = pluginContext, .instance = std::move(instance)}});
  return std::shared_ptr<const CachedInstance>(padded, &padded->entry);
}

class CachingInstanceManager final : public InstanceManager {
 public:
  CachingInstanceManager(std::shared_ptr<InstanceProvider> provider, ManagerOptions options)
      : provider_(std::move(provider)),
        disposeDelay_(options.DisposeDelay),
        metrics_(options.Metrics ? *options.Metrics : DefaultInstanceMetrics()) {
    if (!provider_) throw core::ProgrammingError("provider cannot be nil");
  }

  core::Error Do(const core::Context& ctx, const backend::PluginContext& pluginContext,
                 const Callback& fn) override {
    if (!fn) throw core::ProgrammingError("fn cannot be nil");
    ORBIQ_ASSIGN_OR_RETURN(std::shared_ptr<Instance> instance, Get(ctx, pluginContext));
    fn(instance);
    return {};
  }

  core::Result<std::shared_ptr<Instance>> Get(
      const core::Context& ctx, const backend::PluginContext& pluginContext) override {
    ORBIQ_ASSIGN_OR_RETURN(CacheKey key, provider_->GetKey(ctx, pluginContext));

    std::shared_ptr<const CachedInstance> cached;
    locker_.RLock(key);
    cached = cache_.Load(key);
    locker_.RUnlock(key);
    if (cached && !provider_->NeedsUpdate(ctx, pluginContext, *cached)) return cached->instance;

    locker_.Lock(key);
    struct Unlock {
      Locker& l;
      const CacheKey& k;
      ~Unlock() { l.Unlock(k); }
    } unlock{locker_, key};

    cached = cache_.Load(key);
    if (cached && !provider_->NeedsUpdate(ctx, pluginContext, *cached)) return cached->instance;

    // The outdated entry is retired only once its successor exists: a failing factory leaves
    // it cached, undisposed and counted, and the next call tries again.
    ORBIQ_ASSIGN_OR_RETURN(std::shared_ptr<Instance> instance,
                           provider_->NewInstance(ctx, pluginContext));
    cache_.Store(key, newEntry(pluginContext, instance));
    metrics_.activeInstances->Inc();
    if (cached) retire(cached->instance);
    return instance;
  }

 private:
  void retire(std::shared_ptr<Instance> old) {
    if (dynamic_cast<InstanceDisposer*>(old.get()) == nullptr) {
      metrics_.activeInstances->Dec();
      return;
    }
    observability::metrics::Gauge* active = metrics_.activeInstances;
    disposals_.RunAfter(disposeDelay_, [old = std::move(old), active] {
      dynamic_cast<InstanceDisposer&>(*old).Dispose();
      active->Dec();
    });
  }

  Locker locker_;
  const std::shared_ptr<InstanceProvider> provider_;
  InstanceCache cache_;
  const core::Duration disposeDelay_;
  const InstanceMetrics metrics_;
  DelayedTasks disposals_;  // last: destroyed first, running what is still pending
};

}  // namespace

std::unique_ptr<InstanceManager> NewInstanceManager(std::shared_ptr<InstanceProvider> provider,
                                                    ManagerOptions options) {
  return std::make_unique<CachingInstanceManager>(std::move(provider), std::move(options));
}

}  // namespace orbiq::backend::instancemgmt
