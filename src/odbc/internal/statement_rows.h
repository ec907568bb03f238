// The rows of one executed ODBC statement. Every column is bound column-wise and fetched in
// blocks (text and binary columns with a buffer sized from their declared length, or a modest
// one when that is long or unknown); a value longer than its buffer is read again whole with
// SQLGetData: after SQLSetPos where the driver can read single cells of a block, else from a
// single-row fetch at the row's position on a scrollable cursor. On a forward-only cursor of a
// driver that can do neither, each block is gathered from one-row fetches, and such a value is
// read whole while its row is the fetched one. Cells are decoded once per block into the column
// buffers, which Scan boxes and ScanBlock hands out column-wise. Used by one thread at a time.
#pragma once

#include <sql.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "odbc/diagnostics.h"
#include "odbc/internal/column_buffer.h"
#include "odbc/statement_cancel_watch.h"
#include "odbc/values.h"
#include "sqldb/rows.h"

namespace orbiq::odbc {

class Connection;

class Rows : public sqldb::Rows {
 public:
  Rows(Connection* conn, Handle stmt, core::Context ctx,
       std::unique_ptr<StatementCancelWatch> watch);
  ~Rows() override;

  // Reads the current result set's columns and binds them; "unsupported column type %d" for a
  // column this layer cannot read.
  core::Error Describe();
  // Passes over the statement's results that make no result set (SET, DO, DDL), from the
  // current one, or with `next` from the one after it. SQL_SUCCESS once a result set is current,
  // SQL_NO_DATA when none is left; else the failed call's return, and its name in *failedApi.
  static SQLRETURN SkipToResultSet(SQLHSTMT stmt, StatementCancelWatch& watch, bool next,
                                   std::string_view* failedApi);

  core::Result<std::vector<std::string>> Columns() override;
  core::Result<std::vector<sqldb::ColumnType>> ColumnTypes() override;
  bool Next() override;
  core::Error Scan(std::span<data::Value> dest) override;
  bool NextResultSet() override;
  core::Error Err() override { return err_; }
  core::Error Close() override;
  bool ReadsBlocks() const override { return true; }
  size_t NextBlock(size_t maxRows) override;
  core::Error ScanBlock(size_t columns, sqldb::RowBlock& block) override;

  // The rows per block for the current result set, and the blocks that brought rows.
  sqldb::FetchStats Stats() const override {
    return {rowsetSize_, fetches_, reRead_ == ReRead::Staged};
  }
  // The driver's cursor row count (SQL_DIAG_CURSOR_ROW_COUNT), where it knows one.
  int64_t ExpectedRows() const override { return expectedRows_; }
  // By the columns' SQL types (see CellKindOf).
  std::vector<sqldb::ScanKind> ColumnKinds() const override;
  // Time cells read as text that our rules refused (zero and impossible dates), per column
  // position, counted as they are scanned.
  std::vector<int64_t> UnconvertedCells() const override { return refused_; }

 private:
  // How cells that the bound buffers do not hold whole are read again.
  enum class ReRead {
    CurrentRow,   // one row per fetch: SQLGetData on the fetched row
    Position,     // SQLSetPos to the row, then SQLGetData (SQL_GD_BLOCK)
    SingleFetch,  // a one-row fetch at the row's position, then the block fetched again
    Staged,       // the block gathered from one-row fetches, such cells read at their fetch
  };
  // A cell read with SQLGetData: the C value of a fixed-size kind, the bytes of a byte kind, the
  // text of a nullsAsText cell; or SQL NULL. Fixed-size values and those texts are held in place,
  // so that reading one again allocates nothing.
  struct CellRead {
    bool null = false;
    alignas(8) char fixed[64] = {};  // the C value, or the text's first `length` bytes
    size_t length = 0;
    std::string bytes;  // byte kinds
  };

