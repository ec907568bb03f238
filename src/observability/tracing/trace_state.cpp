/*
 * Checks a tracestate header and rewrites it compactly: members keep their order, while the space
 * around them and empty members are dropped. One bad member rejects the whole header, so the
 * caller gets a complete list or nothing. A header with no members at all gives an empty string,
 * not a failure.
 */
#include "observability/tracing/internal/trace_state.h"

#include <set>

#include "core/strings.h"
#include "observability/tracing/internal/text.h"

namespace orbiq::observability::tracing {

namespace {

bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '*' ||
         c == '/';
}

// simple-key, or tenant "@" system, both starting with a lower-case letter or digit.
bool validKey(std::string_view key) {
  auto validPart = [](std::string_view part, size_t maxLength, bool digitFirst) {
    if (part.empty() || part.size() > maxLength) return false;
    char first = part[0];
    if (!((first >= 'a' && first <= 'z') || (digitFirst && first >= '0' && first <= '9'))) {
      return false;
    }
    for (char c : part) {
      if (!isKeyChar(c)) return false;
    }
    return true;
  };
  // Splits at the first '@'; a second one lands in the system part, where isKeyChar refuses it.
  // The system part must start with a letter: "1a@b" passes, "a@1b" does not.
  size_t at = key.find('@');
  if (at == std::string_view::npos) return validPart(key, 256, true);
  return validPart(key.substr(0, at), 241, true) && validPart(key.substr(at + 1), 14, false);
}

// Printable ASCII except "," and "=", not ending in a space.
bool validValue(std::string_view value) {
  if (value.empty() || value.size() > 256 || value.back() == ' ') return false;
  for (char c : value) {
    if (c < 0x20 || c > 0x7e || c == ',' || c == '=') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> NormalizeTraceState(std::string_view header) {
  std::string out;
  // The views point into `header`, which outlives the set.
  std::set<std::string_view> keys;
  for (std::string_view piece : SplitText(header, ',')) {
    std::string_view member = core::TrimSpace(piece);
    if (member.empty()) continue;
    // Only the first '=' separates; in "a=b=c" the second falls into the value and validValue
    // refuses it.
    size_t equals = member.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view key = member.substr(0, equals);
    if (!validKey(key) || !validValue(member.substr(equals + 1))) return std::nullopt;
    // A repeated key is refused. The size is tested after the insert, so exactly
    // kMaxTraceStateMembers members still pass.
    if (!keys.insert(key).second || keys.size() > kMaxTraceStateMembers) return std::nullopt;
    if (!out.empty()) out += ',';
    out += member;
  }
  return out;
}

}  // namespace orbiq::observability::tracing
