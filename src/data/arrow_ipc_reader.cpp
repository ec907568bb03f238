/*
 * Parses an Arrow IPC file from its end: the trailer gives the footer, the footer gives the schema
 * and the position of each record batch. Every flatbuffer is copied to aligned memory and verified
 * before a field is read, so each reading function relies on a verifying counterpart having
 * covered the same slots. Column buffers are not copied: the resulting views point into the
 * caller's bytes, which must outlive them. Positions are checked here, while the match between
 * buffer lengths and row counts is left to the code that decodes the columns.
 */
#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <memory>

#include "data/internal/arrow_ipc.h"
#include "data/internal/arrow_ipc_format.h"

namespace orbiq::data::arrow_ipc {
namespace {

using flatbuffers::Offset;
using flatbuffers::String;
using flatbuffers::Table;
using flatbuffers::Verifier;
template <class T>
using FbVector = flatbuffers::Vector<T>;
using TableVector = FbVector<Offset<Table>>;

// Known only so that a field of this type without a type table is reported as unsupported and not
// as having no type.
constexpr uint8_t kTypeNull = 1;
// Limits how deeply tables may nest during verification.
constexpr int kMaxFlatbufferDepth = 64;

core::Error Malformed(std::string_view what) {
  return core::NewError(fmt::format("arrow reader: {}", what));
}

// A flatbuffer copied out of the file into 8-byte aligned memory: the file gives no alignment
// guarantee, and flatbuffers reads its scalars in place.
class AlignedFlatbuffer {
 public:
  // Rounds up to whole 8-byte words: 13 bytes take two words, and size_ keeps the exact 13 so that
  // verification does not accept the spare bytes.
  AlignedFlatbuffer(const char* bytes, size_t size)
      : words_(std::make_unique<uint64_t[]>((size + 7) / 8)), size_(size) {
    std::memcpy(words_.get(), bytes, size);
  }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words_.get()); }
  size_t size() const { return size_; }

  // The verified root table, or null when the buffer is not a valid flatbuffer of that shape.
  template <class VerifyRoot>
  const Table* Root(const VerifyRoot& verifyRoot) const {
    // Verifier needs at least one uoffset and rejects buffers of 2 GiB and more.
    if (size_ < 8 || size_ >= FLATBUFFERS_MAX_BUFFER_SIZE) return nullptr;
    Verifier::Options options;
    options.max_depth = kMaxFlatbufferDepth;
    Verifier verifier(data(), size_, options);
    // The first bytes hold the offset of the root table. VerifyOffset returns 0 if that offset
    // leads outside the buffer, so the table pointer is formed only afterwards.
    const flatbuffers::uoffset_t root = verifier.VerifyOffset(0);
    if (root == 0) return nullptr;
    const Table* table = reinterpret_cast<const Table*>(data() + root);
    // The returned pointer refers to words_, so it is valid only as long as this object lives.
    return verifyRoot(table, verifier) ? table : nullptr;
  }

 private:
  std::unique_ptr<uint64_t[]> words_;
  size_t size_;
};

// ---- verification of the tables this reader uses --------------------------------------------
// Each checks its table's vtable and every field it reads, as generated code would.

bool VerifyString(const Table* t, int slot, Verifier& v) {
  // The order matters: GetPointer follows the offset that VerifyOffset has just checked. An absent
  // string passes, as both checks accept a missing field, and StringAt later turns it into an
  // empty one.
  return t->VerifyOffset(v, Slot(slot)) && v.VerifyString(t->GetPointer<const String*>(Slot(slot)));
}

// Checking the extent of the vector is enough here, because the elements are plain structs without
// offsets of their own. An absent vector passes, so readers still have to test for null.
template <class Struct>
bool VerifyStructVector(const Table* t, int slot, Verifier& v) {
  return t->VerifyOffset(v, Slot(slot)) &&
         v.VerifyVector(t->GetPointer<const FbVector<const Struct*>*>(Slot(slot)));
}

