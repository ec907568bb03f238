// Key/value items of log calls: their default text form and their JSON form.
#include <cmath>
#include <utility>

#include "core/json_writer.h"
#include "observability/log/logger.h"

namespace orbiq::observability::log {

// Turns log items into JSON or default text. The constructors put an error, list, map or JSON
// document into a block held through shared_, and kind_ tells which of the block's fields is in
// use; the others stay empty. AppendJson switches on kind_ and recurses through lists and maps,
// handing documents to appendJsonDocument. Text formats scalars itself and goes through AppendJson
// for containers and documents. Failure travels as a false return up the whole recursion, with
// whatever was already written left in the output.
struct Value::Shared {
  core::Error error;
  std::vector<Value> list;
  std::vector<std::pair<std::string, Value>> map;  // sorted by key
  core::json::Json json;
};

Value::Value(core::Error v) : kind_(Kind::Error) {
  auto shared = std::make_shared<Shared>();
  shared->error = std::move(v);
  shared_ = std::move(shared);
}

Value::Value(const std::vector<Value>& list) : kind_(Kind::List) {
  auto shared = std::make_shared<Shared>();
  shared->list = list;
  shared_ = std::move(shared);
}

Value::Value(const std::vector<std::string>& list) : kind_(Kind::List) {
  auto shared = std::make_shared<Shared>();
  // Builds one Value per string, so AppendJson needs no separate path for string lists.
  shared->list.assign(list.begin(), list.end());
  shared_ = std::move(shared);
}

Value::Value(const std::map<std::string, Value>& map) : kind_(Kind::Map) {
  auto shared = std::make_shared<Shared>();
  // std::map iterates in key order, so copying it straight across leaves the vector sorted without
  // a sort here.
  shared->map.assign(map.begin(), map.end());
  shared_ = std::move(shared);
}

Value::Value(const std::map<std::string, std::string>& map) : kind_(Kind::Map) {
  auto shared = std::make_shared<Shared>();
  for (const auto& [key, value] : map) shared->map.emplace_back(key, Value(value));
  shared_ = std::move(shared);
}

Value Value::FromJson(core::json::Json json) {
  Value v;
  v.kind_ = Kind::Json;
  auto shared = std::make_shared<Shared>();
  shared->json = std::move(json);
  v.shared_ = std::move(shared);
  return v;
}

namespace {

// JSON has no NaN or infinity, so those fail before anything is appended.
bool appendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  out += core::FormatFloat(v, core::FloatForm::General);
  return true;
}

bool appendJsonDocument(std::string& out, const core::json::Json& j) {
  using Type = core::json::Json::value_t;
  switch (j.type()) {
    case Type::null:
    // A discarded value, which the JSON library uses for a rejected parse, is written like null
    // and does not fail the document.
    case Type::discarded:
      out += "null";
      return true;
    case Type::boolean:
      out += j.get<bool>() ? "true" : "false";
      return true;
    case Type::number_integer:
      out += std::to_string(j.get<int64_t>());
      return true;
    // Kept apart from signed integers: 18446744073709551615 read as int64_t would come out as -1.
    case Type::number_unsigned:
      out += std::to_string(j.get<uint64_t>());
      return true;
    case Type::number_float:
      return appendFloat(out, j.get<double>());
    case Type::string:
      core::AppendJsonString(out, j.get_ref<const std::string&>());
      return true;
    // Binary has no JSON form, so one such value fails the whole enclosing document.
    case Type::binary:
      return false;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : j) {
        if (!first) out += ',';
        first = false;
        if (!appendJsonDocument(out, element)) return false;
      }
      out += ']';
      return true;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : j.items()) {
        if (!first) out += ',';
        first = false;
        core::AppendJsonString(out, key);
        out += ':';
        if (!appendJsonDocument(out, element)) return false;
      }
      out += '}';
      return true;
    }
  }
  return false;
}

}  // namespace

// Appends to out without clearing it. After false, out may hold a fragment: the list 1, NaN leaves
// "[1," behind, so the caller must drop or cut back what was added.
bool Value::AppendJson(std::string& out) const {
  switch (kind_) {
    case Kind::Null:
      out += "null";
      return true;
    case Kind::Bool:
      out += bool_ ? "true" : "false";
      return true;
    case Kind::Int:
      out += std::to_string(int_);
      return true;
    case Kind::Uint:
      out += std::to_string(uint_);
      return true;
    case Kind::Float:
      return appendFloat(out, float_);
    case Kind::String:
      core::AppendJsonString(out, string_);
      return true;
    case Kind::Error:
      // An empty error has no message to quote and becomes null, matching the "<nil>" that Text
      // gives.
      if (!shared_->error) {
        out += "null";
      } else {
        core::AppendJsonString(out, shared_->error.message());
      }
      return true;
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& element : shared_->list) {
        if (!first) out += ',';
        first = false;
        if (!element.AppendJson(out)) return false;
      }
      out += ']';
      return true;
    }
    case Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : shared_->map) {
        if (!first) out += ',';
        first = false;
        core::AppendJsonString(out, key);
        out += ':';
        if (!element.AppendJson(out)) return false;
      }
      out += '}';
      return true;
    }
    case Kind::Json:
      return appendJsonDocument(out, shared_->json);
  }
  return false;
}

// A string comes back bare here, but quoted and escaped inside a list or map, since those use the
// JSON form.
std::string Value::Text() const {
  switch (kind_) {
    case Kind::Null:
      return "<nil>";
    case Kind::Bool:
      return bool_ ? "true" : "false";
    case Kind::Int:
      return std::to_string(int_);
    case Kind::Uint:
      return std::to_string(uint_);
    case Kind::Float:
      // Unlike AppendJson, this accepts NaN and infinity; the same number inside a list makes the
      // whole text "<unprintable>".
      return core::FormatFloat(float_, core::FloatForm::General);
    case Kind::String:
      return string_;
    case Kind::Error:
      return shared_->error ? shared_->error.message() : "<nil>";
    case Kind::List:
    case Kind::Map:
    case Kind::Json: {
      std::string out;
      // The partial output stays in the local string and is dropped.
      if (!AppendJson(out)) return "<unprintable>";
      return out;
    }
  }
  return {};
}

}  // namespace orbiq::observability::log
