/*
 * Feeds FrameFromRows with in-memory result sets and checks the frame, the error and the notices
 * that come back. The dynamic tests pass a converter with Dynamic set, so field types are inferred
 * from the values, and they run once per block size. The typed tests pass other converters or
 * none, and MakeScanRow, also tested alone, picks one per column by name or type. On both paths a
 * scan or conversion error leaves no frame, while an iteration error comes together with the rows
 * read before it.
 */
#include "sqlutil/frame_from_rows.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <optional>

#include "support/sqldb_fake.h"

namespace orbiq::sqlutil {
namespace {

using data::Value;
using sqldb::ColumnType;
using sqldb::FakeResultSet;
using sqldb::FakeRows;

using OptD = std::optional<double>;
using OptS = std::optional<std::string>;
using OptT = std::optional<data::Time>;

// Fails the scan of the n-th row (1-based), alone or in a block, with a fixed error.
class ScanFailingRows : public FakeRows {
 public:
  // failAt counts over all result sets together, because the counter is never reset between them.
  // The default block size of 0 gives rows that are read one by one.
  ScanFailingRows(std::vector<FakeResultSet> sets, int failAt, core::Error err,
                  size_t blockRows = 0)
      : FakeRows(std::move(sets), blockRows), failAt_(failAt), err_(std::move(err)) {}
  core::Error Scan(std::span<Value> dest) override {
    // The counter moves before the comparison, so the failing row is never written to dest. The
    // test is for equality, so just one call fails and a caller that went on scanning would get
    // rows again.
    if (++scanned_ == failAt_) return err_;
    return FakeRows::Scan(dest);
  }
  core::Error ScanBlock(size_t columns, sqldb::RowBlock& block) override {
    // The base class has to fill the block first, because only then is its number of rows known.
    // If the base itself fails, its error goes out and the counter stays where it was.
    if (core::Error err = FakeRows::ScanBlock(columns, block)) return err;
    const int before = scanned_;
    scanned_ += static_cast<int>(block.rows);
    // The block holds rows before + 1 to scanned_ and fails as a whole if failAt_ is among them.
    // With failAt_ 2, a block of four rows gives 0 < 2 <= 4 and fails at once; with blocks of one
    // row the first passes (0 < 2 but not 2 <= 1) and the second fails.
    if (before < failAt_ && failAt_ <= scanned_) return err_;
    return {};
  }

 private:
  int failAt_;
  // Shared by Scan and ScanBlock, so rows read singly before the first block count towards failAt_
  // too.
  int scanned_ = 0;
  core::Error err_;
};

// The input column name is left empty, which NameMatchedConverterReplacesInference relies on.
Converter DynamicConverter() {
  Converter c;
  c.Name = "dynamic";
  c.Dynamic = true;
  return c;
}

// Copies the cells out as Values so that a whole column compares in one expectation. Cells of
// nullable fields come back as optionals, so a null must be expected as an empty optional of the
// field's type, not as data::Null. k must be a valid field index.
std::vector<Value> Column(const data::Frame& f, size_t k) {
  std::vector<Value> out;
  for (size_t i = 0; i < f.Fields[k]->Len(); ++i) out.push_back(f.Fields[k]->At(i));
  return out;
}

// Rows of a single int64 cell counting 0 to n - 1. Each call starts again at 0, so a second set
// appended to a first is recognised by the restart.
std::vector<std::vector<Value>> IntRows(int n) {
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < n; ++i) rows.push_back({Value(int64_t{i})});
  return rows;
}

// ---- dynamic path ----------------------------------------------------------------------------

// Each case runs on rows read one by one (0) and on rows that also read in blocks of the given
// size, which the conversion then copies column-wise.
class FrameFromRowsDynamic : public ::testing::TestWithParam<size_t> {
 protected:
  // Tests build their rows here or pass GetParam() themselves; rows made without it would be read
  // one by one under each parameter and leave the block path untested.
  FakeRows Fake(std::vector<FakeResultSet> sets) { return FakeRows(std::move(sets), GetParam()); }
};

// A size of 1 makes each row its own block, 2 puts block borders inside the results, and 1024 is
// larger than any result in this suite, so a set fits into one block.
INSTANTIATE_TEST_SUITE_P(BlockSizes, FrameFromRowsDynamic, ::testing::Values(0, 1, 2, 1024),
                         [](const auto& info) { return "Block" + std::to_string(info.param); });

TEST_P(FrameFromRowsDynamic, InfersNullableFieldsFromValueKinds) {
  // The column none never has a value, which keeps inference open to the last row. n shows a first
  // value that arrives only in row three, behind two nulls.
  const data::Time t = data::Time::FromUTC(2024, 3, 1, 9, 30).In(3600);
  FakeRows rows = Fake({{sqldb::FakeColumns({"n", "t", "s", "b", "bin", "none"}),
                         {
                             {Value(data::Null{}), Value(data::Null{}), Value(std::string("x")),
                              Value(true), Value(data::Bytes{"ab"}), Value(data::Null{})},
                             {Value(data::Null{}), Value(t), Value(data::Null{}), Value(false),
                              Value(data::Null{}), Value(data::Null{})},
                             {Value(int32_t{42}), Value(data::Null{}), Value(std::string("")),
                              Value(data::Null{}), Value(data::Bytes{""}), Value(data::Null{})},
                         }}});
  FrameResult got = FrameFromRows(rows, -1, {DynamicConverter()});
  ASSERT_TRUE(got.ok()) << got.err.message();
  const data::Frame& f = *got.frame;
  EXPECT_EQ(f.Name, "");
  ASSERT_EQ(f.Fields.size(), 6u);
  // The integer becomes a float, while bool and bytes have no kind of their own and become text,
  // as does the column without a value.
  const std::vector<std::pair<std::string, data::FieldType>> wantFields = {
      {"n", data::FieldTypeNullableFloat64},  {"t", data::FieldTypeNullableTime},
      {"s", data::FieldTypeNullableString},   {"b", data::FieldTypeNullableString},
      {"bin", data::FieldTypeNullableString}, {"none", data::FieldTypeNullableString}};
  for (size_t k = 0; k < wantFields.size(); ++k) {
    EXPECT_EQ(f.Fields[k]->Name, wantFields[k].first);
    EXPECT_EQ(f.Fields[k]->Type(), wantFields[k].second) << wantFields[k].first;
  }
  EXPECT_EQ(Column(f, 0), (std::vector<Value>{OptD(), OptD(), OptD(42.0)}));
  EXPECT_EQ(Column(f, 1), (std::vector<Value>{OptT(), OptT(t), OptT()}));
  // An empty string is a value and must stay apart from null: row three gives an empty text, row
  // two a null. The same holds for the empty bytes in column 4.
  EXPECT_EQ(Column(f, 2), (std::vector<Value>{OptS("x"), OptS(), OptS("")}));
  EXPECT_EQ(Column(f, 3), (std::vector<Value>{OptS("true"), OptS("false"), OptS()}));
  EXPECT_EQ(Column(f, 4), (std::vector<Value>{OptS("ab"), OptS(), OptS("")}));
  EXPECT_EQ(Column(f, 5), (std::vector<Value>{OptS(), OptS(), OptS()}));
}

// With no row there is nothing to infer from, so the fields fall back to text. The columns are
// still there, with length 0.
TEST_P(FrameFromRowsDynamic, EmptyResultGivesEmptyTextFields) {
  FakeRows rows = Fake({{sqldb::FakeColumns({"a", "b"}), {}}});
  FrameResult got = FrameFromRows(rows, -1, {DynamicConverter()});
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.frame->Fields.size(), 2u);
  for (const auto& field : got.frame->Fields) {
    EXPECT_EQ(field->Type(), data::FieldTypeNullableString);
    EXPECT_EQ(field->Len(), 0u);
  }
}

