/*
 * Converts build details between JSON text and Info. GetBuildInfo fetches the text embedded in the
 * program and passes it to ParseInfo, which checks the document's shape, matches its members to
 * fields and stops at the first one it cannot read. MarshalInfo goes the other way and omits zero
 * and empty fields, which ParseInfo then leaves at their defaults.
 */
#include "observability/buildinfo/build_info.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_writer.h"
#include "observability/buildinfo/embedded.h"

namespace orbiq::observability::buildinfo {

core::Result<Info> GetBuildInfo() {
  const char* text = embeddedBuildInfo();
  // Has to precede ParseInfo, because making a string_view from a null pointer is undefined.
  if (text == nullptr) return core::NewError("build info was now set when this was compiled");
  return ParseInfo(text);
}

std::string MarshalInfo(const Info& info) {
  core::JsonWriter w;
  w.BeginObject();
  auto text = [&w](std::string_view key, const std::string& value) {
    if (!value.empty()) w.Key(key).String(value);
  };
  auto number = [&w](std::string_view key, int64_t value) {
    if (value != 0) w.Key(key).Int(value);
  };
  number("time", info.Time);
  text("version", info.Version);
  text("repo", info.Repo);
  text("branch", info.Branch);
  text("hash", info.Hash);
  number("build", info.Build);
  number("pr", info.PR);
  w.EndObject();
  return w.Take();
}

core::Result<Info> ParseInfo(std::string_view json) {
  ORBIQ_ASSIGN_OR_RETURN(core::json::Json doc, core::json::Parse(json));
  Info info;
  // A document that is just null succeeds with a default Info; the object test below would reject
  // it.
  if (doc.is_null()) return info;
  if (!doc.is_object()) {
    return core::NewError(fmt::format("json: cannot unmarshal {} into value of type Info",
                                      core::json::KindName(doc)));
  }
  // The result is read by position, so the order of these names and the indexes 0 to 6 below must
  // change together.
  auto fields =
      core::json::MatchMembers(doc, {"time", "version", "repo", "branch", "hash", "build", "pr"});
  auto readText = [](const core::json::Json* value, std::string_view field,
                     std::string& out) -> core::Error {
    // A missing key and an explicit null both leave the default in place and count as success.
    if (value == nullptr || value->is_null()) return {};
    ORBIQ_ASSIGN_OR_RETURN(out, core::json::ReadString(*value, field));
    return {};
  };
  auto readNumber = [](const core::json::Json* value, std::string_view field,
                       int64_t& out) -> core::Error {
    if (value == nullptr || value->is_null()) return {};
    ORBIQ_ASSIGN_OR_RETURN(out, core::json::ReadInt64(*value, field));
    return {};
  };
  ORBIQ_RETURN_IF_ERROR(readNumber(fields[0], "Info.time", info.Time));
  ORBIQ_RETURN_IF_ERROR(readText(fields[1], "Info.version", info.Version));
  ORBIQ_RETURN_IF_ERROR(readText(fields[2], "Info.repo", info.Repo));
  ORBIQ_RETURN_IF_ERROR(readText(fields[3], "Info.branch", info.Branch));
  ORBIQ_RETURN_IF_ERROR(readText(fields[4], "Info.hash", info.Hash));
  ORBIQ_RETURN_IF_ERROR(readNumber(fields[5], "Info.build", info.Build));
  ORBIQ_RETURN_IF_ERROR(readNumber(fields[6], "Info.pr", info.PR));
  return info;
}

}  // namespace orbiq::observability::buildinfo
