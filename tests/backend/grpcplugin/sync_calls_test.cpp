// The plugin set's services on a real libgrpc++ server, called by a real gRPC client over a Unix
// socket: calls that block and wait on each other, calls beyond the serving limits, cancels by
// the client reaching the handler's context, stray exceptions, and the health service. Not run
// under ThreadSanitizer: libgrpc and abseil are prebuilt without it, so it reports their own
// synchronisation (and protobuf arenas crash under it); the threads of the watch, the admission
// and the serving threads are checked by their own tests.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/grpcplugin/health_service.h"
#include "backend/grpcplugin/plugin_services.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "pluginv2/backend.grpc.pb.h"

namespace orbiq::backend::grpcplugin {
namespace {

using namespace std::chrono_literals;
namespace pv2 = pluginv2;
namespace health = grpc::health::v1;

// A data and a stream server whose calls run `onCall` with the query's refId or the stream path.
class ScriptedServers final : public DataServer, public StreamServer {
 public:
  using OnCall = std::function<grpc::Status(const Call&, const std::string&)>;
  explicit ScriptedServers(OnCall onCall) : onCall_(std::move(onCall)) {}

  grpc::Status QueryData(const Call& call, const pv2::QueryDataRequest& request,
                         pv2::QueryDataResponse*) override {
    return onCall_(call, request.queries_size() > 0 ? request.queries(0).refid() : "");
  }
  grpc::Status SubscribeStream(const Call&, const pv2::SubscribeStreamRequest&,
                               pv2::SubscribeStreamResponse*) override {
    return grpc::Status::OK;
  }
  grpc::Status RunStream(const Call& call, const pv2::RunStreamRequest& request,
                         ReplyStream<pv2::StreamPacket>& stream) override {
    pv2::StreamPacket packet;
    packet.set_data("first");
    if (core::Error err = stream.Send(packet)) return grpc::Status(grpc::StatusCode::UNKNOWN, "");
    return onCall_(call, request.path());
  }
  grpc::Status PublishStream(const Call&, const pv2::PublishStreamRequest&,
                             pv2::PublishStreamResponse*) override {
    return grpc::Status::OK;
  }

 private:
  OnCall onCall_;
};

// A server with the data and stream services of `servers` (and a health service) on a Unix
// socket of its own, and a channel to it.
class TestServer {
 public:
  explicit TestServer(std::shared_ptr<ScriptedServers> servers, ServingLimits limits = {}) {
    ServiceSet set;
    set.DataServer = servers;
    set.StreamServer = servers;
    set.Limits = limits;
    plugins_ = NewPluginSet(set);
    socket_ = (std::filesystem::temp_directory_path() /
               ("orbiq-sync-calls-" + std::to_string(::getpid()) + "-" + std::to_string(next_++) +
                ".sock"))
                  .string();
    health_.SetServingStatus("plugin", true);
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + socket_, grpc::InsecureServerCredentials());
    builder.RegisterService(health_.Service());
    for (auto& [name, plugin] : plugins_) plugin->GRPCServer(builder);
    server_ = builder.BuildAndStart();
    plugins_.Start();
    channel_ = grpc::CreateChannel("unix:" + socket_, grpc::InsecureChannelCredentials());
  }
  ~TestServer() {
    server_->Shutdown(std::chrono::system_clock::now() + 5s);
    plugins_.Stop();
    std::filesystem::remove(socket_);
  }

  HealthService& Health() { return health_; }
  int ServingThreads() const { return plugins_.ServingThreadCount(); }
  std::unique_ptr<pv2::Data::Stub> Data() { return pv2::Data::NewStub(channel_); }
  std::unique_ptr<pv2::Stream::Stub> Stream() { return pv2::Stream::NewStub(channel_); }
  std::unique_ptr<health::Health::Stub> HealthClient() { return health::Health::NewStub(channel_); }

