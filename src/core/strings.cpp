/*
 * Works on byte strings in two groups. Quoting, validation, repair and trimming walk the text with
 * DecodeRune and advance by the size it reports, which is at least 1, so bad bytes cannot stall
 * them. The integer parsers strip the sign first, because the permitted magnitude depends on it,
 * then go through parseMagnitude and applySign. Float parsing handles the named values itself and
 * leaves the digits to the standard library. Parse failures come back as nullopt.
 */
#include "core/strings.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orbiq::core {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes of 0x80 and above pass through unchanged, so multi-byte UTF-8 sequences survive lowering.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Both ends are inclusive.
struct Range {
  uint32_t lo, hi;
};

// Code points the %q form escapes although they are valid: controls, separators other than the
// ASCII space, format characters, private use and noncharacters. Unassigned code points are not
// tracked; they are kept as they are.
constexpr Range kNotPrintable[] = {
    {0x0000, 0x001F},    {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD},  {0x110CD, 0x110CD}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
};

// The scan stops at the first range starting above r, so the table must stay sorted and free of
// overlaps. For 'A' (0x41) it passes 0x00..0x1F and stops at 0x7F, giving true.
bool isPrintable(uint32_t r) {
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF in every plane
  for (const Range& range : kNotPrintable) {
    if (r < range.lo) return true;
    if (r <= range.hi) return false;
  }
  return true;
}

// Emits the highest nibble first: 0x2028 with 4 digits shifts by 12, 8, 4 and 0, giving 2028 after
// the kind letter.
void appendHexEscape(std::string& out, char kind, uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

// Letters run on from 10 to 35 whatever the base, and 99 exceeds each base used here, so the
// caller's single d >= base test rejects both 'g' in hexadecimal and punctuation.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lowerAscii(c);
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

// Underscores in a base-prefixed literal must separate digits (a base prefix counts as one).
bool underscoresOk(std::string_view s) {
  // Class of the previous character: '^' at the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lowerAscii(s[1]) == 'b' || lowerAscii(s[1]) == 'o' || lowerAscii(s[1]) == 'x')) {
    i = 2;
    // Counting the prefix as a digit is what lets "0x_ff" through.
    saw = '0';
    hex = lowerAscii(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Rejects a leading underscore and a doubled one, as in "1__0".
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore has no digit after it.
  return saw != '_';
}

// Digits in `base` (underscores skipped when allowed) into a magnitude no larger than `limit`.
std::optional<uint64_t> parseMagnitude(std::string_view digits, int base, bool allowUnderscore,
                                       uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  bool any = false;
  for (char c : digits) {
    if (c == '_' && allowUnderscore) continue;
    int d = digitValue(c);
    // Must come before the subtraction below: with d under the base, limit - d cannot wrap for the
    // limits passed in.
    if (d >= base) return std::nullopt;
    // Tests by division so that the multiplication cannot overflow. With limit 9223372036854775807
    // and value 922337203685477580 in base 10, a final 7 gives a quotient of 922337203685477580
    // and passes, while a final 8 gives 922337203685477579 and fails.
    if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    any = true;
  }
  if (!any) return std::nullopt;
  return value;
}

// Expects a magnitude already bounded by limitFor for the same sign.
std::optional<int64_t> applySign(bool negative, uint64_t magnitude) {
  if (negative) {
    // 2^63 has no positive int64 counterpart to negate, so the minimum is returned directly.
    if (magnitude == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
      return std::numeric_limits<int64_t>::min();
    }
    return -static_cast<int64_t>(magnitude);
  }
  return static_cast<int64_t>(magnitude);
}

// The negative range reaches one further: 2^63 against 2^63 - 1.
uint64_t limitFor(bool negative) {
  return static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
}

bool equalFoldAscii(std::string_view a, std::string_view b) { return EqualFold(a, b); }

}  // namespace

// The lead byte fixes the length and contributes its low bits, then each continuation byte adds
// six more. E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC. Lead bytes C0 and C1 could only
// begin overlong forms, and those above F4 would exceed U+10FFFF, so they fail at once, as does a
// stray continuation byte.
DecodedRune DecodeRune(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};
  int size;
  uint32_t rune;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, rune = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, rune = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // Checked before the loop so that it never reads past the end of the text.
  if (pos + static_cast<size_t>(size) > text.size()) return {-1, 1};
  for (int i = 1; i < size; ++i) {
    unsigned char b = byte(pos + static_cast<size_t>(i));
    if ((b & 0xC0) != 0x80) return {-1, 1};
    rune = (rune << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms that the lead byte allows: E0 80 80 decodes to 0, below
  // 0x800.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {-1, 1};
  return {static_cast<int32_t>(rune), size};
}

// Does not check for surrogates or values above U+10FFFF. U+FFFD comes out as EF BF BD.
void AppendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    DecodedRune d = DecodeRune(text, i);
    if (d.rune < 0) {
      // Keeps the original byte value visible, so a lone FF becomes \xff rather than a replacement
      // character.
      appendHexEscape(out, 'x', static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    uint32_t r = static_cast<uint32_t>(d.rune);
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(r)) {
          out.append(text.substr(i, static_cast<size_t>(d.size)));
        } else if (r < 0x20 || r == 0x7F) {
          appendHexEscape(out, 'x', r, 2);
        } else if (r < 0x10000) {
          appendHexEscape(out, 'u', r, 4);
        } else {
          appendHexEscape(out, 'U', r, 8);
        }
    }
    i += static_cast<size_t>(d.size);
  }
  out.push_back('"');
  return out;
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A lone sign leaves no digits and fails here. Leading zeros are still decimal, so "010" is 10.
  auto magnitude = parseMagnitude(text, 10, false, limitFor(negative));
  if (!magnitude) return std::nullopt;
  return applySign(negative, *magnitude);
}

