// A small HTTP request/response model for in-process handlers: resource calls from the host are
// turned into these requests, served by a Router and its handlers, and the written response is
// turned back into resource responses. Requests are plain values owned by the serving task; a
// ResponseWriter belongs to one request and is used from one task at a time.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http_headers.h"
#include "core/context.h"
#include "core/error.h"

namespace orbiq::backend::httpadapter {

// Header names map to their values in order. Keys are kept exactly as given (no case folding),
// so callers that need a canonical name write it so.
using Header = backend::HTTPHeaders;

struct Request {
  std::string Method = "GET";
  // The request target: Path, plus "?" and RawQuery when there is a query.
  std::string Target;
  std::string Path;
  std::string RawQuery;
  httpadapter::Header Header;
  // Absent when the request carries no body at all.
  std::optional<std::string> Body;
  core::Context Context = core::Context::Background();
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The response headers; changes after the status has been sent have no effect.
  virtual httpadapter::Header& Header() = 0;
  // Appends body bytes; fixes the status as 200 when it was not set.
  virtual core::Error Write(std::string_view bytes) = 0;
  // Sets the status once; later calls are ignored.
  virtual void WriteHeader(int code) = 0;
};

// Implemented by writers that can send what has been written so far.
class Flusher {
 public:
  virtual ~Flusher() = default;
  virtual void Flush() = 0;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// The media type of `data` by the WHATWG MIME sniffing algorithm (at most the first 512 bytes
// are looked at); "application/octet-stream" when nothing more specific matches.
std::string DetectContentType(std::string_view data);

}  // namespace orbiq::backend::httpadapter
