/*
 * Drives SQLDatasource::CallResource with hand-built requests and checks the status, body and
 * headers that come back. An engine on a TestAdapter is asked first without a Completable, then
 * with one whose answers are fixed, then with a route of the test's own. The requests go through
 * the call helper, which collects what is sent and hands back the single response. Options parsed
 * from a request body end up in the Completable's last field, where a test can read them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sqlengine/datasource.h"
#include "support/engine_fakes.h"

namespace orbiq::sqlengine {
namespace {

using testing::newEngine;
using testing::settingsWithUID;
using testing::TestAdapter;

struct RecordingSender : backend::CallResourceResponseSender {
  core::Error Send(const backend::CallResourceResponse& r) override {
    sent.push_back(r);
    return {};
  }
  std::vector<backend::CallResourceResponse> sent;
};

// Gives one kind of answer per method: Schemas has no list at all, Tables has a list with
// characters that JSON output escapes, and Columns fails with a message naming the table it was
// asked for.
class ListCompletable : public Completable {
 public:
  core::Result<ResourceList> Schemas(const core::Context&, const Options& o) override {
    last = o;
    return ResourceList(std::nullopt);
  }
  core::Result<ResourceList> Tables(const core::Context&, const Options& o) override {
    last = o;
    return ResourceList(std::vector<std::string>{"a", "b<&>"});
  }
  core::Result<ResourceList> Columns(const core::Context&, const Options& o) override {
    last = o;
    return core::NewError("no such table: " + (o.count("table") ? o.at("table") : std::string()));
  }
  Options last;
};

// Expects CallResource to return no error and to send exactly once, so even a 400 or 404 must
// arrive as a response. If nothing was sent, an empty response is returned and the failed
// expectation reports it, instead of a read past the end of the vector.
backend::CallResourceResponse call(SQLDatasource& ds, std::string path, std::string body = "",
                                   std::string method = "GET") {
  backend::CallResourceRequest req;
  req.Path = std::move(path);
  req.Method = std::move(method);
  req.Body = std::move(body);
  RecordingSender sender;
  EXPECT_FALSE(ds.CallResource(core::Context::Background(), req, sender));
  EXPECT_EQ(sender.sent.size(), 1u);
  return sender.sent.empty() ? backend::CallResourceResponse{} : sender.sent[0];
}

TEST(RoutesTest, WithoutCompletableEveryRouteIsNotImplemented) {
  auto ds = newEngine(std::make_shared<TestAdapter>(), settingsWithUID("u"));
  // A path with and without its leading slash must reach the same route.
  for (std::string path : {"tables", "/schemas", "columns"}) {
    for (std::string method : {"GET", "POST"}) {
      // The broken JSON gets the same reply as an empty body: the absent Completable decides the
      // answer, not the body.
      for (std::string body : {"", "{}", "[not json"}) {
        SCOPED_TRACE(path + " " + method + " " + body);
        auto r = call(*ds, path, body, method);
        EXPECT_EQ(r.Status, 400);
        EXPECT_EQ(r.Body, "not implemented");
        EXPECT_TRUE(r.Headers.empty());
      }
    }
  }
  // A trailing slash or a further segment makes a different path, so these give 404 rather than
  // the 400 of a known route.
  for (std::string path : {"tables/", "other", "tables/x"}) {
    auto r = call(*ds, path);
    EXPECT_EQ(r.Status, 404);
    EXPECT_EQ(r.Body, "404 page not found\n");
  }
  EXPECT_EQ(ds->Tables(core::Context::Background(), {}).error(), ErrorNotImplemented);
}

TEST(RoutesTest, CompletableAnswers) {
  auto completable = std::make_shared<ListCompletable>();
  auto ds = newEngine(std::make_shared<TestAdapter>(), settingsWithUID("u"), nullptr,
                      [&](SQLDatasource& d) { d.Completable = completable; });
  struct Case {
    std::string path, body;
    int wantStatus;
    std::string wantBody;
    bool wantJSONType;
  };
  // An empty body counts as no options, just like "{}". A missing list is written as null, and
  // successful bodies end in a newline. JSON of the wrong shape is answered with 400 and plain
  // text.
  const std::vector<Case> cases = {
      {"tables", "{}", 200, "[\"a\",\"b\\u003c\\u0026\\u003e\"]\n", true},
      {"tables", "", 200, "[\"a\",\"b\\u003c\\u0026\\u003e\"]\n", true},
      {"schemas", R"({"database":"x"})", 200, "null\n", true},
      {"columns", R"({"table":"t"})", 400, "no such table: t", false},
      {"tables", "[]", 400, "json: cannot unmarshal array into value of type Options", false},
      {"tables", R"({"a":1})", 400, "json: cannot unmarshal number into value of type string",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto r = call(*ds, c.path, c.body, "POST");
    EXPECT_EQ(r.Status, c.wantStatus);
    EXPECT_EQ(r.Body, c.wantBody);
    if (c.wantJSONType) {
      EXPECT_EQ(r.Headers.at("Content-Type"), std::vector<std::string>{"application/json"});
    } else {
      EXPECT_EQ(r.Headers.count("Content-Type"), 0u);
    }
  }
  // Sent as GET, so a body is parsed for that method too. The columns case in the loop left
  // {"table":"t"} in last, so the check below can't pass on an old value.
  call(*ds, "schemas", R"({"database":"x"})");
  EXPECT_EQ(completable->last, (Options{{"database", "x"}}));
  // For a syntax error only the status and a non-empty message are required, not the wording.
  auto bad = call(*ds, "tables", "{bad");
  EXPECT_EQ(bad.Status, 400);
  EXPECT_FALSE(bad.Body.empty());
  EXPECT_EQ(ds->Tables(core::Context::Background(), {})->value().size(), 2u);
}

TEST(RoutesTest, CustomRoutesAreServed) {
  auto ds = newEngine(std::make_shared<TestAdapter>(), settingsWithUID("u"), nullptr,
                      [](SQLDatasource& d) {
                        // The key carries the leading slash while the request below asks for
                        // "version"; the handler still sees "/version" as its target, and PUT
                        // reaches it.
                        d.CustomRoutes["/version"] = [](backend::httpadapter::ResponseWriter& w,
                                                        const backend::httpadapter::Request& r) {
                          w.WriteHeader(201);
                          (void)w.Write(r.Method + " " + r.Target);
                        };
                      });
  auto r = call(*ds, "version", "", "PUT");
  EXPECT_EQ(r.Status, 201);
  EXPECT_EQ(r.Body, "PUT /version");
}

}  // namespace
}  // namespace orbiq::sqlengine
