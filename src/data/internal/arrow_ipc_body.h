// Where the buffers of every column lie in the body of a record batch: per column the validity
// bitmap (empty without nulls), the values, and for variable-length types the data bytes, each
// starting on an 8-byte boundary. Internal to data/; plain values.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "data/internal/arrow_ipc.h"
#include "data/internal/arrow_ipc_format.h"

namespace orbiq::data::arrow_ipc {

// Body offsets of one column's buffers.
struct ColumnLayout {
  int64_t nullCount = 0;
  int64_t validity = 0;
  int64_t values = 0;
  int64_t data = 0;
};

struct BodyLayout {
  std::vector<ColumnLayout> columns;
  std::vector<FieldNodeStruct> nodes;
  std::vector<BufferStruct> buffers;
  int64_t length = 0;  // a multiple of 8
};

// Asks every column for its null count and data size. Fails when a variable-length column
// exceeds the 32-bit offsets of the format.
core::Result<BodyLayout> LayOutBody(const std::vector<FieldDesc>& fields, int64_t rows,
                                    const std::vector<const ColumnSource*>& columns);

}  // namespace orbiq::data::arrow_ipc
