#include "sqlengine/macros.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "core/strings.h"

namespace orbiq::sqlengine {

const core::Error ErrorBadArgumentCount = core::NewError("unexpected number of arguments");

namespace {

// The bound on an expansion: kExpansionFactor times the raw SQL, plus a slack for the text
// itself and a larger one for the bytes copied while expanding.
constexpr size_t kExpansionFactor = 64;
constexpr size_t kExpansionTextSlack = size_t{1} << 20;
constexpr size_t kExpansionWorkSlack = size_t{1} << 30;

// Tabs and line breaks, which may stand between a macro's name and its argument list.
bool isLineSpace(char c) { return c == '\t' || c == '\n' || c == '\r'; }

std::string fromText(const Query& q) { return q.TimeRange.From.UTC().FormatRFC3339(); }
std::string toText(const Query& q) { return q.TimeRange.To.UTC().FormatRFC3339(); }

core::Error badCount(size_t expected, size_t got) {
  return BadArgumentCount(fmt::format("{} argument{}", expected, expected == 1 ? "" : "s"), got);
}

core::Result<std::string> timeFilter(const Query& q, const std::vector<std::string>& args) {
  if (args.size() != 1) return badCount(1, args.size());
  return fmt::format("{} >= '{}' AND {} <= '{}'", args[0], fromText(q), args[0], toText(q));
}

core::Result<std::string> timeFrom(const Query& q, const std::vector<std::string>& args) {
  if (args.size() != 1) return badCount(1, args.size());
  return fmt::format("{} >= '{}'", args[0], fromText(q));
}

core::Result<std::string> timeTo(const Query& q, const std::vector<std::string>& args) {
  if (args.size() != 1) return badCount(1, args.size());
  return fmt::format("{} <= '{}'", args[0], toText(q));
}

core::Result<std::string> timeGroup(const Query&, const std::vector<std::string>& args) {
  if (args.size() != 2) return badCount(2, args.size());
  static constexpr std::string_view kUnits[] = {"minute", "hour", "day", "month", "year"};
  const std::string& c = args[0];
  size_t first = std::size(kUnits);
  for (size_t i = 0; i < std::size(kUnits); ++i) {
    if (args[1] == kUnits[i]) first = i;
  }
  std::string out;
  for (size_t i = first; i < std::size(kUnits); ++i) {
    out += fmt::format("datepart({}, {})", kUnits[i], c);
    if (i + 1 < std::size(kUnits)) out += ',';
  }
  return out;
}

core::Result<std::string> table(const Query& q, const std::vector<std::string>&) { return q.Table; }

core::Result<std::string> column(const Query& q, const std::vector<std::string>&) {
  return q.Column;
}

core::Error conflictingFillsError(std::string_view first, std::string_view second) {
  return core::NewError(fmt::format("conflicting fills of the time range: {} and {}",
                                    core::Quote(first), core::Quote(second)));
}

core::Error expansionLimitError(size_t rawSize) {
  return core::NewError(
      fmt::format("macro expansion of {} bytes of SQL exceeds its size limit", rawSize));
}

}  // namespace

core::Error BadArgumentCount(std::string_view expected, size_t received) {
  return core::Wrap(fmt::format("{}: expected {}, received {}", ErrorBadArgumentCount.message(),
                                expected, received),
                    ErrorBadArgumentCount);
}

const Macros& DefaultMacros() {
  static const Macros macros = {
      {"timeFilter", timeFilter}, {"timeFrom", timeFrom}, {"timeGroup", timeGroup},
      {"timeTo", timeTo},         {"table", table},       {"column", column},
  };
  return macros;
}

std::vector<std::string> parseArgs(std::string_view args) {
  std::vector<std::string> out;
  std::string piece;
  int depth = 0;
  for (char c : args) {
    piece.push_back(c);
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      piece.pop_back();
      out.push_back(std::move(piece));
      piece.clear();
    }
  }
  out.push_back(std::string(core::TrimSpace(piece)));
  return out;
}

