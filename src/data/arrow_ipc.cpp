/*
 * Writes a complete Arrow IPC file into one string: magic, schema message, at most one record
 * batch, footer, length and magic again. The flatbuffer tables are assembled by field number
 * through Slot, so the numbers and value types must match the Arrow schema. WriteFile first
 * computes the body layout and builds the metadata, which fixes the position of each part. It then
 * allocates the zeroed output once and lets the column sources write straight into it. Without
 * rows or fields there is no batch, and the schema alone describes the frame.
 */
#include "data/arrow_ipc.h"

#include <flatbuffers/flatbuffers.h>

#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace orbiq::data::arrow_ipc {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using flatbuffers::voffset_t;
using OffsetVector = Offset<flatbuffers::Vector<Offset<void>>>;

// The vtable offset of a table's i-th field (unions take two slots: type byte, then value).
constexpr voffset_t Slot(int i) { return static_cast<voffset_t>(4 + 2 * i); }

constexpr int16_t kMetadataV5 = 4;
constexpr uint8_t kHeaderSchema = 1;
constexpr uint8_t kHeaderRecordBatch = 3;
constexpr int16_t kTimeUnitNanosecond = 3;
constexpr char kMagic[] = "ARROW1";
// Leaves out the terminating NUL of kMagic, which is not part of the file.
constexpr size_t kMagicSize = 6;
constexpr uint32_t kContinuation = 0xFFFFFFFFu;

// The three structs of the format, laid out as the flatbuffers schema declares them.
struct FieldNodeStruct {
  int64_t length;
  int64_t nullCount;
};
struct BufferStruct {
  int64_t offset;
  int64_t length;
};
struct BlockStruct {
  int64_t offset;
  int32_t metaDataLength;
  // Spelled out so that bodyLength sits at byte 16 and the gap holds a defined zero in the file.
  int32_t padding;
  int64_t bodyLength;
};
// The structs are copied into the flatbuffer as raw memory, so their size must equal the format's.
static_assert(sizeof(FieldNodeStruct) == 16 && sizeof(BufferStruct) == 16 &&
              sizeof(BlockStruct) == 24);

static_assert(std::endian::native == std::endian::little, "the writer copies host integers");

// Rounds a non-negative size up to a multiple of 8: 13 becomes 16, while 0 and 16 stay as they
// are.
constexpr int64_t Pad8(int64_t n) { return (n + 7) & ~int64_t{7}; }

OffsetVector BuildKeyValues(FlatBufferBuilder& fbb, const std::vector<KeyValue>& pairs) {
  std::vector<Offset<void>> tables;
  tables.reserve(pairs.size());
  for (const KeyValue& kv : pairs) {
    // Strings are finished before StartTable because flatbuffers does not allow building one
    // object inside another. The other builders here create their children first for the same
    // reason.
    auto key = fbb.CreateString(kv.key);
    auto value = fbb.CreateString(kv.value);
    auto start = fbb.StartTable();
    fbb.AddOffset(Slot(0), key);
    fbb.AddOffset(Slot(1), value);
    tables.emplace_back(fbb.EndTable(start));
  }
  return fbb.CreateVector(tables);
}

