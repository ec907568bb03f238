// The standalone server: the handler set's plugin services on a TCP port, started by hand (under
// a debugger, say) while host-started copies point the host to it. It leaves its address and
// process id in the plugin's folder, kills the host's current copies when it starts and again
// when it stops, and serves until SIGINT or SIGTERM. Only the four plugin services are served:
// no health, reflection, broker, controller or stdio service, and no handling-time histogram.
// Call once, from the main thread.
#pragma once

#include "backend/grpcserver/serve_opts.h"
#include "backend/standalone/settings.h"
#include "core/error.h"

namespace orbiq::backend::standalone {

// Fails at once for an empty Address ("standalone address must be specified") or Dir
// ("directory must be specified"), and for files that cannot be written ("create standalone
// address file: %w", "create standalone pid file: %w"). Once the files are written, every way
// out deletes them and kills the host's copies again. A listener that cannot be made fails
// with "listen tcp <address>: <reason>". After a signal the server stops at once (open calls are
// cancelled) and the result is success.
core::Error GracefulStandaloneServe(const grpcserver::ServeOpts& opts,
                                    const ServerSettings& settings);

}  // namespace orbiq::backend::standalone
