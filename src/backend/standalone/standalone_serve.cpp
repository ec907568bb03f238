#include "backend/standalone/standalone_serve.h"

#include <grpc/grpc.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/impl/server_builder_option.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/grpcplugin/plugin_services.h"
#include "backend/grpcplugin/server_stop.h"
#include "backend/standalone/kill_plugin.h"
#include "backend/standalone/signal_queue.h"
#include "backend/standalone/standalone_files.h"
#include "backend/standalone/tcp_address.h"
#include "observability/log/logger.h"

namespace orbiq::backend::standalone {

namespace {

// libgrpc++_reflection adds its reflection service to every builder once it is loaded; this
// option takes it off again.
class WithoutReflection final : public grpc::ServerBuilderOption {
 public:
  void UpdateArguments(grpc::ChannelArguments*) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    const std::string reflection = grpc::reflection::ProtoServerReflectionPlugin().name();
    std::erase_if(*plugins, [&](const auto& plugin) { return plugin->name() == reflection; });
  }
};

// "diagnostics" first, then the other services present, in this order.
std::vector<std::string> capabilities(const grpcplugin::ServiceSet& services) {
  std::vector<std::string> names = {"diagnostics"};
  if (services.ResourceServer) names.push_back("resources");
  if (services.DataServer) names.push_back("data");
  if (services.StreamServer) names.push_back("stream");
  return names;
}

// Deletes the files and kills the host's copies when the server is left, whatever the way.
class CleanupOnExit {
 public:
  explicit CleanupOnExit(const ServerSettings& settings) : settings_(settings) {}
  ~CleanupOnExit() {
    const auto& logger = observability::log::DefaultLogger();
    logger->Info("Cleaning up standalone address and pid files");
    if (core::Error err = CleanupStandaloneAddressFile(settings_)) {
      logger->Error("Error while cleaning up standalone address file", {"error", err});
    }
    if (core::Error err = CleanupStandalonePIDFile(settings_)) {
      logger->Error("Error while cleaning up standalone pid file", {"error", err});
    }
    FindAndKillCurrentPlugin(settings_.Dir);
  }
  CleanupOnExit(const CleanupOnExit&) = delete;
  CleanupOnExit& operator=(const CleanupOnExit&) = delete;

 private:
  const ServerSettings& settings_;
};

core::Error writeFiles(const ServerSettings& settings) {
  if (core::Error err = CreateStandaloneAddressFile(settings.Address, settings.Dir)) {
    return core::WrapPrefix("create standalone address file", err);
  }
  if (core::Error err = CreateStandalonePIDFile(static_cast<int>(::getpid()), settings.Dir)) {
    // An address file without its pid file would send every host-started copy to this address
    // for good, so a failure to remove it is reported with the pid file's.
    err = core::WrapPrefix("create standalone pid file", err);
    if (core::Error cleanup = CleanupStandaloneAddressFile(settings)) {
      return core::Join({err, core::WrapPrefix("remove standalone address file", cleanup)});
    }
    return err;
  }
  return {};
}

// The server, listening; `settings.Address` becomes the address bound (the port the system
// chose for ":0").
core::Result<std::shared_ptr<grpc::Server>> listen(const grpcplugin::ServiceSet& services,
                                                   grpcplugin::PluginSet& plugins,
                                                   ServerSettings& settings) {
  const auto& logger = observability::log::DefaultLogger();
  ORBIQ_ASSIGN_OR_RETURN(std::string listenAddress, GRPCListenAddress(settings.Address));
  grpc::ServerBuilder builder;
  if (services.GRPCServer) services.GRPCServer(builder);
  builder.SetOption(std::make_unique<WithoutReflection>());
  // Two servers on one port would split the calls between them.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  for (auto& [name, plugin] : plugins) plugin->GRPCServer(builder);
  logger->Debug("Standalone plugin server", {"capabilities", capabilities(services)});

  int port = 0;
  builder.AddListeningPort(listenAddress, grpc::InsecureServerCredentials(), &port);
  std::shared_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    return core::WrapPrefix("listen tcp " + settings.Address, ListenFailure(listenAddress));
  }
  plugins.Start();
  settings.Address = WithBoundPort(settings.Address, port);
  return server;
}

}  // namespace

core::Error GracefulStandaloneServe(const grpcplugin::ServiceSet& services,
                                    ServerSettings settings) {
  if (settings.Address.empty()) return core::NewError("standalone address must be specified");
  if (settings.Dir.empty()) return core::NewError("directory must be specified");

  // Caught from before the files exist, so that a signal at any point still ends in the
  // clean-up below.
  ORBIQ_ASSIGN_OR_RETURN(std::unique_ptr<SignalQueue> signals, SignalQueue::Create());

  // Listening comes first, so that the files carry the port actually bound and a host-started
  // copy never points the host to an address nobody listens on.
  auto plugins = std::make_unique<grpcplugin::PluginSet>(grpcplugin::NewPluginSet(services));
  ORBIQ_ASSIGN_OR_RETURN(std::shared_ptr<grpc::Server> server,
                         listen(services, *plugins, settings));

  const auto& logger = observability::log::DefaultLogger();
  logger->Info("Creating standalone address and pid files", {"dir", settings.Dir});
  if (core::Error err = writeFiles(settings)) {
    if (!grpcplugin::StopServer(server, *plugins)) {
      logger->Warn("calls still running after shutdown are left behind");
      plugins.release();  // in use by the calls left running until the process ends
    }
    return err;
  }
  {
    CleanupOnExit cleanup(settings);
    FindAndKillCurrentPlugin(settings.Dir);
    // Host copies started from here on are left alone: they point the host to this server.
    logger->Debug("Standalone server ready");
    // libgrpc++ serves on its own threads from the start and only Shutdown ends that, so the
    // signal is all there is to wait for.
    signals->Wait();
    if (!grpcplugin::StopServer(server, *plugins)) {
      logger->Warn("calls still running after shutdown are left behind");
      plugins.release();  // in use by the calls left running until the process ends
    }
  }
  logger->Debug("Plugin server exited");
  return {};
}

}  // namespace orbiq::backend::standalone
