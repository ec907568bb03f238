#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "data/series_table.h"
#include "data/timeseries.h"

namespace orbiq::data {
namespace {

core::Error notLong(TimeSeriesType t) {
  return core::NewError(fmt::format(
      "can not convert to wide series, expected long format series input but got {} series",
      String(t)));
}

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
      dst_.SetValue(row, W(src_.Element(r)));  // same time and series again: the later value wins
      return;
    }
    catchUp(row);
    dst_.AppendValue(W(src_.Element(r)));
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
    if (previous_) return dst_.size() > 0 ? dst_.Element(dst_.size() - 1) : W{};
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

    const std::optional<Time> first = timeAt(0);
    if (!first) return nullTime();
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

  std::optional<Time> timeAt(size_t r) const {
    if (time_ != nullptr) return time_->Get(r);
    if (ntime_->IsNull(r)) return std::nullopt;
    return ntime_->Get(r);
  }

  core::Error process(size_t r) {
    const std::optional<Time> current = timeAt(r);
    if (!current) return nullTime();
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

}  // namespace

core::Result<std::shared_ptr<Frame>> LongToWide(const Frame& frame,
                                                const FillMissing* fillMissing) {
  TimeSeriesSchema schema = GetTimeSeriesSchema(frame);
  if (schema.Type != TimeSeriesTypeLong) return notLong(schema.Type);
  ORBIQ_ASSIGN_OR_RETURN(size_t rows, frame.RowLen());
  if (rows == 0) return core::NewError("can not convert to wide series, input fields have no rows");
  LongToWideConverter converter(frame, schema, fillMissing);
  return converter.Run(rows);
}

}  // namespace orbiq::data
