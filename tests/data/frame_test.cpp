/*
 * Exercises Frame as a set of columns: row edits across all fields, lookups, copying, filtering,
 * metadata and the text table. Many tests start from sample(), which pairs a plain integer field
 * with a nullable text field so that both kinds of storage are covered. Failures come in two
 * forms: too many values or a bad field index throws core::ProgrammingError, while uneven lengths,
 * a wrong name count or a bad table limit comes back as an error. A frame with uneven fields can
 * be built, and the mismatch shows up only when an operation needs a common row length.
 */
#include "data/frame.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "data/timeseries.h"

namespace orbiq::data {
namespace {

using OptS = std::optional<std::string>;

// The name field has labels and a null in the middle row, while the id field has neither, so tests
// can tell absent labels from present ones and see how nulls are handled. Each call builds a new
// frame that a test may change freely.
std::shared_ptr<Frame> sample() {
  auto f =
      NewFrame("sample", {NewField<int64_t>("id", std::nullopt, {1, 2, 3}),
                          NewField<OptS>("name", Labels{{"k", "v"}}, {"a", std::nullopt, "c"})});
  f->RefID = "A";
  return f;
}

TEST(FrameTest, RowLenAndRows) {
  Frame empty;
  EXPECT_EQ(*empty.RowLen(), 0u);
  EXPECT_EQ(empty.Rows(), 0u);

  auto uneven = NewFrame("", {NewField<int8_t>("a", std::nullopt, {1, 2, 3}),
                              NewField<int8_t>("b", std::nullopt, {1, 2})});
  // Rows() answers 3 although field 1 holds only 2 elements, so an index below Rows() can still be
  // out of range for some field. RowLen() is the call that compares the lengths.
  EXPECT_EQ(uneven->Rows(), 3u);
  auto rl = uneven->RowLen();
  ASSERT_FALSE(rl.ok());
  EXPECT_EQ(rl.error().message(),
            "frame has different field lengths, field 0 is len 3 but field 1 is len 2");

  // A null field pointer and a Field with no vector behind it are reported alike, by index,
  // instead of being dereferenced.
  auto withNil = NewFrame("", {NewField<int8_t>("a", std::nullopt, {1}), nullptr});
  EXPECT_EQ(withNil->RowLen().error().message(), "frame's field at index 1 is nil");
  auto withoutVector = NewFrame("", {std::make_shared<Field>()});
  EXPECT_EQ(withoutVector->RowLen().error().message(), "frame's field at index 0 is nil");
  EXPECT_EQ(*sample()->RowLen(), 3u);
}

TEST(FrameTest, RowOperations) {
  // The ids go from 1,2,3 to 1,2,3,4 by the append, 0,1,2,3,4 by the insert, 0,10,2,3,4 by the set
  // and 0,10,3,4 by the delete. The order matters, since each index refers to the rows left by the
  // step before.
  auto f = sample();
  f->AppendRow({Value(int64_t{4}), Value(OptS("d"))});
  f->InsertRow(0, {Value(int64_t{0}), Value(Null{})});
  f->SetRow(1, {Value(int64_t{10})});  // fewer values leave the rest alone
  f->DeleteRow(2);
  EXPECT_EQ(*f->RowLen(), 4u);
  std::vector<int64_t> ids = f->Fields[0]->Typed<int64_t>().Elements();
  EXPECT_EQ(ids, (std::vector<int64_t>{0, 10, 3, 4}));
  EXPECT_EQ(f->RowCopy(1), (std::vector<Value>{Value(int64_t{10}), Value(OptS("a"))}));
  // A short row is fine for SetRow, but a row with more values than fields throws.
  EXPECT_THROW(f->AppendRow({Value(int64_t{1}), Value(OptS()), Value(true)}),
               core::ProgrammingError);
  // The new rows 4 and 5 hold null in the nullable field until they are set.
  f->Extend(2);
  EXPECT_EQ(*f->RowLen(), 6u);
  EXPECT_EQ(f->At(1, 5), Value(OptS()));
  f->Set(0, 5, Value(int64_t{6}));
  // SetConcrete takes the plain string and stores it as a present optional, whereas Set is given
  // values of the field's own type. CopyAt then returns the optional form, and ConcreteAt the
  // plain value with a flag saying that one is present.
  f->SetConcrete(1, 5, Value(std::string("z")));
  EXPECT_EQ(f->CopyAt(1, 5), Value(OptS("z")));
  EXPECT_EQ(f->ConcreteAt(0, 5), std::make_pair(Value(int64_t{6}), true));
  EXPECT_EQ(*f->FloatAt(0, 5), 6.0);
  EXPECT_THROW(f->At(2, 0), core::ProgrammingError);
}

TEST(FrameTest, FieldLookupAndNames) {
  auto f = NewFrame(
      "", {NewField<int8_t>("x", std::nullopt, {1}), NewField<double>("y", std::nullopt, {2}),
           NewField<int8_t>("x", std::nullopt, {3})});
  // With duplicate names the first match wins. Names are case-sensitive, and a miss gives a null
  // field with index -1, so check one of them before use.
  auto [field, idx] = f->FieldByName("x");
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(field, f->Fields[0]);
  EXPECT_EQ(f->FieldByName("X").second, -1);
  EXPECT_EQ(f->FieldByName("X").first, nullptr);
  EXPECT_EQ(f->TypeIndices({FieldTypeInt8}), (std::vector<size_t>{0, 2}));
  EXPECT_TRUE(f->TypeIndices({FieldTypeTime}).empty());

  // The count is checked before any name is assigned, so a failed call leaves the old names in
  // place. An error converts to true, hence EXPECT_FALSE for the call that succeeds.
  auto err = f->SetFieldNames({"a", "b"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "can not set field names, number of names 2 does not match frame field length 3");
  EXPECT_EQ(f->Fields[0]->Name, "x");
  EXPECT_FALSE(f->SetFieldNames({"a", "b", "c"}));
  EXPECT_EQ(f->Fields[2]->Name, "c");
}

TEST(FrameTest, EmptyCopy) {
  auto f = sample();
  // Meta and Config are set first so that their absence from the copy shows they were dropped.
  f->SetMeta(FrameMeta{.Type = FrameType("numeric-wide")});
  f->Fields[1]->SetConfig(std::make_shared<FieldConfig>());
  auto c = f->EmptyCopy();
  EXPECT_EQ(c->Name, "sample");
  EXPECT_EQ(c->RefID, "A");
  EXPECT_EQ(c->Meta, nullptr);
  ASSERT_EQ(c->Fields.size(), 2u);
  EXPECT_EQ(c->Fields[0]->Type(), FieldTypeInt64);
  EXPECT_EQ(c->Fields[0]->Len(), 0u);
  ASSERT_TRUE(c->Fields[0]->Labels.has_value());  // absent labels become an empty map
  EXPECT_TRUE(c->Fields[0]->Labels->empty());
  EXPECT_EQ(c->Fields[1]->Labels->String(), "k=v");
  EXPECT_EQ(c->Fields[1]->Config, nullptr);
  // The copy owns its labels, so adding one must leave the source with its single label.
  c->Fields[1]->Labels->emplace("new", "1");
  EXPECT_EQ(f->Fields[1]->Labels->size(), 1u);
}

TEST(FrameTest, FilterRowsByField) {
  // The predicate receives the value in the field's own type, here an optional. Row 1 is null, so
  // that whole row goes and ids 1 and 3 remain.
  auto f = sample();
  auto kept = f->FilterRowsByField(
      1, [](const Value& v) -> core::Result<bool> { return std::get<OptS>(v).has_value(); });
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*kept)->Fields[0]->Typed<int64_t>().Elements(), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ((*kept)->Fields[1]->Labels->String(), "k=v");

  // An error from the predicate ends the filtering and reaches the caller unchanged.
  auto boom = core::NewError("boom");
  auto failed = f->FilterRowsByField(0, [&](const Value&) -> core::Result<bool> { return boom; });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), boom);

