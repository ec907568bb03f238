// Canonical header names and the two header map forms of requests.
#include "backend/http_headers.h"

namespace orbiq::backend {

namespace {

bool isTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!isTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  // True at the start and after each '-': "x-ID" becomes "X-Id", the D being lowered because it
  // follows a letter.
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

HTTPHeaders getHTTPHeadersFromStringMap(const StringHeaders& headers) {
  HTTPHeaders out;
  for (const auto& [key, value] : headers) {
    std::string canonical = CanonicalHeaderKey(key);
    // Compared in canonical form, so a key written "cookie" is accepted too.
    if (canonical == "Authorization" || canonical == "X-Id-Token" || canonical == "Cookie") {
      out[canonical] = {value};
    } else if (key.size() >= kHTTPHeaderPrefix.size() &&
               std::string_view(key).substr(0, kHTTPHeaderPrefix.size()) == kHTTPHeaderPrefix) {
      // The prefix is matched on the raw key and case-sensitively: "http_x-custom-id" gives
      // "X-Custom-Id", while "Http_x-custom-id" is ignored.
      out[CanonicalHeaderKey(std::string_view(key).substr(kHTTPHeaderPrefix.size()))] = {value};
    }
  }
  return out;
}

void deleteHTTPHeaderInStringMap(StringHeaders& headers, std::string_view key) {
  std::string plain = CanonicalHeaderKey(key);
  // An underscore does not start a new word, so "http_" + "X-Id" becomes "Http_x-Id"; stored keys
  // go through the same conversion and compare equal.
  std::string prefixed = CanonicalHeaderKey(std::string(kHTTPHeaderPrefix) + std::string(key));
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    std::string canonical = CanonicalHeaderKey(it->first);
    if (canonical == plain || canonical == prefixed) {
      headers.erase(it);
      return;
    }
  }
}

void setHTTPHeaderInStringMap(StringHeaders& headers, std::string_view key,
                              std::string_view value) {
  // Setting "Authorization" stores "http_Authorization", which sorts after a plain "Authorization"
  // entry and so wins when the map is read back.
  headers[std::string(kHTTPHeaderPrefix) + std::string(key)] = std::string(value);
}

std::string getHTTPHeaderFromStringMap(const StringHeaders& headers, std::string_view key) {
  return FirstHeaderValue(getHTTPHeadersFromStringMap(headers), key);
}

HTTPHeaders CanonicalHeaders(const HTTPHeaders& headers) {
  HTTPHeaders out;
  for (const auto& [key, values] : headers) {
    auto& target = out[CanonicalHeaderKey(key)];
    // Keys "A-B" and "a-b" meet here; the values of "A-B" come first, as capitals sort before
    // small letters.
    target.insert(target.end(), values.begin(), values.end());
  }
  return out;
}

// The map's keys must already be canonical: an entry keyed "x-id" is not found, since the lookup
// asks for "X-Id".
std::string FirstHeaderValue(const HTTPHeaders& canonical, std::string_view key) {
  auto it = canonical.find(CanonicalHeaderKey(key));
  if (it == canonical.end() || it->second.empty()) return {};
  return it->second.front();
}

}  // namespace orbiq::backend
