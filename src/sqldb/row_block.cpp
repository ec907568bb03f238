/*
 * Turns one cell of a column-wise block into the boxed value a row scan would give, copying text
 * and bytes so that the result outlives the block's buffers.
 */
#include "sqldb/row_block.h"

#include <string>

namespace orbiq::sqldb {

data::Value CellValue(const ColumnBlock& column, size_t row) {
  // Boxed cells carry their own null, so the null mask is not consulted.
  if (column.type == CellType::Value) return column.cells[row];
  if (column.IsNull(row)) return data::Null{};
  switch (column.type) {
    case CellType::Int32:
      return column.As<int32_t>()[row];
    case CellType::Int64:
      return column.As<int64_t>()[row];
    case CellType::Float64:
      return column.As<double>()[row];
    case CellType::Bool:
      return column.As<uint8_t>()[row] != 0;
    case CellType::Time:
      return column.As<data::Time>()[row];
    case CellType::Bytes:
      return data::Bytes{std::string(column.texts[row])};
    case CellType::Text:
      return std::string(column.texts[row]);
    case CellType::Value:
      break;
  }
  return data::Null{};
}

}  // namespace orbiq::sqldb
