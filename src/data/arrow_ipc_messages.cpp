/*
 * Writes the Arrow metadata flatbuffers by slot number, without generated classes. A builder can
 * hold only one open table, so strings, vectors and child tables are finished first and the parent
 * table then stores their offsets. The schema is built by one function for both the schema message
 * and the footer. The three public functions each finish the builder, so a caller that reuses it
 * has to clear it in between.
 */
#include "data/internal/arrow_ipc_messages.h"

namespace orbiq::data::arrow_ipc {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using OffsetVector = Offset<flatbuffers::Vector<Offset<void>>>;

// The offsets of the tables of one vector, held until the vector is written (a builder cannot
// write a vector while it builds tables); on the stack for the few of a usual frame.
class Offsets {
 public:
  explicit Offsets(size_t count) : count_(count) {
    // An empty heap_ also serves as the flag that inline_ is in use, so heap_ is sized only when
    // the count exceeds 16; 16 tables stay inline and 17 go to the heap.
    if (count > kInline) heap_.resize(count);
  }
  Offset<void>& operator[](size_t i) { return heap_.empty() ? inline_[i] : heap_[i]; }
  OffsetVector Write(FlatBufferBuilder& fbb) {
    return fbb.CreateVector(heap_.empty() ? inline_ : heap_.data(), count_);
  }

 private:
  static constexpr size_t kInline = 16;
  size_t count_;
  Offset<void> inline_[kInline];
  std::vector<Offset<void>> heap_;
};

OffsetVector BuildKeyValues(FlatBufferBuilder& fbb, const std::vector<KeyValue>& pairs) {
  Offsets tables(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto key = fbb.CreateString(pairs[i].key);
    auto value = fbb.CreateString(pairs[i].value);
    auto start = fbb.StartTable();
    fbb.AddOffset(Slot(0), key);
    fbb.AddOffset(Slot(1), value);
    tables[i] = Offset<void>(fbb.EndTable(start));
  }
  return tables.Write(fbb);
}

// Returns a table even for types without parameters, because ReadType refuses these types when the
// table is absent. Values equal to the default of 0, such as an unsigned flag, are left out and
// come back through the reader's matching default.
Offset<void> BuildType(FlatBufferBuilder& fbb, const ArrowType& type) {
  auto start = fbb.StartTable();
  switch (type.id) {
    case TypeId::Int:
      fbb.AddElement<int32_t>(Slot(0), type.bitWidth, 0);
      fbb.AddElement<uint8_t>(Slot(1), type.isSigned ? 1 : 0, 0);
      break;
    case TypeId::FloatingPoint:
      fbb.AddElement<int16_t>(Slot(0), type.precision, 0);
      break;
    case TypeId::Timestamp:
      fbb.AddElement<int16_t>(Slot(0), type.unit, 0);
      break;
    case TypeId::Binary:
    case TypeId::Utf8:
    case TypeId::Bool:
      break;
  }
  return Offset<void>(fbb.EndTable(start));
}

Offset<void> BuildField(FlatBufferBuilder& fbb, const FieldDesc& field) {
  auto name = fbb.CreateString(field.name);
  auto type = BuildType(fbb, field.type);
  auto children = fbb.CreateVector(static_cast<const Offset<void>*>(nullptr), 0);
  auto metadata = BuildKeyValues(fbb, field.metadata);
  auto start = fbb.StartTable();
  fbb.AddOffset(Slot(0), name);
  fbb.AddElement<uint8_t>(Slot(1), field.nullable ? 1 : 0, 0);
  fbb.AddElement<uint8_t>(Slot(2), static_cast<uint8_t>(field.type.id), 0);
  fbb.AddOffset(Slot(3), type);
  // Slot 4 is skipped on purpose: a table there marks the field as dictionary-encoded. The empty
  // children vector marks it as not nested.
  fbb.AddOffset(Slot(5), children);
  fbb.AddOffset(Slot(6), metadata);
  return Offset<void>(fbb.EndTable(start));
}

Offset<void> BuildSchema(FlatBufferBuilder& fbb, const std::vector<FieldDesc>& fields,
                         const std::vector<KeyValue>& metadata) {
  Offsets fieldTables(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) fieldTables[i] = BuildField(fbb, fields[i]);
  auto fieldVector = fieldTables.Write(fbb);
  auto metadataVector = BuildKeyValues(fbb, metadata);
  auto start = fbb.StartTable();
  // Endianness Little is the default value and therefore left out.
  fbb.AddOffset(Slot(1), fieldVector);
  fbb.AddOffset(Slot(2), metadataVector);
  return Offset<void>(fbb.EndTable(start));
}

// Wraps a finished header table in the message root. The header must come from the same builder,
// and headerType must match it, since a reader picks the header's table layout from that number.
void FinishMessage(FlatBufferBuilder& fbb, uint8_t headerType, Offset<void> header,
                   int64_t bodyLength) {
  auto start = fbb.StartTable();
  fbb.AddElement<int16_t>(Slot(0), kMetadataV5, 0);
  fbb.AddElement<uint8_t>(Slot(1), headerType, 0);
  fbb.AddOffset(Slot(2), header);
  fbb.AddElement<int64_t>(Slot(3), bodyLength, 0);
  fbb.Finish(Offset<void>(fbb.EndTable(start)));
}

}  // namespace

void BuildSchemaMessage(FlatBufferBuilder& fbb, const std::vector<FieldDesc>& fields,
                        const std::vector<KeyValue>& metadata) {
  FinishMessage(fbb, kHeaderSchema, BuildSchema(fbb, fields, metadata), 0);
}

// Nodes are expected one per column and buffers in column order, as LayOutBody lists them, because
// the format matches both to fields purely by position. Slot 3 stays unset, which tells the reader
// that the body is not compressed.
void BuildRecordBatchMessage(FlatBufferBuilder& fbb, int64_t rows,
                             const std::vector<FieldNodeStruct>& nodes,
                             const std::vector<BufferStruct>& buffers, int64_t bodyLength) {
  auto nodeVector = fbb.CreateVectorOfStructs(nodes.data(), nodes.size());
  auto bufferVector = fbb.CreateVectorOfStructs(buffers.data(), buffers.size());
  auto start = fbb.StartTable();
  fbb.AddElement<int64_t>(Slot(0), rows, 0);
  fbb.AddOffset(Slot(1), nodeVector);
  fbb.AddOffset(Slot(2), bufferVector);
  FinishMessage(fbb, kHeaderRecordBatch, Offset<void>(fbb.EndTable(start)), bodyLength);
}

// The footer is a root table of its own, not wrapped by FinishMessage. It repeats the schema so
// that a reader can start from the end of the file, and lists where each batch lies.
void BuildFooter(FlatBufferBuilder& fbb, const std::vector<FieldDesc>& fields,
                 const std::vector<KeyValue>& metadata, const std::vector<BlockStruct>& batches) {
  auto schema = BuildSchema(fbb, fields, metadata);
  auto dictionaries = fbb.CreateVectorOfStructs<BlockStruct>(nullptr, 0);
  auto batchVector = fbb.CreateVectorOfStructs(batches.data(), batches.size());
  auto start = fbb.StartTable();
  fbb.AddElement<int16_t>(Slot(0), kMetadataV5, 0);
  fbb.AddOffset(Slot(1), schema);
  fbb.AddOffset(Slot(2), dictionaries);
  fbb.AddOffset(Slot(3), batchVector);
  fbb.Finish(Offset<void>(fbb.EndTable(start)));
}

}  // namespace orbiq::data::arrow_ipc
