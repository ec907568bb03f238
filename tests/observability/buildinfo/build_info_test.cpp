/*
 * Checks how build details are written to JSON and read back, and that a binary built from a git
 * tree carries them. The JSON tests need nothing from outside, while the last test skips itself
 * when embedding is off or no commit can be found.
 */
#include "observability/buildinfo/build_info.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orbiq::observability::buildinfo {
namespace {

TEST(BuildInfoJsonTest, MarshalLeavesOutZeroFieldsAndKeepsFieldOrder) {
  struct Case {
    const char* name;
    Info info;
    const char* want;
  };
  const Case cases[] = {
      {"empty", {}, "{}"},
      {"version only", {.Version = "1.2.3"}, R"({"version":"1.2.3"})"},
      {"every field",
       {.Time = 1700000000000,
        .Version = "v1",
        .Repo = "https://example.com/r.git",
        .Branch = "main",
        .Hash = "abc",
        .Build = 7,
        .PR = 12},
       R"({"time":1700000000000,"version":"v1","repo":"https://example.com/r.git",)"
       R"("branch":"main","hash":"abc","build":7,"pr":12})"},
      {"escapes", {.Branch = "a\"<b>"}, R"({"branch":"a\"\u003cb\u003e"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MarshalInfo(c.info), c.want);
  }
}

TEST(BuildInfoJsonTest, ParseRoundTripsAndMatchesKeysIgnoringCase) {
  // "TIME" and "Repo" match despite their case, the unknown key "x" is ignored, and a null branch
  // leaves the field empty, so it is missing when written again.
  auto info = ParseInfo(
      R"({"TIME":5,"version":"1.0","Repo":"r","branch":null,"hash":"h","build":2,"pr":3,"x":1})");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->Time, 5);
  EXPECT_EQ(info->Version, "1.0");
  EXPECT_EQ(info->Repo, "r");
  EXPECT_EQ(info->Branch, "");
  EXPECT_EQ(info->Hash, "h");
  EXPECT_EQ(info->Build, 2);
  EXPECT_EQ(info->PR, 3);
  EXPECT_EQ(MarshalInfo(*info),
            R"({"time":5,"version":"1.0","repo":"r","hash":"h","build":2,"pr":3})");
}

TEST(BuildInfoJsonTest, ParseFailures) {
  struct Case {
    const char* json;
    const char* want;  // empty: any reader message
  };
  const Case cases[] = {
      {R"({"version":1})", "json: cannot unmarshal number into field Info.version of type string"},
      {R"({"time":"now"})", "json: cannot unmarshal string into field Info.time of type int64"},
      {"[1]", "json: cannot unmarshal array into value of type Info"},
      {"{", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto info = ParseInfo(c.json);
    ASSERT_FALSE(info.ok());
    // The reader's wording for broken JSON is not fixed here; it just must not be empty.
    if (*c.want) {
      EXPECT_EQ(info.error().message(), c.want);
    }
    EXPECT_FALSE(info.error().message().empty());
  }
}

bool isGitWorkTree(const std::string& dir) {
  // The exit status is zero only if HEAD names a commit, so a new repository without commits does
  // not count.
  std::string command = "git -C '" + dir + "' rev-parse --verify -q HEAD >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST(BuildInfoTest, EmbeddedFromTheSourceTree) {
  if (!ORBIQ_EMBED_BUILD_INFO) GTEST_SKIP() << "built with ORBIQ_EMBED_BUILD_INFO=OFF";
  if (!isGitWorkTree(ORBIQ_SOURCE_DIR)) GTEST_SKIP() << "the source tree is not a git work tree";
  auto info = GetBuildInfo();
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->Hash.size(), 40u);
  EXPECT_EQ(info->Hash.find_first_not_of("0123456789abcdef"), std::string::npos) << info->Hash;
  EXPECT_FALSE(info->Version.empty());
  // The present time in seconds is about 1.7e9 and would fail this bound.
  EXPECT_GT(info->Time, 1'000'000'000'000);  // milliseconds, not seconds
}

}  // namespace
}  // namespace orbiq::observability::buildinfo
