#include "plugin/dialect_macros.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/strings.h"
#include "core/time.h"
#include "sqlengine/macros.h"
#include "sqlengine/query.h"

namespace orbiq::plugin {

namespace {

using Args = std::vector<std::string>;
using sqlengine::Query;

// Whole seconds are enough for a bucket; the largest interval keeps products in 64 bits.
constexpr int64_t kMaxIntervalSeconds = int64_t{1} << 40;

std::string trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

core::Error needArgs(const Args& args, size_t count) {
  if (args.size() == count) return {};
  return sqlengine::BadArgumentCount(fmt::format("{} argument{}", count, count == 1 ? "" : "s"),
                                     args.size());
}

// A macro written without arguments ($__unixEpochFrom or $__unixEpochFrom()) has one empty
// argument.
core::Error needNoArgs(const Args& args) {
  if (args.size() == 1 && trimSpace(args[0]).empty()) return {};
  return sqlengine::BadArgumentCount("0 arguments", args.size());
}

// The range ends within the years a database's time types can hold, so that the literal is
// valid SQL there; no stored value lies beyond them, so the rows are the same.
struct Range {
  core::Time from, to;
};

Range clampedRange(const Query& q, int maxYear) {
  const core::Time lowest = core::Time::FromUTC(1, 1, 1);
  const core::Time highest = core::Time::FromUTC(maxYear, 12, 31, 23, 59, 59, 999000000);
  auto clamp = [&](core::Time t) {
    if (t.Before(lowest)) return lowest;
    if (t.After(highest)) return highest;
    return t.UTC();
  };
  return {clamp(q.TimeRange.From), clamp(q.TimeRange.To)};
}

// "2024-03-01 23:00:00" (separator ' ') or "2024-03-01T23:00:00", with ".mmm" when the time has
// milliseconds.
std::string civil(const core::Time& t, char separator, bool millis = true) {
  const core::Time::Civil c = t.UTC().ToCivil();
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", c.year, c.month,
                                c.day, separator, c.hour, c.minute, c.second);
  const int ms = c.nanos / 1000000;
  if (millis && ms != 0) out += fmt::format(".{:03d}", ms);
  return out;
}

int64_t floorSeconds(const core::Time& t) { return t.UnixSeconds(); }

// The bucket width of $__timeBucket / $__unixEpochBucket: the second argument, or the query's
// own interval (at least 1 s) when there is none.
core::Result<int64_t> bucketSeconds(const Query& q, const Args& args) {
  if (args.size() == 2) return ParseInterval(args[1]);
  if (args.size() != 1) return sqlengine::BadArgumentCount("1 or 2 arguments", args.size());
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(q.Interval).count();
  return std::clamp<int64_t>(seconds, 1, kMaxIntervalSeconds);
}

// ---- unix epoch macros: plain numbers, one form for every dialect ---------------------------

core::Result<std::string> unixEpochFilter(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needArgs(args, 1));
  return fmt::format("{} >= {} AND {} <= {}", args[0], floorSeconds(q.TimeRange.From), args[0],
                     floorSeconds(q.TimeRange.To));
}

core::Result<std::string> unixEpochFrom(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needNoArgs(args));
  return std::to_string(floorSeconds(q.TimeRange.From));
}

core::Result<std::string> unixEpochTo(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needNoArgs(args));
  return std::to_string(floorSeconds(q.TimeRange.To));
}

// x floored to a multiple of n, for negative x too, in a dialect whose "%" truncates.
std::string floorMultiple(std::string_view x, int64_t n) {
  return fmt::format("({0} - (({0}) % {1} + {1}) % {1})", x, n);
}

// ---- SQLite: times are text in its own form ("2024-03-01 23:30:00") or ISO 8601 ------------
//
// The column itself is compared with a text range that holds both forms (a blank sorts before
// "T": the From bound in the blank form and the To bound in the "T" form followed by "~", which
// sorts after every ending such as ".5", "Z" or "+01:00"), so an index on it is used; julianday
// then compares the instants exactly, whatever the form.

constexpr int kSqliteMaxYear = 9999;

std::string sqliteLower(const std::string& c, const Range& r) {
  return fmt::format("{} >= '{}'", c, civil(r.from, ' ', false));
}
std::string sqliteUpper(const std::string& c, const Range& r) {
  return fmt::format("{} <= '{}~'", c, civil(r.to, 'T', false));
}

core::Result<std::string> sqliteTimeFilter(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needArgs(args, 1));
  const Range r = clampedRange(q, kSqliteMaxYear);
  const std::string& c = args[0];
  return fmt::format("({} AND {} AND julianday({}) BETWEEN julianday('{}') AND julianday('{}'))",
                     sqliteLower(c, r), sqliteUpper(c, r), c, civil(r.from, ' '), civil(r.to, ' '));
}

