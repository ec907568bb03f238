// Widening in two passes. The first walks the long rows in order: it checks the times, finds
// each row's series (SeriesIndex) and records it (RowSeries: usually one repeated pattern), and
// gives a series its wide fields when it is first seen, so fields, errors and their order are
// those of the row-by-row rules. The second fills each wide field column by column, in place.
// This gives what the rules give when every field is extended one wide row at a time, because
// a wide row never changes once a later one has begun: a gap can be filled once the column is
// known.
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "data/internal/row_series.h"
#include "data/internal/series_index.h"
#include "data/timeseries.h"

namespace orbiq::data {
namespace {

core::Error notLong(TimeSeriesType t) {
  return core::NewError(fmt::format(
      "can not convert to wide series, expected long format series input but got {} series",
      String(t)));
}

core::Error nullTime() {
  return core::NewError("can not convert to wide series, input has null time values");
}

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

// What a wide row without a value of its series holds: the fill value, the zero value or null,
// or (previous mode) the value of the row before.
template <class W>
struct Gap {
  using Plain = typename ElementTraits<W>::Plain_;
  Plain value{};
  bool null = ElementTraits<W>::kNullable;
  bool previous = false;

  explicit Gap(const FillMissing* fill) {
    if (fill == nullptr) return;
    if (fill->Mode == FillModePrevious) {
      previous = true;
    } else if (fill->Mode == FillModeValue) {
      // A type without numbers keeps its zero value or null.
      core::Result<Value> v = float64ToType(kFieldTypeOf<W>, fill->Value);
      if (!v.ok()) return;
      if constexpr (ElementTraits<W>::kNullable) {
        value = *std::get<W>(*v);
      } else {
        value = std::get<W>(*v);
      }
      null = false;
    }
  }
};

class LongToWideConverter {
 public:
  LongToWideConverter(const Frame& longFrame, const TimeSeriesSchema& schema,
                      const FillMissing* fill)
      : long_(longFrame), schema_(schema), fill_(fill), series_(longFrame, schema.FactorIndices) {}

  core::Result<std::shared_ptr<Frame>> Run(size_t rows) {
    const Field& timeField = *long_.Fields[schema_.TimeIndex];
    wide_ = std::make_shared<Frame>(long_.Name);
    wide_->Meta = long_.Meta;
    auto wideTime = NewFieldFromFieldType(FieldTypeTime, 0);
    wideTime->Name = timeField.Name;
    wide_->Fields.push_back(wideTime);

    core::Error err = schema_.TimeIsNullable
                          ? assignRows(timeField.Typed<std::optional<Time>>(), rows)
                          : assignRows(timeField.Typed<Time>(), rows);
    ORBIQ_RETURN_IF_ERROR(err);
    rowSeries_->Finish();
    wideTime->Typed<Time>().AppendValues(wideTimes_.data(), wideTimes_.size());
    for (size_t k = 0; k < schema_.ValueIndices.size(); ++k) fillValueField(k);

    std::vector<std::string> sortKeys;
    for (size_t idx : schema_.FactorIndices) sortKeys.push_back(long_.Fields[idx]->Name);
    ORBIQ_RETURN_IF_ERROR(SortWideFrameFields(*wide_, sortKeys));
    if (!wide_->Meta) wide_->Meta = std::make_shared<FrameMeta>();
    wide_->Meta->Type = FrameType(FrameTypeTimeSeriesWide);
    return wide_;
  }

 private:
  // ---- first pass: times and series ----

