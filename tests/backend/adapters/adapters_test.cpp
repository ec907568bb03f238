/*
 * Drives the adapters between the wire messages and the handler interfaces directly, without
 * starting a server: a test builds a request, passes it with a hand-made call to an adapter and
 * checks the returned status. A recording handler at the far end notes what it finds in its
 * context and can be told to fail, so both directions can be observed. Fixture tests share that
 * handler, the call and the metrics registry among the adapters. Two tests build an adapter of
 * their own because they need a handler or gatherer that behaves differently.
 */
#include <grpcpp/server_context.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "backend/adapters/data_adapter.h"
#include "backend/adapters/diagnostics_adapter.h"
#include "backend/adapters/resource_adapter.h"
#include "backend/adapters/stream_adapter.h"
#include "backend/host_config.h"
#include "backend/tenant.h"
#include "fake_reply_stream.h"
#include "observability/log/logger.h"
#include "observability/metrics/family.h"
#include "observability/metrics/text_format.h"

namespace orbiq::backend::adapters {
namespace {

using testing::FakeReplyStream;

// What a handler found in the context it was called with.
struct Seen {
  // A map makes the comparison independent of the order in which attributes were added; a repeated
  // key would keep its last value.
  std::map<std::string, std::string> attributes;  // contextual log attributes, as text
  std::string tenant;
  std::string configValue;  // under the key "k"
};

// Copies what it needs out of the context into strings of its own, so a test can read the result
// after the call has ended.
Seen seenIn(const core::Context& ctx) {
  Seen seen;
  const observability::log::KeyValues attrs = observability::log::ContextualAttributes(ctx);
  // The attributes form a flat list of alternating keys and values. Five pairs give size 10 and i
  // = 0, 2, 4, 6, 8; the bound i + 1 also skips a trailing key without a value and an empty list.
  for (size_t i = 0; i + 1 < attrs.size(); i += 2) {
    seen.attributes[attrs[i].Text()] = attrs[i + 1].Text();
  }
  seen.tenant = std::string(TenantIDFromContext(ctx));
  // Get is called straight on the lookup's result, so the lookup has to yield a config even for a
  // request without a plugin context, as in HealthResultReachesTheWireUnchanged.
  seen.configValue = OrbiqConfigFromContext(ctx)->Get("k");
  return seen;
}

// Answers every operation and records the context of the last call; fails with `fail` when set.
class RecordingHandler final : public QueryDataHandler,
                               public CheckHealthHandler,
                               public CallResourceHandler,
                               public StreamHandler {
 public:
  core::Result<QueryDataResponse> QueryData(const core::Context& ctx,
                                            const QueryDataRequest&) override {
    // Recorded before the failure check, so the context of a failing call is kept too.
    seen = seenIn(ctx);
    if (fail) return fail;
    return QueryDataResponse{};
  }
  core::Result<CheckHealthResult> CheckHealth(const core::Context& ctx,
                                              const CheckHealthRequest&) override {
    seen = seenIn(ctx);
    if (fail) return fail;
    // An unhealthy result is still a successful call: the error status travels inside the
    // response, while `fail` makes the call itself fail.
    return CheckHealthResult{.Status = HealthStatusError, .Message = "m", .JSONDetails = "{}"};
  }
  core::Error CallResource(const core::Context& ctx, const CallResourceRequest&,
                           CallResourceResponseSender&) override {
    seen = seenIn(ctx);
    // An unset `fail` means success here. Nothing is sent through the sender, so the reply stream
    // stays empty.
    return fail;
  }
  core::Result<PublishStreamResponse> PublishStream(const core::Context& ctx,
                                                    const PublishStreamRequest&) override {
    seen = seenIn(ctx);
    if (fail) return fail;
    return PublishStreamResponse{};
  }
  core::Error RunStream(const core::Context& ctx, const RunStreamRequest&, StreamSender&) override {
    seen = seenIn(ctx);
    return fail;
  }
  core::Result<SubscribeStreamResponse> SubscribeStream(const core::Context& ctx,
                                                        const SubscribeStreamRequest&) override {
    seen = seenIn(ctx);
    if (fail) return fail;
    return SubscribeStreamResponse{};
  }

  Seen seen;
  // Stays set until a test assigns it again; GoogleTest builds a new fixture, and so a new
  // handler, for each test.
  core::Error fail;
};

// The names and ids set here return as the expected log attributes, and "k" is the key that seenIn
// looks up; change them together.
pluginv2::PluginContext wirePluginContext() {
  pluginv2::PluginContext pc;
  pc.set_pluginid("p1");
  pc.mutable_user()->set_name("bob");
  pc.mutable_datasourceinstancesettings()->set_name("ds1");
  pc.mutable_datasourceinstancesettings()->set_uid("u1");
  (*pc.mutable_orbiqconfig())["k"] = "v";
  return pc;
}

class AdaptersTest : public ::testing::Test {
 protected:
  // Runs one operation of every adapter over `handler_`; returns the call's status.
  using Operation = std::function<grpc::Status(const grpcplugin::Call&)>;
  // The keys are not just labels: the tests expect them as the "endpoint" attribute. The functions
  // capture `this`, so they must not outlive the fixture. Requests and replies are created inside
  // each function, so nothing but the handler's state carries over between runs.
  std::map<std::string, Operation> operations() {
    return {
        {"queryData",
         [this](const grpcplugin::Call& call) {
           pluginv2::QueryDataRequest req;
           *req.mutable_plugincontext() = wirePluginContext();
           pluginv2::QueryDataResponse resp;
           return data_.QueryData(call, req, &resp);
         }},
        {"checkHealth",
         [this](const grpcplugin::Call& call) {
           pluginv2::CheckHealthRequest req;
           *req.mutable_plugincontext() = wirePluginContext();
           pluginv2::CheckHealthResponse resp;
           return diagnostics_.CheckHealth(call, req, &resp);
         }},
        {"callResource",
         [this](const grpcplugin::Call& call) {
           pluginv2::CallResourceRequest req;
           *req.mutable_plugincontext() = wirePluginContext();
           // Local and dropped after the call, since the callers of operations() look only at the
           // status.
           FakeReplyStream<pluginv2::CallResourceResponse> stream;
           return resource_.CallResource(call, req, stream);
         }},
        {"subscribeStream",
         [this](const grpcplugin::Call& call) {
           pluginv2::SubscribeStreamRequest req;
           *req.mutable_plugincontext() = wirePluginContext();
           pluginv2::SubscribeStreamResponse resp;
           return stream_.SubscribeStream(call, req, &resp);
         }},
        {"publishStream",
         [this](const grpcplugin::Call& call) {
           pluginv2::PublishStreamRequest req;
           *req.mutable_plugincontext() = wirePluginContext();
           pluginv2::PublishStreamResponse resp;
           return stream_.PublishStream(call, req, &resp);
         }},
        {"runStream",
         [this](const grpcplugin::Call& call) {
           pluginv2::RunStreamRequest req;
           *req.mutable_plugincontext() = wirePluginContext();
           FakeReplyStream<pluginv2::StreamPacket> stream;
           return stream_.RunStream(call, req, stream);
         }},
    };
  }