// Verifies the array of offsets first, since Get(i) reads from it, and then each table it leads
// to. One bad element fails the whole buffer.
bool VerifyTableVector(const Table* t, int slot, Verifier& v,
                       bool (*verifyElement)(const Table*, Verifier&)) {
  if (!t->VerifyOffset(v, Slot(slot))) return false;
  const auto* tables = t->GetPointer<const TableVector*>(Slot(slot));
  if (!v.VerifyVector(tables)) return false;
  if (tables == nullptr) return true;
  for (flatbuffers::uoffset_t i = 0; i < tables->size(); ++i) {
    if (!verifyElement(tables->Get(i), v)) return false;
  }
  return true;
}

bool VerifyKeyValue(const Table* t, Verifier& v) {
  // VerifyTableStart enters a nesting level and EndTable leaves it, so each successful check must
  // end with EndTable; otherwise sibling tables would add up towards the depth limit.
  return t->VerifyTableStart(v) && VerifyString(t, 0, v) && VerifyString(t, 1, v) && v.EndTable();
}

// A table whose fields are not read: only its vtable is checked.
bool VerifyOpaqueTable(const Table* t, Verifier& v) {
  return t->VerifyTableStart(v) && v.EndTable();
}

// The layout of a type table depends on the type id stored beside it in the field, so the caller
// passes that id in. For an id without a case only the vtable is checked, which suffices because
// ReadType reads no slot of such a table.
bool VerifyType(const Table* t, uint8_t typeId, Verifier& v) {
  if (!t->VerifyTableStart(v)) return false;
  bool ok = true;
  switch (static_cast<TypeId>(typeId)) {
    case TypeId::Int:
      ok = t->VerifyField<int32_t>(v, Slot(0), 4) && t->VerifyField<uint8_t>(v, Slot(1), 1);
      break;
    case TypeId::FloatingPoint:
      ok = t->VerifyField<int16_t>(v, Slot(0), 2);
      break;
    case TypeId::Timestamp:
      ok = t->VerifyField<int16_t>(v, Slot(0), 2) && VerifyString(t, 1, v);
      break;
    default:
      break;
  }
  return ok && v.EndTable();
}

bool VerifyField(const Table* t, Verifier& v) {
  // Slot 2 has to be verified in this group, because the type check below reads the type id from
  // it.
  if (!t->VerifyTableStart(v) || !VerifyString(t, 0, v) ||
      !t->VerifyField<uint8_t>(v, Slot(1), 1) || !t->VerifyField<uint8_t>(v, Slot(2), 1) ||
      !t->VerifyOffset(v, Slot(3)) || !t->VerifyOffset(v, Slot(4)) ||
      !VerifyTableVector(t, 6, v, VerifyKeyValue)) {
    return false;
  }
  if (const Table* type = t->GetPointer<const Table*>(Slot(3));
      type != nullptr && !VerifyType(type, t->GetField<uint8_t>(Slot(2), 0), v)) {
    return false;
  }
  // Only the presence of a dictionary matters, as ReadField refuses such fields without looking
  // inside.
  if (const Table* dictionary = t->GetPointer<const Table*>(Slot(4));
      dictionary != nullptr && !VerifyOpaqueTable(dictionary, v)) {
    return false;
  }
  // Children are only counted (nested types are refused), so their tables are not walked.
  return t->VerifyOffset(v, Slot(5)) &&
         v.VerifyVector(t->GetPointer<const TableVector*>(Slot(5))) && v.EndTable();
}

// The vector in slot 3 is verified although no function here reads it.
bool VerifySchema(const Table* t, Verifier& v) {
  return t->VerifyTableStart(v) && t->VerifyField<int16_t>(v, Slot(0), 2) &&
         VerifyTableVector(t, 1, v, VerifyField) && VerifyTableVector(t, 2, v, VerifyKeyValue) &&
         t->VerifyOffset(v, Slot(3)) &&
         v.VerifyVector(t->GetPointer<const FbVector<int64_t>*>(Slot(3))) && v.EndTable();
}

// Covers the schema and everything below it, so after this check ReadFile can walk the fields and
// their metadata without further bounds checks.
bool VerifyFooter(const Table* t, Verifier& v) {
  if (!t->VerifyTableStart(v) || !t->VerifyField<int16_t>(v, Slot(0), 2) ||
      !t->VerifyOffset(v, Slot(1)) || !VerifyStructVector<BlockStruct>(t, 2, v) ||
      !VerifyStructVector<BlockStruct>(t, 3, v) || !VerifyTableVector(t, 4, v, VerifyKeyValue)) {
    return false;
  }
  const Table* schema = t->GetPointer<const Table*>(Slot(1));
  return (schema == nullptr || VerifySchema(schema, v)) && v.EndTable();
}

