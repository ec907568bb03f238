// Records of a resource call and the sender a resource handler answers through. Plain data;
// a sender is used by the one handler call it was made for.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "backend/http_headers.h"
#include "backend/plugin_context.h"
#include "core/error.h"

namespace orbiq::backend {

struct CallResourceRequest {
  backend::PluginContext PluginContext;
  std::string Path;     // below the plugin's resource root
  std::string Method;   // HTTP method
  std::string URL;      // as the host passes it
  HTTPHeaders Headers;  // multi-valued form, keys as received
  std::string Body;

  // Sets the entry under `key` (unchanged) to [value].
  void SetHTTPHeader(std::string_view key, std::string_view value);
  // All values under canonical keys; entries sharing a canonical form merge.
  HTTPHeaders GetHTTPHeaders() const { return CanonicalHeaders(Headers); }
  // The first value under the canonical form of `key`, or "".
  std::string GetHTTPHeader(std::string_view key) const;
  // Removes the first entry (map order) with the canonical form of `key`, and stops.
  void DeleteHTTPHeader(std::string_view key);
};

struct CallResourceResponse {
  int Status = 0;  // HTTP status code
  HTTPHeaders Headers;
  std::string Body;
};

// Called once per response message; each message goes to the reply stream at once.
class CallResourceResponseSender {
 public:
  virtual ~CallResourceResponseSender() = default;
  virtual core::Error Send(const CallResourceResponse& response) = 0;
};

// Adapts a plain function into a CallResourceResponseSender.
class CallResourceResponseSenderFunc : public CallResourceResponseSender {
 public:
  using Func = std::function<core::Error(const CallResourceResponse&)>;
  explicit CallResourceResponseSenderFunc(Func fn) : fn_(std::move(fn)) {}
  core::Error Send(const CallResourceResponse& response) override { return fn_(response); }

 private:
  Func fn_;
};

}  // namespace orbiq::backend
