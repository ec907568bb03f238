// The dynamic value: one element of any field kind, tagged with its exact kind, plus the untyped
// null and the byte string that the database layer scans. Kinds never convert implicitly: an
// int32 is not an int64, and a plain double is not an optional double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/time.h"

namespace orbiq::data {

// An enumeration index (distinct from uint16_t so that the two kinds stay apart).
struct EnumItemIndex {
  uint16_t value = 0;
  friend bool operator==(EnumItemIndex a, EnumItemIndex b) { return a.value == b.value; }
};

// Bytes holding one JSON document, kept unparsed (distinct from text).
struct RawJson {
  std::string bytes;
  friend bool operator==(const RawJson& a, const RawJson& b) { return a.bytes == b.bytes; }
};

// A byte string as a database driver produced it (not a field kind).
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes& a, const Bytes& b) { return a.data == b.data; }
};

// The untyped null: no kind at all.
struct Null {
  friend bool operator==(Null, Null) { return true; }
};

using Time = core::Time;

// Alternative order: untyped null, the fifteen plain kinds in FieldType order, the fifteen
// optional kinds in the same order, then the scan-only kinds.
using Value =
    std::variant<Null, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t,
                 float, double, std::string, bool, Time, RawJson, EnumItemIndex,
                 std::optional<int8_t>, std::optional<int16_t>, std::optional<int32_t>,
                 std::optional<int64_t>, std::optional<uint8_t>, std::optional<uint16_t>,
                 std::optional<uint32_t>, std::optional<uint64_t>, std::optional<float>,
                 std::optional<double>, std::optional<std::string>, std::optional<bool>,
                 std::optional<Time>, std::optional<RawJson>, std::optional<EnumItemIndex>, Bytes>;

inline bool IsUntypedNull(const Value& v) { return std::holds_alternative<Null>(v); }

}  // namespace orbiq::data
