// Helpers for the ODBC suites: a reader that collects every result set of a query.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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
