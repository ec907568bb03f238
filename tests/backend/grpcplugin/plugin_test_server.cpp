// A plugin executable for the wire tests: grpcplugin::Serve with fake plugin services, started
// by the tests as a host would start the real plugin. Not installed.
//
// QueryData converts the request, answers each query with frames built from it (so a client can
// check the round trip), and obeys a few commands in the query JSON:
//   {"stdout": N} / {"stderr": N}  write N bytes ("0123456789" repeated) to descriptor 1 / 2
//   {"error": "text", "status": S}  fail this query with that error and status
//   {"nilFrame": true}              return a null frame (the whole call fails)
//   {"waitForCancel": true}         block until the call is cancelled
//   {"ignoreCancel": S}             block for S seconds whatever happens, as a stuck driver does
//   {"rows": N}                     add a frame "rows" of N rows (an int64 and a 24-byte text)
// RunStream on the path "wait" blocks until the call is cancelled; other paths get 3 packets.
// PLUGIN_TEST_SERVER_PIPE_ERROR=1 makes pipe creation fail.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "backend/convert/from_protobuf.h"
#include "backend/convert/to_protobuf.h"
#include "backend/grpcplugin/plugin_serving.h"
#include "backend/host_config.h"
#include "core/process_exit.h"
#include "data/field.h"
#include "data/frame.h"
#include "observability/log/logger.h"

namespace {

using namespace orbiq;
using backend::convert::ConvertFromProtobuf;
using backend::convert::ConvertToProtobuf;
using backend::grpcplugin::Call;
using backend::grpcplugin::ReplyStream;

// The text is built whole and handed to the sink in one call. The byte at offset i is the digit i
// % 10, so 12 bytes read "012345678901" and a reader can spot lost or reordered output by position
// alone.
void writeBytes(int fd, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('0' + i % 10));
  observability::log::FileDescriptorSink(fd)(text);
}

// What the converted request held, for the client to compare with what it sent.
std::shared_ptr<data::Frame> contextFrame(const backend::QueryDataRequest& req) {
  // The settings, user agent and config may be null. Each then falls back to an empty value, so
  // that the JSON has the same keys for every request.
  const backend::PluginContext& ctx = req.PluginContext;
  nlohmann::json info = {
      {"orgId", ctx.OrgID},
      {"pluginId", ctx.PluginID},
      {"dsType", ctx.DataSourceInstanceSettings ? ctx.DataSourceInstanceSettings->Type : ""},
      {"dsUpdated", ctx.DataSourceInstanceSettings
                        ? ctx.DataSourceInstanceSettings->Updated.FormatRFC3339()
                        : ""},
      {"userAgent", ctx.UserAgent ? ctx.UserAgent->String() : ""},
      {"orbiqConfig", ctx.OrbiqConfig ? ctx.OrbiqConfig->Config() : backend::OrbiqCfg::Map{}},
      {"headers", req.Headers},
  };
  // The whole object travels as one JSON string in a field with a single row.
  return data::NewFrame(
      "context", {data::NewField("info", std::nullopt, std::vector<std::string>{info.dump()})});
}

// Two rows in each of three fields. Row 0 holds From, MaxDataPoints and QueryType; row 1 holds To,
// the interval in seconds and the query's JSON. An interval of 1500 ms thus comes back as 1.5.
std::shared_ptr<data::Frame> echoFrame(const backend::DataQuery& q) {
  return data::NewFrame(
      "echo",
      {data::NewField("time", std::nullopt,
                      std::vector<data::Time>{q.TimeRange.From, q.TimeRange.To}),
       data::NewField("value", std::nullopt,
                      std::vector<double>{static_cast<double>(q.MaxDataPoints),
                                          std::chrono::duration<double>(q.Interval).count()}),
       data::NewField("text", std::nullopt, std::vector<std::string>{q.QueryType, q.JSON})});
}

std::shared_ptr<data::Frame> rowsFrame(size_t count) {
  std::vector<int64_t> numbers(count);
  std::vector<std::string> texts(count);
  for (size_t i = 0; i < count; ++i) {
    numbers[i] = static_cast<int64_t>(i);
    // Four characters plus 20 zero-padded digits give the 24 bytes: row 7 is
    // "row-00000000000000000007". With the 8-byte number a row carries 32 bytes, so a client can
    // choose a frame's size through the count.
    texts[i] = fmt::format("row-{:020d}", i);
  }
  return data::NewFrame("rows", {data::NewField("n", std::nullopt, std::move(numbers)),
                                 data::NewField("s", std::nullopt, std::move(texts))});
}