bool VerifyRecordBatch(const Table* t, Verifier& v) {
  if (!t->VerifyTableStart(v) || !t->VerifyField<int64_t>(v, Slot(0), 8) ||
      !VerifyStructVector<FieldNodeStruct>(t, 1, v) || !VerifyStructVector<BufferStruct>(t, 2, v) ||
      !t->VerifyOffset(v, Slot(3))) {
    return false;
  }
  const Table* compression = t->GetPointer<const Table*>(Slot(3));
  return (compression == nullptr || VerifyOpaqueTable(compression, v)) && v.EndTable();
}

bool VerifyMessage(const Table* t, Verifier& v) {
  if (!t->VerifyTableStart(v) || !t->VerifyField<int16_t>(v, Slot(0), 2) ||
      !t->VerifyField<uint8_t>(v, Slot(1), 1) || !t->VerifyOffset(v, Slot(2)) ||
      !t->VerifyField<int64_t>(v, Slot(3), 8)) {
    return false;
  }
  const Table* header = t->GetPointer<const Table*>(Slot(2));
  // The header's layout follows from the type in slot 1. Only record batches are verified in
  // depth; another kind passes here with its vtable checked and is then refused by ReadRecordBatch
  // before its fields are read.
  if (header != nullptr) {
    const bool ok = t->GetField<uint8_t>(Slot(1), 0) == kHeaderRecordBatch
                        ? VerifyRecordBatch(header, v)
                        : VerifyOpaqueTable(header, v);
    if (!ok) return false;
  }
  return v.EndTable();
}

// ---- reading the verified tables -------------------------------------------------------------

// The i-th struct of a verified vector, copied out (vector elements carry no alignment promise
// that the reader could rely on without one).
template <class Struct>
Struct StructAt(const FbVector<const Struct*>* vector, flatbuffers::uoffset_t i) {
  // The index is not checked, so callers compare it with the vector's size, or compare the counts,
  // beforehand.
  Struct s;
  std::memcpy(&s, reinterpret_cast<const uint8_t*>(vector->Data()) + i * sizeof(Struct), sizeof s);
  return s;
}

// An absent string and an empty one give the same result.
std::string StringAt(const Table* t, int slot) {
  const String* s = t->GetPointer<const String*>(Slot(slot));
  return s == nullptr ? std::string() : s->str();
}

// An absent vector gives an empty list. Order and duplicate keys are kept as in the file.
std::vector<KeyValue> ReadKeyValues(const Table* t, int slot) {
  std::vector<KeyValue> pairs;
  const auto* tables = t->GetPointer<const TableVector*>(Slot(slot));
  if (tables == nullptr) return pairs;
  pairs.reserve(tables->size());
  for (const Table* kv : *tables) pairs.push_back({StringAt(kv, 0), StringAt(kv, 1)});
  return pairs;
}

// Reads the id with the same slot and default as VerifyField, so the table is read in exactly the
// layout that was verified. Each accepted type leaves here with parameters the decoder can use
// without checking them again.
core::Result<ArrowType> ReadType(const Table* field, size_t index) {
  const uint8_t id = field->GetField<uint8_t>(Slot(2), 0);
  const Table* t = field->GetPointer<const Table*>(Slot(3));
  auto unsupported = [&]() {
    return Malformed(fmt::format("field {} has an unsupported type (type id {})", index, id));
  };
  // A Null type may come without a table. It gets past this line with a null pointer, which is
  // harmless because its id matches no case below and ends in unsupported().
  if (t == nullptr && id != kTypeNull) return Malformed(fmt::format("field {} has no type", index));
  ArrowType type;
  switch (static_cast<TypeId>(id)) {
    case TypeId::Int:
      type.id = TypeId::Int;
      // A missing width reads as 0 and is refused with the other odd widths. This also guarantees
      // a byte width of at least 1, by which later length checks divide.
      type.bitWidth = t->GetField<int32_t>(Slot(0), 0);
      type.isSigned = t->GetField<uint8_t>(Slot(1), 0) != 0;
      if (type.bitWidth != 8 && type.bitWidth != 16 && type.bitWidth != 32 && type.bitWidth != 64) {
        return unsupported();
      }
      return type;
    case TypeId::FloatingPoint:
      type.id = TypeId::FloatingPoint;
      // A missing precision means half, the format's default, and half floats are refused.
      type.precision = static_cast<Precision>(t->GetField<int16_t>(Slot(0), PrecisionHalf));
      if (type.precision != PrecisionSingle && type.precision != PrecisionDouble) {
        return unsupported();
      }
      return type;
    case TypeId::Timestamp:
      type.id = TypeId::Timestamp;
      type.unit = static_cast<TimeUnit>(t->GetField<int16_t>(Slot(0), TimeUnitSecond));
      // The decoder uses the unit as an array index, so a value outside the four known units must
      // not get through.
      if (type.unit < TimeUnitSecond || type.unit > TimeUnitNanosecond) return unsupported();
      return type;  // the zone, if any, does not change the instants
    case TypeId::Binary:
    case TypeId::Utf8:
    case TypeId::Bool:
      type.id = static_cast<TypeId>(id);
      return type;
  }
  return unsupported();
}

