// Fuzzes the settings reader: the input is split at the first NUL byte into the settings JSON
// and a JSON object of secure values (text keys and values). Reading must never crash, and a
// failure's text must never depend on a secure value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "plugin/connection_string.h"
#include "plugin/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  orbiq::backend::DataSourceInstanceSettings instance;
  instance.JSONData = std::string(input.substr(0, split));
  if (split != std::string_view::npos) {
    auto secure = orbiq::core::json::Parse(input.substr(split + 1));
    if (secure.ok() && secure->is_object()) {
      for (const auto& [key, value] : secure->items()) {
        if (value.is_string()) instance.DecryptedSecureJSONData[key] = value.get<std::string>();
      }
    }
  }
  auto settings = orbiq::plugin::LoadSettings(instance);
  if (!settings.ok()) {
    // A failure's text must not depend on the secret values: the same settings with every
    // secret replaced fail with the same text.
    orbiq::backend::DataSourceInstanceSettings masked = instance;
    for (auto& [key, value] : masked.DecryptedSecureJSONData) value = "masked";
    auto again = orbiq::plugin::LoadSettings(masked);
    if (again.ok() || again.error().message() != settings.error().message()) std::abort();
    return 0;
  }
  std::string connection = orbiq::plugin::BuildConnectionString(*settings);
  // Every entry is written, each ending in ";".
  if (!settings->Settings.empty() && connection.back() != ';') std::abort();
  return 0;
}
