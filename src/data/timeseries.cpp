#include "data/timeseries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace orbiq::data {
namespace {

core::Error notLong(TimeSeriesType t) {
  return core::NewError(fmt::format(
      "can not convert to wide series, expected long format series input but got {} series",
      String(t)));
}

// Truncated toward zero and narrowed; NaN gives 0 and values beyond the type's range saturate,
// so that the conversion is defined for every input.
template <class I>
I truncateTo(double v) {
  if (std::isnan(v)) return 0;
  double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<I>::min())) {
    return std::numeric_limits<I>::min();
  }
  // max() of the 64-bit types is not exactly representable; compare against 2^bits instead.
  constexpr double kLimit =
      static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;  // max + 1
  if (t >= kLimit) return std::numeric_limits<I>::max();
  return static_cast<I>(t);
}

// ---- series identity ----------------------------------------------------------------------------

// Reads the series identity text of one factor field at a row: text as is, bool as
// "true"/"false", a null as the empty text / "false".
class FactorReader {
 public:
  explicit FactorReader(const Field& f) : type_(f.Type()) {
    switch (type_) {
      case FieldTypeString:
        str_ = &f.Typed<std::string>();
        break;
      case FieldTypeNullableString:
        nstr_ = &f.Typed<std::optional<std::string>>();
        break;
      case FieldTypeBool:
        bool_ = &f.Typed<bool>();
        break;
      default:
        nbool_ = &f.Typed<std::optional<bool>>();
        break;
    }
  }
  std::string_view At(size_t r) const {
    switch (type_) {
      case FieldTypeString:
        return (*str_)[r];
      case FieldTypeNullableString: {
        const auto& o = (*nstr_)[r];
        return o ? std::string_view(*o) : std::string_view();
      }
      case FieldTypeBool:
        return (*bool_)[r] ? "true" : "false";
      default: {
        const auto& o = (*nbool_)[r];
        return o.value_or(false) ? "true" : "false";
      }
    }
  }

 private:
  FieldType type_;
  const TypedVector<std::string>* str_ = nullptr;
  const TypedVector<std::optional<std::string>>* nstr_ = nullptr;
  const TypedVector<bool>* bool_ = nullptr;
  const TypedVector<std::optional<bool>>* nbool_ = nullptr;
};

uint64_t hashBytes(std::string_view s, uint64_t h) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    h = (h ^ chunk) * kMul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  // The last 0-7 bytes without a byte loop: two overlapping 4-byte loads, or three single
  // bytes, as short keys are the common case.
  uint64_t tail = 0;
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    tail = (static_cast<uint64_t>(hi) << 32) | lo;
  } else if (n > 0) {
    tail = (static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
           (static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
           static_cast<unsigned char>(p[n - 1]);
  }
  h = (h ^ tail ^ (static_cast<uint64_t>(s.size()) << 56)) * kMul;
  // Final avalanche (murmur3's fmix64): the table indexes by the low bits, which a product
  // alone leaves depending on the low input bytes only.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 33);
}

// Open-addressing table from a factor-value tuple to a series number. Keys are compared value by
// value, so equal tuples (and only those) share a series, as with any injective key text.
class SeriesTable {
 public:
  explicit SeriesTable(size_t factors) : factors_(factors), slots_(64, kEmpty) {}

  // The series of the tuple, or kEmpty.
  uint32_t Find(const std::vector<std::string_view>& tuple, uint64_t h) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == kEmpty) return kEmpty;
      if (hashes_[s] == h && equal(s, tuple)) return s;
    }
  }
  uint32_t Add(const std::vector<std::string_view>& tuple, uint64_t h) {
    auto s = static_cast<uint32_t>(hashes_.size());
    hashes_.push_back(h);
    for (std::string_view v : tuple) values_.emplace_back(v);
    if ((hashes_.size()) * 2 > slots_.size()) {
      rehash(slots_.size() * 2);
    } else {
      place(s);
    }
    return s;
  }
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();

 private:
  bool equal(uint32_t s, const std::vector<std::string_view>& tuple) const {
    const std::string* stored = &values_[static_cast<size_t>(s) * factors_];
    for (size_t k = 0; k < factors_; ++k) {
      if (stored[k] != tuple[k]) return false;
    }
    return true;
  }
  void place(uint32_t s) {
    size_t mask = slots_.size() - 1;
    size_t i = hashes_[s] & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = s;
  }
  void rehash(size_t size) {
    slots_.assign(size, kEmpty);
    for (uint32_t s = 0; s < hashes_.size(); ++s) place(s);
  }

  size_t factors_;
  std::vector<uint32_t> slots_;
  std::vector<uint64_t> hashes_;
  std::vector<std::string> values_;  // factors_ texts per series
};

