/*
 * Checks how the JSON and the decrypted secrets of a data source instance become settings, a
 * connection string, a secret mask and engine limits. Most tests are tables: instance() wraps the
 * JSON of a case, LoadSettings parses it, and the outcome is compared with the wanted fields or
 * the error text. What LoadSettings returns feeds BuildConnectionString and SecretMaskOf, while
 * DriverLimits takes the instance itself together with the engine settings to fill in. Each case
 * builds its own instance, so the order of the cases does not matter.
 */
#include "plugin/datasource_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "plugin/connection_string.h"

namespace orbiq::plugin {
namespace {

// Wraps a case's JSON and its secrets, keyed by entry name. Both are taken by value and moved on,
// so the case itself stays intact for later messages. Without a secret in the map, an entry marked
// Secure makes LoadSettings fail.
backend::DataSourceInstanceSettings instance(
    std::string json, std::unordered_map<std::string, std::string> secure = {}) {
  backend::DataSourceInstanceSettings s;
  s.JSONData = std::move(json);
  s.DecryptedSecureJSONData = std::move(secure);
  return s;
}

TEST(LoadSettings, ReadsFieldsIgnoringCase) {
  struct Case {
    std::string json;
    // Filled by position: Driver, DSN, Timeout, Settings. The first three are all strings, so
    // reordering them in the struct would still compile and shift the wanted values.
    Settings want;
  };
  const Case cases[] = {
      {R"({"Driver":"SQLite3","DSN":"","Timeout":"5","Settings":[{"Name":"Database","Value":"/x"}]})",
       {"SQLite3", "", "5", {{"Database", "/x", false}}}},
      {R"({"driver":"d","dsn":"sales","timeout":"-3","settings":[{"name":"a","value":"b","secure":false}]})",
       {"d", "sales", "-3", {{"a", "b", false}}}},
      // Every spelling reaches the same field and a later key replaces an earlier one; unknown
      // keys are ignored.
      {R"({"DSN":"first","dsn":"other","Extra":1,"Dsn":"last"})", {"", "last", "10", {}}},
      // Missing or empty Timeout means 10; null leaves fields empty.
      {R"({"Timeout":""})", {"", "", "10", {}}},
      {R"({"Driver":null,"Timeout":null,"Settings":null})", {"", "", "10", {}}},
      {"{}", {"", "", "10", {}}},
      // A null entry gives no entry.
      {R"({"Settings":[null,{"Name":"n","Value":"v"},null]})", {"", "", "10", {{"n", "v", false}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = LoadSettings(instance(c.json));
    // ASSERT rather than EXPECT, because the lines below read the value, which is there only on
    // success. It leaves the whole test, so the cases after a failing one do not run.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->Driver, c.want.Driver);
    EXPECT_EQ(got->DSN, c.want.DSN);
    EXPECT_EQ(got->Timeout, c.want.Timeout);
    EXPECT_EQ(got->Settings, c.want.Settings);
  }
  // Tested apart from the table, which compares four fields and not this one.
  auto dialect = LoadSettings(instance(R"({"dialect":"sqlite"})"));
  ASSERT_TRUE(dialect.ok());
  EXPECT_EQ(dialect->Dialect, "sqlite");
}

// A value of the wrong JSON type is reported with the kind found, the path of the field and the
// type expected. The path uses the struct's names: an object in place of the list names the list
// type, a number inside the list names the element type. Text that is not one complete JSON value
// has only the end of its message checked.
TEST(LoadSettings, InvalidJsonEndsInInvalidSettings) {
  struct Case {
    std::string json;
    std::string message;  // exact when it does not start with '~'
  };
  const Case cases[] = {
      {R"({"Timeout":10})",
       "json: cannot unmarshal number into field Settings.Timeout of type string: Invalid "
       "Settings"},
      {R"({"Driver":true})",
       "json: cannot unmarshal bool into field Settings.Driver of type string: Invalid Settings"},
      {R"({"Settings":{}})",
       "json: cannot unmarshal object into field Settings.Settings of type []*plugin.Setting: "
       "Invalid Settings"},
      {R"({"Settings":[{"Secure":"yes"}]})",
       "json: cannot unmarshal string into field Settings.Settings.Secure of type bool: Invalid "
       "Settings"},
      {R"({"Settings":[5]})",
       "json: cannot unmarshal number into field Settings.Settings of type plugin.Setting: "
       "Invalid Settings"},
      {"[]", "json: cannot unmarshal array into value of type plugin.Settings: Invalid Settings"},
      {"", "~"},
      {"{", "~"},
      {R"({"Driver":"x"} trailing)", "~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = LoadSettings(instance(c.json));
    ASSERT_FALSE(got.ok());
    const std::string& m = got.error().message();
    if (c.message == "~") {
      // The suffix is 18 characters long. Asking for more than that demands some text in front of
      // it and also protects the next line: with a 10-character message, 10 - 18 would wrap to a
      // huge position and substr would throw.
      ASSERT_GT(m.size(), std::string(": Invalid Settings").size());
      EXPECT_EQ(m.substr(m.size() - 18), ": Invalid Settings") << m;
    } else {
      EXPECT_EQ(m, c.message);
    }
  }
}

TEST(LoadSettings, SecureValues) {
  const std::string json =
      R"({"Settings":[{"Name":"User","Value":"u"},{"Name":"Pwd","Value":"in-json","Secure":true},)"
      R"({"Name":"Token","Secure":true}]})";
  // The secret wins over the value in the JSON, so Pwd becomes "s3cr;et" and not "in-json". User
  // is not secure and keeps its JSON value, and the secret Other, which no entry names, is
  // ignored.
  auto got = LoadSettings(instance(json, {{"Pwd", "s3cr;et"}, {"Token", ""}, {"Other", "x"}}));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(
      got->Settings,
      (std::vector<Setting>{{"User", "u", false}, {"Pwd", "s3cr;et", true}, {"Token", "", true}}));
  // The empty secret is written as an empty value.
  EXPECT_EQ(BuildConnectionString(*got), "Driver=;User=u;Pwd={s3cr;et};Token=;");

  // A missing secret fails, even when the JSON has a value; the secret never shows.
  auto missing = LoadSettings(instance(json, {{"Token", "t0ken"}}));
  ASSERT_FALSE(missing.ok());
  // The exact match also proves that neither "in-json" nor "t0ken" got into the message.
  EXPECT_EQ(missing.error().message(), "Missing Pwd");
  // Lookup is by exact name.
  auto caseDiffers = LoadSettings(instance(json, {{"pwd", "x"}, {"Token", "t"}}));
  // The JSON keys match in any letter case, but a secret stored as "pwd" does not serve the entry
  // "Pwd".
  ASSERT_FALSE(caseDiffers.ok());
  EXPECT_EQ(caseDiffers.error().message(), "Missing Pwd");
}

// A DSN takes precedence: when one is set, the driver is not written even if it is configured. The
// timeout of 10 that every case carries shows up in no wanted string.
TEST(ConnectionString, Forms) {
  struct Case {
    Settings settings;
    std::string want;
  };
  // Quoting wraps the value in braces and doubles each closing brace inside, so "a}b;c" becomes
  // "{a}}b;c}". Without it, the semicolon in "x;Server=evil" would end the password and begin a
  // second entry. A closing brace alone does not call for quoting, as "}x" shows.
  const Case cases[] = {
      {{"", "sales", "10", {{"Database", "payroll", false}}}, "DSN=sales;Database=payroll;"},
      {{"PostgreSQL Unicode", "sales", "10", {}}, "DSN=sales;"},
      {{"", "", "10", {}}, "Driver=;"},
      {{"SQLite3", "", "10", {{"Database", "/tmp/x.db", false}, {"Empty", "", false}}},
       "Driver=SQLite3;Database=/tmp/x.db;Empty=;"},
      // "=" and spaces need no quoting; ";" and a leading "{" do.
      {{"d", "", "10", {{"Opt", "a=b c", false}}}, "Driver=d;Opt=a=b c;"},
      {{"d", "", "10", {{"Pwd", "p;w", false}}}, "Driver=d;Pwd={p;w};"},
      {{"d", "", "10", {{"Pwd", "x;Server=evil", false}}}, "Driver=d;Pwd={x;Server=evil};"},
      {{"d", "", "10", {{"Pwd", "a}b;c", false}}}, "Driver=d;Pwd={a}}b;c};"},
      {{"d", "", "10", {{"Pwd", "{abc", false}}}, "Driver=d;Pwd={{abc};"},
      // Already one braced token: kept as configured.
      {{"{PostgreSQL Unicode}", "", "10", {{"Pwd", "{a;b}}c}", false}}},
       "Driver={PostgreSQL Unicode};Pwd={a;b}}c};"},
      // Looks braced but is not one token.
      {{"d", "", "10", {{"Pwd", "{a}b}", false}}}, "Driver=d;Pwd={{a}}b}}};"},
      {{"d", "", "10", {{"Pwd", "}x", false}}}, "Driver=d;Pwd=}x;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(BuildConnectionString(c.settings), c.want);
  }
}

TEST(LoadSettings, Limits) {
  struct Case {
    std::string json;
    std::vector<int64_t> want;  // maxOpen, maxIdle, lifetime, idle time, rowLimit; empty: error
    std::string error;
  };
  // The two times are in seconds: 14400 is four hours and 600 is ten minutes.
  const std::vector<int64_t> defaults = {100, 100, 14400, 600, 1000000};
  // The ranges differ by key. maxOpenConns must be at least 1, maxIdleConns and connMaxLifetime
  // may be 0, and rowLimit may be negative but not 0. An idle limit above the open limit is kept
  // as given: 500 stays 500 beside 100. Numbers must be whole and fit in 64 bits, so 1e6 passes
  // while 2.5 and 9223372036854775808 fail. Text may carry a sign, as "+7" does, but no trailing
  // space.
  const Case cases[] = {
      {"{}", defaults, ""},
      {R"({"maxOpenConns":20,"maxIdleConns":"5","connMaxLifetime":0,"connMaxIdleTime":"30",)"
       R"("rowLimit":-1})",
       {20, 5, 0, 30, -1},
       ""},
      // Keys in any letter case; an integral number in any JSON form; null and "" keep defaults.
      {R"({"MAXOPENCONNS":3,"RowLimit":1e6,"maxidleconns":null,"connMaxIdleTime":""})",
       {3, 100, 14400, 600, 1000000},
       ""},
      {R"({"maxOpenConns":1,"maxIdleConns":0,"rowLimit":"-5","connMaxLifetime":"+7"})",
       {1, 0, 7, 600, -5},
       ""},
      {R"({"maxIdleConns":500})", {100, 500, 14400, 600, 1000000}, ""},
      {R"({"rowLimit":9223372036854775807})", {100, 100, 14400, 600, INT64_MAX}, ""},
      {R"({"maxOpenConns":0})", {}, "invalid maxOpenConns"},
      {R"({"maxOpenConns":-3})", {}, "invalid maxOpenConns"},
      {R"({"maxOpenConns":"ten"})", {}, "invalid maxOpenConns"},
      {R"({"maxOpenConns":"10 "})", {}, "invalid maxOpenConns"},
      {R"({"maxOpenConns":2.5})", {}, "invalid maxOpenConns"},
      {R"({"maxOpenConns":true})", {}, "invalid maxOpenConns"},
      {R"({"maxOpenConns":[1]})", {}, "invalid maxOpenConns"},
      {R"({"maxOpenConns":9223372036854775808})", {}, "invalid maxOpenConns"},
      {R"({"maxOpenConns":1e300})", {}, "invalid maxOpenConns"},
      {R"({"maxIdleConns":-1})", {}, "invalid maxIdleConns"},
      {R"({"connMaxLifetime":-1})", {}, "invalid connMaxLifetime"},
      {R"({"connMaxIdleTime":"1.5"})", {}, "invalid connMaxIdleTime"},
      {R"({"rowLimit":0})", {}, "invalid rowLimit"},
      {R"({"rowLimit":"0"})", {}, "invalid rowLimit"},
      {R"({"rowLimit":{}})", {}, "invalid rowLimit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = LoadSettings(instance(c.json));
    // An empty list marks a case that must fail. Such a case ends here, since there are no limits
    // to read.
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ((std::vector<int64_t>{got->MaxOpenConns, got->MaxIdleConns, got->ConnMaxLifetime,
                                    got->ConnMaxIdleTime, got->RowLimit}),
              c.want);
  }
  // A settings error comes first.
  auto both = LoadSettings(instance(R"({"Timeout":5,"maxOpenConns":0})"));
  ASSERT_FALSE(both.ok());
  // The JSON holds two errors, a numeric Timeout and a zero maxOpenConns. Finding this text shows
  // that the first was reported and not "invalid maxOpenConns".
  EXPECT_NE(both.error().message().find("Invalid Settings"), std::string::npos);
}

TEST(LoadSettings, TimeZoneAndQueryTimeout) {
  struct Case {
    std::string json;
    std::string zone;   // the loaded zone's name ("" the process's)
    int64_t timeout;    // seconds
    std::string error;  // "" for success
  };
  // Zone names are matched exactly, although the JSON keys are not: "europe/berlin" fails. An
  // offset has a sign and two digits each for hours and minutes, so "+02:00" loads and "+2" does
  // not, and "+15:00" is refused despite its correct form. The query timeout must be a whole
  // number of at least 1, so 0 cannot be used to switch it off. The timeout of 0 in the failing
  // cases is a filler that is not compared.
  const Case cases[] = {
      {"{}", "", 30, ""},
      {R"({"timezone":"Europe/Berlin","queryTimeout":120})", "Europe/Berlin", 120, ""},
      {R"({"TimeZone":"UTC","QUERYTIMEOUT":"1"})", "UTC", 1, ""},
      {R"({"timezone":"+02:00","queryTimeout":"5"})", "+02:00", 5, ""},
      {R"({"timezone":"-09:30"})", "-09:30", 30, ""},
      // null and "" keep the defaults.
      {R"({"timezone":"","queryTimeout":""})", "", 30, ""},
      {R"({"timezone":null,"queryTimeout":null})", "", 30, ""},
      {R"({"queryTimeout":0})", "", 0, "invalid queryTimeout"},
      {R"({"queryTimeout":-5})", "", 0, "invalid queryTimeout"},
      {R"({"queryTimeout":1.5})", "", 0, "invalid queryTimeout"},
      {R"({"queryTimeout":"30s"})", "", 0, "invalid queryTimeout"},
      {R"({"queryTimeout":true})", "", 0, "invalid queryTimeout"},
      {R"({"queryTimeout":"99999999999999999999"})", "", 0, "invalid queryTimeout"},
      {R"({"timezone":"Mars/Olympus"})", "", 0, "invalid timezone"},
      {R"({"timezone":"europe/berlin"})", "", 0, "invalid timezone"},
      {R"({"timezone":"../../etc/passwd"})", "", 0, "invalid timezone"},
      {R"({"timezone":"+2"})", "", 0, "invalid timezone"},
      {R"({"timezone":"+15:00"})", "", 0, "invalid timezone"},
      {R"({"timezone":" UTC"})", "", 0, "invalid timezone"},
      {R"({"timezone":1})", "", 0, "invalid timezone"},
      {R"({"timezone":["UTC"]})", "", 0, "invalid timezone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = LoadSettings(instance(c.json));
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_NE(got->Zone, nullptr);
    EXPECT_EQ(got->Zone->Name(), c.zone);
    // The default must be the very object that Local() holds, not just a zone with an empty name.
    if (c.zone.empty()) {
      EXPECT_EQ(got->Zone, core::TimeZone::Local());
    }
    EXPECT_EQ(got->QueryTimeout, c.timeout);
  }
  // The error can also be recognised by kind, so callers need not compare its text.
  EXPECT_TRUE(core::Is(LoadSettings(instance(R"({"timezone":"Nowhere"})")).error(),
                       core::ErrorInvalidTimeZone));
}

TEST(SecretMaskOf, HidesTheValuesOfSecureEntriesOnly) {
  auto settings = LoadSettings(
      instance(R"({"Settings":[{"Name":"Server","Secure":true},{"Name":"Uid","Value":"reader"},)"
               R"({"Name":"Database","Secure":true},{"Name":"Token","Secure":true}]})",
               {{"Server", "db.internal"}, {"Database", "Payroll"}, {"Token", ""}}));
  ASSERT_TRUE(settings.ok()) << settings.error().message();
  auto mask = SecretMaskOf(*settings);
  // Matching ignores letter case in both directions: "DB.INTERNAL" is hidden for "db.internal" and
  // "payroll" for "Payroll". The mask is eight characters for both, so it does not give away the
  // length of a secret. The Uid "reader" stays readable because its entry is not secure.
  EXPECT_EQ(mask->Apply("could not translate host name \"DB.INTERNAL\" for reader on payroll"),
            "could not translate host name \"********\" for reader on ********");
  EXPECT_TRUE(SecretMaskOf(Settings{})->Empty());
}

TEST(DriverLimits, FillTheEngineSettings) {
  sqlengine::DriverSettings base;
  base.Timeout = std::chrono::seconds(30);
  base.Retries = 2;
  // Limits named in the JSON replace those of base, with the times converted from seconds to
  // durations. Retries has no key in this JSON and passes through from base.
  auto got = DriverLimits(
      instance(R"({"maxOpenConns":20,"maxIdleConns":4,"connMaxLifetime":60,"connMaxIdleTime":5,)"
               R"("rowLimit":10})"),
      base);
  EXPECT_EQ(got.Timeout, std::chrono::seconds(30));
  EXPECT_EQ(got.Retries, 2);
  EXPECT_EQ(DriverLimits(instance(R"({"queryTimeout":7})"), base).Timeout, std::chrono::seconds(7));
  EXPECT_EQ(got.MaxOpenConns, 20);
  EXPECT_EQ(got.MaxIdleConns, 4);
  EXPECT_EQ(got.ConnMaxLifetime, std::chrono::seconds(60));
  EXPECT_EQ(got.ConnMaxIdleTime, std::chrono::seconds(5));
  EXPECT_EQ(got.RowLimit, 10);

  auto defaults = DriverLimits(instance("{}"), base);
  EXPECT_EQ(defaults.MaxOpenConns, 100);
  EXPECT_EQ(defaults.ConnMaxLifetime, std::chrono::hours(4));
  EXPECT_EQ(defaults.ConnMaxIdleTime, std::chrono::minutes(10));
  EXPECT_EQ(defaults.RowLimit, 1000000);
  // Far-future lifetimes stay representable.
  auto far = DriverLimits(instance(R"({"connMaxLifetime":9223372036854775807})"), base);
  // The largest 64-bit count of seconds would overflow when converted to a finer unit such as
  // nanoseconds and could come out negative. The test asks only for more than a hundred years,
  // which leaves the exact cap open.
  EXPECT_GT(far.ConnMaxLifetime, std::chrono::hours(24 * 365 * 100));
  EXPECT_GT(DriverLimits(instance(R"({"queryTimeout":9223372036854775807})"), base).Timeout,
            std::chrono::hours(24 * 365 * 100));
  // DriverLimits returns settings and no error. A row limit that LoadSettings rejects, such as 0,
  // therefore leaves the value of base in place.
  EXPECT_EQ(DriverLimits(instance(R"({"rowLimit":0})"), base).RowLimit, base.RowLimit);
}

}  // namespace
}  // namespace orbiq::plugin