  // Describe's three steps: the columns' names and kinds (and their declared sizes), how each
  // column is bound and how many rows a fetch can hold, and the bound buffers themselves.
  core::Error describeColumns(std::vector<SQLULEN>* sizes);
  size_t planBinding(const std::vector<SQLULEN>& sizes);
  core::Error bindBuffers(size_t rowsetSize);
  // Makes the row after the current one current, fetching the next block when none is left.
  bool advance();
  // Fills the block from one-row fetches (Staged); false when it brought no row.
  bool gather();
  // Decodes the cells that the last move went over, up to row `end` (exclusive), unless done.
  core::Error decode(size_t end);
  // Reads again the cells pendingReReads_[first, last).
  core::Error reRead(size_t first, size_t last);
  core::Error positionAt(size_t row);
  core::Error restoreBlock();
  core::Error readCell(size_t column, size_t row);
  // SQLGetData of the current row's cell in `column`, and what it read stored as row `row`.
  core::Result<CellRead> fetchCell(size_t column);
  // Moves the bytes out of `read`.
  void applyCell(size_t column, size_t row, CellRead& read);
  core::Error checkScan(size_t destinations);
  // What checkScan would accept, without making an error value.
  bool scannable(size_t destinations) const {
    return !closed_ && haveRow_ && destinations == columns_.size() && !err_;
  }
  // The block's bound cells are decoded, and no cell of it waits to be read again.
  bool decoded() const { return boundDecoded_ != 0 && nextReRead_ == pendingReReads_.size(); }
  // Counts the refused cells of rows [begin, end) of the block; only needed when blockRefused_.
  void countRefused(size_t begin, size_t end);
  // After cells of the block were decoded: whether one was refused so far (blockRefused_), and
  // the views' nulls.
  void noteDecoded();
  core::Error fail(std::string_view api);
  // The error of a failed call, as fail gives it, without ending iteration yet.
  core::Error failure(std::string_view api);
  // A call that may wait for the database, which the watch may cancel.
  template <class Call>
  SQLRETURN blocking(Call&& call) {
    return watch_->Run(std::forward<Call>(call));
  }

  Connection* conn_;
  Handle stmt_;
  core::Context ctx_;
  std::unique_ptr<StatementCancelWatch> watch_;
  std::vector<ColumnBuffer> columns_;
  std::vector<sqldb::ColumnBlock> views_;  // of columns_, from the block's first row (noteDecoded)
  std::vector<SQLUSMALLINT> rowStatus_;    // SQL_ATTR_ROW_STATUS_PTR of the current block
  std::vector<int64_t> refused_;           // see UnconvertedCells
  std::vector<size_t> refusable_;          // columns whose cells may be refused (time kinds)
  bool blockRefused_ = false;              // some cell of the current block was refused
  size_t rowsetSize_ = 1;
  int64_t expectedRows_ = -1;
  ReRead reRead_ = ReRead::CurrentRow;
  SQLULEN fetched_ = 0;        // rows in the current block
  SQLULEN stagedFetched_ = 0;  // rows of the last one-row fetch (Staged)
  // Staged: cells of the block read at their fetch, in row and column order (the order and
  // cells of pendingReReads_); a failure after some rows of a block, reported once they are
  // handed out; the result's end was fetched.
  std::vector<CellRead> staged_;
  core::Error deferredErr_;
  bool exhausted_ = false;
  SQLLEN blockPosition_ = 1;  // the block's first row in the result set (1-based)
  int64_t fetches_ = 0;       // SQLFetch calls that brought rows
  size_t row_ = 0;            // index of the current row in the block
  size_t blockBegin_ = 0;     // first row that the last Next or NextBlock moved over
  size_t boundDecoded_ = 0;   // rows of the block whose bound cells are decoded (all or none)
  // (row, column) of the block's cells that the bound buffers do not hold whole, in row and
  // column order, and the first of them not yet read or passed over.
  std::vector<std::pair<size_t, size_t>> pendingReReads_;
  size_t nextReRead_ = 0;
  bool haveRow_ = false;
  bool done_ = false;  // current result set exhausted
  ZoneClock clock_;
  bool closed_ = false;
  core::Error err_;
};

}  // namespace orbiq::odbc
