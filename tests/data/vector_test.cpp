#include "data/vector.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace orbiq::data {
namespace {

using OptD = std::optional<double>;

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

  // The slot itself is reachable and writable.
  *static_cast<OptD*>(v.PointerAt(0)) = 7.0;
  EXPECT_EQ(v.Ref(0), OptD(7.0));
}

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
  EXPECT_EQ(n.Len(), 1u);
  EXPECT_EQ(p.Len(), 1u);
  EXPECT_EQ(i.Len(), 1u);
}

TEST(VectorTest, IndexMisuseIsFatal) {
  int32Vector v(2);
  const std::function<void()> ops[] = {
      [&] { v.At(2); },           [&] { v.ConcreteAt(2); },
      [&] { v.CopyAt(5); },       [&] { v.Delete(2); },
      [&] { v.PointerAt(2); },    [&] { v.Set(2, Value(int32_t{1})); },
      [&] { v.SetConcrete(2, Value(int32_t{1})); }, [&] { v.Extend(-1); },
  };
  for (const auto& op : ops) EXPECT_THROW(op(), core::ProgrammingError);
  try {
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
  EXPECT_EQ(v.Values(), (std::vector<int64_t>{5, 1, 9, 2, 3, 7}));
  v.Delete(0);
  v.Delete(2);
  v.Delete(3);
  EXPECT_EQ(v.Values(), (std::vector<int64_t>{1, 9, 3}));
  v.Extend(0);
  EXPECT_EQ(v.Len(), 3u);
  v.Extend(2);
  EXPECT_EQ(v.Values(), (std::vector<int64_t>{1, 9, 3, 0, 0}));

  nullableStringVector s;
  s.Append(Value(std::optional<std::string>("a")));
  s.Insert(0, Value(Null{}));
  s.Extend(1);
  EXPECT_EQ(s.Values(),
            (std::vector<std::optional<std::string>>{std::nullopt, "a", std::nullopt}));
}

TEST(VectorTest, ZeroValuesOfExtend) {
  timeTimeVector t;
  t.Extend(2);
  ASSERT_EQ(t.Len(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(t.Ref(i).IsZero());
    EXPECT_EQ(t.Ref(i).ToCivil().year, 1);
  }
  jsonRawMessageVector j(1);
  EXPECT_EQ(j.Ref(0).bytes, "");
  enumVector e(1);
  EXPECT_EQ(e.Ref(0).value, 0);
  boolVector b(3);
  b.Set(1, Value(true));
  EXPECT_EQ(b.Ref(0), false);
  EXPECT_EQ(b.Ref(1), true);
  // Plain bools are contiguous and addressable.
  EXPECT_EQ(static_cast<bool*>(b.PointerAt(1)), &b.Ref(1));
  EXPECT_EQ(sizeof(boolVector::storage_type), 1u);
}

TEST(VectorTest, EveryFieldTypeHasItsClass) {
  for (int i = 1; i <= 30; ++i) {
    auto t = static_cast<FieldType>(i);
    auto v = NewVector(t, 2);
    EXPECT_EQ(v->Type(), t);
    EXPECT_EQ(vectorFieldType(v.get()), t);
    EXPECT_EQ(v->Len(), 2u);
    auto copy = v->Clone();
    copy->Delete(0);
    EXPECT_EQ(v->Len(), 2u);
    EXPECT_EQ(v->NewEmpty()->Len(), 0u);
    // Round trip of an element through the dynamic value.
    v->Set(0, v->At(1));
    v->Append(v->CopyAt(0));
    EXPECT_EQ(v->Len(), 3u);
  }
  EXPECT_EQ(vectorFieldType(nullptr), FieldTypeUnknown);
}

}  // namespace
}  // namespace orbiq::data
