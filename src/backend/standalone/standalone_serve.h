// Folder backend/standalone: standalone development mode (the server started by hand, the dummy
// locator of host-started copies, their files).
//
// The standalone server: the plugin services of a service set on a TCP port, started by hand (under
// a debugger, say) while host-started copies point the host to it. It leaves its address and
// process id in the plugin's folder, kills the host's current copies when it starts and again
// when it stops, and serves until SIGINT or SIGTERM. Only the four plugin services are served:
// no health, reflection, broker, controller or stdio service, and no handling-time histogram.
// Call once, from the main thread.
#pragma once

#include "backend/grpcplugin/service_set.h"
#include "backend/standalone/standalone_settings.h"
#include "core/error.h"

namespace orbiq::backend::standalone {

// Fails at once for an empty Address ("standalone address must be specified") or Dir
// ("directory must be specified"). It listens first: an address it cannot listen on fails with
// "listen tcp <address>: <reason>" (a port outside 0-65535: "... invalid port") before any file
// is written. The files then carry the address actually bound (":0" becomes ":<port>"); files
// that cannot be written fail with "create standalone address file: %w" or "create standalone
// pid file: %w". Once they are written, every way out deletes them and kills the host's copies
// again. After a signal the server stops (open calls are cancelled; see server_stop.h for calls
// that do not end) and the result is success. `services.GRPCServer` adds the caller's server
// options.
core::Error GracefulStandaloneServe(const grpcplugin::ServiceSet& services,
                                    ServerSettings settings);

}  // namespace orbiq::backend::standalone
