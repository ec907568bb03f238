// Rows: one open statement result, read forward row by row and result set by result set.
// A Rows object is used by one thread at a time. Close releases what it holds (for pooled rows,
// it hands the connection back to its pool); it is idempotent and runs on destruction too.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "data/value.h"
#include "sqldb/column_type.h"

namespace orbiq::sqldb {

// How a layer has read a result so far, for tests and diagnostics.
struct FetchStats {
  size_t rowsetSize = 1;  // rows a fetch from the driver can bring for the current result set
  int64_t fetches = 0;    // fetches that brought rows, over every result set so far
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
};

}  // namespace orbiq::sqldb