// Until every column has had a value, a later row's kind replaces an earlier choice, and rows
// read before that are converted with the final choice. Every non-null value of the row that
// completes the inference still counts, so column a's text choice must survive a null there.
TEST_P(FrameFromRowsDynamic, LaterRowReplacesChoiceUntilInferenceCompletes) {
  // Row one chooses float for a and row two replaces it with text. Row three gives b its first
  // value and completes the inference; a is null there and keeps text.
  FakeRows rows = Fake({{sqldb::FakeColumns({"a", "b"}),
                         {
                             {Value(int64_t{1}), Value(data::Null{})},
                             {Value(std::string("x")), Value(data::Null{})},
                             {Value(data::Null{}), Value(2.5)},
                             {Value(int64_t{4}), Value(int8_t{1})},
                         }}});
  FrameResult got = FrameFromRows(rows, -1, {DynamicConverter()});
  ASSERT_TRUE(got.ok()) << got.err.message();
  EXPECT_EQ(got.frame->Fields[0]->Type(), data::FieldTypeNullableString);
  // The 1 from row one is turned into text afterwards. Row four comes after the inference, so its
  // integer 4 follows the text choice and does not reopen it.
  EXPECT_EQ(Column(*got.frame, 0), (std::vector<Value>{OptS("1"), OptS("x"), OptS(), OptS("4")}));
  EXPECT_EQ(Column(*got.frame, 1), (std::vector<Value>{OptD(), OptD(), OptD(2.5), OptD(1.0)}));
}

TEST_P(FrameFromRowsDynamic, FailuresFailTheWholeResult) {
  const core::Error scanErr = core::NewError("scan broke");
  const std::string intOrFloat =
      "expected int or float input but got type string for value \"abc\"";
  // Builds new sets for each case, because the rows object takes them over.
  auto intThenText = [] {
    return std::vector<FakeResultSet>{{sqldb::FakeColumns({"v"}),
                                       {{Value(int64_t{1})},
                                        {Value(int64_t{2})},
                                        {Value(std::string("abc"))},
                                        {Value(int64_t{4})}}}};
  };
  // The unique_ptr makes a case movable but not copyable, so the cases are pushed one at a time; a
  // braced initialiser list would have to copy them.
  struct Case {
    std::string label;
    std::unique_ptr<sqldb::Rows> rows;
    std::string wantError;
  };
  std::vector<Case> cases;
  // The column was settled by row one; row three's text fails the int-or-float conversion.
  cases.push_back(
      {"conversion", std::make_unique<FakeRows>(intThenText(), GetParam()), intOrFloat});
  // A scan error anywhere, even after a failing conversion, is what is reported.
  cases.push_back({"scan after conversion failure",
                   std::make_unique<ScanFailingRows>(intThenText(), 4, scanErr, GetParam()),
                   "scan broke"});
  // Column b is null in both rows, so inference is still waiting for its first value when the scan
  // of row two fails.
  cases.push_back({"scan before inference completes",
                   std::make_unique<ScanFailingRows>(
                       std::vector<FakeResultSet>{{sqldb::FakeColumns({"a", "b"}),
                                                   {{Value(int64_t{1}), Value(data::Null{})},
                                                    {Value(int64_t{2}), Value(data::Null{})}}}},
                       2, scanErr, GetParam()),
                   "scan broke"});
  // Row two fails before the bad text in row three is reached, and v was already settled by row
  // one.
  cases.push_back({"scan mid-result",
                   std::make_unique<ScanFailingRows>(intThenText(), 2, scanErr, GetParam()),
                   "scan broke"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    FrameResult got = FrameFromRows(*c.rows, -1, {DynamicConverter()});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.err.message(), c.wantError);
    EXPECT_EQ(got.frame, nullptr);
  }
}

