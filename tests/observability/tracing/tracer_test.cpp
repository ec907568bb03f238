/*
 * Checks three things: how a parent-based sampler decides, what an SDK tracer hands to its span
 * processor, and how the no-op provider behaves. Each SDK test starts spans on a fixture whose
 * provider feeds a RecordingProcessor, then ends them and reads back the recorded SpanData. Only
 * ended, recording spans show up there, in the order they were ended, so the tests pick spans by
 * index. Parents from another process are imitated by putting a made-up span context into the
 * context given to Start.
 */
#include "observability/tracing/tracer.h"

#include <gtest/gtest.h>

#include <thread>

#include "observability/tracing/contextual_tracer.h"
#include "observability/tracing/sampler.h"
#include "recording_processor.h"

namespace orbiq::observability::tracing {
namespace {

// Makes new IDs on every call, so a test must keep the returned value to compare against. The
// trace state is a fixed marker by which a test can tell that a child inherited it.
SpanContext remoteParent(bool sampled) {
  SpanContext parent;
  parent.traceID = NewTraceID();
  parent.spanID = NewSpanID();
  parent.traceFlags = sampled ? TraceFlagsSampled : 0;
  parent.traceState = "v=1";
  parent.remote = true;
  return parent;
}

TEST(SamplerTest, ParentBasedAlwaysOnFollowsTheParent) {
  struct Case {
    const char* name;
    std::optional<bool> parentSampled;  // none: a root span
    bool remote;
    SamplingDecision want;
  };
  const Case cases[] = {
      {"root", std::nullopt, false, SamplingDecision::RecordAndSample},
      {"remote sampled", true, true, SamplingDecision::RecordAndSample},
      {"remote not sampled", false, true, SamplingDecision::Drop},
      {"local sampled", true, false, SamplingDecision::RecordAndSample},
      {"local not sampled", false, false, SamplingDecision::Drop},
  };
  auto sampler = ParentBasedSampler(AlwaysOnSampler());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays default-constructed for the root case, which is how the sampler sees a span without a
    // parent.
    SpanContext parent;
    if (c.parentSampled) {
      parent = remoteParent(*c.parentSampled);
      // remoteParent sets the flag to true, so the local cases have to overwrite it.
      parent.remote = c.remote;
    }
    EXPECT_EQ(sampler->ShouldSample(parent, NewTraceID(), "op", SpanKindServer), c.want);
  }
}

// gtest builds a new fixture for each test, so the processor starts empty and index 0 is the first
// span that the test itself ended.
class SdkTracerTest : public ::testing::Test {
 protected:
  // The three members are initialized in this order, and each later one uses the one before it.
  // The processor is shared with the provider so that tests can read what was exported.
  std::shared_ptr<RecordingProcessor> processor_ = std::make_shared<RecordingProcessor>();
  std::shared_ptr<TracerProvider> provider_ = NewSdkTracerProvider(
      processor_, ParentBasedSampler(AlwaysOnSampler()), Resource{{{"service.name", "svc"}}});
  std::shared_ptr<Tracer> tracer_ = provider_->Tracer("scope", "1.0");
};

TEST_F(SdkTracerTest, ChildOfARemoteSampledParent) {
  SpanContext parent = remoteParent(true);
  core::Context ctx = ContextWithRemoteSpanContext(core::Context::Background(), parent);
  auto [spanCtx, span] =
      tracer_->Start(ctx, "op", {.kind = SpanKindServer, .attributes = {{"a", 1}}});
  // The returned context carries the very same span, which is what lets a later Start on that
  // context find its parent.
  EXPECT_EQ(SpanFromContext(spanCtx), span);
  EXPECT_TRUE(span->IsRecording());
  span->End();
  span->End();  // once only

  auto spans = processor_->Spans();
  ASSERT_EQ(spans.size(), 1u);
  const SpanData& data = spans[0];
  EXPECT_EQ(data.spanContext.traceID, parent.traceID);
  EXPECT_NE(data.spanContext.spanID, parent.spanID);
  EXPECT_EQ(data.parentSpanID, parent.spanID);
  EXPECT_TRUE(data.spanContext.IsSampled());
  // The trace ID and trace state come from the parent, but the remote flag does not: the child was
  // created in this process.
  EXPECT_FALSE(data.spanContext.remote);
  EXPECT_EQ(data.spanContext.traceState, "v=1");
  EXPECT_EQ(data.name, "op");
  EXPECT_EQ(data.kind, SpanKindServer);
  EXPECT_EQ(data.scope, (InstrumentationScope{"scope", "1.0"}));
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(data.resource, nullptr);
  EXPECT_EQ(data.resource->attributes, (Attributes{{"service.name", "svc"}}));
  EXPECT_EQ(data.attributes, (Attributes{{"a", 1}}));
  EXPECT_GT(data.startTimeUnixNano, 0u);
  // Equality is allowed, since a span this short can start and end on the same clock reading.
  EXPECT_GE(data.endTimeUnixNano, data.startTimeUnixNano);
}

TEST_F(SdkTracerTest, UnsampledParentGivesANonRecordingSpanOfTheSameTrace) {
  SpanContext parent = remoteParent(false);
  auto [ctx, span] =
      tracer_->Start(ContextWithRemoteSpanContext(core::Context::Background(), parent), "op");
  EXPECT_FALSE(span->IsRecording());
  // Even an unrecorded span keeps the trace ID, so calls made under it can still be tied to the
  // caller's trace and see its negative sampling decision.
  EXPECT_EQ(span->GetSpanContext().traceID, parent.traceID);
  EXPECT_FALSE(span->GetSpanContext().IsSampled());
  span->End();
  EXPECT_TRUE(processor_->Spans().empty());
}

TEST_F(SdkTracerTest, RootSpanStartsANewTraceAndChildrenFollowIt) {
  auto [rootCtx, root] = tracer_->Start(core::Context::Background(), "root");
  auto [childCtx, child] = tracer_->Start(rootCtx, "child");
  child->End();
  root->End();
  auto spans = processor_->Spans();
  // The child ended first, so spans[0] is the child and spans[1] the root, whose parent ID is all
  // zero.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_TRUE(IsZero(spans[1].parentSpanID));
  EXPECT_EQ(spans[0].spanContext.traceID, spans[1].spanContext.traceID);
  EXPECT_EQ(spans[0].parentSpanID, spans[1].spanContext.spanID);
}

TEST_F(SdkTracerTest, AfterShutdownSpansAreNotRecorded) {
  // Shutdown returns an error that tests false on success. The tracer was obtained earlier, so the
  // shutdown has to reach tracers already handed out.
  ASSERT_FALSE(provider_->Shutdown(core::Context::Background()));
  auto [ctx, span] = tracer_->Start(core::Context::Background(), "late");
  EXPECT_FALSE(span->IsRecording());
}

TEST_F(SdkTracerTest, SpanStatusAndAttributeRules) {
  auto [ctx, span] = tracer_->Start(core::Context::Background(), "op");
  span->SetAttribute("k", "first");
  span->SetAttribute("k", "second");
  // "k" was set twice but takes one slot, so these keys bring the distinct total to
  // kMaxSpanAttributes + 6. The first kMaxSpanAttributes are kept, "k" among them, and 6 are
  // counted as dropped.
  for (size_t i = 0; i < kMaxSpanAttributes + 5; ++i)
    span->SetAttribute("n" + std::to_string(i), 1);
  span->SetStatus(StatusCodeError, "boom");
  // Unset must not replace a status that was already set, nor its message.
  span->SetStatus(StatusCodeUnset, "ignored");
  span->End();
  span->SetAttribute("after", true);  // ignored once ended

  SpanData data = processor_->Spans().at(0);
  EXPECT_EQ(data.attributes.size(), kMaxSpanAttributes);
  EXPECT_EQ(data.droppedAttributes, 6u);
  EXPECT_EQ(*FindAttribute(data.attributes, "k"), AttributeValue("second"));
  EXPECT_EQ(data.statusCode, StatusCodeError);
  EXPECT_EQ(data.statusMessage, "boom");

  auto [ctx2, ok] = tracer_->Start(core::Context::Background(), "op");
  // Only an error status keeps its description, and once Ok is set a later error no longer changes
  // it.
  ok->SetStatus(StatusCodeOk, "no description for ok");
  ok->SetStatus(StatusCodeError, "ok is final");
  ok->End();
  data = processor_->Spans().at(1);
  EXPECT_EQ(data.statusCode, StatusCodeOk);
  EXPECT_EQ(data.statusMessage, "");
}

TEST_F(SdkTracerTest, ContextualTracerRecordsTheTenant) {
  static const core::ContextKey<std::string> tenantKey;
  // The view points into the string held by the context, so it must not outlive that context. An
  // empty view means no tenant, and then no attribute is added at all.
  ContextualTracer tracer(tracer_, [](const core::Context& ctx) -> std::string_view {
    const std::string* tenant = ctx.Value(tenantKey);
    return tenant ? std::string_view(*tenant) : std::string_view();
  });
  tracer.Start(core::WithValue(core::Context::Background(), tenantKey, std::string("t1")), "with")
      .second->End();
  tracer.Start(core::Context::Background(), "without").second->End();
  auto spans = processor_->Spans();
  ASSERT_EQ(spans.size(), 2u);
  ASSERT_NE(FindAttribute(spans[0].attributes, "tenant_id"), nullptr);
  EXPECT_EQ(*FindAttribute(spans[0].attributes, "tenant_id"), AttributeValue("t1"));
  EXPECT_EQ(FindAttribute(spans[1].attributes, "tenant_id"), nullptr);
}

TEST_F(SdkTracerTest, ConcurrentUpdatesAndEndRecordTheSpanOnce) {
  std::shared_ptr<Span> span = tracer_->Start(core::Context::Background(), "shared").second;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The references stay valid since
    // all threads are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        span->SetAttribute("k" + std::to_string(t), i);
        span->SetStatus(StatusCodeError, "e");
        // All four threads call End, and each then makes 99 more rounds of updates, so most runs
        // mix live updates, competing ends and updates to an ended span. One record must come out.
        if (i == 100) span->End();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(processor_->Spans().size(), 1u);
}

TEST(NoopProviderTest, KeepsTheSpanContextOfTheCallerAndRecordsNothing) {
  SpanContext parent = remoteParent(true);
  auto [ctx, span] = NoopProvider()->Tracer("x")->Start(
      ContextWithRemoteSpanContext(core::Context::Background(), parent), "op");
  EXPECT_FALSE(span->IsRecording());
  // The no-op tracer makes no IDs of its own; the caller's trace passes through unchanged.
  EXPECT_EQ(SpanContextFromContext(ctx).traceID, parent.traceID);
  EXPECT_FALSE(NewNoopTracerProvider()->Shutdown(core::Context::Background()));
}

}  // namespace
}  // namespace orbiq::observability::tracing
