// FieldConfig: the display configuration of a field, with every sub-record, and their JSON
// forms (written in member order with empty members left out; read back with the host's
// case-insensitive member matching). Members that hold any JSON value keep their exact JSON text
// (raw strings; empty = absent). Plain data; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_writer.h"
#include "core/result.h"
#include "core/time.h"

namespace orbiq::data {

// A float64 whose JSON form is null for NaN, +-Inf (and when absent), else the shortest %g form
// (1e+06). Reading null leaves the value unchanged.
using ConfFloat64 = double;

struct ValueMappingResult {
  std::string Text{};   // "text"
  std::string Color{};  // "color"
  int64_t Index = 0;    // "index"
  friend bool operator==(const ValueMappingResult&, const ValueMappingResult&) = default;
};

// Type name "value": input text -> result.
struct ValueMapper : std::map<std::string, ValueMappingResult> {
  using std::map<std::string, ValueMappingResult>::map;
};

// Type name "range".
struct RangeValueMapper {
  std::optional<ConfFloat64> From{};  // "from"
  std::optional<ConfFloat64> To{};    // "to"
  ValueMappingResult Result{};        // "result", always
  friend bool operator==(const RangeValueMapper&, const RangeValueMapper&) = default;
};

// Type name "special".
struct SpecialValueMapper {
  std::string Match{};  // "match", always ("true", "false", "null", "nan", "null+nan", "empty")
  ValueMappingResult Result{};  // "result", always
  friend bool operator==(const SpecialValueMapper&, const SpecialValueMapper&) = default;
};

using ValueMapping = std::variant<ValueMapper, RangeValueMapper, SpecialValueMapper>;
// JSON: [{"type":"value","options":{...}}, ...].
using ValueMappings = std::vector<ValueMapping>;

struct Threshold {
  ConfFloat64 Value = 0;  // "value"
  std::string Color{};    // "color"
  std::string State{};    // "state"
};

using ThresholdsMode = std::string;
inline constexpr std::string_view ThresholdsModeAbsolute = "absolute";
inline constexpr std::string_view ThresholdsModePercentage = "percentage";

struct ThresholdsConfig {
  ThresholdsMode Mode{};           // "mode", always
  std::vector<Threshold> Steps{};  // "steps", always
};

struct LinkTransformationConfig {
  std::string Type{};        // "type"
  std::string Field{};       // "field"
  std::string Expression{};  // "expression"
  std::string MapValue{};    // "mapValue"
};

struct LinkTimeRange {
  core::Time From{};  // "from"
  core::Time To{};    // "to"
};

struct InternalDataLink {
  std::string Query{};               // "query", raw JSON (empty: absent)
  std::string DatasourceUID{};       // "datasourceUid"
  std::string DatasourceName{};      // "datasourceName"
  std::string ExplorePanelsState{};  // "panelsState", raw JSON (empty: absent)
  std::optional<std::vector<LinkTransformationConfig>> Transformations{};  // "transformations"
  std::optional<LinkTimeRange> Range{};                                    // "timeRange"
};

struct DataLink {
  std::string Title{};                         // "title"
  bool TargetBlank = false;                    // "targetBlank"
  std::string URL{};                           // "url"
  std::optional<InternalDataLink> Internal{};  // "internal"
};

struct EnumFieldConfig {
  std::vector<std::string> Text{};         // "text", always
  std::vector<std::string> Color{};        // "color"
  std::vector<std::string> Icon{};         // "icon"
  std::vector<std::string> Description{};  // "description"
};

struct FieldTypeConfig {
  std::optional<EnumFieldConfig> Enum{};  // "enum"
};

struct FieldConfig {
  std::string DisplayName{};                     // "displayName"
  std::string DisplayNameFromDS{};               // "displayNameFromDS"
  std::string Path{};                            // "path"
  std::string Description{};                     // "description"
  std::optional<bool> Filterable{};              // "filterable"
  std::optional<bool> Writeable{};               // "writeable"
  std::string Unit{};                            // "unit"
  std::optional<uint16_t> Decimals{};            // "decimals"
  std::optional<ConfFloat64> Min{};              // "min"
  std::optional<ConfFloat64> Max{};              // "max"
  double Interval = 0;                           // "interval"
  ValueMappings Mappings{};                      // "mappings"
  std::optional<ThresholdsConfig> Thresholds{};  // "thresholds"
  std::map<std::string, std::string> Color{};    // "color": name -> raw JSON value
  std::vector<DataLink> Links{};                 // "links"
  std::string NoValue{};                         // "noValue"
  std::optional<FieldTypeConfig> TypeConfig{};   // "type"
  std::map<std::string, std::string> Custom{};   // "custom": name -> raw JSON value

  // Chaining setters.
  FieldConfig& SetDecimals(uint16_t v) {
    Decimals = v;
    return *this;
  }
  FieldConfig& SetMin(double v) {
    Min = v;
    return *this;
  }
  FieldConfig& SetMax(double v) {
    Max = v;
    return *this;
  }
  FieldConfig& SetFilterable(bool v) {
    Filterable = v;
    return *this;
  }
};

// Writers. WriteMembers writes FieldConfig's members into an object already open (QueryStat
// embeds them).
void WriteJSON(core::JsonWriter& w, const FieldConfig& config);
void WriteFieldConfigMembers(core::JsonWriter& w, const FieldConfig& config);
std::string ToJSON(const FieldConfig& config);
void WriteJSON(core::JsonWriter& w, const ValueMappings& mappings);
void WriteConfFloat64(core::JsonWriter& w, std::optional<ConfFloat64> v);

// Readers from JSON text. FieldConfigFromJSON of "null" gives an empty config.
core::Result<FieldConfig> FieldConfigFromJSON(std::string_view json);
// Reads the FieldConfig members of an object (ignoring others) into `config`.
core::Error ReadFieldConfigMembers(std::string_view objectJson, FieldConfig& config);
// Fails with "unknown mapping type: <type>" for an unknown or missing type name.
core::Result<ValueMappings> ValueMappingsFromJSON(std::string_view json);
// null leaves `value` unchanged; otherwise the number text is parsed (its failure is returned).
core::Error ReadConfFloat64(std::string_view json, std::optional<ConfFloat64>& value);

}  // namespace orbiq::data
