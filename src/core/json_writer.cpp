/*
 * Writes JSON text into one growing string and formats floating-point numbers. Numbers are reduced
 * to their shortest digits and a decimal exponent, from which the plain or the exponent form is
 * laid out. Strings are copied in runs, broken where a character needs an escape. The writer
 * places commas itself from a stack with one flag per open container, plus a flag saying that a
 * key was just written; callers must balance each begin with its end and give each key in an
 * object one value.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>

#include "core/strings.h"

namespace orbiq::core {

namespace {

// Shortest round-trip digits of a finite, non-zero value: the significant digits without sign or
// point, and the decimal exponent of the first digit.
struct Digits {
  std::string digits;
  int exponent = 0;
};

template <class F>
Digits shortestDigits(F value) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same F. 123.45
  // comes out as "1.2345e+02", which becomes digits "12345" and exponent 2. Keeping F matters:
  // 0.1f needs one digit as a float but many once widened to double.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  size_t e = text.find('e');
  Digits d;
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  std::string_view exp = text.substr(e + 1);
  bool negative = exp[0] == '-';
  int magnitude = 0;
  // Starts after the sign because from_chars does not accept a leading '+'.
  std::from_chars(exp.data() + 1, exp.data() + exp.size(), magnitude);
  d.exponent = negative ? -magnitude : magnitude;
  return d;
}

void appendPlain(std::string& out, const Digits& d) {
  const int nd = static_cast<int>(d.digits.size());
  // Three layouts follow. Digits "25" with exponent -3 give dp = -2 and "0.0025"; "12" with
  // exponent 3 gives dp = 4 and "1200"; "12345" with exponent 2 gives dp = 3 and "123.45".
  const int dp = d.exponent + 1;  // position of the decimal point after the first dp digits
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += d.digits;
  } else if (dp >= nd) {
    out += d.digits;
    out.append(static_cast<size_t>(dp - nd), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(dp));
    out.push_back('.');
    out.append(d.digits, static_cast<size_t>(dp), std::string::npos);
  }
}

void appendExponent(std::string& out, const Digits& d, int minExponentDigits) {
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1, std::string::npos);
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  std::string exp = std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
  // Pads short exponents: digits "15" with exponent 7 give "1.5e+07" for a minimum of 2 and
  // "1.5e+7" for 1.
  if (static_cast<int>(exp.size()) < minExponentDigits) {
    out.append(static_cast<size_t>(minExponentDigits) - exp.size(), '0');
  }
  out += exp;
}

template <class F>
std::string formatFloat(F value, FloatForm form) {
  // These names are not JSON; JsonWriter turns non-finite values into null before it gets here.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  std::string out;
  // signbit also sees the sign of negative zero, which prints as "-0". The digits taken later
  // carry no sign.
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.push_back('0');
    return out;
  }
  Digits d = shortestDigits(value);
  bool exponentForm;
  if (form == FloatForm::Conf) {
    // 100000 has exponent 5 and stays plain, 1000000 becomes "1e+06"; 0.0001 stays plain, 0.00001
    // becomes "1e-05".
    exponentForm = d.exponent < -4 || d.exponent >= 6;
  } else {
    F abs = std::fabs(value);
    // The bounds are converted to F, so the float nearest to 1e-6 equals its bound and stays
    // plain.
    exponentForm = abs < static_cast<F>(1e-6) || abs >= static_cast<F>(1e21);
  }
  if (!exponentForm) {
    appendPlain(out, d);
  } else {
    appendExponent(out, d, form == FloatForm::General ? 1 : 2);
  }
  return out;
}

void appendEscape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

template <class I>
void appendInteger(std::string& out, I v) {
  // Large enough for the longest 64-bit value, the 20 characters of -9223372036854775808.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

std::string FormatFloat(double value, FloatForm form) { return formatFloat(value, form); }

std::string FormatFloat32(float value, FloatForm form) { return formatFloat(value, form); }

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  size_t plainStart = 0;  // start of the run of bytes copied as they are
  const auto flush = [&](size_t end) { out.append(text.data() + plainStart, end - plainStart); };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char* escape = nullptr;
      switch (c) {
        case '"':
          escape = "\\\"";
          break;
        case '\\':
          escape = "\\\\";
          break;
        case '\n':
          escape = "\\n";
          break;
        case '\r':
          escape = "\\r";
          break;
        case '\t':
          escape = "\\t";
          break;
        case '\b':
          escape = "\\b";
          break;
        case '\f':
          escape = "\\f";
          break;
        default:
          break;
      }
      if (escape == nullptr && c >= 0x20 && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush(i);
      if (escape != nullptr) {
        out += escape;
      } else {
        appendEscape(out, c);
      }
      plainStart = ++i;
      continue;
    }
    DecodedRune d = DecodeRune(text, i);
    if (d.rune < 0) {
      flush(i);
      out += "\\ufffd";
      // Steps one byte, not a whole sequence, so decoding resumes at the very next byte: two 0xFF
      // bytes give two replacement characters.
      plainStart = ++i;
      continue;
    }
    // The line and paragraph separators are legal in JSON, but older JavaScript treats them as
    // line ends inside string literals.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      flush(i);
      appendEscape(out, static_cast<unsigned>(d.rune));
      i += static_cast<size_t>(d.size);
      plainStart = i;
      continue;
    }
    i += static_cast<size_t>(d.size);
  }
  flush(i);
  out.push_back('"');
}

void JsonWriter::beforeValue() {
  // Key() has already written any comma, so the value after it adds none and just clears the flag.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // With no container open, a value gets no separator. Inside one, the top flag is true until the
  // first item: an array given 1 and 2 yields "[1" and then ",2".
  if (first_.empty()) return;
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
}

JsonWriter& JsonWriter::BeginObject() {
  // Must come before the push: the comma belongs to the enclosing container, and this call also
  // marks that one as no longer empty, so whatever follows the closed object gets its comma.
  beforeValue();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_.push_back('}');
  // Guarded because pop_back on an empty vector is undefined.
  if (!first_.empty()) first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  beforeValue();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_.push_back(']');
  if (!first_.empty()) first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
  AppendJsonString(out_, key);
  out_.push_back(':');
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  beforeValue();
  appendInteger(out_, v);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
  beforeValue();
  appendInteger(out_, v);
  return *this;
}

JsonWriter& JsonWriter::Float(double v, FloatForm form) {
  // Checked before beforeValue(), since Null() calls that itself; calling it twice would write a
  // second comma.
  if (!std::isfinite(v)) return Null();
  beforeValue();
  out_ += FormatFloat(v, form);
  return *this;
}

JsonWriter& JsonWriter::Float32(float v, FloatForm form) {
  if (!std::isfinite(v)) return Null();
  beforeValue();
  // Formatted as a float, so 0.1f prints as 0.1 rather than with the extra digits of its double
  // value.
  out_ += FormatFloat32(v, form);
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view v) {
  beforeValue();
  AppendJsonString(out_, v);
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  beforeValue();
  // Copied unchecked and unescaped, so the caller must pass exactly one complete JSON value; an
  // empty text would leave a key or comma with nothing after it.
  out_.append(json);
  return *this;
}

}  // namespace orbiq::core
