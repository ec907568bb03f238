/*
 * Checks that a mask built from a list of secrets replaces them in a text, whatever their case,
 * with eight asterisks, and that a mask without usable secrets leaves text alone.
 */
#include "core/secret_mask.h"

#include <gtest/gtest.h>

namespace orbiq::core {
namespace {

TEST(SecretMask, HidesEveryOccurrenceInAnyCase) {
  // The empty entry must be skipped, since an empty string matches at every position of a text.
  const SecretMask mask({"db.internal", "Reader", "", "db"});
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"could not translate host name \"db.internal\" to address",
       "could not translate host name \"********\" to address"},
      {"Access denied for user 'reader'@'10.0.0.1'",
       "Access denied for user '********'@'10.0.0.1'"},
      // The longer secret first: "db.internal" is hidden whole, not as "********.internal".
      {"DB.INTERNAL and db", "******** and ********"},
      {"nothing secret here", "nothing secret here"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mask.Apply(c.text), c.want) << c.text;
}

TEST(SecretMask, EmptyMaskChangesNothing) {
  EXPECT_TRUE(SecretMask().Empty());
  // Empty strings do not count as secrets.
  EXPECT_TRUE(SecretMask({"", ""}).Empty());
  EXPECT_EQ(SecretMask().Apply("db.internal"), "db.internal");
}

}  // namespace
}  // namespace orbiq::core
