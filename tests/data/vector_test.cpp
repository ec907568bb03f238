/*
 * Checks the typed vectors that hold a field's elements, both through the dynamic Value interface
 * and through direct bulk appends. Edits are compared with the full list of elements afterwards,
 * because nullable vectors keep validity bits and text vectors keep offsets, and these have to
 * move together with the data. Misuse such as a wrong kind or index is expected to throw
 * ProgrammingError rather than convert or clamp. Each test builds its own vectors.
 */
#include "data/vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/error.h"

namespace orbiq::data {
namespace {

using OptD = std::optional<double>;

// Set and Append take an optional or the untyped null, while SetConcrete and ConcreteAt work with
// the plain value. ConcreteAt returns a flag beside it, since the 0.0 it gives for a null could
// also be real data.
TEST(VectorTest, NullableFloat64Operations) {
  nullableFloat64Vector v;
  v.Append(Value(OptD(1.5)));
  v.Append(Value(Null{}));
  ASSERT_EQ(v.Len(), 2u);
  EXPECT_EQ(v.Type(), FieldTypeNullableFloat64);

  auto [c0, ok0] = v.ConcreteAt(0);
  EXPECT_EQ(c0, Value(1.5));
  EXPECT_TRUE(ok0);
  auto [c1, ok1] = v.ConcreteAt(1);
  EXPECT_EQ(c1, Value(0.0));
  EXPECT_FALSE(ok1);
  EXPECT_EQ(v.CopyAt(1), Value(OptD()));  // a typed null, not the untyped one
  EXPECT_FALSE(IsUntypedNull(v.CopyAt(1)));

  v.SetConcrete(1, Value(2.0));
  EXPECT_EQ(v.At(1), Value(OptD(2.0)));
  v.Set(0, Value(Null{}));
  EXPECT_EQ(v.At(0), Value(OptD()));

  // The slot itself is reachable and writable, and can be made null again.
  ElementRef slot = v.PointerAt(0);
  slot.Set(Value(OptD(7.0)));
  EXPECT_EQ(v.Element(0), OptD(7.0));
  EXPECT_FALSE(slot.IsNull());
  // The slot refers to the vector's storage, so a write through it is seen by Element at once and
  // needs no call to Set.
  slot.SetNull();
  EXPECT_EQ(slot.Get(), Value(OptD()));
}

// The second part of the pair tells a null from a real empty string or false. A plain vector has
// no nulls, so its flag is true even for an element that was never set.
TEST(VectorTest, ConcreteAtOfNullsGivesZeroValues) {
  nullableStringVector s(1);
  nullableBoolVector b(1);
  EXPECT_EQ(s.ConcreteAt(0), std::make_pair(Value(std::string()), false));
  EXPECT_EQ(b.ConcreteAt(0), std::make_pair(Value(false), false));
  int64Vector plain(1);
  EXPECT_EQ(plain.ConcreteAt(0), std::make_pair(Value(int64_t{0}), true));
}

TEST(VectorTest, KindsAreMatchedExactly) {
  struct Case {
    const char* name;
    std::function<void()> op;
  };
  nullableFloat64Vector n(1);
  float64Vector p(1);
  int64Vector i(1);
  // No conversion takes place, not even one that would lose nothing, such as int32 to int64 or a
  // plain double into a nullable vector.
  const Case cases[] = {
      {"plain double into nullable", [&] { n.Append(Value(1.0)); }},
      {"optional into plain", [&] { p.Append(Value(OptD(1.0))); }},
      {"untyped null into plain", [&] { p.Set(0, Value(Null{})); }},
      {"int32 into int64", [&] { i.Append(Value(int32_t{1})); }},
      {"optional into SetConcrete", [&] { n.SetConcrete(0, Value(OptD(1.0))); }},
      {"float into double", [&] { p.Insert(0, Value(1.0f)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.op(), core::ProgrammingError);
  }
  // Each operation must fail before it changes the vector; a length of 2 would mean that a slot
  // was added before the kind was checked.
  EXPECT_EQ(n.Len(), 1u);
  EXPECT_EQ(p.Len(), 1u);
  EXPECT_EQ(i.Len(), 1u);
}

TEST(VectorTest, IndexMisuseIsFatal) {
  int32Vector v(2);
  // With length 2 the valid indices are 0 and 1, so index 2 is the first bad one. Extend takes a
  // signed count, which is why a negative one has to be refused.
  const std::function<void()> ops[] = {
      [&] { v.At(2); },
      [&] { v.ConcreteAt(2); },
      [&] { v.CopyAt(5); },
      [&] { v.Delete(2); },
      [&] { v.PointerAt(2); },
      [&] { v.Set(2, Value(int32_t{1})); },
      [&] { v.SetConcrete(2, Value(int32_t{1})); },
      [&] { v.Extend(-1); },
  };
  for (const auto& op : ops) EXPECT_THROW(op(), core::ProgrammingError);
  try {
    // Insert accepts an index equal to the length, so the first bad index here is 3 and not 2.
    v.Insert(3, Value(int32_t{1}));
    FAIL() << "no throw";
  } catch (const core::ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "Invalid index; vector length should be greater or equal to that index");
  }
}

TEST(VectorTest, InsertDeleteExtend) {
  int64Vector v;
  for (int64_t x : {1, 2, 3}) v.Append(Value(x));
  v.Insert(1, Value(int64_t{9}));  // middle
  v.Insert(4, Value(int64_t{7}));  // at Len: appends
  v.Insert(0, Value(int64_t{5}));  // front
  EXPECT_EQ(v.Elements(), (std::vector<int64_t>{5, 1, 9, 2, 3, 7}));
  // Each delete shifts the later elements down, so the indices refer to the shortened list: 5 goes
  // first, then 2 at index 2 of {1, 9, 2, 3, 7}, then 7 at index 3 of {1, 9, 3, 7}.
  v.Delete(0);
  v.Delete(2);
  v.Delete(3);
  EXPECT_EQ(v.Elements(), (std::vector<int64_t>{1, 9, 3}));
  v.Extend(0);
  EXPECT_EQ(v.Len(), 3u);
  v.Extend(2);
  EXPECT_EQ(v.Elements(), (std::vector<int64_t>{1, 9, 3, 0, 0}));

  nullableStringVector s;
  s.Append(Value(std::optional<std::string>("a")));
  s.Insert(0, Value(Null{}));
  s.Extend(1);
  EXPECT_EQ(s.Elements(),
            (std::vector<std::optional<std::string>>{std::nullopt, "a", std::nullopt}));
}

// The zero time is the one in year 1, not the Unix epoch, so time slots cannot simply be left as
// zero seconds since 1970.
TEST(VectorTest, ZeroValuesOfExtend) {
  timeTimeVector t;
  t.Extend(2);
  ASSERT_EQ(t.Len(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(t.Get(i).IsZero());
    EXPECT_EQ(t.Get(i).ToCivil().year, 1);
  }
  jsonRawMessageVector j(1);
  EXPECT_EQ(j.Element(0).bytes, "");
  enumVector e(1);
  EXPECT_EQ(e.Element(0).value, 0);
  boolVector b(3);
  b.Set(1, Value(true));
  EXPECT_EQ(b.Elements(), (std::vector<bool>{false, true, false}));
  // A slot of a plain vector can be written through its reference but has no way to hold a null.
  EXPECT_THROW(b.PointerAt(1).SetNull(), core::ProgrammingError);
}

// Random edits of a nullable text vector and of a plain model, compared after every step: the
// validity bits and the byte offsets must move with the elements across byte boundaries.
TEST(VectorTest, EditsKeepBitsAndBytesInStep) {
  using OptS = std::optional<std::string>;
  nullableStringVector v;
  std::vector<OptS> model;
  // A fixed seed repeats the same edits on every run, so the step number in the trace is enough to
  // find a failure again.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    // The shift drops the lowest bits, which repeat after a short period in a generator of this
    // kind.
    return (seed >> 8) % bound;
  };
  // About one element in four is null, and a length of 0 to 5 also gives empty strings, which must
  // stay distinct from nulls.
  auto randomElement = [&]() -> OptS {
    if (next(4) == 0) return std::nullopt;
    return std::string(next(6), static_cast<char>('a' + next(26)));
  };
  for (int step = 0; step < 2000; ++step) {
    SCOPED_TRACE(step);
    // An empty model can only be appended to: the delete and set branches would call next with a
    // bound of 0 and divide by zero.
    const uint32_t op = model.empty() ? 0 : next(6);
    if (op <= 1) {
      const OptS e = randomElement();
      v.Append(Value(e));
      model.push_back(e);
    } else if (op == 2) {
      // The bound is one more than the size, so an insert at the very end is tried too.
      const size_t i = next(static_cast<uint32_t>(model.size()) + 1);
      const OptS e = randomElement();
      v.Insert(i, Value(e));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(i), e);
    } else if (op == 3) {
      const size_t i = next(static_cast<uint32_t>(model.size()));
      v.Delete(i);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (op == 4) {
      const size_t i = next(static_cast<uint32_t>(model.size()));
      const OptS e = randomElement();
      v.Set(i, Value(e));
      model[i] = e;
    } else {
      const size_t k = next(3);
      v.Extend(static_cast<int64_t>(k));
      model.insert(model.end(), k, std::nullopt);
    }
    ASSERT_EQ(v.Elements(), model);
    ASSERT_EQ(v.NullCount(), static_cast<size_t>(std::count(model.begin(), model.end(), OptS())));
  }
}

TEST(VectorTest, BulkAppends) {
  // Values with null flags, onto a vector whose bitmap does not end on a byte boundary; null
  // slots hold the zero value whatever the source held there.
  nullableFloat64Vector f;
  f.AppendValue(1.0);
  const double values[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const uint8_t isNull[] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  f.AppendValues(values, 10, isNull);
  ASSERT_EQ(f.size(), 11u);
  // The source index is shifted by the one element already there: the flags at 1 and 9 mark
  // elements 2 and 10.
  EXPECT_EQ(f.Element(2), std::nullopt);
  EXPECT_EQ(f.Element(10), std::nullopt);
  EXPECT_EQ(f.Element(9), 10.0);
  // The source held 3 in this slot. Storing 0.0 instead keeps a stale number from showing up to
  // code that reads the raw storage.
  EXPECT_EQ(f.Storage().data()[2], 0.0);
  EXPECT_EQ(f.NullCount(), 2u);

  // Short appends that end inside a byte keep the bits already there (block reads of a few rows).
  nullableFloat64Vector blocks;
  const double few[] = {1, 2, 3, 4};
  const uint8_t fewNull[] = {0, 1, 0, 1};
  blocks.AppendValues(few, 4, fewNull);
  blocks.AppendValues(few, 2, fewNull);
  // The appends start at bits 0, 4 and 6, and this last one runs over into the second byte.
  blocks.AppendValues(few, 3, fewNull);
  EXPECT_EQ(blocks.Elements(),
            (std::vector<std::optional<double>>{1, std::nullopt, 3, std::nullopt, 1, std::nullopt,
                                                1, std::nullopt, 3}));

  // An Arrow validity bitmap (least significant bit first), aligned and not.
  const uint8_t validity[] = {0b11111101, 0b00000010};
  for (size_t before : {0u, 3u}) {
    SCOPED_TRACE(before);
    nullableInt32Vector v(before);
    const int32_t ints[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Bit 1 of the first byte and bit 0 of the second are clear, so 2 and 9 become null. With
    // three elements in front, the source bits no longer line up with the vector's bytes and have
    // to be shifted.
    v.AppendValuesWithValidity(ints, 10, validity);
    std::vector<std::optional<int32_t>> want(before, std::nullopt);
    for (int32_t i = 1; i <= 10; ++i)
      want.push_back(i == 2 || i == 9 ? std::nullopt : std::optional(i));
    EXPECT_EQ(v.Elements(), want);
  }

  // Text from Arrow offsets: a null that covers bytes in the source becomes empty.
  nullableStringVector s;
  s.AppendBytes("x");
  // Neighbouring offsets bound each text: 2 to 4 is "ab", 4 to 7 is "cde" and 7 to 7 is empty. The
  // middle one is null by the bitmap, so its bytes are not copied, and the total below is 3: "x"
  // and "ab".
  const int32_t offsets[] = {2, 4, 7, 7};
  const uint8_t present[] = {0b101};
  s.AppendOffsetsAndBytes(offsets, 3, "..abcde", present);
  EXPECT_EQ(s.Elements(), (std::vector<std::optional<std::string>>{"x", "ab", std::nullopt, ""}));
  EXPECT_EQ(s.Storage().ByteCount(), 3u);

  // A plain vector cannot take nulls.
  int64Vector plain;
  const int64_t one[] = {1};
  const uint8_t null[] = {1};
  EXPECT_THROW(plain.AppendValues(one, 1, null), core::ProgrammingError);
}

TEST(VectorTest, TrimSpareCapacityKeepsTheElements) {
  nullableStringVector v;
  v.Reserve(10000);
  v.ReserveBytes(100000);
  v.AppendBytes("abc");
  v.AppendNull();
  const size_t reserved = v.ByteSize();
  v.TrimSpareCapacity();
  // ByteSize counts reserved space, so it falls sharply once the room for 10000 elements and
  // 100000 bytes is given back.
  EXPECT_LT(v.ByteSize(), reserved / 100);
  EXPECT_EQ(v.Elements(), (std::vector<std::optional<std::string>>{"abc", std::nullopt}));
}

TEST(VectorTest, EveryFieldTypeHasItsClass) {
  // Covers the field types numbered 1 to 30, so each number needs a vector class that reports the
  // same type back.
  for (int i = 1; i <= 30; ++i) {
    auto t = static_cast<FieldType>(i);
    auto v = NewVector(t, 2);
    EXPECT_EQ(v->Type(), t);
    EXPECT_EQ(vectorFieldType(v.get()), t);
    EXPECT_EQ(v->Len(), 2u);
    auto copy = v->Clone();
    // Deleting from the clone must leave the original's length alone, which shows that the two do
    // not share their elements.
    copy->Delete(0);
    EXPECT_EQ(v->Len(), 2u);
    EXPECT_EQ(v->NewEmpty()->Len(), 0u);
    // Round trip of an element through the dynamic value.
    v->Set(0, v->At(1));
    // Kinds are matched exactly, so this would throw if CopyAt returned anything but the vector's
    // own element kind.
    v->Append(v->CopyAt(0));
    EXPECT_EQ(v->Len(), 3u);
  }
  EXPECT_EQ(vectorFieldType(nullptr), FieldTypeUnknown);
}

}  // namespace
}  // namespace orbiq::data
