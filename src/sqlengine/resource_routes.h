// Resource routes: "/tables", "/schemas" and "/columns" answered from the engine's optional
// Completable, beside the embedding program's custom routes. This header holds the answer
// writers the routes share (route registration and the handlers are members of SQLDatasource,
// defined in resource_routes.cpp). Safe from any thread; each call writes its own response.
#pragma once

#include "backend/httpadapter/http.h"
#include "core/error.h"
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

}  // namespace orbiq::sqlengine