  auto uneven = NewFrame(
      "", {NewField<int8_t>("a", std::nullopt, {1, 2}), NewField<int8_t>("b", std::nullopt, {1})});
  // This predicate accepts every row, so the failure can only come from the uneven lengths.
  EXPECT_FALSE(
      uneven->FilterRowsByField(0, [](const Value&) -> core::Result<bool> { return true; }).ok());
}

TEST(FrameTest, MetaNoticesAndTypeInfo) {
  // Without Meta, TypeInfo() gives an empty type and a zero version. The first AppendNotices call
  // creates Meta, and the second must add to it, not replace it.
  Frame f;
  auto [t0, v0] = f.TypeInfo();
  EXPECT_TRUE(t0.empty());
  EXPECT_TRUE(v0.IsZero());
  f.AppendNotices({Notice{.Text = "a"}, Notice{.Severity = NoticeSeverityWarning, .Text = "b"}});
  ASSERT_NE(f.Meta, nullptr);
  f.AppendNotices({Notice{.Text = "c"}});
  ASSERT_EQ(f.Meta->Notices.size(), 3u);
  EXPECT_EQ(f.Meta->Notices[2].Text, "c");
  f.Meta->Type = FrameType(FrameTypeTimeSeriesWide);
  f.Meta->TypeVersion = {0, 1};
  auto [t, v] = f.TypeInfo();
  EXPECT_EQ(t, FrameTypeTimeSeriesWide);
  EXPECT_EQ(v.String(), "0.1");
}

