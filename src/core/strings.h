// Small text helpers shared by every folder: Go-style %q quoting, strict integer and float
// parsing, ASCII case folding, white-space trimming.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbiq::core {

// Double-quoted, with \" \\ \n \t \r escapes, control and invalid bytes as \x.. and
// non-printable characters as \u.... (the %q verb).
std::string Quote(std::string_view text);

// Optional sign and decimal digits only, within the int64 range ("10", "-3", "+7").
std::optional<int64_t> ParseInt64(std::string_view text);
// As ParseInt64, also accepting the base prefixes 0x, 0o, 0b and a leading 0 for octal, and
// underscores between digits as in Go integer literals ("1_000", "0x_ff").
std::optional<int64_t> ParseInt64Prefixed(std::string_view text);
// A float64 in decimal or exponent form, or "NaN", "Inf", "+Inf", "-Inf", "Infinity" in any case.
// No surrounding white space, no hexadecimal floats; overflow fails, underflow gives 0.
std::optional<double> ParseFloat64(std::string_view text);

bool EqualFold(std::string_view a, std::string_view b);  // ASCII letters only
std::string ToLower(std::string_view text);
// `text` without leading and trailing white space: ASCII space, \t, \n, \v, \f, \r and the
// other Unicode white-space characters (U+0085, U+00A0, U+2000..U+200A, U+3000, ...).
std::string_view TrimSpace(std::string_view text);

// Whether `text` is valid UTF-8.
bool IsValidUtf8(std::string_view text);
// `text` with every byte that starts no valid UTF-8 sequence replaced by U+FFFD (one per byte).
std::string ToValidUtf8(std::string_view text);

// One UTF-8 sequence decoded at text[pos] (pos < text.size()): its code point and byte length.
// An invalid or truncated sequence (overlong forms and surrogates included) gives rune -1 and
// size 1, so callers step over one bad byte at a time.
struct DecodedRune {
  int32_t rune;
  int size;
};
DecodedRune DecodeRune(std::string_view text, size_t pos);
// Appends the UTF-8 encoding of a valid code point.
void AppendUtf8(std::string& out, uint32_t rune);

}  // namespace orbiq::core
