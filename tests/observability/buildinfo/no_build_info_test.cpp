// A program built without build information.
#include <gtest/gtest.h>

#include "observability/buildinfo/build_info.h"

namespace orbiq::observability::buildinfo {
namespace {

TEST(NoBuildInfoTest, GetBuildInfoFails) {
  auto info = GetBuildInfo();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().message(), "build info was now set when this was compiled");
}

}  // namespace
}  // namespace orbiq::observability::buildinfo
