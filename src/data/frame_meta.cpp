/*
 * Classifies frame types, builds and names notices, and converts a frame's metadata record to JSON
 * and back. Writing goes from the metadata writer down to the stat and notice writers, all on one
 * JsonWriter. Reading mirrors this: the top reader splits the object into raw member texts and
 * hands each nested text to its own reader, and the first error ends the read. The readers fill a
 * fresh local record and return it only on success, so a failed read yields no partial record.
 * Member names and severity words must stay the same on both sides, or written metadata no longer
 * reads back.
 */
#include "data/frame_meta.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/json.h"
#include "core/strings.h"
#include "data/internal/record_json.h"

namespace orbiq::data {
namespace {

namespace json = core::json;

// IsKnownType searches this table, so a new type has to be added here as well as to its group test
// below. The size must match the entries: a larger one would leave empty views at the end, and an
// empty type would then count as known.
constexpr std::array<std::string_view, 8> kKnownTypes = {
    FrameTypeTimeSeriesWide,  FrameTypeTimeSeriesLong, FrameTypeTimeSeriesMany,
    FrameTypeTimeSeriesMulti, FrameTypeNumericWide,    FrameTypeNumericLong,
    FrameTypeNumericMulti,    FrameTypeLogLines,
};

// A JSON array of records, each read by `read`; the first error wins and `out` is kept.
template <class T>
core::Error readList(std::string_view text, std::vector<T>& out,
                     core::Result<T> (*read)(std::string_view)) {
  ORBIQ_ASSIGN_OR_RETURN(auto elems, json::RawArrayElements(text));
  std::vector<T> list;
  list.reserve(elems.size());
  for (std::string_view e : elems) {
    ORBIQ_ASSIGN_OR_RETURN(T item, read(e));
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return {};
}

// Accepts null or an array of at most two numbers, major first. Missing or null elements count as
// 0, so [2] reads as 2.0, [null,1] as 0.1 and [] as 0.0. On null or an error, out keeps its value,
// since it is assigned only after both parts have been read.
core::Error readTypeVersion(std::string_view text, FrameTypeVersion& out) {
  ORBIQ_ASSIGN_OR_RETURN(json::Json doc, json::Parse(text));
  if (doc.is_null()) return {};
  if (!doc.is_array() || doc.size() > 2) {
    return json::KindError("typeVersion", "data.FrameTypeVersion", doc);
  }
  std::array<uint32_t, 2> parts = {0, 0};
  for (size_t i = 0; i < doc.size(); ++i) {
    if (doc[i].is_null()) continue;
    ORBIQ_ASSIGN_OR_RETURN(uint64_t v, json::ReadUint64(doc[i], "typeVersion"));
    // The parts are 32 bits wide. Without this test the cast below would wrap, and 4294967296
    // would read as 0.
    if (v > 0xFFFFFFFFULL) return json::KindError("typeVersion", "uint", doc[i]);
    parts[i] = static_cast<uint32_t>(v);
  }
  out = FrameTypeVersion{parts[0], parts[1]};
  return {};
}

}  // namespace

bool FrameType::IsKnownType() const {
  return std::find(kKnownTypes.begin(), kKnownTypes.end(), value_) != kKnownTypes.end();
}

bool FrameType::IsTimeSeries() const {
  return value_ == FrameTypeTimeSeriesWide || value_ == FrameTypeTimeSeriesLong ||
         value_ == FrameTypeTimeSeriesMany || value_ == FrameTypeTimeSeriesMulti;
}

bool FrameType::IsNumeric() const {
  return value_ == FrameTypeNumericWide || value_ == FrameTypeNumericLong ||
         value_ == FrameTypeNumericMulti;
}

bool FrameType::IsLogs() const { return value_ == FrameTypeLogLines; }

// Log lines, unknown types and the empty type all end in the default-constructed kind; only the
// time series and numeric groups have a kind of their own here.
FrameTypeKind FrameType::Kind() const {
  if (IsTimeSeries()) return FrameTypeKind(FrameTypeKindTimeSeries);
  if (IsNumeric()) return FrameTypeKind(FrameTypeKindNumeric);
  return FrameTypeKind();
}

std::string FrameTypeVersion::String() const { return fmt::format("{}.{}", major, minor); }

// The count is not examined: 0 still gives a warning, so the caller decides whether there is
// anything to report.
Notice NullConversionNotice(int64_t count, std::string_view column) {
  Notice notice;
  notice.Severity = NoticeSeverityWarning;
  notice.Text = fmt::format("{} values of column {} could not be converted and are null", count,
                            core::Quote(column));
  return notice;
}

std::string_view String(NoticeSeverity s) {
  switch (s) {
    case NoticeSeverityInfo:
      return "info";
    case NoticeSeverityWarning:
      return "warning";
    case NoticeSeverityError:
      return "error";
  }
  // Reached only by a value outside the named severities, for example one cast from a number.
  return "";
}

std::string_view String(InspectType t) {
  switch (t) {
    case InspectTypeNone:
      return "";
    case InspectTypeMeta:
      return "meta";
    case InspectTypeError:
      return "error";
    case InspectTypeData:
      return "data";
    case InspectTypeStats:
      return "stats";
  }
  // A number that matches no enumerator, which the cast in NoticeFromJSON can let in, gives the
  // same empty text as InspectTypeNone.
  return "";
}

// Severity travels as a word but inspect as its number, so renumbering InspectType changes the
// wire form. Info severity is left out, while the text is written even when empty.
void WriteJSON(core::JsonWriter& w, const Notice& n) {
  w.BeginObject();
  if (n.Severity != NoticeSeverityInfo) w.Key("severity").String(String(n.Severity));
  w.Key("text").String(n.Text);
  if (!n.Link.empty()) w.Key("link").String(n.Link);
  if (n.Inspect != InspectTypeNone) w.Key("inspect").Int(n.Inspect);
  w.EndObject();
}

// The config members and the value share one flat object; there is no nested config object.
void WriteJSON(core::JsonWriter& w, const QueryStat& s) {
  w.BeginObject();
  WriteFieldConfigMembers(w, s);
  w.Key("value").Float(s.Value, core::FloatForm::General);
  w.EndObject();
}

void WriteJSON(core::JsonWriter& w, const FrameMeta& m) {
  w.BeginObject();
  if (!m.Type.empty()) w.Key("type").String(m.Type.str());
  // Written even when the type is empty, unlike the other members, which are left out when empty.
  // Version 0.1 gives [0,1].
  w.Key("typeVersion").BeginArray().Uint(m.TypeVersion.major).Uint(m.TypeVersion.minor).EndArray();
  if (!m.Path.empty()) w.Key("path").String(m.Path);
  if (!m.PathSeparator.empty()) w.Key("pathSeparator").String(m.PathSeparator);
  // Custom is already JSON text and goes in unquoted, so it must hold one complete JSON value or
  // the whole document breaks.
  if (!m.Custom.empty()) w.Key("custom").Raw(m.Custom);
  if (!m.Stats.empty()) {
    w.Key("stats").BeginArray();
    for (const QueryStat& s : m.Stats) WriteJSON(w, s);
    w.EndArray();
  }
  if (!m.Notices.empty()) {
    w.Key("notices").BeginArray();
    for (const Notice& n : m.Notices) WriteJSON(w, n);
    w.EndArray();
  }
  if (!m.Channel.empty()) w.Key("channel").String(m.Channel);
  if (!m.PreferredVisualization.empty()) {
    w.Key("preferredVisualisationType").String(m.PreferredVisualization);
  }
  if (!m.PreferredVisualizationPluginID.empty()) {
    w.Key("preferredVisualisationPluginId").String(m.PreferredVisualizationPluginID);
  }
  if (!m.ExecutedQueryString.empty()) w.Key("executedQueryString").String(m.ExecutedQueryString);
  if (!m.DataTopic.empty()) w.Key("dataTopic").String(m.DataTopic);
  w.EndObject();
}

std::string ToJSON(const FrameMeta& meta) {
  core::JsonWriter w;
  WriteJSON(w, meta);
  return w.Take();
}

// Matches exactly the words that String(NoticeSeverity) gives; "Warning" with a capital fails.
// NoticeFromJSON handles null before calling this.
core::Result<NoticeSeverity> NoticeSeverityFromJSON(std::string_view text) {
  ORBIQ_ASSIGN_OR_RETURN(json::Json doc, json::Parse(text));
  ORBIQ_ASSIGN_OR_RETURN(std::string s, json::ReadString(doc, "severity"));
  if (s == "info") return NoticeSeverityInfo;
  if (s == "warning") return NoticeSeverityWarning;
  if (s == "error") return NoticeSeverityError;
  return core::NewError("unrecognized notice severity " + s);
}

core::Result<Notice> NoticeFromJSON(std::string_view text) {
  Notice n;
  if (internal::IsJsonNull(text)) return n;
  ORBIQ_ASSIGN_OR_RETURN(auto m,
                         json::MatchRawMembers(text, {"severity", "text", "link", "inspect"}));
  // An absent or null severity leaves the one a new Notice starts with.
  if (m[0] && !internal::IsJsonNull(*m[0])) {
    ORBIQ_ASSIGN_OR_RETURN(n.Severity, NoticeSeverityFromJSON(*m[0]));
  }
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[1], "text", n.Text));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[2], "link", n.Link));
  // The member reader fills an int64_t, so the enum goes through a local that starts with the
  // notice's current value.
  int64_t inspect = n.Inspect;
  ORBIQ_RETURN_IF_ERROR(internal::ReadInt64Member(m[3], "inspect", inspect));
  n.Inspect = static_cast<InspectType>(inspect);
  return n;
}

