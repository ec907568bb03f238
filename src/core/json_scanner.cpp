/*
 * Walks JSON text with one cursor and checks its grammar as it goes. A document is one value
 * followed by white space; the value loop keeps open containers on an explicit stack and sends
 * keys, strings, numbers and literals to small steps that each leave the cursor just after what
 * they read. A step that fails records an error and returns false, and its callers return at once,
 * so the cursor is of no further use after a failure. Decoding happens only when a string is given
 * an output; validation passes none.
 */
#include "core/internal/json_scanner.h"

#include <fmt/format.h>

#include <vector>

#include "core/strings.h"

namespace orbiq::core::json {

namespace {

// A character as the error texts show it: '"', '\'', 'x', '\n'.
std::string quoteChar(unsigned char c) {
  // The code below swaps just the outer quotes of a double-quoted text, so the two quote
  // characters, whose escaping depends on those, are spelled out here.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string utf8;
  // The byte is taken as a code point, so 0xC3 shows as U+00C3 and the message stays valid UTF-8.
  AppendUtf8(utf8, c);
  std::string quoted = Quote(utf8);
  quoted.front() = '\'';
  quoted.back() = '\'';
  return quoted;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void Scanner::SkipSpace() {
  while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
}

bool Scanner::SkipValue() {
  // The opening brackets of the containers still open, innermost last. It tells whether a comma
  // must be followed by a key or by a value.
  std::vector<char> stack;
  while (true) {
    if (!nonEmpty()) return false;
    char c = s_[pos_];
    if (c == '{' || c == '[') {
      ++pos_;
      SkipSpace();
      if (!nonEmpty()) return false;
      char close = c == '{' ? '}' : ']';
      // An empty container is stepped over without entering the stack. After a comma this check is
      // not reached for the old container, so the ']' of "[1,]" goes to scalar() and is refused.
      if (s_[pos_] != close) {
        if (stack.size() >= kMaxDepth) return fail("exceeded max depth");
        stack.push_back(c);
        if (c == '{' && !objectKey()) return false;
        continue;
      }
      ++pos_;
    } else if (!scalar()) {
      return false;
    }
    // A value is complete: close finished containers, or move on to the next member.
    while (true) {
      // Returning before any space is skipped keeps pos() right after the value, which the raw
      // readers need for exact slices. Otherwise each turn closes one container: after the 1 in
      // [[1]], two turns pop both brackets and the third returns.
      if (stack.empty()) return true;
      SkipSpace();
      if (!nonEmpty()) return false;
      char d = s_[pos_];
      if (stack.back() == '{') {
        if (d == ',') {
          ++pos_;
          if (!objectKey()) return false;
          break;
        }
        if (d != '}') return failChar(d, "after object key:value pair");
      } else {
        if (d == ',') {
          ++pos_;
          break;
        }
        if (d != ']') return failChar(d, "after array element");
      }
      ++pos_;
      stack.pop_back();
    }
  }
}

bool Scanner::Document() {
  if (!SkipValue()) return false;
  SkipSpace();
  if (!AtEnd()) return failChar(s_[pos_], "after top-level value");
  return true;
}

bool Scanner::String(std::string* out) {
  ++pos_;  // opening quote
  // Plain bytes are copied in runs: [runStart, pos_) is the part not yet written to `out`. For
  // ab\ncd the run "ab" is flushed at the backslash, the newline is pushed, and "cd" is flushed at
  // the closing quote.
  size_t runStart = pos_;
  const auto flush = [&] {
    if (out) out->append(s_.data() + runStart, pos_ - runStart);
  };
  while (true) {
    if (AtEnd()) return unexpectedEnd();
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      flush();
      ++pos_;
      // Raw bytes are not checked while scanning, so the repair comes at the end and covers
      // everything in `out`, including what it held before the call. Without an output, invalid
      // UTF-8 passes unnoticed.
      if (out && !IsValidUtf8(*out)) *out = ToValidUtf8(*out);
      return true;
    }
    if (c < 0x20) return failChar(c, "in string literal");
    if (c != '\\') {
      ++pos_;
      continue;
    }
    flush();
    ++pos_;
    if (AtEnd()) return unexpectedEnd();
    char e = s_[pos_];
    char decoded = 0;
    switch (e) {
      case '"':
        decoded = '"';
        break;
      case '\\':
        decoded = '\\';
        break;
      case '/':
        decoded = '/';
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'u':
        break;
      default:
        return failChar(e, "in string escape code");
    }
    ++pos_;
    if (e != 'u') {
      if (out) out->push_back(decoded);
    } else {
      uint32_t unit = 0;
      if (!hex4(unit)) return false;
      if (out) appendUnit(*out, unit);
    }
    runStart = pos_;
  }
}

// Skips white space first, then fails at the end of the text. After true, s_[pos_] may be read.
bool Scanner::nonEmpty() {
  SkipSpace();
  if (AtEnd()) return unexpectedEnd();
  return true;
}

bool Scanner::fail(std::string message) {
  // A later failure does not replace the first. Returning false lets callers fail in a single
  // return statement.
  if (!error_) error_ = Error::New(std::move(message));
  return false;
}

bool Scanner::failChar(unsigned char c, std::string_view context) {
  return fail(fmt::format("invalid character {} {}", quoteChar(c), context));
}

bool Scanner::unexpectedEnd() { return fail("unexpected end of JSON input"); }

// Reads a key and its colon and stops right after the colon. The key is not decoded, so duplicates
// pass here.
bool Scanner::objectKey() {
  SkipSpace();
  if (!nonEmpty()) return false;
  if (s_[pos_] != '"') return failChar(s_[pos_], "looking for beginning of object key string");
  if (!String(nullptr)) return false;
  SkipSpace();
  if (!nonEmpty()) return false;
  if (s_[pos_] != ':') return failChar(s_[pos_], "after object key");
  ++pos_;
  return true;
}

bool Scanner::scalar() {
  char c = s_[pos_];
  if (c == '"') return String(nullptr);
  if (c == '-' || isDigit(c)) return number();
  if (c == 't') return literal("true");
  if (c == 'f') return literal("false");
  if (c == 'n') return literal("null");
  return failChar(c, "looking for beginning of value");
}

bool Scanner::literal(std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i, ++pos_) {
    if (AtEnd()) return unexpectedEnd();
    // For "trux" the error names 'x' and expects 'e'. What follows a full word is left to the
    // caller: in "truex" the 'x' is refused after the top-level value.
    if (s_[pos_] != word[i]) {
      return failChar(s_[pos_], fmt::format("in literal {} (expecting {})", word,
                                            quoteChar(static_cast<unsigned char>(word[i]))));
    }
  }
  return true;
}

bool Scanner::digits(std::string_view context) {
  if (AtEnd()) return unexpectedEnd();
  if (!isDigit(s_[pos_])) return failChar(s_[pos_], context);
  while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
  return true;
}

bool Scanner::number() {
  if (s_[pos_] == '-') {
    ++pos_;
    if (AtEnd()) return unexpectedEnd();
    if (!isDigit(s_[pos_])) return failChar(s_[pos_], "in numeric literal");
  }
  // A leading zero stands alone: "01" ends after the 0, and the caller then refuses the 1 as a
  // character after a complete value.
  if (s_[pos_] == '0') {
    ++pos_;
  } else if (!digits("in numeric literal")) {
    return false;
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    if (!digits("after decimal point in numeric literal")) return false;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (!digits("in exponent of numeric literal")) return false;
  }
  return true;
}

bool Scanner::hex4(uint32_t& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    if (AtEnd()) return unexpectedEnd();
    int h = hexValue(s_[pos_]);
    if (h < 0) return failChar(s_[pos_], "in \\u hexadecimal character escape");
    // "00e9" builds up 0, 0, 14, then 14 * 16 + 9 = 233.
    unit = unit * 16 + static_cast<uint32_t>(h);
  }
  return true;
}

// A \u unit: a high surrogate waits for its low half; an unpaired half becomes U+FFFD.
void Scanner::appendUnit(std::string& out, uint32_t unit) {
  if (unit >= 0xD800 && unit < 0xDC00) {
    if (pos_ + 6 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
      uint32_t low = 0;
      bool ok = true;
      for (size_t i = 2; i < 6; ++i) {
        int h = hexValue(s_[pos_ + i]);
        if (h < 0) ok = false;
        low = low * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
      }
      if (ok && low >= 0xDC00 && low < 0xE000) {
        pos_ += 6;
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return;
      }
    }
    AppendUtf8(out, 0xFFFD);
    return;
  }
  if (unit >= 0xDC00 && unit < 0xE000) unit = 0xFFFD;
  AppendUtf8(out, unit);
}

Error Validate(std::string_view text) {
  Scanner scanner(text);
  if (!scanner.Document()) return scanner.error();
  return {};
}

std::string_view KindOfText(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  switch (i < text.size() ? text[i] : '\0') {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    // Meant for text that has passed Validate: anything not recognised above, empty text included,
    // counts as a number.
    default:
      return "number";
  }
}

}  // namespace orbiq::core::json
