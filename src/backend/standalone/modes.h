// The two standalone roles a start-up may take, decided once from the "standalone" option, the
// address variable (OB_PLUGIN_GRPC_ADDRESS_<plugin>, read by the start-up) and the files in the
// plugin's folder. A problem on the way is written as an
// "Error: ..." line through the plain-text logger and the role is not taken, so the start-up
// falls back to the next mode. Call from the main thread at start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/standalone/standalone_settings.h"
#include "core/result.h"

namespace orbiq::backend::standalone {

// With the "standalone" option: the plugin root as the folder and the address variable's value
// (when set, even to empty text; nullopt when unset) or ":" and a free port.
std::optional<ServerSettings> ServerModeEnabled(bool standaloneOption,
                                                const std::optional<std::string>& addressVariable);

// Whatever the options: the address variable's value, else the content of "standalone.txt"
// beside the executable, and the id in "pid.txt" there, which must name a running process (a
// missing or empty "pid.txt" gives 0, an unknown server; an id of 0 or below is none running).
std::optional<ClientSettings> ClientModeEnabled(const std::optional<std::string>& addressVariable);

// The decisions over explicit inputs. `addressVariable` is the variable's value, nullopt when
// unset; an empty `workingDir` is an unknown one.
core::Result<ServerSettings> ServerSettingsFor(const std::string& executablePath,
                                               const std::string& workingDir,
                                               const std::optional<std::string>& addressVariable);
core::Result<ClientSettings> ClientSettingsFor(const std::string& executablePath,
                                               const std::optional<std::string>& addressVariable);

}  // namespace orbiq::backend::standalone
