// ResourceRoutes: the completion routes "/tables", "/schemas" and "/columns", answered from the
// engine's optional Completable, beside the embedding program's custom routes, behind the
// framework's HTTP adapter for resource calls. Built once per instance and only read afterwards;
// CallResource is safe for concurrent calls, each writing its own response.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "backend/handlers.h"
#include "backend/httpadapter/http.h"
#include "backend/httpadapter/router.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "observability/log/logger.h"
#include "sqlengine/completable.h"

namespace orbiq::sqlengine {

// "not implemented": no Completable, or no resource handler.
extern const core::Error ErrorNotImplemented;

// Status 400 and the error's text.
void handleError(backend::httpadapter::ResponseWriter& w, const core::Error& err,
                 observability::log::Logger& logger);
// Status 200, JSON content type and the list as a JSON array (null when absent) followed by a
// line break.
void sendResourceResponse(backend::httpadapter::ResponseWriter& w, const ResourceList& list,
                          observability::log::Logger& logger);

class ResourceRoutes {
 public:
  // The router with the default routes and `customRoutes`; a custom route on a default path
  // fails with "unable to redefine <path>, use the Completable interface instead".
  static core::Result<std::unique_ptr<ResourceRoutes>> New(
      std::shared_ptr<sqlengine::Completable> completable,
      const std::map<std::string, backend::httpadapter::Handler>& customRoutes,
      std::shared_ptr<observability::log::Logger> logger);

  core::Error CallResource(const core::Context& ctx, const backend::CallResourceRequest& req,
                           backend::CallResourceResponseSender& sender);

 private:
  ResourceRoutes(std::shared_ptr<sqlengine::Completable> completable,
                 std::shared_ptr<observability::log::Logger> logger);
  core::Error registerRoutes(backend::httpadapter::Router& router,
                             const std::map<std::string, backend::httpadapter::Handler>& custom);
  backend::httpadapter::Handler getResources(std::string resourceType) const;

  const std::shared_ptr<sqlengine::Completable> completable_;
  const std::shared_ptr<observability::log::Logger> logger_;
  std::shared_ptr<backend::CallResourceHandler> CallResourceHandler_;
};

}  // namespace orbiq::sqlengine
