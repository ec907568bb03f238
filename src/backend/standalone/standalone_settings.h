// Standalone development mode: a plugin started by hand serves on TCP and leaves its address and
// process id in the plugin's folder; a copy the host starts there finds them and only points the
// host to that address. These are the settings of the two roles and the names they agree on.
// Plain data and pure functions.
#pragma once

#include <string>
#include <string_view>

namespace orbiq::backend::standalone {

struct ServerSettings {
  std::string Address;  // TCP listen address, for example ":4321"
  std::string Dir;      // the plugin's folder, where the two files go
};

struct ClientSettings {
  std::string TargetAddress;
  int TargetPID = 0;  // the standalone server's process id; 0 when unknown
};

// The files in the plugin's folder, written by the server, read by host-started copies.
inline constexpr std::string_view kAddressFileName = "standalone.txt";
inline constexpr std::string_view kPIDFileName = "pid.txt";
// The descriptor naming the plugin's executable, and its sub-folder for data-source plugins.
inline constexpr std::string_view kPluginJSONFileName = "plugin.json";
inline constexpr std::string_view kDatasourceFolderName = "datasource";

// "OB_PLUGIN_GRPC_ADDRESS_" and the plugin identifier in upper case with "-" as "_":
// OB_PLUGIN_GRPC_ADDRESS_ORBIQ_ODBC_DATASOURCE.
std::string AddressVariableName(std::string_view pluginID);

}  // namespace orbiq::backend::standalone
