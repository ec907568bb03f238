/*
 * Checks that AutomaticHandler finds the instance for a call's plugin context and passes the
 * request on to it. The fixture puts a factory into a DataSourceInstanceProvider, the provider
 * into an instance manager and the manager into the handler, with one TestMetrics shared by all.
 * FullInstance returns marked answers that show a call got through. The other tests cover an
 * instance that lacks the handler interfaces and lookups that yield no instance, where health
 * checks answer differently from the other calls.
 */
#include "backend/instancemgmt/automatic_handler.h"

#include <gtest/gtest.h>

#include "backend/instancemgmt/datasource_instance_provider.h"
#include "test_instances.h"

namespace orbiq::backend::instancemgmt {
namespace {

using namespace std::chrono_literals;
using testing::ContextFor;
using testing::RecordingFactory;
using testing::TestMetrics;

// An instance with every handler interface, recording what reached it.
class FullInstance final : public Instance,
                           public QueryDataHandler,
                           public CheckHealthHandler,
                           public CallResourceHandler,
                           public StreamHandler {
 public:
  core::Result<QueryDataResponse> QueryData(const core::Context&,
                                            const QueryDataRequest& req) override {
    QueryDataResponse resp;
    // The response is filed under the RefID of the first query, so the caller finds it only if the
    // queries were passed on intact. at(0) throws if the request has no queries.
    resp.Responses[req.Queries.at(0).RefID].Status = 299;
    return resp;
  }
  core::Result<CheckHealthResult> CheckHealth(const core::Context&,
                                              const CheckHealthRequest&) override {
    return CheckHealthResult{.Status = HealthStatusOk, .Message = "fine"};
  }
  core::Error CallResource(const core::Context&, const CallResourceRequest& req,
                           CallResourceResponseSender& sender) override {
    // Echoing the path in the body shows that both the request and the sender reached the
    // instance. The sender's error becomes the result of the call.
    return sender.Send(CallResourceResponse{.Status = 201, .Body = req.Path});
  }
  core::Result<PublishStreamResponse> PublishStream(const core::Context&,
                                                    const PublishStreamRequest& req) override {
    return PublishStreamResponse{.Status = PublishStreamStatusNotFound, .Data = req.Data};
  }
  core::Error RunStream(const core::Context&, const RunStreamRequest& req,
                        StreamSender& sender) override {
    // Sends the path as the packet's data, so a collected "p" proves that the request and the
    // stream sender arrived together.
    return sender.SendBytes(req.Path);
  }
  core::Result<SubscribeStreamResponse> SubscribeStream(const core::Context&,
                                                        const SubscribeStreamRequest&) override {
    return SubscribeStreamResponse{.Status = SubscribeStreamStatusPermissionDenied};
  }
};

// Keeps a copy of each packet's data in sending order, which lets tests look at it after the
// stream call has returned.
class CollectingPacketSender final : public StreamPacketSender {
 public:
  core::Error Send(const StreamPacket& packet) override {
    packets.push_back(packet.Data);
    return {};
  }
  std::vector<std::string> packets;
};

class AutomaticHandlerFixture : public ::testing::Test {
 protected:
  // A manager over a provider around `factory`.
  AutomaticHandler managerWith(InstanceFactoryFunc factory) {
    // The same metrics go to both layers because they share the work: the provider counts creation
    // attempts, and the active gauge moves only through the manager. Passing different ones would
    // split the numbers the tests compare.
    return AutomaticHandler(NewInstanceManager(
        std::make_shared<DataSourceInstanceProvider>(std::move(factory), metrics_.metrics),
        ManagerOptions{.DisposeDelay = 1ms, .Metrics = metrics_.metrics}));
  }
  // For factories that need neither the context nor the settings. Errors cannot be produced this
  // way; tests that want them use RecordingFactory.
  static InstanceFactoryFunc making(std::function<std::shared_ptr<Instance>()> make) {
    // make is captured by copy because the returned function is called long after this parameter
    // is gone.
    return [make](const core::Context&,
                  const DataSourceInstanceSettings&) -> core::Result<std::shared_ptr<Instance>> {
      return make();
    };
  }

  // Belongs to the fixture so that it outlives the managers, which are locals of the test bodies.
  TestMetrics metrics_;
  const core::Context ctx_ = core::Context::Background();
};

TEST_F(AutomaticHandlerFixture, ForwardsEveryOperationToTheInstance) {
  AutomaticHandler manager = managerWith(making([] { return std::make_shared<FullInstance>(); }));
  const PluginContext pc = ContextFor(7);

  // The RefID is "B" so that the status 299 can be looked up under a name chosen by this request.
  QueryDataRequest query{.PluginContext = pc, .Queries = {DataQuery{.RefID = "B"}}};
  auto data = manager.QueryData(ctx_, query);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->Responses.at("B").Status, 299);

  auto health = manager.CheckHealth(ctx_, CheckHealthRequest{.PluginContext = pc});
  ASSERT_TRUE(health.ok());
  EXPECT_EQ(health->Message, "fine");

