// Rows: one open statement result, read forward row by row and result set by result set.
// A Rows object is used by one thread at a time. Close releases what it holds (for pooled rows,
// it hands the connection back to its pool); it is idempotent and runs on destruction too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "data/value.h"
#include "sqldb/column_type.h"
#include "sqldb/row_block.h"
#include "sqldb/scan_kind.h"

namespace orbiq::sqldb {

// How a layer has read a result so far, for tests and diagnostics.
struct FetchStats {
  size_t rowsetSize = 1;  // rows a block can hold for the current result set
  int64_t fetches = 0;    // blocks that brought rows, over every result set so far
  // The current result set's blocks are gathered from one-row fetches (a driver that can read a
  // cell again only on the row it fetched last).
  bool gathered = false;
};

class Rows {
 public:
  virtual ~Rows() = default;

  // Names of the current result set's columns, in order.
  virtual core::Result<std::vector<std::string>> Columns() = 0;
  // Descriptions of the current result set's columns, in order.
  virtual core::Result<std::vector<ColumnType>> ColumnTypes() = 0;
  // Moves to the next row of the current result set; false at its end, on an error (see Err)
  // and after Close.
  virtual bool Next() = 0;
  // Stores the current row's cells into `dest` (one per column, any-value destinations): the
  // value as the driver produced it, byte strings as data::Bytes (an independent copy), SQL NULL
  // as data::Null.
  virtual core::Error Scan(std::span<data::Value> dest) = 0;
  // Moves to the next result set of the same statement; false when there is none or on an error.
  virtual bool NextResultSet() = 0;
  // The error that ended iteration, if any.
  virtual core::Error Err() = 0;
  virtual core::Error Close() = 0;
  // Layers that fetch in blocks report them; still readable after Close.
  virtual FetchStats Stats() const { return {}; }
  // The rows of the current result set as far as the driver announces them, -1 when it does
  // not: a hint for sizing what receives them, never a count to rely on.
  virtual int64_t ExpectedRows() const { return -1; }
  // The kind of value Scan gives for each column of the current result set (its data::Value
  // alternative; ScanKind::Any for a column whose values may differ in kind), from layers that
  // know it before the first row; empty from others.
  virtual std::vector<ScanKind> ColumnKinds() const { return {}; }
  // Cells that the layer could not convert and gave as SQL NULL, per column position, summed
  // over the result sets read so far and counted as they are scanned (empty: none).
  virtual std::vector<int64_t> UnconvertedCells() const { return {}; }

  // Reading in blocks, offered by layers that fetch rows in blocks (ReadsBlocks true). NextBlock
  // moves over up to `maxRows` rows (at least one): those after the current row up to the end of
  // the fetched block, or the next fetched block when none is left; the last of them becomes the
  // current row, so Next goes on after it. It returns how many it moved over, 0 where Next would
  // return false. ScanBlock gives those rows column-wise with the values Scan would give, or
  // Scan's error; `columns` is the count of destinations Scan would be given.
  virtual bool ReadsBlocks() const { return false; }
  virtual size_t NextBlock(size_t maxRows) {
    (void)maxRows;
    return 0;
  }
  virtual core::Error ScanBlock(size_t columns, RowBlock& block) {
    (void)columns;
    (void)block;
    return core::NewError("sql: the rows cannot be read in blocks");
  }
};

}  // namespace orbiq::sqldb
