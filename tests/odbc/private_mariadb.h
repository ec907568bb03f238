// A MariaDB server of a test's own, for tests that restart it (the shared test server serves
// other tests at the same time): made with scripts/start-mariadb.sh on a free port in a folder
// named after the test process, and stopped and removed with the object, also when the test
// fails. Needs ORBIQ_SOURCE_DIR defined for the test binary. One thread at a time.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace orbiq::testsupport {

class PrivateMariadb {
 public:
  PrivateMariadb()
      : environment_("ORBIQ_MARIADB_DIR=/tmp/orbiq-mariadb-private-" + std::to_string(::getpid()) +
                     " ") {
    started_ = start("ORBIQ_MARIADB_PORT= ");
  }
  ~PrivateMariadb() { stop(); }
  PrivateMariadb(const PrivateMariadb&) = delete;
  PrivateMariadb& operator=(const PrivateMariadb&) = delete;

  bool Started() const { return started_; }
  // Stops the server and starts a fresh one on the same port, with the same login: every
  // connection to the old one is gone.
  bool Restart() {
    const std::string port = Var("ORBIQ_MARIADB_PORT");
    stop();
    started_ = start("ORBIQ_MARIADB_PORT=" + port + " ");
    return started_;
  }
  // The connection string of MariaDB Connector/ODBC for this server.
  std::string ConnectionString() const {
    return "Driver=MariaDB Unicode;Server=" + Var("ORBIQ_MARIADB_HOST") +
           ";Port=" + Var("ORBIQ_MARIADB_PORT") + ";Database=" + Var("ORBIQ_MARIADB_DATABASE") +
           ";Uid=" + Var("ORBIQ_MARIADB_USER") + ";Pwd=" + Var("ORBIQ_MARIADB_PASSWORD") + ";";
  }

 private:
  std::string Var(const std::string& name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? "" : it->second;
  }
  bool start(const std::string& port) {
    std::string out;
    if (!run(port + std::string(ORBIQ_SOURCE_DIR) + "/scripts/start-mariadb.sh start", &out)) {
      return false;
    }
    // Lines of the form: export NAME=value
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (line.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
      vars_[line.substr(7, eq - 7)] = line.substr(eq + 1);
    }
    return true;
  }
  void stop() { run(std::string(ORBIQ_SOURCE_DIR) + "/scripts/start-mariadb.sh stop"); }
  // Runs a command with the server's folder; its standard output into `out`.
  bool run(const std::string& command, std::string* out = nullptr) const {
    FILE* pipe = ::popen((environment_ + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return false;
    std::array<char, 512> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
      if (out) out->append(buffer.data(), n);
    }
    return ::pclose(pipe) == 0;
  }

  const std::string environment_;
  std::map<std::string, std::string> vars_;
  bool started_ = false;
};

}  // namespace orbiq::testsupport
