/*
 * Converts field configurations to and from JSON. Writers stream members in a fixed order and
 * leave out most empty or unset ones. Readers split an object into raw member texts, one slot per
 * expected name, and pass nested texts down to the reader for that record; the first error ends
 * the read and travels up. Absent members leave their target as it was, while the effect of a null
 * depends on the member: some targets are cleared, others are kept. Queries, panel state, color
 * and custom values stay raw JSON text in both directions.
 */
#include "data/field_config.h"

#include <cmath>

#include "core/json.h"
#include "core/strings.h"
#include "data/internal/record_json.h"

namespace orbiq::data {
namespace {

using internal::RawField;
namespace json = core::json;

// ---- writers ---------------------------------------------------------------------------------

void writeMappingResult(core::JsonWriter& w, const ValueMappingResult& r) {
  w.BeginObject();
  if (!r.Text.empty()) w.Key("text").String(r.Text);
  if (!r.Color.empty()) w.Key("color").String(r.Color);
  // Index 0 gets no key, so a result with empty text, empty color and index 0 is written as {}.
  if (r.Index != 0) w.Key("index").Int(r.Index);
  w.EndObject();
}

void writeMapping(core::JsonWriter& w, const ValueMapping& m) {
  w.BeginObject();
  // The variant's alternative decides the "type" string, and ValueMappingsFromJSON picks the
  // alternative from that same string. A new alternative needs a branch in both places; without
  // one here it would come out as {}.
  if (const auto* v = std::get_if<ValueMapper>(&m)) {
    w.Key("type").String("value");
    w.Key("options");
    core::SortedObject(w, *v, [](core::JsonWriter& jw, const ValueMappingResult& r) {
      writeMappingResult(jw, r);
    });
  } else if (const auto* r = std::get_if<RangeValueMapper>(&m)) {
    w.Key("type").String("range");
    w.Key("options").BeginObject();
    // An unset bound has no key, but a set bound that is NaN or infinite is written as null.
    // readRangeMapper skips null, so such a bound comes back unset.
    if (r->From) {
      w.Key("from");
      WriteConfFloat64(w, r->From);
    }
    if (r->To) {
      w.Key("to");
      WriteConfFloat64(w, r->To);
    }
    w.Key("result");
    writeMappingResult(w, r->Result);
    w.EndObject();
  } else if (const auto* s = std::get_if<SpecialValueMapper>(&m)) {
    w.Key("type").String("special");
    w.Key("options").BeginObject();
    w.Key("match").String(s->Match);
    w.Key("result");
    writeMappingResult(w, s->Result);
    w.EndObject();
  }
  w.EndObject();
}

void writeThresholds(core::JsonWriter& w, const ThresholdsConfig& t) {
  w.BeginObject();
  w.Key("mode").String(t.Mode);
  w.Key("steps").BeginArray();
  for (const Threshold& s : t.Steps) {
    w.BeginObject();
    // A value of 0 is left out. NaN and the infinities differ from 0, so they do get a key, with
    // null as its value.
    if (s.Value != 0) {
      w.Key("value");
      WriteConfFloat64(w, s.Value);
    }
    if (!s.Color.empty()) w.Key("color").String(s.Color);
    if (!s.State.empty()) w.Key("state").String(s.State);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

void writeStringList(core::JsonWriter& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

void writeInternalLink(core::JsonWriter& w, const InternalDataLink& l) {
  w.BeginObject();
  // Query and ExplorePanelsState are inserted without quoting or escaping, so they must already
  // hold valid JSON text. The empty check matters too: a key followed by no text would break the
  // object.
  if (!l.Query.empty()) w.Key("query").Raw(l.Query);
  if (!l.DatasourceUID.empty()) w.Key("datasourceUid").String(l.DatasourceUID);
  if (!l.DatasourceName.empty()) w.Key("datasourceName").String(l.DatasourceName);
  if (!l.ExplorePanelsState.empty()) w.Key("panelsState").Raw(l.ExplorePanelsState);
  // An unset list gets no key, while a list that is set but empty is written as [].
  // readInternalLink keeps the same distinction.
  if (l.Transformations) {
    w.Key("transformations").BeginArray();
    for (const auto& t : *l.Transformations) {
      w.BeginObject();
      if (!t.Type.empty()) w.Key("type").String(t.Type);
      if (!t.Field.empty()) w.Key("field").String(t.Field);
      if (!t.Expression.empty()) w.Key("expression").String(t.Expression);
      if (!t.MapValue.empty()) w.Key("mapValue").String(t.MapValue);
      w.EndObject();
    }
    w.EndArray();
  }
  if (l.Range) {
    w.Key("timeRange").BeginObject();
    w.Key("from").String(internal::FormatRFC3339Nano(l.Range->From));
    w.Key("to").String(internal::FormatRFC3339Nano(l.Range->To));
    w.EndObject();
  }
  w.EndObject();
}

void writeLink(core::JsonWriter& w, const DataLink& l) {
  w.BeginObject();
  if (!l.Title.empty()) w.Key("title").String(l.Title);
  if (l.TargetBlank) w.Key("targetBlank").Bool(true);
  if (!l.URL.empty()) w.Key("url").String(l.URL);
  if (l.Internal) {
    w.Key("internal");
    writeInternalLink(w, *l.Internal);
  }
  w.EndObject();
}

void writeRawMap(core::JsonWriter& w, const std::map<std::string, std::string>& m) {
  w.BeginObject();
  for (const auto& [k, raw] : m) {  // std::map: ascending byte order
    w.Key(k);
    // An empty string holds no JSON value, so null stands in for it; writing it raw would leave
    // the key without a value.
    if (raw.empty()) {
      w.Null();
    } else {
      w.Raw(raw);
    }
  }
  w.EndObject();
}

// ---- readers ---------------------------------------------------------------------------------

core::Error readMappingResult(std::string_view text, ValueMappingResult& r) {
  if (internal::IsJsonNull(text)) return {};
  // The slots follow the order of the name list, so m[0] is "text" and m[2] is "index". Reordering
  // the names means renumbering the uses below. An absent member has an empty slot.
  ORBIQ_ASSIGN_OR_RETURN(auto m, json::MatchRawMembers(text, {"text", "color", "index"}));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[0], "text", r.Text));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[1], "color", r.Color));
  return internal::ReadInt64Member(m[2], "index", r.Index);
}

core::Error readValueMapper(std::string_view text, ValueMapper& out) {
  if (internal::IsJsonNull(text)) return {};
  ORBIQ_ASSIGN_OR_RETURN(auto members, json::RawObjectMembers(text));
  for (const auto& m : members) {
    // A fresh result for each member keeps one entry's text, color or index from leaking into the
    // next. A null member still gets an entry, holding a default result.
    ValueMappingResult r;
    ORBIQ_RETURN_IF_ERROR(readMappingResult(m.value, r));
    out[m.key] = std::move(r);
  }
  return {};
}

core::Error readRangeMapper(std::string_view text, RangeValueMapper& out) {
  if (internal::IsJsonNull(text)) return {};
  ORBIQ_ASSIGN_OR_RETURN(auto m, json::MatchRawMembers(text, {"from", "to", "result"}));
  if (m[0] && !internal::IsJsonNull(*m[0])) ORBIQ_RETURN_IF_ERROR(ReadConfFloat64(*m[0], out.From));
  if (m[1] && !internal::IsJsonNull(*m[1])) ORBIQ_RETURN_IF_ERROR(ReadConfFloat64(*m[1], out.To));
  if (m[2]) ORBIQ_RETURN_IF_ERROR(readMappingResult(*m[2], out.Result));
  return {};
}

core::Error readSpecialMapper(std::string_view text, SpecialValueMapper& out) {
  if (internal::IsJsonNull(text)) return {};
  ORBIQ_ASSIGN_OR_RETURN(auto m, json::MatchRawMembers(text, {"match", "result"}));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[0], "match", out.Match));
  if (m[1]) ORBIQ_RETURN_IF_ERROR(readMappingResult(*m[1], out.Result));
  return {};
}

