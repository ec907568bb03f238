// odbc-query: builds one engine through the plugin's instance factory, exactly as the plugin
// does, then runs one data request or one health check and prints the answer.
//
//   odbc-query --settings FILE [--secure FILE] [--uid TEXT] [--id N]
//              [--from TIME --to TIME] [--interval-ms N] [--max-data-points N]
//              (--query FILE ... | --health) [--table] [--arrow DIR]
//
// Exit status: 0 when the call completed (query errors travel inside the response), 1 when the
// instance could not be created or a file could not be read or written, 2 for usage errors.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "backend/response_json.h"
#include "command_line.h"
#include "core/json.h"
#include "core/json_writer.h"
#include "core/read_input.h"
#include "core/time.h"
#include "data/arrow.h"
#include "plugin/new_datasource.h"

namespace {

using namespace orbiq;

constexpr const char* kUsage =
    "usage: odbc-query --settings FILE [--secure FILE] [--uid TEXT] [--id N]\n"
    "                  [--from TIME --to TIME] [--interval-ms N] [--max-data-points N]\n"
    "                  [--query FILE]... [--health] [--table] [--arrow DIR]\n"
    "  --settings FILE      data-source settings JSON (JSONData)\n"
    "  --secure FILE        JSON object of decrypted secure values\n"
    "  --uid TEXT, --id N   instance identity (defaults: empty and 1)\n"
    "  --from/--to TIME     RFC 3339 time range (default: the last hour)\n"
    "  --query FILE         one query JSON per file, '-' for standard input; reference IDs\n"
    "                       A, B, C... in order (repeatable)\n"
    "  --health             run a health check instead of a data request\n"
    "  --table              print each frame as a text table instead of JSON\n"
    "  --arrow DIR          also write each frame as the Arrow IPC file the host receives,\n"
    "                       DIR/<refId>-<n>.arrow (n counts the query's frames from 0)\n";

// The initial values are the defaults for options left out. from and to stay empty instead, so
// that main can tell a missing time from a given one and fill it in from the clock.
struct Options {
  bool help = false;
  std::string settingsFile, secureFile, uid;
  int64_t id = 1;
  std::optional<core::Time> from, to;
  std::string arrowDir;
  int64_t intervalMs = 0, maxDataPoints = 0;
  std::vector<std::string> queryFiles;
  bool health = false, table = false;
};

// Sets out only after the text has parsed, so a bad time leaves the earlier value in place.
core::Error readTime(tools::ArgReader& reader, std::optional<core::Time>& out) {
  ORBIQ_ASSIGN_OR_RETURN(std::string text, reader.Text());
  auto t = core::Time::ParseRFC3339(text);
  if (!t.ok()) return core::NewError("invalid time " + text + ": " + t.error().message());
  out = *t;
  return {};
}

core::Error readOption(tools::ArgReader& reader, Options& o) {
  // Refers to the reader's own name. Reading a value leaves that name alone, so arg holds until
  // the next call of Next().
  const std::string& arg = reader.Name();
  // The return type is spelled out because "return {}" gives the compiler nothing to deduce one
  // from.
  auto text = [&reader](std::string& out) -> core::Error {
    ORBIQ_ASSIGN_OR_RETURN(out, reader.Text());
    return {};
  };
  auto number = [&reader](int64_t& out) -> core::Error {
    ORBIQ_ASSIGN_OR_RETURN(out, reader.Int64());
    return {};
  };
  auto flag = [&reader](bool& out) -> core::Error {
    ORBIQ_RETURN_IF_ERROR(reader.Flag());
    out = true;
    return {};
  };
  // A repeated option overwrites its earlier value; --query is the exception and adds an entry
  // each time.
  if (arg == "--settings") return text(o.settingsFile);
  if (arg == "--secure") return text(o.secureFile);
  if (arg == "--uid") return text(o.uid);
  if (arg == "--id") return number(o.id);
  if (arg == "--from") return readTime(reader, o.from);
  if (arg == "--to") return readTime(reader, o.to);
  if (arg == "--interval-ms") return number(o.intervalMs);
  if (arg == "--max-data-points") return number(o.maxDataPoints);
  // The entry is added before its value is read. When the value is missing an empty name stays
  // behind, but parseArgs then returns the error and drops these Options.
  if (arg == "--query") return text(o.queryFiles.emplace_back());
  if (arg == "--health") return flag(o.health);
  if (arg == "--table") return flag(o.table);
  if (arg == "--arrow") return text(o.arrowDir);
  return reader.Unknown();
}

core::Result<Options> parseArgs(int argc, char** argv) {
  tools::ArgReader reader(std::vector<std::string>(argv + 1, argv + argc));
  Options o;
  while (reader.Next()) {
    if (reader.IsHelp()) {
      // Returns at once, so later arguments are not read and --settings is not demanded.
      o.help = true;
      return o;
    }
    ORBIQ_RETURN_IF_ERROR(readOption(reader, o));
  }
  // Can be tested only after the loop, since options come in any order. An empty value counts as
  // not given.
  if (o.settingsFile.empty()) return core::NewError("--settings is required");
  return o;
}

// "A", "B", ..., "Z", "AA", "AB", ...
std::string refID(size_t index) {
  std::string id;
  // Base 26 without a zero digit, hence the n - 1 in both places. Index 0 gives n = 1, so "A" and
  // stop. Index 27 gives n = 28: 27 % 26 = 1 puts "B", then n = 27 / 26 = 1 puts "A" in front, for
  // "AB".
  for (size_t n = index + 1; n > 0; n = (n - 1) / 26)
    id.insert(id.begin(), char('A' + (n - 1) % 26));
  return id;
}

// A failed check becomes a result with error status and the failure's message, so the output has
// the same JSON shape either way and the exit status is 0.
int runHealth(sqlengine::SQLDatasource& ds, const backend::DataSourceInstanceSettings& settings) {
  backend::CheckHealthRequest req;
  req.PluginContext.DataSourceInstanceSettings =
      std::make_shared<backend::DataSourceInstanceSettings>(settings);
  auto res = ds.CheckHealth(core::Context::Background(), req);
  backend::CheckHealthResult result;
  if (res.ok()) {
    result = *res;
  } else {
    result.Status = backend::HealthStatusError;
    result.Message = res.error().message();
  }
  core::JsonWriter w;
  w.BeginObject();
  w.Key("status").String(backend::HealthStatusString(result.Status));
  w.Key("message").String(result.Message);
  w.EndObject();
  std::cout << w.str() << "\n";
  return 0;
}

// Each frame's Arrow IPC file under dir; false after reporting a failure.
bool writeArrowFiles(const backend::QueryDataResponse& res, const std::string& dir) {
  for (const auto& [ref, dr] : res.Responses) {
    for (size_t i = 0; i < dr.Frames.size(); ++i) {
      // A null frame writes no file but still uses up its number: if frame 0 is null, the first
      // file is <refId>-1.arrow. The numbers thus match positions in the response.
      if (!dr.Frames[i]) continue;
      auto bytes = data::MarshalArrow(*dr.Frames[i]);
      // The folder must already exist, as opening an output stream does not create it.
      const std::string path = dir + "/" + ref + "-" + std::to_string(i) + ".arrow";
      if (!bytes.ok()) {
        std::cerr << "odbc-query: " << path << ": " << bytes.error().message() << "\n";
        return false;
      }
      // Binary mode keeps newline translation out of the Arrow bytes, and trunc replaces a file
      // left by an earlier run.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << *bytes;
      // Written bytes may still sit in the stream's buffer, so the state is tested after the
      // flush. A failed open shows up here as well.
      if (!out.flush()) {
        std::cerr << "odbc-query: cannot write " << path << "\n";
        return false;
      }
    }
  }
  return true;
}

int runQueries(sqlengine::SQLDatasource& ds, const backend::DataSourceInstanceSettings& settings,
               const Options& o, const core::Time& from, const core::Time& to) {
  backend::QueryDataRequest req;
  req.PluginContext.DataSourceInstanceSettings =
      std::make_shared<backend::DataSourceInstanceSettings>(settings);
  // The position on the command line decides the reference ID. All files are read before the
  // request is sent, so one unreadable file means that no query runs.
  for (size_t i = 0; i < o.queryFiles.size(); ++i) {
    auto text = core::ReadInput(o.queryFiles[i]);
    if (!text.ok()) {
      std::cerr << "odbc-query: " << text.error().message() << "\n";
      return 1;
    }
    backend::DataQuery q;
    q.RefID = refID(i);
    q.JSON = *text;
    // Range, interval and point limit come from the command line and are the same for every query.
    q.TimeRange = {from, to};
    q.Interval = std::chrono::milliseconds(o.intervalMs);
    q.MaxDataPoints = o.maxDataPoints;
    req.Queries.push_back(std::move(q));
  }
  auto res = ds.QueryData(core::Context::Background(), req);
  if (!res.ok()) {
    // Only adapters that fail whole requests get here; the answer still counts as completed.
    std::cout << "error: " << res.error().message() << "\n";
    return 0;
  }
  // Written before anything is printed: a failure here returns 1 with nothing on standard output.
  if (!o.arrowDir.empty() && !writeArrowFiles(*res, o.arrowDir)) return 1;
  if (!o.table) {
    auto json = backend::MarshalJSON(*res);
    if (!json.ok()) {
      std::cerr << "odbc-query: " << json.error().message() << "\n";
      return 1;
    }
    std::cout << *json << "\n";
    return 0;
  }
  for (const auto& [ref, dr] : res->Responses) {
    std::cout << "== " << ref << "\n";
    // An error does not end the query's output; frames that came with it are still printed.
    if (dr.Error) std::cout << "error: " << dr.Error.message() << "\n";
    for (const auto& frame : dr.Frames) {
      if (!frame) continue;
      auto table = frame->StringTable(0, -1);
      // A frame that cannot be shown as a table prints its error in the table's place and leaves
      // the exit status at 0.
      std::cout << (table.ok() ? *table : "error: " + table.error().message()) << "\n";
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parseArgs(argc, argv);
  if (!parsed.ok()) return tools::UsageError("odbc-query", parsed.error().message(), kUsage);
  const Options& o = *parsed;
  if (o.help) return tools::PrintUsage(kUsage);
  // The clock is read once, so with both times left out the range is exactly one hour long.
  const core::Time now = core::Time::Now().UTC();
  const core::Time to = o.to.value_or(now);
  // 3600 * 1000000000 nanoseconds is one hour; the int64_t operand keeps the product from
  // overflowing a 32-bit int. The default counts back from now, also when --to is given.
  const core::Time from = o.from.value_or(now.Add(-int64_t{3600} * 1000000000));

  backend::DataSourceInstanceSettings settings;
  settings.UID = o.uid;
  settings.ID = o.id;
  settings.Type = "orbiq-odbc-datasource";
  // Passed on as raw text; unlike the secure file, it is not parsed here.
  auto jsonData = core::ReadInput(o.settingsFile);
  if (!jsonData.ok()) {
    std::cerr << "odbc-query: " << jsonData.error().message() << "\n";
    return 1;
  }
  settings.JSONData = *jsonData;
  if (!o.secureFile.empty()) {
    auto text = core::ReadInput(o.secureFile);
    if (!text.ok()) {
      std::cerr << "odbc-query: " << text.error().message() << "\n";
      return 1;
    }
    auto secure = core::json::Parse(*text);
    // The order matters: secure may be dereferenced only once ok() has held.
    if (!secure.ok() || !secure->is_object()) {
      std::cerr << "odbc-query: " << o.secureFile << ": not a JSON object of texts\n";
      return 1;
    }
    for (auto it = secure->begin(); it != secure->end(); ++it) {
      // The message names the key only, which keeps the secure value out of the error output. The
      // check also makes the get<std::string>() below valid.
      if (!it.value().is_string()) {
        std::cerr << "odbc-query: " << o.secureFile << ": value of " << it.key()
                  << " is not a text\n";
        return 1;
      }
      settings.DecryptedSecureJSONData[it.key()] = it.value().get<std::string>();
    }
  }

  auto ds = plugin::newDatasource(core::Context::Background(), settings);
  if (!ds.ok()) {
    std::cerr << "odbc-query: " << ds.error().message() << "\n";
    return 1;
  }
  // --health takes precedence: query files are then not opened, and --table and --arrow have no
  // effect. ds lives until main returns, so the references passed on stay valid for the whole run.
  return o.health ? runHealth(**ds, settings) : runQueries(**ds, settings, o, from, to);
}
