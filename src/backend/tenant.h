// The tenant identifier of a call. The adapters attach it when the call's gRPC metadata carries
// a non-empty "tenantid" value; the instance cache keys instances by it and tracing records it.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"

namespace orbiq::backend {

core::Context WithTenantID(const core::Context& ctx, std::string tenantID);
// The attached tenant identifier, or "" when the call has none.
std::string_view TenantIDFromContext(const core::Context& ctx);

}  // namespace orbiq::backend
