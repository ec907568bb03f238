#include "plugin/driver_defaults.h"

#include <gtest/gtest.h>

#include <string>

namespace orbiq::plugin {
namespace {

TEST(DriverDefaults, SocketTimeoutsForPsqlODBC) {
  const std::string all =
      "KeepaliveTime=30;KeepaliveInterval=10;pqopt={keepalives_count=3 tcp_user_timeout=60000};";
  struct Case {
    Settings settings;
    std::string want;
  };
  const Case cases[] = {
      {{"PostgreSQL Unicode", "", "10", {}}, all},
      {{"PostgreSQL ANSI", "", "10", {{"Server", "db", false}}}, all},
      {{"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", "", "10", {}}, all},
      // Set by the user: theirs stands, in any spelling.
      {{"PostgreSQL Unicode", "", "10", {{"keepalivetime", "-1", false}, {"D5", "x=1", false}}},
       "KeepaliveInterval=10;"},
      {{"PostgreSQL Unicode", "", "10", {{"PQOPT", "{sslmode=require}", false}}},
       "KeepaliveTime=30;KeepaliveInterval=10;"},
      // Other drivers, and a DSN whose driver is unknown here, get nothing.
      {{"SQLite3", "", "10", {}}, ""},
      {{"MariaDB Unicode", "", "10", {}}, ""},
      {{"PostgreSQL Unicode", "pg-dsn", "10", {}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.Driver);
    EXPECT_EQ(SocketTimeoutAttributes(c.settings), c.want);
  }
}

}  // namespace
}  // namespace orbiq::plugin