  template <class TimeT>
  core::Error assignRows(const TypedVector<TimeT>& times, size_t rows) {
    if (times.IsNull(0)) return nullTime();
    Time last = times.Get(0);
    wideTimes_.push_back(last);
    rowSeries_ = std::make_unique<RowSeries>(rows);
    for (size_t r = 0; r < rows; ++r) {
      if (times.IsNull(r)) return nullTime();
      const Time current = times.Get(r);
      if (current.After(last)) {
        last = current;
        rowSeries_->BeginWideRow(wideTimes_.size(), r);
        wideTimes_.push_back(current);
      } else if (current.Before(last)) {
        return core::NewError("long series must be sorted ascending by time to be converted");
      }
      uint32_t s = series_.Lookup(r);
      if (s == SeriesIndex::kNew) {
        ORBIQ_RETURN_IF_ERROR(addSeriesFields());
        s = series_.AddLookedUp();
      }
      rowSeries_->Record(r, s);
    }
    return {};
  }

  // The wide fields of the series in series_.Tuple(), one per value field, in value order.
  core::Error addSeriesFields() {
    std::vector<std::pair<std::string, std::string_view>> named;
    Labels labels;
    for (size_t k = 0; k < schema_.FactorIndices.size(); ++k) {
      named.emplace_back(long_.Fields[schema_.FactorIndices[k]]->Name, series_.Tuple()[k]);
    }
    for (const auto& [name, value] : named) {
      if (!labels.emplace(name, std::string(value)).second) {
        return core::NewError(
            fmt::format("duplicate key '{}' in lables: {}", name, namedKeyText(named)));
      }
    }
    const bool nullable = fill_ != nullptr && fill_->Mode != FillModeValue;
    for (size_t v : schema_.ValueIndices) {
      const Field& src = *long_.Fields[v];
      auto field = NewFieldFromFieldType(nullable ? NullableType(src.Type()) : src.Type(), 0);
      field->Name = src.Name;
      field->Labels = labels;
      wideFields_.push_back(field.get());
      wide_->Fields.push_back(std::move(field));
    }
    return {};
  }

  // ---- second pass: the columns of one value field in every series ----

  Field& wideField(uint32_t series, size_t k) const {
    return *wideFields_[static_cast<size_t>(series) * schema_.ValueIndices.size() + k];
  }

  void fillValueField(size_t k) {
    const Field& src = *long_.Fields[schema_.ValueIndices[k]];
    const bool toNullable = src.Type() != wideField(0, k).Type();
    VisitFieldType(src.Type(), [&]<class S>(std::type_identity<S>) {
      if constexpr (!ElementTraits<S>::kNullable) {
        if (toNullable) return fillColumns<S, std::optional<S>>(src.Typed<S>(), k);
      }
      fillColumns<S, S>(src.Typed<S>(), k);
    });
  }

  template <class S, class W>
  void fillColumns(const TypedVector<S>& src, size_t k) {
    if constexpr (TypedVector<W>::kFixedWidth) {
      scatterColumns<S, W>(src, k);
    } else {
      appendColumns<S, W>(src, k);
    }
  }

  // Calls f(series, long row, wide row) for every long row, in order.
  template <class F>
  void forEachRow(const F& f) const {
    const size_t rows = wideTimes_.size();
    if (const std::vector<uint32_t>* pattern = rowSeries_->Pattern()) {
      const size_t width = pattern->size();
      for (size_t w = 0, r = 0; w < rows; ++w) {
        for (size_t j = 0; j < width; ++j, ++r) f((*pattern)[j], r, w);
      }
      return;
    }
    const uint32_t* seriesOf = rowSeries_->List();
    const std::vector<size_t>& starts = rowSeries_->WideRowStarts();
    for (size_t w = 0; w < rows; ++w) {
      for (size_t r = starts[w], end = starts[w + 1]; r < end; ++r) f(seriesOf[r], r, w);
    }
  }

