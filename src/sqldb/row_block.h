// RowBlock: consecutive rows of one result set, column by column, as a layer that fetches rows in
// blocks holds them, so that a reader can copy whole columns instead of scanning cell by cell.
// Each column's cells have one kind, the kind Scan would give them. A block is a view into the
// buffers of its rows: valid until the rows move on (Next, NextBlock, NextResultSet, Close).
// Read-only; the rows' thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "data/value.h"

namespace orbiq::sqldb {

// What a column's cells are, and where a ColumnBlock keeps them.
enum class CellType : uint8_t {
  Int32,    // values: int32_t
  Int64,    // values: int64_t
  Float64,  // values: double
  Bool,     // values: uint8_t, 0 or 1
  Time,     // values: data::Time
  Bytes,    // texts: a byte string as the driver sent it (data::Bytes)
  Text,     // texts: text (std::string)
  Value,    // cells: any other kind, boxed
};

struct ColumnBlock {
  CellType type = CellType::Value;
  // One byte per row, non-zero for SQL NULL; nullptr when no row is null. The value slot of a
  // null row is unspecified.
  const uint8_t* nulls = nullptr;
  const void* values = nullptr;             // fixed-size types: one value per row
  const std::string_view* texts = nullptr;  // Bytes and Text: one view per row
  const data::Value* cells = nullptr;       // Value: one boxed cell per row (null: data::Null)

  bool IsNull(size_t row) const { return nulls != nullptr && nulls[row] != 0; }
  template <class T>
  const T* As() const {
    return static_cast<const T*>(values);
  }
};

struct RowBlock {
  size_t rows = 0;
  std::vector<ColumnBlock> columns;
};

// The value Scan gives for one cell: the kind's value, data::Bytes or std::string for the byte
// types, data::Null for SQL NULL.
data::Value CellValue(const ColumnBlock& column, size_t row);

}  // namespace orbiq::sqldb
