// The tracing interceptor on a real gRPC server: a generic callback service answers any method,
// the default health service stands for the framework services, and a synchronous service checks
// the seam from the synchronous API.
#include "observability/tracing/server_interceptor.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "observability/tracing/baggage.h"
#include "observability/tracing/propagation.h"
#include "observability/tracing/resource.h"
#include "observability/tracing/sampler.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "recording_processor.h"

namespace orbiq::observability::tracing {
namespace {

namespace collector = opentelemetry::proto::collector::trace::v1;

constexpr const char* kCallerTraceHex = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr const char* kCallerParentHex = "00f067aa0ba902b7";

// What a handler saw of its call's span.
std::string describeCallSpan(const grpc::ServerContextBase* call) {
  // Reads the span by both routes, through the context and directly from the call, and reports
  // "none" unless they give the same object. Otherwise the result is "<trace ID>/<span ID>/<number
  // of baggage members>", which the tests compare with the recorded span.
  core::Context ctx = ContextWithCallSpan(core::Context::Background(), call);
  auto span = SpanFromContext(ctx);
  if (!span || span != CallSpan(call)) return "none";
  return Hex(span->GetSpanContext().traceID) + "/" + Hex(span->GetSpanContext().spanID) + "/" +
         std::to_string(BaggageFromContext(ctx).members.size());
}

// Answers every method: the request names the status code to end with (empty: OK); the reply is
// what the handler saw of its span.
class AnyMethodService : public grpc::CallbackGenericService {
 public:
  // Atomic because gRPC's threads write it while the test body reads it from its own thread.
  std::atomic<const grpc::ServerContextBase*> lastCall{nullptr};

  // The span is described here, before the request has been read, so it must already be attached
  // to the call when gRPC asks for a reactor.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    lastCall = ctx;
    return new Reactor(describeCallSpan(ctx));
  }

 private:
  // Handles one call: one read, then either Finish with an error or a single write joined with the
  // OK status. It owns itself and lives until OnDone.
  class Reactor : public grpc::ServerGenericBidiReactor {
   public:
    explicit Reactor(std::string seen) : seen_(std::move(seen)) { StartRead(&request_); }
    void OnReadDone(bool ok) override {
      // A failed read means that no request message arrived, so there is no code to parse and the
      // call ends OK without a reply body.
      if (!ok) return Finish(grpc::Status::OK);
      std::vector<grpc::Slice> slices;
      request_.Dump(&slices);
      std::string code;
      // A ByteBuffer may hold its bytes in several slices, so they are joined before the number is
      // parsed.
      for (const auto& slice : slices)
        code.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
      // "0" takes the same path as an empty request, since an OK call must still carry a reply. A
      // request of "13" ends with INTERNAL and the message "failed 13".
      if (!code.empty() && code != "0") {
        return Finish(
            grpc::Status(static_cast<grpc::StatusCode>(std::stoi(code)), "failed " + code));
      }
      grpc::Slice slice(seen_);
      response_ = grpc::ByteBuffer(&slice, 1);
      StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
    }
    // OnDone is the last callback gRPC makes on a reactor, so nothing touches the object after the
    // delete.
    void OnDone() override { delete this; }

   private:
    std::string seen_;
    // Members rather than locals: the read and the write finish after the calls that start them
    // have returned, and gRPC uses these buffers until then.
    grpc::ByteBuffer request_, response_;
  };
};

// A synchronous service whose handler reports its span in the response.
class SyncService : public collector::TraceService::Service {
  grpc::Status Export(grpc::ServerContext* ctx, const collector::ExportTraceServiceRequest*,
                      collector::ExportTraceServiceResponse* response) override {
    // The error message is only a convenient string field to carry the description back; the call
    // itself succeeds.
    response->mutable_partial_success()->set_error_message(describeCallSpan(ctx));
    return grpc::Status::OK;
  }
};

struct Reply {
  grpc::Status status;
  std::string body;
};

// Runs a fresh server for each test, listening on a Unix socket and on a TCP port, with the
// tracing interceptor feeding an in-memory processor. A test that wants another provider calls
// stop() and then start() again.
class ServerInterceptorTest : public ::testing::Test {
 protected:
  void SetUp() override { start(provider_); }
  void TearDown() override { stop(); }

