// The frame JSON reader. The document is walked with the raw scanner, so that meta, config and
// raw JSON values keep their exact text; value arrays of scalar fields are parsed as DOM arrays.
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/json.h"
#include "core/strings.h"
#include "data/field_config.h"
#include "data/frame_json.h"
#include "data/frame_meta.h"
#include "data/labels.h"
#include "data/value_format.h"
#include "data/vector.h"

namespace orbiq::data {
namespace {

namespace json = core::json;
using core::Error;
using core::NewError;

// Strips the four whitespace characters that JSON allows around a value, since raw slices of the
// document may still carry them. The result is a view into the same text.
std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = s.find_first_not_of(kSpace);
  // Text of spaces only has no first character to start from; without this return, substr would
  // get npos as its start and throw.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Tells a JSON null from the raw text without parsing it. The string "null" keeps its quotes in
// raw text and so does not match.
bool IsNullText(std::string_view s) { return Trim(s) == "null"; }

core::Result<std::string> ReadStringText(std::string_view text, std::string_view field) {
  ORBIQ_ASSIGN_OR_RETURN(json::Json value, json::Parse(text));
  // A null string reads as empty, which is also how the writer treats an empty name: it leaves the
  // key out.
  if (value.is_null()) return std::string();
  return json::ReadString(value, field);
}

// ---- schema ----------------------------------------------------------------------------------

core::Result<std::shared_ptr<Field>> ReadFieldSchema(std::string_view text) {
  // Builds one field of length zero with its type, name, labels and config; the values are
  // appended later by ReadValues. Keys not tested here, such as the writer's "type", are skipped
  // without an error.
  ORBIQ_ASSIGN_OR_RETURN(auto members, json::RawObjectMembers(text));
  std::string name;
  std::optional<Labels> labels;
  std::shared_ptr<FieldConfig> config;
  std::string itemType;
  bool nullable = false;
  for (const auto& m : members) {
    if (m.key == "name") {
      ORBIQ_ASSIGN_OR_RETURN(name, ReadStringText(m.value, "name"));
    } else if (m.key == "labels") {
      if (IsNullText(m.value)) continue;
      ORBIQ_ASSIGN_OR_RETURN(labels, LabelsFromJSON(m.value));
    } else if (m.key == "config") {
      if (IsNullText(m.value)) continue;
      ORBIQ_ASSIGN_OR_RETURN(FieldConfig c, FieldConfigFromJSON(m.value));
      config = std::make_shared<FieldConfig>(std::move(c));
    } else if (m.key == "typeInfo") {
      if (IsNullText(m.value)) continue;
      ORBIQ_ASSIGN_OR_RETURN(auto info, json::RawObjectMembers(m.value));
      for (const auto& i : info) {
        if (i.key == "frame") {
          ORBIQ_ASSIGN_OR_RETURN(itemType, ReadStringText(i.value, "frame"));
        } else if (i.key == "nullable") {
          ORBIQ_ASSIGN_OR_RETURN(json::Json v, json::Parse(i.value));
          // A null "nullable" counts as not given and leaves the flag as it is, false by default.
          if (v.is_null()) continue;
          ORBIQ_ASSIGN_OR_RETURN(nullable, json::ReadBool(v, "nullable"));
        }
      }
    }
  }
  auto [type, ok] = FieldTypeFromItemTypeString(itemType);
  if (!ok) return NewError(fmt::format("unknown field type: {}", itemType));
  // Applied after the loop because "nullable" may stand before or after "frame" in the document,
  // and the base type has to be known first.
  if (nullable) type = NullableType(type);
  auto field = NewFieldFromFieldType(type, 0);
  field->Name = std::move(name);
  field->Labels = std::move(labels);
  field->Config = std::move(config);
  return field;
}

// Fills name, refId, meta and fields from the schema object. Sets `fieldsRead` only when a fields
// array was read, even an empty one, so that ReadData can tell an empty list from a missing
// schema.
Error ReadSchema(std::string_view text, Frame& frame, bool& fieldsRead) {
  if (IsNullText(text)) return {};
  ORBIQ_ASSIGN_OR_RETURN(auto members, json::RawObjectMembers(text));
  for (const auto& m : members) {
    if (m.key == "name") {
      ORBIQ_ASSIGN_OR_RETURN(frame.Name, ReadStringText(m.value, "name"));
    } else if (m.key == "refId") {
      ORBIQ_ASSIGN_OR_RETURN(frame.RefID, ReadStringText(m.value, "refId"));
    } else if (m.key == "meta") {
      if (IsNullText(m.value)) {
        // An explicit null clears the meta that the frame already has, while an absent key leaves
        // it alone.
        frame.Meta = nullptr;
        continue;
      }
      ORBIQ_ASSIGN_OR_RETURN(FrameMeta meta, FrameMetaFromJSON(m.value));
      frame.Meta = std::make_shared<FrameMeta>(std::move(meta));
    } else if (m.key == "fields") {
      if (IsNullText(m.value)) continue;
      ORBIQ_ASSIGN_OR_RETURN(auto elements, json::RawArrayElements(m.value));
      // The fields are collected aside and moved in together, so an error in a later field leaves
      // the frame's previous fields in place.
      std::vector<std::shared_ptr<Field>> fields;
      fields.reserve(elements.size());
      for (std::string_view e : elements) {
        ORBIQ_ASSIGN_OR_RETURN(auto field, ReadFieldSchema(e));
        fields.push_back(std::move(field));
      }
      frame.Fields = std::move(fields);
      fieldsRead = true;
    }
  }
  return {};
}

// ---- values ----------------------------------------------------------------------------------

// The %T of a generic JSON value, in the host's spelling.
std::string_view GenericKind(const json::Json& v) {
  switch (v.type()) {
    case json::Json::value_t::boolean:
      return "bool";
    case json::Json::value_t::string:
      return "string";
    case json::Json::value_t::array:
      return "[]interface {}";
    case json::Json::value_t::object:
      return "map[string]interface {}";
    case json::Json::value_t::null:
      return "<nil>";
    // Integer and floating-point numbers share one name, because the first field's rules read all
    // numbers as doubles.
    default:
      return "float64";
  }
}

// Truncation towards zero that saturates instead of overflowing; values from 2^63 to 2^64 keep
// their unsigned magnitude so that uint64 fields read them as written.
uint64_t TruncateToBits(double d) {
  // 2^63 is exact as a double, while the largest int64 is not, so the limits are tested against
  // this constant with >= rather than against max().
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(d)) return 0;
  if (d >= kTwo63) {
    // From 2^63 up to 2^64 the value fits uint64 but not int64, so it is cast directly; larger
    // ones, infinity included, stop at the uint64 maximum.
    return d < 2 * kTwo63 ? static_cast<uint64_t>(d) : std::numeric_limits<uint64_t>::max();
  }
  if (d < -kTwo63) return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
  // Goes through int64 because casting a negative double straight to uint64 is undefined. So -1.9
  // becomes -1 and then 64 one bits, which ConvertGeneric can cut to a narrower width. Exactly
  // -2^63 also takes this path, since it still fits.
  return static_cast<uint64_t>(static_cast<int64_t>(d));
}

// The signed counterpart, used for times. Values from 2^63 upwards stop at the int64 maximum here,
// where the bits of TruncateToBits would read as negative numbers.
int64_t TruncateToInt64(double d) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(d)) return 0;
  if (d >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (d < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// One element of the first field: a generic JSON value (numbers as doubles) converted to P.
template <class P>
core::Result<P> ConvertGeneric(const json::Json& v) {
  // Numeric strings are accepted besides numbers, which ConvertTyped does not allow for later
  // fields.
  if constexpr (std::is_same_v<P, float> || std::is_same_v<P, double>) {
    if (v.is_number()) return static_cast<P>(v.get<double>());
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      auto d = core::ParseFloat64(s);
      if (!d)
        return NewError(
            fmt::format("strconv.ParseFloat: parsing {}: invalid syntax", core::Quote(s)));
      return static_cast<P>(*d);
    }
    return NewError(fmt::format("unable to convert float64 in json [{}]", GenericKind(v)));
  } else if constexpr (std::is_same_v<P, Time>) {
    if (!v.is_number()) return NewError("error reading time");
    return Time::FromUnixMilli(TruncateToInt64(v.get<double>()));
  } else if constexpr (std::is_same_v<P, std::string>) {
    if (v.is_string()) return v.get<std::string>();
    // A number is formatted from its double, not copied from the document, so the text can differ
    // from what was written there.
    if (v.is_number()) return ValueToString(Value(v.get<double>()));
    // What is left is a bool, an array or an object, and it is stored as its JSON text: true
    // becomes the string "true". Nulls were handled by the caller.
    return v.dump();
  } else if constexpr (std::is_same_v<P, bool>) {
    if (v.is_boolean()) return v.get<bool>();
    return NewError(fmt::format("unable to convert bool in json [{}]", GenericKind(v)));
  } else if constexpr (std::is_same_v<P, RawJson>) {
    return NewError(fmt::format("unable to convert json.RawMessage in json [{}]", GenericKind(v)));
  } else {
    uint64_t bits = 0;
    if (v.is_number()) {
      // The number passes through a double, so above 2^53 neighbouring integers can merge:
      // 9007199254740993 is read as 9007199254740992. Digits given as a string take the integer
      // parser below instead.
      bits = TruncateToBits(v.get<double>());
    } else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      auto i = core::ParseInt64Prefixed(s);
      if (!i)
        return NewError(
            fmt::format("strconv.ParseInt: parsing {}: invalid syntax", core::Quote(s)));
      bits = static_cast<uint64_t>(*i);
    } else {
      return NewError(fmt::format("unable to convert int64 in json [{}]", GenericKind(v)));
    }
    // Cut to the field's width (two's complement wrap-around).
    if constexpr (std::is_same_v<P, EnumItemIndex>) {
      return EnumItemIndex{static_cast<uint16_t>(bits)};
    } else {
      // Wraps instead of failing: for a uint8 field 300 becomes 44 and -1 becomes 255.
      // ConvertTyped reports such values as out of range.
      return static_cast<P>(bits);
    }
  }
}

