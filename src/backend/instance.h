// What the instance manager keeps per data source. An engine instance is any object derived from
// Instance; the handler interfaces of handlers.h that it also implements are found with
// dynamic_cast, and so is InstanceDisposer, which releases the instance's outside resources once
// a newer instance has replaced it. Instances are shared: the cache and every running call hold a
// reference, so disposal must be safe to repeat and must leave the object usable.
#pragma once

#include <functional>
#include <memory>

#include "backend/plugin_context.h"
#include "core/context.h"
#include "core/result.h"

namespace orbiq::backend {

class Instance {
 public:
  virtual ~Instance() = default;
};

class InstanceDisposer {
 public:
  virtual ~InstanceDisposer() = default;
  virtual void Dispose() = 0;
};

// The program's instance factory: one new instance for a data source's settings.
using InstanceFactoryFunc = std::function<core::Result<std::shared_ptr<Instance>>(
    const core::Context& ctx, const DataSourceInstanceSettings& settings)>;

}  // namespace orbiq::backend
