/*
 * Turns a frame into JSON in one pass over its columns. WriteFrameJSON checks the frame before it
 * writes a byte, then emits the schema and, after it, the data. WriteData visits the fields in
 * order; WriteColumn and WritePlain stream the values and note in an Extras, by field index, what
 * the values array cannot carry. Those notes follow once the values array is closed. The functions
 * that return a string wrap the same writer, and an error there drops the writer together with its
 * partial text.
 */
#include "data/frame_json.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/json.h"
#include "data/arrow.h"
#include "data/field_config.h"
#include "data/frame_meta.h"
#include "data/labels.h"
#include "data/vector.h"

namespace orbiq::data {
namespace {

// ---- writing ---------------------------------------------------------------------------------

// Row indexes of the non-finite values of one float field.
struct Entities {
  std::vector<size_t> nan, inf, negInf;
  bool empty() const { return nan.empty() && inf.empty() && negInf.empty(); }
};

// What writing the values of one field found beside them.
struct Extras {
  std::vector<std::optional<Entities>> entities;           // per field
  std::vector<std::optional<std::vector<int64_t>>> nanos;  // per field, one entry per row
  bool anyEntity = false;
  bool anyNanos = false;
};

template <class P>
void WritePlain(core::JsonWriter& w, const typename TypedVector<P>::View& v, size_t row,
                size_t rows, std::optional<Entities>& entities,
                std::optional<std::vector<int64_t>>& nanos) {
  // A non-finite value becomes null in the values and its row goes into the lists, which is how a
  // reader tells it from a real null. The column 1, NaN, null, -Inf is written as 1, null, null,
  // null with NaN rows [1] and NegInf rows [3].
  if constexpr (std::is_same_v<P, float> || std::is_same_v<P, double>) {
    if (std::isfinite(v)) {
      if constexpr (std::is_same_v<P, float>) {
        w.Float32(v, core::FloatForm::FrameValue);
      } else {
        w.Float(v, core::FloatForm::FrameValue);
      }
      return;
    }
    if (!entities) entities.emplace();
    if (std::isnan(v)) {
      entities->nan.push_back(row);
    } else if (v > 0) {
      entities->inf.push_back(row);
    } else {
      entities->negInf.push_back(row);
    }
    w.Null();
  } else if constexpr (std::is_same_v<P, Time>) {
    w.Int(v.UnixMilli());
    // The values hold whole milliseconds, so only the remainder is kept here: 123456789 ns leaves
    // 456789.
    const int64_t below = v.Nanosecond() % 1000000;
    if (below != 0) {
      // The list is made at the first row that needs it but sized for the whole column, so the
      // other rows, nulls included, hold 0.
      if (!nanos) nanos.emplace(rows, 0);
      (*nanos)[row] = below;
    }
  } else if constexpr (std::is_same_v<P, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<P, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_same_v<P, RawJson>) {
    // Raw text is copied as it stands, and text that is not valid JSON would break the whole
    // document, so it is written as null instead.
    if (!v.empty() && core::json::IsValid(v)) {
      w.Raw(v);
    } else {
      w.Null();
    }
  } else if constexpr (std::is_same_v<P, EnumItemIndex>) {
    w.Uint(v.value);
  } else if constexpr (std::is_signed_v<P>) {
    // This trait is true for floating-point types too, but the first branch has taken those, so
    // only integers arrive here.
    w.Int(v);
  } else {
    w.Uint(v);
  }
}

template <class T>
void WriteColumn(core::JsonWriter& w, const TypedVector<T>& vector,
                 std::optional<Entities>& entities, std::optional<std::vector<int64_t>>& nanos) {
  const size_t rows = vector.size();
  w.BeginArray();
  using P = typename ElementTraits<T>::Plain_;
  for (size_t i = 0; i < rows; ++i) {
    // Nulls are settled here, so WritePlain sees present values only and a null leaves no entry in
    // the entities.
    if (vector.IsNull(i)) {
      w.Null();
    } else {
      WritePlain<P>(w, vector.Get(i), i, rows, entities, nanos);
    }
  }
  w.EndArray();
}

void WriteIndexList(core::JsonWriter& w, std::string_view key, const std::vector<size_t>& rows) {
  // A kind without rows is left out, so the object names only the kinds of non-finite value that
  // the field has.
  if (rows.empty()) return;
  w.Key(key).BeginArray();
  for (size_t r : rows) w.Uint(r);
  w.EndArray();
}

// An array with one element per field: null where the field has nothing, else `write`'s form.
template <class T, class Write>
void WritePerField(core::JsonWriter& w, std::string_view key,
                   const std::vector<std::optional<T>>& perField, const Write& write) {
  w.Key(key).BeginArray();
  for (const auto& item : perField) {
    if (item) {
      write(*item);
    } else {
      w.Null();
    }
  }
  w.EndArray();
}

void WriteData(core::JsonWriter& w, const Frame& frame) {
  Extras extras;
  // Slots exist for all fields up front, so position f in the entities and nanos arrays means
  // field f.
  extras.entities.resize(frame.Fields.size());
  extras.nanos.resize(frame.Fields.size());
  w.BeginObject().Key("values").BeginArray();
  for (size_t f = 0; f < frame.Fields.size(); ++f) {
    const Field& field = *frame.Fields[f];
    VisitFieldType(field.Type(), [&]<class T>(std::type_identity<T>) {
      WriteColumn(w, field.Typed<T>(), extras.entities[f], extras.nanos[f]);
    });
    extras.anyEntity = extras.anyEntity || extras.entities[f].has_value();
    extras.anyNanos = extras.anyNanos || extras.nanos[f].has_value();
  }
  w.EndArray();
  // One affected field is enough to write the array, with null for the others; with none, the key
  // is left out.
  if (extras.anyEntity) {
    WritePerField(w, "entities", extras.entities, [&w](const Entities& e) {
      w.BeginObject();
      WriteIndexList(w, "NaN", e.nan);
      WriteIndexList(w, "Inf", e.inf);
      WriteIndexList(w, "NegInf", e.negInf);
      w.EndObject();
    });
  }
  if (extras.anyNanos) {
    WritePerField(w, "nanos", extras.nanos, [&w](const std::vector<int64_t>& nanos) {
      w.BeginArray();
      for (int64_t v : nanos) w.Int(v);
      w.EndArray();
    });
  }
  w.EndObject();
}

// Reads each field without a null check, so the caller has to rule out missing fields first. Empty
// names and absent meta, labels and config are left out rather than written as null.
void WriteSchema(core::JsonWriter& w, const Frame& frame) {
  w.BeginObject();
  if (!frame.Name.empty()) w.Key("name").String(frame.Name);
  if (!frame.RefID.empty()) w.Key("refId").String(frame.RefID);
  if (frame.Meta) {
    w.Key("meta");
    WriteJSON(w, *frame.Meta);
  }
  w.Key("fields").BeginArray();
  for (const auto& field : frame.Fields) {
    const FieldType type = field->Type();
    w.BeginObject();
    if (!field->Name.empty()) w.Key("name").String(field->Name);
    w.Key("type").String(DisplayType(type));
    w.Key("typeInfo").BeginObject();
    // Nullability travels apart from the element type: the base type's name goes here, and
    // "nullable" is added only when true. The reader rebuilds the type from these two and ignores
    // "type" above.
    w.Key("frame").String(ItemTypeString(NonNullableType(type)));
    if (IsNullable(type)) w.Key("nullable").Bool(true);
    w.EndObject();
    if (field->Labels) {
      w.Key("labels");
      WriteJSON(w, *field->Labels);
    }
    if (field->Config) {
      w.Key("config");
      WriteJSON(w, *field->Config);
    }
    w.EndObject();
  }
  w.EndArray().EndObject();
}

}  // namespace

core::Error WriteFrameJSON(core::JsonWriter& w, const Frame& frame, FrameInclude include) {
  const bool schema = include == FrameIncludeAll || include == FrameIncludeSchemaOnly;
  const bool data = include == FrameIncludeAll || include == FrameIncludeDataOnly;
  // Both checks come before BeginObject, so a refused frame leaves the caller's larger document as
  // it was.
  if (data) {
    if (auto rows = frame.RowLen(); !rows.ok()) return rows.error();
  } else {
    // The schema writer needs every field to exist.
    for (size_t i = 0; i < frame.Fields.size(); ++i) {
      if (!frame.Fields[i] || frame.Fields[i]->vector() == nullptr) {
        return core::NewError(fmt::format("frame's field at index {} is nil", i));
      }
    }
  }
  w.BeginObject();
  // The schema goes first because the reader must know the field types before it can read values
  // into an empty frame.
  if (schema) {
    w.Key("schema");
    WriteSchema(w, frame);
  }
  if (data) {
    w.Key("data");
    WriteData(w, frame);
  }
  w.EndObject();
  return {};
}

core::Result<std::string> FrameToJSON(const Frame& frame, FrameInclude include) {
  core::JsonWriter w(256 + frame.Rows() * frame.Fields.size() * 8);
  ORBIQ_RETURN_IF_ERROR(WriteFrameJSON(w, frame, include));
  return w.Take();
}

core::Result<std::string> MarshalJSON(const Frame& frame) {
  return FrameToJSON(frame, FrameIncludeAll);
}

core::Result<std::string> MarshalJSON(const Frames& frames) {
  core::JsonWriter w;
  w.BeginArray();
  for (const auto& frame : frames) {
    // A null frame in the middle abandons the local writer, so the caller gets the error and no
    // half-written array.
    if (!frame) return core::NewError("frame can not be nil");
    ORBIQ_RETURN_IF_ERROR(WriteFrameJSON(w, *frame, FrameIncludeAll));
  }
  w.EndArray();
  return w.Take();
}

}  // namespace orbiq::data
