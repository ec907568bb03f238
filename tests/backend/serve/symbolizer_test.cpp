/*
 * Looks up names for real code addresses in the test program and in a shared library, and for an
 * address that belongs to no function.
 */
#include "backend/serve/symbolizer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orbiq::backend::serve {

// Not exported: only the executable's own symbol table knows it.
__attribute__((noinline)) int symbolizerProbe(int x) { return x * 3 + 1; }

namespace {

TEST(SymbolizerTest, NamesFunctionsOfTheExecutableAndOfSharedLibraries) {
  const auto probe = reinterpret_cast<uintptr_t>(&symbolizerProbe);
  EXPECT_EQ(SymbolName(probe), "orbiq::backend::serve::symbolizerProbe(int)");
  // An address inside the function, past its first byte, still finds its name.
  EXPECT_EQ(SymbolName(probe + 1), "orbiq::backend::serve::symbolizerProbe(int)");

  auto libc = SymbolName(reinterpret_cast<uintptr_t>(&::qsort));
  ASSERT_TRUE(libc.has_value());
  // A C function's symbol carries no parameter list.
  EXPECT_EQ(*libc, "qsort");

  EXPECT_EQ(SymbolName(1), std::nullopt);
}

}  // namespace
}  // namespace orbiq::backend::serve
