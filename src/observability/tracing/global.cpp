/*
 * Keeps the process-wide tracing objects in one record, built on first use and guarded by one
 * mutex. Getters copy a shared pointer out under the lock, so the object a caller holds stays
 * alive when another is installed. The default tracer is set on its own: installing a provider
 * does not change it.
 */
#include "observability/tracing/global.h"

#include <mutex>
#include <utility>

#include "core/mutex.h"
#include "observability/tracing/contextual_tracer.h"

namespace orbiq::observability::tracing {

namespace {

// Gives callers a working propagator before one is installed: contexts pass through untouched and
// no header is written.
class Silent : public TextMapPropagator {
 public:
  core::Context Extract(const core::Context& ctx, const TextMapCarrier&) const override {
    return ctx;
  }
  void Inject(const core::Context&, TextMapCarrier&) const override {}
  std::vector<std::string> Fields() const override { return {}; }
};

struct Globals {
  core::Mutex mu;
  std::shared_ptr<Provider> provider ORBIQ_GUARDED_BY(mu) = NoopProvider();
  std::shared_ptr<const TextMapPropagator> propagator ORBIQ_GUARDED_BY(mu) =
      std::make_shared<Silent>();
  // The null lookup makes ContextualTracer skip the tenant step.
  std::shared_ptr<Tracer> defaultTracer ORBIQ_GUARDED_BY(mu) =
      std::make_shared<ContextualTracer>(NoopProvider()->Tracer(""), nullptr);
};

// Never destroyed: the batch processor's thread may still run while the process exits.
Globals& globals() {
  static Globals* instance = new Globals();
  return *instance;
}

}  // namespace

void InitGlobalTracerProvider(std::shared_ptr<Provider> provider,
                              std::shared_ptr<const TextMapPropagator> propagator) {
  Globals& g = globals();
  // One lock covers both writes, but a reader calling both getters locks twice, so it can get a
  // provider and a propagator from different installs.
  core::MutexLock lock(g.mu);
  g.provider = std::move(provider);
  g.propagator = std::move(propagator);
}

std::shared_ptr<Provider> GetTracerProvider() {
  Globals& g = globals();
  core::MutexLock lock(g.mu);
  return g.provider;
}

std::shared_ptr<const TextMapPropagator> GetTextMapPropagator() {
  Globals& g = globals();
  core::MutexLock lock(g.mu);
  return g.propagator;
}

std::shared_ptr<Tracer> DefaultTracer() {
  Globals& g = globals();
  core::MutexLock lock(g.mu);
  return g.defaultTracer;
}

void SetDefaultTracer(std::shared_ptr<Tracer> tracer) {
  Globals& g = globals();
  core::MutexLock lock(g.mu);
  g.defaultTracer = std::move(tracer);
}

}  // namespace orbiq::observability::tracing
