/*
 * Turns the address variable, the plugin's files and the executable's location into settings for
 * the server or the client role. ServerModeEnabled and ClientModeEnabled gather the process facts,
 * and the two settings functions decide from their arguments and the files. Those return failures
 * as errors; the outer pair prints them and returns nullopt instead.
 */
#include "backend/standalone/modes.h"

#include <signal.h>

#include <climits>
#include <filesystem>

#include "backend/standalone/file_io.h"
#include "backend/standalone/internal/free_port.h"
#include "backend/standalone/plugin_root.h"
#include "backend/standalone/standalone_files.h"
#include "core/strings.h"
#include "observability/log/logger.h"

namespace orbiq::backend::standalone {

namespace {

void printError(const core::Error& err) {
  observability::log::StandardPlainTextLogger().Print("Error: " + err.message());
}

std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// A variable that is set wins even when it is empty, and the file is then not read. A missing file
// gives empty text, which ClientSettingsFor rejects.
core::Result<std::string> targetAddress(const std::string& dir,
                                        const std::optional<std::string>& addressVariable) {
  if (addressVariable) return *addressVariable;
  auto content = ReadFileIfExists(AddressFilePath(dir));
  if (!content.ok()) return core::WrapPrefix("read standalone file", content.error());
  return std::string(core::TrimSpace(content->value_or("")));
}

// One leading sign is allowed, but a sign alone is not a number. Serves only to choose the wording
// of parsePID's error.
bool isDecimal(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The range check keeps the cast to int from changing the value. "99999999999" fails it and is
// decimal, so the error says "value out of range"; "12a" gives "invalid syntax".
core::Result<int> parsePID(std::string_view text) {
  std::optional<int64_t> pid = core::ParseInt64(text);
  if (pid && *pid >= INT_MIN && *pid <= INT_MAX) return static_cast<int>(*pid);
  return core::NewError("parsing " + core::Quote(text) +
                        (isDecimal(text) ? ": value out of range" : ": invalid syntax"));
}

core::Result<int> targetPID(const std::string& dir) {
  auto content = ReadFileIfExists(PIDFilePath(dir));
  if (!content.ok()) return core::WrapPrefix("read pid file", content.error());
  const std::string raw = content->value_or("");
  std::string_view text = core::TrimSpace(raw);
  // This 0 stands for an unknown server and is a success, unlike a 0 written in the file, which is
  // refused below.
  if (text.empty()) return 0;
  auto pid = parsePID(text);
  if (!pid.ok()) return core::WrapPrefix("could not parse pid", pid.error());
  // No server writes 0 or less, and a signal to those ids would reach a whole process group (or
  // every process) instead of one.
  if (*pid <= 0 || ::kill(*pid, 0) != 0) {
    return core::NewError("standalone server is not running");
  }
  return *pid;
}

}  // namespace

core::Result<ServerSettings> ServerSettingsFor(const std::string& executablePath,
                                               const std::string& workingDir,
                                               const std::optional<std::string>& addressVariable) {
  ServerSettings settings;
  // Without a plugin root the executable's own folder serves, so Dir is set in either case.
  settings.Dir =
      FindPluginRoot(folderOf(executablePath), workingDir).value_or(folderOf(executablePath));
  if (addressVariable) {
    settings.Address = *addressVariable;
  } else {
    // A port is sought only without the variable, and gives an address such as ":4321".
    auto port = GetFreePort();
    if (!port.ok()) return core::WrapPrefix("get free port", port.error());
    settings.Address = ":" + std::to_string(*port);
  }
  return settings;
}

core::Result<ClientSettings> ClientSettingsFor(const std::string& executablePath,
                                               const std::optional<std::string>& addressVariable) {
  // Looks only beside the executable, without the root search that the server settings use.
  const std::string dir = folderOf(executablePath);
  ORBIQ_ASSIGN_OR_RETURN(std::string address, targetAddress(dir, addressVariable));
  if (address.empty()) return core::NewError("address is empty");
  ORBIQ_ASSIGN_OR_RETURN(int pid, targetPID(dir));
  return ClientSettings{.TargetAddress = std::move(address), .TargetPID = pid};
}

std::optional<ServerSettings> ServerModeEnabled(bool standaloneOption,
                                                const std::optional<std::string>& addressVariable) {
  if (!standaloneOption) return std::nullopt;
  auto executable = ExecutablePath();
  if (!executable.ok()) {
    printError(executable.error());
    return std::nullopt;
  }
  // Without a working folder the search still looks beside the executable.
  auto workingDir = WorkingDir();
  auto settings = ServerSettingsFor(*executable, workingDir.ok() ? *workingDir : std::string(),
                                    addressVariable);
  if (!settings.ok()) {
    printError(settings.error());
    return std::nullopt;
  }
  return *settings;
}

std::optional<ClientSettings> ClientModeEnabled(const std::optional<std::string>& addressVariable) {
  auto executable = ExecutablePath();
  if (!executable.ok()) {
    printError(executable.error());
    return std::nullopt;
  }
  auto settings = ClientSettingsFor(*executable, addressVariable);
  if (!settings.ok()) {
    printError(settings.error());
    return std::nullopt;
  }
  return *settings;
}

}  // namespace orbiq::backend::standalone
