// Keeps the gRPC library initialised until the process ends. gRPC's last shutdown joins its
// executor threads, and after a write that had to wait for the peer (any answer larger than the
// socket buffer) one of them sits in the TCP backup poller's epoll wait for up to 10 s, which
// nothing wakes once the server is gone. A plugin must end as soon as the host calls Shutdown,
// so the library is left to the process's exit instead. Thread-safe; only the first call counts.
#pragma once

namespace orbiq::backend::grpcplugin {

void HoldGrpcUntilExit();

}  // namespace orbiq::backend::grpcplugin