// ---- wide value columns -------------------------------------------------------------------------

// One wide value field being filled from one long value field, with typed storage on both
// sides. Rows are added lazily: before a value is stored at a later wide row, the rows in
// between are filled as GetMissing(fill, field, row - 1) would fill them when every field is
// extended row by row. The result is the same, since a wide row never changes once a later one
// has begun, but a row costs nothing for series without a value in it.
class WideColumn {
 public:
  virtual ~WideColumn() = default;
  // Stores long row r at wide row `row`.
  virtual void Store(size_t r, size_t row) = 0;
  // Fills the rows up to `rows` (the wide frame's final length).
  virtual void Finish(size_t rows) = 0;
  virtual void Reserve(size_t rows) = 0;
};

template <class S, class W>
class TypedWideColumn final : public WideColumn {
 public:
  TypedWideColumn(const TypedVector<S>& src, TypedVector<W>& dst, const FillMissing* fill)
      : src_(src), dst_(dst) {
    if (fill == nullptr) return;
    if (fill->Mode == FillModePrevious) {
      previous_ = true;
    } else if (fill->Mode == FillModeValue) {
      core::Result<Value> v = float64ToType(kFieldTypeOf<W>, fill->Value);
      if (v.ok()) {
        if (const W* w = std::get_if<W>(&*v)) fillValue_ = *w;
      }
    }
  }
  void Store(size_t r, size_t row) override {
    if (dst_.size() > row) {
      dst_[row] = W(src_[r]);  // same time and series again: the later value wins
      return;
    }
    catchUp(row);
    dst_.AppendValue(W(src_[r]));
  }
  void Finish(size_t rows) override { catchUp(rows); }
  void Reserve(size_t rows) override { dst_.Reserve(rows); }

 private:
  void catchUp(size_t rows) {
    while (dst_.size() < rows) dst_.AppendValue(gap());
  }
  // The value of a row without data: the previous row's value (a new field has none: null),
  // the fill value, or the zero value / null.
  W gap() const {
    if (previous_) return dst_.size() > 0 ? dst_[dst_.size() - 1] : W{};
    if (fillValue_) return *fillValue_;
    return W{};
  }

  const TypedVector<S>& src_;
  TypedVector<W>& dst_;
  bool previous_ = false;
  std::optional<W> fillValue_;
};

std::string namedKeyText(const std::vector<std::pair<std::string, std::string_view>>& named) {
  std::string out = "[";
  for (size_t i = 0; i < named.size(); ++i) {
    if (i > 0) out += ' ';
    out += '[';
    out += named[i].first;
    out += ' ';
    out += named[i].second;
    out += ']';
  }
  out += ']';
  return out;
}

class LongToWideConverter {
 public:
  LongToWideConverter(const Frame& longFrame, const TimeSeriesSchema& schema,
                      const FillMissing* fill)
      : long_(longFrame), schema_(schema), fill_(fill), series_(schema.FactorIndices.size()) {}

