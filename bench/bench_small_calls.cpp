// One small call (bench_e2e's BM_SmallQuery: "SELECT 1" on the SQLite benchmark file, one query,
// the plugin context the host sends) through the plugin's own code in process, stage by stage,
// so that the wire's share and ours can be told apart. The stages run on warm caches; in the
// plugin process each call starts on colder ones, so these are lower bounds.
//   BM_SmallCallHandler        what a QueryData call runs on its serving thread: parsing, the
//                              call's context and cancel watch, the data adapter with the
//                              instance manager and engine, conversion and serialisation
//   BM_SmallCallEngine         the engine's QueryData alone (bench_engine's BM_QueryDataSelectOne)
//   BM_SmallCallParse          the request bytes to the wire message
//   BM_SmallCallConvertRequest the wire message to the request record
//   BM_SmallCallPrepareContext the context the adapter hands the handler (tenant, configuration,
//                              log attributes)
//   BM_SmallCallInstance       the instance manager's lookup of the data source's engine
//   BM_SmallCallConvertResponse the response record (one one-row frame) to the wire message,
//                              which includes the frame's Arrow file (the record copied first)
//   BM_SmallCallSerialize      the wire response to bytes, its frames sent from their buffers
//                              (the message copied first)
//   BM_SmallCallContext        the call's context with its cancel watch, its own completion
//                              queue, and its end
//   BM_SmallCallMetrics        the labelled series the metrics interceptor updates for one call
//   BM_EngineTimeout           the engine's per-query 30-second deadline context and its cancel
#include <benchmark/benchmark.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/server_context.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "backend/adapters/call_preparation.h"
#include "backend/adapters/data_adapter.h"
#include "backend/convert/from_protobuf.h"
#include "backend/convert/to_protobuf.h"
#include "backend/grpcplugin/call_bridge.h"
#include "backend/grpcplugin/call_cancel_watch.h"
#include "backend/grpcplugin/query_data_bytes.h"
#include "backend/instancemgmt/automatic_handler.h"
#include "backend/instancemgmt/datasource_instance_provider.h"
#include "backend/instancemgmt/instance_manager.h"
#include "backend/serve/grpc_labels.h"
#include "backend/serve/grpc_server_metrics.h"
#include "bench_tables.h"
#include "observability/metrics/registry.h"
#include "plugin/new_datasource.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::bench {
namespace {

namespace pv2 = pluginv2;

std::string sqliteFile() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_odbc.sqlite")
      .string();
}

// The request bench_e2e sends, as bytes.
grpc::ByteBuffer requestBytes() {
  pv2::QueryDataRequest request;
  pv2::PluginContext& ctx = *request.mutable_plugincontext();
  ctx.set_orgid(1);
  ctx.set_pluginid("orbiq-odbc-datasource");
  auto& ds = *ctx.mutable_datasourceinstancesettings();
  ds.set_id(1);
  ds.set_uid("bench-1");
  ds.set_jsondata(R"({"driver":"SQLite3","timeout":"10","settings":[{"name":"Database","value":")" +
                  sqliteFile() + R"("}]})");
  ds.set_lastupdatedms(1700000000000);
  pv2::DataQuery& q = *request.add_queries();
  q.set_refid("A");
  q.set_json(R"({"format":1,"rawSql":"SELECT 1"})");
  q.mutable_timerange()->set_fromepochms(1700000000000);
  q.mutable_timerange()->set_toepochms(1700003600000);
  grpc::ByteBuffer bytes;
  if (!backend::grpcplugin::SerializeMessage(request, &bytes).ok()) std::exit(1);
  return bytes;
}

core::Result<std::shared_ptr<backend::Instance>> newInstance(
    const core::Context& ctx, const backend::DataSourceInstanceSettings& settings) {
  ORBIQ_ASSIGN_OR_RETURN(auto datasource, plugin::newDatasource(ctx, settings));
  return std::shared_ptr<backend::Instance>(std::move(datasource));
}

