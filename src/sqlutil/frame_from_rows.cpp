#include "sqlutil/frame_from_rows.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/strings.h"
#include "data/field.h"
#include "data/frame_meta.h"
#include "data/value_format.h"

namespace orbiq::sqlutil {

namespace {

using data::Value;

// Room in every field for the rows the driver announces for the current result set (at most
// kMaxReservedRows, and no more than the limit lets in), so that the columns need not grow by
// copying. Rows of further result sets, and text bytes, still grow the columns.
constexpr int64_t kMaxReservedRows = int64_t{1} << 24;

void ReserveAnnouncedRows(data::Frame& frame, const sqldb::Rows& rows, int64_t rowLimit) {
  int64_t expected = std::min(rows.ExpectedRows(), kMaxReservedRows);
  if (rowLimit >= 0) expected = std::min(expected, rowLimit);
  if (expected <= 0) return;
  for (auto& field : frame.Fields) field->vector()->Reserve(static_cast<size_t>(expected));
}

void AddNotice(data::Frame& frame, data::Notice notice) {
  if (!frame.Meta) frame.Meta = std::make_shared<data::FrameMeta>();
  frame.Meta->Notices.push_back(std::move(notice));
}

void AddWarning(data::Frame& frame, std::string text) {
  data::Notice notice;
  notice.Severity = data::NoticeSeverityWarning;
  notice.Text = std::move(text);
  AddNotice(frame, std::move(notice));
}

void AddRowLimitNotice(data::Frame& frame, int64_t rowLimit) {
  AddWarning(frame,
             fmt::format("Results have been limited to {} because the SQL row limit was reached",
                         rowLimit));
}

// Whether `text` is valid UTF-8; ASCII runs are checked a word at a time.
bool ValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < n && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  // Everything before i is ASCII, so i starts a character.
  return i == n || core::IsValidUtf8(text.substr(i));
}

// ---- typed path ------------------------------------------------------------------------------

core::Result<Value> ConvertTyped(const Converter& c, const Value& v) {
  if (c.FrameConverter.ConvertWithColumn) return c.FrameConverter.ConvertWithColumn(v, c.column);
  return c.FrameConverter.ConverterFunc(v);
}

FrameResult FrameTyped(sqldb::Rows& rows, int64_t rowLimit,
                       const std::vector<sqldb::ColumnType>& types,
                       const std::vector<Converter>& converters) {
  auto names = rows.Columns();
  if (!names.ok()) return {nullptr, names.error()};
  auto scanRow = MakeScanRow(types, *names, converters);
  if (!scanRow.ok()) return {nullptr, scanRow.error()};
  std::shared_ptr<data::Frame> frame = NewFrame(*names, scanRow->Converters);
  ReserveAnnouncedRows(*frame, rows, rowLimit);

  int64_t i = 0;
  for (;;) {
    while (rows.Next()) {
      if (i == rowLimit) {
        AddRowLimitNotice(*frame, rowLimit);
        break;
      }
      std::vector<Value> dest = scanRow->NewScannableRow();
      if (core::Error err = rows.Scan(dest)) return {nullptr, err};
      if (core::Error err = Append(*frame, dest, scanRow->Converters)) return {nullptr, err};
      ++i;
    }
    if (i == rowLimit || !rows.NextResultSet()) break;
  }
  return {frame, rows.Err()};
}

// ---- dynamic path ----------------------------------------------------------------------------

// What the dynamic path makes of a column of values of `kind` (see InferField): a number, a
// time, bytes or other text; Unknown for a kind that does not tell.
enum class ValueClass { Unknown, Number, Time, Bytes, Text };

ValueClass ClassOf(sqldb::ScanKind kind) {
  using sqldb::ScanKind;
  switch (sqldb::Referenced(kind)) {
    case ScanKind::Int8:
    case ScanKind::Int16:
    case ScanKind::Int32:
    case ScanKind::Int64:
    case ScanKind::Uint8:
    case ScanKind::Uint16:
    case ScanKind::Uint32:
    case ScanKind::Uint64:
    case ScanKind::Float32:
    case ScanKind::Float64:
    case ScanKind::PlatformInt:
    case ScanKind::PlatformUint:
      return ValueClass::Number;
    case ScanKind::Time:
      return ValueClass::Time;
    case ScanKind::Bytes:
      return ValueClass::Bytes;
    case ScanKind::String:
    case ScanKind::Bool:
    case ScanKind::RawJson:
    case ScanKind::Enum:
      return ValueClass::Text;
    default:
      return ValueClass::Unknown;
  }
}

// Whether the columns of a later result set convert as the first set's do, by the kinds the
// layer reports (a kind that does not tell matches any). Without kinds from the layer, only the
// names can be compared.
bool SameConversions(const std::vector<sqldb::ScanKind>& first,
                     const std::vector<sqldb::ScanKind>& later) {
  if (first.empty() || first.size() != later.size()) return true;
  for (size_t k = 0; k < first.size(); ++k) {
    const ValueClass a = ClassOf(first[k]);
    const ValueClass b = ClassOf(later[k]);
    if (a != b && a != ValueClass::Unknown && b != ValueClass::Unknown) return false;
  }
  return true;
}

// Walks the rows of the result sets up to the limit, counting each row read. A later result set
// is read only when its column names (and so their count) equal the first set's and its columns
// convert as the first set's (SameConversions); others are passed over and counted. Reaching the
// limit with a further row in hand marks the result as limited and ends the walk: later result sets
// are not looked at.
class RowWalker {
 public:
  RowWalker(sqldb::Rows& rows, int64_t rowLimit, const std::vector<sqldb::ColumnType>& types)
      : rows_(rows), rowLimit_(rowLimit), types_(types), kinds_(rows.ColumnKinds()) {}

