// The frame of an Arrow IPC file: the inverse of MarshalArrow. Columns are decoded straight
// into the typed vectors from the file's buffers, after every length has been checked.
#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <type_traits>

#include "data/arrow.h"
#include "data/field_config.h"
#include "data/frame_meta.h"
#include "data/internal/arrow_ipc.h"
#include "data/labels.h"
#include "data/vector.h"

namespace orbiq::data {
namespace {

using arrow_ipc::ArrowType;
using arrow_ipc::ColumnView;
using arrow_ipc::FieldDesc;
using arrow_ipc::TypeId;

core::Error Malformed(std::string_view what) {
  return core::NewError(fmt::format("arrow reader: {}", what));
}

// Adds where the problem occurred to the message and keeps the cause attached.
core::Error MetadataError(std::string_view where, const core::Error& cause) {
  return core::Wrap(fmt::format("arrow reader: {}: {}", where, cause.message()), cause);
}

// The first match wins if a key occurs twice. found tells a missing key from an empty value and is
// overwritten by each call; the returned view borrows from pairs.
std::string_view MetadataValue(const std::vector<arrow_ipc::KeyValue>& pairs, std::string_view key,
                               bool& found) {
  for (const auto& kv : pairs) {
    if (kv.key == key) {
      found = true;
      return kv.value;
    }
  }
  found = false;
  return {};
}

core::Result<FieldType> PlainFieldTypeOf(const FieldDesc& desc, bool isEnum) {
  const ArrowType& t = desc.type;
  switch (t.id) {
    case TypeId::Int:
      // The enum mark counts only for unsigned 16-bit integers. With any other width or sign it is
      // ignored and the field becomes a plain integer field.
      if (isEnum && t.bitWidth == 16 && !t.isSigned) return FieldTypeEnum;
      switch (t.bitWidth) {
        case 8:
          return t.isSigned ? FieldTypeInt8 : FieldTypeUint8;
        case 16:
          return t.isSigned ? FieldTypeInt16 : FieldTypeUint16;
        case 32:
          return t.isSigned ? FieldTypeInt32 : FieldTypeUint32;
        // ReadType admits only widths of 8, 16, 32 and 64, so this is the 64-bit case.
        default:
          return t.isSigned ? FieldTypeInt64 : FieldTypeUint64;
      }
    case TypeId::FloatingPoint:
      return t.precision == arrow_ipc::PrecisionSingle ? FieldTypeFloat32 : FieldTypeFloat64;
    case TypeId::Utf8:
      return FieldTypeString;
    case TypeId::Binary:
      return FieldTypeJSON;
    case TypeId::Bool:
      return FieldTypeBool;
    // All time units map to the same field type; Decode converts the ticks.
    case TypeId::Timestamp:
      return FieldTypeTime;
  }
  return Malformed("unsupported type");
}

// Creates the field with no rows, because decoding appends to it. Labels or configuration that are
// present but cannot be parsed fail the whole read, whereas missing ones leave the field's initial
// values.
core::Result<std::shared_ptr<Field>> NewFieldOf(const FieldDesc& desc, size_t index) {
  bool found = false;
  const bool isEnum = MetadataValue(desc.metadata, "tstype", found) == "enum";
  ORBIQ_ASSIGN_OR_RETURN(FieldType plain, PlainFieldTypeOf(desc, isEnum));
  auto field = NewFieldFromFieldType(desc.nullable ? NullableType(plain) : plain, 0);
  field->Name = desc.name;
  std::string_view labels = MetadataValue(desc.metadata, "labels", found);
  if (found) {
    auto read = LabelsFromJSON(labels);
    if (!read.ok()) return MetadataError(fmt::format("labels of field {}", index), read.error());
    field->Labels = std::move(*read);
  }
  std::string_view config = MetadataValue(desc.metadata, "config", found);
  if (found) {
    auto read = FieldConfigFromJSON(config);
    if (!read.ok()) return MetadataError(fmt::format("config of field {}", index), read.error());
    field->Config = std::make_shared<FieldConfig>(std::move(*read));
  }
  return field;
}

// ---- columns ---------------------------------------------------------------------------------

// What a column decoder may rely on once the buffer lengths have been checked.
struct CheckedColumn {
  size_t rows = 0;
  const uint8_t* validity = nullptr;  // null: every row present
  const uint8_t* values = nullptr;
  const char* data = nullptr;
};

// Whether `buffer` holds at least count * width bytes.
bool Holds(const arrow_ipc::BufferView& buffer, int64_t count, int64_t width) {
  // Divides to avoid overflow in count * width: 30 bytes at width 8 hold 3 values, so a count of 4
  // is refused. The width must not be zero, so Bool columns are checked by their bitmap size.
  return count <= buffer.length / width;
}

// Rounds up without adding to bits first, so even the largest count cannot overflow: 9 bits need 2
// bytes.
int64_t BitmapBytes(int64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

// Turns a column view into pointers that Decode can follow without bounds checks. T is the element
// type of the target field and decides whether nulls are acceptable.
template <class T>
core::Result<CheckedColumn> CheckColumn(const ColumnView& c, const ArrowType& type) {
  constexpr bool kNullable = ElementTraits<T>::kNullable;
  CheckedColumn checked;
  checked.rows = static_cast<size_t>(c.length);
  // The pointers stay null in this case, so Decode has to return before using them.
  if (c.length == 0) return checked;  // writers may leave every buffer of an empty column out
  if (c.nullCount > 0) {
    if (!kNullable) return Malformed("null values in a field that is not nullable");
    // A bitmap is only looked at when the column has nulls, as in every Arrow reader.
    if (!Holds(c.validity, BitmapBytes(c.length), 1)) return Malformed("validity bitmap too short");
    checked.validity = c.validity.data;
  }
  checked.values = c.values.data;
  if (type.VariableLength()) {
    // A column of n rows has n + 1 offsets. The cap on the length is tested first and keeps that
    // addition in range.
    if (c.length >= std::numeric_limits<int32_t>::max() || !Holds(c.values, c.length + 1, 4)) {
      return Malformed("offsets too short");
    }
    int32_t previous = 0;
    std::memcpy(&previous, c.values.data, 4);
    if (previous < 0) return Malformed("negative offset");
    // Offsets that start at zero or above, never decrease and end within the data put every value
    // inside the buffer. With 0, 3, 3, 7 and 7 data bytes the values take 3, 0 and 4 bytes; a last
    // offset of 8 would be refused.
    for (int64_t i = 1; i <= c.length; ++i) {
      int32_t offset;
      std::memcpy(&offset, c.values.data + i * 4, 4);
      if (offset < previous) return Malformed("offsets decrease");
      previous = offset;
    }
    if (previous > c.data.length) return Malformed("offsets beyond the data buffer");
    checked.data = reinterpret_cast<const char*>(c.data.data);
  } else if (type.id == TypeId::Bool) {
    if (!Holds(c.values, BitmapBytes(c.length), 1)) return Malformed("values too short");
  } else if (!Holds(c.values, c.length, type.ValueWidth())) {
    // Null rows take up space in the values buffer too, so the full row count is required.
    return Malformed("values too short");
  }
  return checked;
}

bool Present(const CheckedColumn& c, size_t i) {
  // A set bit means the row has a value.
  return c.validity == nullptr || arrow_ipc::GetBit(c.validity, static_cast<int64_t>(i));
}

// Nanoseconds per tick of each time unit.
constexpr int64_t kNanosPerUnit[] = {1000000000, 1000000, 1000, 1};

template <class T>
void AppendPlainOrNull(TypedVector<T>& out, typename ElementTraits<T>::Plain_ v, bool present) {
  // The branch is chosen at compile time. For types that are not nullable the flag can be ignored,
  // since CheckColumn refuses nulls for them.
  if constexpr (ElementTraits<T>::kNullable) {
    if (present) {
      out.AppendValue(std::move(v));
    } else {
      out.AppendNull();
    }
  } else {
    out.AppendValue(std::move(v));
  }
}

// Appends one batch's column to the vector, so calls for successive batches must follow file
// order. It has no way to report an error and depends on CheckColumn having accepted the same
// column with the same type.
template <class T>
void Decode(TypedVector<T>& out, const CheckedColumn& c, const ArrowType& type) {
  using P = typename ElementTraits<T>::Plain_;
  if (c.rows == 0) return;
  if constexpr (std::is_same_v<P, std::string> || std::is_same_v<P, RawJson>) {
    out.AppendOffsetsAndBytes(reinterpret_cast<const int32_t*>(c.values), c.rows, c.data,
                              c.validity);
  } else if constexpr (std::is_same_v<P, bool>) {
    for (size_t i = 0; i < c.rows; ++i) {
      // Values are packed as bits, so they are unpacked one at a time.
      AppendPlainOrNull(out, arrow_ipc::GetBit(c.values, static_cast<int64_t>(i)), Present(c, i));
    }
  } else if constexpr (std::is_same_v<P, Time>) {
    // Seconds and the remainder separately, so that no unit overflows.
    const int64_t perTick = kNanosPerUnit[type.unit];
    const int64_t perSecond = 1000000000 / perTick;
    for (size_t i = 0; i < c.rows; ++i) {
      int64_t ticks;
      std::memcpy(&ticks, c.values + i * 8, 8);
      // For -1500 milliseconds, perSecond is 1000 and perTick 1000000, so the call gets -1 second
      // and -500000000 nanoseconds: division rounds toward zero and both parts carry the sign of
      // ticks.
      AppendPlainOrNull(out, Time::FromUnix(ticks / perSecond, (ticks % perSecond) * perTick),
                        Present(c, i));
    }
  } else {
    // Integers, floats and enum indexes have the file's layout.
    out.AppendValuesWithValidity(reinterpret_cast<const P*>(c.values), c.rows, c.validity);
  }
}

core::Result<CheckedColumn> CheckColumnOf(const Field& field, const ColumnView& column,
                                          const ArrowType& type, size_t index) {
  // Picks the element type from the field's runtime type, so the check uses the same T as the
  // later decoding. The column number is added here because CheckColumn does not know it.
  return VisitFieldType(field.Type(), [&]<class T>(std::type_identity<T>) {
    auto checked = CheckColumn<T>(column, type);
    if (!checked.ok()) {
      return core::Result<CheckedColumn>(
          core::NewError(fmt::format("{} (column {})", checked.error().message(), index)));
    }
    return checked;
  });
}

// Every batch's columns, checked before anything is allocated for them.
core::Result<std::vector<std::vector<CheckedColumn>>> CheckBatches(
    const Frame& frame, const arrow_ipc::FileView& file) {
  std::vector<std::vector<CheckedColumn>> batches;
  batches.reserve(file.batches.size());
  for (const arrow_ipc::RecordBatchView& batch : file.batches) {
    std::vector<CheckedColumn> columns;
    columns.reserve(frame.Fields.size());
    for (size_t i = 0; i < frame.Fields.size(); ++i) {
      // Fields, batch columns and file fields are matched by position. The index is valid for all
      // three, as the frame has one field per file field and ReadRecordBatch creates one column
      // per field.
      ORBIQ_ASSIGN_OR_RETURN(CheckedColumn column, CheckColumnOf(*frame.Fields[i], batch.columns[i],
                                                                 file.fields[i].type, i));
      columns.push_back(column);
    }
    batches.push_back(std::move(columns));
  }
  return batches;
}

void DecodeBatches(Frame& frame, const arrow_ipc::FileView& file,
                   const std::vector<std::vector<CheckedColumn>>& batches) {
  size_t rows = 0;
  // The first column speaks for its batch, since the reader has made sure that all columns have
  // equal length. Batches of 3 and 4 rows reserve 7.
  for (const auto& columns : batches) rows += columns.empty() ? 0 : columns[0].rows;
  for (size_t i = 0; i < frame.Fields.size(); ++i) {
    Field& field = *frame.Fields[i];
    field.vector()->Reserve(rows);
    // The type is resolved once per field and the batches are then appended in file order, which
    // keeps row i of every field together.
    VisitFieldType(field.Type(), [&]<class T>(std::type_identity<T>) {
      for (const auto& columns : batches) Decode(field.Typed<T>(), columns[i], file.fields[i].type);
    });
  }
}

}  // namespace

// Reads the file structure, builds the frame with empty fields, checks all columns and only then
// decodes. The input must stay unchanged during the call, because the column views point into it
// until the values have been appended.
core::Result<std::shared_ptr<Frame>> UnmarshalArrow(std::string_view bytes) {
  ORBIQ_ASSIGN_OR_RETURN(arrow_ipc::FileView file, arrow_ipc::ReadFile(bytes));
  auto frame = std::make_shared<Frame>();
  bool found = false;
  // A missing name or refId becomes an empty string, so found is not looked at here.
  frame->Name = std::string(MetadataValue(file.schemaMetadata, "name", found));
  frame->RefID = std::string(MetadataValue(file.schemaMetadata, "refId", found));
  std::string_view meta = MetadataValue(file.schemaMetadata, "meta", found);
  if (found) {
    auto read = FrameMetaFromJSON(meta);
    if (!read.ok()) return MetadataError("meta", read.error());
    frame->Meta = std::make_shared<FrameMeta>(std::move(*read));
  }
  frame->Fields.reserve(file.fields.size());
  for (size_t i = 0; i < file.fields.size(); ++i) {
    ORBIQ_ASSIGN_OR_RETURN(auto field, NewFieldOf(file.fields[i], i));
    frame->Fields.push_back(std::move(field));
  }
  // Covers all batches, so an error in the last one is found before the first is decoded.
  ORBIQ_ASSIGN_OR_RETURN(auto batches, CheckBatches(*frame, file));
  DecodeBatches(*frame, file, batches);
  return frame;
}

}  // namespace orbiq::data
