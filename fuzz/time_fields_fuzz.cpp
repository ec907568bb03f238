// Fuzzes the conversion of "time" fields of a frame. Input: a zone (one byte, of
// fuzz::TestZones), then up to six fields, each a kind, a name ("time" in several letter cases,
// or another), a row count and its values (texts, numbers of every width, nulls). Checked: each
// field named "time" of text or numbers either becomes a nullable time field of the same length,
// name, labels and configuration, null where it was null or where what a TimeValueReader reads
// lies beyond the nanosecond instants (then counted in one warning notice), and elsewhere what
// the reader reads, or stays exactly as it was and gets its own warning notice, which names
// the field and the first value that failed, quoted and cut as documented, in UTF-8. Other
// fields are left alone, and no other notice is added.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/strings.h"
#include "core/time.h"
#include "core/time_zone.h"
#include "data/field.h"
#include "data/frame.h"
#include "data/frame_meta.h"
#include "data/time_fields.h"
#include "data/time_values.h"
#include "data/value_format.h"
#include "data/vector.h"
#include "fuzz_bytes.h"

using namespace orbiq;
using fuzz::require;

namespace {

constexpr data::FieldType kKinds[] = {
    data::FieldTypeString,         data::FieldTypeNullableString,
    data::FieldTypeInt64,          data::FieldTypeNullableInt64,
    data::FieldTypeInt32,          data::FieldTypeUint64,
    data::FieldTypeNullableUint64, data::FieldTypeUint8,
    data::FieldTypeFloat64,        data::FieldTypeNullableFloat64,
    data::FieldTypeFloat32,        data::FieldTypeNullableFloat32,
    data::FieldTypeBool,           data::FieldTypeTime,
    data::FieldTypeNullableJSON,
};
constexpr std::string_view kNames[] = {"time", "Time", "TIME", "tIme", "times", "value", ""};

// Texts are cut at a line feed or after 48 bytes; many are close to a time's form.
std::string takeText(fuzz::Bytes& in) {
  std::string_view rest = in.rest();
  const size_t end = std::min(rest.find('\n'), std::min<size_t>(rest.size(), 48));
  std::string text(rest.substr(0, end));
  in.text(end == rest.size() ? end : end + 1);
  return text;
}

template <class P>
P takePlain(fuzz::Bytes& in) {
  if constexpr (std::is_same_v<P, std::string>) {
    return takeText(in);
  } else if constexpr (std::is_same_v<P, data::RawJson>) {
    return data::RawJson{takeText(in)};
  } else if constexpr (std::is_same_v<P, bool>) {
    return in.byte() % 2 == 1;
  } else if constexpr (std::is_same_v<P, core::Time>) {
    return core::Time::FromUnixMilli(in.take<int32_t>() * int64_t{1000});
  } else if constexpr (std::is_same_v<P, data::EnumItemIndex>) {
    return data::EnumItemIndex{in.take<uint16_t>()};
  } else {
    return in.take<P>();
  }
}

std::shared_ptr<data::Field> takeField(fuzz::Bytes& in) {
  const data::FieldType kind = kKinds[in.byte() % std::size(kKinds)];
  std::string name(kNames[in.byte() % std::size(kNames)]);
  const size_t rows = in.byte() % 12;
  auto field = data::NewFieldFromFieldType(kind, 0);
  field->Name = std::move(name);
  data::VisitFieldType(kind, [&]<class S>(std::type_identity<S>) {
    auto& values = field->Typed<S>();
    using P = typename data::ElementTraits<S>::Plain_;
    for (size_t r = 0; r < rows; ++r) {
      if constexpr (data::ElementTraits<S>::kNullable) {
        if (in.byte() % 4 == 0) {
          values.AppendNull();
          continue;
        }
        values.AppendValue(S(takePlain<P>(in)));
      } else {
        values.AppendValue(takePlain<P>(in));
      }
    }
  });
  if (in.byte() % 2 == 1) field->Labels = data::Labels{{"host", "a"}};
  if (in.byte() % 2 == 1) field->Config = std::make_shared<data::FieldConfig>();
  return field;
}

bool isCandidate(const data::Field& f) {
  const data::FieldType t = f.Type();
  return core::EqualFold(f.Name, "time") &&
         (data::IsNumeric(t) || t == data::FieldTypeString || t == data::FieldTypeNullableString);
}

// What the notice shows of a value: numbers in their text form, texts quoted, cut after 64
// bytes at a character's start.
std::string shown(const data::Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) {
    if (const auto* o = std::get_if<std::optional<std::string>>(&value)) text = &**o;
  }
  if (text == nullptr) return data::ValueToString(value);
  if (text->size() <= 64) return core::Quote(*text);
  size_t cut = 64;
  while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) --cut;
  return core::Quote(text->substr(0, cut) + "...");
}

