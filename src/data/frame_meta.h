// FrameMeta: the metadata of a frame (type and version, notices, stats, the executed query, the
// preferred visualisation, ...), the notice and frame-type vocabularies, and their JSON forms,
// written and read back. `Custom` keeps its exact JSON text. Plain data; no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_writer.h"
#include "core/result.h"
#include "data/field_config.h"

namespace orbiq::data {

using FrameTypeKind = std::string;
inline constexpr std::string_view FrameTypeKindTimeSeries = "timeseries";
inline constexpr std::string_view FrameTypeKindNumeric = "numeric";

inline constexpr std::string_view FrameTypeUnknown = "";
inline constexpr std::string_view FrameTypeTimeSeriesWide = "timeseries-wide";
inline constexpr std::string_view FrameTypeTimeSeriesLong = "timeseries-long";
inline constexpr std::string_view FrameTypeTimeSeriesMany = "timeseries-many";
inline constexpr std::string_view FrameTypeTimeSeriesMulti = "timeseries-multi";
inline constexpr std::string_view FrameTypeNumericWide = "numeric-wide";
inline constexpr std::string_view FrameTypeNumericLong = "numeric-long";
inline constexpr std::string_view FrameTypeNumericMulti = "numeric-multi";
inline constexpr std::string_view FrameTypeLogLines = "log-lines";

// The text naming a frame's data shape.
class FrameType {
 public:
  FrameType() = default;
  FrameType(std::string v) : value_(std::move(v)) {}  // NOLINT: implicit by design
  FrameType(std::string_view v) : value_(v) {}        // NOLINT
  FrameType(const char* v) : value_(v) {}             // NOLINT

  const std::string& str() const { return value_; }
  bool empty() const { return value_.empty(); }

  bool IsKnownType() const;
  bool IsTimeSeries() const;
  bool IsNumeric() const;
  bool IsLogs() const;
  // "timeseries", "numeric", or "" (also for "log-lines").
  FrameTypeKind Kind() const;

  friend bool operator==(const FrameType& a, const FrameType& b) { return a.value_ == b.value_; }
  friend bool operator==(const FrameType& a, std::string_view b) { return a.value_ == b; }

 private:
  std::string value_;
};

struct FrameTypeVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string String() const;  // "0.1"
  bool IsZero() const { return major == 0 && minor == 0; }
  // Componentwise "or": (1,2) is less than (0,5).
  bool Less(const FrameTypeVersion& o) const { return major < o.major || minor < o.minor; }
  bool Greater(const FrameTypeVersion& o) const { return major > o.major || minor > o.minor; }
  friend bool operator==(const FrameTypeVersion&, const FrameTypeVersion&) = default;
};

enum NoticeSeverity : int {
  NoticeSeverityInfo = 0,
  NoticeSeverityWarning = 1,
  NoticeSeverityError = 2,
};
// "info", "warning", "error"; "" for any other value.
std::string_view String(NoticeSeverity s);

enum InspectType : int {
  InspectTypeNone = 0,
  InspectTypeMeta = 1,
  InspectTypeError = 2,
  InspectTypeData = 3,
  InspectTypeStats = 4,
};
// "", "meta", "error", "data", "stats"; "" for any other value.
std::string_view String(InspectType t);

struct Notice {
  NoticeSeverity Severity = NoticeSeverityInfo;  // "severity", left out when info
  std::string Text{};                            // "text", always
  std::string Link{};                            // "link"
  InspectType Inspect = InspectTypeNone;         // "inspect", a number, left out when 0
};

// The warning for `count` values of the column `column` that were made null because they could
// not be converted: "<count> values of column "<column>" could not be converted and are null".
Notice NullConversionNotice(int64_t count, std::string_view column);

// A FieldConfig whose members appear directly in its JSON object, plus "value" (always).
struct QueryStat : FieldConfig {
  double Value = 0;
};

using VisType = std::string;
inline constexpr std::string_view VisTypeGraph = "graph";
inline constexpr std::string_view VisTypeTable = "table";
inline constexpr std::string_view VisTypeLogs = "logs";
inline constexpr std::string_view VisTypeTrace = "trace";

using DataTopic = std::string;

struct FrameMeta {
  FrameType Type{};                              // "type"
  FrameTypeVersion TypeVersion{};                // "typeVersion", always, [major, minor]
  std::string Path{};                            // "path"
  std::string PathSeparator{};                   // "pathSeparator"
  std::string Custom{};                          // "custom", raw JSON (empty: absent)
  std::vector<QueryStat> Stats{};                // "stats"
  std::vector<Notice> Notices{};                 // "notices"
  std::string Channel{};                         // "channel"
  VisType PreferredVisualization{};              // "preferredVisualisationType"
  std::string PreferredVisualizationPluginID{};  // "preferredVisualisationPluginId"
  std::string ExecutedQueryString{};             // "executedQueryString"
  data::DataTopic DataTopic{};                   // "dataTopic"
};

void WriteJSON(core::JsonWriter& w, const FrameMeta& meta);
std::string ToJSON(const FrameMeta& meta);
void WriteJSON(core::JsonWriter& w, const Notice& notice);
void WriteJSON(core::JsonWriter& w, const QueryStat& stat);

// Readers from JSON text. A JSON null gives an empty record.
core::Result<FrameMeta> FrameMetaFromJSON(std::string_view json);
core::Result<Notice> NoticeFromJSON(std::string_view json);
core::Result<QueryStat> QueryStatFromJSON(std::string_view json);
// Accepts "info", "warning", "error"; else "unrecognized notice severity <s>".
core::Result<NoticeSeverity> NoticeSeverityFromJSON(std::string_view json);

}  // namespace orbiq::data
