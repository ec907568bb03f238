/*
 * Passes the options straight to host-managed serving; the plugin identifier has no influence
 * here.
 */
#include "backend/serve/serving_mode.h"

#include "backend/serve/serve.h"

namespace orbiq::backend::serve {

core::Error runServingMode(std::string_view /*pluginID*/, const grpcserver::ServeOpts& opts) {
  return Serve(opts);
}

}  // namespace orbiq::backend::serve