core::Error readThresholds(std::string_view text, ThresholdsConfig& out) {
  ORBIQ_ASSIGN_OR_RETURN(auto m, json::MatchRawMembers(text, {"mode", "steps"}));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[0], "mode", out.Mode));
  if (m[1] && !internal::IsJsonNull(*m[1])) {
    ORBIQ_ASSIGN_OR_RETURN(auto steps, json::RawArrayElements(*m[1]));
    // Steps are replaced, not added to, but only once the member has proved to be an array. An
    // absent or null "steps" leaves the list alone.
    out.Steps.clear();
    for (std::string_view s : steps) {
      Threshold t;
      if (!internal::IsJsonNull(s)) {
        ORBIQ_ASSIGN_OR_RETURN(auto sm, json::MatchRawMembers(s, {"value", "color", "state"}));
        if (sm[0]) {
          // ReadConfFloat64 leaves its target untouched on null, so v starts out holding the
          // step's current value. Starting it empty would make the dereference below undefined for
          // {"value": null}.
          std::optional<ConfFloat64> v = t.Value;
          ORBIQ_RETURN_IF_ERROR(ReadConfFloat64(*sm[0], v));
          t.Value = *v;
        }
        ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(sm[1], "color", t.Color));
        ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(sm[2], "state", t.State));
      }
      // A null step is still appended, as a default Threshold, so the number and order of steps
      // match the input.
      out.Steps.push_back(std::move(t));
    }
  }
  return {};
}

