// In-memory rows and driver for tests of code above the pool (row conversion, the engine).
// FakeRows replays prepared result sets; FakeDriver answers each query through a callback.
// Not thread-safe beyond what the pool requires of a driver (FakeDriver's Open is safe).
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sqldb/db.h"
#include "sqldb/driver_interface.h"
#include "sqldb/rows.h"

namespace orbiq::sqldb {

// Replays scripted query results behind the pool's driver interface, without a database.
// FakeDriver hands each query to a callback, and its connection wraps the returned sets in a
// FakeRows cursor. A reader first moves with Next or NextBlock, then copies cells out with Scan or
// ScanBlock, and goes on to the following set with NextResultSet. Both ways of moving share one
// position, so Next is a block of one row. A scripted error surfaces once a set's rows are used
// up, and from then on it stops the cursor.
struct FakeResultSet {
  std::vector<ColumnType> columns;  // names; scan kinds as the fake should report them
  // One inner vector per row. Scans measure a row by its own number of cells, not by `columns`, so
  // the two have to be kept in step by whoever builds the set.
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

// With blockRows > 0 the rows also read in blocks of up to that many rows, column-wise as a
// block-fetching layer gives them: a column whose non-null cells in the block share a kind of
// CellType gets that type, any other column is boxed.
class FakeRows : public Rows {
 public:
  explicit FakeRows(std::vector<FakeResultSet> sets, size_t blockRows = 0)
      : sets_(std::move(sets)), blockRows_(blockRows) {}

