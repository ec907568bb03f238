#include "plugin/dialect_macros.h"

#include <fmt/format.h>

#include <string>

#include "core/strings.h"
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
  macros["unixEpochFilter"] = unixEpochFilter;
  macros["unixEpochFrom"] = unixEpochFrom;
  macros["unixEpochTo"] = unixEpochTo;
  return macros;
}

}  // namespace

core::Result<int64_t> ParseInterval(std::string_view text) {
  const std::string trimmed = internal::TrimSpace(text);
  std::string_view s = trimmed;
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    s = s.substr(1, s.size() - 2);
  }
  auto invalid = [&] { return core::NewError("invalid interval " + core::Quote(text)); };
  if (s.size() < 2 || s.size() > 12) return invalid();
  int64_t unit = 0;
  switch (s.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return invalid();
  }
  int64_t count = 0;
  for (char ch : s.substr(0, s.size() - 1)) {
    if (ch < '0' || ch > '9') return invalid();
    count = count * 10 + (ch - '0');
    if (count * unit > internal::kMaxIntervalSeconds) return invalid();
  }
  if (count == 0) return invalid();
  return count * unit;
}

sqlengine::Macros DialectMacros(Dialect dialect, std::shared_ptr<const core::TimeZone> zone) {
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
  return {};
}

}  // namespace orbiq::plugin
