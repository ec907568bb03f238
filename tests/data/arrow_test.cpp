// The Arrow file's framing, footer blocks, body layout and metadata, read back at the
// flatbuffers level; decoding of types and values by an independent reader lives in tests/e2e.
#include "data/arrow.h"

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "data/field.h"
#include "data/frame.h"
#include "data/labels.h"

namespace orbiq::data {
namespace {

using flatbuffers::Table;
using flatbuffers::voffset_t;

// A table's vtable begins with two 16-bit sizes, followed by one 16-bit entry per field. Field 0
// is thus found at 4 and field 3 at 10. Reading by slot number keeps the tests free of generated
// schema code.
constexpr voffset_t Slot(int i) { return static_cast<voffset_t>(4 + 2 * i); }

// Laid over the footer's bytes in place, so the order and widths must stay as in the format. The
// padding puts bodyLength at byte 16 and makes a block 24 bytes long.
struct BlockStruct {
  int64_t offset;
  int32_t metaDataLength;
  int32_t padding;
  int64_t bodyLength;
};
// Also read in place: two 64-bit numbers without a gap. One type serves both structs, as they
// differ only in meaning.
struct PairStruct {  // Buffer (offset, length) and FieldNode (length, null count)
  int64_t a;
  int64_t b;
};

// Copies the bytes because the position need not be aligned for an int32_t. The value is taken in
// the machine's byte order, which agrees with the file on little-endian machines.
int32_t Int32At(const std::string& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The table points into the string, which must stay alive and unchanged while the table is used.
// Nothing is verified here, so the position has to be right.
const Table* Root(const std::string& bytes, size_t at) {
  return flatbuffers::GetRoot<Table>(bytes.data() + at);
}

template <class T>
const flatbuffers::Vector<T>* VectorAt(const Table* t, int slot) {
  // Gives null when the field is absent. Vectors of structs are asked for with a pointer type as
  // T, vectors of tables with an Offset.
  return t->GetPointer<const flatbuffers::Vector<T>*>(Slot(slot));
}

// Keeps the stored order, so that comparing the result also checks how the keys are sorted. An
// absent vector reads as an empty list.
std::vector<std::pair<std::string, std::string>> KeyValues(const Table* t, int slot) {
  std::vector<std::pair<std::string, std::string>> out;
  auto* v = VectorAt<flatbuffers::Offset<Table>>(t, slot);
  if (v == nullptr) return out;
  for (const Table* kv : *v) {
    out.emplace_back(kv->GetPointer<const flatbuffers::String*>(Slot(0))->str(),
                     kv->GetPointer<const flatbuffers::String*>(Slot(1))->str());
  }
  return out;
}

// The parts of a written file, with the framing checked on the way.
struct Parsed {
  // Both tables borrow from the string given to Parse; the blocks below are copies.
  const Table* schemaMessage = nullptr;
  const Table* footer = nullptr;
  std::vector<BlockStruct> blocks;
  size_t firstMessageEnd = 0;  // where the schema message's padding ends
  size_t footerAt = 0;
};

// Walks in from both ends. At the front are 8 bytes of magic with padding, a marker at 8, the
// schema length at 12 and the schema message at 16. At the back are 6 bytes of magic and before
// them the 4-byte footer length, so the footer ends 10 bytes before the end of the file.
Parsed Parse(const std::string& bytes) {
  Parsed p;
  EXPECT_GE(bytes.size(), 8u + 8u + 10u);
  // The length is given because the two zero bytes would otherwise end the literal early.
  EXPECT_EQ(bytes.substr(0, 8), std::string("ARROW1\0\0", 8));
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "ARROW1");
  EXPECT_EQ(static_cast<uint32_t>(Int32At(bytes, 8)), 0xFFFFFFFFu);
  const int32_t schemaLength = Int32At(bytes, 12);
  // The stored length includes the padding, so adding it to 16 gives the place where the next
  // message or the footer starts.
  EXPECT_EQ(schemaLength % 8, 0);
  p.schemaMessage = Root(bytes, 16);
  p.firstMessageEnd = 16 + static_cast<size_t>(schemaLength);
  const int32_t footerLength = Int32At(bytes, bytes.size() - 10);
  p.footerAt = bytes.size() - 10 - static_cast<size_t>(footerLength);
  p.footer = Root(bytes, p.footerAt);
  EXPECT_EQ(p.footer->GetField<int16_t>(Slot(0), 0), 4);  // V5
  if (auto* blocks = VectorAt<const BlockStruct*>(p.footer, 3)) {
    for (const BlockStruct* b : *blocks) p.blocks.push_back(*b);
  }
  EXPECT_EQ(VectorAt<const BlockStruct*>(p.footer, 2)->size(), 0u);  // no dictionaries
  return p;
}

// Three columns that differ in what can go wrong: a null next to a NaN, labels given out of order,
// labels absent as opposed to empty, and an empty text between two others.
std::shared_ptr<Frame> SampleFrame() {
  auto frame =
      NewFrame("frame", {NewField<std::optional<double>>(
                             "value", Labels{{"host", "a"}, {"dc", "b"}},
                             {1.5, std::nullopt, std::numeric_limits<double>::quiet_NaN()}),
                         NewField<int8_t>("small", std::nullopt, {1, 2, 3}),
                         NewField<std::string>("text", Labels{}, {"a", "", "ccc"})});
  frame->RefID = "A";
  return frame;
}

TEST(MarshalArrow, FileWithRowsHasOneBlockMatchingItsMessage) {
  auto file = MarshalArrow(*SampleFrame());
  ASSERT_TRUE(file.ok()) << file.error().message();
  const std::string& bytes = *file;
  Parsed p = Parse(bytes);

  ASSERT_EQ(p.blocks.size(), 1u);
  const BlockStruct& block = p.blocks[0];
  // The record batch starts right where the schema message ends.
  EXPECT_EQ(static_cast<size_t>(block.offset), p.firstMessageEnd);
  EXPECT_EQ(static_cast<uint32_t>(Int32At(bytes, block.offset)), 0xFFFFFFFFu);
  // The block's metadata length also counts the 8 bytes of marker and length in front of the
  // message, which the stored length leaves out.
  EXPECT_EQ(block.metaDataLength, 8 + Int32At(bytes, block.offset + 4));
  EXPECT_EQ(block.metaDataLength % 8, 0);
  // The footer follows the body directly: no end-of-stream marker in between.
  EXPECT_EQ(static_cast<size_t>(block.offset + block.metaDataLength + block.bodyLength),
            p.footerAt);

  // Skips the marker and the length to reach the message itself.
  const Table* message = Root(bytes, block.offset + 8);
  EXPECT_EQ(message->GetField<int16_t>(Slot(0), 0), 4);
  EXPECT_EQ(message->GetField<uint8_t>(Slot(1), 0), 3);  // RecordBatch
  EXPECT_EQ(message->GetField<int64_t>(Slot(3), 0), block.bodyLength);
  const Table* batch = message->GetPointer<const Table*>(Slot(2));
  EXPECT_EQ(batch->GetField<int64_t>(Slot(0), 0), 3);

  std::vector<PairStruct> nodes, buffers;
  // The vectors hold the structs inline and iterate over pointers into the file, hence the copies.
  for (const PairStruct* n : *VectorAt<const PairStruct*>(batch, 1)) nodes.push_back(*n);
  for (const PairStruct* b : *VectorAt<const PairStruct*>(batch, 2)) buffers.push_back(*b);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].a, 3);
  // The NaN is a value and does not count as null.
  EXPECT_EQ(nodes[0].b, 1);  // one null
  EXPECT_EQ(nodes[1].b, 0);
  // float64: validity + values; int8: empty validity + values; utf8: empty validity, offsets,
  // data.
  ASSERT_EQ(buffers.size(), 2u + 2u + 3u);
  // Lengths are given without padding: three validity bits fit in 1 byte, three doubles take 24,
  // three small integers 3, four 32-bit offsets 16 and the joined texts 4.
  EXPECT_EQ(buffers[0].b, 1);
  EXPECT_EQ(buffers[1].b, 24);
  EXPECT_EQ(buffers[2].b, 0);
  EXPECT_EQ(buffers[3].b, 3);
  EXPECT_EQ(buffers[4].b, 0);
  EXPECT_EQ(buffers[5].b, 16);
  EXPECT_EQ(buffers[6].b, 4);
  // Each buffer starts at the next multiple of 8. The lengths 1, 24, 0, 3, 0, 16 and 4 take up 8,
  // 24, 0, 8, 0, 16 and 8 bytes, so the body is 64 bytes long. An empty buffer shares its offset
  // with the one after it.
  int64_t expectedOffset = 0;
  for (const PairStruct& b : buffers) {
    EXPECT_EQ(b.a, expectedOffset);
    expectedOffset += (b.b + 7) / 8 * 8;
  }
  EXPECT_EQ(expectedOffset, block.bodyLength);