  // Needs a stopped server: the old server holds plain pointers to the services that are replaced
  // here.
  void start(std::shared_ptr<Provider> provider) {
    std::string dir =
        (std::filesystem::temp_directory_path() / "orbiq-interceptor-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so the socket path can be built only after
    // this call. A new directory for each start keeps test processes from sharing a socket.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    unixAddress_ = "unix:" + dir + "/s.sock";
    // This is a process-wide switch that the builder consults, so it must be set before
    // BuildAndStart.
    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    builder.AddListeningPort(unixAddress_, grpc::InsecureServerCredentials());
    // Port 0 lets the system pick a free port; tcpPort_ holds it once BuildAndStart has succeeded.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &tcpPort_);
    // A service belongs to one server for good: each start gets new ones.
    anyMethod_ = std::make_unique<AnyMethodService>();
    sync_ = std::make_unique<SyncService>();
    // The generic service receives the methods that no registered service claims, so Export still
    // reaches sync_ and the health check still reaches gRPC's own service.
    builder.RegisterCallbackGenericService(anyMethod_.get());
    builder.RegisterService(sync_.get());
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
    creators.push_back(std::make_unique<ServerTracingInterceptorFactory>(
        std::move(provider), *NewTextMapPropagator("")));
    builder.experimental().SetInterceptorCreators(std::move(creators));
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
  }
  void stop() {
    // The server is null if start() failed early, and TearDown still runs then. A deadline of now
    // cancels calls still in progress instead of waiting for them.
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Makes one blocking unary call with raw bytes, so a test can use any method path without
  // generated stubs. The body stays empty when the call fails.
  Reply call(const std::string& method, const std::string& body,
             const std::map<std::string, std::string>& metadata = {}, bool overTcp = false) {
    auto channel =
        grpc::CreateChannel(overTcp ? "127.0.0.1:" + std::to_string(tcpPort_) : unixAddress_,
                            grpc::InsecureChannelCredentials());
    grpc::GenericStub stub(channel);
    grpc::ClientContext context;
    for (const auto& [key, value] : metadata) context.AddMetadata(key, value);
    grpc::Slice slice(body);
    grpc::ByteBuffer request(&slice, 1), response;
    std::promise<grpc::Status> done;
    // The callback runs on a gRPC thread and captures the promise by reference. Waiting on the
    // future below keeps the promise, context and buffers alive until the call is over.
    stub.UnaryCall(&context, method, grpc::StubOptions(), &request, &response,
                   [&](grpc::Status status) { done.set_value(std::move(status)); });
    Reply reply{done.get_future().get(), ""};
    std::vector<grpc::Slice> slices;
    if (reply.status.ok() && response.Dump(&slices).ok()) {
      for (const auto& s : slices)
        reply.body.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    return reply;
  }

  static std::map<std::string, std::string> traceparent() {
    // W3C form: version, trace ID, parent span ID, flags. The final 01 marks the caller's trace as
    // sampled, which the parent-based sampler follows; with 00 no span would be recorded.
    return {{"traceparent", std::string("00-") + kCallerTraceHex + "-" + kCallerParentHex + "-01"}};
  }

  std::shared_ptr<RecordingProcessor> processor_ = std::make_shared<RecordingProcessor>();
  // Declared after processor_ because members are initialised in declaration order and this one
  // uses it. Calls without a parent fall to the always-on sampler, so they are recorded too.
  std::shared_ptr<TracerProvider> provider_ =
      NewSdkTracerProvider(processor_, ParentBasedSampler(AlwaysOnSampler()), Resource{});
  std::unique_ptr<AnyMethodService> anyMethod_;
  std::unique_ptr<SyncService> sync_;
  std::unique_ptr<grpc::Server> server_;
  std::string dir_, unixAddress_;
  int tcpPort_ = 0;
};

TEST_F(ServerInterceptorTest, UnaryCallContinuesTheCallersTrace) {
  Reply reply = call("/pluginv2.Data/QueryData", "", traceparent());
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();

  auto spans = processor_->Spans();
  ASSERT_EQ(spans.size(), 1u);
  const SpanData& span = spans[0];
  EXPECT_EQ(span.name, "pluginv2.Data/QueryData");
  EXPECT_EQ(span.kind, SpanKindServer);
  EXPECT_EQ(Hex(span.spanContext.traceID), kCallerTraceHex);
  EXPECT_EQ(Hex(span.parentSpanID), kCallerParentHex);
  EXPECT_EQ(span.scope.name, kServerInstrumentationName);
  // Over a Unix-domain socket there is no peer address to record.
  EXPECT_EQ(span.attributes, (Attributes{{"rpc.system", "grpc"},
                                         {"rpc.service", "pluginv2.Data"},
                                         {"rpc.method", "QueryData"},
                                         {"rpc.grpc.status_code", 0}}));
  EXPECT_EQ(span.statusCode, StatusCodeUnset);
  // The handler saw this very span, and the call's entry is gone once it ended.
  EXPECT_EQ(reply.body, std::string(kCallerTraceHex) + "/" + Hex(span.spanContext.spanID) + "/0");
  EXPECT_EQ(CallSpan(anyMethod_->lastCall), nullptr);
}

// Runs through every standard gRPC code, 0 to 16. The numeric code is recorded each time, while
// only some codes turn the span's own status into an error.
TEST_F(ServerInterceptorTest, StatusCodeAndErrorStatus) {
  for (int code = 0; code <= 16; ++code) {
    SCOPED_TRACE(code);
    call("/pluginv2.Stream/RunStream", std::to_string(code));
    // The calls run one after another and share one processor, so the last span belongs to the
    // call just made.
    SpanData span = processor_->Spans().back();
    ASSERT_NE(FindAttribute(span.attributes, "rpc.grpc.status_code"), nullptr);
    EXPECT_EQ(*FindAttribute(span.attributes, "rpc.grpc.status_code"), AttributeValue(code));
    // UNKNOWN, DEADLINE_EXCEEDED, UNIMPLEMENTED, INTERNAL, UNAVAILABLE and DATA_LOSS count as
    // server errors. Others, such as NOT_FOUND (5), are put down to the caller and leave the
    // status unset with no message.
    bool serverError =
        code == 2 || code == 4 || code == 12 || code == 13 || code == 14 || code == 15;
    EXPECT_EQ(span.statusCode, serverError ? StatusCodeError : StatusCodeUnset);
    EXPECT_EQ(span.statusMessage, serverError ? "failed " + std::to_string(code) : "");
  }
}

TEST_F(ServerInterceptorTest, PeerAddressOverTcpAndNewTraceWithoutParent) {
  ASSERT_TRUE(call("/pluginv2.Data/QueryData", "", {}, true).status.ok());
  SpanData span = processor_->Spans().at(0);
  // With no traceparent sent, the span is a root: its parent ID is all zeros and its trace ID is
  // newly made.
  EXPECT_TRUE(IsZero(span.parentSpanID));
  EXPECT_FALSE(IsZero(span.spanContext.traceID));
  ASSERT_NE(FindAttribute(span.attributes, "net.sock.peer.addr"), nullptr);
  EXPECT_EQ(*FindAttribute(span.attributes, "net.sock.peer.addr"), AttributeValue("127.0.0.1"));
  const AttributeValue* port = FindAttribute(span.attributes, "net.sock.peer.port");
  ASSERT_NE(port, nullptr);
  // The client's port is picked by the system, so only its type can be checked: an integer, not
  // text.
  EXPECT_TRUE(std::holds_alternative<int64_t>(port->variant()));
}

TEST_F(ServerInterceptorTest, FrameworkAndSynchronousServicesAreTraced) {
  auto channel = grpc::CreateChannel(unixAddress_, grpc::InsecureChannelCredentials());
  auto stub = collector::TraceService::NewStub(channel);
  grpc::ClientContext context;
  for (const auto& [key, value] : traceparent()) context.AddMetadata(key, value);
  // Two members, which the handler reports as the "/2" at the end of its description.
  context.AddMetadata("baggage", "a=1,b=2");
  collector::ExportTraceServiceRequest request;
  collector::ExportTraceServiceResponse response;
  ASSERT_TRUE(stub->Export(&context, request, &response).ok());

  // An empty body is a valid health request that names no service, which asks about the server as
  // a whole.
  ASSERT_TRUE(call("/grpc.health.v1.Health/Check", "").status.ok());

  auto spans = processor_->Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name, "opentelemetry.proto.collector.trace.v1.TraceService/Export");
  EXPECT_EQ(response.partial_success().error_message(),
            std::string(kCallerTraceHex) + "/" + Hex(spans[0].spanContext.spanID) + "/2");
  EXPECT_EQ(spans[1].name, "grpc.health.v1.Health/Check");
}

TEST_F(ServerInterceptorTest, TracingOffAddsNoInterceptor) {
  // SetUp has already started a recording server, so it is stopped first; TearDown then cleans up
  // the second one.
  stop();
  start(NoopProvider());
  Reply reply = call("/pluginv2.Data/QueryData", "", traceparent());
  ASSERT_TRUE(reply.status.ok());
  EXPECT_EQ(reply.body, "none");
  EXPECT_TRUE(processor_->Spans().empty());
}

// Not named for the ThreadSanitizer run: Debian's gRPC is not built with it, so every call through
// it reports races that TSan cannot see synchronised.
TEST_F(ServerInterceptorTest, ParallelCallsEachSeeTheirOwnSpan) {
  constexpr int kThreads = 8, kCalls = 25;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        // A separate trace ID for each call means that a handler given another call's span returns
        // the wrong ID.
        std::string traceID = Hex(NewTraceID());
        Reply reply = call("/pluginv2.Data/QueryData", "",
                           {{"traceparent", "00-" + traceID + "-" + kCallerParentHex + "-01"}});
        // A trace ID is 32 hex digits, so the prefix is the whole ID. Mismatches are counted here
        // and asserted once, after the threads have joined.
        if (!reply.status.ok() || reply.body.substr(0, 32) != traceID) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // 8 threads of 25 calls must leave exactly 200 spans, so none was lost or recorded twice.
  EXPECT_EQ(processor_->Spans().size(), static_cast<size_t>(kThreads * kCalls));
}

}  // namespace
}  // namespace orbiq::observability::tracing