core::Error readInternalLink(std::string_view text, InternalDataLink& out) {
  ORBIQ_ASSIGN_OR_RETURN(
      auto m, json::MatchRawMembers(text, {"query", "datasourceUid", "datasourceName",
                                           "panelsState", "transformations", "timeRange"}));
  internal::ReadRawMember(m[0], out.Query);
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[1], "datasourceUid", out.DatasourceUID));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[2], "datasourceName", out.DatasourceName));
  internal::ReadRawMember(m[3], out.ExplorePanelsState);
  // Three cases: an absent member leaves the list as it is, null unsets it, and an array replaces
  // it. The array is read into a local list first, so a bad element cannot leave a half-filled one
  // in the link.
  if (m[4]) {
    if (internal::IsJsonNull(*m[4])) {
      out.Transformations.reset();
    } else {
      ORBIQ_ASSIGN_OR_RETURN(auto elems, json::RawArrayElements(*m[4]));
      std::vector<LinkTransformationConfig> list;
      for (std::string_view e : elems) {
        LinkTransformationConfig t;
        if (!internal::IsJsonNull(e)) {
          ORBIQ_ASSIGN_OR_RETURN(
              auto tm, json::MatchRawMembers(e, {"type", "field", "expression", "mapValue"}));
          ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(tm[0], "type", t.Type));
          ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(tm[1], "field", t.Field));
          ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(tm[2], "expression", t.Expression));
          ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(tm[3], "mapValue", t.MapValue));
        }
        list.push_back(std::move(t));
      }
      out.Transformations = std::move(list);
    }
  }
  if (m[5]) {
    // The same three cases as for the transformations: absent keeps the range, null unsets it, and
    // an object replaces it once both times have been read.
    if (internal::IsJsonNull(*m[5])) {
      out.Range.reset();
    } else {
      LinkTimeRange r;
      ORBIQ_ASSIGN_OR_RETURN(auto rm, json::MatchRawMembers(*m[5], {"from", "to"}));
      ORBIQ_RETURN_IF_ERROR(internal::ReadTimeMember(rm[0], "from", r.From));
      ORBIQ_RETURN_IF_ERROR(internal::ReadTimeMember(rm[1], "to", r.To));
      out.Range = r;
    }
  }
  return {};
}

core::Error readLinks(std::string_view text, std::vector<DataLink>& out) {
  ORBIQ_ASSIGN_OR_RETURN(auto elems, json::RawArrayElements(text));
  std::vector<DataLink> links;
  for (std::string_view e : elems) {
    DataLink l;
    if (!internal::IsJsonNull(e)) {
      ORBIQ_ASSIGN_OR_RETURN(auto m,
                             json::MatchRawMembers(e, {"title", "targetBlank", "url", "internal"}));
      ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[0], "title", l.Title));
      ORBIQ_RETURN_IF_ERROR(internal::ReadBoolMember(m[1], "targetBlank", l.TargetBlank));
      ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[2], "url", l.URL));
      if (m[3] && !internal::IsJsonNull(*m[3])) {
        InternalDataLink in;
        ORBIQ_RETURN_IF_ERROR(readInternalLink(*m[3], in));
        l.Internal = std::move(in);
      }
    }
    links.push_back(std::move(l));
  }
  // The new list replaces the old one only after all elements have been read, so an error leaves
  // the caller's links intact. Null elements have become default links by now.
  out = std::move(links);
  return {};
}

