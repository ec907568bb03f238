/*
 * Checks how server options are combined and how the interceptor chains built from them act on
 * real calls. One test starts a gRPC server on a Unix socket, makes a unary and a streaming call,
 * and reads from a shared log which interceptor factories were consulted. The others need no
 * server: they call CombineServerOptions and look at the error or the resulting config.
 */
#include "backend/serve/server_options.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "backend/serve/middlewares.h"
#include "core/error.h"
#include "core/mutex.h"
#include "observability/tracing/server_interceptor.h"
#include "pluginv2/backend.grpc.pb.h"

namespace orbiq::backend::serve {
namespace {

// Notes which factories libgrpc++ consults for a call, in the order it consults them.
class ConsultedFactories {
 public:
  // The maker keeps a pointer to this object and its factories a reference, so the log must
  // outlive any server built with them.
  InterceptorFactoryMaker Maker(std::string name) {
    return [this, name] { return std::make_unique<Factory>(*this, name); };
  }
  // Empties the log as it reads it, so that each call can be checked on its own.
  std::vector<std::string> Take() {
    core::MutexLock lock(mu_);
    return std::exchange(names_, {});
  }

 private:
  struct Factory final : InterceptorFactory {
    Factory(ConsultedFactories& log, std::string name) : log(log), name(std::move(name)) {}
    grpc::experimental::Interceptor* CreateServerInterceptor(
        grpc::experimental::ServerRpcInfo*) override {
      // gRPC may consult factories on its own threads, while the names are taken on the test's
      // thread.
      core::MutexLock lock(log.mu_);
      log.names_.push_back(name);
      // No interceptor is supplied; being consulted is all the test records.
      return nullptr;
    }
    ConsultedFactories& log;
    const std::string name;
  };
  core::Mutex mu_;
  std::vector<std::string> names_ ORBIQ_GUARDED_BY(mu_);
};

class DataService final : public pluginv2::Data::Service {
  grpc::Status QueryData(grpc::ServerContext*, const pluginv2::QueryDataRequest*,
                         pluginv2::QueryDataResponse*) override {
    return grpc::Status::OK;
  }
};

class ResourceService final : public pluginv2::Resource::Service {
  grpc::Status CallResource(grpc::ServerContext*, const pluginv2::CallResourceRequest*,
                            grpc::ServerWriter<pluginv2::CallResourceResponse>* writer) override {
    // One message gives the client's read loop something to drain before the status.
    writer->Write(pluginv2::CallResourceResponse());
    return grpc::Status::OK;
  }
};

// A server on a Unix socket with the data and resource services and the given options.
class OptionsServer {
 public:
  // The process id keeps concurrent test processes apart, but two of these objects in one process
  // would share a path, so only one may live at a time. A leftover socket file is removed before
  // binding.
  explicit OptionsServer(const ServerOptions& options)
      : socket_(::testing::TempDir() + "server-options-" + std::to_string(getpid()) + ".sock") {
    unlink(socket_.c_str());
    grpc::ServerBuilder builder;
    ApplyServerOptions(options, builder);
    builder.AddListeningPort("unix:" + socket_, grpc::InsecureServerCredentials());
    builder.RegisterService(&data_);
    builder.RegisterService(&resource_);
    server_ = builder.BuildAndStart();
    channel_ = grpc::CreateChannel("unix:" + socket_, grpc::InsecureChannelCredentials());
  }
  ~OptionsServer() {
    server_->Shutdown();
    unlink(socket_.c_str());
  }

  grpc::Status QueryData() {
    grpc::ClientContext ctx;
    pluginv2::QueryDataResponse resp;
    return pluginv2::Data::NewStub(channel_)->QueryData(&ctx, {}, &resp);
  }
  grpc::Status CallResource() {
    grpc::ClientContext ctx;
    auto reader = pluginv2::Resource::NewStub(channel_)->CallResource(&ctx, {});
    pluginv2::CallResourceResponse msg;
    // The stream is read to its end first, as Finish is meant for when no messages remain.
    while (reader->Read(&msg)) {
    }
    return reader->Finish();
  }

 private:
  std::string socket_;
  DataService data_;
  ResourceService resource_;
  // Declared after the services so that it is destroyed before them, as it holds plain pointers to
  // them.
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST(ServerOptionsTest, EachChainSeesOnlyItsKindOfCallInOrder) {
  ConsultedFactories consulted;
  OptionsServer server({
      StreamInterceptor({consulted.Maker("stream 1"), consulted.Maker("stream 2")}),
      UnaryInterceptor({consulted.Maker("unary 1"), consulted.Maker("unary 2")}),
  });
  ASSERT_TRUE(server.QueryData().ok());
  EXPECT_EQ(consulted.Take(), (std::vector<std::string>{"unary 1", "unary 2"}));
  ASSERT_TRUE(server.CallResource().ok());
  EXPECT_EQ(consulted.Take(), (std::vector<std::string>{"stream 1", "stream 2"}));
}

TEST(ServerOptionsTest, ASecondChainOfAKindIsAProgrammingError) {
  // An empty chain still counts as set, and another option in between does not change that.
  const struct {
    ServerOptions options;
    const char* message;
  } cases[] = {
      {{UnaryInterceptor({}), MaxRecvMsgSize(1), UnaryInterceptor({})},
       "The unary server interceptor was already set and may not be reset."},
      {{StreamInterceptor({}), UnaryInterceptor({}), StreamInterceptor({})},
       "The stream server interceptor was already set and may not be reset."},
  };
  for (const auto& c : cases) {
    try {
      CombineServerOptions(c.options);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const core::ProgrammingError& err) {
      EXPECT_STREQ(err.what(), c.message);
    }
  }
}

TEST(ServerOptionsTest, DefaultMiddlewaresLimitMessagesAndChainTracingThenMetrics) {
  // Unset limits and -1 give the same result: 0 for sending and 16 * 1024 * 1024 = 16777216 bytes
  // for receiving. The positive values pass through unchanged.
  const struct {
    GRPCSettings settings;
    int send, receive;
  } cases[] = {
      {{}, 0, 16 * 1024 * 1024},
      {{.MaxReceiveMsgSize = -1, .MaxSendMsgSize = -1}, 0, 16 * 1024 * 1024},
      {{.MaxReceiveMsgSize = 1000, .MaxSendMsgSize = 2000}, 2000, 1000},
  };
  for (const auto& c : cases) {
    ServerConfig config =
        CombineServerOptions(defaultGRPCMiddlewares({.GRPCSettings = c.settings}));
    EXPECT_EQ(config.maxSendMsgSize, c.send);
    EXPECT_EQ(config.maxReceiveMsgSize, c.receive);
    for (const auto* chain : {&config.unaryChain, &config.streamChain}) {
      ASSERT_EQ(chain->size(), 2u);
      // Each maker is called to build a factory, whose type is then tested; the second is only
      // shown not to be the tracing one.
      EXPECT_NE(dynamic_cast<observability::tracing::ServerTracingInterceptorFactory*>(
                    (*chain)[0]().get()),
                nullptr);
      EXPECT_EQ(dynamic_cast<observability::tracing::ServerTracingInterceptorFactory*>(
                    (*chain)[1]().get()),
                nullptr);
    }
  }
}

}  // namespace
}  // namespace orbiq::backend::serve