  // Moves to the next row to read; false when none is left.
  bool Next() {
    while (!finished_) {
      const bool row = rows_.Next();
      if (row && count_ != rowLimit_) {
        ++count_;
        return true;
      }
      if (row) limited_ = true;
      if (count_ == rowLimit_ || !nextMatchingSet()) finished_ = true;
    }
    return false;
  }
  // Moves over the next rows to read, a block of them at most (rows that read in blocks only);
  // their count, 0 when none is left. The same calls as Next would make, block by block.
  size_t NextBlock() {
    while (!finished_) {
      if (count_ == rowLimit_) {
        limited_ = rows_.Next();
        finished_ = true;
        break;
      }
      const size_t maxRows = rowLimit_ < 0 ? SIZE_MAX : static_cast<size_t>(rowLimit_ - count_);
      if (size_t moved = rows_.NextBlock(maxRows)) {
        count_ += static_cast<int64_t>(moved);
        return moved;
      }
      if (!nextMatchingSet()) finished_ = true;
    }
    return 0;
  }
  int64_t count() const { return count_; }
  bool finished() const { return finished_; }
  bool limited() const { return limited_; }
  int64_t skippedSets() const { return skippedSets_; }

 private:
  // Moves to the next result set whose columns are the first set's; false when none is left.
  bool nextMatchingSet() {
    while (rows_.NextResultSet()) {
      auto names = rows_.Columns();
      if (!names.ok()) return false;
      bool same = names->size() == types_.size();
      for (size_t k = 0; same && k < names->size(); ++k) same = (*names)[k] == types_[k].Name;
      if (same && SameConversions(kinds_, rows_.ColumnKinds())) return true;
      ++skippedSets_;
    }
    return false;
  }

  sqldb::Rows& rows_;
  const int64_t rowLimit_;
  const std::vector<sqldb::ColumnType>& types_;
  const std::vector<sqldb::ScanKind> kinds_;  // of the first result set
  int64_t count_ = 0;
  bool finished_ = false;
  bool limited_ = false;
  int64_t skippedSets_ = 0;
};

// The conversion a non-null value's kind calls for.
Field InferField(const Value& v, const std::string& name) {
  return std::visit(
      [&](const auto& x) -> Field {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_arithmetic_v<X> && !std::is_same_v<X, bool>) {
          return {name, IntOrFloatToNullableFloat64, "float64"};
        } else if constexpr (std::is_same_v<X, data::Time> ||
                             std::is_same_v<X, std::optional<data::Time>>) {
          return {name, TimeToNullableTime, "time"};
        } else if constexpr (std::is_same_v<X, data::Bytes>) {
          return {name, Uint8ArrayToNullableString, "string"};
        } else {
          return {name, AnyToNullableString, "string"};
        }
      },
      v);
}

