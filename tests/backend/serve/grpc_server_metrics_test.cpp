/*
 * Runs a real gRPC server with the metrics interceptor on a Unix socket, makes calls through a
 * client stub and reads the counters back from the registry. Start builds server, channel and
 * stub, so each test calls it before its first call. Server hooks may run after the client has
 * seen a call end, which is why some values are polled with settled and not read once. EchoService
 * can hold a call open, so the state in the middle of a call can be observed too.
 */
#include "backend/serve/grpc_server_metrics.h"

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <optional>
#include <thread>

#include "echo.grpc.pb.h"
#include "grpc/health/v1/health.grpc.pb.h"

namespace orbiq::backend::serve {
namespace {

using namespace orbiq::observability::metrics;

using orbiq::testing::Echo;
using orbiq::testing::EchoMessage;

// Unary answers with status code `count` (0: the request echoed); ServerStream sends `count`
// messages; ClientStream answers with the number it read; Bidi echoes each message. A unary call
// with text "block" waits until the test releases it.
class EchoService final : public Echo::Service {
 public:
  grpc::Status Unary(grpc::ServerContext*, const EchoMessage* req, EchoMessage* resp) override {
    if (req->text() == "block") {
      std::unique_lock lock(mu_);
      // Set under the mutex before the notification. The handler and WaitEntered wait on the same
      // condition variable, so both test their own flag on waking.
      entered_ = true;
      cv_.notify_all();
      // Waiting gives up the mutex, which lets Release take it. The flag is never reset, so later
      // "block" calls pass straight through.
      cv_.wait(lock, [&] { return released_; });
    }
    // The cast lets a test ask for numbers that have no named status, such as 20. The response
    // stays unfilled on this path, and a failed unary call sends no message.
    if (req->count() != 0) return {static_cast<grpc::StatusCode>(req->count()), "asked to fail"};
    *resp = *req;
    return grpc::Status::OK;
  }
  grpc::Status ServerStream(grpc::ServerContext*, const EchoMessage* req,
                            grpc::ServerWriter<EchoMessage>* writer) override {
    for (int i = 0; i < req->count(); i++) writer->Write(*req);
    return grpc::Status::OK;
  }
  grpc::Status ClientStream(grpc::ServerContext*, grpc::ServerReader<EchoMessage>* reader,
                            EchoMessage* resp) override {
    EchoMessage msg;
    int n = 0;
    while (reader->Read(&msg)) n++;
    resp->set_count(n);
    return grpc::Status::OK;
  }
  grpc::Status Bidi(grpc::ServerContext*,
                    grpc::ServerReaderWriter<EchoMessage, EchoMessage>* stream) override {
    EchoMessage msg;
    while (stream->Read(&msg)) stream->Write(msg);
    // Ends with a status other than OK, so the streaming case also shows that the final code
    // reaches the label.
    return {grpc::StatusCode::ABORTED, "done"};
  }

  void WaitEntered() {
    std::unique_lock lock(mu_);
    // Returns at once if the handler got there first, as the flag is checked before waiting.
    cv_.wait(lock, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

// A server on a Unix socket with the echo service and libgrpc++'s own health service, counting
// into a registry of its own.
class ServerMetricsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics_ = std::make_unique<ServerMetrics>(registry_);
    // The process ID keeps test processes that run at the same time apart. A socket file left by
    // an earlier run is removed, because binding to an existing path would fail.
    socket_ = ::testing::TempDir() + "metrics-" + std::to_string(getpid()) + ".sock";
    unlink(socket_.c_str());
  }
  // Kept out of SetUp so that a test can choose the method filter. Without an argument the filter
  // is empty.
  void Start(MethodFilter filter = {}) {
    filter_ = std::move(filter);
    // Has to come before BuildAndStart, which adds the built-in health service according to this
    // switch.
    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + socket_, grpc::InsecureServerCredentials());
    builder.RegisterService(&echo_);
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
    creators.push_back(NewServerMetricsInterceptorFactory(*metrics_, filter_));
    // Interceptors can be given to the builder only, so the metrics must exist before the server
    // does.
    builder.experimental().SetInterceptorCreators(std::move(creators));
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    channel_ = grpc::CreateChannel("unix:" + socket_, grpc::InsecureChannelCredentials());
    stub_ = Echo::NewStub(channel_);
  }
  void TearDown() override {
    // A test may end without a server. Shutdown waits for running calls to finish, so a handler
    // still blocked here would hang the test.
    if (server_) server_->Shutdown();
    unlink(socket_.c_str());
  }

