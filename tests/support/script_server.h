// A throwaway database server of a test's own, made by one of the repository's server scripts
// (scripts/start-postgres.sh, scripts/start-mariadb.sh) in a new folder of its own, on a free
// port unless one is given, and stopped and removed with the object, also when the test fails.
// The script's exported variables (ORBIQ_PG_*, ORBIQ_MARIADB_*) are read back. Needs
// ORBIQ_SOURCE_DIR defined for the test binary. One thread at a time.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace orbiq::testsupport {

// A script of the repository, by its path relative to the source folder.
inline std::filesystem::path SourceFile(const std::filesystem::path& relative) {
  return std::filesystem::path(ORBIQ_SOURCE_DIR) / relative;
}

class ScriptServer {
 public:
  // `script` relative to the source folder; `prefix` the variables' prefix ("ORBIQ_PG").
  ScriptServer(std::filesystem::path script, std::string prefix)
      : script_(SourceFile(script)), prefix_(std::move(prefix)) {}
  ~ScriptServer() { Stop(); }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // Starts a server in a new folder, on `port` (empty: a free one). False when the script fails.
  bool Start(const std::string& port = "") {
    Stop();
    std::string out;
    if (!Run(prefix_ + "_DIR= " + prefix_ + "_PORT=" + port + " " + script_.string() + " start",
             &out)) {
      return false;
    }
    // Lines of the form: export NAME=value
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (line.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
      vars_[line.substr(7, eq - 7)] = line.substr(eq + 1);
    }
    return !Var(prefix_ + "_DIR").empty();
  }
  // Stops the server and removes its folder; nothing when none was started.
  void Stop() {
    if (Var(prefix_ + "_DIR").empty()) return;
    Run(script_.string() + " stop");
    vars_.clear();
  }
  // A variable the script exported ("" when it did not).
  std::string Var(const std::string& name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? "" : it->second;
  }
  // Runs a shell command with the server's folder and port in its environment; its standard
  // output into `out`. True when it exits with 0.
  bool Run(const std::string& command, std::string* out = nullptr) const {
    std::string environment;
    for (const char* name : {"_DIR", "_PORT"}) {
      const std::string value = Var(prefix_ + name);
      if (!value.empty()) environment += prefix_ + name + "=" + value + " ";
    }
    FILE* pipe = ::popen((environment + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return false;
    std::array<char, 512> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
      if (out) out->append(buffer.data(), n);
    }
    return ::pclose(pipe) == 0;
  }

 private:
  const std::filesystem::path script_;
  const std::string prefix_;
  std::map<std::string, std::string> vars_;
};

}  // namespace orbiq::testsupport
