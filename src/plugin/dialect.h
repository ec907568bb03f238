// SQL dialects of the time macros: which database family a data source speaks, told by the
// "dialect" setting or by the product name its connections report (SQL_DBMS_NAME). Pure
// functions; thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace orbiq::plugin {

enum class Dialect {
  Generic,  // the engine's default macros only
  SQLite,
  Postgres,
  MySQL,      // MySQL and MariaDB
  SQLServer,  // Microsoft SQL Server
};

// The dialect a "dialect" setting names ("sqlite", "postgres", "mysql", "sqlserver", "generic"),
// nothing for the empty text or any other.
std::optional<Dialect> DialectNamed(std::string_view name);

// The dialect of a database product as its ODBC driver names it: "SQLite", "PostgreSQL", "MySQL",
// "MariaDB", "Microsoft SQL Server" (letter case ignored); Generic for any other.
Dialect DialectOfProduct(std::string_view dbmsName);

// "sqlite", "postgres", "mysql", "sqlserver", "generic".
std::string_view DialectName(Dialect dialect);

}  // namespace orbiq::plugin