  const char* body = bytes.data() + block.offset + block.metaDataLength;
  // Bits are counted from the lowest. The middle bit is 0 for the null, and the NaN in row 2 has
  // its bit set.
  EXPECT_EQ(static_cast<uint8_t>(body[buffers[0].a]), 0b101);  // validity 1, 0, 1
  double values[3];
  std::memcpy(values, body + buffers[1].a, sizeof values);
  EXPECT_EQ(values[0], 1.5);
  // The slot of a null is written as zero, so the output does not depend on leftover memory.
  EXPECT_EQ(values[1], 0.0);
  EXPECT_TRUE(std::isnan(values[2]));
  int32_t offsets[4];
  std::memcpy(offsets, body + buffers[5].a, sizeof offsets);
  // Text i runs from offset i to offset i + 1, which takes one offset more than there are rows.
  // The empty text shows as the repeated 1.
  EXPECT_EQ(std::vector<int32_t>(offsets, offsets + 4), (std::vector<int32_t>{0, 1, 1, 4}));
  EXPECT_EQ(std::string(body + buffers[6].a, 4), std::string("accc"));
  // Padding bytes of the body are zero.
  for (int64_t i = buffers[6].a + 4; i < block.bodyLength; ++i) EXPECT_EQ(body[i], 0);
}

