// Header accessors of resource requests (multi-valued form, keys as received).
#include "backend/call_resource.h"

namespace orbiq::backend {

// Replaces the whole list under this exact spelling; setting "x-a" leaves an existing "X-A" entry
// in place.
void CallResourceRequest::SetHTTPHeader(std::string_view key, std::string_view value) {
  Headers[std::string(key)] = {std::string(value)};
}

std::string CallResourceRequest::GetHTTPHeader(std::string_view key) const {
  return FirstHeaderValue(GetHTTPHeaders(), key);
}

// Compares canonical forms on both sides. Returning right after the erase matters, as the erased
// iterator cannot be advanced.
void CallResourceRequest::DeleteHTTPHeader(std::string_view key) {
  std::string canonical = CanonicalHeaderKey(key);
  for (auto it = Headers.begin(); it != Headers.end(); ++it) {
    if (CanonicalHeaderKey(it->first) == canonical) {
      Headers.erase(it);
      return;
    }
  }
}

}  // namespace orbiq::backend