  core::Result<std::vector<std::string>> Columns() override {
    if (closed_) return core::NewError("sql: Rows are closed");
    std::vector<std::string> names;
    // False only when the list of sets is empty, as NextResultSet never moves past the last set;
    // the names are then empty rather than an error.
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
  bool Next() override { return NextBlock(1) == 1; }
  core::Error Scan(std::span<data::Value> dest) override {
    // Also guarantees that `dest` has exactly as many places as the row has cells, which the copy
    // loop relies on.
    if (core::Error err = checkScan(dest.size())) return err;
    const auto& row = sets_[set_].rows[row_];
    for (size_t i = 0; i < row.size(); ++i) dest[i] = row[i];
    return {};
  }
  bool NextResultSet() override {
    // An error that ended the current set also blocks the way to later sets, so a reader has to
    // check Err() to tell this from a normal end.
    if (closed_ || err_ || set_ + 1 >= sets_.size()) return false;
    ++set_;
    // Back before the first row: scans are refused until the cursor moves in the new set.
    row_ = -1;
    blockBegin_ = 0;
    return true;
  }
  bool ReadsBlocks() const override { return blockRows_ > 0; }
  // Moves over the next rows and returns how many. With 5 rows, blockRows_ 2 and maxRows 10 the
  // calls return 2, 2, 1 and 0, leaving row_ at 1, 3, 4 and 5. Moving zero rows counts as the end
  // of the set, so maxRows has to be above 0.
  size_t NextBlock(size_t maxRows) override {
    if (closed_ || err_ || set_ >= sets_.size()) return 0;
    const FakeResultSet& s = sets_[set_];
    const size_t next = static_cast<size_t>(row_ + 1);
    // After the end row_ equals the row count and `next` is one beyond it; the comparison keeps
    // the unsigned subtraction from wrapping.
    const size_t left = next < s.rows.size() ? s.rows.size() - next : 0;
    // The max with 1 lets a cursor without block reads still advance row by row, since Next comes
    // through here too.
    const size_t moved = std::min({left, maxRows, std::max<size_t>(blockRows_, 1)});
    if (moved == 0) {
      // Parks the position past the last row, so a scan after the end is refused. The scripted
      // error appears only on this call, never together with the last rows.
      row_ = static_cast<long>(s.rows.size());
      if (s.errAfterRows) err_ = s.errAfterRows;
      return 0;
    }
    blockBegin_ = static_cast<size_t>(row_ + 1);
    row_ += static_cast<long>(moved);
    return moved;
  }
  // Describes the rows of the last move, blockBegin_ through row_. The block only points at
  // memory: arrays in storage_ and, for text and bytes, the cells in sets_. It is valid until the
  // next ScanBlock replaces storage_ or this object goes away.
  core::Error ScanBlock(size_t columns, RowBlock& block) override {
    if (core::Error err = checkScan(columns)) return err;
    const auto& rows = sets_[set_].rows;
    const size_t n = static_cast<size_t>(row_ + 1) - blockBegin_;
    // Fresh columns are needed because Fill appends. All are created before any View is taken, so
    // no later growth moves the arrays that the block points to.
    storage_.assign(columns, {});
    block.rows = n;
    block.columns.assign(columns, {});
    for (size_t k = 0; k < columns; ++k) {
      storage_[k].Fill(rows, blockBegin_, n, k);
      block.columns[k] = storage_[k].View();
    }
    return {};
  }
  core::Error Err() override { return err_; }
  core::Error Close() override {
    closed_ = true;
    return {};
  }

 private:
  // One column of a block: typed arrays when the cells allow, else the boxed cells.
  struct FakeColumn {
    CellType type = CellType::Value;
    std::vector<uint8_t> nulls;
    std::vector<int32_t> int32s;
    std::vector<int64_t> int64s;
    std::vector<double> doubles;
    // Bytes rather than vector<bool>, which packs its bits and has no data() pointer to hand out.
    std::vector<uint8_t> bools;
    std::vector<data::Time> times;
    std::vector<std::string_view> texts;
    std::vector<data::Value> cells;

    // Gives nothing for a kind that has no typed array; one such cell makes the whole column
    // boxed.
    static std::optional<CellType> typeOf(const data::Value& v) {
      if (std::holds_alternative<int32_t>(v)) return CellType::Int32;
      if (std::holds_alternative<int64_t>(v)) return CellType::Int64;
      if (std::holds_alternative<double>(v)) return CellType::Float64;
      if (std::holds_alternative<bool>(v)) return CellType::Bool;
      if (std::holds_alternative<data::Time>(v)) return CellType::Time;
      if (std::holds_alternative<data::Bytes>(v)) return CellType::Bytes;
      if (std::holds_alternative<std::string>(v)) return CellType::Text;
      return std::nullopt;
    }
    // Two passes: the first settles the type, the second stores the cells. Int32 cells 7, null, 9
    // give type Int32, int32s 7, 0, 9 and nulls 0, 1, 0. The type is settled per block, so a
    // column may change type from one block to the next. Every row in the range needs a cell at
    // `k`.
    void Fill(const std::vector<std::vector<data::Value>>& rows, size_t begin, size_t n, size_t k) {
      std::optional<CellType> common;
      bool uniform = true;
      for (size_t r = begin; r < begin + n; ++r) {
        const data::Value& v = rows[r][k];
        if (data::IsUntypedNull(v)) continue;
        std::optional<CellType> t = typeOf(v);
        // Once false it stays false, so overwriting `common` below does no harm. An int32 cell
        // next to an int64 cell is already a mismatch; nothing is widened.
        if (!t || (common && *common != *t)) uniform = false;
        common = t;
      }
      // A column with only nulls in the block has no common type and is boxed as well.
      type = uniform && common ? *common : CellType::Value;
      for (size_t r = begin; r < begin + n; ++r) {
        const data::Value& v = rows[r][k];
        const bool null = data::IsUntypedNull(v);
        // Typed arrays get a placeholder for a null, which keeps index r the same row in `nulls`
        // and in the values.
        nulls.push_back(null ? 1 : 0);
        switch (type) {
          case CellType::Int32:
            int32s.push_back(null ? 0 : std::get<int32_t>(v));
            break;
          case CellType::Int64:
            int64s.push_back(null ? 0 : std::get<int64_t>(v));
            break;
          case CellType::Float64:
            doubles.push_back(null ? 0 : std::get<double>(v));
            break;
          case CellType::Bool:
            bools.push_back(!null && std::get<bool>(v) ? 1 : 0);
            break;
          case CellType::Time:
            times.push_back(null ? data::Time() : std::get<data::Time>(v));
            break;
          case CellType::Bytes:
            // A view of the cell's own bytes, not a copy; the cells stay put because sets_ is not
            // changed after construction.
            texts.push_back(null ? std::string_view() : std::get<data::Bytes>(v).data);
            break;
          case CellType::Text:
            texts.push_back(null ? std::string_view() : std::get<std::string>(v));
            break;
          case CellType::Value:
            cells.push_back(v);
            break;
        }
      }
    }
    // Sets just the pointer that matches `type`. The pointers lead into this object's vectors, so
    // it must outlive the result.
    ColumnBlock View() const {
      ColumnBlock c;
      c.type = type;
      c.nulls = nulls.data();
      switch (type) {
        case CellType::Int32:
          c.values = int32s.data();
          break;
        case CellType::Int64:
          c.values = int64s.data();
          break;
        case CellType::Float64:
          c.values = doubles.data();
          break;
        case CellType::Bool:
          c.values = bools.data();
          break;
        case CellType::Time:
          c.values = times.data();
          break;
        case CellType::Bytes:
        case CellType::Text:
          c.texts = texts.data();
          break;
        case CellType::Value:
          c.cells = cells.data();
          break;
      }
      return c;
    }
  };

  // Shared gate of both scans: the cursor must be open and on a row, and the number of
  // destinations must match that row. For a block, the row checked is its last one.
  core::Error checkScan(size_t destinations) const {
    if (closed_) return core::NewError("sql: Rows are closed");
    if (set_ >= sets_.size() || row_ < 0 || row_ >= static_cast<long>(sets_[set_].rows.size())) {
      return core::NewError("sql: Scan called without calling Next");
    }
    const size_t want = sets_[set_].rows[row_].size();
    if (destinations != want) {
      return core::NewError("sql: expected " + std::to_string(want) +
                            " destination arguments in Scan, not " + std::to_string(destinations));
    }
    return {};
  }

  std::vector<FakeResultSet> sets_;
  const size_t blockRows_;
  size_t set_ = 0;
  // Last row moved over: -1 before the first move, the row count after the end. Signed because of
  // the -1.
  long row_ = -1;
  size_t blockBegin_ = 0;  // first row of the last block moved over
  std::vector<FakeColumn> storage_;
  bool closed_ = false;
  core::Error err_;
};

// Answers every query with the callback's rows or error (rows that read in blocks of
// `blockRows` when it is above 0). Counts opened connections.
class FakeDriver : public Driver {
 public:
  using QueryFunc = std::function<core::Result<std::vector<FakeResultSet>>(
      std::string_view sql, const std::vector<data::Value>& args)>;

