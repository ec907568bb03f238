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
#include <string>
#include <vector>

#include "backend/response_json.h"
#include "core/json.h"
#include "core/json_writer.h"
#include "core/read_input.h"
#include "core/strings.h"
#include "core/time.h"
#include "data/arrow.h"
#include "plugin/new_datasource.h"

namespace {

using namespace orbiq;

// Goes to standard output when help was asked for and to standard error after a usage error, so
// that a mistake in the arguments never mixes with the answer.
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

// An empty text means that the option was not given: from and to then keep main's default range,
// and secureFile and arrowDir switch their step off. A zero intervalMs or maxDataPoints goes into
// each query unchanged.
struct Options {
  std::string settingsFile, secureFile, uid;
  int64_t id = 1;
  std::string from, to, arrowDir;
  int64_t intervalMs = 0, maxDataPoints = 0;
  std::vector<std::string> queryFiles;
  bool health = false, table = false;
};

int usage(const std::string& message) {
  std::cerr << "odbc-query: " << message << "\n" << kUsage;
  return 2;
}

// Parses the command line; a non-empty text is a usage error.
std::string parseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances the loop's own index, so the consumed value is not examined as an option
    // afterwards. Whatever follows is taken as it stands: "--uid --health" sets uid to "--health"
    // and runs no health check.
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    // Writes to out only after a successful parse, so a bad number leaves the default in place.
    auto number = [&](int64_t& out) -> bool {
      std::string text;
      if (!value(text)) return false;
      auto n = core::ParseInt64(text);
      if (!n) return false;
      out = *n;
      return true;
    };
    bool ok = true;
    if (arg == "--settings") {
      ok = value(o.settingsFile);
    } else if (arg == "--secure") {
      ok = value(o.secureFile);
    } else if (arg == "--uid") {
      ok = value(o.uid);
    } else if (arg == "--id") {
      ok = number(o.id);
    } else if (arg == "--from") {
      ok = value(o.from);
    } else if (arg == "--to") {
      ok = value(o.to);
    } else if (arg == "--interval-ms") {
      ok = number(o.intervalMs);
    } else if (arg == "--max-data-points") {
      ok = number(o.maxDataPoints);
    } else if (arg == "--query") {
      std::string file;
      ok = value(file);
      // A missing value pushes an empty name here, but the check below the chain returns an error
      // before the list is used.
      o.queryFiles.push_back(file);
    } else if (arg == "--health") {
      o.health = true;
    } else if (arg == "--table") {
      o.table = true;
    } else if (arg == "--arrow") {
      ok = value(o.arrowDir);
    } else if (arg == "-h" || arg == "--help") {
      // The text "help" is a signal to main, which compares for it and exits with 0 instead of 2.
      // Returning at once also means that help works without --settings.
      return "help";
    } else {
      return "unknown option " + arg;
    }
    if (!ok) return "missing or invalid value for " + arg;
  }
  if (o.settingsFile.empty()) return "--settings is required";
  return "";
}

// "A", "B", ..., "Z", "AA", "AB", ...
std::string refID(size_t index) {
  std::string id;
  // Base 26 without a zero digit, built from the last letter to the first; the n - 1 makes 'A'
  // stand for 1. For index 27, n = 28 gives 27 % 26 = 1, 'B', and n becomes 27 / 26 = 1, which
  // puts 'A' in front: "AB". Index 25 gives 'Z' and stops, since 25 / 26 = 0.
  for (size_t n = index + 1; n > 0; n = (n - 1) / 26)
    id.insert(id.begin(), char('A' + (n - 1) % 26));
  return id;
}

