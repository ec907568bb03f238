/*
 * Plans a record batch body before any of its bytes exist. One pass over the columns gives every
 * buffer its place in a running total. The result is kept twice: per column for the code that
 * fills the body, and as flat node and buffer lists for the batch metadata.
 */
#include "data/internal/arrow_ipc_body.h"

#include <fmt/format.h>

#include <limits>

namespace orbiq::data::arrow_ipc {

int ArrowType::ValueWidth() const {
  switch (id) {
    case TypeId::Int:
      return bitWidth / 8;
    case TypeId::FloatingPoint:
      return precision == PrecisionDouble ? 8 : precision == PrecisionSingle ? 4 : 2;
    case TypeId::Timestamp:
      return 8;
    case TypeId::Binary:
    case TypeId::Utf8:
    case TypeId::Bool:
      return 0;
  }
  return 0;
}

core::Result<BodyLayout> LayOutBody(const std::vector<FieldDesc>& fields, int64_t rows,
                                    const std::vector<const ColumnSource*>& columns) {
  BodyLayout body;
  body.columns.resize(columns.size());
  body.nodes.reserve(columns.size());
  body.buffers.reserve(columns.size() * 3);
  // Records the exact length but advances the total by the padded one. A 2-byte bitmap at 0
  // followed by 40 bytes of values puts the values at 8 and the total at 48.
  auto addBuffer = [&body](int64_t length) {
    body.buffers.push_back({body.length, length});
    const int64_t at = body.length;
    body.length += Pad8(length);
    return at;
  };
  for (size_t i = 0; i < columns.size(); ++i) {
    const ArrowType& type = fields[i].type;
    ColumnLayout& layout = body.columns[i];
    layout.nullCount = columns[i]->NullCount();
    body.nodes.push_back({rows, layout.nullCount});
    // Without nulls the buffer stays listed with length zero, so the number of buffers per column
    // depends only on its type.
    layout.validity = addBuffer(layout.nullCount > 0 ? (rows + 7) / 8 : 0);
    if (type.VariableLength()) {
      const int64_t dataBytes = columns[i]->DataBytes();
      if (dataBytes > std::numeric_limits<int32_t>::max() ||
          rows >= std::numeric_limits<int32_t>::max()) {
        return core::NewError(fmt::format(
            "arrow writer: column {} holds {} bytes, more than 32-bit offsets can address", i,
            dataBytes));
      }
      layout.values = addBuffer((rows + 1) * 4);
      layout.data = addBuffer(dataBytes);
    } else if (type.id == TypeId::Bool) {
      layout.values = addBuffer((rows + 7) / 8);
    } else {
      layout.values = addBuffer(rows * type.ValueWidth());
    }
  }
  return body;
}

}  // namespace orbiq::data::arrow_ipc
