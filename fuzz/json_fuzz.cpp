// Fuzzes the JSON reader: the DOM parse, the raw scanner and the field match must agree on any
// text. Whatever parses must pass the scan; every raw member or element must re-parse to the
// DOM's value; of equal keys the DOM keeps the last, at its position; the field match must pick
// the same member on the DOM and on the raw text; the DOM must dump and parse back; and every
// error text must be UTF-8 (error texts reach the host in protobuf strings).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/json_scanner.h"
#include "core/json.h"
#include "core/strings.h"

namespace json = orbiq::core::json;

namespace {

// Nested containers are compared to their raw text this deep; the root is checked whatever its
// depth, and deeper levels repeat the same code.
constexpr int kMaxCheckedDepth = 32;

void require(bool condition) {
  if (!condition) std::abort();
}

// The DOM value of a raw text; the raw text of a valid document must always re-parse.
json::Json reparse(std::string_view raw) {
  auto value = json::Parse(raw);
  require(value.ok());
  return std::move(value).value();
}

void checkAgainstRaw(const json::Json& value, std::string_view raw, int depth);

void checkObject(const json::Json& object, std::string_view raw, int depth) {
  auto members = json::RawObjectMembers(raw);
  require(members.ok());
  // The members that survive: the last of each key, in the order of those last occurrences.
  std::map<std::string_view, size_t> last;
  for (size_t i = 0; i < members->size(); ++i) last[(*members)[i].key] = i;
  require(object.size() == last.size());
  auto it = object.items().begin();
  for (size_t i = 0; i < members->size(); ++i) {
    const json::RawMember& member = (*members)[i];
    if (last[member.key] != i) continue;
    require(it.key() == member.key);
    checkAgainstRaw(it.value(), member.value, depth + 1);
    ++it;
  }

  // Field names drawn from the keys themselves, with case changed, reach the folded match.
  std::vector<std::string> names = {"rawSql", "format", "Name", "name"};
  if (!members->empty()) {
    std::string folded = members->front().key;
    for (char& c : folded) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
    }
    names.push_back(members->back().key);
    names.push_back(folded);
  }
  while (names.size() < 6) names.push_back("");
  const std::initializer_list<std::string_view> fields = {names[0], names[1], names[2],
                                                          names[3], names[4], names[5]};
  auto dom = json::MatchMembers(object, fields);
  auto rawMatch = json::MatchRawMembers(raw, fields);
  require(rawMatch.ok() && dom.size() == rawMatch->size());
  for (size_t f = 0; f < dom.size(); ++f) {
    require((dom[f] != nullptr) == (*rawMatch)[f].has_value());
    if (dom[f]) require(reparse(*(*rawMatch)[f]) == *dom[f]);
  }
}

void checkAgainstRaw(const json::Json& value, std::string_view raw, int depth) {
  require(reparse(raw) == value);
  if (depth > kMaxCheckedDepth) return;
  if (value.is_object()) {
    checkObject(value, raw, depth);
  } else if (value.is_array()) {
    auto elements = json::RawArrayElements(raw);
    require(elements.ok() && elements->size() == value.size());
    for (size_t i = 0; i < value.size(); ++i) checkAgainstRaw(value[i], (*elements)[i], depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = json::IsValid(text);
  auto doc = json::Parse(text);
  auto members = json::RawObjectMembers(text);
  auto elements = json::RawArrayElements(text);
  // The scan decides validity; the DOM parse refuses more (invalid UTF-8, number overflow).
  require(!doc.ok() || valid);
  require(members.ok() == (valid && json::KindOfText(text) == "object"));
  require(elements.ok() == (valid && json::KindOfText(text) == "array"));
  if (!members.ok()) require(orbiq::core::IsValidUtf8(members.error().message()));
  if (!elements.ok()) require(orbiq::core::IsValidUtf8(elements.error().message()));
  if (!doc.ok()) {
    require(!doc.error().message().empty() && orbiq::core::IsValidUtf8(doc.error().message()));
    return 0;
  }
  checkAgainstRaw(*doc, text, 0);
  require(reparse(doc->dump()) == *doc);
  return 0;
}
