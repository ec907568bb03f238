// The context every adapted call hands its handler: the call's deadline and cancellation, its
// server span, the tenant from the "tenantid" metadata, the host configuration and the
// contextual log attributes for the endpoint. Stateless; safe from any thread.
#pragma once

#include <string_view>

#include "backend/grpcplugin/servers.h"
#include "backend/plugin_context.h"
#include "core/context.h"

namespace orbiq::backend::adapters {

// The "endpoint" log attribute of each adapted operation.
inline constexpr std::string_view EndpointQueryData = "queryData";
inline constexpr std::string_view EndpointCheckHealth = "checkHealth";
inline constexpr std::string_view EndpointCallResource = "callResource";
inline constexpr std::string_view EndpointSubscribeStream = "subscribeStream";
inline constexpr std::string_view EndpointPublishStream = "publishStream";
inline constexpr std::string_view EndpointRunStream = "runStream";

// The call's context with, in this order: its span; the tenant, which is the first "tenantid"
// metadata value when that is not empty (gRPC lower-cases the host's "tenantID"); the host
// configuration of `pluginContext` (an empty one when it has none); and the contextual log
// attributes for `pluginContext` and `endpoint`. `pluginContext` is the converted request's,
// so its configuration record is shared rather than built twice.
core::Context prepareCallContext(const grpcplugin::Call& call,
                                 const backend::PluginContext& pluginContext,
                                 std::string_view endpoint);

}  // namespace orbiq::backend::adapters
