// Router: an HTTP handler that dispatches on the exact request path ("/tables" matches only
// itself, not "/tables/" nor a path below it) and accepts any method. Unknown paths get 404 with
// "404 page not found". Routes are registered before serving starts; serving only reads them, so
// concurrent requests are safe once registration is done.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "backend/httpadapter/http.h"
#include "core/error.h"

namespace orbiq::backend::httpadapter {

class Router {
 public:
  // Registers `handler` for exactly `path`. An empty path, a missing handler or a path that is
  // already registered is refused.
  core::Error Handle(std::string_view path, Handler handler);
  bool HasRoute(std::string_view path) const { return routes_.count(std::string(path)) > 0; }

  void ServeHTTP(ResponseWriter& w, const Request& r) const;
  // A Handler view of this router; the router must outlive it.
  Handler AsHandler() const;

 private:
  std::map<std::string, Handler, std::less<>> routes_;
};

// Writes the standard 404 answer.
void NotFound(ResponseWriter& w);

}  // namespace orbiq::backend::httpadapter
