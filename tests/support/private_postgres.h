// A PostgreSQL cluster of a test's own, for tests that stop and start the server (the shared
// test cluster serves other tests at the same time). It is made with scripts/start-postgres.sh
// on the port ORBIQ_PG_PORT + 100 in a folder named after the test process, and stopped and
// removed with the object, also when the test fails. Needs ORBIQ_SOURCE_DIR defined for the test
// binary. One thread at a time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "support/databases.h"

namespace orbiq::testsupport {

class PrivatePostgres {
 public:
  PrivatePostgres() {
    const std::string base = Env("ORBIQ_PG_PORT");
    if (base.empty()) {
      error_ = "ORBIQ_PG_PORT is not set";
      return;
    }
    // A folder of its own and, with ORBIQ_PG_PORT emptied, a free port of its own.
    environment_ =
        "ORBIQ_PG_DIR=/tmp/orbiq-pg-private-" + std::to_string(::getpid()) + " ORBIQ_PG_PORT= ";
    std::string out;
    if (!run(std::string(ORBIQ_SOURCE_DIR) + "/scripts/start-postgres.sh start", &out)) {
      error_ = "start-postgres.sh failed";
      return;
    }
    // Lines of the form: export NAME=value
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (line.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
      vars_[line.substr(7, eq - 7)] = line.substr(eq + 1);
    }
    started_ = true;
  }
  ~PrivatePostgres() {
    if (!environment_.empty()) {
      run(std::string(ORBIQ_SOURCE_DIR) + "/scripts/start-postgres.sh stop");
    }
  }
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  bool Started() const { return started_; }
  const std::string& Error() const { return error_; }
  // ORBIQ_PG_HOST, ORBIQ_PG_PORT, ORBIQ_PG_USER, ORBIQ_PG_PASSWORD, ORBIQ_PG_DATABASE.
  std::string Var(const std::string& name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? "" : it->second;
  }

  bool StopServer() {
    return run(std::string(ORBIQ_SOURCE_DIR) + "/tests/support/pg-server.sh stop");
  }
  bool StartServer() {
    return run(std::string(ORBIQ_SOURCE_DIR) + "/tests/support/pg-server.sh start");
  }

 private:
  // Runs a command with the cluster's variables; its standard output into `out`.
  bool run(const std::string& command, std::string* out = nullptr) const {
    FILE* pipe = ::popen((environment_ + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return false;
    std::array<char, 512> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
      if (out) out->append(buffer.data(), n);
    }
    return ::pclose(pipe) == 0;
  }

  std::string environment_;
  std::map<std::string, std::string> vars_;
  bool started_ = false;
  std::string error_;
};

}  // namespace orbiq::testsupport
