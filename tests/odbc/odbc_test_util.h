// Helpers for the ODBC suites: a reader that collects every result set of a query.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/time_zone.h"
#include "odbc/odbc_driver.h"
#include "sqldb/db.h"
#include "support/databases.h"

namespace orbiq::odbc::testing {

using Table = std::vector<std::vector<data::Value>>;

struct ResultSet {
  std::vector<std::string> columns;
  Table rows;
  sqldb::FetchStats stats;  // of the whole result, as far as this set
};

using testsupport::OpenOdbcPool;

// Every result set, or the first error (from Query, Scan or Err).
inline core::Result<std::vector<ResultSet>> ReadAll(
    sqldb::DB& db, std::string_view sql, const std::vector<data::Value>& args = {},
    const core::Context& ctx = core::Context::Background()) {
  auto rows = db.Query(ctx, sql, args);
  if (!rows.ok()) return rows.error();
  std::vector<ResultSet> sets;
  do {
    ResultSet set;
    auto columns = (*rows)->Columns();
    if (!columns.ok()) return columns.error();
    set.columns = *columns;
    while ((*rows)->Next()) {
      std::vector<data::Value> row(set.columns.size());
      if (core::Error err = (*rows)->Scan(row)) return err;
      set.rows.push_back(std::move(row));
    }
    if (core::Error err = (*rows)->Err()) return err;
    set.stats = (*rows)->Stats();
    sets.push_back(std::move(set));
  } while ((*rows)->NextResultSet());
  if (core::Error err = (*rows)->Err()) return err;
  if (core::Error err = (*rows)->Close()) return err;
  return sets;
}

inline data::Value Bytes(std::string s) { return data::Bytes{std::move(s)}; }

// A pool whose connections read and write times in `zone` (a zone of the system's database).
inline std::shared_ptr<sqldb::DB> ZonedPool(const std::string& connectionString,
                                            std::string_view zone) {
  auto loaded = core::TimeZone::Load(zone);
  EXPECT_TRUE(loaded.ok()) << zone;
  ConnectionOptions options;
  options.zone = loaded.ok() ? *loaded : nullptr;
  return sqldb::OpenDB(std::make_shared<Driver>(std::move(options)), connectionString);
}

// A connection string in which one entry is a wrong secret, and what the driver's message shows
// of it.
struct WrongSecret {
  std::string name;   // the connection-string entry
  std::string value;  // its wrong value, configured as secret
  std::string connectionString;
  bool quoted;  // the driver's message quotes it (so the mask shows)
};

// Expects the connect failure of each case never to show its secret (in any letter case), and
// to show the mask where the driver quotes it.
inline void ExpectSecretsHidden(const std::vector<WrongSecret>& cases) {
  for (const WrongSecret& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionOptions options;
    options.secrets = std::make_shared<core::SecretMask>(std::vector<std::string>{c.value});
    auto pool = sqldb::OpenDB(std::make_shared<Driver>(std::move(options)), c.connectionString);
    core::Error err = pool->Ping(core::Context::Background());
    ASSERT_TRUE(err) << "the wrong " << c.name << " connected";
    std::string lower = err.message();
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string secret = c.value;
    for (char& ch : secret) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower.find(secret), std::string::npos) << err.message();
    EXPECT_EQ(err.message().find(core::SecretMask::kMask) != std::string::npos, c.quoted)
        << err.message();
    EXPECT_FALSE(pool->Close());
  }
}

// The one value of a one-row, one-column result, or the query's error as text.
inline data::Value OneValue(sqldb::DB& db, std::string_view sql,
                            const std::vector<data::Value>& args = {}) {
  auto sets = ReadAll(db, sql, args);
  if (!sets.ok()) return sets.error().message();
  if (sets->size() != 1 || sets->front().rows.size() != 1 || sets->front().rows[0].size() != 1) {
    return std::string("not one value");
  }
  return sets->front().rows[0][0];
}

// A statement of one value and that value; a "?" in it is bound to 2024-03-01 08:30 UTC.
struct OneValueCase {
  std::string sql;
  data::Value want;
};

// Expects each case's one value of `db`.
inline void ExpectOneValues(sqldb::DB& db, const std::vector<OneValueCase>& cases) {
  for (const OneValueCase& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<data::Value> args;
    if (c.sql.find('?') != std::string::npos)
      args.push_back(core::Time::FromUTC(2024, 3, 1, 8, 30));
    EXPECT_EQ(OneValue(db, c.sql, args), c.want);
  }
}

// The instant of a UTC time, expressed at `offset` seconds east (the zone's offset then).
inline data::Value UtcAt(int year, int month, int day, int hour, int minute, int second,
                         int32_t offset) {
  return core::Time::FromUTC(year, month, day, hour, minute, second).In(offset);
}

// Integers where a narrower read goes wrong: either side of 32 bits, of 2^53 (where float64 stops
// being exact) and the 64-bit extremes.
inline const std::vector<int64_t>& IntegerBounds() {
  static const std::vector<int64_t> bounds = {
      2147483647,       2147483648,       -2147483648,       -2147483649, 3000000000,
      9007199254740992, 9007199254740993, -9007199254740993, INT64_MAX,   INT64_MIN,
  };
  return bounds;
}

// "select <each bound> as c0, ...": the bounds as literals.
inline std::string SelectEachBound() {
  std::string sql = "select ";
  for (size_t i = 0; i < IntegerBounds().size(); ++i) {
    if (i > 0) sql += ", ";
    sql += std::to_string(IntegerBounds()[i]) + " as c" + std::to_string(i);
  }
  return sql;
}

// The bounds as one row of int64 values, or as a column of them.
inline Table BoundsRow() {
  Table t(1);
  for (int64_t v : IntegerBounds()) t[0].push_back(v);
  return t;
}
inline Table BoundsColumn() {
  Table t;
  for (int64_t v : IntegerBounds()) t.push_back({v});
  return t;
}

}  // namespace orbiq::odbc::testing
