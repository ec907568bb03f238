/*
 * Turns parsed JSON values and raw object texts into record fields and C++ scalars. A record
 * reader first maps an object's members to its field names in one pass, then hands each value to a
 * strict reader that returns the value or a kind error naming the field. Both matchers share one
 * key rule, so DOM and raw reads pick the same field for a key. No state is kept between calls;
 * the results of matching point into the caller's object or text.
 */
#include "core/json.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/strings.h"

namespace orbiq::core::json {

namespace {

// The index of the field a key belongs to: the exact name, else the first equal ignoring case.
std::optional<size_t> matchField(std::string_view key,
                                 std::initializer_list<std::string_view> fieldNames) {
  // Two passes, so that an exact name later in the list beats an earlier one that differs in case.
  // With fields {"id", "ID"}, key "ID" gives 1 while "Id" gives 0.
  size_t i = 0;
  for (std::string_view name : fieldNames) {
    if (name == key) return i;
    ++i;
  }
  i = 0;
  for (std::string_view name : fieldNames) {
    if (EqualFold(name, key)) return i;
    ++i;
  }
  return std::nullopt;
}

// The finite check is needed because floor(infinity) equals infinity and would pass as integral.
bool integralDouble(double d) { return std::isfinite(d) && std::floor(d) == d; }

}  // namespace

std::vector<const Json*> MatchMembers(const Json& object,
                                      std::initializer_list<std::string_view> fieldNames) {
  std::vector<const Json*> result(fieldNames.size(), nullptr);
  if (!object.is_object()) return result;
  for (const auto& [key, value] : object.items()) {
    // Overwriting makes the last matching member win, even when an earlier one matched exactly and
    // this one only by case. The pointer refers into `object`, which must outlive the result
    // unchanged. A member holding JSON null gives a non-null pointer, unlike an absent one.
    if (auto index = matchField(key, fieldNames)) result[*index] = &value;
  }
  return result;
}

std::string_view KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::null:
      return "null";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

Error KindError(std::string_view field, std::string_view expectedType, const Json& got) {
  return Error::New(fmt::format("json: cannot unmarshal {} into field {} of type {}", KindName(got),
                                field, expectedType));
}

Result<std::string> ReadString(const Json& value, std::string_view field) {
  if (!value.is_string()) return KindError(field, "string", value);
  return value.get<std::string>();
}

Result<bool> ReadBool(const Json& value, std::string_view field) {
  if (!value.is_boolean()) return KindError(field, "bool", value);
  return value.get<bool>();
}

Result<int64_t> ReadInt64(const Json& value, std::string_view field) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
      uint64_t u = value.get<uint64_t>();
      // Values above 2^63-1 would turn negative in the cast; they leave the switch and end as a
      // kind error.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(u);
      }
      break;
    }
    // Numbers written with a point or exponent are accepted when whole: 1e3 reads as 1000, 1.5 is
    // an error.
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // [-2^63, 2^63): every integral double in it converts exactly.
      if (integralDouble(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        return static_cast<int64_t>(d);
      }
      break;
    }
    default:
      break;
  }
  return KindError(field, "int64", value);
}

Result<uint64_t> ReadUint64(const Json& value, std::string_view field) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return value.get<uint64_t>();
    case Json::value_t::number_integer: {
      int64_t i = value.get<int64_t>();
      if (i >= 0) return static_cast<uint64_t>(i);
      break;
    }
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // The upper bound is 2^64 and is excluded, since converting a double outside the target's
      // range is undefined.
      if (integralDouble(d) && d >= 0 && d < 18446744073709551616.0) {
        return static_cast<uint64_t>(d);
      }
      break;
    }
    default:
      break;
  }
  return KindError(field, "uint64", value);
}

Result<double> ReadDouble(const Json& value, std::string_view field) {
  // Integers are accepted too; beyond 2^53 they may round to the nearest double.
  if (!value.is_number()) return KindError(field, "float64", value);
  return value.get<double>();
}

Result<std::vector<std::optional<std::string_view>>> MatchRawMembers(
    std::string_view objectText, std::initializer_list<std::string_view> fieldNames) {
  ORBIQ_ASSIGN_OR_RETURN(auto members, RawObjectMembers(objectText));
  std::vector<std::optional<std::string_view>> result(fieldNames.size());
  for (const RawMember& member : members) {
    // The value is a view into `objectText`, so it survives `members` going away but not the text
    // itself.
    if (auto index = matchField(member.key, fieldNames)) result[*index] = member.value;
  }
  return result;
}

}  // namespace orbiq::core::json
