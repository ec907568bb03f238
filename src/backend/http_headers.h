// HTTP header maps and their canonical names. Resource requests carry headers in the
// multi-valued form; query and health requests carry the host's forwarded headers in a string
// map, under "http_" + name (plus "Authorization", "X-Id-Token" and "Cookie" as they are).
// Ordered maps keep iteration (and so "first entry met") deterministic. Plain functions.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orbiq::backend {

// Multi-valued header form: name -> values in order.
using HTTPHeaders = std::map<std::string, std::vector<std::string>>;
// String-map header form of query and health requests.
using StringHeaders = std::map<std::string, std::string>;

inline constexpr std::string_view kHTTPHeaderPrefix = "http_";

// "x-custom-id" -> "X-Custom-Id". A name holding a space or any byte that is not an HTTP token
// character is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// The multi-valued map of the forwarded headers in a string map (see the file comment); other
// entries are ignored. Later entries with the same canonical name replace earlier ones.
HTTPHeaders getHTTPHeadersFromStringMap(const StringHeaders& headers);
// Removes the first entry (map order) whose canonical key equals that of `key` or of
// "http_" + `key`; nothing else.
void deleteHTTPHeaderInStringMap(StringHeaders& headers, std::string_view key);

// Every value of every entry appended under its key's canonical form (entries sharing a
// canonical form merge, in map order).
HTTPHeaders CanonicalHeaders(const HTTPHeaders& headers);
// The first value under the canonical form of `key`, or "".
std::string FirstHeaderValue(const HTTPHeaders& canonical, std::string_view key);

// Helpers of the request accessors (query and health requests share them).
// Stores `value` under "http_" + key, key unchanged; replaces an existing entry.
void setHTTPHeaderInStringMap(StringHeaders& headers, std::string_view key, std::string_view value);
// The first value under the canonical form of `key` among the forwarded headers, or "".
std::string getHTTPHeaderFromStringMap(const StringHeaders& headers, std::string_view key);

// The header accessors of a request record that keeps its forwarded headers in a StringHeaders
// member named Headers (query and health requests derive from it, naming themselves).
template <class Request>
struct ForwardedHeaderAccessors {
  // Stores `value` under "http_" + key (key unchanged).
  void SetHTTPHeader(std::string_view key, std::string_view value) {
    setHTTPHeaderInStringMap(self().Headers, key, value);
  }
  HTTPHeaders GetHTTPHeaders() const { return getHTTPHeadersFromStringMap(self().Headers); }
  std::string GetHTTPHeader(std::string_view key) const {
    return getHTTPHeaderFromStringMap(self().Headers, key);
  }
  void DeleteHTTPHeader(std::string_view key) { deleteHTTPHeaderInStringMap(self().Headers, key); }

 private:
  Request& self() { return static_cast<Request&>(*this); }
  const Request& self() const { return static_cast<const Request&>(*this); }
};

}  // namespace orbiq::backend
