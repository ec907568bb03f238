// Fuzzes the header maps. Input: lines "name:value" (a line without ":" is a name with an empty
// value); they fill both the string-map form of query requests and the multi-valued form of
// resource requests (up to 64 lines), and the first line's name is also the key looked up and
// deleted. Checks:
// canonical names are idempotent, change only letter case and leave names with non-token bytes
// alone; the forwarded view holds only canonical names with one value each, every one coming
// from an entry it may come from; merging keeps every value in order; delete removes at most one
// entry, and only one it may remove.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "backend/call_resource.h"
#include "backend/http_headers.h"
#include "core/strings.h"

using namespace orbiq::backend;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool isTokenName(std::string_view name) {
  for (unsigned char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

void checkCanonical(std::string_view name) {
  const std::string canonical = CanonicalHeaderKey(name);
  require(CanonicalHeaderKey(canonical) == canonical);
  if (!isTokenName(name)) {
    require(canonical == name);
    return;
  }
  require(orbiq::core::EqualFold(canonical, name));
  for (size_t i = 0; i < canonical.size(); ++i) {
    const char c = canonical[i];
    const bool wordStart = i == 0 || canonical[i - 1] == '-';
    if (c >= 'a' && c <= 'z') require(!wordStart);
    if (c >= 'A' && c <= 'Z') require(wordStart);
  }
}

// The forwarded name an entry of the string-map form gives, if it gives one.
bool forwardedName(const std::string& key, std::string* name) {
  const std::string canonical = CanonicalHeaderKey(key);
  if (canonical == "Authorization" || canonical == "X-Id-Token" || canonical == "Cookie") {
    *name = canonical;
    return true;
  }
  if (key.compare(0, kHTTPHeaderPrefix.size(), kHTTPHeaderPrefix) != 0) return false;
  *name = CanonicalHeaderKey(std::string_view(key).substr(kHTTPHeaderPrefix.size()));
  return true;
}

void checkStringMap(StringHeaders headers, const std::string& key) {
  const HTTPHeaders forwarded = getHTTPHeadersFromStringMap(headers);
  for (const auto& [name, values] : forwarded) {
    require(CanonicalHeaderKey(name) == name && values.size() == 1);
    bool fromAnEntry = false;
    for (const auto& [entryKey, entryValue] : headers) {
      std::string given;
      if (forwardedName(entryKey, &given) && given == name && entryValue == values[0]) {
        fromAnEntry = true;
      }
    }
    require(fromAnEntry);
  }
  for (const auto& [entryKey, entryValue] : headers) {
    std::string given;
    if (forwardedName(entryKey, &given)) require(forwarded.count(given) == 1);
  }
  require(getHTTPHeaderFromStringMap(headers, key) == FirstHeaderValue(forwarded, key));

  // Delete removes the first entry, in map order, that the key names plainly or prefixed.
  const StringHeaders before = headers;
  deleteHTTPHeaderInStringMap(headers, key);
  StringHeaders expected = before;
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    const std::string canonical = CanonicalHeaderKey(it->first);
    if (canonical == CanonicalHeaderKey(key) ||
        canonical == CanonicalHeaderKey(std::string(kHTTPHeaderPrefix) + key)) {
      expected.erase(it);
      break;
    }
  }
  require(headers == expected);

  setHTTPHeaderInStringMap(headers, key, "set");
  require(headers.at(std::string(kHTTPHeaderPrefix) + key) == "set");
}

void checkMultiValued(const HTTPHeaders& headers, const std::string& key) {
  CallResourceRequest request;
  request.Headers = headers;
  const HTTPHeaders merged = request.GetHTTPHeaders();
  size_t given = 0, kept = 0;
  for (const auto& [name, values] : headers) given += values.size();
  for (const auto& [name, values] : merged) {
    require(CanonicalHeaderKey(name) == name);
    kept += values.size();
    // The values under one canonical name are those of its entries, in map order.
    std::vector<std::string> expected;
    for (const auto& [entryName, entryValues] : headers) {
      if (CanonicalHeaderKey(entryName) == name) {
        expected.insert(expected.end(), entryValues.begin(), entryValues.end());
      }
    }
    require(values == expected);
  }
  require(given == kept);
  const auto found = merged.find(CanonicalHeaderKey(key));
  require(request.GetHTTPHeader(key) ==
          (found == merged.end() || found->second.empty() ? "" : found->second.front()));

  request.DeleteHTTPHeader(key);
  HTTPHeaders expected = headers;
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    if (CanonicalHeaderKey(it->first) == CanonicalHeaderKey(key)) {
      expected.erase(it);
      break;
    }
  }
  require(request.Headers == expected);
  request.SetHTTPHeader(key, "set");
  require(request.Headers.at(key) == std::vector<std::string>{"set"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  StringHeaders stringMap;
  HTTPHeaders multiValued;
  std::string firstName;
  bool first = true;
  // A few dozen entries reach every rule; more would only slow each run down.
  for (int lines = 0; lines < 64; ++lines) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const size_t colon = line.find(':');
    const std::string name(line.substr(0, colon));
    const std::string value(colon == std::string_view::npos ? std::string_view()
                                                            : line.substr(colon + 1));
    checkCanonical(name);
    stringMap[name] = value;
    multiValued[name].push_back(value);
    if (first) firstName = name;
    first = false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  checkStringMap(stringMap, firstName);
  checkMultiValued(multiValued, firstName);
  return 0;
}
