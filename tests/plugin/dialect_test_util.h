// Helpers for the dialect suites on real databases: the ODBC adapter's macros for a pool, the
// expansion of one SQL text over the range 2024-03-01 23:00 to 2024-03-02 01:00 UTC, and the
// rows of the four times 22:30, 23:30, 00:30 and 01:30 around that midnight.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/odbc_adapter.h"
#include "sqlengine/macros.h"
#include "sqlengine/query.h"
#include "sqlutil/frame_from_rows.h"
#include "support/databases.h"

namespace orbiq::plugin::testing {

// The four rows: id 1..4 at these UTC times, as "YYYY-MM-DD HH:MM:SS" and as Unix seconds.
struct TimeRow {
  int id;
  const char* text;
  int64_t epoch;
};
inline constexpr TimeRow kTimeRows[] = {
    {1, "2024-03-01 22:30:00", 1709332200},
    {2, "2024-03-01 23:30:00", 1709335800},
    {3, "2024-03-02 00:30:00", 1709339400},
    {4, "2024-03-02 01:30:00", 1709343000},
};
// The rows that lie within the range.
inline const std::vector<double> kInRange = {2, 3};

inline sqlengine::Query RangeQuery(std::string sql) {
  sqlengine::Query q;
  q.RawSQL = std::move(sql);
  q.TimeRange.From = core::Time::FromUTC(2024, 3, 1, 23).Local();
  q.TimeRange.To = core::Time::FromUTC(2024, 3, 2, 1).Local();
  q.Interval = std::chrono::hours(1);
  return q;
}

// The macro table the engine would use for `pool` with the data source's jsonData.
inline sqlengine::Macros PoolMacroTable(sqldb::DB& pool, std::string jsonData = "{}") {
  backend::DataSourceInstanceSettings settings;
  settings.JSONData = std::move(jsonData);
  ODBC odbc;
  auto dialect = odbc.MacrosForPool(core::Context::Background(), pool, settings);
  EXPECT_TRUE(dialect.ok()) << dialect.error().message();
  sqlengine::Macros macros = sqlengine::DefaultMacros();
  if (dialect.ok()) {
    for (const auto& [name, fn] : *dialect) macros[name] = fn;
  }
  return macros;
}

inline std::string Expand(const sqlengine::Macros& macros, std::string sql) {
  auto out = sqlengine::Interpolate(macros, RangeQuery(std::move(sql)));
  EXPECT_FALSE(out.err) << out.err.message();
  return out.sql;
}

// The frame of a query (dynamic conversion, as the engine converts).
inline std::shared_ptr<data::Frame> Frame(sqldb::DB& db, std::string_view sql) {
  auto rows = db.Query(core::Context::Background(), sql);
  EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().message()) << "\n" << sql;
  if (!rows.ok()) return nullptr;
  sqlutil::Converter dynamic;
  dynamic.Dynamic = true;
  sqlutil::FrameResult got = sqlutil::FrameFromRows(**rows, -1, {dynamic});
  (void)(*rows)->Close();
  EXPECT_TRUE(got.ok()) << got.err.message() << "\n" << sql;
  return got.frame;
}

// Column k of a frame as plain values: numbers, texts, times as Unix seconds; null as NaN/"".
inline std::vector<double> Numbers(const data::Frame& f, size_t k) {
  std::vector<double> out;
  for (size_t i = 0; i < f.Fields[k]->Len(); ++i) {
    auto v = std::get<std::optional<double>>(f.Fields[k]->At(i));
    out.push_back(v.value_or(-1));
  }
  return out;
}

// The ids (first column) a query returns.
inline std::vector<double> Ids(sqldb::DB& db, const std::string& sql) {
  auto f = Frame(db, sql);
  if (!f || f->Fields.empty()) return {};
  if (f->Rows() == 0) return {};
  return Numbers(*f, 0);
}

// Times of column k as Unix seconds (-1 for null).
inline std::vector<int64_t> Seconds(const data::Frame& f, size_t k) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < f.Fields[k]->Len(); ++i) {
    data::Value v = f.Fields[k]->At(i);
    if (auto* t = std::get_if<std::optional<data::Time>>(&v)) {
      out.push_back(*t ? (*t)->UnixSeconds() : -1);
    } else {
      ADD_FAILURE() << "column " << k << " is no time field";
      return out;
    }
  }
  return out;
}

// The plan text of an EXPLAIN-style query: every cell of every row, joined.
inline std::string PlanText(sqldb::DB& db, const std::string& sql) {
  auto f = Frame(db, sql);
  std::string out;
  if (!f) return out;
  for (size_t i = 0; i < f->Rows(); ++i) {
    for (size_t k = 0; k < f->Fields.size(); ++k) {
      data::Value v = f->Fields[k]->At(i);
      if (auto* s = std::get_if<std::optional<std::string>>(&v); s && *s) out += **s;
      out += k + 1 < f->Fields.size() ? " | " : "\n";
    }
  }
  return out;
}

// $__timeGroup in a GROUP BY, $__timeBucket's hourly buckets over the range's rows for each of
// `columns`, and $__unixEpochBucket on the epoch column; `expand` writes a query's SQL for the
// suite's table.
template <class ExpandSQL>
void ExpectGroupAndBuckets(sqldb::DB& db, std::initializer_list<const char*> columns,
                           ExpandSQL expand) {
  for (const char* column : columns) {
    SCOPED_TRACE(column);
    auto grouped =
        Frame(db, expand(fmt::format("select $__timeGroup({0}, hour), count(*) as n from "
                                     "dialect_times group by $__timeGroup({0}, hour)",
                                     column)));
    ASSERT_NE(grouped, nullptr);
    EXPECT_EQ(grouped->Rows(), 4u);

    auto buckets =
        Frame(db, expand(fmt::format("select $__timeBucket({0}, '1h') as time, avg(v) as v "
                                     "from dialect_times where $__timeFilter({0}) group by "
                                     "1 order by 1",
                                     column)));
    ASSERT_NE(buckets, nullptr);
    EXPECT_EQ(Seconds(*buckets, 0),
              (std::vector<int64_t>{core::Time::FromLocal(2024, 3, 1, 23).UnixSeconds(),
                                    core::Time::FromLocal(2024, 3, 2, 0).UnixSeconds()}));
    EXPECT_EQ(Numbers(*buckets, 1), (std::vector<double>{2, 3}));
  }
  auto epochs = Frame(db, expand("select $__unixEpochBucket(epoch, 1h) as b from dialect_times "
                                 "where $__unixEpochFilter(epoch) order by 1"));
  ASSERT_NE(epochs, nullptr);
  EXPECT_EQ(Numbers(*epochs, 0), (std::vector<double>{1709334000, 1709337600}));
}

}  // namespace orbiq::plugin::testing
