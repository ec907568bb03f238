/*
 * Decodes a data query's JSON into a Query, merges HTTP headers into its connection arguments, and
 * stores finished responses under a lock. GetQuery drives the first two: decodeQuery reads the
 * text into a temporary record, applyHeaders may rewrite that record's arguments, and the fields
 * then move into a shared Query together with those the DataQuery itself carries. A decoding
 * failure ends GetQuery with an error, whereas arguments that cannot take headers only cause a
 * warning and the query goes on unchanged. Rewritten arguments go through writeSorted; untouched
 * ones keep the bytes that were sent.
 */
#include "sqlengine/query.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_writer.h"

namespace orbiq::sqlengine {

namespace json = core::json;

const core::Error ErrorJSON = core::NewError("error unmarshaling query JSON the Query Model");

namespace {

std::shared_ptr<observability::log::Logger> orDefault(
    const std::shared_ptr<observability::log::Logger>& l) {
  return l ? l : observability::log::DefaultLogger();
}

core::Result<std::shared_ptr<const data::FillMissing>> decodeFillMissing(const json::Json& v) {
  // Null gives an empty pointer, which is also what an absent fillMode leaves in the Query. An
  // empty object instead gives a FillMissing with its default Mode and Value.
  if (v.is_null()) return std::shared_ptr<const data::FillMissing>();
  if (!v.is_object()) return json::KindError("fillMode", "FillMissing", v);
  auto fill = std::make_shared<data::FillMissing>();
  auto members = json::MatchMembers(v, {"Mode", "Value"});
  if (const json::Json* mode = members[0]; mode && !mode->is_null()) {
    auto n = json::ReadInt64(*mode, "fillMode.Mode");
    if (!n.ok()) return n.error();
    // Checked before the narrowing cast: with a 32-bit int, 2147483648 is refused instead of
    // turning into another mode. Whether the number names a known mode is not checked here.
    if (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
      return json::KindError("fillMode.Mode", "FillMode", *mode);
    }
    fill->Mode = static_cast<data::FillMode>(*n);
  }
  if (const json::Json* value = members[1]; value && !value->is_null()) {
    auto d = json::ReadDouble(*value, "fillMode.Value");
    if (!d.ok()) return d.error();
    fill->Value = *d;
  }
  return std::shared_ptr<const data::FillMissing>(std::move(fill));
}

// Reads a text member; JSON null leaves the field as it is.
core::Error readText(const json::Json* v, std::string_view field, std::string& out) {
  if (!v || v->is_null()) return {};
  auto s = json::ReadString(*v, field);
  if (!s.ok()) return s.error();
  out = std::move(s).value();
  return {};
}

// The reader's error for a query JSON text, or the decoded record.
core::Result<Query> decodeQuery(std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed.ok()) return parsed.error();
  const json::Json& doc = *parsed;
  // A literal null carries no query at all; refusing it says so instead of running nothing.
  if (doc.is_null()) return core::NewError("json: query JSON is null");
  if (!doc.is_object()) {
    return core::NewError(
        fmt::format("json: cannot unmarshal {} into value of type Query", json::KindName(doc)));
  }
  Query q;
  // The slots of m follow the order of this name list, m[0] for rawSql up to m[6] for column, so a
  // name added or moved here shifts the indexes used below. An absent member is a null pointer.
  auto m = json::MatchMembers(
      doc, {"rawSql", "format", "connectionArgs", "fillMode", "schema", "table", "column"});
  ORBIQ_RETURN_IF_ERROR(readText(m[0], "rawSql", q.RawSQL));
  if (m[1] && !m[1]->is_null()) {
    auto n = json::ReadUint64(*m[1], "format");
    if (!n.ok()) return n.error();
    // Without this bound 4294967296 would wrap to 0 and pass as the time series format.
    if (*n > std::numeric_limits<FormatQueryOption>::max()) {
      return json::KindError("format", "uint32", *m[1]);
    }
    q.Format = static_cast<FormatQueryOption>(*n);
  }
  if (m[2]) {
    // The raw text, byte for byte, whatever its kind (a literal null included).
    auto raw = json::MatchRawMembers(text, {"connectionArgs"});
    if (!raw.ok()) return raw.error();
    if ((*raw)[0]) q.ConnectionArgs = std::make_shared<const std::string>(*(*raw)[0]);
  }
  if (m[3]) {
    auto fill = decodeFillMissing(*m[3]);
    if (!fill.ok()) return fill.error();
    q.FillMissing = std::move(fill).value();
  }
  ORBIQ_RETURN_IF_ERROR(readText(m[4], "schema", q.Schema));
  ORBIQ_RETURN_IF_ERROR(readText(m[5], "table", q.Table));
  ORBIQ_RETURN_IF_ERROR(readText(m[6], "column", q.Column));
  return q;
}

// Compact JSON with keys in ascending order; numbers are written back as float64 values.
void writeSorted(core::JsonWriter& w, const json::Json& v) {
  switch (v.type()) {
    case json::Json::value_t::object: {
      std::vector<std::pair<std::string_view, const json::Json*>> members;
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
      // Keys compare byte by byte, so "B" comes before "a". The views point into v, which outlives
      // this call's use of them.
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      w.BeginObject();
      for (const auto& [key, value] : members) {
        w.Key(key);
        writeSorted(w, *value);
      }
      w.EndObject();
      return;
    }
    case json::Json::value_t::array:
      w.BeginArray();
      for (const auto& e : v) writeSorted(w, e);
      w.EndArray();
      return;
    case json::Json::value_t::string:
      w.String(v.get_ref<const std::string&>());
      return;
    case json::Json::value_t::boolean:
      w.Bool(v.get<bool>());
      return;
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
    case json::Json::value_t::number_float:
      // Integers take this path too, so they are exact only up to 2^53: 9007199254740993 is
      // written as 9007199254740992.
      w.Float(v.get<double>());
      return;
    default:
      w.Null();
      return;
  }
}

}  // namespace