// The handler chain of the plugin: adapter, automatic handler, instance manager, factory.
struct Chain {
  Chain() {
    instances = backend::instancemgmt::NewInstanceManager(
        backend::instancemgmt::NewInstanceProvider(newInstance));
    handler = std::make_shared<backend::instancemgmt::AutomaticHandler>(instances);
    adapter = std::make_shared<backend::adapters::DataSDKAdapter>(handler);
  }
  std::shared_ptr<backend::instancemgmt::InstanceManager> instances;
  std::shared_ptr<backend::instancemgmt::AutomaticHandler> handler;
  std::shared_ptr<backend::adapters::DataSDKAdapter> adapter;
};

Chain& chain() {
  static Chain* c = new Chain();
  return *c;
}

pv2::QueryDataRequest wireRequest() {
  pv2::QueryDataRequest request;
  if (!backend::grpcplugin::ParseRequest(requestBytes(), &request).ok()) std::exit(1);
  return request;
}

backend::QueryDataResponse engineResponse(const backend::QueryDataRequest& req) {
  auto resp = chain().handler->QueryData(core::Context::Background(), req);
  if (!resp.ok() || resp->Responses.at("A").Error) {
    std::fprintf(stderr, "bench_small_calls: SELECT 1 failed\n");
    std::exit(1);
  }
  return *resp;
}

void BM_SmallCallHandler(benchmark::State& state) {
  const grpc::ByteBuffer request = requestBytes();
  grpc::ServerContext server;
  backend::grpcplugin::CallCancelWatch watch;
  for (auto _ : state) {
    pv2::QueryDataRequest message;
    if (!backend::grpcplugin::ParseRequest(request, &message).ok()) {
      state.SkipWithError("parse failed");
      return;
    }
    auto [ctx, cancel] = backend::grpcplugin::NewCallContext(server);
    grpc::ByteBuffer response;
    grpc::Status status;
    {
      const backend::grpcplugin::CallCancelWatch::Watched watched(watch, server, cancel);
      pv2::QueryDataResponse wire;
      status = chain().adapter->QueryData(backend::grpcplugin::Call{ctx, server}, message, &wire);
      if (status.ok()) status = backend::grpcplugin::SerializeQueryDataResponse(wire, &response);
    }
    cancel();
    if (!status.ok()) {
      state.SkipWithError(status.error_message().c_str());
      return;
    }
    benchmark::DoNotOptimize(response.Length());
  }
}
BENCHMARK(BM_SmallCallHandler)->UseRealTime();

void BM_SmallCallEngine(benchmark::State& state) {
  const backend::QueryDataRequest req =
      backend::convert::ConvertFromProtobuf::QueryDataRequest(wireRequest());
  auto instance = chain().handler->Get(core::Context::Background(), req.PluginContext);
  if (!instance.ok()) {
    state.SkipWithError(instance.error().message().c_str());
    return;
  }
  auto* engine = dynamic_cast<backend::QueryDataHandler*>(instance->get());
  for (auto _ : state) {
    auto resp = engine->QueryData(core::Context::Background(), req);
    benchmark::DoNotOptimize(resp.ok());
  }
}
BENCHMARK(BM_SmallCallEngine)->UseRealTime();

void BM_SmallCallParse(benchmark::State& state) {
  const grpc::ByteBuffer bytes = requestBytes();
  for (auto _ : state) {
    pv2::QueryDataRequest request;
    benchmark::DoNotOptimize(backend::grpcplugin::ParseRequest(bytes, &request).ok());
  }
}
BENCHMARK(BM_SmallCallParse);

void BM_SmallCallConvertRequest(benchmark::State& state) {
  const pv2::QueryDataRequest request = wireRequest();
  for (auto _ : state) {
    auto req = backend::convert::ConvertFromProtobuf::QueryDataRequest(request);
    benchmark::DoNotOptimize(req.Queries.size());
  }
}
BENCHMARK(BM_SmallCallConvertRequest);

