/*
 * One table serves both directions between setting texts and dialects, while product names
 * reported by a database are matched separately, mostly by prefix.
 */
#include "plugin/dialect.h"

#include <string>

#include "core/strings.h"

namespace orbiq::plugin {

namespace {

constexpr std::pair<std::string_view, Dialect> kNames[] = {
    {"sqlite", Dialect::SQLite},       {"postgres", Dialect::Postgres}, {"mysql", Dialect::MySQL},
    {"sqlserver", Dialect::SQLServer}, {"generic", Dialect::Generic},
};

}  // namespace

std::optional<Dialect> DialectNamed(std::string_view name) {
  for (const auto& [text, dialect] : kNames) {
    if (text == name) return dialect;
  }
  return std::nullopt;
}

Dialect DialectOfProduct(std::string_view dbmsName) {
  // Lowercasing first lets the lowercase literals below match "PostgreSQL" or "MariaDB". A prefix
  // test also accepts longer names such as "SQLite3", but SQL Server must match in full.
  const std::string name = core::ToLower(dbmsName);
  if (name.starts_with("sqlite")) return Dialect::SQLite;
  if (name.starts_with("postgresql")) return Dialect::Postgres;
  if (name.starts_with("mysql") || name.starts_with("mariadb")) return Dialect::MySQL;
  if (name == "microsoft sql server") return Dialect::SQLServer;
  return Dialect::Generic;
}

std::string_view DialectName(Dialect dialect) {
  for (const auto& [text, d] : kNames) {
    if (d == dialect) return text;
  }
  return "generic";
}

}  // namespace orbiq::plugin
