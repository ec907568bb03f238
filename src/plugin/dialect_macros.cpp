/*
 * Makes the macro table of a dialect: the dialect's own macros come first, then the three unix
 * epoch macros are laid over them. The epoch macros write the query's time range as whole seconds,
 * so they need neither a zone nor a form per dialect.
 */
#include "plugin/dialect_macros.h"

#include <fmt/format.h>

#include <string>

#include "plugin/internal/macro_parts.h"
#include "sqlengine/macros.h"
#include "sqlengine/query.h"

namespace orbiq::plugin {

namespace {

using internal::Args;
using sqlengine::Query;

// ---- unix epoch macros: plain numbers, one form for every dialect ---------------------------

core::Result<std::string> unixEpochFilter(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(internal::NeedArgs(args, 1));
  // The argument is pasted in twice as written, and both ends are included: column t with a range
  // from 100 to 200 gives "t >= 100 AND t <= 200".
  return fmt::format("{} >= {} AND {} <= {}", args[0], q.TimeRange.From.UnixSeconds(), args[0],
                     q.TimeRange.To.UnixSeconds());
}

core::Result<std::string> unixEpochFrom(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(internal::NeedNoArgs(args));
  return std::to_string(q.TimeRange.From.UnixSeconds());
}

core::Result<std::string> unixEpochTo(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(internal::NeedNoArgs(args));
  return std::to_string(q.TimeRange.To.UnixSeconds());
}

sqlengine::Macros withEpochMacros(sqlengine::Macros macros) {
  // Assigning by key replaces an entry of the same name that the dialect's table may already hold.
  macros["unixEpochFilter"] = unixEpochFilter;
  macros["unixEpochFrom"] = unixEpochFrom;
  macros["unixEpochTo"] = unixEpochTo;
  return macros;
}

}  // namespace

sqlengine::Macros DialectMacros(Dialect dialect, std::shared_ptr<const core::TimeZone> zone) {
  // The dialect tables below thus get a loaded zone even when the caller passes null.
  if (!zone) zone = core::TimeZone::Local();
  switch (dialect) {
    case Dialect::SQLite:
      return withEpochMacros(internal::SqliteMacros(zone));
    case Dialect::Postgres:
      return withEpochMacros(internal::PostgresMacros(zone));
    case Dialect::MySQL:
      return withEpochMacros(internal::MysqlMacros(zone));
    case Dialect::SQLServer:
      return withEpochMacros(internal::SqlServerMacros());
    case Dialect::Generic:
      break;
  }
  // Generic ends here with an empty table, without even the epoch macros.
  return {};
}

}  // namespace orbiq::plugin