void BM_SmallCallPrepareContext(benchmark::State& state) {
  const backend::QueryDataRequest req =
      backend::convert::ConvertFromProtobuf::QueryDataRequest(wireRequest());
  grpc::ServerContext server;
  const backend::grpcplugin::Call call{core::Context::Background(), server};
  for (auto _ : state) {
    core::Context ctx = backend::adapters::prepareCallContext(call, req.PluginContext,
                                                              backend::adapters::EndpointQueryData);
    benchmark::DoNotOptimize(ctx.Done());
  }
}
BENCHMARK(BM_SmallCallPrepareContext);

void BM_SmallCallInstance(benchmark::State& state) {
  const backend::QueryDataRequest req =
      backend::convert::ConvertFromProtobuf::QueryDataRequest(wireRequest());
  for (auto _ : state) {
    auto instance = chain().handler->Get(core::Context::Background(), req.PluginContext);
    benchmark::DoNotOptimize(instance.ok());
  }
}
BENCHMARK(BM_SmallCallInstance);

void BM_SmallCallConvertResponse(benchmark::State& state) {
  const backend::QueryDataResponse resp =
      engineResponse(backend::convert::ConvertFromProtobuf::QueryDataRequest(wireRequest()));
  for (auto _ : state) {
    backend::QueryDataResponse copy = resp;
    auto wire = backend::convert::ConvertToProtobuf::QueryDataResponse(std::move(copy));
    benchmark::DoNotOptimize(wire.ok());
  }
}
BENCHMARK(BM_SmallCallConvertResponse);

void BM_SmallCallSerialize(benchmark::State& state) {
  const backend::QueryDataResponse resp =
      engineResponse(backend::convert::ConvertFromProtobuf::QueryDataRequest(wireRequest()));
  const pv2::QueryDataResponse wire = *backend::convert::ConvertToProtobuf::QueryDataResponse(resp);
  for (auto _ : state) {
    pv2::QueryDataResponse copy = wire;
    grpc::ByteBuffer bytes;
    benchmark::DoNotOptimize(backend::grpcplugin::SerializeQueryDataResponse(copy, &bytes).ok());
  }
  state.counters["response_bytes"] = static_cast<double>(wire.ByteSizeLong());
}
BENCHMARK(BM_SmallCallSerialize);

void BM_SmallCallContext(benchmark::State& state) {
  grpc::ServerContext server;
  backend::grpcplugin::CallCancelWatch watch;
  for (auto _ : state) {
    grpc::CompletionQueue callQueue;
    auto [ctx, cancel] = backend::grpcplugin::NewCallContext(server);
    {
      const backend::grpcplugin::CallCancelWatch::Watched watched(watch, server, cancel);
      benchmark::DoNotOptimize(ctx.Done());
    }
    cancel();
    callQueue.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (callQueue.Next(&tag, &ok)) {
    }
  }
}
BENCHMARK(BM_SmallCallContext)->UseRealTime();

void BM_SmallCallMetrics(benchmark::State& state) {
  observability::metrics::Registry registry;
  backend::serve::ServerMetrics metrics(registry);
  metrics.EnableHandlingTimeHistogram();
  const backend::serve::ServiceAndMethod names =
      backend::serve::SplitMethodName("/pluginv2.Data/QueryData");
  for (auto _ : state) {
    const std::string_view type = "unary";
    metrics.Started().WithLabelValues({type, names.Service, names.Method}).Inc();
    metrics.MsgReceived().WithLabelValues({type, names.Service, names.Method}).Inc();
    metrics.HandlingSeconds()->WithLabelValues({type, names.Service, names.Method}).Observe(1e-4);
    metrics.Handled().WithLabelValues({type, names.Service, names.Method, "OK"}).Inc();
    metrics.MsgSent().WithLabelValues({type, names.Service, names.Method}).Inc();
  }
}
BENCHMARK(BM_SmallCallMetrics);

void BM_EngineTimeout(benchmark::State& state) {
  for (auto _ : state) {
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), std::chrono::seconds(30));
    benchmark::DoNotOptimize(ctx.Done());
    cancel();
  }
}
BENCHMARK(BM_EngineTimeout)->UseRealTime();

}  // namespace
}  // namespace orbiq::bench

int main(int argc, char** argv) {
  orbiq::bench::EnsureTable(orbiq::bench::SqliteConnectionString(), /*postgres=*/false);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