TEST(MarshalArrow, MetadataKeysAscendAndMatchInSchemaAndFooter) {
  auto frame = SampleFrame();
  frame->Fields[1]->SetConfig(std::make_shared<FieldConfig>(FieldConfig().SetDecimals(2)));
  FrameMeta meta;
  meta.ExecutedQueryString = "SELECT 1";
  frame->SetMeta(meta);
  auto file = MarshalArrow(*frame);
  ASSERT_TRUE(file.ok()) << file.error().message();
  Parsed p = Parse(*file);

  // The schema is written twice, in the first message and in the footer, and a reader may use
  // either. Both go through the same checks.
  const Table* schemas[] = {p.schemaMessage->GetPointer<const Table*>(Slot(2)),
                            p.footer->GetPointer<const Table*>(Slot(1))};
  EXPECT_EQ(p.schemaMessage->GetField<uint8_t>(Slot(1), 0), 1);  // Schema
  for (const Table* schema : schemas) {
    ASSERT_NE(schema, nullptr);
    using KV = std::vector<std::pair<std::string, std::string>>;
    // The list is compared in order: meta, name, refId. The frame's meta was set above, which is
    // why the key is there.
    EXPECT_EQ(KeyValues(schema, 2),
              (KV{{"meta", R"({"typeVersion":[0,0],"executedQueryString":"SELECT 1"})"},
                  {"name", "frame"},
                  {"refId", "A"}}));
    auto* fields = VectorAt<flatbuffers::Offset<Table>>(schema, 1);
    ASSERT_EQ(fields->size(), 3u);
    // The labels were given as host, dc and come out sorted by key.
    EXPECT_EQ(KeyValues(fields->Get(0), 6),
              (KV{{"labels", R"({"dc":"b","host":"a"})"}, {"tstype", "number"}}));
    EXPECT_EQ(KeyValues(fields->Get(1), 6),
              (KV{{"config", R"({"decimals":2})"}, {"tstype", "number"}}));
    // Empty labels are written as an empty object, whereas field 1, which has none, lacks the key
    // altogether.
    EXPECT_EQ(KeyValues(fields->Get(2), 6), (KV{{"labels", "{}"}, {"tstype", "string"}}));
    EXPECT_EQ(fields->Get(0)->GetField<uint8_t>(Slot(1), 0), 1);  // nullable
    EXPECT_EQ(fields->Get(1)->GetField<uint8_t>(Slot(1), 0), 0);
    // The type is a union: slot 2 holds its tag and slot 3 the table that goes with it, here with
    // the bit width and the signed flag.
    EXPECT_EQ(fields->Get(1)->GetField<uint8_t>(Slot(2), 0), 2);  // Int
    const Table* intType = fields->Get(1)->GetPointer<const Table*>(Slot(3));
    EXPECT_EQ(intType->GetField<int32_t>(Slot(0), 0), 8);
    EXPECT_EQ(intType->GetField<uint8_t>(Slot(1), 0), 1);
  }
}

