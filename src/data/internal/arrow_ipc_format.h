// Constants and fixed-layout structs of the Arrow IPC file format (metadata V5) shared by the
// writer and the reader: flatbuffers slots, enumeration values, framing and the three structs.
// Internal to data/; plain constants.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <bit>
#include <cstdint>
#include <string_view>

namespace orbiq::data::arrow_ipc {

// The vtable offset of a table's i-th field (unions take two slots: type byte, then value).
constexpr flatbuffers::voffset_t Slot(int i) {
  return static_cast<flatbuffers::voffset_t>(4 + 2 * i);
}

constexpr int16_t kMetadataV4 = 3;
constexpr int16_t kMetadataV5 = 4;
constexpr uint8_t kHeaderSchema = 1;
constexpr uint8_t kHeaderRecordBatch = 3;
constexpr std::string_view kMagic = "ARROW1";
// The magic padded to 8 bytes, where the first message starts.
constexpr int64_t kFirstMessageAt = 8;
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
  int32_t padding;
  int64_t bodyLength;
};
static_assert(sizeof(FieldNodeStruct) == 16 && sizeof(BufferStruct) == 16 &&
              sizeof(BlockStruct) == 24);

static_assert(std::endian::native == std::endian::little,
              "the format is little-endian and is copied as host integers");

constexpr int64_t Pad8(int64_t n) { return (n + 7) & ~int64_t{7}; }

}  // namespace orbiq::data::arrow_ipc