// The value as a time, read the way the conversion documents.
std::optional<core::Time> readAsTime(data::TimeValueReader& reader, const data::Value& value) {
  return std::visit(
      [&](const auto& v) -> std::optional<core::Time> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return reader.FromText(v);
        } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
          return reader.FromNumber(v);
        } else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool> &&
                             std::is_signed_v<V>) {
          return reader.FromInteger(v);
        } else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) {
          return reader.FromUnsigned(v);
        } else {
          require(false);
          return std::nullopt;
        }
      },
      value);
}

// Checks one candidate field against its copy from before; true when it was converted.
bool checkCandidate(const data::Field& before, const data::Field& after, const core::TimeZone& zone,
                    std::vector<std::string>& wantNotices) {
  data::TimeValueReader reader(zone);
  std::optional<std::string> failed;
  std::vector<std::optional<core::Time>> times;
  for (size_t r = 0; r < before.Len() && !failed; ++r) {
    auto [value, present] = before.ConcreteAt(r);
    if (!present) {
      times.emplace_back();
      continue;
    }
    const std::optional<core::Time> t = readAsTime(reader, value);
    if (!t) failed = shown(value);
    times.push_back(t);
  }
  if (failed) {
    require(after.Type() == before.Type() && after.Len() == before.Len());
    // Compared as text, so that NaN equals itself.
    for (size_t r = 0; r < before.Len(); ++r) {
      require(data::ValueToString(after.At(r)) == data::ValueToString(before.At(r)));
    }
    wantNotices.push_back("column " + core::Quote(before.Name) +
                          " was not read as time: the value " + *failed +
                          " is neither a date and time nor Unix epoch seconds or milliseconds");
    return false;
  }
  require(after.Type() == data::FieldTypeNullableTime && after.Len() == before.Len());
  const auto& converted = after.Typed<std::optional<core::Time>>();
  // A time that a frame's nanosecond instants cannot hold becomes null, counted in one notice.
  int64_t far = 0;
  for (size_t r = 0; r < times.size(); ++r) {
    const bool fits = times[r] && core::FitsUnixNanos(*times[r]);
    if (times[r] && !fits) ++far;
    require(converted.IsNull(r) == !fits);
    if (fits) require(converted.Get(r) == *times[r]);
  }
  if (far > 0) wantNotices.push_back(data::NullConversionNotice(far, before.Name).Text);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto& zones = fuzz::TestZones();
  const core::TimeZone& zone = *zones[in.byte() % zones.size()];
  data::Frame frame("frame");
  const size_t fields = 1 + in.byte() % 6;
  for (size_t i = 0; i < fields; ++i) frame.Fields.push_back(takeField(in));
  std::vector<std::shared_ptr<data::Field>> before;
  std::vector<const data::Vector*> vectors;
  for (const auto& f : frame.Fields) {
    before.push_back(f->Clone());
    vectors.push_back(f->vector());
  }

  data::ConvertTimeFields(frame, zone);

  require(frame.Fields.size() == before.size());
  std::vector<std::string> wantNotices;
  for (size_t i = 0; i < before.size(); ++i) {
    const data::Field& b = *before[i];
    const data::Field& a = *frame.Fields[i];
    require(a.Name == b.Name && a.Labels == b.Labels && a.Config == b.Config);
    if (!isCandidate(b) || !checkCandidate(b, a, zone, wantNotices)) {
      require(a.vector() == vectors[i]);  // left alone
    }
  }
  const std::vector<data::Notice> none;
  const std::vector<data::Notice>& notices = frame.Meta ? frame.Meta->Notices : none;
  require(notices.size() == wantNotices.size());
  for (size_t i = 0; i < notices.size(); ++i) {
    require(notices[i].Severity == data::NoticeSeverityWarning);
    require(notices[i].Text == wantNotices[i]);
    require(core::IsValidUtf8(notices[i].Text));
  }
  return 0;
}
