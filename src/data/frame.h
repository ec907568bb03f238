// Folder data: the columnar data model (field types, vectors, fields, frames, labels, metadata),
// time-series shaping, and the Arrow IPC and JSON encodings of frames. Above core only.
//
// Frame: a named, ordered list of fields of equal length with optional metadata; the unit of
// data a query returns. Frames are handed around as std::shared_ptr<Frame>. Row operations
// forward to the fields (index and kind misuse throws core::ProgrammingError). A frame is built
// and changed by one task; once handed to the encoders it is only read. No locks.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "data/field.h"
#include "data/frame_meta.h"
#include "data/value.h"

namespace orbiq::data {

struct TimeSeriesSchema;  // data/timeseries.h

class Frame {
 public:
  std::string Name;
  // Entries may be null (RowLen reports them).
  std::vector<std::shared_ptr<Field>> Fields;
  std::string RefID;
  // Shared so that a reshaped frame can keep the very record of its source.
  std::shared_ptr<FrameMeta> Meta;

  Frame() = default;
  explicit Frame(std::string name, std::vector<std::shared_ptr<Field>> fields = {})
      : Name(std::move(name)), Fields(std::move(fields)) {}

  // Length of the first field (0 without fields); compares nothing.
  size_t Rows() const;
  // The common length of all fields, or "frame's field at index %v is nil" / "frame has
  // different field lengths, field 0 is len %v but field %v is len %v".
  core::Result<size_t> RowLen() const;

  Value At(size_t fieldIdx, size_t rowIdx) const { return field(fieldIdx).At(rowIdx); }
  Value CopyAt(size_t fieldIdx, size_t rowIdx) const { return field(fieldIdx).CopyAt(rowIdx); }
  std::pair<Value, bool> ConcreteAt(size_t fieldIdx, size_t rowIdx) const {
    return field(fieldIdx).ConcreteAt(rowIdx);
  }
  void Set(size_t fieldIdx, size_t rowIdx, const Value& v) { field(fieldIdx).Set(rowIdx, v); }
  void SetConcrete(size_t fieldIdx, size_t rowIdx, const Value& v) {
    field(fieldIdx).SetConcrete(rowIdx, v);
  }
  core::Result<double> FloatAt(size_t fieldIdx, size_t rowIdx) const {
    return field(fieldIdx).FloatAt(rowIdx);
  }

  // Extends every field by n.
  void Extend(int64_t n);
  // Gives back the spare capacity of every field (see Vector::TrimSpareCapacity), for a frame
  // built without knowing its size.
  void TrimSpareCapacity();
  // Value k goes to field k; more values than fields throws; fewer leave the rest untouched.
  void AppendRow(const std::vector<Value>& vals);
  void InsertRow(size_t rowIdx, const std::vector<Value>& vals);
  void SetRow(size_t rowIdx, const std::vector<Value>& vals);
  void DeleteRow(size_t rowIdx);
  // CopyAt(rowIdx) of every field.
  std::vector<Value> RowCopy(size_t rowIdx) const;

  // Indices (ascending) of the fields whose type is one of `types`.
  std::vector<size_t> TypeIndices(std::initializer_list<FieldType> types) const;
  std::vector<size_t> TypeIndices(const std::vector<FieldType>& types) const;
  // The first field named exactly fieldName, with its index; {nullptr, -1} when none.
  std::pair<std::shared_ptr<Field>, int> FieldByName(std::string_view fieldName) const;
  // Renames field k to names[k]; a count mismatch fails with "can not set field names, number
  // of names %v does not match frame field length %v" and renames nothing.
  core::Error SetFieldNames(const std::vector<std::string>& names);
  // Same name and RefID; per field an empty field of the same type, name and a copy of its
  // labels (absent labels become an empty map). No Meta, no configs.
  std::shared_ptr<Frame> EmptyCopy() const;
  // The rows whose element in field fieldIdx the filter accepts (copied).
  using RowFilter = std::function<core::Result<bool>(const Value&)>;
  core::Result<std::shared_ptr<Frame>> FilterRowsByField(size_t fieldIdx,
                                                         const RowFilter& filter) const;

  Frame& SetMeta(std::shared_ptr<FrameMeta> meta) {
    Meta = std::move(meta);
    return *this;
  }
  Frame& SetMeta(FrameMeta meta) {
    Meta = std::make_shared<FrameMeta>(std::move(meta));
    return *this;
  }
  // Creates an empty Meta when absent, then appends.
  void AppendNotices(const std::vector<Notice>& notices);
  // Meta.Type and Meta.TypeVersion; empty and (0,0) without Meta.
  std::pair<FrameType, FrameTypeVersion> TypeInfo() const;

  // A plain text grid of the frame. maxFields 1 fails; <= 0 means no limit. maxRows < 0: all
  // rows; 0: none.
  core::Result<std::string> StringTable(int maxFields, int maxRows) const;

  // The shape of this frame (see data/timeseries.h).
  data::TimeSeriesSchema TimeSeriesSchema() const;

 private:
  Field& field(size_t i) const;
  void checkRowWidth(size_t values) const;
};

using Frames = std::vector<std::shared_ptr<Frame>>;

// A new frame with this name and fields, empty RefID and no Meta.
std::shared_ptr<Frame> NewFrame(std::string name, std::vector<std::shared_ptr<Field>> fields = {});

}  // namespace orbiq::data
