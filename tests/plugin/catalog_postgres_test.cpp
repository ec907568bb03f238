// The resource lists on PostgreSQL (schemas, the current schema's tables, a table's columns).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog_test_util.h"
#include "support/databases.h"

namespace orbiq::plugin {
namespace {

using namespace testing;
using ::testing::Contains;
using CatalogPostgresTest = testsupport::PostgresDatabaseTest;

TEST_F(CatalogPostgresTest, SchemasTablesAndColumns) {
  // The table outlives the test on the server, so a leftover from an earlier run has to go first.
  Exec("drop table if exists catalog_probe");
  Exec("create table catalog_probe(id int, note text)");
  Catalog catalog = CatalogOf(db_);
  const auto ctx = core::Context::Background();
  EXPECT_THAT(Names(catalog.Schemas(ctx, {})), Contains("public"));
  // Contains rather than an exact list, because the database may hold other tables. The table is
  // created without a schema name and must show up both by default and under "public", so "public"
  // has to be the connection's current schema.
  EXPECT_THAT(Names(catalog.Tables(ctx, {})), Contains("catalog_probe"));
  EXPECT_THAT(Names(catalog.Tables(ctx, {{"schema", "public"}})), Contains("catalog_probe"));
  EXPECT_EQ(Names(catalog.Columns(ctx, {{"table", "catalog_probe"}})),
            (std::vector<std::string>{"id", "note"}));
}

}  // namespace
}  // namespace orbiq::plugin
