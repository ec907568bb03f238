// Writers and reader of the query response JSON documents.
#include "backend/response_json.h"

#include <fmt/format.h>

#include <limits>

#include "core/json.h"
#include "data/frame_json.h"

namespace orbiq::backend {

// Appends one response object to the caller's writer. When a frame fails, the array and object are
// left open, so the caller must discard the writer's text.
core::Error WriteDataResponseJSON(core::JsonWriter& w, const DataResponse& response) {
  w.BeginObject();
  Status status = response.Status;
  if (response.Error) {
    w.Key("error").String(response.Error.message());
    w.Key("errorSource").String(response.ErrorSource);
    // A valid status set by the handler wins over the one derived from the error.
    if (!status.IsValid()) status = statusFromError(response.Error);
  }
  // An unset status is written as StatusOK. A nonzero code that fails IsValid is left out of the
  // document altogether.
  if (status.Code() == 0) {
    w.Key("status").Int(StatusOK.Code());
  } else if (status.IsValid()) {
    w.Key("status").Int(status.Code());
  }
  if (!response.Frames.empty()) {
    w.Key("frames").BeginArray();
    for (const auto& frame : response.Frames) {
      // A missing frame is written as null to keep its place, so later frames keep their index;
      // readFrames turns it back into a null pointer.
      if (!frame) {
        w.Null();
        continue;
      }
      ORBIQ_RETURN_IF_ERROR(data::WriteFrameJSON(w, *frame, data::FrameIncludeAll));
    }
    w.EndArray();
  }
  w.EndObject();
  return {};
}

core::Error WriteQueryDataResponseJSON(core::JsonWriter& w, const QueryDataResponse& response) {
  // Responses is ordered by std::string comparison, which is ascending byte order.
  w.BeginObject().Key("results").BeginObject();
  for (const auto& [refID, dataResponse] : response.Responses) {
    w.Key(refID);
    ORBIQ_RETURN_IF_ERROR(WriteDataResponseJSON(w, dataResponse));
  }
  w.EndObject().EndObject();
  return {};
}

core::Result<std::string> MarshalJSON(const DataResponse& response) {
  core::JsonWriter w;
  // An error returns before Take, so a half-written document never reaches the caller.
  ORBIQ_RETURN_IF_ERROR(WriteDataResponseJSON(w, response));
  return w.Take();
}

core::Result<std::string> MarshalJSON(const QueryDataResponse& response) {
  core::JsonWriter w;
  ORBIQ_RETURN_IF_ERROR(WriteQueryDataResponseJSON(w, response));
  return w.Take();
}

namespace {

core::Error readError(std::string_view operation, std::string_view text) {
  return core::NewError(fmt::format("{}: {}", operation, text));
}

core::Result<core::json::Json> parseValue(std::string_view raw) { return core::json::Parse(raw); }

core::Error readFrames(std::string_view raw, data::Frames& frames) {
  // Splits the array into the raw text of its elements, so each frame goes to the frame decoder as
  // it was received. Frames are appended to the list, not put in place of what it holds.
  ORBIQ_ASSIGN_OR_RETURN(auto elements, core::json::RawArrayElements(raw));
  for (std::string_view element : elements) {
    if (element == "null") {
      frames.push_back(nullptr);
      continue;
    }
    auto frame = std::make_shared<data::Frame>();
    ORBIQ_RETURN_IF_ERROR(data::UnmarshalJSON(element, *frame));
    frames.push_back(std::move(frame));
  }
  return {};
}

core::Error readDataResponse(std::string_view raw, DataResponse& response) {
  ORBIQ_ASSIGN_OR_RETURN(auto members, core::json::RawObjectMembers(raw));
  for (const auto& member : members) {
    if (member.key == "frames") {
      // A null list leaves the frames as they are, which is empty for a fresh response.
      if (member.value == "null") continue;
      ORBIQ_RETURN_IF_ERROR(readFrames(member.value, response.Frames));
      continue;
    }
    // Unknown fields are refused before their value is parsed, and one of them fails the whole
    // read.
    if (member.key != "error" && member.key != "status" && member.key != "errorSource") {
      return readError("bind l2", "unexpected field: " + member.key);
    }
    ORBIQ_ASSIGN_OR_RETURN(auto value, parseValue(member.value));
    // A null value leaves its field as it was, so "status":null still counts as not set.
    if (value.is_null()) continue;
    if (member.key == "error") {
      ORBIQ_ASSIGN_OR_RETURN(std::string text, core::json::ReadString(value, "error"));
      response.Error = core::NewError(std::move(text));
    } else if (member.key == "errorSource") {
      ORBIQ_ASSIGN_OR_RETURN(response.ErrorSource, core::json::ReadString(value, "errorSource"));
    } else {
      ORBIQ_ASSIGN_OR_RETURN(int64_t status, core::json::ReadInt64(value, "status"));
      // The range is checked before the narrowing cast: 2147483648 gives an error here instead of
      // turning into another number.
      if (status < std::numeric_limits<int32_t>::min() ||
          status > std::numeric_limits<int32_t>::max()) {
        return readError("read status", fmt::format("value {} overflows int32", status));
      }
      response.Status = static_cast<int>(status);
    }
  }
  return {};
}

}  // namespace

// Reads a document whose one permitted member is "results", and that at most once. An empty object
// succeeds and leaves the response untouched.
core::Error UnmarshalJSON(std::string_view json, QueryDataResponse& response) {
  ORBIQ_ASSIGN_OR_RETURN(auto members, core::json::RawObjectMembers(json));
  bool foundResults = false;
  for (const auto& member : members) {
    if (member.key != "results") return readError("bind l1", "unexpected field: " + member.key);
    if (foundResults) return readError("read results", "already found results");
    foundResults = true;
    // Clearing comes before the null check, so "results":null also drops what the response held
    // before.
    response.Responses = Responses{};
    if (member.value == "null") continue;
    ORBIQ_ASSIGN_OR_RETURN(auto results, core::json::RawObjectMembers(member.value));
    for (const auto& result : results) {
      DataResponse dataResponse;
      core::Error err = readDataResponse(result.value, dataResponse);
      // Stored before the error is checked, so a failing read keeps the earlier results and the
      // fields of this one read so far. A repeated RefID replaces the earlier entry.
      response.Responses[result.key] = std::move(dataResponse);
      if (err) return err;
    }
  }
  return {};
}

}  // namespace orbiq::backend
