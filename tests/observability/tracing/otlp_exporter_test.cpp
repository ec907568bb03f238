/*
 * Covers the OTLP export in two stages. The first test converts spans to a request in memory and
 * checks grouping and fields without any network. The rest send a single span through a real gRPC
 * client, to a FakeCollector on a Unix socket or to a path where nobody listens, and check retries
 * and error messages. Their shared fixture bounds each export with a timeout, because an exporter
 * that retries might otherwise go on for long.
 */
#include "observability/tracing/otlp_exporter.h"

#include <gtest/gtest.h>

#include "fake_collector.h"

namespace orbiq::observability::tracing {
namespace {

using namespace std::chrono_literals;

// Turns each pair of hex digits into one byte, so "00f0" becomes the two bytes 00 and F0; an odd
// last digit is ignored. OTLP carries ids as raw bytes, not as hex text.
std::string bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// All spans share one trace id and one span id, so tests tell them apart by name. Parent and
// status stay at their defaults, which makes each a root span.
SpanData spanData(std::shared_ptr<const Resource> resource, InstrumentationScope scope,
                  std::string name) {
  SpanData span;
  span.spanContext.traceID = *ParseHexID<16>("4bf92f3577b34da6a3ce929d0e0e4736", false);
  span.spanContext.spanID = *ParseHexID<8>("00f067aa0ba902b7", false);
  span.spanContext.traceFlags = TraceFlagsSampled;
  span.name = std::move(name);
  span.scope = std::move(scope);
  span.resource = std::move(resource);
  return span;
}

TEST(OtlpExportRequestTest, SpansGroupedByResourceAndScopeWithEveryField) {
  auto resourceA = std::make_shared<const Resource>(Resource{{{"service.name", "a"}}});
  auto resourceB = std::make_shared<const Resource>(Resource{{{"service.name", "b"}}});
  SpanData full = spanData(resourceA, {"grpc", "1.0"}, "pluginv2.Data/QueryData");
  full.spanContext.traceState = "k=v";
  full.parentSpanID = *ParseHexID<8>("1111111111111111", false);
  full.kind = SpanKindServer;
  // Both times are far above 2^53, where a double can no longer tell neighbouring integers apart.
  // A conversion through double would lose the difference of 1.
  full.startTimeUnixNano = 1700000000000000001;
  full.endTimeUnixNano = 1700000000000000002;
  // One attribute of each value type: string, bool, integer and double.
  full.attributes = {{"s", "text"}, {"b", true}, {"i", int64_t{-7}}, {"d", 1.5}};
  full.droppedAttributes = 3;
  full.statusCode = StatusCodeError;
  full.statusMessage = "boom";

  // "z" has the same resource and scope as the first span but comes last, so grouping must not
  // depend on neighbours. "y" has the same scope as the first under another resource and needs a
  // group of its own. Groups and spans keep the order of first appearance.
  auto request = ToExportRequest({full, spanData(resourceA, {"other", ""}, "x"),
                                  spanData(resourceB, {"grpc", "1.0"}, "y"),
                                  spanData(resourceA, {"grpc", "1.0"}, "z")});
  ASSERT_EQ(request.resource_spans_size(), 2);
  const auto& a = request.resource_spans(0);
  EXPECT_EQ(a.resource().attributes(0).key(), "service.name");
  EXPECT_EQ(a.resource().attributes(0).value().string_value(), "a");
  ASSERT_EQ(a.scope_spans_size(), 2);
  EXPECT_EQ(a.scope_spans(0).scope().name(), "grpc");
  EXPECT_EQ(a.scope_spans(0).scope().version(), "1.0");
  ASSERT_EQ(a.scope_spans(0).spans_size(), 2);
  EXPECT_EQ(a.scope_spans(0).spans(1).name(), "z");
  EXPECT_EQ(a.scope_spans(1).spans(0).name(), "x");
  EXPECT_EQ(request.resource_spans(1).scope_spans(0).spans(0).name(), "y");

  const auto& span = a.scope_spans(0).spans(0);
  EXPECT_EQ(span.trace_id(), bytes("4bf92f3577b34da6a3ce929d0e0e4736"));
  EXPECT_EQ(span.span_id(), bytes("00f067aa0ba902b7"));
  EXPECT_EQ(span.parent_span_id(), bytes("1111111111111111"));
  EXPECT_EQ(span.trace_state(), "k=v");
  EXPECT_EQ(span.kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_SERVER);
  EXPECT_EQ(span.start_time_unix_nano(), 1700000000000000001u);
  EXPECT_EQ(span.end_time_unix_nano(), 1700000000000000002u);
  // Only the sampled bit is set.
  EXPECT_EQ(span.flags(), 1u);
  ASSERT_EQ(span.attributes_size(), 4);
  EXPECT_EQ(span.attributes(0).value().string_value(), "text");
  EXPECT_TRUE(span.attributes(1).value().bool_value());
  EXPECT_EQ(span.attributes(2).value().int_value(), -7);
  EXPECT_EQ(span.attributes(3).value().double_value(), 1.5);
  EXPECT_EQ(span.dropped_attributes_count(), 3u);
  EXPECT_EQ(span.status().code(), opentelemetry::proto::trace::v1::Status::STATUS_CODE_ERROR);
  EXPECT_EQ(span.status().message(), "boom");

  // A root span has no parent id and an unset status.
  const auto& root = a.scope_spans(1).spans(0);
  EXPECT_TRUE(root.parent_span_id().empty());
  EXPECT_FALSE(root.has_status());
}

class OtlpExporterTest : public ::testing::Test {
 protected:
  // The timeout covers the whole export, retries included, and `release` frees the context on
  // every return path.
  core::Error exportOne(SpanExporter& exporter, std::chrono::milliseconds timeout) {
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), timeout);
    core::ScopedCancel release(cancel);
    return exporter.Export(ctx, {spanData(resource_, {"s", ""}, "op")});
  }
  std::shared_ptr<const Resource> resource_ = std::make_shared<const Resource>();
};