// Holds no fields, so concurrent calls share no state through this object; what a call does
// depends on its request alone.
class FakeData final : public backend::grpcplugin::DataServer {
 public:
  grpc::Status QueryData(const Call& call, const pluginv2::QueryDataRequest& request,
                         pluginv2::QueryDataResponse* response) override {
    backend::QueryDataRequest req = ConvertFromProtobuf::QueryDataRequest(request);
    backend::QueryDataResponse resp;
    for (const backend::DataQuery& q : req.Queries) {
      // Queries with the same RefID share one entry: the later one replaces the frames, while an
      // error set by the earlier one stays.
      backend::DataResponse& out = resp.Responses[q.RefID];
      // Set before the commands are looked at, so a query without any still gets both frames, and
      // the commands below add to them.
      out.Frames = {echoFrame(q), contextFrame(req)};
      // With false as the third argument a malformed text yields a discarded value instead of an
      // exception. That value is no object, so such a query is left with its two frames, just like
      // an array or a bare number.
      const auto cmd = nlohmann::json::parse(q.JSON, nullptr, false);
      if (!cmd.is_object()) continue;
      // The commands don't exclude each other and run in the order of the code: one query can
      // write to stdout, then set an error, then add rows. A value of the wrong JSON type makes
      // the library throw out of this method.
      if (cmd.contains("stdout")) writeBytes(STDOUT_FILENO, cmd["stdout"].get<size_t>());
      if (cmd.contains("stderr")) writeBytes(STDERR_FILENO, cmd["stderr"].get<size_t>());
      if (cmd.contains("error")) {
        // Only this entry is marked as failed; it keeps its frames and the loop goes on to the
        // next query.
        out.Error = core::NewError(cmd["error"].get<std::string>());
        out.Status = cmd.value("status", 0);
      }
      if (cmd.contains("rows")) out.Frames.push_back(rowsFrame(cmd["rows"].get<size_t>()));
      // The null frame has its effect only in the conversion after the loop, so the remaining
      // queries still run first.
      if (cmd.value("nilFrame", false)) out.Frames.push_back(nullptr);
      if (cmd.contains("ignoreCancel")) {
        // Never looks at the call's context. Queries run one after another, so two of them with 2
        // seconds each hold the call for at least 4.
        std::this_thread::sleep_for(std::chrono::seconds(cmd["ignoreCancel"].get<int>()));
      }
      if (cmd.value("waitForCancel", false)) {
        // Returns from the whole call once the context ends: answers already built for earlier
        // queries are dropped and later queries are not reached.
        call.ctx.Wait();
        return grpc::Status(grpc::StatusCode::CANCELLED, call.ctx.Err().message());
      }
    }
    auto wire = ConvertToProtobuf::QueryDataResponse(resp);
    // Checked before the value is moved out, so a failed conversion leaves the response untouched.
    if (!wire.ok()) return grpc::Status(grpc::StatusCode::UNKNOWN, wire.error().message());
    *response = std::move(wire).value();
    return grpc::Status::OK;
  }
};

class FakeDiagnostics final : public backend::grpcplugin::DiagnosticsServer {
 public:
  grpc::Status CheckHealth(const Call&, const pluginv2::CheckHealthRequest& request,
                           pluginv2::CheckHealthResponse* response) override {
    // The plugin ID in the answer is read from the converted request, so it also shows that the
    // plugin context came through.
    backend::CheckHealthRequest req = ConvertFromProtobuf::CheckHealthRequest(request);
    *response = ConvertToProtobuf::CheckHealthResponse(
        {backend::HealthStatusOk, "healthy " + req.PluginContext.PluginID, ""});
    return grpc::Status::OK;
  }
  grpc::Status CollectMetrics(const Call&, const pluginv2::CollectMetricsRequest&,
                              pluginv2::CollectMetricsResponse* response) override {
    // A type line and one sample in the Prometheus text format, which requires the last line to
    // end with a newline too.
    response->mutable_metrics()->set_prometheus("# TYPE test_total counter\ntest_total 1\n");
    return grpc::Status::OK;
  }
};