  core::Result<std::shared_ptr<Frame>> Run(size_t rows) {
    rows_ = rows;
    const Field& timeField = *long_.Fields[schema_.TimeIndex];
    if (schema_.TimeIsNullable) {
      ntime_ = &timeField.Typed<std::optional<Time>>();
    } else {
      time_ = &timeField.Typed<Time>();
    }
    for (size_t idx : schema_.FactorIndices) factors_.emplace_back(*long_.Fields[idx]);
    tuple_.resize(factors_.size());

    wide_ = std::make_shared<Frame>(long_.Name);
    wide_->Meta = long_.Meta;
    auto wideTime = NewFieldFromFieldType(FieldTypeTime, 0);
    wideTime->Name = timeField.Name;
    wideTimes_ = &wideTime->Typed<Time>();
    wide_->Fields.push_back(std::move(wideTime));

    std::vector<std::string> sortKeys;
    for (size_t idx : schema_.FactorIndices) sortKeys.push_back(long_.Fields[idx]->Name);

    const Time* first = timeAt(0);
    if (first == nullptr) return nullTime();
    lastTime_ = *first;
    wideTimes_->AppendValue(lastTime_);

    for (size_t r = 0; r < rows; ++r) {
      ORBIQ_RETURN_IF_ERROR(process(r));
    }
    for (auto& column : columns_) column->Finish(rowCounter_ + 1);
    ORBIQ_RETURN_IF_ERROR(SortWideFrameFields(*wide_, sortKeys));
    if (!wide_->Meta) wide_->Meta = std::make_shared<FrameMeta>();
    wide_->Meta->Type = FrameType(FrameTypeTimeSeriesWide);
    return wide_;
  }

 private:
  static core::Error nullTime() {
    return core::NewError("can not convert to wide series, input has null time values");
  }

  const Time* timeAt(size_t r) const {
    if (time_ != nullptr) return &(*time_)[r];
    const auto& o = (*ntime_)[r];
    return o ? &*o : nullptr;
  }

  core::Error process(size_t r) {
    const Time* current = timeAt(r);
    if (current == nullptr) return nullTime();
    if (current->After(lastTime_)) {
      if (++rowCounter_ == 1) reserveAll(r);
      lastTime_ = *current;
      wideTimes_->AppendValue(*current);
    } else if (current->Before(lastTime_)) {
      return core::NewError("long series must be sorted ascending by time to be converted");
    }

    uint64_t h = 0x243F6A8885A308D3ULL;
    for (size_t k = 0; k < factors_.size(); ++k) {
      tuple_[k] = factors_[k].At(r);
      h = hashBytes(tuple_[k], h);
    }
    uint32_t s = series_.Find(tuple_, h);
    if (s == SeriesTable::kEmpty) {
      ORBIQ_RETURN_IF_ERROR(addSeries());
      s = series_.Add(tuple_, h);
    }
    size_t base = static_cast<size_t>(s) * schema_.ValueIndices.size();
    for (size_t k = 0; k < schema_.ValueIndices.size(); ++k) {
      columns_[base + k]->Store(r, rowCounter_);
    }
    return {};
  }

  // Once the first wide row is complete, the long rows per wide row are known; reserving for that
  // rate spares the columns most of their regrowth copies.
  void reserveAll(size_t rowsInFirstWideRow) {
    expectedRows_ = rows_ / std::max<size_t>(rowsInFirstWideRow, 1) + 1;
    wideTimes_->Reserve(expectedRows_);
    for (auto& column : columns_) column->Reserve(expectedRows_);
  }

  // New wide fields, one per value field, for the series in tuple_.
  core::Error addSeries() {
    std::vector<std::pair<std::string, std::string_view>> named;
    Labels labels;
    for (size_t k = 0; k < factors_.size(); ++k) {
      named.emplace_back(long_.Fields[schema_.FactorIndices[k]]->Name, tuple_[k]);
    }
    for (const auto& [name, value] : named) {
      if (!labels.emplace(name, std::string(value)).second) {
        return core::NewError(
            fmt::format("duplicate key '{}' in lables: {}", name, namedKeyText(named)));
      }
    }
    bool nullable = fill_ != nullptr && fill_->Mode != FillModeValue;
    for (size_t v : schema_.ValueIndices) {
      const Field& src = *long_.Fields[v];
      FieldType t = nullable ? NullableType(src.Type()) : src.Type();
      auto field = NewFieldFromFieldType(t, 0);  // rows are added by the column
      field->Name = src.Name;
      field->Labels = labels;
      columns_.push_back(makeColumn(src, *field));
      if (expectedRows_ > 0) columns_.back()->Reserve(expectedRows_);
      wide_->Fields.push_back(std::move(field));
    }
    return {};
  }

