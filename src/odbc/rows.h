// The rows of one executed ODBC statement. Columns of fixed size, and text or binary columns of
// bounded size, are bound column-wise and fetched in blocks where the driver can read single
// cells of a block (SQLSetPos + SQLGetData); long values, and values longer than their bound
// buffer, are read with SQLGetData in pieces. Used by one thread at a time.
#pragma once

#include <sql.h>

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "odbc/cancel_watch.h"
#include "odbc/diagnostics.h"
#include "odbc/values.h"
#include "sqldb/rows.h"

namespace orbiq::odbc {

class Connection;

class Rows : public sqldb::Rows {
 public:
  Rows(Connection* conn, Handle stmt, core::Context ctx, std::unique_ptr<CancelWatch> watch);
  ~Rows() override;

  // Reads the current result set's columns and binds them; "unsupported column type %d" for a
  // column this layer cannot read.
  core::Error Describe();

  core::Result<std::vector<std::string>> Columns() override;
  core::Result<std::vector<sqldb::ColumnType>> ColumnTypes() override;
  bool Next() override;
  core::Error Scan(std::span<data::Value> dest) override;
  bool NextResultSet() override;
  core::Error Err() override { return err_; }
  core::Error Close() override;

  // The rows per SQLFetch for the current result set, and the fetches that brought rows.
  sqldb::FetchStats Stats() const override { return {rowsetSize_, fetches_}; }

 private:
  struct Column {
    std::string name;
    SQLSMALLINT sqlType = 0;
    CellKind kind = CellKind::Unsupported;
    SQLSMALLINT cType = 0;
    bool bound = false;
    size_t width = 0;     // bytes per row in the bound buffer
    size_t capacity = 0;  // value bytes a bound cell holds without truncation
    std::vector<uint64_t> buffer;  // rowsetSize_ * width bytes, 8-aligned
    std::vector<SQLLEN> indicators;
  };

  // Describe's three steps: the columns' names and kinds (and their declared sizes), which
  // columns to bind and how many rows a fetch can hold, and the bound buffers themselves.
  core::Error describeColumns(std::vector<SQLULEN>* sizes);
  size_t planBinding(const std::vector<SQLULEN>& sizes);
  core::Error bindBuffers(size_t rowsetSize);
  // The cell of the current row, from its bound buffer or with SQLGetData.
  core::Result<data::Value> cell(size_t column);
  core::Result<data::Value> boundCell(const Column& c, size_t row, bool* truncated);
  core::Result<data::Value> fetchCell(const Column& c);
  core::Error fail(std::string_view api);

  Connection* conn_;
  Handle stmt_;
  core::Context ctx_;
  std::unique_ptr<CancelWatch> watch_;
  std::vector<Column> columns_;
  size_t rowsetSize_ = 1;
  SQLULEN fetched_ = 0;      // rows in the current block
  int64_t fetches_ = 0;      // SQLFetch calls that brought rows
  size_t row_ = 0;           // index of the current row in the block
  bool haveRow_ = false;
  bool positioned_ = false;  // SQLSetPos done for the current row
  bool done_ = false;        // current result set exhausted
  // Cells of the current row read with SQLGetData, kept so that Scan can run twice.
  std::vector<std::optional<data::Value>> fetchedCells_;
  LocalClock clock_;
  bool closed_ = false;
  core::Error err_;
};

}  // namespace orbiq::odbc