// One output column: its field and how values reach it. The built-in conversions append
// straight into the typed storage; any other conversion goes through its function.
class ColumnSink {
 public:
  ColumnSink(data::Field& field, FieldConverter converter)
      : field_(field),
        converter_(std::move(converter)),
        builtin_(detail::BuiltinDynamicOf(converter_)) {
    switch (builtin_) {
      case detail::BuiltinDynamic::IntOrFloat:
        floats_ = &field_.Typed<std::optional<double>>();
        break;
      case detail::BuiltinDynamic::Time:
        times_ = &field_.Typed<std::optional<data::Time>>();
        break;
      case detail::BuiltinDynamic::AnyString:
      case detail::BuiltinDynamic::Bytes:
        texts_ = &field_.Typed<std::optional<std::string>>();
        break;
      case detail::BuiltinDynamic::None:
        break;
    }
  }

  // Consumes the block's column. Pairs of a built-in conversion and the cell type it takes
  // whole are copied column-wise; every other pair goes cell by cell through Put. On a failure,
  // *failedRow is the row whose value failed.
  core::Error PutColumn(const sqldb::ColumnBlock& c, size_t n, size_t* failedRow) {
    using sqldb::CellType;
    switch (builtin_) {
      case detail::BuiltinDynamic::IntOrFloat:
        if (c.type == CellType::Float64) return putFixed(*floats_, c.As<double>(), c, n);
        if (c.type == CellType::Int64) return putWidened<int64_t>(c, n);
        if (c.type == CellType::Int32) return putWidened<int32_t>(c, n);
        break;
      case detail::BuiltinDynamic::Time:
        if (c.type == CellType::Time) return putTimes(c, n);
        break;
      case detail::BuiltinDynamic::Bytes:
        if (c.type == CellType::Bytes) return putTexts(c, n);
        break;
      case detail::BuiltinDynamic::AnyString:
        if (c.type == CellType::Text) return putTexts(c, n);
        if (c.type == CellType::Bool) return putBools(c, n);
        break;
      case detail::BuiltinDynamic::None:
        break;
    }
    for (size_t r = 0; r < n; ++r) {
      if (core::Error err = Put(sqldb::CellValue(c, r))) {
        *failedRow = r;
        return err;
      }
    }
    return {};
  }

  // Consumes v (the scanned value may be moved from).
  core::Error Put(Value&& v) {
    switch (builtin_) {
      case detail::BuiltinDynamic::IntOrFloat:
        return putFloat(v);
      case detail::BuiltinDynamic::Time:
        return putTime(v);
      case detail::BuiltinDynamic::AnyString:
        return putAnyString(std::move(v));
      case detail::BuiltinDynamic::Bytes:
        return putBytes(std::move(v));
      case detail::BuiltinDynamic::None:
        break;
    }
    auto converted = converter_.Converter(v);
    if (!converted.ok()) return converted.error();
    field_.Append(*converted);
    return {};
  }

  core::Error fail(const Value& v) { return converter_.Converter(v).error(); }