  // Declared before its use in the generic lambda below, which clang needs.
  template <class S, class W>
  std::unique_ptr<WideColumn> finish(const Field& src, Field& dst) {
    return std::make_unique<TypedWideColumn<S, W>>(src.Typed<S>(), dst.Typed<W>(), fill_);
  }

  std::unique_ptr<WideColumn> makeColumn(const Field& src, Field& dst) {
    bool sameType = src.Type() == dst.Type();
    return VisitFieldType(src.Type(), [&](auto tag) -> std::unique_ptr<WideColumn> {
      using S = typename decltype(tag)::type;
      if constexpr (!ElementTraits<S>::kNullable) {
        if (!sameType) return finish<S, std::optional<S>>(src, dst);
      }
      return finish<S, S>(src, dst);
    });
  }

  const Frame& long_;
  const TimeSeriesSchema& schema_;
  const FillMissing* fill_;
  const TypedVector<Time>* time_ = nullptr;
  const TypedVector<std::optional<Time>>* ntime_ = nullptr;
  std::vector<FactorReader> factors_;
  std::vector<std::string_view> tuple_;
  SeriesTable series_;
  std::shared_ptr<Frame> wide_;
  TypedVector<Time>* wideTimes_ = nullptr;
  Time lastTime_;
  size_t rowCounter_ = 0;
  size_t rows_ = 0;
  size_t expectedRows_ = 0;
  // Per series, one column per value field, in series order.
  std::vector<std::unique_ptr<WideColumn>> columns_;
};

bool lessLabels(const Field& a, const Field& b, const std::vector<std::string>& keys, int& cmp) {
  bool aHas = a.Labels.has_value();
  bool bHas = b.Labels.has_value();
  if (!aHas || !bHas) {
    cmp = aHas == bHas ? 0 : (aHas ? 1 : -1);
    return cmp < 0;
  }
  if (keys.empty()) {
    std::string as = a.Labels->String();
    std::string bs = b.Labels->String();
    cmp = as < bs ? -1 : (as > bs ? 1 : 0);
    return cmp < 0;
  }
  for (const std::string& key : keys) {
    auto ai = a.Labels->find(key);
    auto bi = b.Labels->find(key);
    std::string_view av = ai == a.Labels->end() ? std::string_view() : std::string_view(ai->second);
    std::string_view bv = bi == b.Labels->end() ? std::string_view() : std::string_view(bi->second);
    if (av != bv) {
      cmp = av < bv ? -1 : 1;
      return cmp < 0;
    }
  }
  cmp = 0;
  return false;
}

}  // namespace

std::string_view String(TimeSeriesType t) {
  switch (t) {
    case TimeSeriesTypeLong:
      return "long";
    case TimeSeriesTypeWide:
      return "wide";
    default:
      return "not";
  }
}

TimeSeriesSchema GetTimeSeriesSchema(const Frame& frame) {
  TimeSeriesSchema schema;
  if (frame.Fields.empty()) return schema;
  std::vector<size_t> times = frame.TypeIndices({FieldTypeTime, FieldTypeNullableTime});
  if (times.empty()) return schema;
  schema.TimeIndex = times[0];
  schema.TimeIsNullable = frame.Fields[times[0]]->Type() == FieldTypeNullableTime;
  for (size_t i = 0; i < frame.Fields.size(); ++i) {
    if (i == schema.TimeIndex) continue;
    FieldType t = frame.Fields[i] ? frame.Fields[i]->Type() : FieldTypeUnknown;
    if (t == FieldTypeString || t == FieldTypeNullableString || t == FieldTypeBool ||
        t == FieldTypeNullableBool) {
      schema.FactorIndices.push_back(i);
    } else {
      schema.ValueIndices.push_back(i);
    }
  }
  if (schema.ValueIndices.empty()) {
    schema.Type = TimeSeriesTypeNot;
  } else if (!schema.FactorIndices.empty()) {
    schema.Type = TimeSeriesTypeLong;
  } else {
    schema.Type = TimeSeriesTypeWide;
  }
  return schema;
}