Offset<void> BuildType(FlatBufferBuilder& fbb, const ArrowType& type) {
  auto start = fbb.StartTable();
  switch (type.id) {
    case TypeId::Int:
      // The last argument is the field's default. A value equal to it is left out of the table,
      // and readers supply the same default.
      fbb.AddElement<int32_t>(Slot(0), type.bitWidth, 0);
      fbb.AddElement<uint8_t>(Slot(1), type.isSigned ? 1 : 0, 0);
      break;
    case TypeId::FloatingPoint:
      fbb.AddElement<int16_t>(Slot(0), type.precision, 0);
      break;
    case TypeId::Timestamp:
      fbb.AddElement<int16_t>(Slot(0), kTimeUnitNanosecond, 0);
      break;
    // Types without parameters still need an empty table, since the field's type union must point
    // at one.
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
  // Columns are flat, so the list of children is written but empty.
  auto children = fbb.CreateVector(std::vector<Offset<void>>{});
  auto metadata = BuildKeyValues(fbb, field.metadata);
  auto start = fbb.StartTable();
  fbb.AddOffset(Slot(0), name);
  fbb.AddElement<uint8_t>(Slot(1), field.nullable ? 1 : 0, 0);
  // The tag tells a reader how to interpret the table in slot 3, so both must come from the same
  // type.
  fbb.AddElement<uint8_t>(Slot(2), static_cast<uint8_t>(field.type.id), 0);
  fbb.AddOffset(Slot(3), type);
  // Slot 4 is the dictionary encoding; it stays unset because columns are written as plain values.
  fbb.AddOffset(Slot(5), children);
  fbb.AddOffset(Slot(6), metadata);
  return Offset<void>(fbb.EndTable(start));
}

Offset<void> BuildSchema(FlatBufferBuilder& fbb, const std::vector<FieldDesc>& fields,
                         const std::vector<KeyValue>& metadata) {
  std::vector<Offset<void>> fieldTables;
  fieldTables.reserve(fields.size());
  for (const FieldDesc& f : fields) fieldTables.push_back(BuildField(fbb, f));
  auto fieldVector = fbb.CreateVector(fieldTables);
  auto metadataVector = BuildKeyValues(fbb, metadata);
  auto start = fbb.StartTable();
  // Endianness Little is the default value and therefore left out.
  fbb.AddOffset(Slot(1), fieldVector);
  fbb.AddOffset(Slot(2), metadataVector);
  return Offset<void>(fbb.EndTable(start));
}

// Wraps a header in the Message table and closes the builder. The header must have been built in
// the same builder, as offsets mean nothing in another one.
void FinishMessage(FlatBufferBuilder& fbb, uint8_t headerType, Offset<void> header,
                   int64_t bodyLength) {
  auto start = fbb.StartTable();
  fbb.AddElement<int16_t>(Slot(0), kMetadataV5, 0);
  fbb.AddElement<uint8_t>(Slot(1), headerType, 0);
  fbb.AddOffset(Slot(2), header);
  fbb.AddElement<int64_t>(Slot(3), bodyLength, 0);
  fbb.Finish(Offset<void>(fbb.EndTable(start)));
}

// Where one column's buffers lie inside the body.
struct ColumnLayout {
  // A copy of the count given to the field node; it later decides whether Fill receives a validity
  // buffer. The other members are offsets from the start of the body.
  int64_t nullCount = 0;
  int64_t validity = 0;
  int64_t values = 0;
  int64_t data = 0;
};

// Copies an encapsulated message (marker, length, flatbuffer, zero padding) to `at`; returns
// the bytes written.
int64_t PutMessage(char* at, const FlatBufferBuilder& fbb) {
  // The stored length includes the padding but not the 8 bytes of marker and length: a 100-byte
  // flatbuffer is stored as 104 and takes 112. The padding itself is not written, so the
  // destination must already be zero.
  const int64_t padded = Pad8(fbb.GetSize());
  const uint32_t marker = kContinuation;
  const int32_t length = static_cast<int32_t>(padded);
  std::memcpy(at, &marker, 4);
  std::memcpy(at + 4, &length, 4);
  std::memcpy(at + 8, fbb.GetBufferPointer(), fbb.GetSize());
  return 8 + padded;
}

}  // namespace

// Bytes per value for fixed-width types. Bool returns 0 because it is packed in bits, and text and
// binary because their values buffer holds offsets; WriteFile sizes these separately.
int ArrowType::ValueWidth() const {
  switch (id) {
    case TypeId::Int:
      return bitWidth / 8;
    case TypeId::FloatingPoint:
      return precision == PrecisionDouble ? 8 : precision == PrecisionSingle ? 4 : 2;
    case TypeId::Timestamp:
      return 8;
    case TypeId::Binary:
    case TypeId::Utf8:
    case TypeId::Bool:
      return 0;
  }
  return 0;
}

