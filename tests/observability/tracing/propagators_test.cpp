/*
 * Checks how trace context and baggage are read from and written to text headers. Carriers stand
 * in for request headers: Extract returns a context enriched with what it found, and Inject writes
 * a context's contents into a carrier. Malformed headers must leave the context without a span
 * instead of raising an error, so the tables pair each header with whether a span is found. The
 * last tests cover NewTextMapPropagator, which builds a combination from a comma-separated list
 * and does report errors.
 */
#include <gtest/gtest.h>

#include "observability/tracing/baggage.h"
#include "observability/tracing/propagation.h"
#include "observability/tracing/span.h"

namespace orbiq::observability::tracing {
namespace {

// 32 hex digits make a 16-byte trace id and 16 digits an 8-byte span id.
constexpr const char* kTraceHex = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr const char* kSpanHex = "00f067aa0ba902b7";

struct Extracted {
  bool found = false;
  std::string traceID, spanID, traceState;
  bool sampled = false;
};

// Returns an empty Extracted if no valid span context was found. Any that is found must be marked
// remote, since it came from a carrier.
Extracted extract(const TextMapPropagator& propagator, const MapCarrier& carrier) {
  SpanContext sc = SpanContextFromContext(propagator.Extract(core::Context::Background(), carrier));
  if (!sc.IsValid()) return {};
  EXPECT_TRUE(sc.remote);
  return {true, Hex(sc.traceID), Hex(sc.spanID), sc.traceState, sc.IsSampled()};
}

TEST(TraceContextPropagatorTest, ExtractsTraceParent) {
  struct Case {
    const char* name;
    std::string traceparent;
    std::string tracestate;
    bool found;
    bool sampled = false;
    std::string wantState;
  };
  const std::string ids = std::string(kTraceHex) + "-" + kSpanHex;
  // The fields are version, trace id, parent id and flags, 2 + 32 + 16 + 2 digits and three
  // dashes, 55 characters in all. Version 00 must have exactly that length. Later versions may go
  // on, but only after another dash, so "-01-what" passes and "-01x" does not. Version ff is never
  // valid, nor are ids of all zeros.
  const Case cases[] = {
      {"sampled", "00-" + ids + "-01", "", true, true},
      {"not sampled", "00-" + ids + "-00", "", true, false},
      {"unknown flags kept to sampled bit", "00-" + ids + "-03", "", true, true},
      {"trace state kept", "00-" + ids + "-01", "congo=t61rcWkgMzE, rojo=00f067aa0ba902b7", true,
       true, "congo=t61rcWkgMzE,rojo=00f067aa0ba902b7"},
      {"bad trace state dropped, parent kept", "00-" + ids + "-01", "no equals sign", true, true},
      {"future version with more fields", "01-" + ids + "-01-what-the-future-holds", "", true,
       true},
      {"future version exactly 55", "cc-" + ids + "-01", "", true, true},
      {"version 00 with trailing text", "00-" + ids + "-01-x", "", false},
      {"future version without dash after flags", "01-" + ids + "-01x", "", false},
      {"version ff", "ff-" + ids + "-01", "", false},
      {"upper-case hex", "00-4BF92F3577B34DA6A3CE929D0E0E4736-" + std::string(kSpanHex) + "-01", "",
       false},
      {"zero trace id", "00-00000000000000000000000000000000-" + std::string(kSpanHex) + "-01", "",
       false},
      {"zero parent id", "00-" + std::string(kTraceHex) + "-0000000000000000-01", "", false},
      {"short", "00-" + std::string(kTraceHex) + "-" + kSpanHex + "-1", "", false},
      {"wrong separators", "00_" + ids + "_01", "", false},
      {"not hex", "00-" + std::string(kTraceHex) + "-00f067aa0ba902bz-01", "", false},
      {"absent", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapCarrier carrier;
    // An empty string in the table means the header is absent, not present and empty.
    if (!c.traceparent.empty()) carrier.Set("traceparent", c.traceparent);
    if (!c.tracestate.empty()) carrier.Set("tracestate", c.tracestate);
    Extracted got = extract(*TraceContextPropagator(), carrier);
    ASSERT_EQ(got.found, c.found);
    // Without a span there are no ids to compare.
    if (!c.found) continue;
    EXPECT_EQ(got.traceID, kTraceHex);
    EXPECT_EQ(got.spanID, kSpanHex);
    EXPECT_EQ(got.sampled, c.sampled);
    // The list is rewritten without the space after its comma. A malformed tracestate comes out
    // empty and does not cost the parent.
    EXPECT_EQ(got.traceState, c.wantState);
  }
}

TEST(TraceContextPropagatorTest, InjectWritesWhatExtractReads) {
  // The mixed-case key checks that header names match regardless of case: Extract must find it for
  // anything to be injected below.
  MapCarrier in{{"TraceParent", std::string("00-") + kTraceHex + "-" + kSpanHex + "-01"},
                {"tracestate", "a=1"}};
  core::Context ctx = TraceContextPropagator()->Extract(core::Context::Background(), in);
  MapCarrier out;
  TraceContextPropagator()->Inject(ctx, out);
  EXPECT_EQ(out.Get("traceparent"), in.Get("traceparent"));
  EXPECT_EQ(out.Get("tracestate"), "a=1");

  // A context without a span writes no headers at all, rather than ids of zeros.
  MapCarrier none;
  TraceContextPropagator()->Inject(core::Context::Background(), none);
  EXPECT_TRUE(none.entries().empty());
}

TEST(JaegerPropagatorTest, ExtractsUberTraceID) {
  struct Case {
    const char* name;
    const char* header;
    bool found;
    const char* traceID = "";
    const char* spanID = "";
    bool sampled = false;
  };
  // The fields are trace id, span id, parent id and flags, joined by colons that may arrive as
  // %3A. Short ids are padded with zeros on the left, so "1" becomes 31 zeros and a 1, while 33
  // digits are too many. Flag 1 means sampled, and so does the debug flag 2. All four fields must
  // be present and non-empty, though the parent's value is ignored.
  const Case cases[] = {
      {"128-bit sampled", "4bf92f3577b34da6a3ce929d0e0e4736:00f067aa0ba902b7:0:1", true, kTraceHex,
       kSpanHex, true},
      {"64-bit ids padded", "a3ce929d0e0e4736:f067aa0ba902b7:0:0", true,
       "0000000000000000a3ce929d0e0e4736", "00f067aa0ba902b7", false},
      {"url-encoded, upper case", "A3CE929D0E0E4736%3A00F067AA0BA902B7%3A0%3A1", true,
       "0000000000000000a3ce929d0e0e4736", kSpanHex, true},
      {"debug means sampled", "1:2:0:2", true, "00000000000000000000000000000001",
       "0000000000000002", true},
      {"parent id ignored", "1:2:3:1", true, "00000000000000000000000000000001", "0000000000000002",
       true},
      {"zero trace id", "0:2:0:1", false},
      {"zero span id", "1:0:0:1", false},
      {"three fields", "1:2:1", false},
      {"five fields", "1:2:0:1:0", false},
      {"trace id too long", "14bf92f3577b34da6a3ce929d0e0e4736:2:0:1", false},
      {"not hex", "xyz:2:0:1", false},
      {"empty field", ":2:0:1", false},
      {"bad escape", "1%3:2:0:1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extracted got = extract(*JaegerPropagator(), MapCarrier{{"uber-trace-id", c.header}});
    ASSERT_EQ(got.found, c.found);
    if (!c.found) continue;
    EXPECT_EQ(got.traceID, c.traceID);
    EXPECT_EQ(got.spanID, c.spanID);
    EXPECT_EQ(got.sampled, c.sampled);
  }
}

TEST(JaegerPropagatorTest, InjectWritesWhatExtractReads) {
  // The parent field is 0 because Inject must write it that way for the header to come back
  // unchanged.
  MapCarrier in{{"uber-trace-id", std::string(kTraceHex) + ":" + kSpanHex + ":0:1"}};
  core::Context ctx = JaegerPropagator()->Extract(core::Context::Background(), in);
  MapCarrier out;
  JaegerPropagator()->Inject(ctx, out);
  EXPECT_EQ(out.Get("uber-trace-id"), in.Get("uber-trace-id"));
}

TEST(BaggageTest, ParsesMembersAndProperties) {
  struct Case {
    const char* header;
    bool valid;
    std::vector<BaggageMember> want;
  };
  // Spaces and tabs around names, values and properties are removed, so "p2 = x" becomes "p2=x".
  // Values are percent-decoded, and a repeated key keeps its last value. An empty header is valid
  // baggage without members, but an empty member between commas is an error, and one bad member
  // refuses the whole header.
  const Case cases[] = {
      {"userId=alice", true, {{"userId", "alice", {}}}},
      {" a = 1 ,\tb=2 ", true, {{"a", "1", {}}, {"b", "2", {}}}},
      {"k=v;prop1;p2 = x", true, {{"k", "v", {"prop1", "p2=x"}}}},
      {"city=S%C3%A3o%20Paulo", true, {{"city", "S\xC3\xA3o Paulo", {}}}},
      {"a=1,a=2", true, {{"a", "2", {}}}},
      {"a=", true, {{"a", "", {}}}},
      {"", true, {}},
      {"a=1,,b=2", false, {}},
      {"no-value", false, {}},
      {"bad key=1", false, {}},
      {"k=quo\"te", false, {}},
      {"k=back\\slash", false, {}},
      {"k=%zz", false, {}},
      {"k=v;bad prop", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    auto baggage = ParseBaggage(c.header);
    ASSERT_EQ(baggage.has_value(), c.valid);
    // A refused header gives no value, so there is nothing to dereference.
    if (c.valid) {
      EXPECT_EQ(baggage->members, c.want);
    }
  }
}

TEST(BaggageTest, LimitsRefuseTheWholeHeader) {
  std::string many;
  // The <= makes one member more than allowed, in the form "k0=v,k1=v" and so on.
  for (size_t i = 0; i <= kMaxBaggageMembers; ++i)
    many += (i ? ",k" : "k") + std::to_string(i) + "=v";
  EXPECT_FALSE(ParseBaggage(many).has_value());
  // The value alone has the maximum length, so "k=" takes the member two bytes over.
  EXPECT_FALSE(ParseBaggage("k=" + std::string(kMaxBaggageMemberBytes, 'v')).has_value());
}

TEST(BaggageTest, PropagatorRoundTripEncodesValues) {
  // The comma and the quotes would break the header if written raw, and the percent sign would be
  // taken for the start of an escape, so it becomes %25. The two UTF-8 bytes of the accented
  // letter are encoded one by one.
  Baggage baggage{{{"city", "São Paulo, \"SP\"", {"p"}}, {"n", "100%", {}}}};
  MapCarrier carrier;
  BaggagePropagator()->Inject(ContextWithBaggage(core::Context::Background(), baggage), carrier);
  EXPECT_EQ(carrier.Get("baggage"), "city=S%C3%A3o%20Paulo%2C%20%22SP%22;p,n=100%25");
  Baggage back =
      BaggageFromContext(BaggagePropagator()->Extract(core::Context::Background(), carrier));
  EXPECT_EQ(back.members, baggage.members);
}

TEST(NewTextMapPropagatorTest, ChoosesFormatsFromTheList) {
  struct Case {
    const char* list;
    std::vector<std::string> fields;
  };
  // Empty entries are skipped, and a list with nothing else in it selects the default, W3C trace
  // context plus baggage. Naming "w3c" gives the trace context alone. Fields follow the order of
  // the list.
  const Case cases[] = {
      {"", {"traceparent", "tracestate", "baggage"}},
      {",,", {"traceparent", "tracestate", "baggage"}},
      {"w3c", {"traceparent", "tracestate"}},
      {"jaeger", {"uber-trace-id"}},
      {",jaeger,", {"uber-trace-id"}},
      {"jaeger,w3c", {"uber-trace-id", "traceparent", "tracestate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    auto propagator = NewTextMapPropagator(c.list);
    ASSERT_TRUE(propagator.ok()) << propagator.error().message();
    EXPECT_EQ((*propagator)->Fields(), c.fields);
  }
}

TEST(NewTextMapPropagatorTest, RefusesUnknownFormats) {
  struct Case {
    const char* list;
    const char* want;
  };
  // Names must match exactly, so a leading space or upper case is refused. One unknown entry fails
  // the list even beside a valid one, and the message quotes it with control characters escaped.
  const Case cases[] = {
      {"b3", "unsupported OpenTelemetry propagator: \"b3\""},
      {"w3c, jaeger", "unsupported OpenTelemetry propagator: \" jaeger\""},
      {"W3C", "unsupported OpenTelemetry propagator: \"W3C\""},
      {"jaeger,x\ty", "unsupported OpenTelemetry propagator: \"x\\ty\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    auto propagator = NewTextMapPropagator(c.list);
    ASSERT_FALSE(propagator.ok());
    EXPECT_EQ(propagator.error().message(), c.want);
  }
}

TEST(NewTextMapPropagatorTest, CompositeAcceptsEitherFormatAndLaterWins) {
  auto propagator = NewTextMapPropagator("jaeger,w3c");
  ASSERT_TRUE(propagator.ok());
  // The two headers carry different span ids, so the id that comes out tells which format was
  // used.
  const std::string jaeger = "1:2:0:1";
  const std::string w3c = std::string("00-") + kTraceHex + "-" + kSpanHex + "-01";

  EXPECT_EQ(extract(**propagator, MapCarrier{{"uber-trace-id", jaeger}}).spanID,
            "0000000000000002");
  EXPECT_EQ(extract(**propagator, MapCarrier{{"traceparent", w3c}}).spanID, kSpanHex);
  // Formats run in list order, each on the context left by the one before. With both headers
  // valid, w3c comes second and replaces what jaeger found.
  EXPECT_EQ(
      extract(**propagator, MapCarrier{{"uber-trace-id", jaeger}, {"traceparent", w3c}}).spanID,
      kSpanHex);
  // A malformed later header does not undo an earlier valid one.
  EXPECT_EQ(
      extract(**propagator, MapCarrier{{"uber-trace-id", jaeger}, {"traceparent", "junk"}}).spanID,
      "0000000000000002");

  // The default pair carries baggage beside the trace context.
  auto byDefault = NewTextMapPropagator("");
  // Both headers go through one Extract call, so the span and the baggage must end up in the same
  // context without displacing each other.
  core::Context ctx = (*byDefault)
                          ->Extract(core::Context::Background(),
                                    MapCarrier{{"traceparent", w3c}, {"baggage", "a=1"}});
  EXPECT_TRUE(SpanContextFromContext(ctx).IsValid());
  EXPECT_EQ(BaggageFromContext(ctx).members.size(), 1u);
}

}  // namespace
}  // namespace orbiq::observability::tracing
