/*
 * Implements a frame's row operations, lookups and copies by walking its fields. Row operations
 * reach a field through field(), which throws on a bad index or a null entry, whereas RowLen
 * returns an error for a null entry and the lookups tolerate it. Each field keeps its own length,
 * so nothing here forces the lengths to agree; RowLen is the check. Filtering builds on the other
 * methods: an empty copy receives the accepted rows one at a time.
 */
#include "data/frame.h"

#include <fmt/format.h>

#include <algorithm>

#include "data/timeseries.h"

namespace orbiq::data {

std::shared_ptr<Frame> NewFrame(std::string name, std::vector<std::shared_ptr<Field>> fields) {
  return std::make_shared<Frame>(std::move(name), std::move(fields));
}

// Const, yet it hands out a mutable Field: the frame's constness does not reach through the shared
// pointers.
Field& Frame::field(size_t i) const {
  if (i >= Fields.size()) ThrowIndexOutOfRange(i, Fields.size());
  if (!Fields[i]) throw core::ProgrammingError(fmt::format("frame's field at index {} is nil", i));
  return *Fields[i];
}

// The subtraction cannot wrap, because values exceeds a size of at least 0. Three values for two
// fields report index 2.
void Frame::checkRowWidth(size_t values) const {
  // Checked up front so that a misuse leaves every field unchanged.
  if (values > Fields.size()) ThrowIndexOutOfRange(values - 1, Fields.size());
}

size_t Frame::Rows() const {
  // A null first field counts as no rows instead of throwing.
  if (Fields.empty() || !Fields[0]) return 0;
  return Fields[0]->Len();
}

core::Result<size_t> Frame::RowLen() const {
  if (Fields.empty()) return size_t{0};
  size_t len = 0;
  for (size_t i = 0; i < Fields.size(); ++i) {
    const Field* f = Fields[i].get();
    // A field without a vector is reported like a null entry, before Len() is called on it.
    if (f == nullptr || f->vector() == nullptr) {
      return core::NewError(fmt::format("frame's field at index {} is nil", i));
    }
    // Field 0 sets the length that the later fields are compared with.
    if (i == 0) {
      len = f->Len();
    } else if (f->Len() != len) {
      return core::NewError(
          fmt::format("frame has different field lengths, field 0 is len {} but field {} is len {}",
                      len, i, f->Len()));
    }
  }
  return len;
}

void Frame::Extend(int64_t n) {
  for (size_t i = 0; i < Fields.size(); ++i) field(i).Extend(n);
}

void Frame::TrimSpareCapacity() {
  for (auto& f : Fields) {
    // Null entries and fields without a vector are skipped, unlike in Extend, which throws on a
    // null entry.
    if (f && f->vector() != nullptr) f->vector()->TrimSpareCapacity();
  }
}

void Frame::AppendRow(const std::vector<Value>& vals) {
  checkRowWidth(vals.size());
  // With two values for three equally long fields, the third is not appended to, so RowLen fails
  // until it catches up.
  for (size_t k = 0; k < vals.size(); ++k) field(k).Append(vals[k]);
}

void Frame::InsertRow(size_t rowIdx, const std::vector<Value>& vals) {
  checkRowWidth(vals.size());
  for (size_t k = 0; k < vals.size(); ++k) field(k).Insert(rowIdx, vals[k]);
}

void Frame::SetRow(size_t rowIdx, const std::vector<Value>& vals) {
  checkRowWidth(vals.size());
  for (size_t k = 0; k < vals.size(); ++k) field(k).Set(rowIdx, vals[k]);
}

void Frame::DeleteRow(size_t rowIdx) {
  for (size_t i = 0; i < Fields.size(); ++i) field(i).Delete(rowIdx);
}

std::vector<Value> Frame::RowCopy(size_t rowIdx) const {
  std::vector<Value> row;
  row.reserve(Fields.size());
  for (size_t i = 0; i < Fields.size(); ++i) row.push_back(field(i).CopyAt(rowIdx));
  return row;
}

std::vector<size_t> Frame::TypeIndices(std::initializer_list<FieldType> types) const {
  return TypeIndices(std::vector<FieldType>(types));
}

std::vector<size_t> Frame::TypeIndices(const std::vector<FieldType>& types) const {
  std::vector<size_t> indices;
  for (size_t i = 0; i < Fields.size(); ++i) {
    // A null entry counts as FieldTypeUnknown, so it is listed only when the caller asks for that
    // type.
    FieldType t = Fields[i] ? Fields[i]->Type() : FieldTypeUnknown;
    if (std::find(types.begin(), types.end(), t) != types.end()) indices.push_back(i);
  }
  return indices;
}

std::pair<std::shared_ptr<Field>, int> Frame::FieldByName(std::string_view fieldName) const {
  for (size_t i = 0; i < Fields.size(); ++i) {
    // The returned pointer shares the field with the frame, so changes made through it show in the
    // frame.
    if (Fields[i] && Fields[i]->Name == fieldName) return {Fields[i], static_cast<int>(i)};
  }
  return {nullptr, -1};
}

core::Error Frame::SetFieldNames(const std::vector<std::string>& names) {
  if (names.size() != Fields.size()) {
    return core::NewError(fmt::format(
        "can not set field names, number of names {} does not match frame field length {}",
        names.size(), Fields.size()));
  }
  for (size_t i = 0; i < names.size(); ++i) field(i).Name = names[i];
  return {};
}

std::shared_ptr<Frame> Frame::EmptyCopy() const {
  auto copy = std::make_shared<Frame>(Name);
  copy->RefID = RefID;
  copy->Fields.reserve(Fields.size());
  for (size_t i = 0; i < Fields.size(); ++i) {
    const Field& f = field(i);
    auto nf = std::make_shared<Field>(f.Name, f.Labels ? f.Labels->Copy() : data::Labels{},
                                      NewVector(f.Type(), 0));
    copy->Fields.push_back(std::move(nf));
  }
  return copy;
}

core::Result<std::shared_ptr<Frame>> Frame::FilterRowsByField(size_t fieldIdx,
                                                              const RowFilter& filter) const {
  // Runs before RowLen, so a null entry throws here instead of coming back as RowLen's error.
  std::shared_ptr<Frame> copy = EmptyCopy();
  ORBIQ_ASSIGN_OR_RETURN(size_t rows, RowLen());
  // Resolved outside the loop, so a bad fieldIdx throws even when there are no rows.
  const Field& f = field(fieldIdx);
  for (size_t r = 0; r < rows; ++r) {
    core::Result<bool> keep = filter(f.At(r));
    // A filter error ends the scan and drops the rows gathered so far.
    if (!keep.ok()) return keep.error();
    // RowCopy yields one value per field, so the fields of the copy grow together and keep the
    // source's row order.
    if (*keep) copy->AppendRow(RowCopy(r));
  }
  return copy;
}

void Frame::AppendNotices(const std::vector<Notice>& notices) {
  // An existing Meta is changed in place, so other frames holding the same record see the added
  // notices too.
  if (!Meta) Meta = std::make_shared<FrameMeta>();
  Meta->Notices.insert(Meta->Notices.end(), notices.begin(), notices.end());
}

std::pair<FrameType, FrameTypeVersion> Frame::TypeInfo() const {
  if (!Meta) return {FrameType(), FrameTypeVersion()};
  return {Meta->Type, Meta->TypeVersion};
}

data::TimeSeriesSchema Frame::TimeSeriesSchema() const { return GetTimeSeriesSchema(*this); }

}  // namespace orbiq::data
