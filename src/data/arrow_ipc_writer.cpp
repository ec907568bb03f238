#include <cstring>

#include <fmt/format.h>

#include "data/arrow_ipc.h"
#include "data/arrow_ipc_body.h"
#include "data/arrow_ipc_format.h"
#include "data/arrow_ipc_messages.h"

namespace orbiq::data::arrow_ipc {
namespace {

using flatbuffers::FlatBufferBuilder;

// Bytes of an encapsulated message: marker, length, flatbuffer and its padding.
int64_t MessageSize(const FlatBufferBuilder& fbb) { return 8 + Pad8(fbb.GetSize()); }

// Copies an encapsulated message (marker, length, flatbuffer, zero padding) to `at`.
void PutMessage(char* at, const FlatBufferBuilder& fbb) {
  const uint32_t marker = kContinuation;
  const int32_t length = static_cast<int32_t>(Pad8(fbb.GetSize()));
  std::memcpy(at, &marker, 4);
  std::memcpy(at + 4, &length, 4);
  std::memcpy(at + 8, fbb.GetBufferPointer(), fbb.GetSize());
}

void FillBody(uint8_t* body, const BodyLayout& layout, const std::vector<FieldDesc>& fields,
              const std::vector<const ColumnSource*>& columns) {
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnLayout& column = layout.columns[i];
    columns[i]->Fill(column.nullCount > 0 ? body + column.validity : nullptr,
                     body + column.values,
                     fields[i].type.VariableLength() ? body + column.data : nullptr);
  }
}

}  // namespace

core::Result<std::string> WriteFile(const std::vector<FieldDesc>& fields,
                                    const std::vector<KeyValue>& schemaMetadata, int64_t rows,
                                    const std::vector<const ColumnSource*>& columns) {
  if (columns.size() != fields.size()) {
    return core::NewError(fmt::format("arrow writer: {} columns for {} fields", columns.size(),
                                      fields.size()));
  }
  if (fields.empty()) rows = 0;
  const bool hasBatch = rows > 0;

  FlatBufferBuilder schemaFbb(1024);
  BuildSchemaMessage(schemaFbb, fields, schemaMetadata);

  BodyLayout body;
  FlatBufferBuilder batchFbb(256 + columns.size() * 64);
  if (hasBatch) {
    ORBIQ_ASSIGN_OR_RETURN(body, LayOutBody(fields, rows, columns));
    BuildRecordBatchMessage(batchFbb, rows, body.nodes, body.buffers, body.length);
  }

  const int64_t batchAt = kFirstMessageAt + MessageSize(schemaFbb);
  const int64_t batchMetaLength = hasBatch ? MessageSize(batchFbb) : 0;
  const int64_t footerAt = batchAt + batchMetaLength + body.length;
  std::vector<BlockStruct> blocks;
  if (hasBatch) blocks.push_back({batchAt, static_cast<int32_t>(batchMetaLength), 0, body.length});
  FlatBufferBuilder footerFbb(1024);
  BuildFooter(footerFbb, fields, schemaMetadata, blocks);
  const int64_t footerSize = footerFbb.GetSize();

  // One buffer of the final size, zeroed, so padding and empty bitmaps need no writes.
  std::string out(static_cast<size_t>(footerAt + footerSize + 4 + kMagic.size()), '\0');
  char* base = out.data();
  std::memcpy(base, kMagic.data(), kMagic.size());
  PutMessage(base + kFirstMessageAt, schemaFbb);
  if (hasBatch) {
    PutMessage(base + batchAt, batchFbb);
    FillBody(reinterpret_cast<uint8_t*>(base + batchAt + batchMetaLength), body, fields, columns);
  }
  std::memcpy(base + footerAt, footerFbb.GetBufferPointer(), footerSize);
  const int32_t footerLength = static_cast<int32_t>(footerSize);
  std::memcpy(base + footerAt + footerSize, &footerLength, 4);
  std::memcpy(base + footerAt + footerSize + 4, kMagic.data(), kMagic.size());
  return out;
}

}  // namespace orbiq::data::arrow_ipc
