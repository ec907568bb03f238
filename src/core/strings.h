// Small text helpers shared by every folder: Go-style %q quoting, strict integer and float
// parsing, ASCII case folding.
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
// As ParseInt64, also accepting the base prefixes 0x, 0o, 0b and a leading 0 for octal.
std::optional<int64_t> ParseInt64Prefixed(std::string_view text);
// A float64 in decimal or exponent form, or "NaN", "Inf", "+Inf", "-Inf", "Infinity" in any case.
// No surrounding white space.
std::optional<double> ParseFloat64(std::string_view text);

bool EqualFold(std::string_view a, std::string_view b);  // ASCII letters only
std::string ToLower(std::string_view text);

// Whether `text` is valid UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace orbiq::core
