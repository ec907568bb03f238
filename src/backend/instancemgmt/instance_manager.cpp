#include "backend/instancemgmt/instance_manager.h"

#include <functional>

#include "backend/instancemgmt/delayed_tasks.h"
#include "backend/instancemgmt/locker.h"
#include "core/insert_only_table.h"
#include "core/mutex.h"

namespace orbiq::backend::instancemgmt {
namespace {

// The cache: one slot per key, made on first use, each with the key's lock from the manager's
// locker. A slot's entry is read under that lock's read side and replaced under its write side.
class InstanceCache {
 public:
  struct Slot {
    Slot(const CacheKey& k, core::SharedMutex& l) : key(k), lock(l) {}
    const CacheKey key;
    core::SharedMutex& lock;
    std::shared_ptr<const CachedInstance> entry ORBIQ_GUARDED_BY(lock);
  };

  Slot& SlotFor(const CacheKey& key, Locker& locker) {
    const auto matches = [&key](const Slot& slot) { return slot.key == key; };
    const size_t hash = std::hash<CacheKey>{}(key);
    if (Slot* slot = slots_.Find(hash, matches)) return *slot;
    return slots_.FindOrInsert(hash, matches, key, locker.For(key));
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

    InstanceCache::Slot& slot = cache_.SlotFor(key, locker_);
    std::shared_ptr<const CachedInstance> cached;
    {
      core::ReaderLock read(slot.lock);
      cached = slot.entry;
    }
    if (cached && !provider_->NeedsUpdate(ctx, pluginContext, *cached)) return cached->instance;

    core::WriterLock write(slot.lock);
    cached = slot.entry;
    if (cached && !provider_->NeedsUpdate(ctx, pluginContext, *cached)) return cached->instance;

    // The outdated entry is retired only once its successor exists: a failing factory leaves
    // it cached, undisposed and counted, and the next call tries again.
    ORBIQ_ASSIGN_OR_RETURN(std::shared_ptr<Instance> instance,
                           provider_->NewInstance(ctx, pluginContext));
    slot.entry = newEntry(pluginContext, instance);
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