class FakeResource final : public backend::grpcplugin::ResourceServer {
 public:
  // Answers in two messages. The first has the status, the header and a body naming the request,
  // such as "GET a/b a/b?x=1"; the second has status 0, no headers and the request's own body, and
  // is sent even when that body is empty.
  grpc::Status CallResource(const Call&, const pluginv2::CallResourceRequest& request,
                            ReplyStream<pluginv2::CallResourceResponse>& stream) override {
    backend::CallResourceRequest req = ConvertFromProtobuf::CallResourceRequest(request);
    const backend::CallResourceResponse first{
        200, {{"Content-Type", {"text/plain"}}}, req.Method + " " + req.Path + " " + req.URL};
    // An error from Send ends the call here, so the second message is never tried after a failed
    // first one.
    if (core::Error err = stream.Send(ConvertToProtobuf::CallResourceResponse(first))) {
      return grpc::Status(grpc::StatusCode::UNKNOWN, err.message());
    }
    if (core::Error err = stream.Send(ConvertToProtobuf::CallResourceResponse({0, {}, req.Body}))) {
      return grpc::Status(grpc::StatusCode::UNKNOWN, err.message());
    }
    return grpc::Status::OK;
  }
};

class FakeStream final : public backend::grpcplugin::StreamServer {
 public:
  grpc::Status SubscribeStream(const Call&, const pluginv2::SubscribeStreamRequest& request,
                               pluginv2::SubscribeStreamResponse* response) override {
    // The request's data comes back as the initial data, which lets a client check both
    // conversions in one call.
    backend::SubscribeStreamRequest req = ConvertFromProtobuf::SubscribeStreamRequest(request);
    *response = ConvertToProtobuf::SubscribeStreamResponse(
        {backend::SubscribeStreamStatusOK, std::make_shared<backend::InitialData>(req.Data)});
    return grpc::Status::OK;
  }
  grpc::Status RunStream(const Call& call, const pluginv2::RunStreamRequest& request,
                         ReplyStream<pluginv2::StreamPacket>& stream) override {
    backend::RunStreamRequest req = ConvertFromProtobuf::RunStreamRequest(request);
    // This path sends no packet before it blocks, so the client sees nothing but the final status.
    if (req.Path == "wait") {
      call.ctx.Wait();
      return grpc::Status(grpc::StatusCode::CANCELLED, call.ctx.Err().message());
    }
    for (int i = 0; i < 3; ++i) {
      // The packets are {"n":0}, {"n":1} and {"n":2}, so their order can be checked.
      const std::string data = R"({"n":)" + std::to_string(i) + "}";
      if (core::Error err = stream.Send(ConvertToProtobuf::StreamPacket({data}))) {
        return grpc::Status(grpc::StatusCode::UNKNOWN, err.message());
      }
    }
    return grpc::Status::OK;
  }
  grpc::Status PublishStream(const Call&, const pluginv2::PublishStreamRequest& request,
                             pluginv2::PublishStreamResponse* response) override {
    // The published data is returned unchanged in the response.
    backend::PublishStreamRequest req = ConvertFromProtobuf::PublishStreamRequest(request);
    *response =
        ConvertToProtobuf::PublishStreamResponse({backend::PublishStreamStatusOK, req.Data});
    return grpc::Status::OK;
  }
};

}  // namespace

int main() {
  backend::grpcplugin::ServiceSet opts;
  opts.DataServer = std::make_shared<FakeData>();
  opts.DiagnosticsServer = std::make_shared<FakeDiagnostics>();
  opts.ResourceServer = std::make_shared<FakeResource>();
  opts.StreamServer = std::make_shared<FakeStream>();
  const core::Environment env = core::ProcessEnvironment();
  backend::grpcplugin::ServeSeams seams;
  // Only the exact value "1" replaces the seam; otherwise newPipe keeps what ServeSeams gives it.
  // The replacement returns the error without using up real descriptors.
  if (env("PLUGIN_TEST_SERVER_PIPE_ERROR") == "1") {
    seams.newPipe = []() -> core::Result<backend::grpcplugin::Pipe> {
      return core::NewError("pipe2: Too many open files");
    };
  }
  const backend::grpcplugin::HandshakeConfig handshake =
      backend::grpcplugin::ReadHandshakeConfig(env);
  core::Result<int> exitCode = backend::grpcplugin::Serve(std::move(opts), handshake, seams);
  // A failure of Serve itself is logged and becomes exit code 1; otherwise the process ends with
  // the code Serve returned.
  if (!exitCode.ok()) {
    observability::log::DefaultLogger()->Error("serve failed", {"error", exitCode.error()});
    // Must not return: the line below reads the result's value, and there is none on this path.
    core::ExitProcess(1);
  }
  core::ExitProcess(*exitCode);
}