TEST(MarshalArrow, NoRecordBatchWithoutRows) {
  struct Case {
    const char* name;
    std::shared_ptr<Frame> frame;
    size_t fields;
  };
  const Case cases[] = {
      {"fields without rows",
       NewFrame("", {NewField<double>("a", std::nullopt, {}),
                     NewField<std::string>("b", std::nullopt, {})}),
       2},
      {"no fields", NewFrame(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = MarshalArrow(*c.frame);
    ASSERT_TRUE(file.ok()) << file.error().message();
    Parsed p = Parse(*file);
    EXPECT_TRUE(p.blocks.empty());
    // Nothing lies between the schema message and the footer when there are no rows, even if there
    // are columns.
    EXPECT_EQ(p.footerAt, p.firstMessageEnd);  // magic, schema, footer
    const Table* schema = p.footer->GetPointer<const Table*>(Slot(1));
    EXPECT_EQ(VectorAt<flatbuffers::Offset<Table>>(schema, 1)->size(), c.fields);
    using KV = std::vector<std::pair<std::string, std::string>>;
    // The name and refId are written even when empty, while meta is left out when the frame has
    // none.
    EXPECT_EQ(KeyValues(schema, 2), (KV{{"name", ""}, {"refId", ""}}));
  }
}

TEST(MarshalArrow, Errors) {
  // Makes a new field on each call, so the frames below share none.
  auto three = [] { return NewField<int64_t>("a", std::nullopt, {1, 2, 3}); };
  struct Case {
    const char* name;
    Frames frames;
    std::string error;
  };
  const Case cases[] = {
      {"different lengths",
       {NewFrame("", {three(), NewField<int64_t>("b", std::nullopt, {1, 2})})},
       "frame has different field lengths, field 0 is len 3 but field 1 is len 2"},
      {"null field", {NewFrame("", {three(), nullptr})}, "frame's field at index 1 is nil"},
      {"null frame", {NewFrame("", {three()}), nullptr}, "frame can not be nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One bad frame fails the whole call: the last case has a good frame before the null one, and
    // no files come back.
    auto files = MarshalArrow(c.frames);
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error().message(), c.error);
  }
  auto files = MarshalArrow(Frames{SampleFrame(), SampleFrame()});
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(files->size(), 2u);
}

// A frame given up lets go of each field once its column is written: the file is the same, the
// frame keeps only its name, refId and meta, and a frame that fails stays as it was.
TEST(MarshalArrow, ReleasingTheFrameWritesTheSameFile) {
  auto frame = SampleFrame();
  // Must come first, since the releasing call empties the frame.
  auto expected = MarshalArrow(*frame);
  ASSERT_TRUE(expected.ok());
  // A weak pointer watches the field without keeping it alive. That it expires shows the field's
  // memory was given up and not just taken out of the list.
  std::weak_ptr<Field> firstField = frame->Fields.front();
  const std::string name = frame->Name;
  auto file = MarshalArrowReleasing(*frame);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(*file, *expected);
  EXPECT_TRUE(frame->Fields.empty());
  EXPECT_TRUE(firstField.expired());
  EXPECT_EQ(frame->Name, name);

  // The failure must come before a field is let go; a frame with unequal columns keeps both.
  auto uneven = NewFrame("", {NewField<int64_t>("a", std::nullopt, {1, 2, 3}),
                              NewField<int64_t>("b", std::nullopt, {1, 2})});
  ASSERT_FALSE(MarshalArrowReleasing(*uneven).ok());
  EXPECT_EQ(uneven->Fields.size(), 2u);
}

// Times beyond the int64 nanosecond range saturate at its ends instead of wrapping to dates in
// the range; the last representable instants stay exact.
TEST(MarshalArrow, TimesAreNanosecondsSinceTheEpoch) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The second case has an offset of one hour and still gives -1, because the column stores the
  // instant and not the zone. One nanosecond past either end gives the end itself, as do years far
  // outside.
  const std::vector<std::pair<Time, int64_t>> cases = {
      {Time::FromUTC(1970, 1, 1, 0, 0, 1), 1000000000},
      {Time::FromUnixNanos(-1, 3600), -1},
      {Time::FromUnixNanos(kMax), kMax},
      {Time::FromUnixNanos(kMin), kMin},
      {Time::FromUnixNanos(kMax).Add(1), kMax},
      {Time::FromUnixNanos(kMin).Add(-1), kMin},
      {Time::FromUTC(9999, 12, 31), kMax},
      {Time(), kMin},  // 0001-01-01
  };
  std::vector<Time> times;
  for (const auto& c : cases) times.push_back(c.first);
  auto frame = NewFrame("", {NewField<Time>("t", std::nullopt, times)});
  auto file = MarshalArrow(*frame);
  ASSERT_TRUE(file.ok());
  Parsed p = Parse(*file);
  ASSERT_EQ(p.blocks.size(), 1u);
  // Buffer 0 of the column is its validity, so the values are in buffer 1.
  const Table* batch = Root(*file, p.blocks[0].offset + 8)->GetPointer<const Table*>(Slot(2));
  const PairStruct* values = VectorAt<const PairStruct*>(batch, 2)->Get(1);
  std::vector<int64_t> nanos(cases.size());
  // Buffer offsets count from the start of the body, which lies after the block's metadata.
  std::memcpy(nanos.data(),
              file->data() + p.blocks[0].offset + p.blocks[0].metaDataLength + values->a,
              nanos.size() * sizeof(int64_t));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(nanos[i], cases[i].second) << cases[i].first.FormatRFC3339();
  }
}

}  // namespace
}  // namespace orbiq::data
