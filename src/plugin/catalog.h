// Catalog: the schema, table and column lists of the resource routes, read from the connected
// database's own catalog (information_schema, or SQLite's sqlite_master and pragmas), chosen by
// the product the pool's connections name. What a "schema" is follows the database: a schema of
// PostgreSQL or SQL Server, a database of MySQL and MariaDB (the two are one there), an attached
// database of SQLite ("main", ...). Options: "schema" (default: the connection's current one)
// and, for columns, "table". Safe for concurrent calls; names travel as statement parameters,
// never as SQL text.
#pragma once

#include <functional>
#include <memory>

#include "core/context.h"
#include "core/result.h"
#include "sqldb/db.h"
#include "sqlengine/completable.h"

namespace orbiq::plugin {

class Catalog : public sqlengine::Completable {
 public:
  // `pool` gives the data source's pool for each call (the engine's default one).
  using PoolFunc = std::function<core::Result<std::shared_ptr<sqldb::DB>>()>;
  explicit Catalog(PoolFunc pool) : pool_(std::move(pool)) {}

  core::Result<sqlengine::ResourceList> Schemas(const core::Context& ctx,
                                                const sqlengine::Options& options) override;
  core::Result<sqlengine::ResourceList> Tables(const core::Context& ctx,
                                               const sqlengine::Options& options) override;
  // "missing option \"table\"" without a table.
  core::Result<sqlengine::ResourceList> Columns(const core::Context& ctx,
                                                const sqlengine::Options& options) override;

 private:
  PoolFunc pool_;
};

}  // namespace orbiq::plugin
