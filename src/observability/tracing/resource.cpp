/*
 * Builds the attribute set that describes the process behind the exported spans, from compile-time
 * facts, two OpenTelemetry variables and the caller's own attributes. Nothing is cached, so each
 * call reads its lookup again.
 */
#include "observability/tracing/resource.h"

#include <fmt/format.h>

#include <string>

#include "core/strings.h"
#include "observability/tracing/internal/text.h"

namespace orbiq::observability::tracing {

namespace {

// A repeated key keeps its first position and takes the last value: "a=1,b=2,a=3" gives a=3, b=2.
void put(Attributes& attributes, std::string key, AttributeValue value) {
  for (Attribute& existing : attributes) {
    if (existing.key == key) {
      existing.value = std::move(value);
      return;
    }
  }
  attributes.push_back({std::move(key), std::move(value)});
}

std::string compilerName() {
#if defined(__clang__)
  return "clang";
#else
  return "gcc";
#endif
}

}  // namespace

Attributes RuntimeAttributes() {
  return {
      {"process.runtime.name", compilerName()},
      {"process.runtime.version", __VERSION__},
      {"process.runtime.description",
       fmt::format("{} {}, C++ {}", compilerName(), __VERSION__, __cplusplus)},
      {"telemetry.sdk.language", "cpp"},
      {"telemetry.sdk.name", kLibraryName},
      {"telemetry.sdk.version", kLibraryVersion},
  };
}

Attributes EnvironmentResourceAttributes(const core::Environment& lookup) {
  Attributes attributes;
  if (auto list = lookup("OTEL_RESOURCE_ATTRIBUTES")) {
    for (std::string_view entry : SplitText(*list, ',')) {
      // Cutting at the first "=" leaves later ones in the value: "k=a=b" gives key "k", value
      // "a=b".
      size_t equals = entry.find('=');
      if (equals == std::string_view::npos) continue;
      std::string_view key = core::TrimSpace(entry.substr(0, equals));
      // Trimming comes before decoding, so white space written as %20 survives. The key is not
      // decoded.
      auto value = PercentDecode(core::TrimSpace(entry.substr(equals + 1)));
      // A bad escape costs only its own entry.
      if (key.empty() || !value) continue;
      put(attributes, std::string(key), std::move(*value));
    }
  }
  // Runs after the list so that it replaces a service.name found there.
  if (auto name = lookup("OTEL_SERVICE_NAME"); name && !name->empty()) {
    put(attributes, "service.name", *name);
  }
  return attributes;
}

Resource NewResource(const Attributes& program, const core::Environment& lookup) {
  return Resource{MergeAttributes(MergeAttributes(program, RuntimeAttributes()),
                                  EnvironmentResourceAttributes(lookup))};
}

}  // namespace orbiq::observability::tracing
