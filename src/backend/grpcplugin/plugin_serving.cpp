#include "backend/grpcplugin/plugin_serving.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "backend/grpcplugin/auto_mtls.h"
#include "backend/grpcplugin/broker.h"
#include "backend/grpcplugin/handshake.h"
#include "backend/grpcplugin/health_service.h"
#include "backend/grpcplugin/internal/controller.h"
#include "backend/grpcplugin/internal/grpc_lifetime.h"
#include "backend/grpcplugin/internal/reflection.h"
#include "backend/grpcplugin/internal/socket_path.h"
#include "backend/grpcplugin/interrupt_watcher.h"
#include "backend/grpcplugin/plugin_services.h"
#include "backend/grpcplugin/server_stop.h"
#include "observability/log/logger.h"

namespace orbiq::backend::grpcplugin {

namespace {

// The start was refused with a text on standard error; nothing more is said.
constexpr int kRefusedExitCode = 1;

// Before the redirection descriptor 2 is still the standard error the host reads.
void writeStderr(std::string_view text) {
  observability::log::FileDescriptorSink(STDERR_FILENO)(text);
}

struct Transport {
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  std::string serverCert;  // field 6 of the handshake line
  bool refused = false;    // the host's certificate was unusable (already logged)
};

core::Result<Transport> transport(const std::string& clientCert,
                                  observability::log::LineLogger& logger) {
  if (clientCert.empty()) return Transport{};
  logger.Info("configuring server automatic mTLS");
  CertificatePool clients = ParseCertificatePool(clientCert);
  if (clients.count == 0) {
    // With no certificate to verify against, no client could ever connect, not even to shut
    // the plugin down; announcing TLS would report a failure as success.
    logger.Error("client cert provided but failed to parse", {"cert", clientCert});
    return Transport{.refused = true};
  }
  auto cert = GenerateServerCertificate();
  if (!cert.ok()) {
    logger.Error("failed to generate server certificate", {"error", cert.error()});
    return core::WrapPrefix("failed to generate server certificate", cert.error());
  }
  if (core::Error err = CheckKeyPair(*cert)) {
    logger.Error("failed to parse server certificate", {"error", err});
    return core::WrapPrefix("failed to parse server certificate", err);
  }
  return Transport{MutualTLSCredentials(*cert, clients), cert->derBase64};
}

// Everything the running server and its calls use. Destroyed bottom-up once the calls have
// ended; left alive for good when a stop leaves calls running.
struct Serving {
  explicit Serving(PluginSet plugins) : plugins(std::move(plugins)) {}
  PluginSet plugins;
  HealthService health;
  std::unique_ptr<Stdio> stdio;
  Broker broker;
  ServingDone done;
  Controller controller{[this] {
    broker.Close();
    done.Mark();
  }};
  std::shared_ptr<grpc::Server> server;
};

core::Result<int> serveOnSocket(std::unique_ptr<Serving> serving, const ServiceSet& services,
                                const HandshakeConfig& handshake, const ServeSeams& seams,
                                const NegotiatedVersion& negotiated,
                                const std::shared_ptr<observability::log::LineLogger>& logger) {
  auto path = NewSocketPath(handshake.TempDir);
  if (!path.ok()) {
    logger->Error("plugin init error", {"error", path.error()});
    return core::WrapPrefix("plugin init error", path.error());
  }
  SocketFile socket(*path);

  ORBIQ_ASSIGN_OR_RETURN(Transport tls, transport(handshake.ClientCert, *logger));
  if (tls.refused) return kRefusedExitCode;

  auto stdio = Stdio::Create(seams.newPipe ? seams.newPipe : PipeFactory(NewPipe), logger);
  core::Error pipes = stdio.ok() ? PrepareSignalPipe() : stdio.error();
  if (pipes) {
    writeStderr("Error preparing plugin: " + pipes.message() + "\n");
    return kRefusedExitCode;
  }
  serving->stdio = std::move(*stdio);

  serving->health.SetServingStatus("", true);
  serving->health.SetServingStatus("plugin", true);
  grpc::ServerBuilder builder;
  if (services.GRPCServer) services.GRPCServer(builder);
  builder.AddListeningPort("unix:" + socket.path(), tls.credentials);
  builder.SetOption(ReflectionV1alphaOption());
  builder.SetOption(ReflectionV1Option());
  builder.RegisterService(serving->health.Service());
  builder.RegisterService(serving->broker.Service());
  builder.RegisterService(serving->controller.Service());
  builder.RegisterService(serving->stdio->Service());
  for (auto& [name, plugin] : serving->plugins) plugin->GRPCServer(builder);
  serving->server = builder.BuildAndStart();
  if (!serving->server) {
    core::Error err =
        core::NewError("listen unix " + socket.path() + ": the gRPC server did not start");
    logger->Error("plugin init error", {"error", err});
    return core::WrapPrefix("plugin init error", err);
  }
  serving->plugins.Start();

  logger->Debug("plugin address", {"network", "unix", "address", socket.path()});
  const std::string line = FormatHandshakeLine(negotiated.version, "unix", socket.path(),
                                               negotiated.protocol, tls.serverCert);
  observability::log::FileDescriptorSink(STDOUT_FILENO)(line);

  {
    // SIGTERM ends serving like Shutdown: the calls are cancelled and the socket file goes.
    InterruptWatcher signals(logger, [done = &serving->done] { done->Mark(); });
    if (core::Error err = serving->stdio->Redirect()) {
      logger->Error("stdio redirection failed", {"error", err});
    }
    serving->done.Wait();
  }
  // The Shutdown call itself has already returned; the other calls are cancelled here.
  if (!StopServer(serving->server, serving->plugins)) {
    logger->Warn("calls still running after shutdown are left behind");
    serving.release();  // in use by the calls left running until the process ends
  }
  return 0;
}

}  // namespace

core::Result<int> Serve(ServiceSet services, const HandshakeConfig& handshake,
                        const ServeSeams& seams) {
  HoldGrpcUntilExit();
  const auto& processLogger = observability::log::DefaultLogger();
  auto serving = std::make_unique<Serving>(NewPluginSet(services));
  const std::vector<int> ownVersions = {ProtocolVersion};  // the versions the set is filed under
  processLogger->Debug("Serving plugin", {"plugins", CapabilityNames(serving->plugins)});

  if (!CookieMatches(handshake.MagicCookie)) {
    writeStderr(kCookieFailureText);
    return kRefusedExitCode;
  }
  const NegotiatedVersion negotiated =
      NegotiateVersion(handshake.ProtocolVersions, ownVersions, writeStderr);

  auto logger = observability::log::NewLineLogger(
      observability::log::FileDescriptorSink(observability::log::InheritedStderr()),
      {.threshold = observability::log::LevelTrace});
  core::Result<int> exitCode =
      serveOnSocket(std::move(serving), services, handshake, seams, negotiated, logger);
  // A refused start has said all it says on standard error.
  if (!exitCode.ok() || *exitCode != kRefusedExitCode) processLogger->Debug("Plugin server exited");
  return exitCode;
}

}  // namespace orbiq::backend::grpcplugin