int runHealth(sqlengine::SQLDatasource& ds, const backend::DataSourceInstanceSettings& settings) {
  backend::CheckHealthRequest req;
  req.PluginContext.DataSourceInstanceSettings =
      std::make_shared<backend::DataSourceInstanceSettings>(settings);
  auto res = ds.CheckHealth(core::Context::Background(), req);
  backend::CheckHealthResult result;
  if (res.ok()) {
    result = *res;
  } else {
    // A failed call is turned into a result with error status, so the reader gets the same two
    // JSON keys either way and the exit status stays 0.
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
      // A null frame is skipped but still counted, so the number in a file name is the frame's
      // position in the response: a null first frame leaves A-1.arrow as the first file of A.
      if (!dr.Frames[i]) continue;
      auto bytes = data::MarshalArrow(*dr.Frames[i]);
      const std::string path = dir + "/" + ref + "-" + std::to_string(i) + ".arrow";
      // Checked before the file is opened, because opening truncates: a frame that cannot be
      // encoded leaves an earlier file of that name as it was.
      if (!bytes.ok()) {
        std::cerr << "odbc-query: " << path << ": " << bytes.error().message() << "\n";
        return false;
      }
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << *bytes;
      // One test covers opening, writing and flushing, since a stream that failed to open stays
      // failed through the later calls. A missing directory therefore ends here; it is not
      // created.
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
  // Reads every query file before the request is sent, so one unreadable file ends the run with 1
  // and no query is executed. Without query files the request goes out with an empty list.
  for (size_t i = 0; i < o.queryFiles.size(); ++i) {
    auto text = core::ReadInput(o.queryFiles[i]);
    if (!text.ok()) {
      std::cerr << "odbc-query: " << text.error().message() << "\n";
      return 1;
    }
    backend::DataQuery q;
    q.RefID = refID(i);
    q.JSON = *text;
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
  // Runs before anything is printed, so a failed write leaves standard output empty. Files written
  // before the failure remain.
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
    // An error does not end the section: frames that came with it are printed below it.
    if (dr.Error) std::cout << "error: " << dr.Error.message() << "\n";
    for (const auto& frame : dr.Frames) {
      if (!frame) continue;
      auto table = frame->StringTable(0, -1);
      // A frame that cannot be rendered prints its error in place of the table, and the remaining
      // frames still follow.
      std::cout << (table.ok() ? *table : "error: " + table.error().message()) << "\n";
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (std::string err = parseArgs(argc, argv, o); !err.empty()) {
    if (err == "help") {
      std::cout << kUsage;
      return 0;
    }
    return usage(err);
  }
  core::Time to = core::Time::Now().UTC();
  // One hour in nanoseconds, 3.6e12, is too large for 32 bits, hence the 64-bit first factor.
  core::Time from = to.Add(-int64_t{3600} * 1000000000);
  // Each end is replaced on its own. With --from alone the range ends now; with --to alone it
  // still starts one hour before now, not one hour before the given end.
  for (auto [text, target] : {std::pair{&o.from, &from}, std::pair{&o.to, &to}}) {
    if (text->empty()) continue;
    auto t = core::Time::ParseRFC3339(*text);
    if (!t.ok()) return usage("invalid time " + *text + ": " + t.error().message());
    *target = *t;
  }

  backend::DataSourceInstanceSettings settings;
  settings.UID = o.uid;
  settings.ID = o.id;
  settings.Type = "orbiq-odbc-datasource";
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
    // Text that does not parse and valid JSON of another kind, such as an array, get the same
    // message.
    if (!secure.ok() || !secure->is_object()) {
      std::cerr << "odbc-query: " << o.secureFile << ": not a JSON object of texts\n";
      return 1;
    }
    for (auto it = secure->begin(); it != secure->end(); ++it) {
      if (!it.value().is_string()) {
        // Names the key but not the value, which may be a secret even when it has the wrong type.
        std::cerr << "odbc-query: " << o.secureFile << ": value of " << it.key()
                  << " is not a text\n";
        return 1;
      }
      settings.DecryptedSecureJSONData[it.key()] = it.value().get<std::string>();
    }
  }

  // Both settings files have been read by now, but the query files have not: a failure to create
  // the instance is reported before a missing query file would be.
  auto ds = plugin::newDatasource(core::Context::Background(), settings);
  if (!ds.ok()) {
    std::cerr << "odbc-query: " << ds.error().message() << "\n";
    return 1;
  }
  // With --health the query files are neither read nor run, and --table and --arrow have no
  // effect.
  return o.health ? runHealth(**ds, settings) : runQueries(**ds, settings, o, from, to);
}