core::Error readRawMap(std::string_view text, std::map<std::string, std::string>& out) {
  ORBIQ_ASSIGN_OR_RETURN(auto members, json::RawObjectMembers(text));
  // Merges into the map: keys already there but not in the text survive, and keys in both take the
  // new raw text. The values are copied because the members are views.
  for (const auto& m : members) out[m.key] = std::string(m.value);
  return {};
}

core::Error readTypeConfig(std::string_view text, FieldTypeConfig& out) {
  ORBIQ_ASSIGN_OR_RETURN(auto m, json::MatchRawMembers(text, {"enum"}));
  // Returning without an Enum still lets readOptionalRecord store the record, so {"enum": null}
  // gives a set TypeConfig with no Enum, which is written back as "type": {}.
  if (!m[0] || internal::IsJsonNull(*m[0])) return {};
  EnumFieldConfig e;
  ORBIQ_ASSIGN_OR_RETURN(auto em,
                         json::MatchRawMembers(*m[0], {"text", "color", "icon", "description"}));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringList(em[0], "text", e.Text));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringList(em[1], "color", e.Color));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringList(em[2], "icon", e.Icon));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringList(em[3], "description", e.Description));
  out.Enum = std::move(e);
  return {};
}

// An optional sub-record: absent leaves it, null clears it, anything else is read by `read`.
template <class T>
core::Error readOptionalRecord(internal::RawField raw, std::optional<T>& out,
                               core::Error (*read)(std::string_view, T&)) {
  if (!raw) return {};
  if (internal::IsJsonNull(*raw)) {
    out.reset();
    return {};
  }
  // Reading starts from a default T, so members missing from the text do not keep values from the
  // old record. If read fails, out still holds what it had.
  T record;
  ORBIQ_RETURN_IF_ERROR(read(*raw, record));
  out = std::move(record);
  return {};
}

}  // namespace

void WriteConfFloat64(core::JsonWriter& w, std::optional<ConfFloat64> v) {
  // JSON has no notation for NaN or infinity, so they share null with an unset value. Callers that
  // want an unset value to have no key must test for it before writing the key, as is done for Min
  // and Max.
  if (!v || !std::isfinite(*v)) {
    w.Null();
    return;
  }
  w.Float(*v, core::FloatForm::Conf);
}

void WriteJSON(core::JsonWriter& w, const ValueMappings& mappings) {
  w.BeginArray();
  for (const ValueMapping& m : mappings) writeMapping(w, m);
  w.EndArray();
}

void WriteFieldConfigMembers(core::JsonWriter& w, const FieldConfig& c) {
  // Writes no braces, so the caller must have an object open, as WriteJSON does. Plain strings are
  // dropped when empty, but optionals are dropped only when unset: a Filterable set to false is
  // written as false, and Decimals set to 0 as 0.
  if (!c.DisplayName.empty()) w.Key("displayName").String(c.DisplayName);
  if (!c.DisplayNameFromDS.empty()) w.Key("displayNameFromDS").String(c.DisplayNameFromDS);
  if (!c.Path.empty()) w.Key("path").String(c.Path);
  if (!c.Description.empty()) w.Key("description").String(c.Description);
  if (c.Filterable) w.Key("filterable").Bool(*c.Filterable);
  if (c.Writeable) w.Key("writeable").Bool(*c.Writeable);
  if (!c.Unit.empty()) w.Key("unit").String(c.Unit);
  if (c.Decimals) w.Key("decimals").Uint(*c.Decimals);
  if (c.Min) {
    w.Key("min");
    WriteConfFloat64(w, c.Min);
  }
  if (c.Max) {
    w.Key("max");
    WriteConfFloat64(w, c.Max);
  }
  if (c.Interval != 0) w.Key("interval").Float(c.Interval, core::FloatForm::General);
  if (!c.Mappings.empty()) {
    w.Key("mappings");
    WriteJSON(w, c.Mappings);
  }
  if (c.Thresholds) {
    w.Key("thresholds");
    writeThresholds(w, *c.Thresholds);
  }
  if (!c.Color.empty()) {
    w.Key("color");
    writeRawMap(w, c.Color);
  }
  if (!c.Links.empty()) {
    w.Key("links").BeginArray();
    for (const DataLink& l : c.Links) writeLink(w, l);
    w.EndArray();
  }
  if (!c.NoValue.empty()) w.Key("noValue").String(c.NoValue);
  if (c.TypeConfig) {
    w.Key("type").BeginObject();
    if (c.TypeConfig->Enum) {
      const EnumFieldConfig& e = *c.TypeConfig->Enum;
      w.Key("enum").BeginObject();
      {
        // Unlike the other three lists, "text" is written even when empty, as [].
        w.Key("text");
        writeStringList(w, e.Text);
      }
      if (!e.Color.empty()) {
        w.Key("color");
        writeStringList(w, e.Color);
      }
      if (!e.Icon.empty()) {
        w.Key("icon");
        writeStringList(w, e.Icon);
      }
      if (!e.Description.empty()) {
        w.Key("description");
        writeStringList(w, e.Description);
      }
      w.EndObject();
    }
    w.EndObject();
  }
  if (!c.Custom.empty()) {
    w.Key("custom");
    writeRawMap(w, c.Custom);
  }
}

