// A MariaDB server of a test's own, for tests that restart it (the shared test server serves
// other tests at the same time): scripts/start-mariadb.sh in a new folder on a free port
// (ScriptServer), stopped and removed with the object. One thread at a time.
#pragma once

#include <string>

#include "support/script_server.h"

namespace orbiq::testsupport {

class PrivateMariadb {
 public:
  PrivateMariadb() { started_ = server_.Start(); }

  bool Started() const { return started_; }
  // Stops the server and starts a fresh one on the same port, with the same login: every
  // connection to the old one is gone.
  bool Restart() {
    const std::string port = server_.Var("ORBIQ_MARIADB_PORT");
    started_ = server_.Start(port);
    return started_;
  }
  // The connection string of MariaDB Connector/ODBC for this server.
  std::string ConnectionString() const {
    auto var = [this](const char* name) { return server_.Var(name); };
    return "Driver=MariaDB Unicode;Server=" + var("ORBIQ_MARIADB_HOST") +
           ";Port=" + var("ORBIQ_MARIADB_PORT") + ";Database=" + var("ORBIQ_MARIADB_DATABASE") +
           ";Uid=" + var("ORBIQ_MARIADB_USER") + ";Pwd=" + var("ORBIQ_MARIADB_PASSWORD") + ";";
  }

 private:
  ScriptServer server_{"scripts/start-mariadb.sh", "ORBIQ_MARIADB"};
  bool started_ = false;
};

}  // namespace orbiq::testsupport