  // The value of the sample of `family` with these label values; nullopt when absent.
  std::optional<double> sample(const std::string& family, std::vector<std::string> labels) {
    // Takes a fresh snapshot on each call. Labels are matched by value and position only, so
    // callers list them in the order the metric uses: type, service, method and, for handled
    // calls, code.
    auto families = registry_.Gather();
    EXPECT_TRUE(families.ok());
    for (const MetricFamily& f : *families) {
      if (f.Name != family) continue;
      for (const Metric& m : f.Metrics) {
        std::vector<std::string> values;
        for (const auto& l : m.Labels) values.push_back(l.Value);
        if (values == labels) {
          // A histogram has no single value, so its number of observations stands in for it.
          return f.Type == MetricType::Histogram ? static_cast<double>(m.Histogram.Count) : m.Value;
        }
      }
    }
    return std::nullopt;
  }
  // The sample once it equals `want`, or its last value after 5 seconds: the server runs its
  // post-send hooks after the message left, so the client can see a call end first.
  std::optional<double> settled(const std::string& family, std::vector<std::string> labels,
                                double want) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::optional<double> got = sample(family, labels);
    // A missing sample compares unequal to any number, so polling also covers a sample that does
    // not exist yet.
    while (got != want && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      got = sample(family, labels);
    }
    return got;
  }
  // Tells a family that is absent from one whose samples merely have other labels, which sample
  // reports alike as nullopt.
  bool hasFamily(const std::string& family) {
    auto families = registry_.Gather();
    for (const MetricFamily& f : *families) {
      if (f.Name == family) return true;
    }
    return false;
  }

  // The code travels in the count field, which the service turns into its status. Zero asks for a
  // plain echo.
  grpc::Status unary(const std::string& text, int code = 0) {
    grpc::ClientContext ctx;
    EchoMessage req, resp;
    req.set_text(text);
    req.set_count(code);
    return stub_->Unary(&ctx, req, &resp);
  }