void WriteJSON(core::JsonWriter& w, const FieldConfig& config) {
  w.BeginObject();
  WriteFieldConfigMembers(w, config);
  w.EndObject();
}

std::string ToJSON(const FieldConfig& config) {
  core::JsonWriter w;
  WriteJSON(w, config);
  return w.Take();
}

core::Error ReadConfFloat64(std::string_view text, std::optional<ConfFloat64>& value) {
  // The text is a raw slice of JSON and may carry surrounding whitespace, which would defeat the
  // comparison with "null" below. Quotes are not removed.
  std::string_view t = text;
  while (!t.empty() &&
         (t.front() == ' ' || t.front() == '\n' || t.front() == '\t' || t.front() == '\r')) {
    t.remove_prefix(1);
  }
  while (!t.empty() &&
         (t.back() == ' ' || t.back() == '\n' || t.back() == '\t' || t.back() == '\r')) {
    t.remove_suffix(1);
  }
  // Success without a write: the target keeps its value, so a caller that wants null to clear must
  // reset it itself, as the min and max loop does.
  if (t == "null") return {};
  std::optional<double> parsed = core::ParseFloat64(t);
  if (!parsed) {
    return core::NewError("strconv.ParseFloat: parsing " + core::Quote(t) + ": invalid syntax");
  }
  value = *parsed;
  return {};
}

