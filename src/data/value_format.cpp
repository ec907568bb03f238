/*
 * Turns a dynamic value into its message text, and its kind into a name. ValueToString visits the
 * variant, strips the optional layer and hands the plain value to plainToString, which picks the
 * text form by type at compile time. Kind names come from a constant table indexed by the
 * variant's alternative number, so the table and the alternatives of Value must keep the same
 * order.
 */
#include "data/value_format.h"

#include <array>
#include <type_traits>

#include "core/json_writer.h"

namespace orbiq::data {
namespace {

// Entry i names alternative i of Value: index 4 is int64_t and gives "int64", index 19 is its
// optional and gives "*int64". The assert below compares only the counts, so the order has to be
// kept by hand.
constexpr std::array<std::string_view, 32> kKindNames = {
    "<nil>",
    "int8",
    "int16",
    "int32",
    "int64",
    "uint8",
    "uint16",
    "uint32",
    "uint64",
    "float32",
    "float64",
    "string",
    "bool",
    "time.Time",
    "json.RawMessage",
    "data.EnumItemIndex",
    "*int8",
    "*int16",
    "*int32",
    "*int64",
    "*uint8",
    "*uint16",
    "*uint32",
    "*uint64",
    "*float32",
    "*float64",
    "*string",
    "*bool",
    "*time.Time",
    "*json.RawMessage",
    "*data.EnumItemIndex",
    "[]uint8",
};
static_assert(kKindNames.size() == std::variant_size_v<Value>);

std::string byteList(std::string_view bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    // Going through unsigned char keeps high bytes in 0 to 255: where char is signed, 0xFF would
    // otherwise print as 4294967295.
    out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
  }
  out += ']';
  return out;
}

template <class T>
std::string plainToString(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, float>) {
    return core::FormatFloat32(v, core::FloatForm::Conf);
  } else if constexpr (std::is_same_v<T, double>) {
    return core::FormatFloat(v, core::FloatForm::Conf);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, Time>) {
    return v.String();
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return byteList(v.bytes);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return byteList(v.data);
  } else if constexpr (std::is_same_v<T, EnumItemIndex>) {
    return std::to_string(v.value);
  } else if constexpr (std::is_same_v<T, Null>) {
    return "<nil>";
  } else {
    return std::to_string(v);  // the integer kinds (int8/uint8 as numbers, not characters)
  }
}

template <class T>
struct IsOpt : std::false_type {};
template <class T>
struct IsOpt<std::optional<T>> : std::true_type {};

}  // namespace

std::string ValueToString(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (IsOpt<T>::value) {
          // Must come before the dereference below, which is undefined for an absent optional.
          if (!x.has_value()) return "<nil>";
          return plainToString(*x);
        } else {
          return plainToString(x);
        }
      },
      v);
}

std::string_view KindName(const Value& v) { return kKindNames[v.index()]; }

std::string_view KindNameAt(size_t i) {
  return i < kKindNames.size() ? kKindNames[i] : std::string_view("<unknown>");
}

}  // namespace orbiq::data
