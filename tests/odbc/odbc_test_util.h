// Helpers for the ODBC suites: a reader that collects every result set of a query.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace orbiq::odbc::testing