namespace {

// A name of word characters only matches itself literally, so a text without "$__name" has no
// match of it.
bool cannotMatch(std::string_view sql, std::string_view name) {
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  return plain && sql.find(fmt::format("$__{}", name)) == std::string_view::npos;
}

// Where "$__<name>" (followed by a word boundary) stands in sql, left to right: the offsets of
// the "$" and the lengths of the matches.
struct NameMatch {
  size_t start;
  size_t length;
};

core::Result<std::vector<NameMatch>> findNames(std::string_view sql, std::string_view name) {
  // Most queries use few of the macros; compiling a pattern for each would cost more than the
  // query itself.
  if (cannotMatch(sql, name)) return std::vector<NameMatch>{};
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(fmt::format("\\$__{}\\b", name), options);
  if (!re.ok()) {
    return core::NewError(fmt::format("error parsing regexp: {}", re.error()));
  }
  std::vector<NameMatch> found;
  re2::StringPiece input(sql.data(), sql.size());
  re2::StringPiece match;
  size_t searchFrom = 0;
  while (searchFrom <= sql.size() &&
         re.Match(input, searchFrom, sql.size(), RE2::UNANCHORED, &match, 1)) {
    const auto start = static_cast<size_t>(match.data() - sql.data());
    found.push_back({start, match.size()});
    // Matches do not overlap; an empty match cannot happen ("$__" is always consumed).
    searchFrom = start + match.size();
  }
  return found;
}

// One occurrence: its extent in the SQL and its arguments.
struct Occurrence {
  size_t length;  // from the "$" up to and including the closing ")", or the bare name
  std::vector<std::string> args;
};

// Reads the occurrence whose name match `m` is, from the "$" on: its argument list, when one
// follows the name directly or after tabs and line breaks only.
core::Result<Occurrence> readOccurrence(std::string_view sql, NameMatch m) {
  // Offsets are relative to the "$".
  int open = 0;
  size_t end = 0, argStart = 0;
  bool stop = false;
  for (size_t i = 0; m.start + i < sql.size(); ++i) {
    if ((open == 0 && end > 0) || stop) break;
    char c = sql[m.start + i];
    if (c == '(') {
      ++open;
      if (argStart == 0) argStart = i + 1;
    } else if (c == ')' || (c == ' ' && argStart == 0)) {
      if (open > 0) {
        --open;
        end = i + 1;
      } else {
        end = 0;
        stop = true;
      }
    } else if (argStart == 0 && i >= m.length && !isLineSpace(c)) {
      // Past the name, only tabs and line breaks may stand before the "(": any other
      // character ends a bare macro, so the scan never runs on into the SQL after it.
      stop = true;
    }
  }
  if (argStart > 0 && end == 0) {
    // The argument list never closes: there is no sound reading of what follows.
    return core::NewError(
        fmt::format("unclosed argument list of macro \"{}\"", sql.substr(m.start, m.length)));
  }
  if (end == 0) end = m.length;
  std::string_view argText =
      argStart > 0 ? sql.substr(m.start + argStart, end - 1 - argStart) : std::string_view();
  return Occurrence{end, parseArgs(argText)};
}

}  // namespace

core::Result<std::vector<Macro>> getMacroMatches(std::string_view sql, std::string_view name) {
  ORBIQ_ASSIGN_OR_RETURN(std::vector<NameMatch> names, findNames(sql, name));
  std::vector<Macro> macros;
  for (const NameMatch& m : names) {
    ORBIQ_ASSIGN_OR_RETURN(Occurrence occurrence, readOccurrence(sql, m));
    macros.push_back(
        Macro{std::string(sql.substr(m.start, occurrence.length)), std::move(occurrence.args)});
  }
  return macros;
}

Interpolated Interpolate(const Macros& macros, const Query& query) {
  // Nested macros copy their arguments, so every level can double the text: the expansion stops
  // once the text, or the bytes it copied to get there, outgrow a bound linear in the raw SQL.
  const size_t textLimit = kExpansionFactor * query.RawSQL.size() + kExpansionTextSlack;
  const size_t workLimit = kExpansionFactor * query.RawSQL.size() + kExpansionWorkSlack;
  size_t work = 0;
  std::string sql = query.RawSQL;
  std::optional<RangeFill> fill;
  std::string fillOccurrence;  // the occurrence that set `fill`, for a conflict's message
  for (const auto& [name, fn] : macros) {
    const bool bucket = IsBucketMacro(name);
    auto names = findNames(sql, name);
    if (!names.ok()) return {std::move(sql), names.error()};
    // Each occurrence is replaced where it stands, right to left: a splice leaves the offsets to
    // its left as they were, and an occurrence inside another's argument list is expanded before
    // the one around it, which then reads its arguments from the expanded text. So no occurrence
    // depends on another that merely shares its beginning ($__f beside $__f()).
    for (auto m = names->rbegin(); m != names->rend(); ++m) {
      auto occurrence = readOccurrence(sql, *m);
      if (!occurrence.ok()) return {std::move(sql), occurrence.error()};
      work += 2 * sql.size();
      if (work > workLimit) return {std::move(sql), expansionLimitError(query.RawSQL.size())};
      auto current = query.WithSQL(sql);
      core::Result<std::string> res =
          fn ? fn(*current, occurrence->args) : core::Result<std::string>(std::string());
      if (!res.ok()) return {std::move(sql), res.error()};
      if (bucket && occurrence->args.size() == 3) {
        auto parsed = ParseBucketArgs(*current, occurrence->args);
        if (!parsed.ok()) return {std::move(sql), parsed.error()};
        const RangeFill found{parsed->IntervalSeconds, *parsed->Fill};
        std::string text = sql.substr(m->start, occurrence->length);
        if (fill && !SameRangeFill(*fill, found)) {
          return {std::move(sql), conflictingFillsError(fillOccurrence, text)};
        }
        fill = found;
        fillOccurrence = std::move(text);
      }
      if (sql.size() - occurrence->length + res->size() > textLimit) {
        return {std::move(sql), expansionLimitError(query.RawSQL.size())};
      }
      sql.replace(m->start, occurrence->length, *res);
    }
  }
  return {std::move(sql), {}, fill};
}

Interpolated Interpolate(Driver& driver, const Query& query) {
  Macros macros = DefaultMacros();
  for (auto& [name, fn] : driver.Macros()) macros[name] = std::move(fn);
  return Interpolate(macros, query);
}

}  // namespace orbiq::sqlengine