// One element of a later field, by the strict typed rules.
template <class P>
core::Result<P> ConvertTyped(const json::Json& v) {
  if constexpr (std::is_same_v<P, float> || std::is_same_v<P, double>) {
    if (!v.is_number())
      return NewError(fmt::format("expected a number, got {}", json::KindName(v)));
    return static_cast<P>(v.get<double>());
  } else if constexpr (std::is_same_v<P, std::string>) {
    if (!v.is_string())
      return NewError(fmt::format("expected a string, got {}", json::KindName(v)));
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<P, bool>) {
    if (!v.is_boolean()) return NewError(fmt::format("expected a bool, got {}", json::KindName(v)));
    return v.get<bool>();
  } else {
    using Wire =
        std::conditional_t<std::is_same_v<P, Time>, int64_t,
                           std::conditional_t<std::is_same_v<P, EnumItemIndex>, uint16_t, P>>;
    // The test looks at how the number was written, so 1.0 is refused although its value is whole.
    // Times arrive as int64 milliseconds and enum items as uint16, which is what Wire selects.
    if (!v.is_number_integer()) {
      return NewError(fmt::format("expected an integer, got {}", v.dump()));
    }
    bool inRange;
    Wire w{};
    // The parser stores non-negative integers as unsigned and negative ones as signed. Each is
    // compared in its own form, so a value above the int64 range is not mistaken for a negative
    // one.
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      inRange = u <= static_cast<uint64_t>(std::numeric_limits<Wire>::max());
      w = static_cast<Wire>(u);
    } else {
      const int64_t s = v.get<int64_t>();
      if constexpr (std::is_signed_v<Wire>) {
        inRange = s >= std::numeric_limits<Wire>::min() && s <= std::numeric_limits<Wire>::max();
      } else {
        // The sign is tested first because the cast would turn -1 into the largest uint64. The
        // short-circuit also keeps negative values away from that cast.
        inRange = s >= 0 && static_cast<uint64_t>(s) <= std::numeric_limits<Wire>::max();
      }
      // The cast may cut the value, but the result is used only if the range check below passes:
      // 300 for a uint8 field gives 44 here and then fails.
      w = static_cast<Wire>(s);
    }
    if (!inRange) return NewError(fmt::format("value {} out of range", v.dump()));
    if constexpr (std::is_same_v<P, Time>) {
      return Time::FromUnixMilli(w);
    } else if constexpr (std::is_same_v<P, EnumItemIndex>) {
      return EnumItemIndex{w};
    } else {
      return w;
    }
  }
}

