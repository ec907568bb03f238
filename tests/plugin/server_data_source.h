// The data sources of the plugin's suites on the test servers (the ORBIQ_PG_* cluster, the
// ORBIQ_MARIADB_* server) as a host sends them: the driver, the server's connection entries and
// the password as a secure entry (psqlODBC's log files off), plus what a test adds. Plain values,
// built on the test's thread.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>

#include "backend/plugin_context.h"
#include "support/databases.h"

namespace orbiq::testsupport {

enum class TestServer { Postgres, Mariadb };

struct ServerSource {
  TestServer server = TestServer::Postgres;
  std::string uid;
  std::string entries;                  // more settings entries, each ending in ","
  std::string members;                  // more jsonData members, each ending in ","
  std::string port;                     // empty: the server's
  std::optional<std::string> password;  // none: the server's
};

inline backend::DataSourceInstanceSettings ServerSettings(const ServerSource& source) {
  const bool postgres = source.server == TestServer::Postgres;
  const std::string prefix = postgres ? "ORBIQ_PG" : "ORBIQ_MARIADB";
  auto var = [&prefix](const char* name) { return Env((prefix + name).c_str()); };
  backend::DataSourceInstanceSettings s;
  s.UID = source.uid;
  s.JSONData = fmt::format(
      R"({{{}"driver":"{}","settings":[{}{{"name":"Server","value":"{}"}},)"
      R"({{"name":"Port","value":"{}"}},{{"name":"Database","value":"{}"}},)"
      R"({{"name":"Uid","value":"{}"}},{}{{"name":"Pwd","secure":true}}]}})",
      source.members, postgres ? "PostgreSQL Unicode" : "MariaDB Unicode", source.entries,
      var("_HOST"), source.port.empty() ? var("_PORT") : source.port, var("_DATABASE"),
      var("_USER"),
      postgres ? R"({"name":"CommLog","value":"0"},{"name":"Debug","value":"0"},)" : "");
  s.DecryptedSecureJSONData["Pwd"] = source.password.value_or(var("_PASSWORD"));
  return s;
}

}  // namespace orbiq::testsupport