std::optional<int64_t> ParseInt64Prefixed(std::string_view text) {
  // Kept because the underscore check needs the sign and the base prefix, which are stripped
  // below.
  const std::string_view whole = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A single "0" is too short to enter here and stays decimal.
  if (text.size() >= 2 && text[0] == '0') {
    switch (lowerAscii(text[1])) {
      case 'x':
        base = 16, text.remove_prefix(2);
        break;
      case 'o':
        base = 8, text.remove_prefix(2);
        break;
      case 'b':
        base = 2, text.remove_prefix(2);
        break;
      default:
        // A plain leading zero means octal: "010" gives 8, and "08" fails because 8 is not an
        // octal digit.
        base = 8, text.remove_prefix(1);
        break;
    }
  }
  if (whole.find('_') != std::string_view::npos && !underscoresOk(whole)) return std::nullopt;
  auto magnitude = parseMagnitude(text, base, true, limitFor(negative));
  if (!magnitude) return std::nullopt;
  return applySign(negative, *magnitude);
}

std::optional<double> ParseFloat64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::string_view rest = text;
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (equalFoldAscii(rest, "inf") || equalFoldAscii(rest, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (equalFoldAscii(rest, "nan")) {
    if (rest.size() != text.size()) return std::nullopt;  // a signed NaN is not a number text
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Only digits, '.', and an exponent: from_chars alone would also take "nan(...)" and the like.
  if (rest.empty() || !((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '.')) return std::nullopt;
  // The first-character test above also turns away a second sign, as in "+-1", which from_chars
  // would otherwise accept.
  double value = 0;
  auto [end, ec] =
      std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  // Comes before the range case because from_chars reports the end of the number even when it is
  // out of range, so "1e999x" fails for its trailing text.
  if (end != rest.data() + rest.size()) return std::nullopt;
  // from_chars leaves value unchanged here and does not tell overflow from underflow, so strtod
  // reads the digits again from a null-terminated copy. 1e400 becomes infinite and fails; 1e-400
  // becomes 0.
  if (ec == std::errc::result_out_of_range) {
    // Underflow rounds to zero or a subnormal; only overflow is a failure.
    std::string copy(rest);
    errno = 0;
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) return std::nullopt;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // Negating afterwards keeps the sign of zero: "-0" gives -0.0.
  return negative ? -value : value;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Lowering never changes a length, so differing sizes settle the answer.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text, i);
    if (d.rune < 0) return false;
    i += static_cast<size_t>(d.size);
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text, i);
    if (d.rune < 0) {
      // One bad byte grows to three, so the output can exceed the reserved size.
      AppendUtf8(out, 0xFFFD);
    } else {
      out.append(text.substr(i, static_cast<size_t>(d.size)));
    }
    i += static_cast<size_t>(d.size);
  }
  return out;
}

namespace {

// The -1 that DecodeRune gives for a bad byte matches no case and falls outside the default range,
// so trimming stops at invalid UTF-8.
bool isSpaceRune(int32_t r) {
  switch (r) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The byte length of the white-space character ending at text[end - 1], 0 when there is none.
size_t spaceBefore(std::string_view text, size_t end) {
  // Three bytes are enough because no white-space character accepted here encodes longer. A
  // candidate counts only if it ends exactly at end: for E3 80 80 (U+3000) the one- and two-byte
  // tries hit continuation bytes and only the third decodes.
  for (size_t size = 1; size <= 3 && size <= end; ++size) {
    DecodedRune d = DecodeRune(text, end - size);
    if (d.rune >= 0 && static_cast<size_t>(d.size) == size) return isSpaceRune(d.rune) ? size : 0;
  }
  return 0;
}

}  // namespace

// Returns a view into the caller's text, so that storage must outlive the result.
std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    DecodedRune d = DecodeRune(text, begin);
    if (!isSpaceRune(d.rune)) break;
    begin += static_cast<size_t>(d.size);
  }
  size_t end = text.size();
  // When the text is all white space, begin has already reached the end, so this loop is skipped
  // and the result is empty.
  while (end > begin) {
    size_t size = spaceBefore(text, end);
    if (size == 0) break;
    end -= size;
  }
  return text.substr(begin, end - begin);
}

}  // namespace orbiq::core