  // Members are initialised in declaration order: the call needs the server context, and the
  // adapters need the handler and the registry, so these must stay above their users.
  grpc::ServerContext server_;
  grpcplugin::Call call_{core::Context::Background(), server_};
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  observability::metrics::Registry registry_;
  DataSDKAdapter data_{handler_};
  // Built before a test registers its metrics, so CollectMetrics has to see families added to
  // registry_ later.
  DiagnosticsSDKAdapter diagnostics_{registry_, handler_};
  ResourceSDKAdapter resource_{handler_};
  StreamSDKAdapter stream_{handler_};
};

TEST_F(AdaptersTest, EveryOperationPreparesTheCallForItsEndpoint) {
  for (const auto& [endpoint, run] : operations()) {
    SCOPED_TRACE(endpoint);
    // Cleared so that values left by the previous operation cannot satisfy the checks if this one
    // fails to reach the handler.
    handler_->seen = {};
    ASSERT_TRUE(run(call_).ok());
    const std::map<std::string, std::string> expected = {{"pluginID", "p1"},
                                                         {"endpoint", endpoint},
                                                         {"dsName", "ds1"},
                                                         {"dsUID", "u1"},
                                                         {"uname", "bob"}};
    // Compares whole maps, so an unexpected extra attribute fails the test just as a missing one
    // does.
    EXPECT_EQ(handler_->seen.attributes, expected);
    EXPECT_EQ(handler_->seen.configValue, "v");
    EXPECT_EQ(handler_->seen.tenant, "");  // no "tenantid" metadata
  }
}

TEST_F(AdaptersTest, EveryOperationEndsWithTheHandlersErrorAsItsStatus) {
  // A plain error maps to UNKNOWN, while the two wrapped ones must still be recognised beneath
  // their prefix.
  const struct {
    core::Error err;
    grpc::StatusCode code;
  } errors[] = {
      {core::NewError("boom"), grpc::StatusCode::UNKNOWN},
      {core::WrapPrefix("late", core::ErrorDeadlineExceeded), grpc::StatusCode::DEADLINE_EXCEEDED},
      {core::WrapPrefix("stopped", core::ErrorCanceled), grpc::StatusCode::CANCELLED},
  };
  for (const auto& e : errors) {
    // Set once for all operations, as the adapters share the handler: three errors times six
    // operations give 18 calls.
    handler_->fail = e.err;
    for (const auto& [endpoint, run] : operations()) {
      SCOPED_TRACE(endpoint + ": " + e.err.message());
      const grpc::Status status = run(call_);
      EXPECT_EQ(status.error_code(), e.code);
      // The full text is compared, including the prefix "late" or "stopped", so an adapter may
      // neither add to the message nor strip it.
      EXPECT_EQ(status.error_message(), e.err.message());
    }
  }
}

TEST_F(AdaptersTest, HealthResultReachesTheWireUnchanged) {
  pluginv2::CheckHealthRequest req;
  pluginv2::CheckHealthResponse resp;
  ASSERT_TRUE(diagnostics_.CheckHealth(call_, req, &resp).ok());
  EXPECT_EQ(resp.status(), pluginv2::CheckHealthResponse::ERROR);
  EXPECT_EQ(resp.message(), "m");
  EXPECT_EQ(resp.jsondetails(), "{}");
}

// Follows an error the whole way round: the stream refuses the reply, Send returns the error to
// the handler, the handler wraps and returns it, and the adapter turns it into the status.
TEST_F(AdaptersTest, ASendErrorOfTheReplyStreamReachesTheResourceHandler) {
  class SendingHandler final : public CallResourceHandler {
   public:
    core::Error CallResource(const core::Context&, const CallResourceRequest&,
                             CallResourceResponseSender& sender) override {
      return core::WrapPrefix("handler saw", sender.Send({.Status = 200}));
    }
  };
  ResourceSDKAdapter adapter(std::make_shared<SendingHandler>());
  FakeReplyStream<pluginv2::CallResourceResponse> stream;
  // Must be set before the call. The gRPC code 1 is CANCELLED, which the status below has to show
  // although the handler wrapped the error.
  stream.FailWith(core::NewError("stream broken", core::ErrorTraits{.grpcCode = 1}));
  const grpc::Status status = adapter.CallResource(call_, {}, stream);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(status.error_message(), "handler saw: stream broken");
}

// Registers zeta before alpha and sets label y before x, so the expected text holds only if both
// families and label values are sorted.
TEST_F(AdaptersTest, CollectMetricsWritesTheGatheredFamiliesInNameOrder) {
  auto zeta = std::make_shared<observability::metrics::CounterVec>(
      observability::metrics::Opts{.Name = "zeta_total", .Help = "Z."});
  auto alpha = std::make_shared<observability::metrics::GaugeVec>(
      observability::metrics::Opts{.Name = "alpha", .Help = "A."}, std::vector<std::string>{"l"});
  // Has a label but is never given a label value, so it holds no sample and the output must lack
  // even its HELP and TYPE lines.
  auto unused = std::make_shared<observability::metrics::GaugeVec>(
      observability::metrics::Opts{.Name = "beta", .Help = "B."}, std::vector<std::string>{"l"});
  registry_.MustRegister(zeta);
  registry_.MustRegister(alpha);
  registry_.MustRegister(unused);
  zeta->Get().Add(3);
  alpha->WithLabelValues({"y"}).Set(2);
  alpha->WithLabelValues({"x"}).Set(1);

  pluginv2::CollectMetricsResponse resp;
  ASSERT_TRUE(diagnostics_.CollectMetrics(call_, {}, &resp).ok());
  EXPECT_EQ(resp.metrics().prometheus(),
            "# HELP alpha A.\n# TYPE alpha gauge\nalpha{l=\"x\"} 1\nalpha{l=\"y\"} 2\n"
            "# HELP zeta_total Z.\n# TYPE zeta_total counter\nzeta_total 3\n");
}

TEST_F(AdaptersTest, AGatheringErrorFailsCollectMetrics) {
  class FailingGatherer final : public observability::metrics::Gatherer {
   public:
    core::Result<std::vector<observability::metrics::MetricFamily>> Gather() const override {
      return core::NewError("collector produced an undescribed family");
    }
  };
  // Declared before the adapter that uses it, so it is destroyed after it.
  FailingGatherer gatherer;
  // The health handler may be null here because only metrics are collected.
  DiagnosticsSDKAdapter adapter(gatherer, nullptr);
  pluginv2::CollectMetricsResponse resp;
  const grpc::Status status = adapter.CollectMetrics(call_, {}, &resp);
  // The error carries no gRPC code, hence UNKNOWN, and its message arrives unchanged.
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status.error_message(), "collector produced an undescribed family");
}

}  // namespace
}  // namespace orbiq::backend::adapters
