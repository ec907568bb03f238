/*
 * Renders the plugin's answers as text on a stream. PrintQueryData picks one form for query
 * results: summary, tables, full JSON or schemas only. Both JSON forms go through decoded, which
 * turns a wire response into the backend type, and they write nothing until the whole document is
 * built. Tables are written frame by frame instead, so a bad frame costs only its own table.
 * Health, resource and metrics answers have a printer each and cannot report an error.
 */
#include "response_output.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/check_health.h"
#include "backend/http_status.h"
#include "backend/response_json.h"
#include "core/json_writer.h"
#include "data/arrow.h"
#include "data/frame_json.h"
#include "frame_files.h"
#include "plot.h"
#include "query_summary.h"

namespace orbiq::pluginhost {

namespace {

std::vector<std::string> sortedRefIDs(const pluginv2::QueryDataResponse& response) {
  std::vector<std::string> ids;
  for (const auto& [id, _] : response.responses()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Stops at the first frame that does not decode. An error sent by the plugin is no failure here:
// it is carried in the result next to the frames that came with it.
core::Result<backend::DataResponse> decoded(const std::string& refID,
                                            const pluginv2::DataResponse& wire) {
  backend::DataResponse response;
  for (int i = 0; i < wire.frames_size(); ++i) {
    auto frame = data::UnmarshalArrow(wire.frames(i));
    if (!frame.ok()) {
      return core::WrapPrefix(refID + ": frame " + std::to_string(i), frame.error());
    }
    response.Frames.push_back(std::move(frame).value());
  }
  if (!wire.error().empty()) response.Error = core::NewError(wire.error());
  response.Status = wire.status();
  response.ErrorSource = wire.errorsource();
  return response;
}

core::Error printJSON(const pluginv2::QueryDataResponse& response, std::ostream& out) {
  backend::QueryDataResponse all;
  for (const auto& [id, wire] : response.responses()) {
    ORBIQ_ASSIGN_OR_RETURN(all.Responses[id], decoded(id, wire));
  }
  ORBIQ_ASSIGN_OR_RETURN(std::string json, backend::MarshalJSON(all));
  out << json << "\n";
  return {};
}

// The response document with each frame's schema only, its values being in the frame files. The
// members before "frames" follow the full document's rules.
core::Error printSchemas(const pluginv2::QueryDataResponse& response, std::ostream& out) {
  core::JsonWriter w;
  w.BeginObject().Key("results").BeginObject();
  for (const std::string& id : sortedRefIDs(response)) {
    ORBIQ_ASSIGN_OR_RETURN(backend::DataResponse r, decoded(id, response.responses().at(id)));
    w.Key(id).BeginObject();
    // The status is settled in steps: an error with an invalid status gets one derived from that
    // error, a remaining 0 becomes StatusOK, and a code that is still invalid is left out of the
    // document.
    backend::Status status = r.Status;
    if (r.Error) {
      w.Key("error").String(r.Error.message());
      w.Key("errorSource").String(r.ErrorSource);
      if (!status.IsValid()) status = backend::statusFromError(r.Error);
    }
    if (status.Code() == 0) status = backend::StatusOK;
    if (status.IsValid()) w.Key("status").Int(status.Code());
    if (!r.Frames.empty()) {
      w.Key("frames").BeginArray();
      for (const auto& frame : r.Frames) {
        ORBIQ_RETURN_IF_ERROR(data::WriteFrameJSON(w, *frame, data::FrameIncludeSchemaOnly));
      }
      w.EndArray();
    }
    w.EndObject();
  }
  w.EndObject().EndObject();
  // Reached only when each query has decoded and each schema is written, so an early return above
  // leaves `out` untouched.
  out << w.str() << "\n";
  return {};
}

core::Error printTables(const pluginv2::QueryDataResponse& response, const QueryFormat& format,
                        std::ostream& out) {
  core::Error first;
  for (const std::string& id : sortedRefIDs(response)) {
    const pluginv2::DataResponse& wire = response.responses().at(id);
    out << "== " << id << "\n";
    // The plugin's own error is shown but does not make this function fail; only undecodable
    // frames do that.
    if (!wire.error().empty()) out << "error: " << wire.error() << "\n";
    for (int i = 0; i < wire.frames_size(); ++i) {
      auto frame = data::UnmarshalArrow(wire.frames(i));
      if (!frame.ok()) {
        out << "error: " << frame.error().message() << "\n";
        // Keeps the first decoding error for the return value, while the message printed above
        // takes the place of the missing table and the loop moves on.
        if (!first) first = core::WrapPrefix(id + ": frame " + std::to_string(i), frame.error());
        continue;
      }
      auto table = (*frame)->StringTable(0, -1);
      out << (table.ok() ? *table : "error: " + table.error().message()) << "\n";
      if (format.output.plot) out << PlotFrame(**frame, {format.width}) << "\n";
    }
  }
  return first;
}

}  // namespace

void PrintHealth(const pluginv2::CheckHealthResponse& response, std::ostream& out) {
  core::JsonWriter w;
  w.BeginObject();
  w.Key("status").String(
      backend::HealthStatusString(static_cast<backend::HealthStatus>(response.status())));
  w.Key("message").String(response.message());
  if (!response.jsondetails().empty()) {
    w.Key("jsonDetails");
    // Details that parse as JSON are embedded as they are, others become a quoted string, so the
    // output stays valid JSON: {"v":1} goes in as an object, not ready as "not ready".
    if (nlohmann::json::accept(response.jsondetails())) {
      w.Raw(response.jsondetails());
    } else {
      w.String(response.jsondetails());
    }
  }
  w.EndObject();
  out << w.str() << "\n";
}

core::Error PrintQueryData(const pluginv2::QueryDataResponse& response, const QueryFormat& format,
                           std::ostream& out) {
  const QueryOutput& output = format.output;
  // Files come before any printing, since printSchemas leaves out the values on the ground that
  // they are in those files.
  if (!output.outDir.empty()) ORBIQ_RETURN_IF_ERROR(WriteFrameFiles(response, output.outDir));
  // Summary wins over table when both are set, and either wins over JSON. An output folder does
  // not change those two forms; it only switches JSON from full frames to schemas.
  if (output.summary) return PrintQuerySummary(response, format.elapsed, out);
  if (output.table) return printTables(response, format, out);
  return output.outDir.empty() ? printJSON(response, out) : printSchemas(response, out);
}

void PrintResource(const std::vector<pluginv2::CallResourceResponse>& messages, std::ostream& out) {
  if (messages.empty()) {
    out << "(no response)\n";
    return;
  }
  // Code and headers come from the first message alone; later messages of the stream contribute
  // only their body.
  out << "HTTP " << messages.front().code() << "\n";
  std::vector<std::string> names;
  for (const auto& [name, _] : messages.front().headers()) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // A header may hold several values; each gets a line of its own under the same name, in the
    // order received.
    for (const std::string& value : messages.front().headers().at(name).values()) {
      out << name << ": " << value << "\n";
    }
  }
  out << "\n";
  std::string body;
  // Chunks are joined before printing, so the line feed check below looks at the end of the whole
  // body: "ok" gets one added, while "ok\n" and an empty body are left alone.
  for (const auto& m : messages) body += m.body();
  out << body;
  if (!body.empty() && body.back() != '\n') out << "\n";
}

void PrintMetrics(const pluginv2::CollectMetricsResponse& response, std::ostream& out) {
  // Written exactly as received, with no line feed added.
  out << response.metrics().prometheus();
}

}  // namespace orbiq::pluginhost