core::Result<std::string> sqliteTimeFrom(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needArgs(args, 1));
  const Range r = clampedRange(q, kSqliteMaxYear);
  return fmt::format("({} AND julianday({}) >= julianday('{}'))", sqliteLower(args[0], r), args[0],
                     civil(r.from, ' '));
}

core::Result<std::string> sqliteTimeTo(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needArgs(args, 1));
  const Range r = clampedRange(q, kSqliteMaxYear);
  return fmt::format("({} AND julianday({}) <= julianday('{}'))", sqliteUpper(args[0], r), args[0],
                     civil(r.to, ' '));
}

// The date parts from the unit up to the year, each written by `part` (minute, hour, day, month,
// year); empty for an unknown unit, like the default macro.
template <class Part>
core::Result<std::string> timeGroupWith(const Args& args, Part part) {
  ORBIQ_RETURN_IF_ERROR(needArgs(args, 2));
  static constexpr std::string_view kUnits[] = {"minute", "hour", "day", "month", "year"};
  size_t first = std::size(kUnits);
  for (size_t i = 0; i < std::size(kUnits); ++i) {
    if (args[1] == kUnits[i]) first = i;
  }
  std::string out;
  for (size_t i = first; i < std::size(kUnits); ++i) {
    if (!out.empty()) out += ',';
    out += part(kUnits[i], args[0]);
  }
  return out;
}

core::Result<std::string> sqliteTimeGroup(const Query&, const Args& args) {
  return timeGroupWith(args, [](std::string_view unit, const std::string& c) {
    static constexpr std::pair<std::string_view, std::string_view> kFormats[] = {
        {"minute", "%M"}, {"hour", "%H"}, {"day", "%d"}, {"month", "%m"}, {"year", "%Y"}};
    std::string_view format;
    for (const auto& [u, f] : kFormats) {
      if (u == unit) format = f;
    }
    return fmt::format("CAST(strftime('{}', {}) AS INTEGER)", format, c);
  });
}

core::Result<std::string> sqliteTimeBucket(const Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(int64_t n, bucketSeconds(q, args));
  const std::string seconds = fmt::format("CAST(strftime('%s', {}) AS INTEGER)", args[0]);
  return fmt::format("datetime({}, 'unixepoch')", floorMultiple(seconds, n));
}

core::Result<std::string> sqliteUnixEpochBucket(const Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(int64_t n, bucketSeconds(q, args));
  return floorMultiple(fmt::format("CAST({} AS INTEGER)", args[0]), n);
}

// ---- PostgreSQL: timestamptz literals ------------------------------------------------------
//
// A timestamptz literal compares exactly with timestamptz and, through the cross-type operators
// of the btree family, with timestamp (taken in the session's TimeZone), both with an index.

constexpr int kPostgresMaxYear = 294276;

std::string pgLiteral(const core::Time& t) {
  return fmt::format("'{}Z'::timestamptz", civil(t, 'T'));
}

core::Result<std::string> pgTimeFilter(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needArgs(args, 1));
  const Range r = clampedRange(q, kPostgresMaxYear);
  return fmt::format("{} >= {} AND {} <= {}", args[0], pgLiteral(r.from), args[0], pgLiteral(r.to));
}

core::Result<std::string> pgTimeFrom(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needArgs(args, 1));
  return fmt::format("{} >= {}", args[0], pgLiteral(clampedRange(q, kPostgresMaxYear).from));
}

core::Result<std::string> pgTimeTo(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needArgs(args, 1));
  return fmt::format("{} <= {}", args[0], pgLiteral(clampedRange(q, kPostgresMaxYear).to));
}

core::Result<std::string> pgTimeGroup(const Query&, const Args& args) {
  return timeGroupWith(args, [](std::string_view unit, const std::string& c) {
    return fmt::format("extract({} from {})", unit, c);
  });
}

// date_bin keeps the column's own type; the origin's type follows the column's, so for timestamp
// the "+00" is dropped and for timestamptz it is the Unix epoch in UTC.
core::Result<std::string> pgTimeBucket(const Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(int64_t n, bucketSeconds(q, args));
  return fmt::format("date_bin('{} seconds', {}, '1970-01-01 00:00:00+00')", n, args[0]);
}

core::Result<std::string> floorDivisionBucket(const Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(int64_t n, bucketSeconds(q, args));
  return fmt::format("floor({} / {}.0) * {}", args[0], n, n);
}

// ---- MySQL and MariaDB: DATETIME literals in the session's time zone ----------------------
//
// CONVERT_TZ of constants is a constant, so a range on the column uses its index. A TIMESTAMP
// column compares as the instant; a DATETIME column is taken in the session time zone.