core::Result<FieldDesc> ReadField(const Table* field, size_t index) {
  // Dictionary-encoded and nested fields are refused before the type is read. What remains has one
  // node and two or three buffers per field, which ReadRecordBatch counts on.
  if (field->GetPointer<const Table*>(Slot(4)) != nullptr) {
    return Malformed(fmt::format("field {} is dictionary-encoded, which is not supported", index));
  }
  if (const auto* children = field->GetPointer<const TableVector*>(Slot(5));
      children != nullptr && children->size() > 0) {
    return Malformed(fmt::format("field {} is nested, which is not supported", index));
  }
  FieldDesc desc;
  desc.name = StringAt(field, 0);
  desc.nullable = field->GetField<uint8_t>(Slot(1), 0) != 0;
  ORBIQ_ASSIGN_OR_RETURN(desc.type, ReadType(field, index));
  desc.metadata = ReadKeyValues(field, 6);
  return desc;
}

// Buffers per column in a record batch, by physical layout.
int BufferCount(const ArrowType& type) { return type.VariableLength() ? 3 : 2; }

// a + b <= limit without overflow, for non-negative a, b.
bool FitsWithin(int64_t a, int64_t b, int64_t limit) {
  // Subtracts instead of adding: for a = 100, b = 50 and limit = 120, b is compared with 20 and
  // refused. Since a <= limit is tested first, limit - a cannot go below zero.
  return a >= 0 && b >= 0 && a <= limit && b <= limit - a;
}

// The whole file and the position of its footer. Record batches have to end at or before footerAt.
struct FileLayout {
  std::string_view bytes;
  int64_t footerAt = 0;
};