// The error here comes from the iteration after three good rows, not from a scan or a conversion.
// The caller gets both the error and those rows, so a set error does not mean that the frame is
// null.
TEST_P(FrameFromRowsDynamic, IterationErrorKeepsTheFrame) {
  const core::Error broken = core::NewError("connection lost");
  FakeRows rows = Fake({{sqldb::FakeColumns({"v"}), IntRows(3), broken}});
  FrameResult got = FrameFromRows(rows, -1, {DynamicConverter()});
  EXPECT_TRUE(core::Is(got.err, broken));
  ASSERT_NE(got.frame, nullptr);
  EXPECT_EQ(got.frame->Rows(), 3u);
}

std::vector<std::string> NoticeTexts(const data::Frame& f) {
  std::vector<std::string> out;
  // Without notices there may be no Meta at all, which counts as an empty list.
  if (!f.Meta) return out;
  for (const auto& n : f.Meta->Notices) {
    // The severity is checked here once for every test that compares notice texts. It has to be an
    // EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(n.Severity, data::NoticeSeverityWarning);
    out.push_back(n.Text);
  }
  return out;
}

TEST_P(FrameFromRowsDynamic, RowLimitCountsEveryRowAcrossResultSets) {
  // A silently cut result would pass for the whole one: a row beyond the limit adds the notice,
  // exactly the limit's rows (even at the end of a result set) do not.
  const std::string limited2 =
      "Results have been limited to 2 because the SQL row limit was reached";
  const std::string limited0 =
      "Results have been limited to 0 because the SQL row limit was reached";
  const std::string limited4 =
      "Results have been limited to 4 because the SQL row limit was reached";
  struct Case {
    int64_t limit;
    size_t want;
    std::vector<std::string> notices;
  };
  // The sets hold 3 and 5 rows. Limit 2 stops inside the first and limit 4 after one row of the
  // second, so both give a notice. Limit 3 ends exactly with the first set and gives none, and the
  // second set is not added. A negative limit reads all 8.
  for (const Case& c : {Case{2, 2, {limited2}}, Case{0, 0, {limited0}}, Case{4, 4, {limited4}},
                        Case{3, 3, {}}, Case{-1, 8, {}}, Case{8, 8, {}}, Case{100, 8, {}}}) {
    SCOPED_TRACE(c.limit);
    FakeRows rows =
        Fake({{sqldb::FakeColumns({"v"}), IntRows(3)}, {sqldb::FakeColumns({"v"}), IntRows(5)}});
    FrameResult got = FrameFromRows(rows, c.limit, {DynamicConverter()});
    ASSERT_TRUE(got.ok()) << got.err.message();
    EXPECT_EQ(got.frame->Rows(), c.want);
    EXPECT_EQ(NoticeTexts(*got.frame), c.notices);
  }
}

