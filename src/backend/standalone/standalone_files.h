// The standalone server's two files in the plugin's folder: "standalone.txt" with its listen
// address and "pid.txt" with its process id, both without a line feed, mode 0600, each replaced
// in one step. Plain functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "backend/standalone/standalone_settings.h"
#include "core/error.h"

namespace orbiq::backend::standalone {

core::Error CreateStandaloneAddressFile(std::string_view address, const std::string& dir);
core::Error CreateStandalonePIDFile(int pid, const std::string& dir);

// Delete the file in settings.Dir; a missing file is no failure.
core::Error CleanupStandaloneAddressFile(const ServerSettings& settings);
core::Error CleanupStandalonePIDFile(const ServerSettings& settings);

// Where the files of `dir` are.
std::string AddressFilePath(const std::string& dir);
std::string PIDFilePath(const std::string& dir);

}  // namespace orbiq::backend::standalone
