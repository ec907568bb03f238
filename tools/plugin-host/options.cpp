/*
 * Turns the argument list into an Options value in two passes. The first takes the arguments from
 * left to right: a call word appends a call, and the options that belong to a call go to the one
 * appended last, so their position matters. The second pass sees the complete result, checks what
 * depends on several options together and fills in the resource method. The first error ends the
 * parse.
 */
#include "options.h"

#include <filesystem>
#include <optional>
#include <set>

#include "command_line.h"

namespace orbiq::pluginhost {

// The defaults quoted here repeat the initial values in Options (30 seconds, id 1), so the two
// change together.
const char* const kUsage =
    "usage: plugin-host (--plugin PATH [--mtls] [--start-timeout S] | --address HOST:PORT)\n"
    "                   [--settings FILE] [--secure FILE] [--uid TEXT] [--id N] CALL...\n"
    "Starts the plugin as the host does, runs the calls in order, then shuts it down.\n"
    "calls:\n"
    "  health                      CheckHealth of the data source\n"
    "  query [--from TIME --to TIME] [--interval-ms N] [--max-data-points N]\n"
    "        [--query FILE]... [--table | --plot | --summary] [--out DIR]\n"
    "                              QueryData; reference IDs A, B, C... in --query order\n"
    "  resource PATH [--method M] [--body FILE]\n"
    "                              CallResource (method GET, or POST with a body)\n"
    "  metrics                     CollectMetrics: the plugin's Prometheus text\n"
    "options:\n"
    "  --plugin PATH        plugin executable, or its folder (plugin.json names the executable)\n"
    "  --address HOST:PORT  a running standalone plugin server: nothing is started or stopped\n"
    "  --mtls               automatic mutual TLS, pinning the plugin's announced certificate\n"
    "  --start-timeout S    seconds to wait for the handshake line (default 30)\n"
    "  --settings FILE      data-source settings JSON (jsonData); needed by every call but "
    "metrics\n"
    "  --secure FILE        JSON object of decrypted secure values\n"
    "  --uid TEXT, --id N   data-source identity (defaults: empty and 1)\n"
    "  --from/--to TIME     RFC 3339 time range (default: the last hour)\n"
    "  --query FILE         one query JSON per file, '-' for standard input (repeatable)\n"
    "  --table              print each frame as a text table instead of JSON\n"
    "  --plot               tables, and under each a chart per numeric field of a time series\n"
    "  --summary            one line per query (refId, status, rows, fields, frames, Arrow bytes,\n"
    "                       notices, milliseconds of the call, error) and no frames\n"
    "  --out DIR            write each frame's Arrow file as DIR/<refId>-<n>.arrow (n from 0);\n"
    "                       the printed JSON then holds the frames' schemas, not their values\n";

namespace {

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : reader_(args) {}

  core::Result<Options> Run() {
    while (reader_.Next()) {
      if (reader_.IsHelp()) {
        // Help returns at once and skips check, so it works without --plugin or a call; an error
        // in an earlier argument still comes first.
        options_.help = true;
        return options_;
      }
      if (core::Error err = one(reader_.Name())) return err;
    }
    if (core::Error err = check()) return err;
    return options_;
  }

 private:
  // Handles one argument and takes its value from the reader. Call words come first, then options
  // valid anywhere, then those of the current call, so "query --uid x --table" still sets the
  // table of that query: --uid starts no call.
  core::Error one(const std::string& arg) {
    if (arg == "health" || arg == "metrics" || arg == "query") {
      startCall(arg == "health"    ? CallKind::Health
                : arg == "metrics" ? CallKind::Metrics
                                   : CallKind::Query);
      return {};
    }
    if (arg == "resource") {
      // The call is appended before its path is read, so that back() is the new one.
      startCall(CallKind::Resource);
      std::optional<std::string> path = reader_.Operand();
      if (!path) return core::NewError("resource needs a PATH");
      options_.calls.back().resource.path = *path;
      return {};
    }
    if (arg == "--plugin") return text(options_.plugin);
    if (arg == "--address") return text(options_.address);
    if (arg == "--mtls") return flag(options_.mtls);
    if (arg == "--start-timeout") return number(options_.startTimeoutSeconds);
    if (arg == "--settings") return text(options_.settingsFile);
    if (arg == "--secure") return text(options_.secureFile);
    if (arg == "--uid") return text(options_.uid);
    if (arg == "--id") return number(options_.id);
    if (Call* call = current(CallKind::Query)) {
      // An empty optional means the argument is no query option and the search goes on; a held
      // empty Error means it was taken without trouble.
      if (std::optional<core::Error> done = queryOption(arg, call->query)) return *done;
    }
    if (Call* call = current(CallKind::Resource)) {
      if (arg == "--method") return text(call->resource.method);
      if (arg == "--body") return text(call->resource.bodyFile);
    }
    // Reached only when the latest call is of another kind or there is none, as in "--from T
    // query"; the hint about the order says more than an unknown option would.
    if (arg == "--from" || arg == "--to" || arg == "--interval-ms" || arg == "--max-data-points" ||
        arg == "--query" || arg == "--table" || arg == "--plot" || arg == "--summary" ||
        arg == "--out") {
      return core::NewError(arg + " belongs to a query call: put it after \"query\"");
    }
    if (arg == "--method" || arg == "--body") {
      return core::NewError(arg + " belongs to a resource call: put it after \"resource PATH\"");
    }
    return reader_.Unknown();
  }

