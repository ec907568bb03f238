/*
 * Runs the plugin process from the cookie check to the end of serving. Serve settles whether to
 * start and which protocol version to speak, then serveOnSocket prepares the socket path,
 * credentials and pipes, starts the server, prints the handshake line and only then redirects the
 * standard streams. The calling thread then sleeps until the controller's callback marks serving
 * as done, and stops the server itself.
 */
#include "backend/grpcplugin/serve.h"

#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "backend/grpcplugin/auto_mtls.h"
#include "backend/grpcplugin/broker.h"
#include "backend/grpcplugin/controller.h"
#include "backend/grpcplugin/grpc_lifetime.h"
#include "backend/grpcplugin/grpc_plugins.h"
#include "backend/grpcplugin/handshake.h"
#include "backend/grpcplugin/interrupt_watcher.h"
#include "backend/grpcplugin/reflection.h"
#include "backend/grpcplugin/socket_path.h"
#include "backend/log/logger.h"

namespace orbiq::backend::grpcplugin {

namespace {

// Before the redirection descriptor 2 is still the standard error the host reads.
void writeStderr(std::string_view text) { log::FileDescriptorSink(STDERR_FILENO)(text); }

// Unset and empty variables look the same to callers.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct Transport {
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  std::string serverCert;  // field 6 of the handshake line
};

// Without a client certificate in the environment the default Transport is returned: insecure
// credentials and an empty certificate field.
core::Result<Transport> transport(log::LineLogger& logger) {
  const std::string clientCert = env(kClientCertVariable);
  if (clientCert.empty()) return Transport{};
  logger.Info("configuring server automatic mTLS");
  CertificatePool clients = ParseCertificatePool(clientCert);
  if (clients.count == 0) {
    logger.Error("client cert provided but failed to parse", {"cert", clientCert});
  }
  auto cert = GenerateServerCertificate();
  if (!cert.ok()) {
    logger.Error("failed to generate server certificate", {"error", cert.error()});
    return core::WrapPrefix("failed to generate server certificate", cert.error());
  }
  // Checked before the credentials are built, so a bad pair is reported as a certificate error and
  // not as a server that failed to start.
  if (core::Error err = CheckKeyPair(*cert)) {
    logger.Error("failed to parse server certificate", {"error", err});
    return core::WrapPrefix("failed to parse server certificate", err);
  }
  return Transport{MutualTLSCredentials(*cert, clients), cert->derBase64};
}

core::Error serveOnSocket(const ServeOpts& opts, const ServeSeams& seams, PluginSet& plugins,
                          const NegotiatedVersion& negotiated,
                          const std::shared_ptr<log::LineLogger>& logger) {
  auto path = NewSocketPath(TempDir());
  if (!path.ok()) {
    logger->Error("plugin init error", {"error", path.error()});
    return core::WrapPrefix("plugin init error", path.error());
  }
  SocketFile socket(*path);

  ORBIQ_ASSIGN_OR_RETURN(Transport tls, transport(*logger));

  // The pipes are made before the handshake line is printed, so this failure ends the process
  // without announcing an address.
  auto stdio = Stdio::Create(seams.newPipe ? seams.newPipe : PipeFactory(NewPipe), logger);
  if (!stdio.ok()) {
    writeStderr("Error preparing plugin: " + stdio.error().message() + "\n");
    std::exit(1);
  }

  // The builder stores plain pointers to the registered services, so the broker, the controller
  // and stdio are declared before the server and outlive it.
  Broker broker;
  ServingDone done;
  // Runs when the controller is told to shut down. The broker is closed before the mark, since the
  // mark wakes the thread that stops the server.
  Controller controller([&] {
    broker.Close();
    done.Mark();
  });

  // Read when the server is built: set later, GetHealthCheckService would return null and the
  // status calls below would dereference it.
  grpc::EnableDefaultHealthCheckService(true);
  grpc::ServerBuilder builder;
  // Calling an empty std::function would throw, hence the test.
  if (opts.GRPCServer) opts.GRPCServer(builder);
  builder.AddListeningPort("unix:" + socket.path(), tls.credentials);
  builder.SetOption(ReflectionV1alphaOption());
  builder.SetOption(ReflectionV1Option());
  builder.RegisterService(broker.Service());
  builder.RegisterService(controller.Service());
  builder.RegisterService((*stdio)->Service());
  for (auto& [name, plugin] : plugins) plugin->GRPCServer(builder);
  // Binds the socket and starts accepting calls, so the host can connect as soon as it reads the
  // address. A failed start yields null, not an exception.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    core::Error err = core::NewError("listen unix " + socket.path() + ": the gRPC server did not start");
    logger->Error("plugin init error", {"error", err});
    return core::WrapPrefix("plugin init error", err);
  }
  grpc::HealthCheckServiceInterface* health = server->GetHealthCheckService();
  health->SetServingStatus("", true);
  // A health check for a name without a status is answered NOT_FOUND, so this name has to be set
  // explicitly.
  health->SetServingStatus("plugin", true);

  logger->Debug("plugin address", {"network", "unix", "address", socket.path()});
  const std::string line = FormatHandshakeLine(negotiated.version, "unix", socket.path(),
                                               negotiated.protocol, tls.serverCert);
  // Has to precede Redirect, after which descriptor 1 no longer leads to the host's handshake
  // reader.
  log::FileDescriptorSink(STDOUT_FILENO)(line);

  {
    InterruptWatcher interrupts(logger);
    // A failed redirection is only logged; serving goes on.
    if (core::Error err = (*stdio)->Redirect()) {
      logger->Error("stdio redirection failed", {"error", err});
    }
    // Blocks until the controller's callback has called Mark.
    done.Wait();
    // Cancels the open calls and waits for their handlers; the Shutdown call itself has
    // already returned.
    server->Shutdown(std::chrono::system_clock::now());
    server->Wait();
    // Destroys the server while the interrupt watcher and the registered services still exist.
    server.reset();
  }
  return {};
}

}  // namespace

// Owns the plugin set for the whole run, so the plugins outlive the server that calls them. An
// empty error means serving ended normally.
core::Error Serve(ServeOpts opts, const ServeSeams& seams) {
  HoldGrpcUntilExit();
  const auto& processLogger = log::DefaultLogger();
  PluginSet plugins = NewPluginSet(opts);
  const std::vector<int> ownVersions = {ProtocolVersion};  // the versions `plugins` is filed under
  processLogger->Debug("Serving plugin", {"plugins", CapabilityNames(plugins)});

  // Reads the variable directly, not through env, so a missing cookie arrives as null and stays
  // distinct from an empty one.
  if (!CookieMatches(std::getenv(MagicCookieKey))) {
    writeStderr(kCookieFailureText);
    std::exit(1);
  }
  const NegotiatedVersion negotiated =
      NegotiateVersion(env(kProtocolVersionsVariable), ownVersions, writeStderr);

  // Used for everything inside serveOnSocket, while the process logger records the start and the
  // exit.
  auto logger = log::NewLineLogger(log::FileDescriptorSink(log::InheritedStderr()),
                                   {.threshold = log::LevelTrace});
  core::Error err = serveOnSocket(opts, seams, plugins, negotiated, logger);
  processLogger->Debug("Plugin server exited");
  return err;
}

}  // namespace orbiq::backend::grpcplugin
