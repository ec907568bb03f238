#include "adapters_test_instances.h"

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "backend/handlers.h"
#include "backend/host_config.h"
#include "backend/httpadapter/resource_handler.h"
#include "backend/httpadapter/router.h"
#include "backend/instancemgmt/cache_key.h"
#include "backend/tenant.h"
#include "data/field.h"
#include "data/frame.h"
#include "observability/log/logger.h"

namespace orbiq::testing {
namespace {

nlohmann::json parseObject(const std::string& text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

// Routes for the resource calls, each showing one way a handler writes its response.
backend::httpadapter::Router newRouter() {
  using backend::httpadapter::Request;
  using backend::httpadapter::ResponseWriter;
  backend::httpadapter::Router router;
  (void)router.Handle("/echo", [](ResponseWriter& w, const Request& r) {
    nlohmann::json header = nlohmann::json::object();
    for (const auto& [name, values] : r.Header) header[name] = values;
    w.Header()["Content-Type"] = {"application/json"};
    (void)w.Write(nlohmann::json{
        {"method", r.Method},
        {"target", r.Target},
        {"body", r.Body.value_or("<none>")},
        {"header",
         header}}.dump());
  });
  (void)router.Handle("/bad", [](ResponseWriter& w, const Request&) {
    w.WriteHeader(400);
    (void)w.Write("bad");
  });
  (void)router.Handle("/json",
                      [](ResponseWriter& w, const Request&) { (void)w.Write(R"({"a":1})"); });
  (void)router.Handle("/empty", [](ResponseWriter&, const Request&) {});
  (void)router.Handle("/flush", [](ResponseWriter& w, const Request&) {
    (void)w.Write("a");
    dynamic_cast<backend::httpadapter::Flusher&>(w).Flush();
    (void)w.Write("b");
  });
  return router;
}

class TestInstance : public backend::Instance,
                     public backend::QueryDataHandler,
                     public backend::CheckHealthHandler,
                     public backend::CallResourceHandler {
 public:
  TestInstance(int serial, ProviderSlot provider)
      : serial_(serial),
        provider_(std::move(provider)),
        router_(newRouter()),
        resources_(router_.AsHandler()) {}

  // Query JSON commands (the first query that has one decides the call):
  //   {"fail": "text"}                     the call fails with that error
  //   {"fail": "text", "wrap": "deadline"}  ... wrapping a context's deadline expiry
  //   {"fail": "text", "wrap": "canceled"}  ... wrapping a context's cancellation
  //   {"fail": "text", "grpcCode": N}       ... carrying gRPC code N
  //   {"throw": "text"}                     the handler throws core::ProgrammingError
  // Otherwise every query gets one frame "call" whose field "info" holds a JSON text with the
  // instance's serial, the call's cache key, tenant and host configuration.
  core::Result<backend::QueryDataResponse> QueryData(
      const core::Context& ctx, const backend::QueryDataRequest& req) override {
    for (const backend::DataQuery& q : req.Queries) {
      const nlohmann::json cmd = parseObject(q.JSON);
      if (cmd.contains("throw")) throw core::ProgrammingError(cmd["throw"].get<std::string>());
      if (!cmd.contains("fail")) continue;
      const std::string text = cmd["fail"].get<std::string>();
      const std::string wrap = cmd.value("wrap", "");
      if (wrap == "deadline") return core::WrapPrefix(text, core::ErrorDeadlineExceeded);
      if (wrap == "canceled") return core::WrapPrefix(text, core::ErrorCanceled);
      core::ErrorTraits traits;
      if (cmd.contains("grpcCode")) traits.grpcCode = cmd["grpcCode"].get<int>();
      return core::NewError(text, traits);
    }
    observability::log::DefaultLogger()->FromContext(ctx)->Info("test query",
                                                                {"queries", req.Queries.size()});
    const std::string info = callInfo(ctx, req.PluginContext).dump();
    backend::QueryDataResponse resp;
    for (const backend::DataQuery& q : req.Queries) {
      resp.Responses[q.RefID].Frames = {data::NewFrame(
          "call", {data::NewField("info", std::nullopt, std::vector<std::string>{info})})};
    }
    return resp;
  }

  // Data-source JSON: {"healthStatus": N} answers with status N, {"healthError": "text"} fails.
  // The message is the call information of QueryData.
  core::Result<backend::CheckHealthResult> CheckHealth(
      const core::Context& ctx, const backend::CheckHealthRequest& req) override {
    const auto& settings = req.PluginContext.DataSourceInstanceSettings;
    const nlohmann::json cmd = parseObject(settings ? settings->JSONData : "");
    if (cmd.contains("healthError")) return core::NewError(cmd["healthError"].get<std::string>());
    const auto status = static_cast<backend::HealthStatus>(
        cmd.value("healthStatus", static_cast<int>(backend::HealthStatusOk)));
    return backend::CheckHealthResult{.Status = status,
                                      .Message = callInfo(ctx, req.PluginContext).dump()};
  }

  // Paths: "echo", "bad", "json", "empty", "flush" (see newRouter).
  core::Error CallResource(const core::Context& ctx, const backend::CallResourceRequest& req,
                           backend::CallResourceResponseSender& sender) override {
    return resources_.CallResource(ctx, req, sender);
  }

 private:
  nlohmann::json callInfo(const core::Context& ctx, const backend::PluginContext& pc) const {
    std::string key = "error";
    if (auto provider = provider_->lock()) {
      if (auto k = provider->GetKey(ctx, pc); k.ok())
        key = backend::instancemgmt::CacheKeyString(*k);
    }
    return {{"instance", serial_},
            {"key", key},
            {"tenant", backend::TenantIDFromContext(ctx)},
            {"config", backend::OrbiqConfigFromContext(ctx)->Config()}};
  }

  const int serial_;
  const ProviderSlot provider_;
  const backend::httpadapter::Router router_;
  backend::httpadapter::HTTPResourceHandler resources_;
};

class StreamingTestInstance final : public TestInstance, public backend::StreamHandler {
 public:
  using TestInstance::TestInstance;

  // Path "notFound" answers NOT_FOUND; otherwise OK with the request's data as initial data
  // (none when the request has none).
  core::Result<backend::SubscribeStreamResponse> SubscribeStream(
      const core::Context&, const backend::SubscribeStreamRequest& req) override {
    if (req.Path == "notFound")
      return backend::SubscribeStreamResponse{backend::SubscribeStreamStatusNotFound, nullptr};
    backend::SubscribeStreamResponse resp;
    if (!req.Data.empty()) resp.InitialData = std::make_shared<backend::InitialData>(req.Data);
    return resp;
  }

  // Path "fail" fails; otherwise answers PERMISSION_DENIED with the request's data.
  core::Result<backend::PublishStreamResponse> PublishStream(
      const core::Context&, const backend::PublishStreamRequest& req) override {
    if (req.Path == "fail") return core::NewError("publish refused");
    return backend::PublishStreamResponse{backend::PublishStreamStatusPermissionDenied, req.Data};
  }

  // Paths:
  //   "count"     three JSON packets {"n":0..2}
  //   "invalid"   tries to send a broken JSON text and returns the sender's error
  //   "parallel"  four threads send five packets each through the one sender
  //   "wait"      waits until the call is over, then returns the context's error
  core::Error RunStream(const core::Context& ctx, const backend::RunStreamRequest& req,
                        backend::StreamSender& sender) override {
    if (req.Path == "invalid") return sender.SendJSON("{");
    if (req.Path == "wait") {
      ctx.Wait();
      return ctx.Err();
    }
    if (req.Path == "parallel") {
      std::atomic<int> failures = 0;
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < 5; ++i) {
            const std::string packet = nlohmann::json{{"thread", t}, {"n", i}}.dump();
            if (sender.SendBytes(packet)) failures++;
          }
        });
      }
      for (auto& thread : threads) thread.join();
      return failures == 0 ? core::Error() : core::NewError("a parallel send failed");
    }
    for (int i = 0; i < 3; ++i) {
      ORBIQ_RETURN_IF_ERROR(sender.SendJSON(nlohmann::json{{"n", i}}.dump()));
    }
    return {};
  }
};

}  // namespace

backend::InstanceFactoryFunc NewTestInstanceFactory(ProviderSlot provider) {
  auto serials = std::make_shared<std::atomic<int>>(0);
  return
      [provider, serials](const core::Context&, const backend::DataSourceInstanceSettings& settings)
          -> core::Result<std::shared_ptr<backend::Instance>> {
        const nlohmann::json cmd = parseObject(settings.JSONData);
        if (cmd.contains("factoryError"))
          return core::NewError(cmd["factoryError"].get<std::string>());
        const int serial = ++*serials;
        std::shared_ptr<backend::Instance> instance;
        if (cmd.value("streams", false)) {
          instance = std::make_shared<StreamingTestInstance>(serial, provider);
        } else {
          instance = std::make_shared<TestInstance>(serial, provider);
        }
        return instance;
      };
}

}  // namespace orbiq::testing
