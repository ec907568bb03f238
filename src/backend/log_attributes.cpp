// Per-call contextual log attributes.
#include "backend/log_attributes.h"

#include <memory>
#include <mutex>
#include <utility>

#include "core/mutex.h"
#include "observability/log/logger.h"

namespace orbiq::backend {

namespace {

core::Mutex traceIDProviderMu;
std::shared_ptr<const TraceIDProvider> traceIDProvider ORBIQ_GUARDED_BY(traceIDProviderMu);

// Hands out a share of the current provider, so the caller can run it without holding the mutex,
// and a concurrent SetTraceIDProvider cannot destroy it in mid-call.
std::shared_ptr<const TraceIDProvider> currentTraceIDProvider() {
  core::MutexLock lock(traceIDProviderMu);
  return traceIDProvider;
}

}  // namespace

void SetTraceIDProvider(TraceIDProvider provider) {
  // An empty function is stored as a null pointer, which switches the trace attribute off.
  // Wrapping it before locking keeps the allocation outside the mutex.
  auto shared = provider ? std::make_shared<const TraceIDProvider>(std::move(provider)) : nullptr;
  core::MutexLock lock(traceIDProviderMu);
  traceIDProvider = std::move(shared);
}

core::Context withContextualLogAttributes(const core::Context& ctx,
                                          const PluginContext& pluginContext,
                                          std::string_view endpoint) {
  // Built in place: each text is copied once, into its value.
  observability::log::KeyValues attributes;
  attributes.reserve(10);
  // The list is flat, with keys and values alternating; appending both here keeps every key next
  // to its value.
  auto add = [&](std::string_view key, std::string_view value) {
    attributes.emplace_back(key);
    attributes.emplace_back(value);
  };
  add("pluginID", pluginContext.PluginID);
  add("endpoint", endpoint);
  if (auto provider = currentTraceIDProvider()) {
    std::string traceID = (*provider)(ctx);
    // One search rejects both "" and an all-zero identifier, since neither has a character other
    // than '0'. "00a0" passes, with a match at index 2.
    if (traceID.find_first_not_of('0') != std::string::npos) add("traceID", traceID);
  }
  // Only the data source's name and UID: its settings may hold secrets.
  if (const auto& settings = pluginContext.DataSourceInstanceSettings) {
    add("dsName", settings->Name);
    add("dsUID", settings->UID);
    // The user name goes in only together with a data source: a call without data source settings
    // gets no "uname" even when it has a user.
    if (pluginContext.User) add("uname", pluginContext.User->Name);
  }
  return observability::log::WithContextualAttributes(ctx, std::move(attributes));
}

observability::log::Value SettingsLogValue(const DataSourceInstanceSettings& settings) {
  std::map<std::string, observability::log::Value> secureKeys;
  // Only the key is read from each entry, so no secret value is ever copied into the log value.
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
