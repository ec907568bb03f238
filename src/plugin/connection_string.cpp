/*
 * Writes the DSN or driver attribute first, then the entries in their stored order, and passes
 * each value through the quoting step while names are copied as they are.
 */
#include "plugin/connection_string.h"

namespace orbiq::plugin {

namespace {

// Whether `value` is one braced token: "{", then text in which every "}" is doubled, then "}".
bool isBracedToken(std::string_view value) {
  if (value.size() < 2 || value.front() != '{' || value.back() != '}') return false;
  std::string_view inner = value.substr(1, value.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    // A "}" inside counts only as half of a pair, and the pair is skipped together: "{a}}b}" is
    // one token, while "{a}b}" ends early at its first "}".
    if (inner[i] != '}') continue;
    if (i + 1 >= inner.size() || inner[i + 1] != '}') return false;
    ++i;
  }
  return true;
}

}  // namespace

std::string QuoteConnectionValue(std::string_view value) {
  bool needsBraces =
      value.find(';') != std::string_view::npos || (!value.empty() && value.front() == '{');
  // Text already in braced form is returned as it is, since a second wrapping would change its
  // meaning. Otherwise "a;b}" becomes "{a;b}}}".
  if (!needsBraces || isBracedToken(value)) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '{';
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string BuildConnectionString(const Settings& settings) {
  std::string out;
  if (!settings.DSN.empty()) {
    out = "DSN=" + QuoteConnectionValue(settings.DSN) + ";";
  } else {
    out = "Driver=" + QuoteConnectionValue(settings.Driver) + ";";
  }
  for (const Setting& s : settings.Settings) {
    out += s.Name;
    out += '=';
    out += QuoteConnectionValue(s.Value);
    out += ';';
  }
  return out;
}

}  // namespace orbiq::plugin