// Expects a block that ReadRecordBatches has already placed inside the file with at least 8 bytes
// of metadata; the first two reads below rely on it. The index serves only the error messages.
core::Result<RecordBatchView> ReadRecordBatch(const FileLayout& file, const BlockStruct& block,
                                              const std::vector<FieldDesc>& fields, size_t index) {
  auto bad = [index](std::string_view what) {
    return Malformed(fmt::format("record batch {}: {}", index, what));
  };
  const char* base = file.bytes.data();
  uint32_t marker = 0;
  // Copied with memcpy because the block may start at any alignment.
  std::memcpy(&marker, base + block.offset, 4);
  if (marker != kContinuation) return bad("no continuation marker");
  int32_t metadataSize = 0;
  std::memcpy(&metadataSize, base + block.offset + 4, 4);
  // The footer's length counts the marker and the length field, 8 bytes in all, while this one
  // does not. With 200 in the footer, up to 192 is accepted; a smaller value passes too.
  if (metadataSize <= 0 || metadataSize > block.metaDataLength - 8) {
    return bad("metadata length does not match the footer");
  }
  // root and the tables below point into this copy, so it has to live until the function returns.
  // The view keeps none of these pointers.
  const AlignedFlatbuffer message(base + block.offset + 8, static_cast<size_t>(metadataSize));
  const Table* root = message.Root(VerifyMessage);
  if (root == nullptr) return bad("the message is not a valid flatbuffer");
  if (root->GetField<uint8_t>(Slot(1), 0) != kHeaderRecordBatch) return bad("not a record batch");
  // The length is stored in the message and in the footer. They must agree, because the bounds
  // check on buffers uses the footer's value.
  if (root->GetField<int64_t>(Slot(3), 0) != block.bodyLength) {
    return bad("body length does not match the footer");
  }
  const Table* batch = root->GetPointer<const Table*>(Slot(2));
  if (batch == nullptr) return bad("no record batch header");
  if (batch->GetPointer<const Table*>(Slot(3)) != nullptr) {
    return bad("compressed bodies are not supported");
  }

  RecordBatchView view;
  view.rows = batch->GetField<int64_t>(Slot(0), 0);
  if (view.rows < 0) return bad("negative row count");
  const auto* nodes = batch->GetPointer<const FbVector<const FieldNodeStruct*>*>(Slot(1));
  const auto* buffers = batch->GetPointer<const FbVector<const BufferStruct*>*>(Slot(2));
  const size_t nodeCount = nodes == nullptr ? 0 : nodes->size();
  const size_t bufferCount = buffers == nullptr ? 0 : buffers->size();
  size_t wantBuffers = 0;
  for (const FieldDesc& f : fields) wantBuffers += static_cast<size_t>(BufferCount(f.type));
  // Must come before any StructAt call, which does not check its index. An Int and a Utf8 field,
  // for instance, need 2 nodes and 2 + 3 = 5 buffers. Absent vectors count as empty, so they fail
  // here unless the schema has no fields.
  if (nodeCount != fields.size() || bufferCount != wantBuffers) {
    return bad(fmt::format("{} columns and {} buffers for {} fields", nodeCount, bufferCount,
                           fields.size()));
  }

  // The body starts after the length given in the footer, not after metadataSize, so any padding
  // between the two is skipped.
  const auto* body = reinterpret_cast<const uint8_t*>(base + block.offset + block.metaDataLength);
  flatbuffers::uoffset_t next = 0;
  // Hands out the buffers strictly in file order through next, which links them to columns by
  // position alone. Offsets are relative to the body, and the error names next - 1 because next
  // has already moved on.
  auto takeBuffer = [&](BufferView& out) -> core::Error {
    const BufferStruct b = StructAt(buffers, next++);
    if (!FitsWithin(b.offset, b.length, block.bodyLength)) {
      return bad(fmt::format("buffer {} lies outside the body", next - 1));
    }
    out = {body + b.offset, b.length};
    return {};
  };
  view.columns.resize(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldNodeStruct node = StructAt(nodes, static_cast<flatbuffers::uoffset_t>(i));
    ColumnView& column = view.columns[i];
    column.length = node.length;
    column.nullCount = node.nullCount;
    // Every column must have exactly the batch's row count, so later code may take the row count
    // from any one column. An unknown null count given as a negative number is refused.
    if (node.length != view.rows || node.nullCount < 0 || node.nullCount > node.length) {
      return bad(fmt::format("column {} has {} rows and {} nulls for {} rows", i, node.length,
                             node.nullCount, view.rows));
    }
    // The order validity, values, data is fixed by the format. For variable-length types, values
    // holds the offsets and data the bytes.
    ORBIQ_RETURN_IF_ERROR(takeBuffer(column.validity));
    ORBIQ_RETURN_IF_ERROR(takeBuffer(column.values));
    if (fields[i].type.VariableLength()) ORBIQ_RETURN_IF_ERROR(takeBuffer(column.data));
  }
  return view;
}