constexpr int kMysqlMaxYear = 9999;

std::string mysqlLiteral(const core::Time& t) {
  return fmt::format("CONVERT_TZ('{}', '+00:00', @@session.time_zone)", civil(t, ' '));
}

core::Result<std::string> mysqlTimeFilter(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needArgs(args, 1));
  const Range r = clampedRange(q, kMysqlMaxYear);
  return fmt::format("{} >= {} AND {} <= {}", args[0], mysqlLiteral(r.from), args[0],
                     mysqlLiteral(r.to));
}

core::Result<std::string> mysqlTimeFrom(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needArgs(args, 1));
  return fmt::format("{} >= {}", args[0], mysqlLiteral(clampedRange(q, kMysqlMaxYear).from));
}

core::Result<std::string> mysqlTimeTo(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(needArgs(args, 1));
  return fmt::format("{} <= {}", args[0], mysqlLiteral(clampedRange(q, kMysqlMaxYear).to));
}

core::Result<std::string> mysqlTimeGroup(const Query&, const Args& args) {
  return timeGroupWith(args, [](std::string_view unit, const std::string& c) {
    return fmt::format("{}({})", unit == "day" ? "dayofmonth" : unit, c);
  });
}

core::Result<std::string> mysqlTimeBucket(const Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(int64_t n, bucketSeconds(q, args));
  return fmt::format("FROM_UNIXTIME(FLOOR(UNIX_TIMESTAMP({}) / {}) * {})", args[0], n, n);
}

// ---- Microsoft SQL Server: the defaults compare and group in its own forms -----------------

core::Result<std::string> sqlServerTimeBucket(const Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(int64_t n, bucketSeconds(q, args));
  // DATEADD takes an int: whole days first, then the seconds of the last day.
  const std::string bucket =
      floorMultiple(fmt::format("DATEDIFF_BIG(second, '19700101', {})", args[0]), n);
  return fmt::format(
      "DATEADD(second, {0} % 86400, DATEADD(day, {0} / 86400, "
      "CAST('19700101' AS datetime2)))",
      bucket);
}

core::Result<std::string> sqlServerUnixEpochBucket(const Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(int64_t n, bucketSeconds(q, args));
  return floorMultiple(args[0], n);
}

sqlengine::Macros withEpochMacros(sqlengine::Macros macros) {
  macros["unixEpochFilter"] = unixEpochFilter;
  macros["unixEpochFrom"] = unixEpochFrom;
  macros["unixEpochTo"] = unixEpochTo;
  return macros;
}

}  // namespace

core::Result<int64_t> ParseInterval(std::string_view text) {
  const std::string trimmed = trimSpace(text);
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
    if (count * unit > kMaxIntervalSeconds) return invalid();
  }
  if (count == 0) return invalid();
  return count * unit;
}

const sqlengine::Macros& DialectMacros(Dialect dialect) {
  static const sqlengine::Macros generic;
  static const sqlengine::Macros sqlite = withEpochMacros({
      {"timeFilter", sqliteTimeFilter},
      {"timeFrom", sqliteTimeFrom},
      {"timeTo", sqliteTimeTo},
      {"timeGroup", sqliteTimeGroup},
      {"timeBucket", sqliteTimeBucket},
      {"unixEpochBucket", sqliteUnixEpochBucket},
  });
  static const sqlengine::Macros postgres = withEpochMacros({
      {"timeFilter", pgTimeFilter},
      {"timeFrom", pgTimeFrom},
      {"timeTo", pgTimeTo},
      {"timeGroup", pgTimeGroup},
      {"timeBucket", pgTimeBucket},
      {"unixEpochBucket", floorDivisionBucket},
  });
  static const sqlengine::Macros mysql = withEpochMacros({
      {"timeFilter", mysqlTimeFilter},
      {"timeFrom", mysqlTimeFrom},
      {"timeTo", mysqlTimeTo},
      {"timeGroup", mysqlTimeGroup},
      {"timeBucket", mysqlTimeBucket},
      {"unixEpochBucket", floorDivisionBucket},
  });
  static const sqlengine::Macros sqlServer = withEpochMacros({
      {"timeBucket", sqlServerTimeBucket},
      {"unixEpochBucket", sqlServerUnixEpochBucket},
  });
  switch (dialect) {
    case Dialect::SQLite:
      return sqlite;
    case Dialect::Postgres:
      return postgres;
    case Dialect::MySQL:
      return mysql;
    case Dialect::SQLServer:
      return sqlServer;
    case Dialect::Generic:
      break;
  }
  return generic;
}

}  // namespace orbiq::plugin
