// Parsing into the DOM. nlohmann's own DOM parser inserts each object key with a lookup over
// the members read so far, which makes a wide object cost the square of its width. The builder
// here takes the lexer's events instead, appends every member, and settles duplicate keys once
// per object with a sort, so a document costs n log n in its widest object.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/internal/json_scanner.h"
#include "core/json.h"
#include "core/strings.h"

namespace orbiq::core::json {

namespace {

// The builder moves members straight into the ordered map's storage, which skips its linear
// duplicate check; that storage is a public base class of the map.
using ObjectStorage = std::vector<Json::object_t::value_type>;
static_assert(std::is_base_of_v<ObjectStorage, Json::object_t>);

using Member = std::pair<std::string, Json>;

// Which members survive: of equal keys only the last, since a later key replaces an earlier
// one; the survivor keeps its own (the last) position, so the order of the surviving members is
// the order in which their values were last given.
std::vector<bool> lastOfEachKey(const std::vector<Member>& members) {
  const size_t n = members.size();
  std::vector<bool> keep(n, true);
  if (n < 2) return keep;
  if (n <= 8) {
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n && keep[i]; ++j) keep[i] = members[i].first != members[j].first;
    }
    return keep;
  }
  // Sorting (key, position) pairs makes the order deterministic whatever the keys, unlike a
  // hash table that chosen keys could flood. The first eight bytes, compared as one number,
  // settle most comparisons without reaching into the strings.
  struct Entry {
    uint64_t prefix;
    std::string_view key;
    size_t position;
  };
  std::vector<Entry> entries;
  entries.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string& key = members[i].first;
    uint64_t prefix = 0;
    for (size_t b = 0; b < 8; ++b) {
      prefix = prefix << 8 | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0u);
    }
    entries.push_back({prefix, key, i});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (int c = a.key.compare(b.key)) return c < 0;
    return a.position < b.position;
  });
  for (size_t i = 0; i + 1 < n; ++i) {
    if (entries[i].key == entries[i + 1].key) keep[entries[i].position] = false;
  }
  return keep;
}

// The lexer quotes the bytes it stopped at, invalid UTF-8 included; error texts travel to the
// host in protobuf strings, which must be UTF-8, so those bytes become U+FFFD.
Error readerError(const std::exception& e) { return Error::New(ToValidUtf8(e.what())); }

// The SAX consumer of nlohmann's lexer (the event interface of nlohmann::json_sax).
class DocumentBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool v) { return place(Json(v)); }
  bool number_integer(number_integer_t v) { return place(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return place(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return place(Json(v)); }
  bool string(string_t& v) { return place(Json(std::move(v))); }
  bool binary(binary_t& v) { return place(Json::binary(std::move(v))); }

  bool start_object(size_t) { return open(Json::value_t::object); }
  bool key(string_t& k) {
    open_.back().members.emplace_back(std::move(k), Json());
    return true;
  }
  bool end_object() {
    Open& top = open_.back();
    const std::vector<bool> keep = lastOfEachKey(top.members);
    ObjectStorage& storage = top.value->get_ref<Json::object_t&>();
    storage.reserve(static_cast<size_t>(std::count(keep.begin(), keep.end(), true)));
    for (size_t i = 0; i < top.members.size(); ++i) {
      if (keep[i]) {
        storage.emplace_back(std::move(top.members[i].first), std::move(top.members[i].second));
      }
    }
    open_.pop_back();
    return true;
  }

  bool start_array(size_t) { return open(Json::value_t::array); }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = readerError(e);
    return false;
  }

  Result<Json> Take() {
    if (error_) return error_;
    return std::move(root_);
  }

 private:
  // An open container. An object's members wait in `members` until it closes; the value being
  // read always lives in the last member or element, and nothing is appended to a container
  // while one of its children is open, so the pointers stay valid.
  struct Open {
    Json* value;
    std::vector<Member> members;
  };
  // Growing the stack must move the member lists, never copy them, or pointers into them break.
  static_assert(std::is_nothrow_move_constructible_v<Open>);

  Json* slotFor(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open& top = open_.back();
    if (top.value->is_array()) {
      auto& elements = top.value->get_ref<Json::array_t&>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    top.members.back().second = std::move(v);
    return &top.members.back().second;
  }

  bool place(Json&& v) {
    slotFor(std::move(v));
    return true;
  }

  bool open(Json::value_t kind) {
    open_.push_back(Open{slotFor(Json(kind)), {}});
    return true;
  }

  Json root_;
  std::vector<Open> open_;
  Error error_;
};

}  // namespace

Result<Json> Parse(std::string_view text) {
  // The scan first gives the errors their usual wording and refuses over-deep nesting, which
  // recursive walks of the tree (dump, copies) could not survive.
  if (Error err = Validate(text)) return err;
  DocumentBuilder builder;
  try {
    // The lexer still refuses what the scan lets through, e.g. invalid UTF-8.
    Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& e) {
    return readerError(e);
  }
  return builder.Take();
}

bool IsValid(std::string_view text) { return !Validate(text); }

}  // namespace orbiq::core::json
