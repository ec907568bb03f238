/*
 * Encodes a query response by hand in two passes, because each protobuf length stands before the
 * bytes it counts. The first pass takes the frames out of every entry, serialises what is left and
 * adds up the nested sizes. The second writes tags, lengths and keys into a small buffer and hands
 * each frame over as a slice of its own. Both passes must use the same size sums, or the lengths
 * no longer match the bytes that follow.
 */
#include "backend/grpcplugin/query_data_bytes.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace orbiq::backend::grpcplugin {

namespace {

// Field tags of length-delimited fields: (number << 3) | 2.
constexpr char kResponsesEntry = 0x0a;  // QueryDataResponse.responses, a map entry
constexpr char kEntryKey = 0x0a;        // the entry's key
constexpr char kEntryValue = 0x12;      // the entry's DataResponse
constexpr char kFrame = 0x0a;           // DataResponse.frames

// Seven payload bits fit in a byte: 127 takes one byte, 300 takes two, and zero still takes one.
size_t varintSize(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// Low seven bits first, with the high bit set on all bytes but the last: 300 becomes 0xac 0x02.
void putVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// The tag counts as one byte, which holds for field numbers below 16. A 300-byte field takes 1 + 2
// + 300 = 303.
size_t fieldSize(size_t length) { return 1 + varintSize(length) + length; }

void deleteString(void* text) { delete static_cast<std::string*>(text); }

// The message as slices: small parts gathered into copied slices, the frames' files as slices
// of their own.
class SliceWriter {
 public:
  std::string& small() { return small_; }
  void owned(std::unique_ptr<std::string> text) {
    // An empty file needs no slice: its tag and zero length are already in the small buffer.
    if (text->empty()) return;
    // The pending small bytes precede this text on the wire, so they must become a slice first.
    flush();
    std::string* raw = text.release();
    slices_.emplace_back(raw->data(), raw->size(), deleteString, raw);
  }
  grpc::ByteBuffer finish() {
    flush();
    return grpc::ByteBuffer(slices_.data(), slices_.size());
  }

 private:
  void flush() {
    if (small_.empty()) return;
    slices_.emplace_back(small_);
    small_.clear();
  }
  std::string small_;
  std::vector<grpc::Slice> slices_;
};

// The key points into the response's map, so the map must stay unchanged until the entry is
// written.
struct Entry {
  const std::string* key;
  std::vector<std::unique_ptr<std::string>> frames;
  std::string rest;  // the DataResponse's other fields, serialised
  size_t valueSize = 0;
};

}  // namespace

grpc::Status SerializeQueryDataResponse(pluginv2::QueryDataResponse& response,
                                        grpc::ByteBuffer* bytes) {
  std::vector<Entry> entries;
  entries.reserve(response.responses_size());
  uint64_t total = 0;
  for (auto& [key, value] : *response.mutable_responses()) {
    Entry& entry = entries.emplace_back();
    entry.key = &key;
    auto& frames = *value.mutable_frames();
    for (std::string& frame : frames) {
      auto file = std::make_unique<std::string>();
      file->swap(frame);  // moves the file's buffer, not its bytes
      entry.valueSize += fieldSize(file->size());
      entry.frames.push_back(std::move(file));
    }
    // Without this the emptied strings would be serialised again as zero-length frames.
    frames.Clear();
    // The frames are field 1: written first, they keep the fields in number order.
    value.SerializeToString(&entry.rest);
    entry.valueSize += entry.rest.size();
    // Key "A" with one 300-byte frame and nothing else: the value is 303, the entry 3 + 306 = 309,
    // and the total grows by 312.
    total += fieldSize(fieldSize(key.size()) + fieldSize(entry.valueSize));
  }
  // By now the frames have left the response, so a refused one cannot be serialised again; `bytes`
  // is untouched.
  if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                        "the response of " + std::to_string(total) +
                            " bytes is larger than a message can be (2147483647 bytes)");
  }

  SliceWriter out;
  for (Entry& entry : entries) {
    std::string& small = out.small();
    small.push_back(kResponsesEntry);
    putVarint(small, fieldSize(entry.key->size()) + fieldSize(entry.valueSize));
    small.push_back(kEntryKey);
    putVarint(small, entry.key->size());
    small += *entry.key;
    small.push_back(kEntryValue);
    putVarint(small, entry.valueSize);
    for (auto& file : entry.frames) {
      out.small().push_back(kFrame);
      putVarint(out.small(), file->size());
      out.owned(std::move(file));
    }
    out.small() += entry.rest;
  }
  *bytes = out.finish();
  return grpc::Status::OK;
}

}  // namespace orbiq::backend::grpcplugin
