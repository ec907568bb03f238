/*
 * Checks the functions behind the plugin handshake: the cookie test, the choice of a version from
 * the host's comma-separated list and the plugin's own versions, and the text of the handshake
 * line. Negotiation doesn't fail on a bad entry but reports it through a callback, so each case
 * compares the collected messages as well as the result.
 */
#include "backend/grpcplugin/handshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbiq::backend::grpcplugin {
namespace {

TEST(HandshakeTest, CookieMustMatchExactly) {
  EXPECT_TRUE(CookieMatches("datasource"));
  for (const char* value : {"", "Datasource", "datasource ", "datasourc"}) {
    EXPECT_FALSE(CookieMatches(value)) << value;
  }
  EXPECT_FALSE(CookieMatches(std::nullopt));
}

TEST(HandshakeTest, NegotiationPicksTheHighestCommonVersion) {
  struct Case {
    std::string host;
    std::vector<int> own;
    int version;
    std::vector<std::string> invalid;
  };
  // "+2" with {1, 2} shows that a plus sign is accepted, since the fallback would give 1. "5" with
  // {3, 2} gives 2, so the fallback is the smallest own version, not the first listed.
  const std::vector<Case> cases = {
      {"", {2}, 2, {}},
      {"2", {2}, 2, {}},
      {"1", {2}, 2, {}},  // no match: the lowest own version
      {"1,x", {2}, 2, {"server sent invalid plugin version \"x\"\n"}},
      {"+2", {1, 2}, 2, {}},
      {"1,2,3", {1, 2}, 2, {}},
      {"1", {1, 2}, 1, {}},
      {"5", {3, 2}, 2, {}},
      {" 2,2x,,99999999999999999999,",
       {1, 2},
       1,
       {"server sent invalid plugin version \" 2\"\n",
        "server sent invalid plugin version \"2x\"\n", "server sent invalid plugin version \"\"\n",
        "server sent invalid plugin version \"99999999999999999999\"\n",
        "server sent invalid plugin version \"\"\n"}},
      {"\"\n", {2}, 2, {"server sent invalid plugin version \"\\\"\\n\"\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::vector<std::string> invalid;
    NegotiatedVersion got = NegotiateVersion(
        c.host, c.own, [&](std::string_view message) { invalid.emplace_back(message); });
    EXPECT_EQ(got.version, c.version);
    EXPECT_EQ(got.protocol, "grpc");
    EXPECT_EQ(invalid, c.invalid);
  }
}

TEST(HandshakeTest, LineFormat) {
  // The separator before the last field stays when that field is empty.
  EXPECT_EQ(FormatHandshakeLine(2, "unix", "/tmp/plugin1234", "grpc", ""),
            "1|2|unix|/tmp/plugin1234|grpc|\n");
  EXPECT_EQ(FormatHandshakeLine(2, "tcp", "127.0.0.1:5000", "grpc", "MIIB"),
            "1|2|tcp|127.0.0.1:5000|grpc|MIIB\n");
}

}  // namespace
}  // namespace orbiq::backend::grpcplugin
