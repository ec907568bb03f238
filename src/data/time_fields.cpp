#include "data/time_fields.h"

#include <fmt/format.h>

#include <string>
#include <type_traits>

#include "core/strings.h"
#include "data/frame_meta.h"
#include "data/time_values.h"
#include "data/value_format.h"
#include "data/vector.h"

namespace orbiq::data {
namespace {

// A notice quotes at most this much of a failed text, cut at a character boundary.
constexpr size_t kShownTextBytes = 64;

std::string shownText(std::string_view text) {
  if (text.size() <= kShownTextBytes) return core::Quote(text);
  size_t cut = kShownTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return core::Quote(std::string(text.substr(0, cut)) + "...");
}

template <class P>
constexpr bool kReadable = std::is_same_v<P, std::string> ||
                           (std::is_arithmetic_v<P> && !std::is_same_v<P, bool>);

template <class P, class View>
std::optional<Time> readValue(TimeValueReader& reader, View v) {
  if constexpr (std::is_same_v<P, std::string>) {
    return reader.FromText(v);
  } else if constexpr (std::is_floating_point_v<P>) {
    return reader.FromNumber(v);
  } else if constexpr (std::is_signed_v<P>) {
    return reader.FromInteger(v);
  } else {
    return reader.FromUnsigned(v);
  }
}

template <class P, class View>
std::string shownValue(View v) {
  if constexpr (std::is_same_v<P, std::string>) {
    return shownText(v);
  } else {
    return ValueToString(Value(std::in_place_type<P>, v));
  }
}

// The field's values as times into `out`, or false with the first value that failed in
// `failed`. A time outside a frame time's nanoseconds is made null and counted in `far`: the
// encoder would clamp it into another date.
template <class S>
bool readTimes(const TypedVector<S>& values, TimeValueReader& reader,
               TypedVector<std::optional<Time>>& out, std::string& failed, int64_t& far) {
  using P = typename ElementTraits<S>::Plain_;
  const size_t n = values.size();
  out.Reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (values.IsNull(i)) {
      out.AppendNull();
      continue;
    }
    const auto value = values.Get(i);
    const std::optional<Time> t = readValue<P>(reader, value);
    if (!t) {
      failed = shownValue<P>(value);
      return false;
    }
    if (core::FitsUnixNanos(*t)) {
      out.AppendValue(t);
    } else {
      out.AppendNull();
      ++far;
    }
  }
  return true;
}

// Converts one field; false (and the failed value) when it stays as it is.
bool convertField(Field& field, TimeValueReader& reader, std::string& failed, int64_t& far) {
  return VisitFieldType(field.Type(), [&]<class S>(std::type_identity<S>) {
    using P = typename ElementTraits<S>::Plain_;
    if constexpr (kReadable<P>) {
      auto times = std::make_unique<TypedVector<std::optional<Time>>>();
      if (!readTimes(field.Typed<S>(), reader, *times, failed, far)) return false;
      field.SetVector(std::move(times));
    }
    return true;
  });
}

bool isCandidate(const Field* field) {
  if (field == nullptr || field->vector() == nullptr || !core::EqualFold(field->Name, "time")) {
    return false;
  }
  const FieldType t = field->Type();
  return IsNumeric(t) || t == FieldTypeString || t == FieldTypeNullableString;
}

}  // namespace

void ConvertTimeFields(Frame& frame, const core::TimeZone& zone) {
  TimeValueReader reader(zone);
  for (const std::shared_ptr<Field>& field : frame.Fields) {
    if (!isCandidate(field.get())) continue;
    std::string failed;
    int64_t far = 0;
    if (convertField(*field, reader, failed, far)) {
      if (far > 0) frame.AppendNotices({NullConversionNotice(far, field->Name)});
      continue;
    }
    Notice notice;
    notice.Severity = NoticeSeverityWarning;
    notice.Text = fmt::format(
        "column {} was not read as time: the value {} is neither a date and time nor Unix epoch "
        "seconds or milliseconds",
        core::Quote(field->Name), failed);
    frame.AppendNotices({notice});
  }
}

}  // namespace orbiq::data