// Appends v, or for null the vector's null (nullable) or zero value (plain).
template <class T>
void Store(TypedVector<T>& out, std::optional<typename ElementTraits<T>::Plain_> v) {
  // Decided at compile time from the element type: a null in a nullable integer column stays null,
  // in a plain one it becomes 0.
  if constexpr (ElementTraits<T>::kNullable) {
    out.AppendValue(v);
  } else {
    out.AppendValue(v ? std::move(*v) : typename ElementTraits<T>::Plain_{});
  }
}

// Puts the field's position and type in front of the message, so that an error in a wide frame can
// be traced to its column.
Error FieldError(size_t index, const Field& field, std::string_view what) {
  return NewError(
      fmt::format("read values of field {} ({}): {}", index, ItemTypeString(field.Type()), what));
}

// The first field: generic values; returns the row count.
template <class T>
core::Result<size_t> ReadFirstValues(std::string_view text, Field& field) {
  using P = typename ElementTraits<T>::Plain_;
  // The length of this array sets the row count that ReadLaterValues demands of the other fields.
  // Old values are dropped first, and a null in place of the array gives zero rows.
  ORBIQ_ASSIGN_OR_RETURN(json::Json array, json::Parse(text));
  auto& out = field.Typed<T>();
  out.Clear();
  if (array.is_null()) return size_t{0};
  if (!array.is_array()) return FieldError(0, field, "expected array");
  out.Reserve(array.size());
  for (const json::Json& v : array) {
    // Nulls are stored here and never reach ConvertGeneric, whose string branch would otherwise
    // dump them as the text "null".
    if (v.is_null()) {
      Store<T>(out, std::nullopt);
      continue;
    }
    ORBIQ_ASSIGN_OR_RETURN(P p, ConvertGeneric<P>(v));
    Store<T>(out, std::move(p));
  }
  return out.size();
}

