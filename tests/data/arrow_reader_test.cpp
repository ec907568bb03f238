// The Arrow reader against the writer: frames read back equal (same file when written again,
// same frame JSON), and malformed files are refused with an error, never a crash. Files from an
// independent writer (apache-arrow) are read in tests/e2e.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "data/arrow.h"
#include "data/field.h"
#include "data/frame.h"
#include "data/frame_json.h"
#include "data/labels.h"

namespace orbiq::data {
namespace {

template <class T>
using Opt = std::optional<T>;

// Uses EXPECT because the ASSERT macros return without a value and so do not fit a function that
// returns one. After a failure the caller goes on with an empty string.
std::string Marshal(const Frame& frame) {
  auto file = MarshalArrow(frame);
  EXPECT_TRUE(file.ok()) << file.error().message();
  return file.ok() ? *file : std::string();
}

std::string JSONOf(const Frame& frame) {
  auto json = MarshalJSON(frame);
  EXPECT_TRUE(json.ok()) << json.error().message();
  return json.ok() ? *json : std::string();
}

// A field per element kind, plain and nullable, over `rows` rows (nulls every third row), with
// the extremes of each kind in the first rows.
std::vector<std::shared_ptr<Field>> EveryKind(size_t rows) {
  std::vector<std::shared_ptr<Field>> fields;
  // Takes a function from row number to value and adds two fields from it, a plain one and a
  // nullable one marked by "*" in its name. The element type P is whatever that function returns,
  // so the casts in the calls below decide the kind of the field.
  auto add = [&](std::string name, auto value) {
    using P = decltype(value(size_t{0}));
    std::vector<P> plain;
    std::vector<Opt<P>> nullable;
    for (size_t r = 0; r < rows; ++r) {
      plain.push_back(value(r));
      // Nulls fall on rows 1, 4, 7 and so on. Row 1 is also where the highest value sits, so that
      // extreme appears in the plain field alone. Naming Opt<P> gives both branches a common type.
      nullable.push_back(r % 3 == 1 ? std::nullopt : Opt<P>(value(r)));
    }
    fields.push_back(NewField(name, std::nullopt, plain));
    fields.push_back(NewField("*" + name, std::nullopt, nullable));
  };
  // The three values have to share one type: mixing int8_t with int, for example, would make the
  // result int and produce another kind of field.
  auto extreme = [](size_t r, auto lowest, auto highest, auto other) {
    return r == 0 ? lowest : r == 1 ? highest : other;
  };
  add("int8",
      [&](size_t r) { return extreme(r, int8_t{-128}, int8_t{127}, static_cast<int8_t>(r)); });
  add("int16", [&](size_t r) {
    return extreme(r, int16_t{-32768}, int16_t{32767}, static_cast<int16_t>(r));
  });
  add("int32", [&](size_t r) {
    return extreme(r, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                   static_cast<int32_t>(r * 1000));
  });
  add("int64", [&](size_t r) {
    return extreme(r, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                   static_cast<int64_t>(r) - 5);
  });
  add("uint8",
      [&](size_t r) { return extreme(r, uint8_t{0}, uint8_t{255}, static_cast<uint8_t>(r)); });
  add("uint16",
      [&](size_t r) { return extreme(r, uint16_t{0}, uint16_t{65535}, static_cast<uint16_t>(r)); });
  add("uint32",
      [&](size_t r) { return extreme(r, uint32_t{0}, UINT32_MAX, static_cast<uint32_t>(r)); });
  add("uint64",
      [&](size_t r) { return extreme(r, uint64_t{0}, UINT64_MAX, static_cast<uint64_t>(r)); });
  add("float32", [&](size_t r) {
    return extreme(r, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                   static_cast<float>(r) / 4);
  });
  // Row 0 is NaN, which never equals itself. A comparison of values would fail there even after a
  // perfect read, while the comparisons of JSON text and file bytes do not have this problem.
  add("float64", [&](size_t r) {
    return extreme(r, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::denorm_min(), static_cast<double>(r) * 1.5);
  });
  // The empty string in row 0 has to stay distinct from the null in row 1 of the nullable field,
  // though neither has any bytes.
  add("string", [&](size_t r) {
    return extreme(r, std::string(), std::string("h\xc3\xa9llo <&>"), "s" + std::to_string(r));
  });
  add("bool", [&](size_t r) { return r % 2 == 0; });
  // The second value is the last instant that fits into int64 nanoseconds since 1970, and the
  // first lies just before the epoch, where rounding toward zero would show.
  add("time", [&](size_t r) {
    return extreme(r, Time::FromUnixNanos(-1), Time::FromUTC(2262, 4, 11, 23, 47, 16, 854775807),
                   Time::FromUnix(1700000000 + static_cast<int64_t>(r), 123456789));
  });
  add("json", [&](size_t r) {
    return extreme(r, RawJson{}, RawJson{R"({"a": [1, 2]})"}, RawJson{std::to_string(r)});
  });
  add("enum", [&](size_t r) {
    return extreme(r, EnumItemIndex{0}, EnumItemIndex{65535},
                   EnumItemIndex{static_cast<uint16_t>(r)});
  });
  return fields;
}

std::shared_ptr<Frame> WithMetadata() {
  auto frame = NewFrame("frame <1>", EveryKind(3));
  frame->RefID = "A";
  FrameMeta meta;
  meta.ExecutedQueryString = "SELECT 1 & 2";
  meta.Notices.push_back({NoticeSeverityWarning, "careful", "", InspectTypeNone});
  frame->SetMeta(std::move(meta));
  // Three states of labels are covered: two entries here, a set but empty collection on the next
  // field, and none on the remaining ones, which were created with std::nullopt. Reading must not
  // merge the last two.
  frame->Fields[0]->Labels = Labels{{"host", "a"}, {"dc", "b"}};
  frame->Fields[1]->Labels = Labels{};
  auto config = std::make_shared<FieldConfig>();
  config->Unit = "ms";
  config->SetDecimals(2);
  frame->Fields[2]->SetConfig(config);
  return frame;
}

TEST(UnmarshalArrow, FramesReadBackEqual) {
  struct Case {
    const char* name;
    std::shared_ptr<Frame> frame;
  };
  // With 37 rows the validity bits, one for each row, need five bytes, of which the last is only
  // partly used. The frames without rows or fields check that empty buffers and lists survive.
  const Case cases[] = {
      {"every kind, nulls across several bitmap bytes", NewFrame("many", EveryKind(37))},
      {"name, refId, meta, labels (also empty) and config", WithMetadata()},
      {"fields but no rows", NewFrame("empty", EveryKind(0))},
      {"no fields", NewFrame("none")},
      {"one row", NewFrame("", EveryKind(1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Marshal(*c.frame);
    auto read = UnmarshalArrow(file);
    ASSERT_TRUE(read.ok()) << read.error().message();
    const Frame& got = **read;
    EXPECT_EQ(got.Name, c.frame->Name);
    EXPECT_EQ(got.RefID, c.frame->RefID);
    // Must stop the test on a mismatch, because the loop uses one index for both frames.
    ASSERT_EQ(got.Fields.size(), c.frame->Fields.size());
    for (size_t i = 0; i < got.Fields.size(); ++i) {
      EXPECT_EQ(got.Fields[i]->Type(), c.frame->Fields[i]->Type()) << i;
      EXPECT_EQ(got.Fields[i]->Name, c.frame->Fields[i]->Name);
      EXPECT_EQ(got.Fields[i]->Labels, c.frame->Fields[i]->Labels);
    }
    // Covers what is not compared field by field above: the values, the metadata and the field
    // config.
    EXPECT_EQ(JSONOf(got), JSONOf(*c.frame));
    // Writing the frame again must give identical bytes, which also reveals differences that the
    // JSON text would hide.
    EXPECT_EQ(Marshal(got), file);
  }
}

// The reader returns the instant without the original offset. The input is one hour ahead of UTC,
// so the expected value is its UTC() form; the local value itself would not be equal under ==.
TEST(UnmarshalArrow, TimesComeBackAsInstantsInUTC) {
  const Time local = Time::FromUnix(1700000000, 5, 3600);
  auto frame = NewFrame("", {NewField<Time>("t", std::nullopt, {local})});
  auto read = UnmarshalArrow(Marshal(*frame));
  ASSERT_TRUE(read.ok());
  const Value got = (*read)->At(0, 0);
  EXPECT_EQ(got, Value(local.UTC()));
}

// Writes a valid file, lets `corrupt` change it and expects the reader to refuse it.
void ExpectRefused(const Frame& frame, const std::function<void(std::string&)>& corrupt,
                   const std::string& message) {
  std::string file = Marshal(frame);
  corrupt(file);
  auto read = UnmarshalArrow(file);
  // Leaves only this helper, so the table that calls it goes on with its next row. The check is
  // needed before error() is read.
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), message);
}

// Byte position of `needle`'s first occurrence after `from`.
size_t Find(const std::string& file, std::string_view needle, size_t from = 0) {
  const size_t at = file.find(needle, from);
  EXPECT_NE(at, std::string::npos);
  return at;
}

// Overwrites four bytes in place, so at + 4 must not exceed the file size. Copying with memcpy
// works at any position, aligned or not.
void PutInt32(std::string& file, size_t at, int32_t v) { std::memcpy(file.data() + at, &v, 4); }

TEST(UnmarshalArrow, MalformedFilesAreRefusedWithAClearError) {
  // The null adds no text, so its end offset repeats the one before it. This gives the offsets
  // buffer that two of the cases search for and damage.
  const auto texts =
      NewFrame("", {NewField<Opt<std::string>>("s", std::nullopt, {"abc", std::nullopt, "de"})});
  struct Case {
    const char* name;
    std::function<void(std::string&)> corrupt;
    std::string message;
  };
  // An Arrow file ends with the footer, its length in four bytes and six magic bytes, so the
  // length sits at size - 10. The garbled case overwrites 16 bytes starting 30 before the end and
  // stops 14 before it. Length and magic stay intact, and the reader gets as far as the footer
  // itself.
  const Case cases[] = {
      {"empty input", [](std::string& f) { f.clear(); },
       "arrow reader: not an Arrow IPC file (magic bytes missing)"},
      {"a stream, not a file", [](std::string& f) { f.replace(0, 6, "ARROW2"); },
       "arrow reader: not an Arrow IPC file (magic bytes missing)"},
      {"footer longer than the file", [](std::string& f) { PutInt32(f, f.size() - 10, 1 << 30); },
       "arrow reader: footer length outside the file"},
      {"footer garbled", [](std::string& f) { f.replace(f.size() - 30, 16, 16, '\xff'); },
       "arrow reader: the footer is not a valid flatbuffer"},
      {"string offsets decrease",
       [](std::string& f) {
         // The offsets buffer of three strings: 0, 3, 3, 5.
         const std::string offsets("\0\0\0\0\3\0\0\0\3\0\0\0\5\0\0\0", 16);
         // Changes the third offset, giving 0, 3, 1, 5. The search string needs its explicit
         // length of 16 because it begins with NUL bytes.
         PutInt32(f, Find(f, offsets) + 8, 1);
       },
       "arrow reader: offsets decrease (column 0)"},
      {"string offsets beyond the data",
       [](std::string& f) {
         const std::string offsets("\0\0\0\0\3\0\0\0\3\0\0\0\5\0\0\0", 16);
         // Changes the last offset, giving 0, 3, 3, 500. The order is still correct, so only a
         // comparison with the five bytes of text can catch it.
         PutInt32(f, Find(f, offsets) + 12, 500);
       },
       "arrow reader: offsets beyond the data buffer (column 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(*texts, c.corrupt, c.message);
  }
}

// Every truncation and every single-byte change of a small file either reads or fails with an
// error: nothing is read outside the bytes (ASan) and nothing throws.
TEST(UnmarshalArrow, NoDamagedFileCrashesTheReader) {
  const std::string file = Marshal(*NewFrame("n", EveryKind(9)));
  size_t refused = 0;
  for (size_t size = 0; size < file.size(); ++size) {
    refused += UnmarshalArrow(std::string_view(file).substr(0, size)).ok() ? 0 : 1;
  }
  // Every shortened file must be refused, since the cut removes the magic bytes at the end. The
  // empty prefix counts as well, so the number of refusals equals the file size.
  EXPECT_EQ(refused, file.size());
  for (size_t at = 0; at < file.size(); ++at) {
    // Flips the lowest bit, the highest bit or all bits, which turns lengths and offsets into
    // slightly wrong, very large or negative numbers.
    for (uint8_t change : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xff}}) {
      // A fresh copy for each change, so that exactly one byte differs from the valid file.
      std::string damaged = file;
      damaged[at] = static_cast<char>(damaged[at] ^ change);
      // The result is ignored on purpose: a change inside the values or padding can still leave a
      // readable file, so neither outcome can be required.
      EXPECT_NO_THROW((void)UnmarshalArrow(damaged)) << at;
    }
  }
}

}  // namespace
}  // namespace orbiq::data
