// The resource lists on MariaDB: a schema is a database there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog_test_util.h"
#include "support/databases.h"

namespace orbiq::plugin {
namespace {

using namespace testing;
using ::testing::Contains;
using ::testing::Not;

using CatalogMariadbTest = testsupport::MariadbDatabaseTest;

TEST_F(CatalogMariadbTest, SchemasTablesAndColumns) {
  // The server keeps tables between runs, so one left by an earlier run would make the create
  // fail.
  Exec("drop table if exists catalog_probe");
  // The backticks are needed because "when" is a reserved word. The list must give the bare name.
  Exec("create table catalog_probe(id int, `when` datetime, note text)");
  Catalog catalog = CatalogOf(db_);
  const auto ctx = core::Context::Background();
  const std::string database = testsupport::Env("ORBIQ_MARIADB_DATABASE");
  EXPECT_THAT(Names(catalog.Schemas(ctx, {})), Contains(database));
  EXPECT_THAT(Names(catalog.Schemas(ctx, {})), Contains("information_schema"));
  // Without a schema option the connection's own database is listed, so it must be the one named
  // in ORBIQ_MARIADB_DATABASE for both checks to agree.
  EXPECT_THAT(Names(catalog.Tables(ctx, {})), Contains("catalog_probe"));
  EXPECT_THAT(Names(catalog.Tables(ctx, {{"schema", database}})), Contains("catalog_probe"));
  EXPECT_THAT(Names(catalog.Tables(ctx, {{"schema", "information_schema"}})),
              Not(Contains("catalog_probe")));
  // Columns come in the order of the table, not sorted: "when" stands before "note".
  EXPECT_EQ(Names(catalog.Columns(ctx, {{"table", "catalog_probe"}})),
            (std::vector<std::string>{"id", "when", "note"}));
  // A name is a parameter, never SQL.
  EXPECT_EQ(Names(catalog.Columns(ctx, {{"table", "catalog_probe' or '1'='1"}})),
            std::vector<std::string>{});
  // Names turns an error into a single element, so the failure can be compared like a list.
  EXPECT_EQ(Names(catalog.Columns(ctx, {})),
            (std::vector<std::string>{"error: missing option \"table\""}));
}

}  // namespace
}  // namespace orbiq::plugin
