// The per-call contextual log attributes that the handler adapters attach to a call's context:
// "pluginID", "endpoint", "traceID" (when tracing knows one), "dsName", "dsUID", "uname".
// Never any settings value beyond the data source's name and UID.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "backend/plugin_context.h"
#include "core/context.h"
#include "observability/log/logger.h"

namespace orbiq::backend {

// The trace identifier of the span in `ctx` as 32 lower-case hex digits, or "" when there is
// none or it is all zero. Tracing installs it at start-up; before that no "traceID" is added.
using TraceIDProvider = std::function<std::string(const core::Context& ctx)>;
void SetTraceIDProvider(TraceIDProvider provider);

core::Context withContextualLogAttributes(const core::Context& ctx,
                                          const PluginContext& pluginContext,
                                          std::string_view endpoint);

// A log form of data-source settings: every plain field, and of the secret settings only their
// keys (each value shown as "[redacted]"). The only sanctioned way to log a settings record.
observability::log::Value SettingsLogValue(const DataSourceInstanceSettings& settings);

}  // namespace orbiq::backend
