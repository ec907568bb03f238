/*
 * Pins down how status codes are judged and named, and how an error is turned into a status.
 * Classification goes by the traits an error carries and by its chain of causes, not by its
 * message text. The error cases are built from a few base errors that are then wrapped or joined,
 * to show which layers the classification sees through.
 */
#include "backend/http_status.h"

#include <gtest/gtest.h>

#include "core/context.h"

namespace orbiq::backend {
namespace {

TEST(StatusTest, ValidityAndReasonPhrases) {
  // Valid codes run from 100 to 599 inclusive. The phrase is independent of that: 299 and 418 are
  // valid yet get the fallback text, as do codes outside the range.
  const std::vector<std::tuple<int, bool, std::string_view>> cases = {
      {0, false, "Internal Server Error"},
      {99, false, "Internal Server Error"},
      {100, true, "Continue"},
      {200, true, "OK"},
      {299, true, "Internal Server Error"},
      {401, true, "Unauthorized"},
      {418, true, "Internal Server Error"},
      {502, true, "Bad Gateway"},
      {504, true, "Gateway Timeout"},
      {599, true, "Internal Server Error"},
      {600, false, "Internal Server Error"},
      {-1, false, "Internal Server Error"},
  };
  for (const auto& [code, valid, phrase] : cases) {
    Status s(code);
    EXPECT_EQ(s.IsValid(), valid) << code;
    EXPECT_EQ(s.String(), phrase) << code;
  }
}

// The default cause is an empty error, meaning no cause, so one helper builds both leaf errors and
// wrappers.
core::Error withTraits(std::string message, core::ErrorTraits traits, core::Error cause = {}) {
  return core::Wrap(std::move(message), std::move(cause), traits);
}

TEST(StatusFromErrorTest, ClassifiesOnTraits) {
  core::ErrorTraits timeout;
  timeout.timeout = true;
  core::ErrorTraits permission;
  permission.permissionDenied = true;
  core::ErrorTraits refused;
  refused.connectionRefused = true;
  core::ErrorTraits network;
  network.networkOperation = true;
  core::ErrorTraits url;
  url.urlError = true;
  core::ErrorTraits wrapper;
  wrapper.systemWrapper = true;

  const core::Error plain = core::NewError("plain");
  const core::Error ioTimeout = withTraits("i/o timeout", timeout);
  const core::Error eacces = withTraits("permission denied", permission);
  const core::Error econnrefused = withTraits("connection refused", refused);

  struct Case {
    std::string name;
    core::Error err;
    int want;
  };
  // Where layers disagree, the outer url error wins over the timeout inside it and gives 502.
  // Joins are treated unevenly: a refused connection is found beside another error, but a timeout
  // counts only when it is the sole member. Success and cancellation both end at 500.
  const std::vector<Case> cases = {
      {"plain message, no cause", plain, 500},
      {"success", core::Error(), 500},
      {"expired deadline", core::ErrorDeadlineExceeded, 504},
      {"wraps expired deadline", core::WrapPrefix("query", core::ErrorDeadlineExceeded), 504},
      {"i/o timeout in a syscall wrapper", withTraits("read", wrapper, ioTimeout), 504},
      {"permission denied", eacces, 401},
      {"wraps permission denied twice", core::WrapPrefix("a", core::WrapPrefix("b", eacces)), 401},
      {"permission denied in a path wrapper", withTraits("open /x", wrapper, eacces), 401},
      {"wraps ECONNREFUSED", core::WrapPrefix("dial", econnrefused), 502},
      {"network operation", withTraits("dial tcp", network), 502},
      {"url error around a timeout", withTraits("Get \"x\"", url, ioTimeout), 502},
      {"refused inside a join", core::Join({plain, econnrefused}), 502},
      {"joins a timeout with another error", core::Join({ioTimeout, plain}), 500},
      {"joins one timeout", core::Join({ioTimeout}), 500},
      {"canceled", core::ErrorCanceled, 500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusFromError(c.err).Code(), c.want) << c.name;
  }
  // The one-level guess alone does not look through plain wrapping.
  EXPECT_EQ(guessErrorStatus(core::WrapPrefix("query", core::ErrorDeadlineExceeded)).Code(), 500);
  // Passed directly, the same deadline error is recognized, so the 504 for its wrapped form in the
  // table comes from statusFromError looking further down the chain.
  EXPECT_EQ(guessErrorStatus(core::ErrorDeadlineExceeded).Code(), 504);
}

}  // namespace
}  // namespace orbiq::backend
