// The resource lists on SQLite (the "main" database's tables and columns).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog_test_util.h"
#include "support/databases.h"

namespace orbiq::plugin {
namespace {

using namespace testing;
using CatalogSqliteTest = testsupport::SqliteDatabaseTest;

TEST_F(CatalogSqliteTest, SchemasTablesAndColumns) {
  // Created as b, a, v but expected as a, b, v: the list is sorted by name and includes views. The
  // exact comparison also needs a database that starts out empty.
  Exec("create table b(x integer, y text)");
  Exec("create table a(z real)");
  Exec("create view v as select x from b");
  Catalog catalog = CatalogOf(db_);
  const auto ctx = core::Context::Background();
  EXPECT_EQ(Names(catalog.Schemas(ctx, {})), (std::vector<std::string>{"main"}));
  EXPECT_EQ(Names(catalog.Tables(ctx, {})), (std::vector<std::string>{"a", "b", "v"}));
  EXPECT_EQ(Names(catalog.Columns(ctx, {{"table", "b"}})), (std::vector<std::string>{"x", "y"}));
  // An unknown table gives an empty list and no error. An error would show as one "error: ..."
  // element.
  EXPECT_EQ(Names(catalog.Columns(ctx, {{"table", "nope"}})), std::vector<std::string>{});
}

}  // namespace
}  // namespace orbiq::plugin