TEST(FrameTest, StringTable) {
  auto f = NewFrame(
      "demo", {NewField<Time>("time", std::nullopt,
                              {Time::FromUTC(2024, 3, 1, 9, 30), Time::FromUTC(2024, 3, 1, 9, 31)}),
               NewField<std::optional<double>>("value", Labels{{"host", "a"}}, {1e6, std::nullopt}),
               NewField<bool>("up", std::nullopt, {true, false}),
               NewField<RawJson>("doc", std::nullopt, {RawJson{R"({"a":1})"}, RawJson{"[]"}})});
  auto all = f->StringTable(-1, -1);
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(*all,
            "Name: demo\n"
            "Dimensions: 4 Fields by 2 Rows\n"
            "+-------------------------------+------------------+--------------+-------------------"
            "------+\n"
            "| Name: time                    | Name: value      | Name: up     | Name: doc         "
            "      |\n"
            "| Labels:                       | Labels: host=a   | Labels:      | Labels:           "
            "      |\n"
            "| Type: []time.Time             | Type: []*float64 | Type: []bool | Type: "
            "[]json.RawMessage |\n"
            "+-------------------------------+------------------+--------------+-------------------"
            "------+\n"
            "| 2024-03-01 09:30:00 +0000 UTC | 1e+06            | true         | {\"a\":1}         "
            "        |\n"
            "| 2024-03-01 09:31:00 +0000 UTC | null             | false        | []                "
            "      |\n"
            "+-------------------------------+------------------+--------------+-------------------"
            "------+\n");

  // Width limit: 4 fields, 3 columns: two named ones and a marker counting the other 2.
  // Row limit: 1 of 2 rows gives only the ellipsis row.
  auto limited = f->StringTable(3, 1);
  ASSERT_TRUE(limited.ok());
  // Widths follow the cells actually shown: with no time values printed, the first column shrinks
  // to "Type: []time.Time", 17 characters plus a space on each side. The dimensions line still
  // gives the full size.
  EXPECT_EQ(*limited,
            "Name: demo\n"
            "Dimensions: 4 Fields by 2 Rows\n"
            "+-------------------+------------------+----------------+\n"
            "| Name: time        | Name: value      | ...+2 field... |\n"
            "| Labels:           | Labels: host=a   |                |\n"
            "| Type: []time.Time | Type: []*float64 |                |\n"
            "+-------------------+------------------+----------------+\n"
            "| ...               | ...              | ...            |\n"
            "+-------------------+------------------+----------------+\n");

  // A field limit of 0 still shows the later columns, while a row limit of 0 drops the values and
  // keeps the headers.
  auto headersOnly = f->StringTable(0, 0);
  ASSERT_TRUE(headersOnly.ok());
  EXPECT_EQ(headersOnly->find("| 2024"), std::string::npos);
  EXPECT_NE(headersOnly->find("| Type: []bool |"), std::string::npos);

  // The marker takes up a column itself, so a limit of 1 would leave no room for a field.
  auto one = f->StringTable(1, 5);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().message(),
            "maxFields must be less than 0 (unlimited) or greather than 2, got 1");

  auto uneven = NewFrame(
      "", {NewField<int8_t>("a", std::nullopt, {1, 2}), NewField<int8_t>("b", std::nullopt, {1})});
  EXPECT_FALSE(uneven->StringTable(-1, -1).ok());
}

}  // namespace
}  // namespace orbiq::data