  core::Error putFloat(const Value& v) {
    auto& out = *floats_;
    return std::visit(
        [&](const auto& x) -> core::Error {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, data::Null>) {
            out.AppendValue(std::nullopt);
          } else if constexpr (std::is_arithmetic_v<X> && !std::is_same_v<X, bool>) {
            out.AppendValue(static_cast<double>(x));
          } else {
            return fail(v);
          }
          return {};
        },
        v);
  }
  core::Error putTime(const Value& v) {
    if (std::holds_alternative<data::Null>(v)) {
      times_->AppendValue(std::nullopt);
    } else if (const auto* t = std::get_if<data::Time>(&v)) {
      appendTime(*t);
    } else if (const auto* ot = std::get_if<std::optional<data::Time>>(&v)) {
      if (*ot) {
        appendTime(**ot);
      } else {
        times_->AppendValue(std::nullopt);
      }
    } else {
      return fail(v);
    }
    return {};
  }
  int64_t invalidUtf8() const { return invalidUtf8_; }
  // Times outside the nanoseconds of a frame's time field, made null rather than clamped by the
  // encoder into another date.
  int64_t farTimes() const { return farTimes_; }
  const std::string& name() const { return field_.Name; }

 private:
  // Appends a text, with invalid UTF-8 sequences replaced by U+FFFD (and counted).
  void appendText(std::string_view text) {
    if (ValidUtf8(text)) {
      texts_->AppendBytes(text);
    } else {
      ++invalidUtf8_;
      texts_->AppendBytes(core::ToValidUtf8(text));
    }
  }
  void appendText(std::string&& text) {
    if (ValidUtf8(text)) {
      texts_->AppendValue(std::move(text));
    } else {
      ++invalidUtf8_;
      texts_->AppendValue(core::ToValidUtf8(text));
    }
  }

  core::Error putAnyString(Value&& v) {
    auto& out = *texts_;
    if (std::holds_alternative<data::Null>(v)) {
      out.AppendValue(std::nullopt);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      appendText(std::move(*s));
    } else {
      out.AppendValue(data::ValueToString(v));
    }
    return {};
  }
  core::Error putBytes(Value&& v) {
    auto& out = *texts_;
    if (std::holds_alternative<data::Null>(v)) {
      out.AppendValue(std::nullopt);
    } else if (auto* b = std::get_if<data::Bytes>(&v)) {
      appendText(std::move(b->data));
    } else {
      return fail(v);
    }
    return {};
  }

  // One bulk copy of the values with their null flags (null slots hold the zero value).
  template <class T>
  static core::Error putFixed(data::TypedVector<std::optional<T>>& out, const T* values,
                              const sqldb::ColumnBlock& c, size_t n) {
    out.AppendValues(values, n, c.nulls);
    return {};
  }
  template <class Integer>
  core::Error putWidened(const sqldb::ColumnBlock& c, size_t n) {
    widened_.resize(n);
    const Integer* values = c.As<Integer>();
    for (size_t r = 0; r < n; ++r) widened_[r] = static_cast<double>(values[r]);
    return putFixed(*floats_, widened_.data(), c, n);
  }
  void appendTime(const data::Time& t) {
    if (core::FitsUnixNanos(t)) {
      times_->AppendValue(t);
    } else {
      times_->AppendValue(std::nullopt);
      ++farTimes_;
    }
  }
  // The block's times in one copy, then the far ones made null.
  core::Error putTimes(const sqldb::ColumnBlock& c, size_t n) {
    const data::Time* values = c.As<data::Time>();
    const size_t first = times_->size();
    core::Error err = putFixed(*times_, values, c, n);
    for (size_t r = 0; r < n; ++r) {
      if (!c.IsNull(r) && !core::FitsUnixNanos(values[r])) {
        times_->SetNull(first + r);
        ++farTimes_;
      }
    }
    return err;
  }
  core::Error putTexts(const sqldb::ColumnBlock& c, size_t n) {
    auto& out = *texts_;
    for (size_t r = 0; r < n; ++r) {
      if (c.IsNull(r)) {
        out.AppendNull();
      } else {
        appendText(c.texts[r]);
      }
    }
    return {};
  }
  core::Error putBools(const sqldb::ColumnBlock& c, size_t n) {
    auto& out = *texts_;
    const uint8_t* values = c.As<uint8_t>();
    for (size_t r = 0; r < n; ++r) {
      if (c.IsNull(r)) {
        out.AppendNull();
      } else {
        out.AppendBytes(values[r] != 0 ? "true" : "false");
      }
    }
    return {};
  }

  data::Field& field_;
  FieldConverter converter_;
  detail::BuiltinDynamic builtin_;
  // The typed storage of a built-in conversion's field (resolved once).
  data::TypedVector<std::optional<double>>* floats_ = nullptr;
  data::TypedVector<std::optional<data::Time>>* times_ = nullptr;
  data::TypedVector<std::optional<std::string>>* texts_ = nullptr;
  std::vector<double> widened_;  // integers of one block as float64
  int64_t invalidUtf8_ = 0;      // texts whose invalid UTF-8 was replaced
  int64_t farTimes_ = 0;         // see farTimes
};

// Converts a row into the sinks; the first error wins.
core::Error PutRow(std::vector<ColumnSink>& sinks, std::vector<Value>& row) {
  for (size_t k = 0; k < sinks.size() && k < row.size(); ++k) {
    if (core::Error err = sinks[k].Put(std::move(row[k]))) return err;
  }
  return {};
}

// Converts a block into the sinks, column by column. The error is the one a row-by-row
// conversion would meet first: the lowest failing row, and in it the first failing column.
core::Error PutBlock(std::vector<ColumnSink>& sinks, const sqldb::RowBlock& block) {
  core::Error first;
  size_t firstRow = SIZE_MAX;
  for (size_t k = 0; k < sinks.size() && k < block.columns.size(); ++k) {
    size_t failedRow = 0;
    core::Error err = sinks[k].PutColumn(block.columns[k], block.rows, &failedRow);
    if (err && failedRow < firstRow) {
      first = std::move(err);
      firstRow = failedRow;
    }
  }
  return first;
}

}  // namespace

// ---- typed path ------------------------------------------------------------------------------

void ScanRow::Append(std::string name, ScanKind kind) {
  Columns.push_back(std::move(name));
  Types.push_back(kind);
}