// A later field: exactly `rows` elements of the field's own kind.
template <class T>
Error ReadLaterValues(std::string_view text, size_t index, Field& field, size_t rows) {
  using P = typename ElementTraits<T>::Plain_;
  auto& out = field.Typed<T>();
  out.Clear();
  // The wording depends on the direction of the mismatch: with 3 rows expected, 2 elements give
  // "expected array" and 4 give "expected close array".
  auto countError = [&](size_t got) {
    return FieldError(index, field, got < rows ? "expected array" : "expected close array");
  };
  // Raw JSON is cut out of the document text instead of being parsed and dumped again, which would
  // lose its spacing and number spelling.
  if constexpr (std::is_same_v<P, RawJson>) {
    std::vector<std::string_view> elements;
    // A null array counts as zero elements, so it passes only when the first field had no rows
    // either.
    if (!IsNullText(text)) {
      ORBIQ_ASSIGN_OR_RETURN(elements, json::RawArrayElements(text));
    }
    if (elements.size() != rows) return countError(elements.size());
    out.Reserve(rows);
    for (std::string_view e : elements) {
      e = Trim(e);
      if (e == "null") {
        Store<T>(out, std::nullopt);
      } else {
        Store<T>(out, RawJson{std::string(e)});
      }
    }
  } else {
    ORBIQ_ASSIGN_OR_RETURN(json::Json array, json::Parse(text));
    if (!array.is_null() && !array.is_array()) return FieldError(index, field, "expected array");
    const size_t got = array.is_array() ? array.size() : 0;
    // Compared before the first append, so a column of the wrong length fails while the vector is
    // still empty.
    if (got != rows) return countError(got);
    out.Reserve(rows);
    for (size_t r = 0; r < got; ++r) {
      const json::Json& v = array[r];
      if (v.is_null()) {
        Store<T>(out, std::nullopt);
        continue;
      }
      auto p = ConvertTyped<P>(v);
      if (!p.ok()) {
        // The row is added to the message here because ConvertTyped sees one element and does not
        // know its position.
        return FieldError(index, field, fmt::format("row {}: {}", r, p.error().message()));
      }
      Store<T>(out, std::move(*p));
    }
  }
  return {};
}