  // Fixed-width kinds: every series' column starts at its full length as gaps (zero values,
  // nulls or the fill value); each long row's value is stored at its wide row (a later row of
  // the same time and series wins); previous mode carries a value forward over the rows its
  // series has none in.
  template <class S, class W>
  void scatterColumns(const TypedVector<S>& src, size_t k) {
    const Gap<W> gap(fill_);
    const size_t rows = wideTimes_.size();
    const size_t seriesCount = series_.size();
    std::vector<TypedVector<W>*> columns(seriesCount);
    for (uint32_t s = 0; s < seriesCount; ++s) {
      TypedVector<W>& column = wideField(s, k).Typed<W>();
      column.Extend(static_cast<int64_t>(rows));
      // Extend gave zero values (plain) or nulls (nullable); anything else is written.
      if (!gap.null && (ElementTraits<W>::kNullable || gap.value != typename Gap<W>::Plain())) {
        for (size_t w = 0; w < rows; ++w) column.PutUnchecked(w, gap.value);
      }
      columns[s] = &column;
    }
    std::vector<int64_t> lastSet(gap.previous ? seriesCount : 0, -1);
    auto carryForward = [&](uint32_t s, size_t upTo) {
      TypedVector<W>& column = *columns[s];
      if (lastSet[s] < 0) return;  // no value yet: the gaps stay null
      for (auto w = static_cast<size_t>(lastSet[s] + 1); w < upTo; ++w) {
        if (!column.IsNull(w - 1)) column.PutUnchecked(w, column.Get(w - 1));
      }
    };
    forEachRow([&](uint32_t s, size_t r, size_t w) {
      if (gap.previous) {
        carryForward(s, w);
        lastSet[s] = static_cast<int64_t>(w);
      }
      columns[s]->PutUnchecked(w, src.Get(r), !src.IsNull(r));
    });
    if (gap.previous) {
      for (uint32_t s = 0; s < seriesCount; ++s) carryForward(s, rows);
    }
  }

  // Text-like kinds (raw JSON values): each series' column is appended to in wide-row order,
  // gaps first.
  template <class S, class W>
  void appendColumns(const TypedVector<S>& src, size_t k) {
    const Gap<W> gap(fill_);
    const size_t rows = wideTimes_.size();
    std::vector<TypedVector<W>*> columns(series_.size());
    for (uint32_t s = 0; s < series_.size(); ++s) {
      columns[s] = &wideField(s, k).Typed<W>();
      columns[s]->Reserve(rows);
    }
    forEachRow([&](uint32_t s, size_t r, size_t w) {
      TypedVector<W>& column = *columns[s];
      if (column.size() > w) {
        column.SetValue(w, W(src.Element(r)));
        return;
      }
      if (column.size() < w) appendGaps(column, w, gap);
      appendFrom(column, src, r);
    });
    for (TypedVector<W>* column : columns) appendGaps(*column, rows, gap);
  }

  template <class S, class W>
  static void appendFrom(TypedVector<W>& column, const TypedVector<S>& src, size_t r) {
    if constexpr (ElementTraits<S>::kNullable) {
      if (src.IsNull(r)) return column.AppendNull();
    }
    if constexpr (TypedVector<W>::kVariableLength) {
      column.AppendBytes(src.Get(r));
    } else {
      column.AppendValue(W(src.Get(r)));
    }
  }

  // Gaps up to row `upTo`: the previous row's element (previous mode, once the series has one),
  // else the fill value, zero value or null.
  template <class W>
  static void appendGaps(TypedVector<W>& column, size_t upTo, const Gap<W>& gap) {
    while (column.size() < upTo) {
      if (gap.previous && column.size() > 0) {
        column.AppendValue(column.Element(column.size() - 1));
      } else if constexpr (ElementTraits<W>::kNullable) {
        if (gap.null) {
          column.AppendNull();
        } else {
          column.AppendValue(W(gap.value));
        }
      } else {
        column.AppendValue(gap.value);
      }
    }
  }

  const Frame& long_;
  const TimeSeriesSchema& schema_;
  const FillMissing* fill_;
  SeriesIndex series_;
  std::shared_ptr<Frame> wide_;
  // Per series, one field per value field, in the order they were added.
  std::vector<Field*> wideFields_;
  std::vector<Time> wideTimes_;
  std::unique_ptr<RowSeries> rowSeries_;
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
