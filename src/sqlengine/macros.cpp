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

std::string replaceAll(const std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  if (pos == 0) return text;
  out.append(text, pos, std::string::npos);
  return out;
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

// A name of word characters only matches itself literally, so a text without "$__name" has no
// match of it.
bool cannotMatch(std::string_view sql, std::string_view name) {
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  return plain && sql.find(fmt::format("$__{}", name)) == std::string_view::npos;
}

core::Result<std::vector<Macro>> getMacroMatches(std::string_view sql, std::string_view name) {
  // Most queries use few of the macros; compiling a pattern for each would cost more than the
  // query itself.
  if (cannotMatch(sql, name)) return std::vector<Macro>{};
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(fmt::format("\\$__{}\\b", name), options);
  if (!re.ok()) {
    return core::NewError(fmt::format("error parsing regexp: {}", re.error()));
  }
  std::vector<Macro> macros;
  re2::StringPiece input(sql.data(), sql.size());
  re2::StringPiece match;
  size_t searchFrom = 0;
  while (searchFrom <= sql.size() &&
         re.Match(input, searchFrom, sql.size(), RE2::UNANCHORED, &match, 1)) {
    size_t start = static_cast<size_t>(match.data() - sql.data());
    size_t matchEnd = start + match.size();
    const size_t nameLength = matchEnd - start;
    // Scan on from the "$" for an argument list; offsets are relative to start.
    int open = 0;
    size_t end = 0, argStart = 0;
    bool stop = false;
    for (size_t i = 0; start + i < sql.size(); ++i) {
      if ((open == 0 && end > 0) || stop) break;
      char c = sql[start + i];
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
      } else if (argStart == 0 && i >= nameLength && !isLineSpace(c)) {
        // Past the name, only tabs and line breaks may stand before the "(": any other
        // character ends a bare macro, so the scan never runs on into the SQL after it.
        stop = true;
      }
    }
    if (argStart > 0 && end == 0) {
      // The argument list never closes: there is no sound reading of what follows.
      return core::NewError(fmt::format("unclosed argument list of macro \"{}\"",
                                        sql.substr(start, matchEnd - start)));
    }
    if (end == 0) end = matchEnd - start;
    Macro m;
    m.Name = std::string(sql.substr(start, end));
    std::string_view argText =
        argStart > 0 ? sql.substr(start + argStart, end - 1 - argStart) : std::string_view();
    m.Args = parseArgs(argText);
    macros.push_back(std::move(m));
    // Matches do not overlap; an empty match cannot happen ("$__" is always consumed).
    searchFrom = matchEnd;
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
  for (const auto& [name, fn] : macros) {
    auto matches = getMacroMatches(sql, name);
    if (!matches.ok()) return {std::move(sql), matches.error()};
    for (const Macro& m : *matches) {
      // An occurrence written twice was replaced with the first: nothing is left to do.
      if (sql.find(m.Name) == std::string::npos) continue;
      work += 2 * sql.size();
      if (work > workLimit) return {std::move(sql), expansionLimitError(query.RawSQL.size())};
      auto current = query.WithSQL(sql);
      core::Result<std::string> res =
          fn ? fn(*current, m.Args) : core::Result<std::string>(std::string());
      if (!res.ok()) return {std::move(sql), res.error()};
      std::string expanded = replaceAll(sql, m.Name, *res);
      if (expanded.size() > textLimit) {
        return {std::move(sql), expansionLimitError(query.RawSQL.size())};
      }
      sql = std::move(expanded);
    }
  }
  return {std::move(sql), {}};
}

Interpolated Interpolate(Driver& driver, const Query& query) {
  Macros macros = DefaultMacros();
  for (auto& [name, fn] : driver.Macros()) macros[name] = std::move(fn);
  return Interpolate(macros, query);
}

}  // namespace orbiq::sqlengine