core::Result<std::string> WriteFile(const std::vector<FieldDesc>& fields,
                                    const std::vector<KeyValue>& schemaMetadata, int64_t rows,
                                    const std::vector<const ColumnSource*>& columns) {
  // Fields and columns are matched by index from here on.
  if (columns.size() != fields.size()) {
    return core::NewError(fmt::format("arrow writer: {} columns for {} fields", columns.size(),
                                      fields.size()));
  }
  // With no columns there is nothing to put in a batch, so the row count is dropped.
  if (fields.empty()) rows = 0;

  FlatBufferBuilder schemaFbb(1024);
  FinishMessage(schemaFbb, kHeaderSchema, BuildSchema(schemaFbb, fields, schemaMetadata), 0);

  // Lay out the body: per column the validity bitmap (empty without nulls), then values, then
  // (variable-length types) the data bytes, each starting on an 8-byte boundary.
  std::vector<ColumnLayout> layouts(columns.size());
  std::vector<FieldNodeStruct> nodes;
  std::vector<BufferStruct> buffers;
  int64_t bodyLength = 0;
  // Records the exact length but advances by the padded one. Ten 4-byte values with nulls give
  // validity at 0 with length 2, values at 8 with length 40, and a body of 48.
  auto addBuffer = [&](int64_t length) {
    buffers.push_back({bodyLength, length});
    const int64_t at = bodyLength;
    bodyLength += Pad8(length);
    return at;
  };
  if (rows > 0) {
    nodes.reserve(columns.size());
    buffers.reserve(columns.size() * 3);
    for (size_t i = 0; i < columns.size(); ++i) {
      const ArrowType& type = fields[i].type;
      ColumnLayout& layout = layouts[i];
      layout.nullCount = columns[i]->NullCount();
      nodes.push_back({rows, layout.nullCount});
      // A column without nulls still gets an entry of length 0, because readers assign buffers to
      // columns by position.
      layout.validity = addBuffer(layout.nullCount > 0 ? (rows + 7) / 8 : 0);
      if (type.VariableLength()) {
        const int64_t dataBytes = columns[i]->DataBytes();
        // The last offset equals dataBytes and must fit in 32 bits. Checking here, before anything
        // is filled, is what allows Column::Fill to narrow the offsets.
        if (dataBytes > std::numeric_limits<int32_t>::max() ||
            rows >= std::numeric_limits<int32_t>::max()) {
          return core::NewError(fmt::format(
              "arrow writer: column {} holds {} bytes, more than 32-bit offsets can address", i,
              dataBytes));
        }
        layout.values = addBuffer((rows + 1) * 4);
        layout.data = addBuffer(dataBytes);
      } else if (type.id == TypeId::Bool) {
        layout.values = addBuffer((rows + 7) / 8);
      } else {
        layout.values = addBuffer(rows * type.ValueWidth());
      }
    }
  }

  // The size is a starting estimate, at 16 bytes per node and buffer entry; the builder grows if
  // needed.
  FlatBufferBuilder batchFbb(256 + buffers.size() * 16 + nodes.size() * 16);
  if (rows > 0) {
    auto nodeVector = batchFbb.CreateVectorOfStructs(nodes.data(), nodes.size());
    auto bufferVector = batchFbb.CreateVectorOfStructs(buffers.data(), buffers.size());
    auto start = batchFbb.StartTable();
    batchFbb.AddElement<int64_t>(Slot(0), rows, 0);
    batchFbb.AddOffset(Slot(1), nodeVector);
    batchFbb.AddOffset(Slot(2), bufferVector);
    FinishMessage(batchFbb, kHeaderRecordBatch, Offset<void>(batchFbb.EndTable(start)),
                  bodyLength);
  }

  // The 6 bytes of magic are followed by two zeros so that the first message starts on an 8-byte
  // boundary.
  const int64_t schemaAt = 8;
  const int64_t batchAt = schemaAt + 8 + Pad8(schemaFbb.GetSize());
  // Includes the marker and length, since the body starts this many bytes after batchAt; the
  // footer's block uses the same figure.
  const int64_t batchMetaLength = rows > 0 ? 8 + Pad8(batchFbb.GetSize()) : 0;
  // The parts before it are padded to multiples of 8, so the footer is aligned too.
  const int64_t footerAt = batchAt + (rows > 0 ? batchMetaLength + bodyLength : 0);

  FlatBufferBuilder footerFbb(1024);
  {
    // The footer carries its own copy of the schema, built again because it lives in a different
    // flatbuffer.
    auto schema = BuildSchema(footerFbb, fields, schemaMetadata);
    auto dictionaries = footerFbb.CreateVectorOfStructs<BlockStruct>(nullptr, 0);
    std::vector<BlockStruct> blocks;
    if (rows > 0) {
      // The batch's position counts from the start of the file, which lets a reader go to it
      // directly from the footer.
      blocks.push_back({batchAt, static_cast<int32_t>(batchMetaLength), 0, bodyLength});
    }
    auto batches = footerFbb.CreateVectorOfStructs(blocks.data(), blocks.size());
    auto start = footerFbb.StartTable();
    footerFbb.AddElement<int16_t>(Slot(0), kMetadataV5, 0);
    footerFbb.AddOffset(Slot(1), schema);
    footerFbb.AddOffset(Slot(2), dictionaries);
    footerFbb.AddOffset(Slot(3), batches);
    footerFbb.Finish(Offset<void>(footerFbb.EndTable(start)));
  }
  const int64_t footerSize = footerFbb.GetSize();

  // The zero fill supplies the padding between parts and the cleared buffers that Fill expects.
  std::string out(static_cast<size_t>(footerAt + footerSize + 4 + kMagicSize), '\0');
  char* base = out.data();
  std::memcpy(base, kMagic, kMagicSize);
  PutMessage(base + schemaAt, schemaFbb);
  if (rows > 0) {
    PutMessage(base + batchAt, batchFbb);
    auto* body = reinterpret_cast<uint8_t*>(base + batchAt + batchMetaLength);
    for (size_t i = 0; i < columns.size(); ++i) {
      const ColumnLayout& layout = layouts[i];
      // Validity is passed under the same condition that gave it space in the layout; a pointer to
      // an empty buffer would let Fill overwrite what follows.
      columns[i]->Fill(layout.nullCount > 0 ? body + layout.validity : nullptr,
                       body + layout.values,
                       fields[i].type.VariableLength() ? body + layout.data : nullptr);
    }
  }
  std::memcpy(base + footerAt, footerFbb.GetBufferPointer(), footerSize);
  // The length comes after the footer because readers work backwards: the last 10 bytes give the
  // footer's size and the magic, and from these its start.
  const int32_t footerLength = static_cast<int32_t>(footerSize);
  std::memcpy(base + footerAt + footerSize, &footerLength, 4);
  std::memcpy(base + footerAt + footerSize + 4, kMagic, kMagicSize);
  return out;
}

}  // namespace orbiq::data::arrow_ipc
