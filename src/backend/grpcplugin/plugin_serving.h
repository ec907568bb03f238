// Folder backend/grpcplugin: the handshake with the host, the gRPC server on the Unix socket and
// the framework services (health, reflection, broker, controller, stdio).
//
// The handshake layer's entry point: checks that the host started the process, agrees on the
// protocol version, listens on a Unix socket in the temporary directory (with automatic mutual
// TLS when the host passes its certificate), registers the plugin services and the framework
// services (health, reflection v1alpha and v1, broker, controller, stdio), announces itself in
// one line on standard output, and serves until the host calls Shutdown. Call once per process,
// from its main thread.
//
//   ServiceSet opts;
//   opts.DataServer = std::make_shared<MyDataServer>();
//   opts.GRPCServer = [](grpc::ServerBuilder& b) { b.SetMaxReceiveMessageSize(16 << 20); };
//   core::Result<int> exitCode = grpcplugin::Serve(std::move(opts), handshake);
#pragma once

#include "backend/grpcplugin/handshake.h"
#include "backend/grpcplugin/service_set.h"
#include "backend/grpcplugin/stdio.h"
#include "core/result.h"

namespace orbiq::backend::grpcplugin {

// The process facilities Serve uses that a test may replace.
struct ServeSeams {
  PipeFactory newPipe;  // NewPipe when empty
};

// Blocks until serving has ended and returns the process's exit code: 0 after Shutdown or
// SIGTERM, once the calls are cancelled and the socket file is gone (calls that do not end
// within kCallDrainBound are left running; see server_stop.h); 1 when the start is refused with
// a text on standard error (a missing or wrong cookie, a host certificate of which nothing
// parses, pipes that cannot be made). A socket or server certificate that cannot be made is
// logged and returned as the error: the host never sees a handshake line then.
core::Result<int> Serve(ServiceSet services, const HandshakeConfig& handshake,
                        const ServeSeams& seams = {});

}  // namespace orbiq::backend::grpcplugin