std::vector<Value> ScanRow::NewScannableRow() const {
  std::vector<Value> row;
  row.reserve(Types.size());
  for (ScanKind kind : Types) row.push_back(NewScanDestination(kind));
  return row;
}

bool match(const Converter& v, std::string_view dbType, std::string_view colName) {
  if (!v.InputColumnName.empty() && v.InputColumnName == colName) return true;
  if (v.InputTypeName == dbType) return true;
  return v.InputTypeRegex != nullptr && RE2::PartialMatch(dbType, *v.InputTypeRegex);
}

core::Result<RowConverter> MakeScanRow(const std::vector<sqldb::ColumnType>& colTypes,
                                       const std::vector<std::string>& colNames,
                                       const std::vector<Converter>& converters) {
  std::map<std::string_view, size_t> seen;
  for (size_t i = 0; i < colNames.size(); ++i) {
    auto [it, inserted] = seen.emplace(colNames[i], i);
    if (!inserted) {
      return core::NewError(fmt::format(
          "duplicate column names are not allowed, found identical name \"{}\" at column "
          "indices {} and {}",
          colNames[i], it->second, i));
    }
  }

  RowConverter rc;
  for (size_t i = 0; i < colNames.size(); ++i) {
    sqldb::ColumnType description = i < colTypes.size() ? colTypes[i] : sqldb::ColumnType{};
    const std::string& name = colNames[i];
    bool nullable = description.Nullable.value_or(true);

    const Converter* chosen = nullptr;
    for (const Converter& v : converters) {
      if (match(v, description.DatabaseTypeName, name)) {
        chosen = &v;
        break;
      }
    }
    Converter c =
        chosen != nullptr ? *chosen : NewDefaultConverter(name, nullable, description.ScanType);
    ScanKind kind = c.InputScanType.value_or(description.ScanType);
    c.column = std::move(description);
    rc.Row.Append(name, kind);
    rc.Converters.push_back(std::move(c));
  }
  return rc;
}

std::shared_ptr<data::Frame> NewFrame(const std::vector<std::string>& columns,
                                      const std::vector<Converter>& converters) {
  auto frame = std::make_shared<data::Frame>();
  frame->Fields.reserve(converters.size());
  for (size_t i = 0; i < converters.size(); ++i) {
    auto field = data::NewFieldFromFieldType(converters[i].FrameConverter.FieldType, 0);
    if (i < columns.size()) field->Name = columns[i];
    frame->Fields.push_back(std::move(field));
  }
  return frame;
}

core::Error Append(data::Frame& frame, std::span<const Value> row,
                   const std::vector<Converter>& converters) {
  if (row.size() != converters.size()) {
    return core::NewError("the number of rows must match the number of converters");
  }
  std::vector<Value> converted;
  converted.reserve(row.size());
  for (size_t k = 0; k < row.size(); ++k) {
    auto v = ConvertTyped(converters[k], row[k]);
    if (!v.ok()) return v.error();
    converted.push_back(std::move(v).value());
  }
  for (size_t k = 0; k < converted.size(); ++k) frame.Fields[k]->Append(converted[k]);
  return {};
}

// ---- dynamic path ----------------------------------------------------------------------------

namespace {

core::Result<DataTypes> inferDataTypes(sqldb::Rows& rows, RowWalker& walker,
                                       const std::vector<sqldb::ColumnType>& types) {
  const size_t columnCount = types.size();
  std::vector<std::optional<Field>> table(columnCount);
  size_t known = 0;
  DataTypes out;

  while (walker.Next()) {
    std::vector<Value> row(columnCount);
    if (core::Error err = rows.Scan(row)) return err;
    for (size_t k = 0; k < columnCount; ++k) {
      if (data::IsUntypedNull(row[k])) continue;
      if (!table[k]) ++known;
      table[k] = InferField(row[k], types[k].Name);
    }
    out.rows.push_back(std::move(row));
    if (known == columnCount) break;
  }
  out.rowCount = walker.count();
  out.finished = walker.finished();

  out.fields.reserve(columnCount);
  for (size_t k = 0; k < columnCount; ++k) {
    if (table[k]) {
      out.fields.push_back(std::move(*table[k]));
    } else {
      out.fields.push_back({types[k].Name, AnyToNullableString, "string"});
    }
  }
  return out;
}

// The warnings of a result read on the dynamic path: a row limit reached with rows left, result
// sets passed over, cells the layer could not convert, texts repaired to valid UTF-8.
void AddDynamicNotices(data::Frame& frame, const RowWalker& walker, int64_t rowLimit,
                       const sqldb::Rows& rows, const std::vector<ColumnSink>& sinks) {
  if (walker.limited()) AddRowLimitNotice(frame, rowLimit);
  if (walker.skippedSets() > 0) {
    AddWarning(frame, fmt::format("{} further result sets with other columns were not read",
                                  walker.skippedSets()));
  }
  const std::vector<int64_t> unconverted = rows.UnconvertedCells();
  for (size_t k = 0; k < sinks.size(); ++k) {
    const int64_t n = (k < unconverted.size() ? unconverted[k] : 0) + sinks[k].farTimes();
    if (n == 0) continue;
    AddNotice(frame, data::NullConversionNotice(n, sinks[k].name()));
  }
  for (const ColumnSink& sink : sinks) {
    if (sink.invalidUtf8() == 0) continue;
    AddWarning(frame, fmt::format("{} values of column {} were not valid UTF-8: invalid bytes "
                                  "were replaced by U+FFFD",
                                  sink.invalidUtf8(), core::Quote(sink.name())));
  }
}

}  // namespace

