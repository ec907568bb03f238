/*
 * Encodes frames as Arrow IPC files. Each field yields a descriptor and a Column that views the
 * field's vector, the frame's own metadata becomes sorted key/value pairs, and
 * arrow_ipc::WriteFile then asks the columns to fill the body. Both single-frame entry points
 * share one routine and differ in the callback that runs after each column is filled. Columns
 * refer to the frame's storage without copying it, so a field may be dropped only after its own
 * column is written.
 */
#include "data/arrow.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

#include "data/field_config.h"
#include "data/frame_meta.h"
#include "data/internal/arrow_ipc.h"
#include "data/internal/time_units.h"
#include "data/labels.h"
#include "data/vector.h"

namespace orbiq::data {
namespace {

using arrow_ipc::ArrowType;
using arrow_ipc::KeyValue;
using arrow_ipc::TypeId;

template <class P>
ArrowType ArrowTypeOf() {
  // Tested before the integral fallback because bool is an integral type too and would otherwise
  // be described as an 8-bit integer.
  if constexpr (std::is_same_v<P, bool>) {
    return {TypeId::Bool};
  } else if constexpr (std::is_same_v<P, float>) {
    return {TypeId::FloatingPoint, 0, false, arrow_ipc::PrecisionSingle};
  } else if constexpr (std::is_same_v<P, double>) {
    return {TypeId::FloatingPoint, 0, false, arrow_ipc::PrecisionDouble};
  } else if constexpr (std::is_same_v<P, std::string>) {
    return {TypeId::Utf8};
  } else if constexpr (std::is_same_v<P, RawJson>) {
    return {TypeId::Binary};
  } else if constexpr (std::is_same_v<P, Time>) {
    return {TypeId::Timestamp};
  } else if constexpr (std::is_same_v<P, EnumItemIndex>) {
    // The same Arrow type as uint16_t, so the "tstype" metadata is what tells an enum column from
    // a plain one.
    return {TypeId::Int, 16, false};
  } else {
    static_assert(std::is_integral_v<P>);
    // Width and sign follow from the C++ type: int32_t gives 4 * 8 = 32 bits, signed.
    return {TypeId::Int, static_cast<int32_t>(sizeof(P) * 8), std::is_signed_v<P>};
  }
}

// Fills one column's body buffers from a typed vector. Where the vector's layout is Arrow's
// (validity bitmaps; values of integers, floats and enum indexes; text bytes) whole buffers are
// copied; times become nanoseconds, bools bits, and offsets narrow to 32 bits.
template <class T>
class Column final : public arrow_ipc::ColumnSource {
  using Plain = typename ElementTraits<T>::Plain_;

 public:
  // Keeps a reference to the vector and takes the null count once, so the vector must outlive this
  // object and stay unchanged until Fill has run.
  explicit Column(const TypedVector<T>& vector)
      : vector_(vector), nullCount_(static_cast<int64_t>(vector.NullCount())) {}

  int64_t NullCount() const override { return nullCount_; }

  int64_t DataBytes() const override {
    if constexpr (TypedVector<T>::kVariableLength) {
      return static_cast<int64_t>(vector_.Storage().ByteCount());
    } else {
      return 0;
    }
  }

  // Expects zeroed regions, since false bits and null times are skipped rather than written. The
  // writer passes a null validity pointer for a column without nulls and a null data pointer for
  // fixed-width kinds.
  void Fill(uint8_t* validity, uint8_t* values, uint8_t* data) const override {
    const size_t n = vector_.size();
    const auto& store = vector_.Storage();
    // One bit per row, rounded up to whole bytes: 10 rows copy (10 + 7) / 8 = 2 bytes.
    if (validity != nullptr) std::memcpy(validity, vector_.Validity()->data(), (n + 7) / 8);
    if constexpr (TypedVector<T>::kVariableLength) {
      const int64_t* offsets = store.offsets();
      // Runs to n inclusive because n elements have n + 1 offsets: "ab", "", "c" gives 0, 2, 2, 3.
      for (size_t i = 0; i <= n; ++i) {
        const auto offset = static_cast<int32_t>(offsets[i]);  // the writer checked the size
        std::memcpy(values + i * 4, &offset, 4);
      }
      // Skipped when there is no text, as the source pointer may then be null, which memcpy does
      // not allow even for zero bytes.
      if (store.ByteCount() > 0) std::memcpy(data, store.bytes(), store.ByteCount());
    } else if constexpr (std::is_same_v<Plain, bool>) {
      for (size_t i = 0; i < n; ++i) {
        if (store.Get(i)) arrow_ipc::SetBit(values, static_cast<int64_t>(i));  // nulls hold false
      }
    } else if constexpr (std::is_same_v<Plain, Time>) {
      for (size_t i = 0; i < n; ++i) {
        if (vector_.IsNull(i)) continue;  // a null slot keeps its zero
        const int64_t nanos = SaturatingUnixNanos(store.Get(i));
        std::memcpy(values + i * 8, &nanos, 8);
      }
    } else {
      // The block copy is valid only if stored elements have the same stride as the Arrow values.
      static_assert(sizeof(Plain) == sizeof(typename FixedColumn<Plain>::Stored));
      if (n > 0) std::memcpy(values, store.data(), n * sizeof(Plain));  // nulls hold zero
    }
  }