Error ReadValues(std::string_view text, Frame& frame) {
  if (IsNullText(text)) return {};
  ORBIQ_ASSIGN_OR_RETURN(auto arrays, json::RawArrayElements(text));
  // More arrays than fields is an error because the surplus would have no type to be read as.
  // Fewer are accepted, and the fields past the last array are left as they were.
  if (arrays.size() > frame.Fields.size()) {
    return NewError(fmt::format("values holds {} arrays but the frame has {} fields", arrays.size(),
                                frame.Fields.size()));
  }
  // Set by field 0 and read by the others, so the loop has to run in field order.
  size_t rows = 0;
  for (size_t i = 0; i < arrays.size(); ++i) {
    if (!frame.Fields[i] || frame.Fields[i]->vector() == nullptr) {
      return NewError(fmt::format("frame's field at index {} is nil", i));
    }
    Field& field = *frame.Fields[i];
    // The visitor turns the field's run-time type into T, the element type of its vector. The
    // lambda returns its error instead of leaving the loop, so the result is checked after the
    // call.
    Error err = VisitFieldType(field.Type(), [&]<class T>(std::type_identity<T>) -> Error {
      if (i == 0) {
        ORBIQ_ASSIGN_OR_RETURN(rows, ReadFirstValues<T>(arrays[i], field));
        return {};
      }
      return ReadLaterValues<T>(arrays[i], i, field, rows);
    });
    ORBIQ_RETURN_IF_ERROR(err);
  }
  return {};
}

// ---- entities and nanos ----------------------------------------------------------------------

core::Result<std::vector<size_t>> ReadRowIndexes(std::string_view text, const Field& field) {
  // Reads the list of rows for one kind of non-finite value. Rows are checked against the field's
  // present length, so the values have to be in place before this runs. A null list means no rows.
  ORBIQ_ASSIGN_OR_RETURN(json::Json array, json::Parse(text));
  std::vector<size_t> rows;
  if (array.is_null()) return rows;
  if (!array.is_array()) return NewError("expected an array of row indexes");
  for (const json::Json& v : array) {
    // Unsigned numbers need no sign test, and short-circuiting avoids reading a large one as
    // int64. After this the value is known to be non-negative, so the uint64 read below keeps it
    // unchanged.
    if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<int64_t>() < 0)) {
      return NewError(fmt::format("invalid row index {}", v.dump()));
    }
    const uint64_t row = v.get<uint64_t>();
    if (row >= field.Len()) {
      return NewError(fmt::format("row index {} out of range for {} rows", row, field.Len()));
    }
    rows.push_back(static_cast<size_t>(row));
  }
  return rows;
}

