// SQL macros: words beginning with "$__", optionally followed by an argument list, replaced by
// SQL computed from the query (mostly its time range). Plain text substitution: nothing here
// parses SQL and quotes mean nothing. The default table is immutable; every Interpolate call
// builds its own merged table, so any number of query tasks may expand at the same time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "sqlengine/bucket_args.h"
#include "sqlengine/driver.h"
#include "sqlengine/query.h"

namespace orbiq::sqlengine {

// "unexpected number of arguments"
extern const core::Error ErrorBadArgumentCount;

// A macro's wrong argument count: "unexpected number of arguments: expected <expected>, received
// <n>" (expected: "1 argument", "1 or 2 arguments", ...), wrapping ErrorBadArgumentCount.
core::Error BadArgumentCount(std::string_view expected, size_t received);

// One occurrence in the SQL: Name is the whole occurrence as written ("$__timeGroup(ts, day)",
// or just "$__timeFilter" without an argument list).
struct Macro {
  std::string Name;
  std::vector<std::string> Args;
};

// timeFilter, timeFrom, timeGroup, timeTo, table, column.
const Macros& DefaultMacros();

// The fully expanded SQL; on failure the SQL as far as it was expanded, beside the error.
// Macros are taken by name in the table's order; the occurrences of one are each replaced where
// they stand, right to left, so one nested in another's arguments is expanded first. An argument
// list left open fails with "unclosed argument list of macro "$__name"", and an expansion that
// outgrows its bound (64 times the SQL plus 1 MiB) with "macro expansion of N bytes of SQL
// exceeds its size limit".
//
// A bucket macro (IsBucketMacro) that the table has and that is given a fill as its third
// argument sets `fill`: the query then fills its time range. Every such occurrence must name the
// same interval and fill (the same macro in the SELECT list and the GROUP BY, say); another one
// fails with "conflicting fills of the time range: "$__a(...)" and "$__b(...)"", since a frame has
// one time axis to fill.
struct Interpolated {
  std::string sql;
  core::Error err;
  std::optional<RangeFill> fill;
};
Interpolated Interpolate(Driver& driver, const Query& query);
// The same with an explicit macro table (the defaults merged with a driver's already).
Interpolated Interpolate(const Macros& macros, const Query& query);

// Occurrences of "$__<name>" (followed by a word boundary) in sql, left to right. An argument
// list opens with a "(" right after the name, or after tabs and line breaks only; a blank or any
// other character ends the occurrence at the bare name.
core::Result<std::vector<Macro>> getMacroMatches(std::string_view sql, std::string_view name);
// Splits an argument text on top-level commas; only the last piece is trimmed.
std::vector<std::string> parseArgs(std::string_view args);

}  // namespace orbiq::sqlengine
