// The resource of exported spans: the program's attributes over a description of the runtime and
// of this tracing library, over the standard OpenTelemetry resource variables. Pure functions.
#pragma once

#include "core/environment.h"
#include "observability/tracing/attribute.h"
#include "observability/tracing/span.h"

namespace orbiq::observability::tracing {

// The name and version this tracing library reports as telemetry.sdk.* and as its scope.
inline constexpr const char* kLibraryName = "orbiq-tracing";
inline constexpr const char* kLibraryVersion = "1.0.0";

// process.runtime.* and telemetry.sdk.* of this build.
Attributes RuntimeAttributes();

// OTEL_RESOURCE_ATTRIBUTES ("key=value,..." with percent-encoded values; malformed entries
// skipped, a later key wins) with OTEL_SERVICE_NAME as service.name over it.
Attributes EnvironmentResourceAttributes(const core::Environment& lookup);

// `program` wins over the runtime description, which wins over the environment.
Resource NewResource(const Attributes& program, const core::Environment& lookup);

}  // namespace orbiq::observability::tracing
