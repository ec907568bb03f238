// The end of serving, bounded. Stopping a gRPC server cancels its calls and then waits for their
// handlers; a handler inside a database driver that ignores the cancel may never return, and
// the process must end all the same. So the stop waits a bounded time; past it, the calls are
// left running on their threads, the server and everything its calls use stay alive (they are
// never destroyed), and the process ends through core::ExitProcess without running destructors
// under those threads. Thread-safe.
#pragma once

#include <grpcpp/server.h>

#include <chrono>
#include <memory>

#include "backend/grpcplugin/plugin_services.h"

namespace orbiq::backend::grpcplugin {

// How long the end of serving waits for running calls after cancelling them: long enough for a
// driver to act on a cancel, short enough for a host that is stopping the plugin.
inline constexpr std::chrono::milliseconds kCallDrainBound{3000};

// Cancels the calls of `server` and waits up to `bound` for them, those of `plugins` (the set it
// serves) included, to end. True when they did (the server may be destroyed); false when some
// are still running: `server` and `plugins` are then still in use by a thread of its own and must
// never be destroyed, and core::WorkLeftRunning() turns true.
[[nodiscard]] bool StopServer(const std::shared_ptr<grpc::Server>& server, PluginSet& plugins,
                              std::chrono::milliseconds bound = kCallDrainBound);

}  // namespace orbiq::backend::grpcplugin
