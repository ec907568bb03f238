// Span and resource attributes: a key and a text, boolean, integer or floating-point value, kept
// in insertion order. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orbiq::observability::tracing {

class AttributeValue {
 public:
  using Variant = std::variant<std::string, bool, int64_t, double>;

  AttributeValue(std::string v) : value_(std::move(v)) {}
  AttributeValue(std::string_view v) : value_(std::string(v)) {}
  AttributeValue(const char* v) : value_(std::string(v)) {}
  AttributeValue(bool v) : value_(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  AttributeValue(T v) : value_(static_cast<int64_t>(v)) {}
  AttributeValue(double v) : value_(v) {}
  // Other pointers would silently become booleans.
  template <class T>
  AttributeValue(T*) = delete;

  const Variant& variant() const { return value_; }
  friend bool operator==(const AttributeValue& a, const AttributeValue& b) {
    return a.value_ == b.value_;
  }

 private:
  Variant value_;
};

struct Attribute {
  std::string key;
  AttributeValue value;
  friend bool operator==(const Attribute& a, const Attribute& b) {
    return a.key == b.key && a.value == b.value;
  }
};
using Attributes = std::vector<Attribute>;

// `high` followed by the members of `low` whose keys `high` lacks: on an equal key `high` wins.
Attributes MergeAttributes(const Attributes& high, const Attributes& low);

}  // namespace orbiq::observability::tracing
