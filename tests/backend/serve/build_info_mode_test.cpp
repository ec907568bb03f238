#include "backend/serve/build_info_mode.h"

#include <gtest/gtest.h>

namespace orbiq::backend::serve {
namespace {

// The other fields stay at their defaults, which lets the JSON case show that unset fields are
// left out.
core::Result<observability::buildinfo::Info> versionOnly() {
  return observability::buildinfo::Info{.Version = "1.2.3"};
}
core::Result<observability::buildinfo::Info> complete() {
  return observability::buildinfo::Info{
      .Time = 1700000000000, .Version = "v2", .Repo = "r", .Branch = "main", .Hash = "abc"};
}
// The message comes back with "get build info: " in front, so the test below repeats this text
// exactly.
core::Result<observability::buildinfo::Info> none() {
  return core::NewError("build info was now set when this was compiled");
}

TEST(BuildInfoModeTest, PrintsTheVersionOrTheJson) {
  using Options = serve::CommandLineOptions;
  // With both options set the version wins and no JSON is printed. The JSON members follow a fixed
  // order from time to hash, and each output ends with a newline.
  const struct {
    Options options;
    BuildInfoSource source;
    std::string output;
  } cases[] = {
      {{.Version = true}, versionOnly, "1.2.3\n"},
      {{.BuildInfo = true}, versionOnly, "{\"version\":\"1.2.3\"}\n"},
      {{.BuildInfo = true, .Version = true}, versionOnly, "1.2.3\n"},
      {{.BuildInfo = true},
       complete,
       "{\"time\":1700000000000,\"version\":\"v2\",\"repo\":\"r\",\"branch\":\"main\","
       "\"hash\":\"abc\"}\n"},
  };
  for (const auto& c : cases) {
    auto output = buildInfoOutput(c.options, c.source);
    ASSERT_TRUE(output.ok()) << output.error().message();
    EXPECT_EQ(*output, c.output);
  }
}

TEST(BuildInfoModeTest, FailsWithoutAnInfoOptionOrWithoutInformation) {
  // Standalone alone asks for no output, so the call fails even though the source could answer.
  auto notEnabled = buildInfoOutput({.Standalone = true}, versionOnly);
  ASSERT_FALSE(notEnabled.ok());
  EXPECT_EQ(notEnabled.error().message(), "build info mode not enabled");

  // Both options have to pass on the failure of the source in the same way.
  for (serve::CommandLineOptions options :
       {serve::CommandLineOptions{.Version = true}, serve::CommandLineOptions{.BuildInfo = true}}) {
    auto missing = buildInfoOutput(options, none);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "get build info: build info was now set when this was compiled");
  }
}

}  // namespace
}  // namespace orbiq::backend::serve