// Overwrites the element at `row`. In a nullable column this also turns the null that the writer
// left as a placeholder back into a present value. The caller has already checked the row.
Error SetNonFinite(Field& field, size_t row, double v) {
  switch (field.Type()) {
    case FieldTypeFloat32:
      field.Typed<float>().SetValue(row, static_cast<float>(v));
      return {};
    case FieldTypeNullableFloat32:
      field.Typed<std::optional<float>>().SetValue(row, static_cast<float>(v));
      return {};
    case FieldTypeFloat64:
      field.Typed<double>().SetValue(row, v);
      return {};
    case FieldTypeNullableFloat64:
      field.Typed<std::optional<double>>().SetValue(row, v);
      return {};
    default:
      return NewError("entities given for a field that is not a float field");
  }
}

Error ReadEntities(std::string_view text, Frame& frame) {
  if (IsNullText(text)) return {};
  ORBIQ_ASSIGN_OR_RETURN(auto elements, json::RawArrayElements(text));
  for (size_t f = 0; f < elements.size(); ++f) {
    // Position f stands for field f, and null means that the field has nothing to add. This comes
    // before the field lookup, so nulls past the last field are harmless.
    if (IsNullText(elements[f])) continue;
    auto fail = [&](const Error& err) {
      return NewError(fmt::format("read entities of field {}: {}", f, err.message()));
    };
    if (f >= frame.Fields.size() || !frame.Fields[f]) {
      return fail(NewError("no such field"));
    }
    Field& field = *frame.Fields[f];
    auto members = json::RawObjectMembers(elements[f]);
    if (!members.ok()) return fail(members.error());
    for (const auto& m : *members) {
      // Only "Inf" and "NegInf" are told apart by name; the rows under another key are set to NaN.
      const double value = m.key == "Inf"      ? std::numeric_limits<double>::infinity()
                           : m.key == "NegInf" ? -std::numeric_limits<double>::infinity()
                                               : std::numeric_limits<double>::quiet_NaN();
      auto rows = ReadRowIndexes(m.value, field);
      if (!rows.ok()) return fail(rows.error());
      for (size_t r : *rows) {
        if (Error err = SetNonFinite(field, r, value)) return fail(err);
      }
    }
  }
  return {};
}

// Adds the part of each time below a millisecond to the values already read. Because it adds
// rather than sets, it has to run once, after ReadValues has stored the milliseconds.
Error ReadNanos(std::string_view text, Frame& frame) {
  if (IsNullText(text)) return {};
  ORBIQ_ASSIGN_OR_RETURN(auto elements, json::RawArrayElements(text));
  for (size_t f = 0; f < elements.size(); ++f) {
    if (IsNullText(elements[f])) continue;
    auto fail = [&](std::string_view what) {
      return NewError(fmt::format("read nanos of field {}: {}", f, what));
    };
    auto array = json::Parse(elements[f]);
    if (!array.ok()) return fail(array.error().message());
    if (!array->is_array()) return fail("expected an array");
    if (f >= frame.Fields.size() || !frame.Fields[f]) return fail("no such field");
    Field& field = *frame.Fields[f];
    const FieldType type = field.Type();
    if (type != FieldTypeTime && type != FieldTypeNullableTime) return fail("not a time field");
    // Fewer entries than rows are accepted, and the remaining times keep their whole milliseconds.
    // More would address rows that do not exist.
    if (array->size() > field.Len()) {
      return fail(fmt::format("{} entries for {} rows", array->size(), field.Len()));
    }
    for (size_t r = 0; r < array->size(); ++r) {
      const json::Json& v = (*array)[r];
      // Unsigned numbers above the int64 maximum are refused here, because the int64 read below
      // would turn them negative. Negative integers are let through and subtract.
      if (!v.is_number_integer() ||
          (v.is_number_unsigned() &&
           v.get<uint64_t>() > uint64_t{std::numeric_limits<int64_t>::max()})) {
        return fail(fmt::format("invalid nanoseconds {}", v.dump()));
      }
      const int64_t ns = v.get<int64_t>();
      if (type == FieldTypeTime) {
        auto& times = field.Typed<Time>();
        // With 123 ms already in the value, an entry of 456789 gives back the fraction 123456789
        // ns.
        times.SetValue(r, times.Get(r).Add(ns));
      } else if (auto& times = field.Typed<std::optional<Time>>(); !times.IsNull(r)) {
        // Reached only for rows that hold a time; a null stays null whatever its entry says, and
        // the writer puts 0 there.
        times.SetValue(r, times.Get(r).Add(ns));
      }
    }
  }
  return {};
}