core::Error ReadFieldConfigMembers(std::string_view text, FieldConfig& c) {
  // Updates c member by member, so it can be applied to a config that already has values. An error
  // part-way leaves the earlier members changed. The slot numbers used below follow this list,
  // from 0 for "displayName" to 17 for "custom".
  ORBIQ_ASSIGN_OR_RETURN(
      auto m, json::MatchRawMembers(
                  text, {"displayName", "displayNameFromDS", "path", "description", "filterable",
                         "writeable", "unit", "decimals", "min", "max", "interval", "mappings",
                         "thresholds", "color", "links", "noValue", "type", "custom"}));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[0], "displayName", c.DisplayName));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[1], "displayNameFromDS", c.DisplayNameFromDS));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[2], "path", c.Path));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[3], "description", c.Description));
  ORBIQ_RETURN_IF_ERROR(internal::ReadOptionalBoolMember(m[4], "filterable", c.Filterable));
  ORBIQ_RETURN_IF_ERROR(internal::ReadOptionalBoolMember(m[5], "writeable", c.Writeable));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[6], "unit", c.Unit));
  if (m[7]) {
    if (internal::IsJsonNull(*m[7])) {
      c.Decimals.reset();
    } else {
      ORBIQ_ASSIGN_OR_RETURN(json::Json doc, json::Parse(*m[7]));
      ORBIQ_ASSIGN_OR_RETURN(uint64_t d, json::ReadUint64(doc, "decimals"));
      // Checked before the narrowing cast, which would turn 65536 into 0. The largest accepted
      // value is 65535.
      if (d > 0xFFFF) return json::KindError("decimals", "uint16", doc);
      c.Decimals = static_cast<uint16_t>(d);
    }
  }
  // Slot 8 is "min" and slot 9 is "max". Null is handled here because ReadConfFloat64 would keep
  // the old bound.
  for (int i : {8, 9}) {
    auto& target = i == 8 ? c.Min : c.Max;
    if (!m[i]) continue;
    if (internal::IsJsonNull(*m[i])) {
      target.reset();
      continue;
    }
    ORBIQ_RETURN_IF_ERROR(ReadConfFloat64(*m[i], target));
  }
  ORBIQ_RETURN_IF_ERROR(internal::ReadDoubleMember(m[10], "interval", c.Interval));
  // Null keeps the current mappings, unlike thresholds and type below, where null clears. An array
  // replaces the whole list, and only if all of it could be read.
  if (m[11] && !internal::IsJsonNull(*m[11])) {
    ORBIQ_ASSIGN_OR_RETURN(c.Mappings, ValueMappingsFromJSON(*m[11]));
  }
  ORBIQ_RETURN_IF_ERROR(readOptionalRecord(m[12], c.Thresholds, readThresholds));
  // Null keeps the current value for color, links and custom alike. Otherwise color and custom
  // merge key by key into the existing map, while links are replaced as a whole.
  if (m[13] && !internal::IsJsonNull(*m[13])) ORBIQ_RETURN_IF_ERROR(readRawMap(*m[13], c.Color));
  if (m[14] && !internal::IsJsonNull(*m[14])) ORBIQ_RETURN_IF_ERROR(readLinks(*m[14], c.Links));
  ORBIQ_RETURN_IF_ERROR(internal::ReadStringMember(m[15], "noValue", c.NoValue));
  ORBIQ_RETURN_IF_ERROR(readOptionalRecord(m[16], c.TypeConfig, readTypeConfig));
  if (m[17] && !internal::IsJsonNull(*m[17])) ORBIQ_RETURN_IF_ERROR(readRawMap(*m[17], c.Custom));
  return {};
}

core::Result<FieldConfig> FieldConfigFromJSON(std::string_view text) {
  FieldConfig c;
  // A null document counts as an empty one and gives a default config. After an error the partly
  // filled c is discarded, so the caller gets either a full config or the error.
  if (internal::IsJsonNull(text)) return c;
  ORBIQ_RETURN_IF_ERROR(ReadFieldConfigMembers(text, c));
  return c;
}

core::Result<ValueMappings> ValueMappingsFromJSON(std::string_view text) {
  ValueMappings out;
  if (internal::IsJsonNull(text)) return out;
  ORBIQ_ASSIGN_OR_RETURN(auto elems, json::RawArrayElements(text));
  for (std::string_view e : elems) {
    std::optional<std::string_view> typeRaw, options;
    // A null element leaves both slots empty, so its type is the empty string and the read ends in
    // the unknown type error below.
    if (!internal::IsJsonNull(e)) {
      ORBIQ_ASSIGN_OR_RETURN(auto m, json::MatchRawMembers(e, {"type", "options"}));
      typeRaw = m[0];
      options = m[1];
    }
    // The type's text with surrounding double quotes trimmed, as written.
    std::string type = typeRaw ? std::string(*typeRaw) : std::string();
    while (!type.empty() && type.front() == '"') type.erase(type.begin());
    while (!type.empty() && type.back() == '"') type.pop_back();
    // Missing options are treated as null, which the three readers accept without change, so
    // {"type": "range"} gives a RangeValueMapper with neither bound set.
    std::string_view opts = options ? *options : std::string_view("null");
    if (type == "value") {
      ValueMapper v;
      ORBIQ_RETURN_IF_ERROR(readValueMapper(opts, v));
      out.emplace_back(std::move(v));
    } else if (type == "range") {
      RangeValueMapper r;
      ORBIQ_RETURN_IF_ERROR(readRangeMapper(opts, r));
      out.emplace_back(std::move(r));
    } else if (type == "special") {
      SpecialValueMapper s;
      ORBIQ_RETURN_IF_ERROR(readSpecialMapper(opts, s));
      out.emplace_back(std::move(s));
    } else {
      // One unknown type fails the whole list; the mappings read before it are not returned. The
      // type text comes from the input, so it passes through ToValidUtf8 before going into the
      // message.
      return core::NewError("unknown mapping type: " + core::ToValidUtf8(type));
    }
  }
  return out;
}

}  // namespace orbiq::data