// Checks the position of each block in the file before ReadRecordBatch touches its bytes. A footer
// without a block list gives no batches, which is not an error.
core::Result<std::vector<RecordBatchView>> ReadRecordBatches(const FileLayout& file,
                                                             const Table* footer,
                                                             const std::vector<FieldDesc>& fields) {
  const auto* blocks = footer->GetPointer<const FbVector<const BlockStruct*>*>(Slot(3));
  std::vector<RecordBatchView> batches;
  if (blocks == nullptr) return batches;
  batches.reserve(blocks->size());
  // Blocks must follow each other without overlapping, so no byte is decoded twice: a small
  // file cannot make the reader build a huge frame.
  int64_t previousEnd = kFirstMessageAt;
  for (flatbuffers::uoffset_t i = 0; i < blocks->size(); ++i) {
    const BlockStruct block = StructAt(blocks, i);
    // The order avoids overflow: the first FitsWithin shows that offset plus metadata length stays
    // within the file, and only then is that sum used in the second. Negative offsets fail the
    // comparison with previousEnd, which starts at kFirstMessageAt.
    if (block.offset < previousEnd || block.metaDataLength < 8 ||
        !FitsWithin(block.offset, block.metaDataLength, file.footerAt) ||
        !FitsWithin(block.offset + block.metaDataLength, block.bodyLength, file.footerAt)) {
      return Malformed(fmt::format("record batch {} lies outside the file or overlaps another", i));
    }
    // For a block at 200 with 100 bytes of metadata and 650 of body this gives 950, the lowest
    // start allowed for the next one. Gaps are allowed, so blocks may be padded.
    previousEnd = block.offset + block.metaDataLength + block.bodyLength;
    ORBIQ_ASSIGN_OR_RETURN(RecordBatchView batch, ReadRecordBatch(file, block, fields, i));
    batches.push_back(std::move(batch));
  }
  return batches;
}

}  // namespace

core::Result<FileView> ReadFile(std::string_view bytes) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  // Leading magic and padding, the footer length and the trailing magic.
  constexpr int64_t kTrailer = 4 + static_cast<int64_t>(kMagic.size());
  // The size is tested first, because the subtraction for the trailing magic would wrap around on
  // a shorter input.
  if (size < kFirstMessageAt + kTrailer || bytes.substr(0, kMagic.size()) != kMagic ||
      bytes.substr(bytes.size() - kMagic.size()) != kMagic) {
    return Malformed("not an Arrow IPC file (magic bytes missing)");
  }
  int32_t footerSize = 0;
  std::memcpy(&footerSize, bytes.data() + size - kTrailer, 4);
  // The upper bound keeps the footer from reaching into the leading magic and its padding, so
  // footerAt is never below kFirstMessageAt.
  if (footerSize <= 0 || footerSize > size - kFirstMessageAt - kTrailer) {
    return Malformed("footer length outside the file");
  }
  // With a trailer of 10 bytes, a file of 1000 bytes and a footer of 200 give footerAt = 790.
  FileLayout file{bytes, size - kTrailer - footerSize};
  const AlignedFlatbuffer footerBuffer(bytes.data() + file.footerAt,
                                       static_cast<size_t>(footerSize));
  // All footer and schema pointers below refer to footerBuffer, which therefore stays alive to the
  // end of the function.
  const Table* footer = footerBuffer.Root(VerifyFooter);
  if (footer == nullptr) return Malformed("the footer is not a valid flatbuffer");
  if (const auto* dictionaries = footer->GetPointer<const FbVector<const BlockStruct*>*>(Slot(2));
      dictionaries != nullptr && dictionaries->size() > 0) {
    return Malformed("dictionaries are not supported");
  }
  // Versions before V4 laid out batches differently; V4 and V5 agree on every type read here.
  if (const int16_t version = footer->GetField<int16_t>(Slot(0), 0); version < kMetadataV4) {
    return Malformed(fmt::format("metadata version {} is not supported", version));
  }
  const Table* schema = footer->GetPointer<const Table*>(Slot(1));
  if (schema == nullptr) return Malformed("the footer has no schema");
  // A missing value reads as 0, little-endian, which is how BuildSchema writes it.
  if (schema->GetField<int16_t>(Slot(0), 0) != 0)
    return Malformed("big-endian data is not supported");

  FileView view;
  // A schema without a field vector is accepted as one with no columns.
  if (const auto* fields = schema->GetPointer<const TableVector*>(Slot(1)); fields != nullptr) {
    view.fields.reserve(fields->size());
    for (flatbuffers::uoffset_t i = 0; i < fields->size(); ++i) {
      ORBIQ_ASSIGN_OR_RETURN(FieldDesc field, ReadField(fields->Get(i), i));
      view.fields.push_back(std::move(field));
    }
  }
  view.schemaMetadata = ReadKeyValues(schema, 2);
  // Needs the complete field list, because the types determine how many buffers each batch must
  // have.
  ORBIQ_ASSIGN_OR_RETURN(view.batches, ReadRecordBatches(file, footer, view.fields));
  return view;
}

}  // namespace orbiq::data::arrow_ipc
