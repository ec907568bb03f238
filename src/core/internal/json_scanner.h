// The validating JSON scanner under the readers of core/json.h: it walks JSON text without
// building values, reports where each value starts and ends, decodes strings, and words its
// errors the way the host's reader does. Internal to core. One scanner per text and thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orbiq::core::json {

// Deeper nesting is refused so that no reader of our documents can exhaust its stack.
inline constexpr size_t kMaxDepth = 10000;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  size_t pos() const { return pos_; }
  // The first failure met; empty while every step succeeded.
  const Error& error() const { return error_; }

  void SkipSpace();
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return s_[pos_]; }
  void Advance() { ++pos_; }

  // One complete value (leading white space allowed); pos() ends just after it. Iterative, so
  // nesting costs no stack.
  bool SkipValue();
  // A whole document: one value with only white space around it.
  bool Document();
  // A string at pos() (which must hold '"'); its decoded text goes to `out` when given, with
  // invalid UTF-8 and unpaired surrogates replaced by U+FFFD.
  bool String(std::string* out);

 private:
  bool nonEmpty();
  bool fail(std::string message);
  bool failChar(unsigned char c, std::string_view context);
  bool unexpectedEnd();
  bool objectKey();
  bool scalar();
  bool literal(std::string_view word);
  bool digits(std::string_view context);
  bool number();
  bool hex4(uint32_t& unit);
  void appendUnit(std::string& out, uint32_t unit);

  std::string_view s_;
  size_t pos_ = 0;
  Error error_;
};

// The scanner's error for a text that is not exactly one JSON document; empty when it is.
Error Validate(std::string_view text);

// The kind name ("object", "array", "string", "bool", "null", "number") of the value that
// starts a valid JSON text.
std::string_view KindOfText(std::string_view text);

}  // namespace orbiq::core::json
