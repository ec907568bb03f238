#include <fmt/format.h>

#include <cstring>

#include "data/internal/arrow_ipc.h"
#include "data/internal/arrow_ipc_body.h"
#include "data/internal/arrow_ipc_format.h"
#include "data/internal/arrow_ipc_messages.h"

namespace orbiq::data::arrow_ipc {
namespace {

using flatbuffers::FlatBufferBuilder;

// Bytes of an encapsulated message: marker, length, flatbuffer and its padding.
int64_t MessageSize(const FlatBufferBuilder& fbb) { return 8 + Pad8(fbb.GetSize()); }

// Appends an encapsulated message: marker, length, flatbuffer, zero padding.
void AppendMessage(std::string& out, const FlatBufferBuilder& fbb) {
  const uint32_t marker = kContinuation;
  // The stored length includes the padding: a flatbuffer of 130 bytes is announced as 136 and
  // followed by 6 zeros, which makes 144 with the prefix, the value MessageSize returns.
  const int32_t length = static_cast<int32_t>(Pad8(fbb.GetSize()));
  out.append(reinterpret_cast<const char*>(&marker), 4);
  out.append(reinterpret_cast<const char*>(&length), 4);
  out.append(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
  out.append(static_cast<size_t>(length) - fbb.GetSize(), '\0');
}

// Appends the body to `out` column by column: the columns lie one after the other, so each
// one's region (zeroed, so padding and empty bitmaps need no writes) is added just before it is
// filled, within the capacity reserved for the file.
void AppendBody(std::string& out, const BodyLayout& layout, const std::vector<FieldDesc>& fields,
                const std::vector<const ColumnSource*>& columns,
                const std::function<void(size_t)>& columnWritten) {
  const size_t bodyAt = out.size();
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnLayout& column = layout.columns[i];
    const int64_t end = i + 1 < columns.size() ? layout.columns[i + 1].validity : layout.length;
    out.resize(bodyAt + static_cast<size_t>(end), '\0');
    auto* body = reinterpret_cast<uint8_t*>(out.data() + bodyAt);
    columns[i]->Fill(column.nullCount > 0 ? body + column.validity : nullptr, body + column.values,
                     fields[i].type.VariableLength() ? body + column.data : nullptr);
    if (columnWritten) columnWritten(i);
  }
  out.resize(bodyAt + static_cast<size_t>(layout.length), '\0');
}

}  // namespace

core::Result<std::string> WriteFile(const std::vector<FieldDesc>& fields,
                                    const std::vector<KeyValue>& schemaMetadata, int64_t rows,
                                    const std::vector<const ColumnSource*>& columns,
                                    const std::function<void(size_t)>& columnWritten) {
  if (columns.size() != fields.size()) {
    return core::NewError(
        fmt::format("arrow writer: {} columns for {} fields", columns.size(), fields.size()));
  }
  if (fields.empty()) rows = 0;
  const bool hasBatch = rows > 0;
  BodyLayout body;
  if (hasBatch) {
    ORBIQ_ASSIGN_OR_RETURN(body, LayOutBody(fields, rows, columns));
  }

  // One builder for the three flatbuffers, appended in file order to one output buffer; the
  // footer repeats the schema, so the schema message's size bounds it closely.
  FlatBufferBuilder fbb(1024);
  BuildSchemaMessage(fbb, fields, schemaMetadata);
  const int64_t schemaSize = MessageSize(fbb);
  std::string out;
  out.reserve(static_cast<size_t>(kFirstMessageAt + 2 * schemaSize + body.length + 512 +
                                  64 * static_cast<int64_t>(columns.size())));
  out.append(kMagic.data(), kMagic.size());
  out.append(static_cast<size_t>(kFirstMessageAt) - kMagic.size(), '\0');
  AppendMessage(out, fbb);

  std::vector<BlockStruct> blocks;
  if (hasBatch) {
    fbb.Clear();
    BuildRecordBatchMessage(fbb, rows, body.nodes, body.buffers, body.length);
    const int64_t batchAt = static_cast<int64_t>(out.size());
    const int64_t batchMetaLength = MessageSize(fbb);
    blocks.push_back({batchAt, static_cast<int32_t>(batchMetaLength), 0, body.length});
    AppendMessage(out, fbb);
    AppendBody(out, body, fields, columns, columnWritten);
  }

  fbb.Clear();
  BuildFooter(fbb, fields, schemaMetadata, blocks);
  const int32_t footerLength = static_cast<int32_t>(fbb.GetSize());
  out.append(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
  out.append(reinterpret_cast<const char*>(&footerLength), 4);
  out.append(kMagic.data(), kMagic.size());
  return out;
}

}  // namespace orbiq::data::arrow_ipc
