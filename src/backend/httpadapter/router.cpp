/*
 * Registration fills a map from path to handler, and serving looks the request path up there,
 * calling the stored handler or writing the 404 answer.
 */
#include "backend/httpadapter/router.h"

#include <fmt/format.h>

namespace orbiq::backend::httpadapter {

core::Error Router::Handle(std::string_view path, Handler handler) {
  if (path.empty()) return core::NewError("http: invalid pattern");
  if (!handler) return core::NewError("http: nil handler");
  // emplace leaves an existing entry alone, so the first handler registered for a path stays in
  // force when a second is refused.
  auto [it, inserted] = routes_.emplace(std::string(path), std::move(handler));
  if (!inserted) {
    return core::NewError(fmt::format("http: multiple registrations for {}", path));
  }
  return {};
}

void Router::ServeHTTP(ResponseWriter& w, const Request& r) const {
  auto it = routes_.find(r.Path);
  if (it == routes_.end()) {
    NotFound(w);
    return;
  }
  it->second(w, r);
}

Handler Router::AsHandler() const {
  return [this](ResponseWriter& w, const Request& r) { ServeHTTP(w, r); };
}

void NotFound(ResponseWriter& w) {
  w.Header()["Content-Type"] = {"text/plain; charset=utf-8"};
  w.WriteHeader(404);
  (void)w.Write("404 page not found\n");
}

}  // namespace orbiq::backend::httpadapter
