// The flatbuffers of an Arrow IPC file: the schema and record-batch messages and the footer.
// Each call finishes the builder it is given with one root table. Internal to data/; builders
// are per call.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <vector>

#include "data/internal/arrow_ipc.h"
#include "data/internal/arrow_ipc_format.h"

namespace orbiq::data::arrow_ipc {

void BuildSchemaMessage(flatbuffers::FlatBufferBuilder& fbb, const std::vector<FieldDesc>& fields,
                        const std::vector<KeyValue>& metadata);

void BuildRecordBatchMessage(flatbuffers::FlatBufferBuilder& fbb, int64_t rows,
                             const std::vector<FieldNodeStruct>& nodes,
                             const std::vector<BufferStruct>& buffers, int64_t bodyLength);

// The footer repeats the schema (a table, not a message) and lists the record batches.
void BuildFooter(flatbuffers::FlatBufferBuilder& fbb, const std::vector<FieldDesc>& fields,
                 const std::vector<KeyValue>& metadata, const std::vector<BlockStruct>& batches);

}  // namespace orbiq::data::arrow_ipc