  std::vector<CallResourceResponse> sent;
  // Captures sent by reference, so sent has to be declared first and stay alive for the whole
  // call.
  CallResourceResponseSenderFunc sender([&](const CallResourceResponse& r) {
    sent.push_back(r);
    return core::Error();
  });
  EXPECT_FALSE(manager.CallResource(
      ctx_, CallResourceRequest{.PluginContext = pc, .Path = "tables"}, sender));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Status, 201);
  EXPECT_EQ(sent[0].Body, "tables");

  auto publish =
      manager.PublishStream(ctx_, PublishStreamRequest{.PluginContext = pc, .Data = "{}"});
  ASSERT_TRUE(publish.ok());
  EXPECT_EQ(publish->Status, PublishStreamStatusNotFound);
  auto subscribe = manager.SubscribeStream(ctx_, SubscribeStreamRequest{.PluginContext = pc});
  ASSERT_TRUE(subscribe.ok());
  EXPECT_EQ(subscribe->Status, SubscribeStreamStatusPermissionDenied);
  CollectingPacketSender packets;
  StreamSender streamSender(packets);
  EXPECT_FALSE(
      manager.RunStream(ctx_, RunStreamRequest{.PluginContext = pc, .Path = "p"}, streamSender));
  EXPECT_EQ(packets.packets, std::vector<std::string>{"p"});
  // Six operations used the same plugin context, so the first one created the instance and the
  // other five found it in the cache.
  EXPECT_EQ(metrics_.Created(), 1);
}

// The lookup succeeds here, and it is the instance that cannot serve the call. That case has its
// own error with gRPC code 12, UNIMPLEMENTED, whereas a failed lookup in the next test carries no
// code.
TEST_F(AutomaticHandlerFixture, InstanceWithoutAHandlerAnswersUnimplemented) {
  AutomaticHandler manager =
      managerWith(making([] { return std::make_shared<testing::BareInstance>(); }));
  const PluginContext pc = ContextFor(7);
  CallResourceResponseSenderFunc sender([](const CallResourceResponse&) { return core::Error(); });
  CollectingPacketSender packets;
  StreamSender streamSender(packets);
  // The operations return different result types, so each is reduced to its core::Error and one
  // loop can check all six.
  std::vector<std::pair<const char*, core::Error>> errors = {
      {"QueryData", manager.QueryData(ctx_, QueryDataRequest{.PluginContext = pc}).error()},
      {"CheckHealth", manager.CheckHealth(ctx_, CheckHealthRequest{.PluginContext = pc}).error()},
      {"CallResource",
       manager.CallResource(ctx_, CallResourceRequest{.PluginContext = pc}, sender)},
      {"SubscribeStream",
       manager.SubscribeStream(ctx_, SubscribeStreamRequest{.PluginContext = pc}).error()},
      {"PublishStream",
       manager.PublishStream(ctx_, PublishStreamRequest{.PluginContext = pc}).error()},
      {"RunStream", manager.RunStream(ctx_, RunStreamRequest{.PluginContext = pc}, streamSender)},
  };
  for (const auto& [op, err] : errors) {
    ASSERT_TRUE(err) << op;
    EXPECT_EQ(err.message(), "unimplemented") << op;
    EXPECT_EQ(err.traits().grpcCode, 12) << op;
  }
  EXPECT_TRUE(packets.packets.empty());
}

// QueryData and RunStream return the lookup error as it is. CheckHealth instead succeeds with
// HealthStatusError and puts the same text into Message, so a caller that looks only at ok()
// misses the failure.
TEST_F(AutomaticHandlerFixture, LookupFailuresFailCallsButHealthChecksAnswerError) {
  RecordingFactory factory;
  factory.fail = true;
  AutomaticHandler manager = managerWith(factory.Func());
  struct Case {
    const char* name;
    PluginContext pc;
    const char* message;
  };
  // The row without settings fails while the cache key is built, before the factory is asked, so
  // it adds nothing to Created().
  for (const Case& c : {
           Case{"no settings", PluginContext{}, "data source instance settings cannot be nil"},
           Case{"factory fails", ContextFor(7), "factory failed for ds7"},
       }) {
    auto query = manager.QueryData(ctx_, QueryDataRequest{.PluginContext = c.pc});
    ASSERT_FALSE(query.ok()) << c.name;
    EXPECT_EQ(query.error().message(), c.message);
    EXPECT_FALSE(query.error().traits().grpcCode.has_value());

    auto health = manager.CheckHealth(ctx_, CheckHealthRequest{.PluginContext = c.pc});
    ASSERT_TRUE(health.ok()) << c.name;
    EXPECT_EQ(health->Status, HealthStatusError);
    EXPECT_EQ(health->Message, c.message);
    EXPECT_TRUE(health->JSONDetails.empty());

    CollectingPacketSender packets;
    StreamSender streamSender(packets);
    core::Error run =
        manager.RunStream(ctx_, RunStreamRequest{.PluginContext = c.pc}, streamSender);
    ASSERT_TRUE(run);
    EXPECT_EQ(run.message(), c.message);
  }
  EXPECT_EQ(metrics_.Created(), 3);  // each of the three calls for data source 7 tried again
  // A failed creation leaves no instance in the cache, so the gauge was not raised.
  EXPECT_EQ(metrics_.Active(), 0);
}

}  // namespace
}  // namespace orbiq::backend::instancemgmt
