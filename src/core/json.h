// JSON reading helpers. Documents parse into nlohmann::ordered_json in document order, in
// n log n time whatever their width; of duplicate keys the last one stays, at its own position.
// Looking a key up in an ordered_json object scans it, so readers take an object's fields with
// one MatchMembers pass instead. Further: strict kind checks with readable messages, and a raw
// scanner that hands out a member's JSON text byte for byte. Plain functions, safe on any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orbiq::core::json {

using Json = nlohmann::ordered_json;

// Parses one complete JSON document; the error message is the reader's text. Nesting deeper
// than 10000 levels is refused.
Result<Json> Parse(std::string_view text);
bool IsValid(std::string_view text);

// Maps the members of `object` to the given record field names, in the host reader's way: each
// key goes to the field with exactly its name, else to the first field whose name equals it
// ignoring case; a later key for the same field replaces an earlier one. Result[i] is the value
// for fieldNames[i], or null when no key matched (also when `object` is no object). One pass
// over the members.
std::vector<const Json*> MatchMembers(const Json& object,
                                      std::initializer_list<std::string_view> fieldNames);

// Readable kind name of a value: "object", "array", "string", "number", "bool", "null".
std::string_view KindName(const Json& value);
// "json: cannot unmarshal <kind> into field <field> of type <expected>"
Error KindError(std::string_view field, std::string_view expectedType, const Json& got);

// Strict readers: a JSON value of exactly the expected kind, else KindError. JSON null is not
// accepted here; callers decide what null means.
Result<std::string> ReadString(const Json& value, std::string_view field);
Result<bool> ReadBool(const Json& value, std::string_view field);
Result<int64_t> ReadInt64(const Json& value, std::string_view field);
Result<uint64_t> ReadUint64(const Json& value, std::string_view field);
Result<double> ReadDouble(const Json& value, std::string_view field);

// Raw scanning: the exact text of values inside a document, without building a DOM.
struct RawMember {
  std::string key;         // unescaped
  std::string_view value;  // the value's JSON text, exactly as in the input
};
// The members of a JSON object text, in document order; fails unless `text` is one valid object
// (surrounding white space allowed).
Result<std::vector<RawMember>> RawObjectMembers(std::string_view text);
// The elements of a JSON array text, in order.
Result<std::vector<std::string_view>> RawArrayElements(std::string_view text);
// Like MatchMembers, on raw texts.
Result<std::vector<std::optional<std::string_view>>> MatchRawMembers(
    std::string_view objectText, std::initializer_list<std::string_view> fieldNames);

}  // namespace orbiq::core::json