core::Result<std::shared_ptr<Frame>> LongToWide(const Frame& frame,
                                                const FillMissing* fillMissing) {
  TimeSeriesSchema schema = GetTimeSeriesSchema(frame);
  if (schema.Type != TimeSeriesTypeLong) return notLong(schema.Type);
  ORBIQ_ASSIGN_OR_RETURN(size_t rows, frame.RowLen());
  if (rows == 0) return core::NewError("can not convert to wide series, input fields have no rows");
  LongToWideConverter converter(frame, schema, fillMissing);
  return converter.Run(rows);
}

core::Result<Value> GetMissing(const FillMissing* fillMissing, const Field& field,
                               int64_t previousRowIdx) {
  if (fillMissing == nullptr) return core::NewError("fill missing is disabled");
  switch (fillMissing->Mode) {
    case FillModePrevious:
      if (previousRowIdx < 0) return Value(Null{});
      return field.At(static_cast<size_t>(previousRowIdx));
    case FillModeValue:
      return float64ToType(field.Type(), fillMissing->Value);
    default:
      return Value(Null{});
  }
}

core::Result<Value> float64ToType(FieldType t, double v) {
  switch (t) {
    case FieldTypeInt8:
      return Value(truncateTo<int8_t>(v));
    case FieldTypeNullableInt8:
      return Value(std::optional<int8_t>(truncateTo<int8_t>(v)));
    case FieldTypeInt16:
      return Value(truncateTo<int16_t>(v));
    case FieldTypeNullableInt16:
      return Value(std::optional<int16_t>(truncateTo<int16_t>(v)));
    case FieldTypeInt32:
      return Value(truncateTo<int32_t>(v));
    case FieldTypeNullableInt32:
      return Value(std::optional<int32_t>(truncateTo<int32_t>(v)));
    case FieldTypeInt64:
      return Value(truncateTo<int64_t>(v));
    case FieldTypeNullableInt64:
      return Value(std::optional<int64_t>(truncateTo<int64_t>(v)));
    case FieldTypeUint8:
      return Value(truncateTo<uint8_t>(v));
    case FieldTypeNullableUint8:
      return Value(std::optional<uint8_t>(truncateTo<uint8_t>(v)));
    case FieldTypeUint16:
      return Value(truncateTo<uint16_t>(v));
    case FieldTypeNullableUint16:
      return Value(std::optional<uint16_t>(truncateTo<uint16_t>(v)));
    case FieldTypeUint32:
      return Value(truncateTo<uint32_t>(v));
    case FieldTypeNullableUint32:
      return Value(std::optional<uint32_t>(truncateTo<uint32_t>(v)));
    case FieldTypeUint64:
      return Value(truncateTo<uint64_t>(v));
    case FieldTypeNullableUint64:
      return Value(std::optional<uint64_t>(truncateTo<uint64_t>(v)));
    case FieldTypeFloat32:
      return Value(static_cast<float>(v));
    case FieldTypeNullableFloat32:
      return Value(std::optional<float>(static_cast<float>(v)));
    case FieldTypeFloat64:
      return Value(v);
    case FieldTypeNullableFloat64:
      return Value(std::optional<double>(v));
    default:
      return core::NewError("no numeric value");
  }
}

core::Error SortWideFrameFields(Frame& frame, const std::vector<std::string>& keys) {
  TimeSeriesSchema schema = GetTimeSeriesSchema(frame);
  if (schema.Type != TimeSeriesTypeWide) {
    return core::NewError(
        "field sorting for a wide time series frame called on a series that is not a wide frame");
  }
  auto& fields = frame.Fields;
  std::shared_ptr<Field> timeField = fields[schema.TimeIndex];
  std::swap(fields[schema.TimeIndex], fields.back());
  fields.pop_back();
  std::stable_sort(fields.begin(), fields.end(),
                   [&keys](const std::shared_ptr<Field>& a, const std::shared_ptr<Field>& b) {
                     if (a->Name != b->Name) return a->Name < b->Name;
                     int cmp = 0;
                     return lessLabels(*a, *b, keys, cmp);
                   });
  fields.insert(fields.begin(), std::move(timeField));
  return {};
}

}  // namespace orbiq::data