  // The outcome of a query call's option; nothing when `arg` is none.
  std::optional<core::Error> queryOption(const std::string& arg, QueryCall& q) {
    if (arg == "--from" || arg == "--to") {
      auto value = reader_.Text();
      if (!value.ok()) return value.error();
      auto t = core::Time::ParseRFC3339(*value);
      if (!t.ok()) return core::NewError("invalid time " + *value + ": " + t.error().message());
      (arg == "--from" ? q.from : q.to) = *t;
      return core::Error{};
    }
    if (arg == "--interval-ms") return number(q.intervalMs);
    if (arg == "--max-data-points") return number(q.maxDataPoints);
    // Each --query appends an empty name and fills it in place, so the files keep their
    // command-line order.
    if (arg == "--query") return text(q.queryFiles.emplace_back());
    if (arg == "--table") return flag(q.output.table);
    if (arg == "--plot") {
      q.output.table = true;  // the charts come under the tables
      return flag(q.output.plot);
    }
    if (arg == "--summary") return flag(q.output.summary);
    if (arg == "--out") {
      if (core::Error err = text(q.output.outDir)) return err;
      // An empty folder elsewhere means that --out was not given, so an explicit empty value would
      // be dropped silently.
      return q.output.outDir.empty() ? core::NewError("--out needs a folder") : core::Error{};
    }
    return std::nullopt;
  }

  core::Error check() {
    // Equal emptiness means both were given or neither was; an empty value counts as not given.
    if (options_.plugin.empty() == options_.address.empty()) {
      return core::NewError("give either --plugin or --address");
    }
    if (options_.mtls && !options_.address.empty()) {
      return core::NewError("--mtls needs --plugin: a standalone server speaks plain TCP");
    }
    if (options_.startTimeoutSeconds <= 0)
      return core::NewError("--start-timeout must be positive");
    if (options_.calls.empty())
      return core::NewError("no call given (health, query, resource, metrics)");
    std::set<std::string> outDirs;
    for (Call& call : options_.calls) {
      if (call.kind != CallKind::Metrics && options_.settingsFile.empty()) {
        return core::NewError("--settings is required for health, query and resource calls");
      }
      // Calls of other kinds pass here with the default output, which no option of theirs can
      // change.
      if (core::Error err = checkOutput(call.query.output, outDirs)) return err;
      // The default waits until all arguments are read, because it depends on whether a --body
      // came: "resource x --body f" becomes POST, "resource x" GET.
      if (call.kind == CallKind::Resource && call.resource.method.empty()) {
        call.resource.method = call.resource.bodyFile.empty() ? "GET" : "POST";
      }
    }
    return {};
  }

  // A summary prints no frames; and two calls writing into one folder would replace each
  // other's files, as both name their first query A.
  static core::Error checkOutput(const QueryOutput& output, std::set<std::string>& outDirs) {
    // Testing table covers --plot too, because that option sets both.
    if (output.summary && output.table) {
      return core::NewError("--summary prints no frames: leave out --table and --plot");
    }
    if (output.outDir.empty()) return {};
    // The path is compared as text in one spelling: "out", "./out" and "out/" all become "out/",
    // so the set finds the repeat. The disk is not consulted.
    const std::string dir = std::filesystem::path(output.outDir).lexically_normal() / "";
    if (!outDirs.insert(dir).second) {
      return core::NewError("two query calls write into " + output.outDir +
                            ": give each its own --out");
    }
    return {};
  }

  void startCall(CallKind kind) { options_.calls.push_back(Call{kind, {}, {}}); }

  // The latest call if it is of this kind, else null. The pointer goes into the calls vector, so
  // the next startCall may invalidate it.
  Call* current(CallKind kind) {
    if (options_.calls.empty() || options_.calls.back().kind != kind) return nullptr;
    return &options_.calls.back();
  }

  core::Error text(std::string& out) {
    ORBIQ_ASSIGN_OR_RETURN(out, reader_.Text());
    return {};
  }

  core::Error number(int64_t& out) {
    ORBIQ_ASSIGN_OR_RETURN(out, reader_.Int64());
    return {};
  }

  core::Error flag(bool& out) {
    ORBIQ_RETURN_IF_ERROR(reader_.Flag());
    out = true;
    return {};
  }

  tools::ArgReader reader_;
  Options options_;
};

}  // namespace

core::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  return Parser(args).Run();
}

}  // namespace orbiq::pluginhost