 private:
  static inline std::atomic<int> next_{0};
  PluginSet plugins_;
  HealthService health_;
  std::string socket_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

// A query of the data source `datasource` (none when 0).
pv2::QueryDataRequest query(const std::string& refID, int64_t datasource = 0) {
  pv2::QueryDataRequest request;
  request.add_queries()->set_refid(refID);
  if (datasource != 0) {
    request.mutable_plugincontext()->mutable_datasourceinstancesettings()->set_id(datasource);
  }
  return request;
}

std::chrono::system_clock::time_point in(std::chrono::seconds s) {
  return std::chrono::system_clock::now() + s;
}

// Every call waits until all of them run: a server with a fixed number of threads below 64, or
// one that made a call wait for a free thread, would never answer.
TEST(SyncCallsTest, CallsThatWaitForEachOtherAllRun) {
  constexpr int kCalls = 64;
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  auto servers = std::make_shared<ScriptedServers>([&](const Call& call, const std::string&) {
    std::unique_lock lock(mu);
    if (++running == kCalls) cv.notify_all();
    // Bounded, so that a failure ends the test instead of hanging it.
    const bool all = cv.wait_for(lock, 20s, [&] { return running >= kCalls || call.ctx.Done(); });
    return all && running >= kCalls ? grpc::Status::OK
                                    : grpc::Status(grpc::StatusCode::ABORTED, "not all ran");
  });
  TestServer server(servers);
  for (int round = 0; round < 2; ++round) {
    {
      std::lock_guard lock(mu);
      running = 0;
    }
    std::vector<grpc::Status> results(kCalls);
    std::vector<std::thread> clients;
    for (int i = 0; i < kCalls; ++i) {
      clients.emplace_back([&, i] {
        grpc::ClientContext ctx;
        ctx.set_deadline(in(30s));
        pv2::QueryDataResponse response;
        results[i] = server.Data()->QueryData(&ctx, query("Q"), &response);
      });
    }
    for (auto& t : clients) t.join();
    for (int i = 0; i < kCalls; ++i) {
      EXPECT_TRUE(results[i].ok())
          << "round " << round << " call " << i << ": " << results[i].error_message();
    }
  }
}

// Data source 1's calls beyond its two places wait, without a thread, while data source 2's call
// runs; a waiting call whose deadline passes never runs; beyond two waiting calls one is refused
// at once; a freed place goes to the oldest waiting call.
TEST(SyncCallsTest, CallsBeyondTheLimitsWaitInTurnAndLeaveAtTheirDeadline) {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> started, released;
  auto servers = std::make_shared<ScriptedServers>([&](const Call& call, const std::string& refID) {
    std::unique_lock lock(mu);
    started.insert(refID);
    cv.notify_all();
    cv.wait_for(lock, 20s, [&] { return released.count(refID) > 0 || call.ctx.Done(); });
    return grpc::Status::OK;
  });
  ServingLimits limits;
  limits.Data = {.MaxRunning = 3, .MaxRunningPerKey = 2, .MaxWaiting = 2};
  TestServer server(servers, limits);
  auto startedAre = [&](std::set<std::string> expected) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return started == expected; });
  };

  std::map<std::string, grpc::Status> results;
  std::vector<std::thread> clients;
  auto send = [&](const std::string& refID, int64_t datasource, std::chrono::milliseconds after) {
    clients.emplace_back([&, refID, datasource, after] {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + after);
      pv2::QueryDataResponse response;
      grpc::Status status = server.Data()->QueryData(&ctx, query(refID, datasource), &response);
      std::lock_guard lock(mu);
      results[refID] = status;
      cv.notify_all();
    });
  };
  auto resultOf = [&](const std::string& refID) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return results.count(refID) > 0; });
    return results.count(refID) ? results[refID].error_code() : grpc::StatusCode::UNKNOWN;
  };

  send("1a", 1, 30s);
  send("1b", 1, 30s);
  ASSERT_TRUE(startedAre({"1a", "1b"}));
  send("1c", 1, 30s);
  send("2a", 2, 30s);
  ASSERT_TRUE(startedAre({"1a", "1b", "2a"}));
  send("1d", 1, 300ms);
  EXPECT_EQ(resultOf("1d"), grpc::StatusCode::DEADLINE_EXCEEDED);
  send("1e", 1, 30s);  // takes the place of the call that left at its deadline
  std::this_thread::sleep_for(100ms);
  send("1f", 1, 30s);
  EXPECT_EQ(resultOf("1f"), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_LE(server.ServingThreads(), 3 + 2) << "threads for waiting calls";

  {
    std::lock_guard lock(mu);
    released = {"1a", "1b", "1c", "1e", "2a"};
    cv.notify_all();
  }
  for (auto& client : clients) client.join();
  for (const char* refID : {"1a", "1b", "1c", "1e", "2a"}) {
    EXPECT_TRUE(results[refID].ok()) << refID << ": " << results[refID].error_message();
  }
  EXPECT_EQ(started.count("1d"), 0u) << "a call ran after its deadline";
}

// What a handler saw of its context once the client gave up on the call.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  core::Error err;  // the context's error once done
};