  explicit FakeDriver(QueryFunc query, core::Error pingError = {}, size_t blockRows = 0)
      : query_(std::move(query)), pingError_(std::move(pingError)), blockRows_(blockRows) {}

  // Ignores the context and the connection string and always succeeds; a ping error shows only in
  // Ping.
  core::Result<std::unique_ptr<Conn>> Open(const core::Context&, std::string_view) override {
    ++opened;
    return std::unique_ptr<Conn>(new FakeConn(this));
  }

  // Atomic because connections may be opened from several threads. Closing one does not lower it.
  std::atomic<int> opened{0};

 private:
  class FakeConn : public Conn {
   public:
    explicit FakeConn(FakeDriver* d) : d_(d) {}
    core::Error Ping(const core::Context&) override { return d_->pingError_; }
    core::Result<std::unique_ptr<Rows>> Query(const core::Context&, std::string_view sql,
                                              const std::vector<data::Value>& args) override {
      // Runs on the calling thread without a lock, so a callback used by concurrent queries must
      // guard its own state.
      auto sets = d_->query_(sql, args);
      if (!sets.ok()) return sets.error();
      return std::unique_ptr<Rows>(new FakeRows(std::move(sets).value(), d_->blockRows_));
    }
    core::Error Close() override { return {}; }

   private:
    // Not owned: the driver has to outlive its connections.
    FakeDriver* d_;
  };

  QueryFunc query_;
  core::Error pingError_;
  const size_t blockRows_;
};

// A pool whose queries are answered by `query`.
inline std::shared_ptr<DB> OpenFake(FakeDriver::QueryFunc query, core::Error pingError = {}) {
  // Leaves blockRows at 0, so these rows report no block reads. A test that needs blocks or the
  // `opened` count builds the FakeDriver itself.
  return OpenDB(std::make_shared<FakeDriver>(std::move(query), std::move(pingError)), "fake");
}

}  // namespace orbiq::sqldb
