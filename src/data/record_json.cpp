/*
 * Decodes single record members from their raw JSON text, each parsed only when its reader is
 * called. The readers that can fail build their result first and assign it last, so an error
 * leaves the caller's value as it was. An absent member never changes the target, but null varies:
 * scalars, lists and times keep the old value, an optional bool is reset and a raw member is
 * emptied.
 */
#include "data/internal/record_json.h"

#include <cstdio>

namespace orbiq::data::internal {
namespace {

// Strips the four JSON whitespace characters and returns a view into the same storage. The e > b
// bound ends the second loop, so blank input gives an empty view.
std::string_view trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
  size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) {
    --e;
  }
  return s.substr(b, e - b);
}

// One scalar member by a strict core::json reader; null or absent leaves `out` unchanged.
template <class T>
core::Error readScalarMember(RawField raw, std::string_view field, T& out,
                             core::Result<T> (*read)(const core::json::Json&, std::string_view)) {
  if (!raw || trim(*raw) == "null") return {};
  ORBIQ_ASSIGN_OR_RETURN(core::json::Json doc, core::json::Parse(*raw));
  ORBIQ_ASSIGN_OR_RETURN(out, read(doc, field));
  return {};
}

}  // namespace

bool IsJsonNull(std::string_view raw) { return trim(raw) == "null"; }

core::Error ReadStringMember(RawField raw, std::string_view field, std::string& out) {
  return readScalarMember(raw, field, out, core::json::ReadString);
}

core::Error ReadBoolMember(RawField raw, std::string_view field, bool& out) {
  return readScalarMember(raw, field, out, core::json::ReadBool);
}

core::Error ReadOptionalBoolMember(RawField raw, std::string_view field, std::optional<bool>& out) {
  if (!raw) return {};
  if (IsJsonNull(*raw)) {
    out.reset();
    return {};
  }
  // The strict reader needs a plain bool, so out is set only once that read has succeeded.
  bool b = false;
  ORBIQ_RETURN_IF_ERROR(ReadBoolMember(raw, field, b));
  out = b;
  return {};
}

core::Error ReadDoubleMember(RawField raw, std::string_view field, double& out) {
  return readScalarMember(raw, field, out, core::json::ReadDouble);
}

core::Error ReadInt64Member(RawField raw, std::string_view field, int64_t& out) {
  return readScalarMember(raw, field, out, core::json::ReadInt64);
}

core::Error ReadStringList(RawField raw, std::string_view field, std::vector<std::string>& out) {
  if (!raw || IsJsonNull(*raw)) return {};
  auto doc = core::json::Parse(*raw);
  if (!doc.ok()) return doc.error();
  if (!doc->is_array()) return core::json::KindError(field, "[]string", *doc);
  // Null elements become empty strings: ["a", null] gives "a" and "". An empty array empties out,
  // unlike null, which keeps it.
  std::vector<std::string> list;
  for (const auto& e : *doc) {
    if (e.is_null()) {
      list.emplace_back();
      continue;
    }
    auto s = core::json::ReadString(e, field);
    if (!s.ok()) return s.error();
    list.push_back(std::move(*s));
  }
  out = std::move(list);
  return {};
}

void ReadRawMember(RawField raw, std::string& out) {
  if (!raw) return;
  std::string_view t = trim(*raw);
  // The text is copied without parsing, minus its outer whitespace.
  out = t == "null" ? std::string() : std::string(t);
}

core::Error ReadTimeMember(RawField raw, std::string_view field, core::Time& out) {
  std::string text;
  // This check must come first: the string reader would accept null and leave text empty, which
  // would then be parsed as a time.
  if (!raw || IsJsonNull(*raw)) return {};
  ORBIQ_RETURN_IF_ERROR(ReadStringMember(raw, field, text));
  auto t = core::Time::ParseRFC3339(text);
  if (!t.ok()) return t.error();
  out = *t;
  return {};
}

std::string FormatRFC3339Nano(const core::Time& t) {
  std::string base = t.FormatRFC3339();  // "YYYY-MM-DDTHH:MM:SS" + zone
  int32_t nanos = t.Nanosecond();
  if (nanos == 0) return base;
  // Room for the dot, nine digits and the terminator. Nanos of 120000000 gives ".120000000",
  // trimmed to ".12"; a nonzero digit is certain here, so trimming stops before the dot.
  char frac[11];
  std::snprintf(frac, sizeof frac, ".%09d", static_cast<int>(nanos));
  std::string f(frac);
  while (f.back() == '0') f.pop_back();
  // The search starts after the 19 characters of date and time, past the date's own hyphens, so
  // the fraction lands before the zone: "10:00:00Z" becomes "10:00:00.12Z".
  size_t zone = base.find_first_of("Z+-", 19);
  if (zone == std::string::npos) zone = base.size();
  base.insert(zone, f);
  return base;
}

}  // namespace orbiq::data::internal
