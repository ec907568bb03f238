// trace-sample: a small gRPC server traced as the plugin's server is, for the end-to-end test
// against a test collector. It sets tracing up from the environment as the start-up does, serves
// every method with the tracing interceptor, and ends after "/plugin.GRPCController/Shutdown",
// shutting tracing down on the way out.
//
//   trace-sample LISTEN_ADDRESS     prints "READY <host:port>" once serving
//
// Methods: "/pluginv2.Stream/*" end with Unimplemented; any other logs "query served" with the
// call's contextual attributes, runs one child span through the default tracer and answers OK.
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "backend/log_attributes.h"
#include "backend/serve/startup_config.h"
#include "backend/tenant.h"
#include "observability/log/logger.h"
#include "observability/tracing/global.h"
#include "observability/tracing/server_interceptor.h"
#include "observability/tracing/setup.h"

namespace observability = orbiq::observability;
namespace core = orbiq::core;
namespace backend = orbiq::backend;

namespace {

constexpr const char* kPluginID = "orbiq-odbc-datasource";

struct ShutdownSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool requested = false;
};

core::Context callContext(grpc::GenericCallbackServerContext* call) {
  core::Context ctx =
      observability::tracing::ContextWithCallSpan(core::Context::Background(), call);
  auto tenant = call->client_metadata().find("tenantid");
  if (tenant != call->client_metadata().end() && !tenant->second.empty()) {
    ctx = backend::WithTenantID(ctx, std::string(tenant->second.data(), tenant->second.size()));
  }
  backend::PluginContext pluginContext;
  pluginContext.PluginID = kPluginID;
  return backend::withContextualLogAttributes(ctx, pluginContext, "queryData");
}

class SampleService : public grpc::CallbackGenericService {
 public:
  explicit SampleService(ShutdownSignal& shutdown) : shutdown_(shutdown) {}

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* call) override {
    const std::string& method = call->method();
    if (method.rfind("/pluginv2.Stream/", 0) == 0) {
      return new Reply(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not implemented"));
    }
    if (method == "/plugin.GRPCController/Shutdown") {
      std::lock_guard lock(shutdown_.mu);
      shutdown_.requested = true;
      shutdown_.cv.notify_all();
      return new Reply(grpc::Status::OK);
    }
    core::Context ctx = callContext(call);
    auto [workCtx, work] = observability::tracing::DefaultTracer()->Start(ctx, "sample.work");
    observability::log::DefaultLogger()->FromContext(workCtx)->Info("query served");
    work->End();
    return new Reply(grpc::Status::OK);
  }

 private:
  // Reads the request, answers with an empty message (or none for an error) and the status.
  class Reply : public grpc::ServerGenericBidiReactor {
   public:
    explicit Reply(grpc::Status status) : status_(std::move(status)) { StartRead(&request_); }
    void OnReadDone(bool ok) override {
      if (!ok || !status_.ok()) return Finish(status_);
      grpc::Slice empty("");
      response_ = grpc::ByteBuffer(&empty, 1);  // a default ByteBuffer is no message at all
      StartWriteAndFinish(&response_, grpc::WriteOptions(), status_);
    }
    void OnDone() override { delete this; }

   private:
    grpc::Status status_;
    grpc::ByteBuffer request_, response_;
  };

  ShutdownSignal& shutdown_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trace-sample LISTEN_ADDRESS\n");
    return 2;
  }
  const auto config =
      orbiq::backend::serve::ReadStartupConfig(kPluginID, {}, orbiq::core::ProcessEnvironment());
  backend::SetTraceIDProvider(observability::tracing::TraceIDFromContext);
  if (core::Error err = observability::tracing::SetupTracer(kPluginID, {}, config.Tracing,
                                                            backend::TenantIDFromContext)) {
    observability::log::DefaultLogger()->Error(core::WrapPrefix("setup tracer", err).message());
    return 1;
  }

  ShutdownSignal shutdown;
  SampleService service(shutdown);
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort(argv[1], grpc::InsecureServerCredentials(), &port);
  builder.RegisterCallbackGenericService(&service);
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
  creators.push_back(observability::tracing::NewServerTracingInterceptorFactory());
  builder.experimental().SetInterceptorCreators(std::move(creators));
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "trace-sample: cannot listen on %s\n", argv[1]);
    return 1;
  }
  std::string address = argv[1];
  std::printf("READY %s:%d\n", address.substr(0, address.rfind(':')).c_str(), port);
  std::fflush(stdout);

  {
    std::unique_lock lock(shutdown.mu);
    shutdown.cv.wait(lock, [&] { return shutdown.requested; });
  }
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server->Wait();
  observability::tracing::CloseTracing();
  return 0;
}
