/*
 * Runs HTTP handlers against in-memory requests and checks what the host would get back. Most
 * tests go through serve(), which wraps a handler in an HTTPResourceHandler, feeds it a
 * CallResourceRequest and returns the messages a RecordingSender stored. The tests follow a call
 * in order: building the Request from path and URL, refusing bad input before the handler runs,
 * then turning writes and flushes into response messages. Failed sends, exact-path routing and
 * content type detection come last.
 */
#include "backend/httpadapter/resource_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/httpadapter/router.h"

namespace orbiq::backend::httpadapter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Stores the message before answering with failWith, so an attempted send is visible even when it
// is made to fail. The default failWith tests as false, which means success.
struct RecordingSender : CallResourceResponseSender {
  core::Error Send(const CallResourceResponse& response) override {
    sent.push_back(response);
    return failWith;
  }
  std::vector<CallResourceResponse> sent;
  core::Error failWith;
};

// GET passes the adapter's method check; tests that need another method overwrite it afterwards.
CallResourceRequest requestFor(std::string path, std::string url = "") {
  CallResourceRequest req;
  req.Path = std::move(path);
  req.URL = std::move(url);
  req.Method = "GET";
  return req;
}

// Runs one handler for one request and returns what the host would receive.
std::vector<CallResourceResponse> serve(Handler handler, const CallResourceRequest& req) {
  RecordingSender sender;
  HTTPResourceHandler adapter(std::move(handler));
  // This has to be EXPECT, because ASSERT contains a bare return and does not compile in a
  // function that returns a value.
  EXPECT_FALSE(adapter.CallResource(core::Context::Background(), req, sender));
  return sender.sent;
}

