#include "data/arrow.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "data/arrow_ipc.h"
#include "data/field_config.h"
#include "data/frame_meta.h"
#include "data/labels.h"
#include "data/time_units.h"
#include "data/vector.h"

namespace orbiq::data {
namespace {

using arrow_ipc::ArrowType;
using arrow_ipc::KeyValue;
using arrow_ipc::TypeId;

template <class P>
ArrowType ArrowTypeOf() {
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
    return {TypeId::Int, 16, false};
  } else {
    static_assert(std::is_integral_v<P>);
    return {TypeId::Int, static_cast<int32_t>(sizeof(P) * 8), std::is_signed_v<P>};
  }
}

// The bytes of one fixed-width element as they go into the values buffer.
template <class P>
auto WireValue(const P& v) {
  if constexpr (std::is_same_v<P, Time>) {
    return SaturatingUnixNanos(v);
  } else if constexpr (std::is_same_v<P, EnumItemIndex>) {
    return v.value;
  } else {
    return v;
  }
}

template <class P>
const std::string& Bytes(const P& v) {
  if constexpr (std::is_same_v<P, RawJson>) {
    return v.bytes;
  } else {
    return v;
  }
}

// One pass over a typed vector into the body buffers of its column.
template <class T>
class Column final : public arrow_ipc::ColumnSource {
  static constexpr bool kNullable = ElementTraits<T>::kNullable;
  using Plain = typename ElementTraits<T>::Plain_;
  static constexpr bool kVariable =
      std::is_same_v<Plain, std::string> || std::is_same_v<Plain, RawJson>;

 public:
  explicit Column(const TypedVector<T>& vector) : vector_(vector) {}

  int64_t NullCount() const override {
    if constexpr (kNullable) {
      int64_t nulls = 0;
      for (const T& e : vector_.Values()) nulls += e.has_value() ? 0 : 1;
      return nulls;
    } else {
      return 0;
    }
  }

  int64_t DataBytes() const override {
    int64_t total = 0;
    if constexpr (kVariable) {
      for (const T& e : vector_.Values()) {
        if constexpr (kNullable) {
          if (e) total += static_cast<int64_t>(Bytes(*e).size());
        } else {
          total += static_cast<int64_t>(Bytes(e).size());
        }
      }
    }
    return total;
  }

  void Fill(uint8_t* validity, uint8_t* values, uint8_t* data) const override {
    const auto& elements = vector_.Values();
    const size_t n = elements.size();
    if constexpr (kVariable) {
      int32_t offset = 0;
      std::memcpy(values, &offset, 4);
      for (size_t i = 0; i < n; ++i) {
        const std::string* bytes = present(elements[i], validity, i);
        if (bytes != nullptr && !bytes->empty()) {
          std::memcpy(data + offset, bytes->data(), bytes->size());
          offset += static_cast<int32_t>(bytes->size());
        }
        std::memcpy(values + (i + 1) * 4, &offset, 4);
      }
    } else if constexpr (std::is_same_v<Plain, bool>) {
      for (size_t i = 0; i < n; ++i) {
        const bool* v = present(elements[i], validity, i);
        if (v != nullptr && *v) arrow_ipc::SetBit(values, static_cast<int64_t>(i));
      }
    } else if constexpr (!kNullable && std::is_arithmetic_v<Plain>) {
      std::memcpy(values, elements.data(), n * sizeof(Plain));
    } else {
      using Wire = decltype(WireValue(std::declval<Plain>()));
      for (size_t i = 0; i < n; ++i) {
        const Plain* v = present(elements[i], validity, i);
        if (v == nullptr) continue;  // a null slot keeps its zero value
        const Wire w = WireValue(*v);
        std::memcpy(values + i * sizeof(Wire), &w, sizeof(Wire));
      }
    }
  }

 private:
  // The element's plain value (its bytes for variable-length kinds), or null for a null slot;
  // marks valid slots in the bitmap when there is one.
  template <class S>
  static auto present(const S& e, uint8_t* validity, size_t i) {
    if constexpr (kNullable) {
      using P = std::conditional_t<kVariable, const std::string*, const Plain*>;
      if (!e.has_value()) return P(nullptr);
      if (validity != nullptr) arrow_ipc::SetBit(validity, static_cast<int64_t>(i));
      if constexpr (kVariable) {
        return P(&Bytes(*e));
      } else {
        return P(&*e);
      }
    } else if constexpr (kVariable) {
      return &Bytes(e);
    } else if constexpr (std::is_same_v<Plain, bool>) {
      return &e.value;
    } else {
      return &e;
    }
  }

  const TypedVector<T>& vector_;
};

void SortByKey(std::vector<KeyValue>& pairs) {
  std::sort(pairs.begin(), pairs.end(),
            [](const KeyValue& a, const KeyValue& b) { return a.key < b.key; });
}

}  // namespace

std::string_view DisplayType(FieldType t) {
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

core::Result<std::string> MarshalArrow(const Frame& frame) {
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
    desc.metadata.push_back({"tstype", std::string(DisplayType(type))});
    if (field->Labels) desc.metadata.push_back({"labels", ToJSON(*field->Labels)});
    if (field->Config) desc.metadata.push_back({"config", ToJSON(*field->Config)});
    SortByKey(desc.metadata);
    VisitFieldType(type, [&]<class T>(std::type_identity<T>) {
      desc.type = ArrowTypeOf<typename ElementTraits<T>::Plain_>();
      columns.push_back(std::make_unique<Column<T>>(field->Typed<T>()));
    });
    fields.push_back(std::move(desc));
  }

  std::vector<KeyValue> schemaMetadata{{"name", frame.Name}, {"refId", frame.RefID}};
  if (frame.Meta) schemaMetadata.push_back({"meta", ToJSON(*frame.Meta)});
  SortByKey(schemaMetadata);

  std::vector<const arrow_ipc::ColumnSource*> sources;
  sources.reserve(columns.size());
  for (const auto& c : columns) sources.push_back(c.get());
  return arrow_ipc::WriteFile(fields, schemaMetadata, static_cast<int64_t>(rows), sources);
}

core::Result<std::vector<std::string>> MarshalArrow(const Frames& frames) {
  std::vector<std::string> files;
  files.reserve(frames.size());
  for (const auto& frame : frames) {
    if (!frame) return core::NewError("frame can not be nil");
    ORBIQ_ASSIGN_OR_RETURN(std::string file, MarshalArrow(*frame));
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace orbiq::data
