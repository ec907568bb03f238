// A minimal writer and reader of the Arrow IPC file format (metadata version V5, little-endian,
// no compression, no dictionaries, the flat types below) on flatbuffers. It knows nothing of
// frames. Writing: callers describe the schema and hand over one ColumnSource per field, which
// fills its body buffers in place, so a whole file is assembled in one output buffer sized up
// front (to within the footer, which may grow it once). Reading: the file is verified (flatbuffers
// Verifier, every offset and length checked against the bytes) and returned as views into the
// caller's bytes. Calls are independent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orbiq::data::arrow_ipc {

// Values of the flatbuffers `Type` union that the writer emits.
enum class TypeId : uint8_t {
  Int = 2,
  FloatingPoint = 3,
  Binary = 4,
  Utf8 = 5,
  Bool = 6,
  Timestamp = 10,  // always NANOSECOND, no time zone
};

enum Precision : int16_t { PrecisionHalf = 0, PrecisionSingle = 1, PrecisionDouble = 2 };
enum TimeUnit : int16_t {
  TimeUnitSecond = 0,
  TimeUnitMillisecond = 1,
  TimeUnitMicrosecond = 2,
  TimeUnitNanosecond = 3,
};

struct ArrowType {
  TypeId id = TypeId::Int;
  int32_t bitWidth = 0;                 // Int only
  bool isSigned = false;                // Int only
  Precision precision = PrecisionHalf;  // FloatingPoint only
  TimeUnit unit = TimeUnitNanosecond;   // Timestamp only; written without a time zone

  // Bytes per value of the values buffer for fixed-width layouts (0 for Bool and the
  // variable-length types).
  int ValueWidth() const;
  bool VariableLength() const { return id == TypeId::Utf8 || id == TypeId::Binary; }
};

struct KeyValue {
  std::string key;
  std::string value;
};

struct FieldDesc {
  std::string name;
  bool nullable = false;
  ArrowType type;
  std::vector<KeyValue> metadata;  // written in this order
};

// Fills the body buffers of one column of `rows` elements. The writer asks for the null count
// and (variable-length types) the data size first, lays out the body, then calls Fill once.
class ColumnSource {
 public:
  virtual ~ColumnSource() = default;
  virtual int64_t NullCount() const = 0;
  // Total bytes of the data buffer of Utf8/Binary columns; unused otherwise.
  virtual int64_t DataBytes() const { return 0; }
  // Writes one pass over the column. Every destination is zeroed beforehand and large enough.
  // `validity` is null when NullCount() is 0 (no bitmap is written then). For fixed-width types
  // `values` receives the packed values, for Bool the value bits; for Utf8/Binary `values`
  // receives rows + 1 int32 offsets starting at 0 and `data` the bytes.
  virtual void Fill(uint8_t* validity, uint8_t* values, uint8_t* data) const = 0;
};

// The complete IPC file: magic, schema message, one record batch with all rows (none when
// rows == 0), footer, footer length, magic. columns[i] fills fields[i]. Fails when a
// variable-length column exceeds the 32-bit offsets of the format. The body grows one column at
// a time within the file's reserved buffer, and `columnWritten(i)` (when given) runs once column
// i is in it and is not read again: a caller can free the column's source there, so that a
// large frame and its file are not both whole in memory at once.
core::Result<std::string> WriteFile(const std::vector<FieldDesc>& fields,
                                    const std::vector<KeyValue>& schemaMetadata, int64_t rows,
                                    const std::vector<const ColumnSource*>& columns,
                                    const std::function<void(size_t)>& columnWritten = {});

// One body buffer of a record batch read from a file; points into the file's bytes.
struct BufferView {
  const uint8_t* data = nullptr;
  int64_t length = 0;
};

// The buffers of one column: validity (length 0 when absent), values (offsets for Utf8 and
// Binary; bits for Bool) and, for Utf8 and Binary, the data bytes. Lengths are what the file
// says; whether they suffice for `length` elements is for the caller to check.
struct ColumnView {
  int64_t length = 0;
  int64_t nullCount = 0;
  BufferView validity;
  BufferView values;
  BufferView data;
};

struct RecordBatchView {
  int64_t rows = 0;
  std::vector<ColumnView> columns;  // one per field
};

struct FileView {
  std::vector<FieldDesc> fields;
  std::vector<KeyValue> schemaMetadata;
  std::vector<RecordBatchView> batches;  // in file order
};

// Reads the footer's schema and every record batch of an IPC file. Fails with a message that
// starts with "arrow reader: " on anything malformed or outside what this writer produces
// (other types, dictionaries, compression, nested fields); never reads outside `bytes`, which
// must outlive the views.
core::Result<FileView> ReadFile(std::string_view bytes);

// Sets bit i (least significant bit first) of a zeroed bitmap.
inline void SetBit(uint8_t* bitmap, int64_t i) {
  bitmap[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
}
inline bool GetBit(const uint8_t* bitmap, int64_t i) { return (bitmap[i >> 3] >> (i & 7)) & 1; }

}  // namespace orbiq::data::arrow_ipc
