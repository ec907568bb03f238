#include "backend/standalone/standalone_settings.h"

#include <cctype>

namespace orbiq::backend::standalone {

std::string AddressVariableName(std::string_view pluginID) {
  std::string name = "OB_PLUGIN_GRPC_ADDRESS_";
  for (char c : pluginID) {
    name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

}  // namespace orbiq::backend::standalone
