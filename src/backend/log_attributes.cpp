// Per-call contextual log attributes.
#include "backend/log_attributes.h"

#include <memory>
#include <mutex>
#include <utility>

#include "observability/log/logger.h"

namespace orbiq::backend {

namespace {

std::mutex traceIDProviderMu;
std::shared_ptr<const TraceIDProvider> traceIDProvider;  // guarded by traceIDProviderMu

std::shared_ptr<const TraceIDProvider> currentTraceIDProvider() {
  std::lock_guard<std::mutex> lock(traceIDProviderMu);
  return traceIDProvider;
}

}  // namespace

void SetTraceIDProvider(TraceIDProvider provider) {
  auto shared = provider ? std::make_shared<const TraceIDProvider>(std::move(provider)) : nullptr;
  std::lock_guard<std::mutex> lock(traceIDProviderMu);
  traceIDProvider = std::move(shared);
}

core::Context withContextualLogAttributes(const core::Context& ctx,
                                          const PluginContext& pluginContext,
                                          std::string_view endpoint) {
  observability::log::KeyValues attributes{"pluginID", pluginContext.PluginID, "endpoint",
                                           endpoint};
  if (auto provider = currentTraceIDProvider()) {
    std::string traceID = (*provider)(ctx);
    if (traceID.find_first_not_of('0') != std::string::npos) {
      attributes.push_back("traceID");
      attributes.push_back(std::move(traceID));
    }
  }
  // Only the data source's name and UID: its settings may hold secrets.
  if (const auto& settings = pluginContext.DataSourceInstanceSettings) {
    attributes.insert(attributes.end(), {"dsName", settings->Name, "dsUID", settings->UID});
    if (pluginContext.User) {
      attributes.insert(attributes.end(), {"uname", pluginContext.User->Name});
    }
  }
  return observability::log::WithContextualAttributes(ctx, attributes);
}

observability::log::Value SettingsLogValue(const DataSourceInstanceSettings& settings) {
  std::map<std::string, observability::log::Value> secureKeys;
  for (const auto& entry : settings.DecryptedSecureJSONData) secureKeys[entry.first] = "[redacted]";
  return std::map<std::string, observability::log::Value>{
      {"ID", settings.ID},
      {"UID", settings.UID},
      {"Type", settings.Type},
      {"Name", settings.Name},
      {"URL", settings.URL},
      {"User", settings.User},
      {"Database", settings.Database},
      {"BasicAuthEnabled", settings.BasicAuthEnabled},
      {"BasicAuthUser", settings.BasicAuthUser},
      {"JSONData", settings.JSONData},
      {"DecryptedSecureJSONData", secureKeys},
      {"Updated", settings.Updated.FormatRFC3339Micro()},
  };
}

}  // namespace orbiq::backend