core::Result<DataTypes> findDataTypes(sqldb::Rows& rows, int64_t rowLimit,
                                      const std::vector<sqldb::ColumnType>& types) {
  RowWalker walker(rows, rowLimit, types);
  return inferDataTypes(rows, walker, types);
}

core::Result<std::shared_ptr<data::Frame>> frameDynamic(sqldb::Rows& rows, int64_t rowLimit,
                                                        const std::vector<sqldb::ColumnType>& types,
                                                        const std::vector<Converter>& converters) {
  RowWalker walker(rows, rowLimit, types);
  ORBIQ_ASSIGN_OR_RETURN(DataTypes inferred, inferDataTypes(rows, walker, types));

  for (Field& f : inferred.fields) {
    for (const Converter& c : converters) {
      if (!c.InputColumnName.empty() && c.InputColumnName == f.name) {
        f.converter = {c.FrameConverter.FieldType, c.FrameConverter.ConverterFunc};
        break;
      }
    }
  }

  auto frame = std::make_shared<data::Frame>();
  frame->Fields.reserve(inferred.fields.size());
  std::vector<ColumnSink> sinks;
  sinks.reserve(inferred.fields.size());
  for (Field& f : inferred.fields) {
    auto field = data::NewFieldFromFieldType(f.converter.OutputFieldType, 0);
    field->Name = f.name;
    sinks.emplace_back(*field, std::move(f.converter));
    frame->Fields.push_back(std::move(field));
  }
  if (!inferred.finished) ReserveAnnouncedRows(*frame, rows, rowLimit);

  core::Error conversionErr;
  for (auto& row : inferred.rows) {
    conversionErr = PutRow(sinks, row);
    if (conversionErr) break;
  }
  // The scanned copies are no longer needed; later rows go straight into the fields.
  inferred.rows = {};

  if (rows.ReadsBlocks()) {
    sqldb::RowBlock block;
    while (walker.NextBlock() > 0) {
      if (core::Error err = rows.ScanBlock(types.size(), block)) return err;
      if (!conversionErr) conversionErr = PutBlock(sinks, block);
    }
  } else {
    std::vector<Value> row(types.size());
    while (walker.Next()) {
      if (core::Error err = rows.Scan(row)) return err;
      if (!conversionErr) conversionErr = PutRow(sinks, row);
    }
  }
  if (conversionErr) return conversionErr;
  AddDynamicNotices(*frame, walker, rowLimit, rows, sinks);
  return frame;
}

FrameResult FrameFromRows(sqldb::Rows& rows, int64_t rowLimit,
                          const std::vector<Converter>& converters) {
  auto types = rows.ColumnTypes();
  if (!types.ok()) return {nullptr, types.error()};

  for (const Converter& c : converters) {
    if (!c.Dynamic) continue;
    auto frame = frameDynamic(rows, rowLimit, *types, converters);
    if (!frame.ok()) return {nullptr, frame.error()};
    (*frame)->TrimSpareCapacity();  // the row count was not known while the columns grew
    return {std::move(frame).value(), rows.Err()};
  }
  FrameResult result = FrameTyped(rows, rowLimit, *types, converters);
  if (result.frame) result.frame->TrimSpareCapacity();
  return result;
}

}  // namespace orbiq::sqlutil
