/*
 * Checks how HTTP headers are stored, looked up and removed in backend requests. Query and health
 * requests keep them in a map of single strings, where most names carry an "http_" prefix, while
 * resource requests keep a list of values per name. In both forms a lookup compares canonical
 * names, so spelling differences in case do not matter, but the stored key keeps the caller's
 * spelling. Several tests reuse one request, so their steps depend on the order in which they run.
 */
#include "backend/http_headers.h"

#include <gtest/gtest.h>

#include "backend/call_resource.h"
#include "backend/check_health.h"
#include "backend/query_data.h"

namespace orbiq::backend {
namespace {

// A letter is raised at the start and after each hyphen, and lowered elsewhere; "_" and "." start
// no new part, so "x_y.z~!" becomes "X_y.z~!". In "1a-b2" the digit takes the first position,
// which leaves "a" in lower case.
TEST(CanonicalHeaderKeyTest, Forms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x-custom-id", "X-Custom-Id"},
      {"ACCEPT-ENCODING", "Accept-Encoding"},
      {"content-type", "Content-Type"},
      {"x--y", "X--Y"},
      {"-x", "-X"},
      {"1a-b2", "1a-B2"},
      {"x_y.z~!", "X_y.z~!"},
      {"", ""},
      {"with space", "with space"},  // not a token: unchanged
      {"x:y", "x:y"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // non-ASCII bytes: unchanged
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
}

TEST(StringMapHeadersTest, ForwardedHeadersOnly) {
  // Three names pass without a prefix in any case. Others need the exact lower-case "http_", which
  // is cut off before canonicalizing, so a bare "http_" yields an empty name.
  StringHeaders headers = {
      {"authorization", "Bearer t"}, {"x-id-token", "id"},  {"COOKIE", "c=1"},
      {"http_x-test", "a"},          {"http_", "empty"},    {"X-Other", "ignored"},
      {"HTTP_x-upper", "ignored"},   {"http", "too short"},
  };
  HTTPHeaders want = {
      {"Authorization", {"Bearer t"}},
      {"X-Id-Token", {"id"}},
      {"Cookie", {"c=1"}},
      {"X-Test", {"a"}},
      {"", {"empty"}},
  };
  EXPECT_EQ(getHTTPHeadersFromStringMap(headers), want);
}

// Query and health requests share the string-map accessors.
template <class Request>
class StringMapAccessorsTest : public ::testing::Test {};
using StringMapRequests = ::testing::Types<QueryDataRequest, CheckHealthRequest>;
TYPED_TEST_SUITE(StringMapAccessorsTest, StringMapRequests);

TYPED_TEST(StringMapAccessorsTest, SetGetDelete) {
  TypeParam req;
  EXPECT_EQ(req.GetHTTPHeader("X-Test"), "");
  EXPECT_TRUE(req.GetHTTPHeaders().empty());
  req.DeleteHTTPHeader("X-Test");  // nothing to remove

  req.SetHTTPHeader("X-Test", "a");
  // The key is the prefix plus the name as given, not its canonical form, and setting it again
  // replaces the value.
  EXPECT_EQ(req.Headers, (StringHeaders{{"http_X-Test", "a"}}));
  EXPECT_EQ(req.GetHTTPHeader("x-test"), "a");
  req.SetHTTPHeader("X-Test", "b");
  EXPECT_EQ(req.Headers, (StringHeaders{{"http_X-Test", "b"}}));

  req.Headers["Authorization"] = "Bearer t";
  EXPECT_EQ(req.GetHTTPHeader("authorization"), "Bearer t");
  EXPECT_EQ(req.GetHTTPHeaders(),
            (HTTPHeaders{{"Authorization", {"Bearer t"}}, {"X-Test", {"b"}}}));

  // The differently cased name still finds "http_X-Test", and the unprefixed entry stays.
  req.DeleteHTTPHeader("X-TEST");
  EXPECT_EQ(req.Headers, (StringHeaders{{"Authorization", "Bearer t"}}));
  req.DeleteHTTPHeader("AUTHORIZATION");
  EXPECT_TRUE(req.Headers.empty());
}

TEST(StringMapHeadersTest, DeleteRemovesOnlyTheFirstMatch) {
  // "Http_x-a" and "http_x-a" share the canonical form "Http_x-A" of "http_" + "x-a"; "x-a"
  // matches the key itself. Each call removes the first match in map order only.
  StringHeaders headers = {{"Http_x-a", "1"}, {"http_x-a", "2"}, {"x-a", "3"}};
  deleteHTTPHeaderInStringMap(headers, "x-a");
  EXPECT_EQ(headers, (StringHeaders{{"http_x-a", "2"}, {"x-a", "3"}}));
  deleteHTTPHeaderInStringMap(headers, "X-A");
  EXPECT_EQ(headers, (StringHeaders{{"x-a", "3"}}));
  deleteHTTPHeaderInStringMap(headers, "x-b");
  EXPECT_EQ(headers, (StringHeaders{{"x-a", "3"}}));
  deleteHTTPHeaderInStringMap(headers, "X-a");
  EXPECT_TRUE(headers.empty());
}

TEST(ResourceHeadersTest, MultiValuedAccessors) {
  CallResourceRequest req;
  EXPECT_EQ(req.GetHTTPHeader("Accept"), "");
  req.DeleteHTTPHeader("Accept");

  req.Headers = {{"accept", {"a"}}, {"Accept", {"b", "c"}}, {"x-empty", {}}};
  HTTPHeaders merged = req.GetHTTPHeaders();
  // "accept" and "Accept" merge into one name with 1 + 2 = 3 values; "x-empty" keeps its place
  // although it has none.
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged["Accept"].size(), 3u);  // order follows map order
  EXPECT_EQ(req.GetHTTPHeader("X-Empty"), "");

  req.SetHTTPHeader("x-new", "v");
  EXPECT_EQ(req.Headers["x-new"], std::vector<std::string>{"v"});
  EXPECT_EQ(req.GetHTTPHeader("X-NEW"), "v");

  req.DeleteHTTPHeader("ACCEPT");  // removes one entry, and stops
  // Four entries drop to three. The single value left under Accept shows that the two-value
  // "Accept" went first and "accept" remains for the next call.
  EXPECT_EQ(req.Headers.size(), 3u);
  EXPECT_EQ(req.GetHTTPHeaders()["Accept"].size(), 1u);
  req.DeleteHTTPHeader("accept");
  EXPECT_EQ(req.GetHTTPHeader("Accept"), "");
}

}  // namespace
}  // namespace orbiq::backend
