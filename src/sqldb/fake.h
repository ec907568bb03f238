// In-memory rows and driver for tests of code above the pool (row conversion, the engine).
// FakeRows replays prepared result sets; FakeDriver answers each query through a callback.
// Not thread-safe beyond what the pool requires of a driver (FakeDriver's Open is safe).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sqldb/db.h"
#include "sqldb/driver_interface.h"
#include "sqldb/rows.h"

namespace orbiq::sqldb {

struct FakeResultSet {
  std::vector<ColumnType> columns;  // names; scan kinds as the fake should report them
  std::vector<std::vector<data::Value>> rows;
  // When set, iteration of this set ends with this error after `rows`.
  core::Error errAfterRows;
};

// Column descriptions with names only, as the ODBC layer reports them.
inline std::vector<ColumnType> FakeColumns(std::vector<std::string> names) {
  std::vector<ColumnType> out;
  for (auto& n : names) out.push_back(ColumnType{std::move(n), "", ScanKind::Any, std::nullopt});
  return out;
}

class FakeRows : public Rows {
 public:
  explicit FakeRows(std::vector<FakeResultSet> sets) : sets_(std::move(sets)) {}

  core::Result<std::vector<std::string>> Columns() override {
    if (closed_) return core::NewError("sql: Rows are closed");
    std::vector<std::string> names;
    if (set_ < sets_.size()) {
      for (const auto& c : sets_[set_].columns) names.push_back(c.Name);
    }
    return names;
  }
  core::Result<std::vector<ColumnType>> ColumnTypes() override {
    if (closed_) return core::NewError("sql: Rows are closed");
    if (set_ >= sets_.size()) return std::vector<ColumnType>{};
    return sets_[set_].columns;
  }
  bool Next() override {
    if (closed_ || err_ || set_ >= sets_.size()) return false;
    const FakeResultSet& s = sets_[set_];
    if (row_ + 1 < static_cast<long>(s.rows.size())) {
      ++row_;
      return true;
    }
    row_ = static_cast<long>(s.rows.size());
    if (s.errAfterRows) err_ = s.errAfterRows;
    return false;
  }
  core::Error Scan(std::span<data::Value> dest) override {
    if (closed_) return core::NewError("sql: Rows are closed");
    if (set_ >= sets_.size() || row_ < 0 ||
        row_ >= static_cast<long>(sets_[set_].rows.size())) {
      return core::NewError("sql: Scan called without calling Next");
    }
    const auto& row = sets_[set_].rows[row_];
    if (dest.size() != row.size()) {
      return core::NewError("sql: expected " + std::to_string(row.size()) +
                            " destination arguments in Scan, not " + std::to_string(dest.size()));
    }
    for (size_t i = 0; i < row.size(); ++i) dest[i] = row[i];
    return {};
  }
  bool NextResultSet() override {
    if (closed_ || err_ || set_ + 1 >= sets_.size()) return false;
    ++set_;
    row_ = -1;
    return true;
  }
  core::Error Err() override { return err_; }
  core::Error Close() override {
    closed_ = true;
    return {};
  }

 private:
  std::vector<FakeResultSet> sets_;
  size_t set_ = 0;
  long row_ = -1;
  bool closed_ = false;
  core::Error err_;
};

// Answers every query with the callback's rows or error. Counts opened connections.
class FakeDriver : public Driver {
 public:
  using QueryFunc = std::function<core::Result<std::vector<FakeResultSet>>(
      std::string_view sql, const std::vector<data::Value>& args)>;

  explicit FakeDriver(QueryFunc query, core::Error pingError = {})
      : query_(std::move(query)), pingError_(std::move(pingError)) {}

  core::Result<std::unique_ptr<Conn>> Open(const core::Context&, std::string_view) override {
    ++opened;
    return std::unique_ptr<Conn>(new FakeConn(this));
  }

  std::atomic<int> opened{0};

 private:
  class FakeConn : public Conn {
   public:
    explicit FakeConn(FakeDriver* d) : d_(d) {}
    core::Error Ping(const core::Context&) override { return d_->pingError_; }
    core::Result<std::unique_ptr<Rows>> Query(const core::Context&, std::string_view sql,
                                              const std::vector<data::Value>& args) override {
      auto sets = d_->query_(sql, args);
      if (!sets.ok()) return sets.error();
      return std::unique_ptr<Rows>(new FakeRows(std::move(sets).value()));
    }
    core::Error Close() override { return {}; }

   private:
    FakeDriver* d_;
  };

  QueryFunc query_;
  core::Error pingError_;
};

// A pool whose queries are answered by `query`.
inline std::shared_ptr<DB> OpenFake(FakeDriver::QueryFunc query, core::Error pingError = {}) {
  return OpenDB(std::make_shared<FakeDriver>(std::move(query), std::move(pingError)), "fake");
}

}  // namespace orbiq::sqldb
