/*
 * Checks the connection string attribute that sets a session's time zone, and the hiding of
 * secrets in error texts. The first test feeds settings built by withZone to SessionZoneAttributes
 * and compares the whole string: a PostgreSQL or MySQL family driver gets a SET statement, while
 * an attribute of the user's own, a DSN or another driver gives an empty string. The second sends
 * errors through MaskedError and checks both the text and the kind that callers test for.
 */
#include "plugin/session_zone.h"

#include <gtest/gtest.h>

#include "plugin/masked_error.h"

namespace orbiq::plugin {
namespace {

// The zone may be a name or an offset such as +02:00, and must be one that can be loaded, as the
// result is used right after the check.
Settings withZone(std::string driver, std::string zone, std::vector<Setting> entries = {}) {
  Settings s;
  s.Driver = std::move(driver);
  s.Settings = std::move(entries);
  auto loaded = core::TimeZone::Load(zone);
  EXPECT_TRUE(loaded.ok()) << zone;
  s.Zone = *loaded;
  return s;
}

TEST(SessionZoneAttributes, PerDriverAndZone) {
  // CONVERT_TZ gives NULL for a zone the server does not know, for example when its time zone
  // tables are not loaded. The IF then sets the session's current zone again, where setting the
  // unknown name would fail.
  const std::string mysqlBerlin =
      "INITSTMT={SET time_zone = IF(CONVERT_TZ('2000-01-01 00:00:00', '+00:00', 'Europe/Berlin') "
      "IS NULL, @@session.time_zone, 'Europe/Berlin')};";
  struct Case {
    Settings settings;
    std::string want;
  };
  // The braces keep the statement one attribute value in the connection string. UTC is sent to
  // MySQL and MariaDB as +00:00, which needs no time zone tables, but to PostgreSQL by name.
  const Case cases[] = {
      {withZone("PostgreSQL Unicode", "Europe/Berlin"),
       "ConnSettings={SET TIME ZONE 'Europe/Berlin'};"},
      {withZone("psqlodbcw.so", "UTC"), "ConnSettings={SET TIME ZONE 'UTC'};"},
      // PostgreSQL reads an offset in a string the POSIX way: an interval says it plainly.
      {withZone("PostgreSQL ANSI", "+02:00"),
       "ConnSettings={SET TIME ZONE INTERVAL '+02:00' HOUR TO MINUTE};"},
      {withZone("PostgreSQL ANSI", "-09:30"),
       "ConnSettings={SET TIME ZONE INTERVAL '-09:30' HOUR TO MINUTE};"},
      {withZone("MariaDB Unicode", "Europe/Berlin"), mysqlBerlin},
      {withZone("MySQL ODBC 8.0 Unicode Driver", "UTC"),
       "INITSTMT={SET time_zone = IF(CONVERT_TZ('2000-01-01 00:00:00', '+00:00', '+00:00') IS "
       "NULL, @@session.time_zone, '+00:00')};"},
      {withZone("MariaDB", "+05:30"),
       "INITSTMT={SET time_zone = IF(CONVERT_TZ('2000-01-01 00:00:00', '+00:00', '+05:30') IS "
       "NULL, @@session.time_zone, '+05:30')};"},
      // The settings' own attribute holds, in any letter case or by its short name.
      {withZone("PostgreSQL Unicode", "UTC", {{"connsettings", "set search_path to x", false}}),
       ""},
      {withZone("PostgreSQL Unicode", "UTC", {{"A6", "set geqo=off", false}}), ""},
      {withZone("MariaDB Unicode", "UTC", {{"InitStmt", "set names utf8mb4", false}}), ""},
      // Other drivers have no session zone the plugin knows of.
      {withZone("SQLite3", "Europe/Berlin"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.Driver + " " + c.settings.Zone->Name());
    EXPECT_EQ(SessionZoneAttributes(c.settings), c.want);
  }
  // With a DSN the driver is not known here.
  Settings dsn = withZone("PostgreSQL Unicode", "UTC");
  // The driver field still names PostgreSQL, so the empty result comes from the DSN alone.
  dsn.DSN = "sales";
  EXPECT_EQ(SessionZoneAttributes(dsn), "");
}

TEST(MaskedError, HidesSecretsAndKeepsTheKinds) {
  const core::SecretMask mask({"db.internal"});
  core::Error plain = core::NewError("connection refused");
  // With no secret in the text, or with an empty mask, the error comes back equal to the one
  // passed in.
  EXPECT_EQ(MaskedError(mask, plain), plain);
  EXPECT_EQ(MaskedError(core::SecretMask(), plain), plain);

  core::ErrorTraits deadline;
  deadline.deadlineExceeded = true;
  // The kind sits only on the inner cause, and the host is written in another letter case than in
  // the mask. The masked error must therefore match without regard to case and carry the kind
  // itself, since its causes are dropped.
  core::Error quoted = core::Wrap("SQLDriverConnect: could not translate host name \"DB.internal\"",
                                  core::NewError("context deadline exceeded", deadline));
  core::Error masked = MaskedError(mask, quoted);
  EXPECT_EQ(masked.message(), "SQLDriverConnect: could not translate host name \"********\"");
  EXPECT_TRUE(core::IsDeadlineExceeded(masked));
  EXPECT_TRUE(masked.causes().empty()) << "the chain's texts still hold the secret";
}

}  // namespace
}  // namespace orbiq::plugin
