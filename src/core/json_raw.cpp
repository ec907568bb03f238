// Raw scanning: members and elements handed out as the exact bytes of the input.
#include <fmt/format.h>

#include "core/internal/json_scanner.h"
#include "core/json.h"

namespace orbiq::core::json {

namespace {

// KindOfText judges by the first character alone, so this is called after Validate has passed.
// "[1]" read as an object gives "cannot unmarshal array into value of type object".
Error wrongKind(std::string_view text, std::string_view want) {
  return Error::New(
      fmt::format("json: cannot unmarshal {} into value of type {}", KindOfText(text), want));
}

}  // namespace

Result<std::vector<RawMember>> RawObjectMembers(std::string_view text) {
  if (Error err = Validate(text)) return err;
  if (KindOfText(text) != "object") return wrongKind(text, "object");
  // The text is valid, so this pass only needs to find the members.
  Scanner scanner(text);
  std::vector<RawMember> members;
  scanner.SkipSpace();
  scanner.Advance();  // '{'
  while (true) {
    scanner.SkipSpace();
    // Peek does no bounds check; the validated text guarantees that a closing brace is met before
    // the end.
    if (scanner.Peek() == '}') break;
    if (scanner.Peek() == ',') {
      scanner.Advance();
      scanner.SkipSpace();
    }
    RawMember member;
    // The results of String and SkipValue are ignored because Validate already walked these same
    // bytes with the same scanner.
    scanner.String(&member.key);
    scanner.SkipSpace();
    scanner.Advance();  // ':'
    scanner.SkipSpace();
    size_t start = scanner.pos();
    scanner.SkipValue();
    // In {"a": [1, 2] } the value is "[1, 2]", without outer space. It points into `text`, which
    // must outlive the result.
    member.value = text.substr(start, scanner.pos() - start);
    members.push_back(std::move(member));
  }
  return members;
}

Result<std::vector<std::string_view>> RawArrayElements(std::string_view text) {
  if (Error err = Validate(text)) return err;
  if (KindOfText(text) != "array") return wrongKind(text, "array");
  Scanner scanner(text);
  std::vector<std::string_view> elements;
  scanner.SkipSpace();
  scanner.Advance();  // '['
  while (true) {
    scanner.SkipSpace();
    if (scanner.Peek() == ']') break;
    // Commas of nested arrays are consumed inside SkipValue, so one seen here separates this
    // array's own elements: [1,[2,3]] gives "1" and "[2,3]".
    if (scanner.Peek() == ',') {
      scanner.Advance();
      scanner.SkipSpace();
    }
    size_t start = scanner.pos();
    scanner.SkipValue();
    elements.push_back(text.substr(start, scanner.pos() - start));
  }
  return elements;
}

}  // namespace orbiq::core::json