 private:
  const TypedVector<T>& vector_;
  int64_t nullCount_;
};

// Gives the metadata a fixed order in the file. Callers add each key at most once, so the unstable
// sort cannot vary the result.
void SortByKey(std::vector<KeyValue>& pairs) {
  std::sort(pairs.begin(), pairs.end(),
            [](const KeyValue& a, const KeyValue& b) { return a.key < b.key; });
}

}  // namespace

std::string_view DisplayType(FieldType t) {
  // Relies on the numeric types, nullable forms included, being contiguous in the enumeration.
  if (t >= FieldTypeInt8 && t <= FieldTypeNullableFloat64) return "number";
  switch (t) {
    case FieldTypeString:
    case FieldTypeNullableString:
      return "string";
    case FieldTypeBool:
    case FieldTypeNullableBool:
      return "boolean";
    case FieldTypeTime:
    case FieldTypeNullableTime:
      return "time";
    case FieldTypeJSON:
    case FieldTypeNullableJSON:
      return "other";
    case FieldTypeEnum:
    case FieldTypeNullableEnum:
      return "enum";
    default:
      return "";
  }
}

namespace {

core::Result<std::string> marshal(const Frame& frame,
                                  const std::function<void(size_t)>& columnWritten) {
  // Comes first so that an absent field or unequal lengths end the call before the loop
  // dereferences any field.
  ORBIQ_ASSIGN_OR_RETURN(const size_t rows, frame.RowLen());

  std::vector<arrow_ipc::FieldDesc> fields;
  std::vector<std::unique_ptr<arrow_ipc::ColumnSource>> columns;
  fields.reserve(frame.Fields.size());
  columns.reserve(frame.Fields.size());
  for (const auto& field : frame.Fields) {
    const FieldType type = field->Type();
    if (type < FieldTypeInt8 || type > FieldTypeNullableEnum) {
      return core::NewError(
          fmt::format("unsupported type for conversion to arrow: {}", String(type)));
    }
    arrow_ipc::FieldDesc desc;
    desc.name = field->Name;
    desc.nullable = IsNullable(type);
    desc.metadata.reserve(3);
    desc.metadata.push_back({"tstype", std::string(DisplayType(type))});
    if (field->Labels) desc.metadata.push_back({"labels", ToJSON(*field->Labels)});
    if (field->Config) desc.metadata.push_back({"config", ToJSON(*field->Config)});
    SortByKey(desc.metadata);
    // Plain_ strips the optional, so double and std::optional<double> get the same Arrow type and
    // differ only in desc.nullable.
    VisitFieldType(type, [&]<class T>(std::type_identity<T>) {
      desc.type = ArrowTypeOf<typename ElementTraits<T>::Plain_>();
      columns.push_back(std::make_unique<Column<T>>(field->Typed<T>()));
    });
    fields.push_back(std::move(desc));
  }

  std::vector<KeyValue> schemaMetadata;
  schemaMetadata.reserve(3);
  schemaMetadata.push_back({"name", frame.Name});
  schemaMetadata.push_back({"refId", frame.RefID});
  if (frame.Meta) schemaMetadata.push_back({"meta", ToJSON(*frame.Meta)});
  SortByKey(schemaMetadata);

  // Non-owning pointers in field order, so the index given to columnWritten is also the index in
  // frame.Fields. The columns vector keeps the sources alive until WriteFile returns.
  std::vector<const arrow_ipc::ColumnSource*> sources;
  sources.reserve(columns.size());
  for (const auto& c : columns) sources.push_back(c.get());
  return arrow_ipc::WriteFile(fields, schemaMetadata, static_cast<int64_t>(rows), sources,
                              columnWritten);
}

}  // namespace

core::Result<std::string> MarshalArrow(const Frame& frame) { return marshal(frame, {}); }

// WriteFile returns its errors before it fills the first column, so no field has been reset when a
// failure is reported.
core::Result<std::string> MarshalArrowReleasing(Frame& frame) {
  // A column's source reads the field, which is not read again once its column is written.
  ORBIQ_ASSIGN_OR_RETURN(std::string file,
                         marshal(frame, [&frame](size_t i) { frame.Fields[i].reset(); }));
  // Removes the empty slots left by the callback. A frame with zero rows has no record batch, so
  // the callback never runs and this call is what drops its fields.
  frame.Fields.clear();
  return file;
}

core::Result<std::vector<std::string>> MarshalArrow(const Frames& frames) {
  std::vector<std::string> files;
  files.reserve(frames.size());
  for (const auto& frame : frames) {
    // Checked before the dereference, since the single-frame overload takes a reference.
    if (!frame) return core::NewError("frame can not be nil");
    ORBIQ_ASSIGN_OR_RETURN(std::string file, MarshalArrow(*frame));
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace orbiq::data
