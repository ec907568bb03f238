// The end of serving, bounded. Stopping a gRPC server cancels its calls and then waits for their
// handlers; a handler inside a database driver that ignores the cancel may never return, and
// the process must end all the same. So the stop waits a bounded time; past it, the calls are
// left running on their threads, the server and everything its calls use stay alive (they are
// never destroyed), and the process ends through ExitProcess without running destructors under
// those threads. Thread-safe.
#pragma once

#include <grpcpp/server.h>

#include <chrono>
#include <memory>

namespace orbiq::backend::grpcplugin {

// How long the end of serving waits for running calls after cancelling them: long enough for a
// driver to act on a cancel, short enough for a host that is stopping the plugin.
inline constexpr std::chrono::milliseconds kCallDrainBound{3000};

// Cancels the calls of `server` and waits up to `bound` for them to end. True when they did
// (the server may be destroyed); false when some are still running: `server` is then still in
// use by a thread of its own and must never be destroyed, and CallsLeftRunning() turns true.
bool StopServer(const std::shared_ptr<grpc::Server>& server,
                std::chrono::milliseconds bound = kCallDrainBound);

// Whether a stop left calls running (or MarkCallsLeftRunning was called).
bool CallsLeftRunning();
// For other code that leaves work running on threads of its own at exit (a driver call the
// engine gave up on), so that ExitProcess does not free what that work uses.
void MarkCallsLeftRunning();

// Ends the process with `code`: like returning from main, unless calls were left running, in
// which case no destructor and no exit handler runs (they would free what those calls use).
[[noreturn]] void ExitProcess(int code);

}  // namespace orbiq::backend::grpcplugin