// The same text is read twice, first for the config members and then for the value, because both
// lie in one object.
core::Result<QueryStat> QueryStatFromJSON(std::string_view text) {
  QueryStat s;
  if (internal::IsJsonNull(text)) return s;
  ORBIQ_RETURN_IF_ERROR(ReadFieldConfigMembers(text, s));
  ORBIQ_ASSIGN_OR_RETURN(auto m, json::MatchRawMembers(text, {"value"}));
  ORBIQ_RETURN_IF_ERROR(internal::ReadDoubleMember(m[0], "value", s.Value));
  return s;
}

core::Result<FrameMeta> FrameMetaFromJSON(std::string_view text) {
  FrameMeta meta;
  if (internal::IsJsonNull(text)) return meta;
  // The results are used by position: m[k] belongs to the k-th name in this list. A name inserted
  // in the middle shifts every index after it, so add new ones at the end. The "Visualisation"
  // spelling is the wire form and differs from the C++ members; the writer uses it too.
  ORBIQ_ASSIGN_OR_RETURN(
      auto m, json::MatchRawMembers(
                  text, {"type", "typeVersion", "path", "pathSeparator", "custom", "stats",
                         "notices", "channel", "preferredVisualisationType",
                         "preferredVisualisationPluginId", "executedQueryString", "dataTopic"}));
  std::string type;
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[0], "type", type));
  meta.Type = FrameType(std::move(type));
  // Needs no null test here, unlike the lists below, because readTypeVersion accepts null itself.
  if (m[1]) ORBIQ_RETURN_IF_ERROR(readTypeVersion(*m[1], meta.TypeVersion));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[2], "path", meta.Path));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[3], "pathSeparator", meta.PathSeparator));
  internal::ReadRawMember(m[4], meta.Custom);
  // A null list is treated like an absent one and leaves Stats empty, so readList is given only
  // texts that are not null.
  if (m[5] && !internal::IsJsonNull(*m[5])) {
    ORBIQ_RETURN_IF_ERROR(readList(*m[5], meta.Stats, QueryStatFromJSON));
  }
  if (m[6] && !internal::IsJsonNull(*m[6])) {
    ORBIQ_RETURN_IF_ERROR(readList(*m[6], meta.Notices, NoticeFromJSON));
  }
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[7], "channel", meta.Channel));
  ORBIQ_RETURN_IF_ERROR(
      internal::ReadStringMember(m[8], "preferredVisualisationType", meta.PreferredVisualization));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[9], "preferredVisualisationPluginId",
                                                   meta.PreferredVisualizationPluginID));
  ORBIQ_RETURN_IF_ERROR(
      internal::ReadStringMember(m[10], "executedQueryString", meta.ExecutedQueryString));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[11], "dataTopic", meta.DataTopic));
  return meta;
}

}  // namespace orbiq::data
