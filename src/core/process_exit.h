// The end of the process when work may still be running on threads of its own: a gRPC call whose
// handler did not return after the server stopped, or a database call the engine gave up on
// because its driver ignored the cancel. Such work still uses objects that exit handlers and
// static destructors would free, so once any is left behind the process ends without running
// them. Thread-safe.
#pragma once

namespace orbiq::core {

// Records that work is left running on a thread of its own; from now on ExitProcess ends the
// process without destructors.
void MarkWorkLeftRunning();
bool WorkLeftRunning();

// Ends the process with `code`: like returning from main, unless work was left running, in which
// case no destructor and no exit handler runs.
[[noreturn]] void ExitProcess(int code);

}  // namespace orbiq::core