TEST(SyncCallsTest, AClientCancelReachesTheHandlersContext) {
  Seen seen;
  auto servers = std::make_shared<ScriptedServers>([&](const Call& call, const std::string&) {
    {
      std::lock_guard lock(seen.mu);
      seen.started = true;
      seen.cv.notify_all();
    }
    call.ctx.WaitFor(20s);
    std::lock_guard lock(seen.mu);
    seen.err = call.ctx.Err();
    seen.cv.notify_all();
    // As the adapters answer a call whose context ended.
    return grpc::Status(seen.err == core::ErrorDeadlineExceeded
                            ? grpc::StatusCode::DEADLINE_EXCEEDED
                            : grpc::StatusCode::CANCELLED,
                        seen.err.message());
  });
  TestServer server(servers);

  struct Case {
    const char* name;
    bool stream;
    bool byDeadline;  // else TryCancel
  };
  for (const Case& c :
       {Case{"unary, cancelled", false, false}, Case{"stream, cancelled", true, false},
        Case{"unary, deadline", false, true}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(seen.mu);
      seen.started = false;
      seen.err = core::Error();
    }
    grpc::ClientContext ctx;
    ctx.set_deadline(c.byDeadline ? in(1s) : in(60s));
    std::thread client([&] {
      if (c.stream) {
        pv2::RunStreamRequest request;
        request.set_path("wait");
        auto reader = server.Stream()->RunStream(&ctx, request);
        pv2::StreamPacket packet;
        while (reader->Read(&packet)) {
        }
        EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
      } else {
        pv2::QueryDataResponse response;
        const grpc::Status status = server.Data()->QueryData(&ctx, query("W"), &response);
        EXPECT_EQ(status.error_code(),
                  c.byDeadline ? grpc::StatusCode::DEADLINE_EXCEEDED : grpc::StatusCode::CANCELLED);
      }
    });
    std::unique_lock lock(seen.mu);
    ASSERT_TRUE(seen.cv.wait_for(lock, 10s, [&] { return seen.started; }));
    lock.unlock();
    if (!c.byDeadline) {
      std::this_thread::sleep_for(100ms);  // past the watch's first look at the call
      ctx.TryCancel();
    }
    lock.lock();
    // The watch looks every 50 ms; the margin is for loaded and instrumented builds.
    EXPECT_TRUE(seen.cv.wait_for(lock, 5s, [&] { return static_cast<bool>(seen.err); }));
    EXPECT_EQ(seen.err, c.byDeadline ? core::ErrorDeadlineExceeded : core::ErrorCanceled)
        << seen.err.message();
    lock.unlock();
    client.join();
  }
}

TEST(SyncCallsTest, AStrayExceptionEndsItsCallWithInternal) {
  auto servers =
      std::make_shared<ScriptedServers>([](const Call&, const std::string& refID) -> grpc::Status {
        if (refID == "std") throw std::runtime_error("bug in handler");
        if (refID == "other") throw 42;
        return grpc::Status::OK;
      });
  TestServer server(servers);
  struct Case {
    const char* refID;
    grpc::StatusCode code;
    const char* message;
  };
  for (const Case& c : {Case{"std", grpc::StatusCode::INTERNAL, "bug in handler"},
                        Case{"other", grpc::StatusCode::INTERNAL, "unknown exception"},
                        Case{"fine", grpc::StatusCode::OK, ""}}) {
    SCOPED_TRACE(c.refID);
    grpc::ClientContext ctx;
    ctx.set_deadline(in(10s));
    pv2::QueryDataResponse response;
    const grpc::Status status = server.Data()->QueryData(&ctx, query(c.refID), &response);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
  }
}

TEST(SyncCallsTest, HealthChecksAndWatches) {
  TestServer server(std::make_shared<ScriptedServers>(
      [](const Call&, const std::string&) { return grpc::Status::OK; }));
  auto client = server.HealthClient();
  for (auto [service, code] : {std::pair{"plugin", grpc::StatusCode::OK},
                               std::pair{"other", grpc::StatusCode::NOT_FOUND}}) {
    grpc::ClientContext ctx;
    health::HealthCheckRequest request;
    request.set_service(service);
    health::HealthCheckResponse response;
    EXPECT_EQ(client->Check(&ctx, request, &response).error_code(), code) << service;
    if (code == grpc::StatusCode::OK) {
      EXPECT_EQ(response.status(), response.SERVING);
    }
  }

  // A watch of a name not set yet: SERVICE_UNKNOWN, then each change, until the client leaves.
  grpc::ClientContext ctx;
  ctx.set_deadline(in(20s));
  health::HealthCheckRequest request;
  request.set_service("later");
  auto reader = client->Watch(&ctx, request);
  health::HealthCheckResponse response;
  ASSERT_TRUE(reader->Read(&response));
  EXPECT_EQ(response.status(), response.SERVICE_UNKNOWN);
  server.Health().SetServingStatus("later", true);
  ASSERT_TRUE(reader->Read(&response));
  EXPECT_EQ(response.status(), response.SERVING);
  server.Health().SetServingStatus("other", false);  // another name: nothing to send
  server.Health().SetServingStatus("later", false);
  ASSERT_TRUE(reader->Read(&response));
  EXPECT_EQ(response.status(), response.NOT_SERVING);
  ctx.TryCancel();
  while (reader->Read(&response)) {
  }
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
}

}  // namespace
}  // namespace orbiq::backend::grpcplugin
