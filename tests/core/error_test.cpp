/*
 * Checks the Error value, an empty one meaning success, and the Result type and macros built on
 * it. Errors form a tree: Wrap and WrapPrefix add a node above one cause, and Join puts several
 * causes under one node. Is and FindIf search that tree from the outer node down to its causes.
 * Matching goes by the identity of a node or by its traits and not by message text, so several
 * cases use equal texts that must not match.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/result.h"

namespace orbiq::core {
namespace {

// This one shared object is the identity that the tests search for; another error with the same
// text is a different one.
const Error ErrorFixed = Error::New("fixed failure");

TEST(ErrorTest, EmptyIsSuccess) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");
  EXPECT_TRUE(ok.causes().empty());
  EXPECT_FALSE(ok.isJoin());
  EXPECT_FALSE(ok.cause());
}

TEST(ErrorTest, NewValuesAreDistinctIdentities) {
  Error a = Error::New("same");
  Error b = Error::New("same");
  // A copy keeps the identity of its source, so errors can be passed by value and still be
  // recognised.
  Error copy = a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a, copy);
  EXPECT_TRUE(Is(copy, a));
  EXPECT_FALSE(Is(b, a));
}

TEST(ErrorTest, WrapKeepsChainAndMessage) {
  // Wrap takes the whole message as given, so the cause's text has to be put in by hand.
  // WrapPrefix appends a colon and the cause's message itself.
  Error wrapped = Wrap("setup tracer: " + ErrorFixed.message(), ErrorFixed);
  EXPECT_EQ(wrapped.message(), "setup tracer: fixed failure");
  EXPECT_EQ(wrapped.cause(), ErrorFixed);
  EXPECT_TRUE(Is(wrapped, ErrorFixed));

  Error prefixed = WrapPrefix("Could not apply macros", wrapped);
  EXPECT_EQ(prefixed.message(), "Could not apply macros: setup tracer: fixed failure");
  EXPECT_TRUE(Is(prefixed, ErrorFixed));
  EXPECT_TRUE(Is(prefixed, wrapped));
  // The search runs from a wrapper to its causes and not upwards, so the inner error does not
  // contain the outer one.
  EXPECT_FALSE(Is(wrapped, prefixed));

  // An empty cause is left out: the node has no causes, and WrapPrefix adds no trailing colon.
  Error noCause = Wrap("alone", Error());
  EXPECT_TRUE(noCause.causes().empty());
  EXPECT_EQ(WrapPrefix("only prefix", Error()).message(), "only prefix");
}

TEST(ErrorTest, JoinSkipsEmptyAndJoinsWithLineBreaks) {
  Error a = Error::New("first");
  Error b = Wrap("second: fixed failure", ErrorFixed);
  EXPECT_FALSE(Join({}));
  // Joining nothing but successes gives success, so results can be collected and joined without
  // checking them first.
  EXPECT_FALSE(Join({Error(), Error()}));

  // One remaining error still gives a join node and is not returned as itself, so code must read
  // causes() here.
  Error single = Join({Error(), a});
  ASSERT_TRUE(single);
  EXPECT_TRUE(single.isJoin());
  EXPECT_EQ(single.message(), "first");
  EXPECT_FALSE(single.cause());  // a join has causes, not one cause
  ASSERT_EQ(single.causes().size(), 1u);

  Error joined = Join({a, Error(), b});
  EXPECT_EQ(joined.message(), "first\nsecond: fixed failure");
  EXPECT_EQ(joined.causes().size(), 2u);
  EXPECT_TRUE(Is(joined, a));
  EXPECT_TRUE(Is(joined, ErrorFixed));  // through the join, then a single cause

  // The path to the match is outer, the new join, joined, b and then ErrorFixed. The last check
  // has the same text under a new identity and finds nothing.
  Error outer = WrapPrefix("outer", Join({Error::New("x"), joined}));
  EXPECT_TRUE(Is(outer, ErrorFixed));
  EXPECT_FALSE(Is(outer, Error::New("fixed failure")));
}

TEST(ErrorTest, IsWithEmptyValues) {
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_FALSE(Is(ErrorFixed, Error()));
  EXPECT_FALSE(Is(Error(), ErrorFixed));
}

TEST(ErrorTest, TraitsAreFoundAnywhereInChain) {
  ErrorTraits refused;
  refused.connectionRefused = true;
  Error dial = Error::New("dial: connection refused", refused);
  Error chain = WrapPrefix("connect", Join({Error::New("other"), dial}));
  // FindIf returns the node that carries the trait, not the error it was called on, so the caller
  // can read that node's message and traits. With no match it returns an empty error.
  Error found = FindIf(chain, [](const ErrorTraits& t) { return t.connectionRefused; });
  EXPECT_EQ(found, dial);
  EXPECT_FALSE(FindIf(chain, [](const ErrorTraits& t) { return t.permissionDenied; }));

  struct Case {
    const char* name;
    Error err;
    bool deadline;
    bool canceled;
  };
  // The plain case has exactly the message of ErrorDeadlineExceeded and still does not count as a
  // deadline.
  const Case cases[] = {
      {"deadline itself", ErrorDeadlineExceeded, true, false},
      {"canceled itself", ErrorCanceled, false, true},
      {"wrapped deadline", WrapPrefix("query", ErrorDeadlineExceeded), true, false},
      {"joined canceled", Join({Error::New("a"), WrapPrefix("b", ErrorCanceled)}), false, true},
      {"plain", Error::New("context deadline exceeded"), false, false},
      {"success", Error(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDeadlineExceeded(c.err), c.deadline);
    EXPECT_EQ(IsCanceled(c.err), c.canceled);
  }
  EXPECT_TRUE(ErrorDeadlineExceeded.traits().timeout);
  EXPECT_EQ(ErrorDeadlineExceeded.message(), "context deadline exceeded");
  EXPECT_EQ(ErrorCanceled.message(), "context canceled");
}

TEST(ErrorTest, GrpcCodeTravelsOnNode) {
  ErrorTraits traits;
  traits.grpcCode = 14;
  Error status = Error::New("unavailable", traits);
  // The wrapper has no code of its own, so the value has to be read from the returned node.
  Error found = FindIf(WrapPrefix("call", status),
                       [](const ErrorTraits& t) { return t.grpcCode.has_value(); });
  ASSERT_TRUE(found);
  EXPECT_EQ(*found.traits().grpcCode, 14);
}

TEST(ErrorTest, ProgrammingErrorCarriesExactText) {
  try {
    throw ProgrammingError("unsupported FieldType");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "unsupported FieldType");
  }
}

// Result and the propagation macros.

Result<int> parsePositive(int v) {
  if (v <= 0) return Wrap("not positive", ErrorFixed);
  return v;
}

Error checkPositive(int v) {
  // A successful Result gives an empty error here, so control goes on to the final return.
  ORBIQ_RETURN_IF_ERROR(parsePositive(v).error());
  return {};
}

Result<int> doubled(int v) {
  // On failure the macro returns the error from this function before x is used: 4 gives 8, while
  // -4 leaves with "not positive".
  ORBIQ_ASSIGN_OR_RETURN(int x, parsePositive(v));
  return x * 2;
}

TEST(ResultTest, ValueOrError) {
  Result<int> good = parsePositive(3);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  Result<int> bad = parsePositive(-1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), ErrorFixed));
  // Reading the value of a failed Result is a programming error and throws. So does building a
  // Result from an empty Error, which would hold neither a value nor a failure.
  EXPECT_THROW(bad.value(), ProgrammingError);
  EXPECT_THROW((void)Result<int>{Error()}, ProgrammingError);

  Result<std::string> moved = std::string("text");
  // Calling value() on an rvalue lets the string be moved out of the Result.
  std::string taken = std::move(moved).value();
  EXPECT_EQ(taken, "text");
  EXPECT_EQ(Result<std::string>(std::string("abc"))->size(), 3u);
}

TEST(ResultTest, Macros) {
  EXPECT_FALSE(checkPositive(1));
  EXPECT_TRUE(Is(checkPositive(0), ErrorFixed));
  EXPECT_EQ(*doubled(4), 8);
  Result<int> failed = doubled(-4);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "not positive");
}

}  // namespace
}  // namespace orbiq::core