Error ReadData(std::string_view text, Frame& frame, bool fieldsRead) {
  if (IsNullText(text)) return {};
  ORBIQ_ASSIGN_OR_RETURN(auto members, json::RawObjectMembers(text));
  // Entities and nanos apply to the values wherever they stand in the object.
  std::optional<std::string_view> values, entities, nanos;
  // The loop only remembers where the three parts are, as views into the document, and nothing is
  // applied until the order below is fixed. Other keys are ignored.
  for (const auto& m : members) {
    if (m.key == "values") {
      values = m.value;
    } else if (m.key == "entities") {
      entities = m.value;
    } else if (m.key == "nanos") {
      nanos = m.value;
    }
  }
  if (values) {
    // Values need fields to give them types. They come from a schema read earlier in the same
    // document or from fields that the caller's frame already has, which is how a document with
    // data only is read. A schema with an empty fields array also passes.
    if (!fieldsRead && frame.Fields.empty()) {
      return NewError("fields is nil, malformed key order or frame without schema");
    }
    ORBIQ_RETURN_IF_ERROR(ReadValues(*values, frame));
  }
  // Runs after the values, because it replaces the placeholders they left and checks rows against
  // their length.
  if (entities) ORBIQ_RETURN_IF_ERROR(ReadEntities(*entities, frame));
  if (nanos) ORBIQ_RETURN_IF_ERROR(ReadNanos(*nanos, frame));
  return {};
}

}  // namespace

// Handles the members in document order and passes `fieldsRead` from the schema to the data. A
// null document succeeds and leaves the frame unchanged.
Error UnmarshalJSON(std::string_view json, Frame& frame) {
  if (IsNullText(json)) return {};
  ORBIQ_ASSIGN_OR_RETURN(auto members, json::RawObjectMembers(json));
  bool fieldsRead = false;
  for (const auto& m : members) {
    if (m.key == "schema") {
      ORBIQ_RETURN_IF_ERROR(ReadSchema(m.value, frame, fieldsRead));
    } else if (m.key == "data") {
      ORBIQ_RETURN_IF_ERROR(ReadData(m.value, frame, fieldsRead));
    } else {
      // Unknown keys are an error at this level only; inside the schema and data objects they are
      // skipped.
      return NewError("bind l1: unexpected field: " + m.key);
    }
  }
  return {};
}

Error UnmarshalJSON(std::string_view json, Frames& frames) {
  if (IsNullText(json)) return {};
  ORBIQ_ASSIGN_OR_RETURN(auto elements, json::RawArrayElements(json));
  // Frames are gathered in a local list, so a failure in the third document does not leave the
  // first two in the caller's list.
  Frames read;
  read.reserve(elements.size());
  for (std::string_view e : elements) {
    auto frame = std::make_shared<Frame>();
    // A null element succeeds without filling anything, so it adds an empty frame, not a null
    // pointer, and positions in the list still match the array.
    ORBIQ_RETURN_IF_ERROR(UnmarshalJSON(e, *frame));
    read.push_back(std::move(frame));
  }
  frames.insert(frames.end(), read.begin(), read.end());
  return {};
}

}  // namespace orbiq::data
