// The engine instances of adapters-test-server: fake handlers that report what reached them (the
// instance that served the call, its cache key, the tenant and host configuration in the call's
// context) and obey commands in the request, so that a wire client can drive every adapter path.
// Safe for concurrent calls.
#pragma once

#include <memory>

#include "backend/instance.h"
#include "backend/instancemgmt/instance_provider.h"

namespace orbiq::testing {

// The factory behind the instance provider. Each instance has a serial number (1, 2, ... in
// creation order). Data-source JSON:
//   {"factoryError": "text"}   the factory fails with that text
//   {"streams": true}          the instance also serves stream calls
// `provider` computes the key an instance reports; it is set once the provider exists (a weak
// reference, as the provider owns this factory).
using ProviderSlot = std::shared_ptr<std::weak_ptr<backend::instancemgmt::InstanceProvider>>;
backend::InstanceFactoryFunc NewTestInstanceFactory(ProviderSlot provider);

}  // namespace orbiq::testing
