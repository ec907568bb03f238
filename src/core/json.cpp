#include "core/json.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/strings.h"

namespace orbiq::core::json {

namespace {

// Deeper nesting is refused so that no reader of our documents can exhaust its stack.
constexpr size_t kMaxDepth = 10000;

// A character as the error texts show it: '"', '\'', 'x', '\n'.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string utf8;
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

// A validating scanner over JSON text. It never builds values; it reports where each value
// starts and ends and decodes object keys.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  size_t pos() const { return pos_; }
  const Error& error() const { return error_; }

  void SkipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }

  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return s_[pos_]; }
  void Advance() { ++pos_; }

  // One complete value (leading white space allowed); pos() ends just after it.
  bool SkipValue() {
    std::vector<char> stack;
    while (true) {
      if (!nonEmpty()) return false;
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        ++pos_;
        SkipSpace();
        if (!nonEmpty()) return false;
        char close = c == '{' ? '}' : ']';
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

  // A whole document: one value with only white space around it.
  bool Document() {
    if (!SkipValue()) return false;
    SkipSpace();
    if (!AtEnd()) return failChar(s_[pos_], "after top-level value");
    return true;
  }

  // A string at pos() (which must hold '"'); its decoded text goes to `out` when given.
  bool String(std::string* out) {
    ++pos_;  // opening quote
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
        if (out && !IsValidUtf8(*out)) *out = replaceInvalid(*out);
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

  Error Fail(std::string message) {
    if (!error_) error_ = Error::New(std::move(message));
    return error_;
  }

 private:
  bool nonEmpty() {
    SkipSpace();
    if (AtEnd()) return unexpectedEnd();
    return true;
  }

  bool fail(std::string message) {
    Fail(std::move(message));
    return false;
  }
  bool failChar(unsigned char c, std::string_view context) {
    return fail(fmt::format("invalid character {} {}", quoteChar(c), context));
  }
  bool unexpectedEnd() { return fail("unexpected end of JSON input"); }

  bool objectKey() {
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

  bool scalar() {
    char c = s_[pos_];
    if (c == '"') return String(nullptr);
    if (c == '-' || isDigit(c)) return number();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return failChar(c, "looking for beginning of value");
  }

  bool literal(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (AtEnd()) return unexpectedEnd();
      if (s_[pos_] != word[i]) {
        return failChar(s_[pos_], fmt::format("in literal {} (expecting {})", word,
                                              quoteChar(static_cast<unsigned char>(word[i]))));
      }
    }
    return true;
  }

  bool digits(std::string_view context) {
    if (AtEnd()) return unexpectedEnd();
    if (!isDigit(s_[pos_])) return failChar(s_[pos_], context);
    while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
    return true;
  }

  bool number() {
    if (s_[pos_] == '-') {
      ++pos_;
      if (AtEnd()) return unexpectedEnd();
      if (!isDigit(s_[pos_])) return failChar(s_[pos_], "in numeric literal");
    }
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

  bool hex4(uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (AtEnd()) return unexpectedEnd();
      int h = hexValue(s_[pos_]);
      if (h < 0) return failChar(s_[pos_], "in \\u hexadecimal character escape");
      unit = unit * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }

  // A \u unit: a high surrogate waits for its low half; an unpaired half becomes U+FFFD.
  void appendUnit(std::string& out, uint32_t unit) {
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

  static std::string replaceInvalid(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
      DecodedRune d = DecodeRune(text, i);
      if (d.rune < 0) {
        AppendUtf8(out, 0xFFFD);
      } else {
        out.append(text.substr(i, static_cast<size_t>(d.size)));
      }
      i += static_cast<size_t>(d.size);
    }
    return out;
  }

  std::string_view s_;
  size_t pos_ = 0;
  Error error_;
};

Error validate(std::string_view text) {
  Scanner scanner(text);
  if (!scanner.Document()) return scanner.error();
  return {};
}

std::string_view kindOfText(std::string_view text) {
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
    default:
      return "number";
  }
}

// The index of the field a key belongs to: the exact name, else the first equal ignoring case.
std::optional<size_t> matchField(std::string_view key,
                                 std::initializer_list<std::string_view> fieldNames) {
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

bool integralDouble(double d) { return std::isfinite(d) && std::floor(d) == d; }

}  // namespace

Result<Json> Parse(std::string_view text) {
  // The scan first gives the errors their usual wording and refuses over-deep nesting, which
  // recursive walks of the tree (dump, copies) could not survive.
  if (Error err = validate(text)) return err;
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return Error::New(e.what());  // e.g. invalid UTF-8, which the scan lets through
  }
}

bool IsValid(std::string_view text) { return !validate(text); }

std::vector<const Json*> MatchMembers(const Json& object,
                                      std::initializer_list<std::string_view> fieldNames) {
  std::vector<const Json*> result(fieldNames.size(), nullptr);
  if (!object.is_object()) return result;
  for (const auto& [key, value] : object.items()) {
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
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(u);
      }
      break;
    }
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
  if (!value.is_number()) return KindError(field, "float64", value);
  return value.get<double>();
}

Result<std::vector<RawMember>> RawObjectMembers(std::string_view text) {
  if (Error err = validate(text)) return err;
  if (kindOfText(text) != "object") {
    return Error::New(
        fmt::format("json: cannot unmarshal {} into value of type object", kindOfText(text)));
  }
  // The text is valid, so this pass only needs to find the members.
  Scanner scanner(text);
  std::vector<RawMember> members;
  scanner.SkipSpace();
  scanner.Advance();  // '{'
  while (true) {
    scanner.SkipSpace();
    if (scanner.Peek() == '}') break;
    if (scanner.Peek() == ',') {
      scanner.Advance();
      scanner.SkipSpace();
    }
    RawMember member;
    scanner.String(&member.key);
    scanner.SkipSpace();
    scanner.Advance();  // ':'
    scanner.SkipSpace();
    size_t start = scanner.pos();
    scanner.SkipValue();
    member.value = text.substr(start, scanner.pos() - start);
    members.push_back(std::move(member));
  }
  return members;
}

Result<std::vector<std::string_view>> RawArrayElements(std::string_view text) {
  if (Error err = validate(text)) return err;
  if (kindOfText(text) != "array") {
    return Error::New(
        fmt::format("json: cannot unmarshal {} into value of type array", kindOfText(text)));
  }
  Scanner scanner(text);
  std::vector<std::string_view> elements;
  scanner.SkipSpace();
  scanner.Advance();  // '['
  while (true) {
    scanner.SkipSpace();
    if (scanner.Peek() == ']') break;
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

Result<std::vector<std::optional<std::string_view>>> MatchRawMembers(
    std::string_view objectText, std::initializer_list<std::string_view> fieldNames) {
  ORBIQ_ASSIGN_OR_RETURN(auto members, RawObjectMembers(objectText));
  std::vector<std::optional<std::string_view>> result(fieldNames.size());
  for (const RawMember& member : members) {
    if (auto index = matchField(member.key, fieldNames)) result[*index] = member.value;
  }
  return result;
}

}  // namespace orbiq::core::json
