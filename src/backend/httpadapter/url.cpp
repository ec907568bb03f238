/*
 * ParseURL peels a URL apart from the outside in: fragment, scheme, query and authority are cut
 * off in turn, and what remains is the path. Fragment and path are percent-decoded, while query
 * and host are kept as written. The first failure ends the parse with an error that quotes the
 * whole input.
 */
#include "backend/httpadapter/internal/url.h"

#include <fmt/format.h>

#include "core/strings.h"

namespace orbiq::backend::httpadapter {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; "+" stays as it is (path and fragment rules).
core::Result<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // An escape needs two characters after the "%". In "a%4" the "%" is at 1 and 1 + 2 reaches the
    // size 3, so it is refused and "%4" is quoted.
    if (i + 2 >= s.size()) {
      return core::NewError(fmt::format("invalid URL escape {}", core::Quote(s.substr(i, 3))));
    }
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) {
      return core::NewError(fmt::format("invalid URL escape {}", core::Quote(s.substr(i, 3))));
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

core::Error parseError(std::string_view raw, std::string_view reason) {
  return core::NewError(fmt::format("parse {}: {}", core::Quote(raw), reason));
}

}  // namespace

core::Result<ParsedURL> ParseURL(std::string_view raw) {
  ParsedURL u;
  for (char c : raw) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return parseError(raw, "net/url: invalid control character in URL");
  }
  std::string_view rest = raw;
  // The fragment goes first, so that a ":", "?" or "/" behind the "#" is not taken for a delimiter
  // of the earlier parts.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    auto fragment = unescape(rest.substr(hash + 1));
    if (!fragment.ok()) return parseError(raw, fragment.error().message());
    u.Fragment = std::move(fragment).value();
    rest = rest.substr(0, hash);
  }
  // A scheme: letters first, then letters, digits, "+", "-", "."; ended by ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return parseError(raw, "missing protocol scheme");
      u.Scheme = core::ToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
      break;
    }
    // Any other character before a ":" means there is no scheme, and rest stays whole: "/a:b"
    // stops at the "/".
    if (!isSchemeChar(c, i == 0)) break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    u.Host = std::string(authority.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
  } else if (u.Scheme.empty()) {
    // A relative reference: a colon in its first segment would read as a scheme.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return parseError(raw, "first path segment in URL cannot contain colon");
    }
  }
  auto path = unescape(rest);
  if (!path.ok()) return parseError(raw, path.error().message());
  u.Path = std::move(path).value();
  // The undecoded form keeps what decoding loses: "/a%2Fb" has the Path "/a/b" but the RawPath
  // "/a%2Fb".
  u.RawPath = std::string(rest);
  return u;
}

}  // namespace orbiq::backend::httpadapter
