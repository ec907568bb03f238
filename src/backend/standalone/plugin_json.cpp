#include "backend/standalone/plugin_json.h"

#include <filesystem>
#include <string_view>

#include "backend/standalone/file_io.h"
#include "backend/standalone/standalone_settings.h"
#include "core/json.h"

namespace orbiq::backend::standalone {

core::Result<std::string> GetStringValueFromJSON(const std::string& path, const std::string& key) {
  ORBIQ_ASSIGN_OR_RETURN(std::string text, ReadFile(path));
  ORBIQ_ASSIGN_OR_RETURN(core::json::Json document, core::json::Parse(text));
  if (!document.is_object()) {
    return core::NewError("json: cannot unmarshal " + std::string(core::json::KindName(document)) +
                          " into an object");
  }
  auto it = document.find(key);
  // The order matters: the iterator is tested before it is used, and the type before get_ref,
  // which needs a string.
  if (it == document.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return core::NewError("plugin.json is missing: " + key);
  }
  return it->get<std::string>();
}

core::Result<std::string> GetExecutableFromPluginJSON(const std::string& dir) {
  const std::filesystem::path root(dir);
  auto executable = GetStringValueFromJSON((root / kPluginJSONFileName).string(), "executable");
  if (executable.ok()) return executable;

  auto nested = GetStringValueFromJSON(
      (root / kDatasourceFolderName / kPluginJSONFileName).string(), "executable");
  // Reports the root descriptor's failure, as the nested one is only a fallback.
  if (!nested.ok()) return executable.error();
  constexpr std::string_view kParent = "../";
  if (!std::string_view(*nested).starts_with(kParent)) {
    return core::NewError("datasource should reference executable in root folder");
  }
  // "../" alone names no executable; an empty name would match every process.
  if (nested->size() == kParent.size()) return core::NewError("plugin.json is missing: executable");
  // "../orbiq-odbc-datasource" becomes "orbiq-odbc-datasource", a name relative to the root
  // folder.
  return nested->substr(kParent.size());
}

}  // namespace orbiq::backend::standalone