TEST_P(FrameFromRowsDynamic, LaterResultSetsOnlyWithTheFirstSetsColumns) {
  struct Case {
    const char* name;
    std::vector<FakeResultSet> sets;
    std::vector<Value> want;  // column "a"
    std::vector<std::string> notices;
  };
  // In the last case the sets with two columns and with none are skipped and counted, but reading
  // goes on, and the fourth set adds its 0 behind the 0 of the first. Skipped sets share one
  // notice with their number.
  const std::vector<Case> cases = {
      {"equal columns appended",
       {{sqldb::FakeColumns({"a"}), IntRows(2)}, {sqldb::FakeColumns({"a"}), IntRows(1)}},
       {OptD(0), OptD(1), OptD(0)},
       {}},
      {"other name skipped",
       {{sqldb::FakeColumns({"a"}), IntRows(2)}, {sqldb::FakeColumns({"b"}), IntRows(1)}},
       {OptD(0), OptD(1)},
       {"1 further result sets with other columns were not read"}},
      {"other count skipped, a later equal set still appended",
       {{sqldb::FakeColumns({"a"}), IntRows(1)},
        {sqldb::FakeColumns({"a", "b"}), {{int64_t{5}, int64_t{6}}}},
        {sqldb::FakeColumns({}), {}},
        {sqldb::FakeColumns({"a"}), IntRows(1)}},
       {OptD(0), OptD(0)},
       {"2 further result sets with other columns were not read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRows rows = Fake(c.sets);
    FrameResult got = FrameFromRows(rows, -1, {DynamicConverter()});
    ASSERT_TRUE(got.ok()) << got.err.message();
    // A skipped set must not add its columns to the frame either.
    ASSERT_EQ(got.frame->Fields.size(), 1u);
    EXPECT_EQ(Column(*got.frame, 0), c.want);
    EXPECT_EQ(NoticeTexts(*got.frame), c.notices);
  }
}

TEST_P(FrameFromRowsDynamic, CellsTheLayerNulledGetOneNoticePerColumn) {
  class NullingRows : public FakeRows {
   public:
    using FakeRows::FakeRows;
    // One count per column, in column order. The notice takes its number from here and not from
    // the nulls in the frame: "when" has one null cell but reports 3, and c is null as well but
    // has count 0 and gets no notice.
    std::vector<int64_t> UnconvertedCells() const override { return {0, 3, 0, 1}; }
  };
  NullingRows rows({{sqldb::FakeColumns({"a", "when", "c", "d\"q"}),
                     {{int64_t{1}, data::Null{}, data::Null{}, data::Null{}}}}},
                   GetParam());
  FrameResult got = FrameFromRows(rows, -1, {DynamicConverter()});
  ASSERT_TRUE(got.ok()) << got.err.message();
  // A double quote inside a column name is escaped with a backslash, so that the end of the quoted
  // name in the text stays clear.
  EXPECT_EQ(NoticeTexts(*got.frame),
            (std::vector<std::string>{
                "3 values of column \"when\" could not be converted and are null",
                "1 values of column \"d\\\"q\" could not be converted and are null"}));
}

// Times beyond the 64-bit nanoseconds of a time field become null (in the rows read while the
// kinds are inferred and in those after), counted with the cells the layer nulled in one notice
// per column; the bounds themselves stay.
TEST_P(FrameFromRowsDynamic, FarTimesBecomeNullWithANotice) {
  class NullingRows : public FakeRows {
   public:
    using FakeRows::FakeRows;
    // Two cells of t count as already nulled by the layer, to be added to those the conversion
    // finds itself.
    std::vector<int64_t> UnconvertedCells() const override { return {0, 2}; }
  };
  // These are the limits of a signed 64-bit count: -9223372037 s + 145224192 ns is
  // -9223372036854775808 ns, and 9223372036 s + 854775807 ns is 9223372036854775807 ns. One
  // nanosecond beyond either no longer fits.
  const data::Time first = data::Time::FromUnix(-9223372037, 145224192);
  const data::Time last = data::Time::FromUnix(9223372036, 854775807);
  // The null id in row one keeps inference open until row two, so a far time is met while the
  // kinds are inferred and others after that. Even a far time settles t as a time column.
  NullingRows rows({{sqldb::FakeColumns({"id", "t"}),
                     {{data::Null{}, last.Add(1)},
                      {int64_t{2}, first},
                      {int64_t{3}, first.Add(-1)},
                      {int64_t{4}, last},
                      {int64_t{5}, data::Time::FromUTC(9999, 12, 31, 23, 59, 59)},
                      {int64_t{6}, data::Time()},
                      {int64_t{7}, data::Null{}}}}},
                   GetParam());
  FrameResult got = FrameFromRows(rows, -1, {DynamicConverter()});
  ASSERT_TRUE(got.ok()) << got.err.message();
  EXPECT_EQ(Column(*got.frame, 1),
            (std::vector<Value>{OptT(), OptT(first), OptT(), OptT(last), OptT(), OptT(), OptT()}));
  // Four times are out of range: last + 1, first - 1, the year 9999 and the default Time. With the
  // 2 from the layer that makes 6. The plain null in the last row was no failed conversion and is
  // not counted.
  EXPECT_EQ(
      NoticeTexts(*got.frame),
      (std::vector<std::string>{"6 values of column \"t\" could not be converted and are null"}));
}

TEST_P(FrameFromRowsDynamic, InvalidUtf8BecomesReplacementCharactersWithANotice) {
  // The literal is split before b because a hex escape takes in every hex digit that follows, and
  // b would become part of \xfe.
  FakeRows rows = Fake({{sqldb::FakeColumns({"t", "s"}),
                         {{data::Bytes{"ok"}, std::string("fine")},
                          {data::Bytes{"a\xff\xfe"
                                       "b"},
                           std::string("x\xc3")},
                          {data::Bytes{"\xe2\x82"}, std::string("caf\xc3\xa9")},
                          {data::Null{}, data::Null{}}}}});
  FrameResult got = FrameFromRows(rows, -1, {DynamicConverter()});
  ASSERT_TRUE(got.ok()) << got.err.message();
  // Each invalid byte here gives one replacement character. The cut-off sequence e2 82 therefore
  // becomes two of them, not one for the whole sequence.
  EXPECT_EQ(Column(*got.frame, 0),
            (std::vector<Value>{OptS("ok"), OptS("a\uFFFD\uFFFDb"), OptS("\uFFFD\uFFFD"), OptS()}));
  EXPECT_EQ(Column(*got.frame, 1),
            (std::vector<Value>{OptS("fine"), OptS("x\uFFFD"), OptS("caf\u00e9"), OptS()}));
  // The counts are cells, not bytes: t has four invalid bytes in two cells and reports 2. The
  // valid two-byte sequence in the third row of s is left alone.
  EXPECT_EQ(NoticeTexts(*got.frame),
            (std::vector<std::string>{
                "2 values of column \"t\" were not valid UTF-8: invalid bytes were replaced by "
                "U+FFFD",
                "1 values of column \"s\" were not valid UTF-8: invalid bytes were replaced by "
                "U+FFFD"}));
}

TEST_P(FrameFromRowsDynamic, NameMatchedConverterReplacesInference) {
  // Turns a text into its length, so its result cannot be mistaken for that of inference, which
  // would give text. The type name matches nothing here, which shows that the column name alone
  // decides.
  Converter upper;
  upper.InputColumnName = "name";
  upper.InputTypeName = "ignored";
  upper.FrameConverter.FieldType = data::FieldTypeNullableInt64;
  upper.FrameConverter.ConverterFunc = [](const Value& v) -> core::Result<Value> {
    // Nulls are passed to the converter too. Without this branch std::get would throw on the null
    // in row two.
    if (data::IsUntypedNull(v)) return Value(std::optional<int64_t>());
    return Value(std::optional<int64_t>(static_cast<int64_t>(std::get<std::string>(v).size())));
  };
  Converter failing;
  failing.InputColumnName = "bad";
  failing.FrameConverter.FieldType = data::FieldTypeNullableString;
  failing.FrameConverter.ConverterFunc = [](const Value&) -> core::Result<Value> {
    return core::NewError("custom failure");
  };

  // The dynamic converter has an empty column name: the empty-named column keeps its inference.
  FakeRows rows = Fake({{sqldb::FakeColumns({"name", "", "name"}),
                         {{Value(std::string("abc")), Value(int64_t{1}), Value(std::string("z"))},
                          {Value(data::Null{}), Value(int64_t{2}), Value(std::string("zz"))}}}});
  // The dynamic converter stands first here and last in the call further down: its place in the
  // list does not matter.
  FrameResult got = FrameFromRows(rows, -1, {DynamicConverter(), upper});
  ASSERT_TRUE(got.ok()) << got.err.message();
  const data::Frame& f = *got.frame;
  ASSERT_EQ(f.Fields.size(), 3u);
  EXPECT_EQ(f.Fields[0]->Type(), data::FieldTypeNullableInt64);
  EXPECT_EQ(Column(f, 0),
            (std::vector<Value>{std::optional<int64_t>(3), std::optional<int64_t>()}));
  EXPECT_EQ(f.Fields[1]->Name, "");
  EXPECT_EQ(f.Fields[1]->Type(), data::FieldTypeNullableFloat64);
  // Duplicate names are allowed here and each gets the match.
  EXPECT_EQ(f.Fields[2]->Name, "name");
  EXPECT_EQ(Column(f, 2),
            (std::vector<Value>{std::optional<int64_t>(1), std::optional<int64_t>(2)}));

  // The integer would pass inference without trouble, so the error can only come from the matched
  // converter. It reaches the caller unchanged.
  FakeRows bad = Fake({{sqldb::FakeColumns({"bad"}), {{Value(int64_t{1})}}}});
  FrameResult failed = FrameFromRows(bad, -1, {failing, DynamicConverter()});
  EXPECT_EQ(failed.err.message(), "custom failure");
  EXPECT_EQ(failed.frame, nullptr);
}

TEST_P(FrameFromRowsDynamic, ResultSetsEndInOneFrame) {
  // The first set has only a null, so the inference carries on into the second, where 1.5 chooses
  // float. The null before it and the integer 7 after it both follow that choice.
  FakeRows rows = Fake({{sqldb::FakeColumns({"v"}), {{Value(data::Null{})}}},
                        {sqldb::FakeColumns({"v"}), {{Value(1.5)}}},
                        {sqldb::FakeColumns({"v"}), {{Value(int64_t{7})}}}});
  FrameResult got = FrameFromRows(rows, -1, {DynamicConverter()});
  ASSERT_TRUE(got.ok()) << got.err.message();
  EXPECT_EQ(Column(*got.frame, 0), (std::vector<Value>{OptD(), OptD(1.5), OptD(7.0)}));
}

// Whatever the block size, the frame (or the error) is the one of a row-by-row conversion: every
// cell type, nulls anywhere, boxed kinds, and a later result set with other kinds.
TEST_P(FrameFromRowsDynamic, BlocksConvertAsRowByRow) {
  const data::Time t0 = data::Time::FromUTC(2024, 1, 1).In(7200);
  auto rowOf = [&](int i) {
    // Makes the whole row null for i = 1, 4, 7 and 10.
    const bool null = i % 3 == 1;
    auto cell = [null](Value v) { return null ? Value(data::Null{}) : std::move(v); };
    // The shift by 40 gives numbers beyond 32 bits, up to 10 * 2^40, which a double still holds
    // exactly. The quarters and halves are exact as well, so the columns can be compared for
    // equality.
    return std::vector<Value>{cell(Value(int32_t{i})),
                              cell(Value(int64_t{i} << 40)),
                              cell(Value(i * 0.25)),
                              cell(Value(i % 2 == 0)),
                              cell(Value(t0.Add(int64_t{i} * 1000000000))),
                              cell(Value(data::Bytes{"b" + std::to_string(i)})),
                              cell(Value(std::string("t") + std::to_string(i))),
                              cell(Value(static_cast<uint8_t>(i))),
                              cell(Value(static_cast<float>(i) / 2))};
  };
  std::vector<std::vector<Value>> first, second;
  // rowOf(1) would be all null, so the second row repeats row 0. The null rows of this set are
  // then at indices 4, 7 and 10.
  for (int i = 0; i < 11; ++i) first.push_back(rowOf(i == 1 ? 0 : i));
  // The same columns with other kinds: integers where floats were, floats where integers were.
  for (int i = 0; i < 5; ++i) {
    auto row = rowOf(i);
    // These two cells are replaced even in rows that rowOf made null, so i32 and f64 have no nulls
    // in the second set.
    row[0] = Value(i * 1.5);
    row[2] = Value(int32_t{i});
    second.push_back(std::move(row));
  }
  const auto columns =
      sqldb::FakeColumns({"i32", "i64", "f64", "bool", "time", "bytes", "text", "u8", "f32"});
  std::vector<FakeResultSet> sets = {{columns, first}, {columns, second}};

  // The sets are copied, since the same data is needed again below. No block size is given, so
  // these rows are read one by one and serve as the reference.
  FakeRows byRow(sets);
  FrameResult want = FrameFromRows(byRow, -1, {DynamicConverter()});
  ASSERT_TRUE(want.ok()) << want.err.message();
  FakeRows rows = Fake(sets);
  FrameResult got = FrameFromRows(rows, -1, {DynamicConverter()});
  ASSERT_TRUE(got.ok()) << got.err.message();
  ASSERT_EQ(got.frame->Fields.size(), want.frame->Fields.size());
  // 11 rows of the first set and 5 of the second.
  EXPECT_EQ(got.frame->Rows(), 16u);
  for (size_t k = 0; k < want.frame->Fields.size(); ++k) {
    SCOPED_TRACE(want.frame->Fields[k]->Name);
    EXPECT_EQ(got.frame->Fields[k]->Type(), want.frame->Fields[k]->Type());
    EXPECT_EQ(Column(*got.frame, k), Column(*want.frame, k));
  }
  // Two fixed values, so that the test does not rest on comparing two conversions with each other
  // alone. Index 11 is the first row of the second set, where i32 holds the float 0 * 1.5.
  EXPECT_EQ(Column(*got.frame, 3)[0], Value(OptS("true")));
  EXPECT_EQ(Column(*got.frame, 0)[11], Value(OptD(0.0)));
}

// Columns convert one after the other inside a block; the error must still be the one of the
// earliest failing row, and within that row of the first failing column.
TEST_P(FrameFromRowsDynamic, FirstFailingCellInRowOrderWins) {
  const data::Time t = data::Time::FromUTC(2024, 1, 1);
  struct Case {
    std::string label;
    std::vector<std::vector<Value>> rows;
    std::string wantError;
  };
  // Row one settles both columns, so rows two and three are converted after inference and share a
  // block if the size allows. In the first case a column-wise pass meets the bad n in row three
  // before the bad t in row two, yet the t error must win.
  const std::vector<Case> cases = {
      {"later column fails in an earlier row",
       {{Value(int64_t{1}), Value(t)},
        {Value(int64_t{2}), Value(std::string("late"))},
        {Value(std::string("x")), Value(t)}},
       "expected time input but got type string for value \"late\""},
      {"both fail in one row",
       {{Value(int64_t{1}), Value(t)},
        {Value(int64_t{2}), Value(t)},
        {Value(std::string("x")), Value(int64_t{3})}},
       "expected int or float input but got type string for value \"x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRows rows = Fake({{sqldb::FakeColumns({"n", "t"}), c.rows}});
    FrameResult got = FrameFromRows(rows, -1, {DynamicConverter()});
    EXPECT_EQ(got.err.message(), c.wantError);
    EXPECT_EQ(got.frame, nullptr);
  }
}

// ---- typed path ------------------------------------------------------------------------------

ColumnType Col(std::string name, std::string dbType, ScanKind kind,
               std::optional<bool> nullable = std::nullopt) {
  // Leaving nullable out means that nullability is not reported, which is different from false:
  // MakeScanRow then chooses a nullable converter.
  return ColumnType{std::move(name), std::move(dbType), kind, nullable};
}

TEST(MakeScanRow, FirstMatchingConverterWinsElseTheDefault) {
  Converter byName;
  byName.Name = "by name";
  byName.InputColumnName = "special";
  // No column has this type name, so a match can only come from the column name.
  byName.InputTypeName = "NEVER";
  byName.FrameConverter.FieldType = data::FieldTypeNullableString;
  Converter byType;
  byType.Name = "by type";
  byType.InputTypeName = "VARCHAR";
  byType.InputScanType = ScanKind::NullString;
  byType.FrameConverter.FieldType = data::FieldTypeNullableString;
  Converter byRegex;
  byRegex.Name = "by regex";
  // Equals none of the type names below, so this converter can match only through its regex.
  byRegex.InputTypeName = "-";
  byRegex.InputTypeRegex = std::make_shared<const re2::RE2>("INT");
  byRegex.FrameConverter.FieldType = data::FieldTypeNullableInt64;

  std::vector<ColumnType> types = {
      Col("special", "VARCHAR", ScanKind::String),  // name beats the later type match
      Col("v", "VARCHAR", ScanKind::String),        // exact type name
      Col("i", "BIGINTEGER", ScanKind::NullInt64),  // regex anywhere in the type name
      Col("d", "DATE", ScanKind::Int64, false),     // no match, not nullable
      Col("e", "DATE", ScanKind::Int64),            // no match, nullability not reported
  };
  // There is one name more than there are types. The extra column has no type to go by and gets
  // the string converter.
  std::vector<std::string> names = {"special", "v", "i", "d", "e", "extra"};
  auto rc = MakeScanRow(types, names, {byName, byType, byRegex});
  ASSERT_TRUE(rc.ok()) << rc.error().message();
  ASSERT_EQ(rc->Converters.size(), 6u);
  std::vector<std::string> gotNames;
  for (const auto& c : rc->Converters) gotNames.push_back(c.Name);
  // d is reported as not nullable and gets a plain int64 converter. e has the same type without
  // that report, so it gets the nullable one, which can take a null if one comes.
  EXPECT_EQ(gotNames, (std::vector<std::string>{
                          "by name", "by type", "by regex", "Default converter for d",
                          "NULLABLE int64 converter", "[interface {}] String converter"}));
  EXPECT_EQ(rc->Row.Columns, names);
  // Scan kinds: the converter's InputScanType, else the column's own kind.
  EXPECT_EQ(rc->Row.Types,
            (std::vector<ScanKind>{ScanKind::String, ScanKind::NullString, ScanKind::NullInt64,
                                   ScanKind::Int64, ScanKind::NullInt64, ScanKind::NullString}));
  // The chosen converter also carries the type of its column, which ConvertWithColumn can use
  // later.
  EXPECT_EQ(rc->Converters[2].column.DatabaseTypeName, "BIGINTEGER");
  // The index counts from 0, so 5 is the last of the six converters and 6 is out of range.
  EXPECT_TRUE(rc->hasConverter(5));
  EXPECT_FALSE(rc->hasConverter(6));

  // An empty type name matches an empty database type name.
  Converter empty;
  empty.Name = "empty";
  auto rc2 = MakeScanRow({Col("x", "", ScanKind::Int64)}, {"x"}, {empty});
  ASSERT_TRUE(rc2.ok());
  EXPECT_EQ(rc2->Converters[0].Name, "empty");
}

TEST(MakeScanRow, RejectsDuplicateNames) {
  // The names alone are enough to fail; no types or converters are needed. The indices in the
  // message count from 0.
  auto rc = MakeScanRow({}, {"a", "b", "a"}, {});
  ASSERT_FALSE(rc.ok());
  EXPECT_EQ(rc.error().message(),
            "duplicate column names are not allowed, found identical name \"a\" at column "
            "indices 0 and 2");
  // The same check is reached through FrameFromRows when no dynamic converter is given. The set
  // has no rows, so the columns alone cause the error.
  FakeRows rows({{sqldb::FakeColumns({"a", "a"}), {}}});
  FrameResult got = FrameFromRows(rows, -1, {});
  EXPECT_EQ(got.err.message(),
            "duplicate column names are not allowed, found identical name \"a\" at column "
            "indices 0 and 1");
  EXPECT_EQ(got.frame, nullptr);
}

std::vector<FakeResultSet> TypedSets(std::vector<int> counts) {
  std::vector<FakeResultSet> sets;
  // Runs on across the sets, so counts {2, 1} give ids 0 and 1 in the first set and 2 in the
  // second. A count of 0 gives a set with columns but no rows.
  int next = 0;
  for (int n : counts) {
    FakeResultSet s;
    s.columns = {Col("id", "BIGINT", ScanKind::Int64, false),
                 Col("label", "TEXT", ScanKind::NullString)};
    for (int i = 0; i < n; ++i, ++next) {
      // Even ids get the label r and the id, odd ones a null: r0, null, r2.
      s.rows.push_back({Value(int64_t{next}),
                        Value(OptS(next % 2 ? std::nullopt : OptS("r" + std::to_string(next))))});
    }
    sets.push_back(std::move(s));
  }
  return sets;
}

TEST(FrameFromRowsTyped, ConvertsRowsWithTheChosenConverters) {
  FakeRows rows(TypedSets({2, 1}));
  FrameResult got = FrameFromRows(rows, -1, {});
  ASSERT_TRUE(got.ok()) << got.err.message();
  const data::Frame& f = *got.frame;
  ASSERT_EQ(f.Fields.size(), 2u);
  EXPECT_EQ(f.Fields[0]->Name, "id");
  EXPECT_EQ(f.Fields[0]->Type(), data::FieldTypeInt64);
  EXPECT_EQ(f.Fields[1]->Type(), data::FieldTypeNullableString);
  // id is not nullable, so its cells are plain int64 values and not optionals. The third value
  // comes from the second set, which is appended to the same frame.
  EXPECT_EQ(Column(f, 0), (std::vector<Value>{int64_t{0}, int64_t{1}, int64_t{2}}));
  EXPECT_EQ(Column(f, 1), (std::vector<Value>{OptS("r0"), OptS(), OptS("r2")}));
}

TEST(FrameFromRowsTyped, RowLimitAddsOneNoticeWhenRowsRemain) {
  const std::string text = "Results have been limited to 2 because the SQL row limit was reached";
  struct Case {
    std::string label;
    std::vector<int> sets;
    int64_t limit;
    size_t wantRows;
    bool wantNotice;
  };
  // With {2, 3} and limit 2 the limit is met just as the first set ends, and no notice is added.
  // With {1, 3} one row of the second set is taken and two are left, so there is one. The empty
  // set in {2, 0, 3} does not end the reading, which gives 5 rows.
  const std::vector<Case> cases = {
      {"five rows, limit two", {5}, 2, 2, true},
      {"exactly two rows", {2}, 2, 2, false},
      {"limit reached at the end of a set", {2, 3}, 2, 2, false},
      {"limit reached in a later set", {1, 3}, 2, 2, true},
      {"limit zero", {3}, 0, 0, true},
      {"limit zero, empty", {0}, 0, 0, false},
      {"negative reads everything", {2, 0, 3}, -1, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRows rows(TypedSets(c.sets));
    FrameResult got = FrameFromRows(rows, c.limit, {});
    ASSERT_TRUE(got.ok()) << got.err.message();
    EXPECT_EQ(got.frame->Rows(), c.wantRows);
    if (!c.wantNotice) {
      EXPECT_EQ(got.frame->Meta, nullptr);
      // Meta is null in this case, so the checks below must not be reached.
      continue;
    }
    ASSERT_NE(got.frame->Meta, nullptr);
    ASSERT_EQ(got.frame->Meta->Notices.size(), 1u);
    EXPECT_EQ(got.frame->Meta->Notices[0].Severity, data::NoticeSeverityWarning);
    EXPECT_EQ(got.frame->Meta->Notices[0].Text,
              c.limit == 0 ? "Results have been limited to 0 because the SQL row limit was "
                             "reached"
                           : text);
  }
}

TEST(FrameFromRowsTyped, Failures) {
  const core::Error broken = core::NewError("connection lost");
  Converter failing;
  failing.InputColumnName = "id";
  failing.FrameConverter.FieldType = data::FieldTypeInt64;
  failing.FrameConverter.ConverterFunc = [](const Value& v) -> core::Result<Value> {
    // The ids start at 0, so the first row converts and the second fails. The row already
    // converted must not come back as a partial frame.
    if (std::get<int64_t>(v) == 1) return core::NewError("no ones");
    return v;
  };

  ScanFailingRows scanFails(TypedSets({3}), 2, core::NewError("scan broke"));
  FrameResult got = FrameFromRows(scanFails, -1, {});
  EXPECT_EQ(got.err.message(), "scan broke");
  EXPECT_EQ(got.frame, nullptr);

  FakeRows convFails(TypedSets({3}));
  got = FrameFromRows(convFails, -1, {failing});
  EXPECT_EQ(got.err.message(), "no ones");
  EXPECT_EQ(got.frame, nullptr);

  auto sets = TypedSets({2});
  // The error is raised after the set's two rows have been delivered, so unlike the two failures
  // above it leaves the frame in place.
  sets[0].errAfterRows = broken;
  FakeRows iterFails(std::move(sets));
  got = FrameFromRows(iterFails, -1, {});
  EXPECT_TRUE(core::Is(got.err, broken));
  ASSERT_NE(got.frame, nullptr);
  EXPECT_EQ(got.frame->Rows(), 2u);
}

TEST(Append, ConvertsAWholeRowOrNothing) {
  Converter withColumn;
  withColumn.FrameConverter.FieldType = data::FieldTypeNullableString;
  // Always fails, so a successful Append proves that ConvertWithColumn is preferred when both
  // functions are set.
  withColumn.FrameConverter.ConverterFunc = [](const Value&) -> core::Result<Value> {
    return core::NewError("not used when ConvertWithColumn is set");
  };
  withColumn.FrameConverter.ConvertWithColumn = [](const Value& v,
                                                   const ColumnType& col) -> core::Result<Value> {
    return Value(OptS(col.Name + "=" + std::get<std::string>(v)));
  };
  // Set by hand because MakeScanRow is not used here. The name differs from the field name "a", so
  // the result "c=x" shows that the converter is given its own column and not the field.
  withColumn.column.Name = "c";
  Converter second = NullInt64Converter;

  std::vector<Converter> converters = {withColumn, second};
  // Names and converters belong together by position, and each field takes its type from its
  // converter.
  auto frame = NewFrame({"a", "b"}, converters);
  ASSERT_EQ(frame->Fields.size(), 2u);
  EXPECT_EQ(frame->Fields[1]->Name, "b");

  std::vector<Value> row = {Value(std::string("x")), Value(std::optional<int64_t>(5))};
  // An empty error is false, so success means that the call returns nothing.
  ASSERT_FALSE(Append(*frame, row, converters));
  EXPECT_EQ(frame->At(0, 0), Value(OptS("c=x")));

  // One value against two converters is refused, and the length checks at the end show that
  // nothing was added by it.
  core::Error err = Append(*frame, std::vector<Value>{Value(std::string("y"))}, converters);
  EXPECT_EQ(err.message(), "the number of rows must match the number of converters");

  // The second value fails: the first is not appended either.
  Converter refuses;
  refuses.FrameConverter.FieldType = data::FieldTypeNullableInt64;
  refuses.FrameConverter.ConverterFunc = [](const Value&) -> core::Result<Value> {
    return core::NewError("refused");
  };
  std::vector<Converter> failingSecond = {withColumn, refuses};
  EXPECT_EQ(Append(*frame, row, failingSecond).message(), "refused");
  // Both fields still hold just the row from the first call. Had x been appended before the second
  // value was refused, the fields would differ in length and later rows would no longer line up.
  EXPECT_EQ(frame->Fields[0]->Len(), 1u);
  EXPECT_EQ(frame->Fields[1]->Len(), 1u);
}

}  // namespace
}  // namespace orbiq::sqlutil