TEST_F(OtlpExporterTest, DeliversAndRetriesUnavailable) {
  FakeCollector collector;
  auto exporter = NewOtlpGrpcExporter(collector.address());
  ASSERT_TRUE(exporter.ok());
  // One failure is queued, so the first call is refused and the retry succeeds, which makes two
  // calls but only one stored request.
  collector.FailNext({grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy")});
  EXPECT_FALSE(exportOne(**exporter, 10s));
  EXPECT_EQ(collector.calls(), 2);
  auto requests = collector.WaitForSpans(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].resource_spans(0).scope_spans(0).spans(0).name(), "op");
}

TEST_F(OtlpExporterTest, PermanentErrorsAndPartialSuccessAreReported) {
  FakeCollector collector;
  auto exporter = NewOtlpGrpcExporter(collector.address());
  ASSERT_TRUE(exporter.ok());
  // INVALID_ARGUMENT is gRPC code 3. Sending the same spans again would not help, so the single
  // call below shows that there was no retry.
  collector.FailNext({grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad spans")});
  core::Error err = exportOne(**exporter, 10s);
  EXPECT_EQ(err.message(), "traces export: rpc error: code = 3 desc = bad spans");
  EXPECT_EQ(err.traits().grpcCode, 3);
  EXPECT_EQ(collector.calls(), 1);

  // Here the RPC itself returns OK and only the response body reports the rejection; the exporter
  // must still turn it into an error.
  collector.RejectNext(1, "too old");
  EXPECT_EQ(exportOne(**exporter, 10s).message(), "traces export: 1 spans rejected: too old");
}

TEST_F(OtlpExporterTest, UnreachableCollectorFailsTheExportOnly) {
  // Creating the exporter succeeds with nobody listening, so an absent collector does not stop a
  // program from starting. The failure surfaces in the export, within the 300 ms.
  auto exporter = NewOtlpGrpcExporter("unix:/nonexistent/orbiq-otlp.sock");
  ASSERT_TRUE(exporter.ok());
  EXPECT_TRUE(exportOne(**exporter, 300ms));

  ASSERT_FALSE((*exporter)->Shutdown(core::Context::Background()));
  // The message differs from a connection failure, which shows that the exporter refuses by itself
  // after Shutdown.
  EXPECT_EQ(exportOne(**exporter, 300ms).message(), "traces export: exporter is shut down");
}

}  // namespace
}  // namespace orbiq::observability::tracing
