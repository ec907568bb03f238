// Fuzzes the query model reader. Input: one flag byte (bit 0: forward headers), then the query
// JSON, then optionally a NUL byte and header lines "Name:value". A failure must be ErrorJSON
// with the reader's text behind it, in UTF-8 (it reaches the host in a protobuf string). A decoded
// query must hold exactly what an independent raw reading of the same text finds (the last key
// given for each field, case ignored, exact match preferred), the connection arguments byte for
// byte, or, with forwarding, the arguments' object with the headers under HeaderKey.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/strings.h"
#include "sqlengine/query.h"

using namespace orbiq;
namespace json = core::json;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Headers reach the engine as protobuf strings, which are UTF-8; other lines are dropped.
backend::HTTPHeaders headerLines(std::string_view text) {
  backend::HTTPHeaders headers;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const size_t colon = line.find(':');
    if (core::IsValidUtf8(line)) {
      headers[std::string(line.substr(0, colon))].emplace_back(
          colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return headers;
}

// Equality after the forwarding rewrite, which writes every number back as a float64.
bool equalAsFloat64(const json::Json& a, const json::Json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto found = b.find(key);
      if (found == b.end() || !equalAsFloat64(value, *found)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!equalAsFloat64(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The text field as the raw reading finds it: absent and null leave it empty.
std::string rawText(const std::optional<std::string_view>& raw) {
  if (!raw) return {};
  auto value = json::Parse(*raw);
  require(value.ok() && (value->is_string() || value->is_null()));
  return value->is_string() ? value->get<std::string>() : std::string();
}

void checkForwarded(std::string_view original, const sqlengine::Query& q,
                    const backend::HTTPHeaders& headers, bool warned) {
  if (original.empty()) original = "{}";
  auto before = json::Parse(original);
  if (!before.ok() || !(before->is_object() || before->is_null())) {
    require(warned && q.connectionArgs() == original);
    return;
  }
  require(!warned);
  auto after = json::Parse(q.connectionArgs());
  require(after.ok() && after->is_object());
  json::Json expected = before->is_null() ? json::Json::object() : *before;
  expected[std::string(sqlengine::HeaderKey)] = json::Json(headers);
  require(equalAsFloat64(expected, *after));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool forward = data[0] & 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = rest.find('\0');
  const backend::DataQuery dq{
      .RefID = "A", .MaxDataPoints = 7, .JSON = std::string(rest.substr(0, split))};
  const backend::HTTPHeaders headers = split == std::string_view::npos
                                           ? backend::HTTPHeaders()
                                           : headerLines(rest.substr(split + 1));

  bool warned = false;
  auto logger = observability::log::NewLineLogger([&](std::string_view) { warned = true; });
  auto q = sqlengine::GetQuery(dq, headers, forward, logger);
  if (!q.ok()) {
    require(core::Is(q.error(), sqlengine::ErrorJSON));
    const std::string prefix = sqlengine::ErrorJSON.message() + ": ";
    require(q.error().message().size() > prefix.size() &&
            q.error().message().compare(0, prefix.size(), prefix) == 0 &&
            core::IsValidUtf8(q.error().message()));
    return 0;
  }

  auto raw = json::MatchRawMembers(
      dq.JSON, {"rawSql", "format", "connectionArgs", "fillMode", "schema", "table", "column"});
  require(raw.ok());
  require((*q)->RawSQL == rawText((*raw)[0]));
  require((*q)->Schema == rawText((*raw)[4]));
  require((*q)->Table == rawText((*raw)[5]));
  require((*q)->Column == rawText((*raw)[6]));
  if ((*raw)[1] && *(*raw)[1] != "null") {
    require(json::Json((*q)->Format) == *json::Parse(*(*raw)[1]));
  } else {
    require((*q)->Format == sqlengine::FormatOptionTimeSeries);
  }
  require(((*q)->FillMissing != nullptr) == ((*raw)[3] && *(*raw)[3] != "null"));

  const std::string_view original = (*raw)[2] ? *(*raw)[2] : std::string_view();
  if (forward) {
    checkForwarded(original, **q, headers, warned);
  } else {
    require((*q)->connectionArgs() == original && !warned);
  }
  require((*q)->RefID == dq.RefID && (*q)->MaxDataPoints == dq.MaxDataPoints);

  auto copy = (*q)->WithSQL("SELECT 1");
  require(copy->RawSQL == "SELECT 1" && copy->ConnectionArgs == (*q)->ConnectionArgs &&
          copy->FillMissing == (*q)->FillMissing);
  return 0;
}