// The target is the path with one leading slash plus the raw query of the URL, whose own path is
// dropped: "tables" with "/api/x?a=1&b=2" gives "/tables?a=1&b=2". Percent escapes are decoded in
// Path but kept in Target, so "a%20b" is seen as "/a b" and "/a%20b". A malformed escape in the
// query passes through unchanged.
TEST(ResourceHandlerTest, BuildsTheTargetFromPathAndRawQuery) {
  struct Case {
    std::string path, url, wantTarget, wantPath, wantQuery;
  };
  const std::vector<Case> cases = {
      {"tables", "/api/x?a=1&b=2", "/tables?a=1&b=2", "/tables", "a=1&b=2"},
      {"/tables", "", "/tables", "/tables", ""},
      {"", "", "/", "/", ""},
      {"a%20b", "http://host/p?q=%zz", "/a%20b?q=%zz", "/a b", "q=%zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.url);
    Request seen;
    // The handler copies the request, so the checks below do not depend on the adapter's own
    // object still existing.
    serve([&](ResponseWriter&, const Request& r) { seen = r; }, requestFor(c.path, c.url));
    EXPECT_EQ(seen.Target, c.wantTarget);
    EXPECT_EQ(seen.Path, c.wantPath);
    EXPECT_EQ(seen.RawQuery, c.wantQuery);
  }
}

// The caller's identity is not a field of Request. It travels in r.Context and is read back
// through PluginConfigFromContext and UserFromContext.
TEST(ResourceHandlerTest, PassesMethodHeadersBodyAndCallIdentity) {
  CallResourceRequest req = requestFor("x");
  req.Method = "POST";
  req.Headers = {{"x-lower", {"a", "b"}}, {"Accept", {"c"}}};
  req.Body = "{}";
  req.PluginContext.OrgID = 3;
  req.PluginContext.User = std::make_shared<User>(User{"jo", "Jo", "", "Admin"});

  Request seen;
  // The starting values differ from the expected 3 and "jo", so a context that lacks the plugin
  // data fails the checks below.
  int64_t orgID = 0;
  std::string login;
  serve(
      [&](ResponseWriter&, const Request& r) {
        seen = r;
        if (const PluginContext* pc = PluginConfigFromContext(r.Context)) orgID = pc->OrgID;
        if (auto user = UserFromContext(r.Context)) login = user->Login;
      },
      req);
  EXPECT_EQ(seen.Method, "POST");
  EXPECT_EQ(seen.Header.at("x-lower"), (std::vector<std::string>{"a", "b"}));  // case kept
  EXPECT_EQ(seen.Header.at("Accept"), std::vector<std::string>{"c"});
  // Stops the test here if there is no body, since dereferencing an empty optional is undefined.
  ASSERT_TRUE(seen.Body.has_value());
  EXPECT_EQ(*seen.Body, "{}");
  EXPECT_EQ(orgID, 3);
  EXPECT_EQ(login, "jo");

  // seen still holds the "{}" body, so the next check passes only if this handler runs and its
  // request replaces the old one.
  serve([&](ResponseWriter&, const Request& r) { seen = r; }, requestFor("x"));
  EXPECT_FALSE(seen.Body.has_value()) << "an empty body is no body";
}

// The URL is checked although the handler's path comes from the Path field, which is a valid "x"
// in each row. An empty wantError marks the row that must be accepted.
TEST(ResourceHandlerTest, RefusesBadURLsAndMethodsBeforeTheHandlerRuns) {
  struct Case {
    std::string url, method, wantError;
  };
  // The message quotes the URL with control bytes escaped. In "/a%4" the escape is cut short by
  // the end of the text, so just "%4" is reported. "1a:b" has no scheme, since a scheme cannot
  // begin with a digit, and its colon therefore counts against the first path segment.
  const std::vector<Case> cases = {
      {"/a\x01", "GET", "parse \"/a\\x01\": net/url: invalid control character in URL"},
      {":x", "GET", "parse \":x\": missing protocol scheme"},
      {"/a%zz", "GET", "parse \"/a%zz\": invalid URL escape \"%zz\""},
      {"/a%4", "GET", "parse \"/a%4\": invalid URL escape \"%4\""},
      {"a:b/c", "GET", ""},  // a scheme, not a colon in a relative path
      {"1a:b", "GET", "parse \"1a:b\": first path segment in URL cannot contain colon"},
      {"/ok", "BAD METHOD", "net/http: invalid method \"BAD METHOD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.method);
    CallResourceRequest req = requestFor("x", c.url);
    req.Method = c.method;
    bool ran = false;
    RecordingSender sender;
    HTTPResourceHandler adapter([&](ResponseWriter&, const Request&) { ran = true; });
    core::Error err = adapter.CallResource(core::Context::Background(), req, sender);
    if (c.wantError.empty()) {
      EXPECT_FALSE(err);
      EXPECT_TRUE(ran);
      continue;
    }
    EXPECT_EQ(err.message(), c.wantError);
    EXPECT_FALSE(ran);
    // A refusal reaches the caller as the returned error alone, with no response message beside
    // it.
    EXPECT_THAT(sender.sent, IsEmpty());
  }
}

// The first message carries status and headers, and a later one has status 0 and no headers. A
// handler that sets no status gets 200, even if it writes nothing at all.
TEST(ResponseWriterTest, MessagesFollowWritesAndFlushes) {
  struct Case {
    std::string name;
    Handler handler;
    std::vector<CallResourceResponse> want;
  };
  const std::vector<Case> cases = {
      {"status and body, no sniffing after WriteHeader",
       [](ResponseWriter& w, const Request&) {
         // This fixes the headers, so the Write that follows can no longer add a Content-Type and
         // the header map stays empty.
         w.WriteHeader(400);
         (void)w.Write("bad");
       },
       {{400, {}, "bad"}}},
      {"sniffed content type",
       [](ResponseWriter& w, const Request&) { (void)w.Write("{\"a\":1}"); },
       {{200, {{"Content-Type", {"text/plain; charset=utf-8"}}}, "{\"a\":1}"}}},
      {"explicit content type wins",
       [](ResponseWriter& w, const Request&) {
         // The body "<html>" would be detected as text/html, so finding JSON in the message shows
         // that the handler's own value was kept.
         w.Header()["Content-Type"] = {"application/json"};
         (void)w.Write("<html>");
       },
       {{200, {{"Content-Type", {"application/json"}}}, "<html>"}}},
      {"transfer encoding stops sniffing",
       [](ResponseWriter& w, const Request&) {
         w.Header()["Transfer-Encoding"] = {"chunked"};
         (void)w.Write("x");
       },
       {{200, {{"Transfer-Encoding", {"chunked"}}}, "x"}}},
      {"nothing written", [](ResponseWriter&, const Request&) {}, {{200, {}, ""}}},
      {"flush splits messages",
       [](ResponseWriter& w, const Request&) {
         (void)w.Write("a");
         // The cast to a reference throws std::bad_cast if the writer does not implement Flusher,
         // which would fail the test.
         dynamic_cast<Flusher&>(w).Flush();
         (void)w.Write("b");
       },
       {{200, {{"Content-Type", {"text/plain; charset=utf-8"}}}, "a"}, {0, {}, "b"}}},
      {"empty flushes after the first send nothing, late headers are lost",
       [](ResponseWriter& w, const Request&) {
         // The first flush commits status 200 and the empty headers as one message. The second has
         // nothing to add, and X-Late and status 500 come after that commit.
         dynamic_cast<Flusher&>(w).Flush();
         dynamic_cast<Flusher&>(w).Flush();
         w.Header()["X-Late"] = {"1"};
         w.WriteHeader(500);
       },
       {{200, {}, ""}}},
      {"second WriteHeader ignored",
       [](ResponseWriter& w, const Request&) {
         w.WriteHeader(201);
         w.WriteHeader(500);
       },
       {{201, {}, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = serve(c.handler, requestFor("x"));
    // Must stop on a mismatch, because the loop indexes want by the size of sent.
    ASSERT_EQ(sent.size(), c.want.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].Status, c.want[i].Status);
      EXPECT_EQ(sent[i].Headers, c.want[i].Headers);
      EXPECT_EQ(sent[i].Body, c.want[i].Body);
    }
  }
}

TEST(ResponseWriterTest, SendFailuresAreLoggedNotReturned) {
  std::vector<std::string> lines;
  auto logger =
      observability::log::NewLineLogger([&](std::string_view line) { lines.emplace_back(line); });
  RecordingSender sender;
  sender.failWith = core::NewError("stream closed");
  HTTPResourceHandler adapter([](ResponseWriter& w, const Request&) { (void)w.Write("x"); },
                              logger);
  EXPECT_FALSE(adapter.CallResource(core::Context::Background(), requestFor("x"), sender));
  ASSERT_EQ(lines.size(), 1u);
  // Matching fragments of the JSON line leaves its other fields and their order open.
  EXPECT_THAT(lines[0], HasSubstr("\"@level\":\"error\""));
  EXPECT_THAT(lines[0], HasSubstr("\"@message\":\"Failed to send resource response\""));
  EXPECT_THAT(lines[0], HasSubstr("\"error\":\"stream closed\""));
}

// The lookup compares whole paths after the adapter has added the leading slash, so "tables" finds
// "/tables" while "tables/" does not. The refused second registration leaves the first handler in
// place: the second writes nothing, yet the cases still get the body "tables".
TEST(RouterTest, MatchesExactPathsWithAnyMethod) {
  Router router;
  ASSERT_FALSE(
      router.Handle("/tables", [](ResponseWriter& w, const Request&) { (void)w.Write("tables"); }));
  EXPECT_EQ(router.Handle("/tables", [](ResponseWriter&, const Request&) {}).message(),
            "http: multiple registrations for /tables");

  struct Case {
    std::string path, method;
    int wantStatus;
    std::string wantBody;
  };
  const std::vector<Case> cases = {
      {"tables", "GET", 200, "tables"},
      {"tables", "DELETE", 200, "tables"},
      {"tables/", "GET", 404, "404 page not found\n"},
      {"tables/x", "GET", 404, "404 page not found\n"},
      {"other", "POST", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.method);
    CallResourceRequest req = requestFor(c.path);
    req.Method = c.method;
    auto sent = serve(router.AsHandler(), req);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Status, c.wantStatus);
    EXPECT_EQ(sent[0].Body, c.wantBody);
    if (c.wantStatus == 404) {
      EXPECT_THAT(sent[0].Headers.at("Content-Type"), ElementsAre("text/plain; charset=utf-8"));
    }
  }
}

TEST(SniffTest, DetectsContentTypes) {
  using namespace std::string_literals;
  struct Case {
    std::string data, want;
  };
  // Rows with NUL bytes use the s suffix to keep their full length; a plain literal would end at
  // the first NUL, turning the "abc", NUL, "def" row into plain "abc". That literal is split
  // because d, e and f are hex digits and would be read as part of the \x00 escape. The last row
  // puts its NUL at index 600, past the 512 bytes that are examined.
  const std::vector<Case> cases = {
      {"", "text/plain; charset=utf-8"},
      {"[\"a\",\"b\"]\n", "text/plain; charset=utf-8"},
      {"  <HtMl><body>", "text/html; charset=utf-8"},
      {"<!-- x -->", "text/html; charset=utf-8"},
      {"<htmlx>", "text/plain; charset=utf-8"},  // no blank or ">" after the tag name
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
      {"\x89PNG\x0D\x0A\x1A\x0A\x00"s, "image/png"},
      {"GIF89a...", "image/gif"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp42isom"s,
       "video/mp4"},
      {"abc\x00"
       "def"s,
       "application/octet-stream"},
      {std::string(600, 'a') + '\x00', "text/plain; charset=utf-8"},  // beyond 512 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(DetectContentType(c.data), c.want);
  }
}

}  // namespace
}  // namespace orbiq::backend::httpadapter