// Interpolate calls this before each macro function, which thus sees the text as expanded so far
// while the source query stays untouched.
std::shared_ptr<Query> Query::WithSQL(std::string sql) const {
  auto copy = std::make_shared<Query>(*this);
  copy->RawSQL = std::move(sql);
  return copy;
}

Query& applyHeaders(Query& query, const backend::HTTPHeaders& headers,
                    const std::shared_ptr<observability::log::Logger>& logger) {
  std::string_view args = query.connectionArgs();
  // Empty text is not valid JSON, so without the substitute a query that has no arguments would
  // end in the warning below and lose its headers.
  if (args.empty()) args = "{}";
  auto parsed = json::Parse(args);
  if (!parsed.ok()) {
    orDefault(logger)->Warn(fmt::format("Failed to apply headers: {}", parsed.error().message()));
    return query;
  }
  json::Json object = std::move(parsed).value();
  // The literal null holds no object; the headers then go into a fresh one.
  if (object.is_null()) object = json::Json::object();
  if (!object.is_object()) {
    orDefault(logger)->Warn(fmt::format(
        "Failed to apply headers: json: cannot unmarshal {} into value of type map[string]any",
        json::KindName(object)));
    return query;
  }
  // Built from the map in one pass: assigning names one by one would scan the object each time.
  object[std::string(HeaderKey)] = json::Json(headers);
  core::JsonWriter w;
  writeSorted(w, object);
  // A new string is stored instead of editing the old one, because WithSQL copies may still share
  // it.
  query.ConnectionArgs = std::make_shared<const std::string>(w.Take());
  return query;
}

core::Result<std::shared_ptr<Query>> GetQuery(
    const backend::DataQuery& query, const backend::HTTPHeaders& headers, bool forwardHeaders,
    const std::shared_ptr<observability::log::Logger>& logger) {
  auto decoded = decodeQuery(query.JSON);
  if (!decoded.ok()) {
    return core::Wrap(ErrorJSON.message() + ": " + decoded.error().message(), ErrorJSON);
  }
  Query& model = *decoded;
  // Has to run before the moves below, since it replaces model.ConnectionArgs.
  if (forwardHeaders) applyHeaders(model, headers, logger);
  auto q = std::make_shared<Query>();
  q->RawSQL = std::move(model.RawSQL);
  q->Format = model.Format;
  q->ConnectionArgs = std::move(model.ConnectionArgs);
  q->FillMissing = std::move(model.FillMissing);
  q->Schema = std::move(model.Schema);
  q->Table = std::move(model.Table);
  q->Column = std::move(model.Column);
  // These four come from the DataQuery alone; decodeQuery leaves them at their defaults, so the
  // same names inside the JSON have no effect.
  q->RefID = query.RefID;
  q->Interval = query.Interval;
  q->TimeRange = query.TimeRange;
  q->MaxDataPoints = query.MaxDataPoints;
  return q;
}

// Query runners call this while holding their run's watch->mu, which makes mtx the inner lock;
// taking watch->mu in here would deadlock. Two queries with the same RefID share one entry, and
// the later response stays.
void Response::Set(const std::string& refID, backend::DataResponse response) {
  core::MutexLock lock(mtx);
  res.Responses[refID] = std::move(response);
}

std::shared_ptr<Response> NewResponse() { return std::make_shared<Response>(); }

}  // namespace orbiq::sqlengine