  // Members are destroyed in reverse order, so the stub, channel and server go before the echo
  // service, metrics and registry that they use. Keep this order when adding members.
  Registry registry_;
  std::unique_ptr<ServerMetrics> metrics_;
  MethodFilter filter_;
  EchoService echo_;
  std::string socket_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<Echo::Stub> stub_;
};

const std::string kEcho = "orbiq.testing.Echo";

// Makes calls of all four kinds first and checks the counters afterwards, so the wanted numbers
// are totals over the whole sequence.
TEST_F(ServerMetricsFixture, CountsEveryCallKind) {
  Start();
  EXPECT_TRUE(unary("a").ok());
  EXPECT_TRUE(unary("b").ok());
  EXPECT_EQ(unary("c", grpc::StatusCode::NOT_FOUND).error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(unary("d", 20).error_code(), 20);  // a code without a name
  {
    grpc::ClientContext ctx;
    EchoMessage req, msg;
    req.set_count(2);
    // The service sends as many messages as the request's count, here two, and the read loop runs
    // until the stream ends.
    auto reader = stub_->ServerStream(&ctx, req);
    int n = 0;
    while (reader->Read(&msg)) n++;
    EXPECT_TRUE(reader->Finish().ok());
    EXPECT_EQ(n, 2);
  }
  {
    grpc::ClientContext ctx;
    EchoMessage msg, resp;
    auto writer = stub_->ClientStream(&ctx, &resp);
    for (int i = 0; i < 3; i++) writer->Write(msg);
    writer->WritesDone();
    EXPECT_TRUE(writer->Finish().ok());
    EXPECT_EQ(resp.count(), 3);
  }
  {
    grpc::ClientContext ctx;
    EchoMessage msg;
    auto stream = stub_->Bidi(&ctx);
    // Writes and reads alternate, so each echo is taken before the next message goes out.
    for (int i = 0; i < 2; i++) {
      stream->Write(msg);
      stream->Read(&msg);
    }
    // Ends the read loop in the service. Without it the handler would wait for more messages and
    // Finish would not return.
    stream->WritesDone();
    EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::ABORTED);
  }

  struct Want {
    std::string type, method;
    double started, received, sent;
    std::vector<std::pair<std::string, double>> handled;
  };
  // Four unary calls start and deliver a request each, but only "a" and "b" get a message back,
  // hence 4, 4 and 2. The client stream reads three messages and sends one, and the server stream
  // does the reverse with one and two. The handled counts of a row add up to its started count.
  for (const Want& w : {
           Want{"unary", "Unary", 4, 4, 2, {{"OK", 2}, {"NotFound", 1}, {"Code(20)", 1}}},
           Want{"server_stream", "ServerStream", 1, 1, 2, {{"OK", 1}}},
           Want{"client_stream", "ClientStream", 1, 3, 1, {{"OK", 1}}},
           Want{"bidi_stream", "Bidi", 1, 2, 2, {{"Aborted", 1}}},
       }) {
    SCOPED_TRACE(w.method);
    const std::vector<std::string> labels = {w.type, kEcho, w.method};
    EXPECT_EQ(sample("grpc_server_started_total", labels), w.started);
    EXPECT_EQ(sample("grpc_server_msg_received_total", labels), w.received);
    // The sent counter is updated after the message has left, so it may lag behind the client and
    // is polled.
    EXPECT_EQ(settled("grpc_server_msg_sent_total", labels, w.sent), w.sent);
    for (const auto& [code, count] : w.handled) {
      EXPECT_EQ(sample("grpc_server_handled_total", {w.type, kEcho, w.method, code}), count)
          << code;
    }
  }
  // Handling times are not recorded unless switched on, and the family does not even appear.
  EXPECT_FALSE(hasFamily("grpc_server_handling_seconds"));
}

TEST_F(ServerMetricsFixture, HandlingTimeIsObservedOnceSwitchedOn) {
  Start();
  // Made before the switch, to show that the histogram starts empty while the plain counters
  // already run.
  EXPECT_TRUE(unary("before").ok());
  metrics_->EnableHandlingTimeHistogram();
  metrics_->EnableHandlingTimeHistogram();  // a second switch changes nothing
  EXPECT_TRUE(unary("after").ok());

  auto families = registry_.Gather();
  ASSERT_TRUE(families.ok());
  // Points into families, so that result has to stay alive as long as the pointer is used.
  const MetricFamily* histogram = nullptr;
  for (const auto& f : *families) {
    if (f.Name == "grpc_server_handling_seconds") histogram = &f;
  }
  ASSERT_NE(histogram, nullptr);
  EXPECT_EQ(histogram->Help,
            "Histogram of response latency (seconds) of gRPC that had been application-level "
            "handled by the server.");
  ASSERT_EQ(histogram->Metrics.size(), 1u);
  const HistogramData& data = histogram->Metrics[0].Histogram;
  EXPECT_EQ(data.Count, 1u);  // the call that started before the switch is not timed
  std::vector<double> bounds;
  for (const Bucket& b : data.Buckets) bounds.push_back(b.UpperBound);
  // Lists just the finite upper bounds. The buckets hold no entry for infinity.
  EXPECT_THAT(bounds,
              ::testing::ElementsAre(0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10));
  EXPECT_GT(data.Sum, 0);
  // Both calls are counted as handled, although only the second was timed.
  EXPECT_EQ(sample("grpc_server_handled_total", {"unary", kEcho, "Unary", "OK"}), 2);
}

TEST_F(ServerMetricsFixture, CallInProgressIsStartedButNotYetHandled) {
  Start();
  // The blocking stub would stop this thread until the release, so the call gets a thread of its
  // own.
  std::thread call([&] { EXPECT_TRUE(unary("block").ok()); });
  // Once the handler has been entered the request has been read, so the started and received
  // counters are settled and can be read directly.
  echo_.WaitEntered();
  EXPECT_EQ(sample("grpc_server_started_total", {"unary", kEcho, "Unary"}), 1);
  EXPECT_EQ(sample("grpc_server_msg_received_total", {"unary", kEcho, "Unary"}), 1);
  // No call has ended yet, so the handled family has no sample and is missing altogether.
  EXPECT_FALSE(hasFamily("grpc_server_handled_total"));
  // The expected value is 0, not nullopt: the sent sample already exists while the call is
  // running, even though nothing has been sent.
  EXPECT_EQ(sample("grpc_server_msg_sent_total", {"unary", kEcho, "Unary"}), 0);
  // Must come before the join, which would otherwise wait for a handler that never returns.
  echo_.Release();
  call.join();
  EXPECT_EQ(sample("grpc_server_handled_total", {"unary", kEcho, "Unary", "OK"}), 1);
}

// The health service comes from the library and is not registered by the fixture, yet its calls
// pass through the same interceptor and are counted alike.
TEST_F(ServerMetricsFixture, FrameworkServicesAreCounted) {
  Start();
  auto health = grpc::health::v1::Health::NewStub(channel_);
  {
    grpc::ClientContext ctx;
    grpc::health::v1::HealthCheckRequest req;
    grpc::health::v1::HealthCheckResponse resp;
    ASSERT_TRUE(health->Check(&ctx, req, &resp).ok());
  }
  {
    grpc::ClientContext ctx;
    grpc::health::v1::HealthCheckRequest req;
    grpc::health::v1::HealthCheckResponse resp;
    auto reader = health->Watch(&ctx, req);
    ASSERT_TRUE(reader->Read(&resp));
    // Watch stays open after its first message, so the counter is awaited while the call is still
    // running, before it is cancelled.
    EXPECT_EQ(settled("grpc_server_msg_sent_total",
                      {"server_stream", "grpc.health.v1.Health", "Watch"}, 1),
              1);
    // The watch would not end by itself, and Finish needs the call to be over. The checks below
    // leave the handled count of Watch out.
    ctx.TryCancel();
    reader->Finish();
  }
  const std::string service = "grpc.health.v1.Health";
  EXPECT_EQ(sample("grpc_server_handled_total", {"unary", service, "Check", "OK"}), 1);
  EXPECT_EQ(sample("grpc_server_msg_sent_total", {"unary", service, "Check"}), 1);
  EXPECT_EQ(sample("grpc_server_started_total", {"server_stream", service, "Watch"}), 1);
  EXPECT_EQ(sample("grpc_server_msg_received_total", {"server_stream", service, "Watch"}), 1);
}

// Calls a service that the protocol definition has but Start does not register, so the server
// knows no handler for it.
grpc::Status callUnservedMethod(const std::shared_ptr<grpc::Channel>& channel) {
  grpc::ClientContext ctx;
  EchoMessage req, resp;
  return orbiq::testing::Unregistered::NewStub(channel)->Missing(&ctx, req, &resp);
}

// The client makes a unary call, but the count appears under bidi_stream, the type used for a
// method the server does not know. Service and method come from the path the caller sent, so
// callers can create new label values unless a filter is set.
TEST_F(ServerMetricsFixture, UnservedMethodsAreCountedUnderTheCallersName) {
  Start();
  EXPECT_EQ(callUnservedMethod(channel_).error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(sample("grpc_server_handled_total",
                   {"bidi_stream", "orbiq.testing.Unregistered", "Missing", "Unimplemented"}),
            1);
}

TEST_F(ServerMetricsFixture, FilterKeepsUnservedMethodsOut) {
  // The filter gets the full path with its leading slash and returns true for the methods to
  // count.
  Start([](std::string_view method) { return method.starts_with("/orbiq.testing.Echo/"); });
  // Filtering affects the counting only: the caller still gets the same status as without a
  // filter.
  EXPECT_EQ(callUnservedMethod(channel_).error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_TRUE(unary("counted").ok());
  // An empty optional means that no such sample exists at all, which is stricter than a count of
  // 0.
  EXPECT_FALSE(sample("grpc_server_started_total",
                      {"bidi_stream", "orbiq.testing.Unregistered", "Missing"}));
  EXPECT_EQ(sample("grpc_server_started_total", {"unary", kEcho, "Unary"}), 1);
}

}  // namespace
}  // namespace orbiq::backend::serve
