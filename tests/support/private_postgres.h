// A PostgreSQL cluster of a test's own, for tests that stop and start the server (the shared
// test cluster serves other tests at the same time): scripts/start-postgres.sh in a new folder
// on a free port (ScriptServer), stopped and removed with the object. One thread at a time.
#pragma once

#include <string>

#include "support/databases.h"
#include "support/script_server.h"

namespace orbiq::testsupport {

class PrivatePostgres {
 public:
  PrivatePostgres() {
    if (Env("ORBIQ_PG_PORT").empty()) {
      error_ = "ORBIQ_PG_PORT is not set";
    } else if (!server_.Start()) {
      error_ = "start-postgres.sh failed";
    }
  }

  bool Started() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // ORBIQ_PG_HOST, ORBIQ_PG_PORT, ORBIQ_PG_USER, ORBIQ_PG_PASSWORD, ORBIQ_PG_DATABASE.
  std::string Var(const std::string& name) const { return server_.Var(name); }

  // Takes the server away and brings it back with the same options (the cluster stays).
  bool StopServer() {
    return server_.Run(SourceFile("tests/support/pg-server.sh").string() + " stop");
  }
  bool StartServer() {
    return server_.Run(SourceFile("tests/support/pg-server.sh").string() + " start");
  }

 private:
  ScriptServer server_{"scripts/start-postgres.sh", "ORBIQ_PG"};
  std::string error_;
};

}  // namespace orbiq::testsupport
