#include "options.h"

#include <filesystem>
#include <set>

#include "core/strings.h"

namespace orbiq::pluginhost {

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
    "  --out DIR            write each frame's Arrow file as DIR/<refId>-<n>.arrow (n from 0); "
    "the\n"
    "                       printed JSON then holds the frames' schemas without their values\n";

namespace {

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  core::Result<Options> Run() {
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const std::string& arg = args_[i_];
      if (arg == "-h" || arg == "--help") {
        options_.help = true;
        return options_;
      }
      if (core::Error err = one(arg)) return err;
    }
    if (core::Error err = check()) return err;
    return options_;
  }

 private:
  core::Error one(const std::string& arg) {
    if (arg == "health" || arg == "metrics" || arg == "query") {
      startCall(arg == "health"    ? CallKind::Health
                : arg == "metrics" ? CallKind::Metrics
                                   : CallKind::Query);
      return {};
    }
    if (arg == "resource") {
      startCall(CallKind::Resource);
      if (i_ + 1 >= args_.size() || args_[i_ + 1].rfind("--", 0) == 0) {
        return core::NewError("resource needs a PATH");
      }
      options_.calls.back().resource.path = args_[++i_];
      return {};
    }
    if (arg == "--plugin") return text(arg, options_.plugin);
    if (arg == "--address") return text(arg, options_.address);
    if (arg == "--mtls") return flag(options_.mtls);
    if (arg == "--start-timeout") return number(arg, options_.startTimeoutSeconds);
    if (arg == "--settings") return text(arg, options_.settingsFile);
    if (arg == "--secure") return text(arg, options_.secureFile);
    if (arg == "--uid") return text(arg, options_.uid);
    if (arg == "--id") return number(arg, options_.id);
    if (Call* call = current(CallKind::Query); call && queryOption(arg, call->query)) {
      return queryError_;
    }
    if (Call* call = current(CallKind::Resource)) {
      if (arg == "--method") return text(arg, call->resource.method);
      if (arg == "--body") return text(arg, call->resource.bodyFile);
    }
    if (arg == "--from" || arg == "--to" || arg == "--interval-ms" || arg == "--max-data-points" ||
        arg == "--query" || arg == "--table" || arg == "--plot" || arg == "--summary" ||
        arg == "--out") {
      return core::NewError(arg + " belongs to a query call: put it after \"query\"");
    }
    if (arg == "--method" || arg == "--body") {
      return core::NewError(arg + " belongs to a resource call: put it after \"resource PATH\"");
    }
    return core::NewError("unknown option " + arg);
  }

  // Whether `arg` is an option of a query call; its error, if any, lands in queryError_.
  bool queryOption(const std::string& arg, QueryCall& q) {
    queryError_ = {};
    if (arg == "--from" || arg == "--to") {
      std::string value;
      if ((queryError_ = text(arg, value))) return true;
      auto t = core::Time::ParseRFC3339(value);
      if (!t.ok()) {
        queryError_ = core::NewError("invalid time " + value + ": " + t.error().message());
      } else {
        (arg == "--from" ? q.from : q.to) = *t;
      }
    } else if (arg == "--interval-ms") {
      queryError_ = number(arg, q.intervalMs);
    } else if (arg == "--max-data-points") {
      queryError_ = number(arg, q.maxDataPoints);
    } else if (arg == "--query") {
      q.queryFiles.emplace_back();
      queryError_ = text(arg, q.queryFiles.back());
    } else if (arg == "--table") {
      q.output.table = true;
    } else if (arg == "--plot") {
      q.output.plot = q.output.table = true;
    } else if (arg == "--summary") {
      q.output.summary = true;
    } else if (arg == "--out") {
      queryError_ = text(arg, q.output.outDir);
      if (!queryError_ && q.output.outDir.empty())
        queryError_ = core::NewError("--out needs a folder");
    } else {
      return false;
    }
    return true;
  }

  core::Error check() {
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
      if (core::Error err = checkOutput(call.query.output, outDirs)) return err;
      if (call.kind == CallKind::Resource && call.resource.method.empty()) {
        call.resource.method = call.resource.bodyFile.empty() ? "GET" : "POST";
      }
    }
    return {};
  }

  // A summary prints no frames; and two calls writing into one folder would replace each
  // other's files, as both name their first query A.
  static core::Error checkOutput(const QueryOutput& output, std::set<std::string>& outDirs) {
    if (output.summary && output.table) {
      return core::NewError("--summary prints no frames: leave out --table and --plot");
    }
    if (output.outDir.empty()) return {};
    const std::string dir = std::filesystem::path(output.outDir).lexically_normal() / "";
    if (!outDirs.insert(dir).second) {
      return core::NewError("two query calls write into " + output.outDir +
                            ": give each its own --out");
    }
    return {};
  }

  void startCall(CallKind kind) { options_.calls.push_back(Call{kind, {}, {}}); }

  Call* current(CallKind kind) {
    if (options_.calls.empty() || options_.calls.back().kind != kind) return nullptr;
    return &options_.calls.back();
  }

  core::Error text(const std::string& arg, std::string& out) {
    if (i_ + 1 >= args_.size()) return core::NewError("missing value for " + arg);
    out = args_[++i_];
    return {};
  }

  core::Error number(const std::string& arg, int64_t& out) {
    std::string value;
    if (core::Error err = text(arg, value)) return err;
    auto n = core::ParseInt64(value);
    if (!n) return core::NewError("invalid value for " + arg + ": " + value);
    out = *n;
    return {};
  }

  static core::Error flag(bool& out) {
    out = true;
    return {};
  }

  const std::vector<std::string>& args_;
  size_t i_ = 0;
  Options options_;
  core::Error queryError_;
};

}  // namespace

core::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  return Parser(args).Run();
}

}  // namespace orbiq::pluginhost
