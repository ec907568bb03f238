/*
 * Lists schemas, tables or columns by running one catalog query suited to the connected database.
 * Each public method obtains the pool and hands it to list, which asks for the product name, maps
 * it to a dialect and lets queryFor pick the SQL. The flags returned with the SQL decide which
 * options are read and bound, schema before table. Rows are then collected into a ResourceList,
 * and a failure at any step is returned in place of a partial list.
 */
#include "plugin/catalog.h"

#include <string>
#include <vector>

#include "plugin/dialect.h"

namespace orbiq::plugin {

namespace {

enum class Kind { Schemas, Tables, Columns };

// The catalog query of a dialect, and whether it takes the schema and table as parameters.
struct CatalogQuery {
  // Points to a string literal, so copies of the struct need no ownership. The two flags must
  // match the number of "?" marks in the text, with the schema mark ahead of the table mark; list
  // binds by position.
  const char* sql;
  bool schemaParameter;
  bool tableParameter;
};

// Each query selects exactly one column, the name, because list scans rows into a single value. A
// new query must keep to that and set its flags to fit its placeholders.
CatalogQuery queryFor(Dialect dialect, Kind kind) {
  switch (dialect) {
    case Dialect::SQLite:
      // SQLite names no schema inside a parameter; its lists are those of "main".
      switch (kind) {
        case Kind::Schemas:
          // No flag is set, so a "schema" option given for SQLite is ignored here and in the two
          // queries below.
          return {"SELECT name FROM pragma_database_list ORDER BY seq", false, false};
        case Kind::Tables:
          return {
              "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT "
              "LIKE 'sqlite_%' ORDER BY name",
              false, false};
        case Kind::Columns:
          return {"SELECT name FROM pragma_table_info(?) ORDER BY cid", false, true};
      }
      break;
    case Dialect::MySQL:
      switch (kind) {
        case Kind::Schemas:
          return {"SELECT schema_name FROM information_schema.schemata ORDER BY 1", false, false};
        case Kind::Tables:
          // A null parameter falls back to the connection's current database. If none is selected,
          // DATABASE() is null too, the comparison matches nothing and the list is empty.
          return {
              "SELECT table_name FROM information_schema.tables WHERE table_schema = "
              "COALESCE(?, DATABASE()) ORDER BY 1",
              true, false};
        case Kind::Columns:
          return {
              "SELECT column_name FROM information_schema.columns WHERE table_schema = "
              "COALESCE(?, DATABASE()) AND table_name = ? ORDER BY ordinal_position",
              true, true};
      }
      break;
    case Dialect::Postgres:
      switch (kind) {
        case Kind::Schemas:
          // The cast turns the catalog's own identifier type into plain text.
          return {"SELECT schema_name::text FROM information_schema.schemata ORDER BY 1", false,
                  false};
        case Kind::Tables:
          // The cast gives the parameter a definite type, which a bare placeholder inside COALESCE
          // does not state.
          return {
              "SELECT table_name::text FROM information_schema.tables WHERE table_schema = "
              "COALESCE(CAST(? AS text), current_schema()) ORDER BY 1",
              true, false};
        case Kind::Columns:
          return {
              "SELECT column_name::text FROM information_schema.columns WHERE table_schema = "
              "COALESCE(CAST(? AS text), current_schema()) AND table_name = CAST(? AS text) "
              "ORDER BY ordinal_position",
              true, true};
      }
      break;
    case Dialect::SQLServer:
    case Dialect::Generic:
      switch (kind) {
        case Kind::Schemas:
          return {"SELECT schema_name FROM information_schema.schemata ORDER BY 1", false, false};
        case Kind::Tables:
          // With a null parameter table_schema is compared with itself, so the tables of every
          // schema are listed and a name found in two schemas appears twice.
          return {
              "SELECT table_name FROM information_schema.tables WHERE table_schema = "
              "COALESCE(?, table_schema) ORDER BY 1",
              true, false};
        case Kind::Columns:
          return {
              "SELECT column_name FROM information_schema.columns WHERE table_schema = "
              "COALESCE(?, table_schema) AND table_name = ? ORDER BY ordinal_position",
              true, true};
      }
      break;
  }
  // Reached only when no case above returned; it carries no SQL and asks for no parameters.
  return {"", false, false};
}

// An absent option and an empty one both become null, which is what lets COALESCE in the queries
// supply the default. An empty string bound as it is would be compared as a schema name.
data::Value option(const sqlengine::Options& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->second.empty()) return data::Null{};
  return it->second;
}

core::Result<sqlengine::ResourceList> list(const core::Context& ctx, sqldb::DB& pool, Kind kind,
                                           const sqlengine::Options& options) {
  ORBIQ_ASSIGN_OR_RETURN(std::string product, pool.DBMSName(ctx));
  const CatalogQuery q = queryFor(DialectOfProduct(product), kind);
  // Arguments are pushed in placeholder order, so the schema has to stay ahead of the table.
  std::vector<data::Value> args;
  if (q.schemaParameter) args.push_back(option(options, "schema"));
  if (q.tableParameter) {
    data::Value table = option(options, "table");
    // Unlike the schema, the table has no default, so the call ends here before any query is sent.
    if (std::holds_alternative<data::Null>(table)) {
      return core::NewError("missing option \"table\"");
    }
    args.push_back(std::move(table));
  }
  ORBIQ_ASSIGN_OR_RETURN(std::unique_ptr<sqldb::Rows> rows, pool.Query(ctx, q.sql, args));
  std::vector<std::string> names;
  // One slot, reused for each row; names are copied out before the next Scan.
  std::vector<data::Value> row(1);
  while (rows->Next()) {
    ORBIQ_RETURN_IF_ERROR(rows->Scan(row));
    // Text may arrive as bytes or as a string, and both are accepted. A value of another type,
    // such as null, is passed over without an error.
    if (const auto* bytes = std::get_if<data::Bytes>(&row[0])) {
      names.push_back(bytes->data);
    } else if (const auto* text = std::get_if<std::string>(&row[0])) {
      names.push_back(*text);
    }
  }
  // Next returns false at the end and after a failure alike; without this check a list cut short
  // would look complete.
  ORBIQ_RETURN_IF_ERROR(rows->Err());
  ORBIQ_RETURN_IF_ERROR(rows->Close());
  return sqlengine::ResourceList(std::move(names));
}

}  // namespace

core::Result<sqlengine::ResourceList> Catalog::Schemas(const core::Context& ctx,
                                                       const sqlengine::Options& options) {
  // The local shared_ptr keeps the pool alive while list works through a plain reference. An error
  // from pool_ is returned before any database work.
  ORBIQ_ASSIGN_OR_RETURN(std::shared_ptr<sqldb::DB> pool, pool_());
  return list(ctx, *pool, Kind::Schemas, options);
}

core::Result<sqlengine::ResourceList> Catalog::Tables(const core::Context& ctx,
                                                      const sqlengine::Options& options) {
  ORBIQ_ASSIGN_OR_RETURN(std::shared_ptr<sqldb::DB> pool, pool_());
  return list(ctx, *pool, Kind::Tables, options);
}

core::Result<sqlengine::ResourceList> Catalog::Columns(const core::Context& ctx,
                                                       const sqlengine::Options& options) {
  ORBIQ_ASSIGN_OR_RETURN(std::shared_ptr<sqldb::DB> pool, pool_());
  return list(ctx, *pool, Kind::Columns, options);
}

}  // namespace orbiq::plugin
