/*
 * Checks the connection attributes that DriverDefaultAttributes gives for a data source: psqlODBC
 * gets those its settings do not name, other drivers and a DSN get an empty string.
 */
#include "plugin/driver_defaults.h"

#include <gtest/gtest.h>

#include <string>

namespace orbiq::plugin {
namespace {

TEST(DriverDefaults, PsqlODBCGetsEachDefaultItsSettingsDoNotName) {
  // pqopt counts as one attribute: settings that name it, as with sslmode=require below, lose both
  // options in these braces, because the two values are not merged.
  const std::string keepalives =
      "KeepaliveTime=30;KeepaliveInterval=10;pqopt={keepalives_count=3 tcp_user_timeout=60000};";
  const std::string streaming = "UseDeclareFetch=1;Fetch=10000;";
  const std::string roundTrips = "UseServerSidePrepare=0;";
  const std::string all = keepalives + streaming + roundTrips;
  struct Case {
    Settings settings;
    std::string want;
  };
  // Attributes drop out one by one: usedeclarefetch=0 still leaves Fetch=10000, while B6 with a7
  // removes both. The C8 case shows that an entry with its last member true counts as named too.
  const Case cases[] = {
      {{"PostgreSQL Unicode", "", "10", {}}, all},
      {{"PostgreSQL ANSI", "", "10", {{"Server", "db", false}}}, all},
      {{"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", "", "10", {}}, all},
      // Set by the user: theirs stands, in any spelling and by psqlODBC's short names.
      {{"PostgreSQL Unicode", "", "10", {{"keepalivetime", "-1", false}, {"D5", "x=1", false}}},
       "KeepaliveInterval=10;" + streaming + roundTrips},
      {{"PostgreSQL Unicode", "", "10", {{"PQOPT", "{sslmode=require}", false}}},
       "KeepaliveTime=30;KeepaliveInterval=10;" + streaming + roundTrips},
      {{"PostgreSQL Unicode", "", "10", {{"usedeclarefetch", "0", false}}},
       keepalives + "Fetch=10000;" + roundTrips},
      {{"PostgreSQL Unicode", "", "10", {{"B6", "0", false}, {"a7", "500", false}}},
       keepalives + roundTrips},
      {{"PostgreSQL Unicode", "", "10", {{"UseServerSidePrepare", "1", false}}},
       keepalives + streaming},
      {{"PostgreSQL Unicode", "", "10", {{"C8", "1", true}}}, keepalives + streaming},
      // Other drivers, and a DSN whose driver is unknown here, get nothing.
      {{"SQLite3", "", "10", {}}, ""},
      {{"MariaDB Unicode", "", "10", {}}, ""},
      {{"PostgreSQL Unicode", "pg-dsn", "10", {}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.Driver + " " + std::to_string(c.settings.Settings.size()));
    // The whole string is compared, so the order of the attributes and each closing semicolon
    // matter.
    EXPECT_EQ(DriverDefaultAttributes(c.settings), c.want);
  }
}

}  // namespace
}  // namespace orbiq::plugin
