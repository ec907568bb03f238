#include "backend/serve/serving_mode.h"

#include <string>

#include "backend/log/logger.h"
#include "backend/serve/serve.h"
#include "backend/standalone/dummy_locator.h"
#include "backend/standalone/modes.h"
#include "backend/standalone/standalone_serve.h"

namespace orbiq::backend::serve {

core::Error runServingMode(std::string_view pluginID, const grpcserver::ServeOpts& opts) {
  if (auto server = standalone::ServerModeEnabled(pluginID)) {
    return standalone::GracefulStandaloneServe(opts, *server);
  }
  if (auto client = standalone::ClientModeEnabled(pluginID)) {
    log::DefaultLogger()->Debug("Running dummy plugin locator",
                                {"addr", client->TargetAddress, "pid",
                                 std::to_string(client->TargetPID)});
    standalone::RunDummyPluginLocator(client->TargetAddress);
  }
  return Serve(opts);
}

}  // namespace orbiq::backend::serve
