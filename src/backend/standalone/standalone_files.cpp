/*
 * Places the server's address and process id files in a given folder and removes them again.
 * Writing and deleting both go through the same two path functions, so clean-up finds what was
 * created as long as the folder is the same.
 */
#include "backend/standalone/standalone_files.h"

#include <filesystem>

#include "backend/standalone/file_io.h"

namespace orbiq::backend::standalone {

std::string AddressFilePath(const std::string& dir) {
  return (std::filesystem::path(dir) / kAddressFileName).string();
}

std::string PIDFilePath(const std::string& dir) {
  return (std::filesystem::path(dir) / kPIDFileName).string();
}

core::Error CreateStandaloneAddressFile(std::string_view address, const std::string& dir) {
  return WriteFileAtomically(AddressFilePath(dir), address);
}

core::Error CreateStandalonePIDFile(int pid, const std::string& dir) {
  // Plain decimal text: process 4321 is stored as "4321".
  return WriteFileAtomically(PIDFilePath(dir), std::to_string(pid));
}

core::Error CleanupStandaloneAddressFile(const ServerSettings& settings) {
  return RemoveFileIfExists(AddressFilePath(settings.Dir));
}

core::Error CleanupStandalonePIDFile(const ServerSettings& settings) {
  return RemoveFileIfExists(PIDFilePath(settings.Dir));
}

}  // namespace orbiq::backend::standalone
