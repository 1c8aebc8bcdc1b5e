/*
 * Builds small one-page record sets in memory and checks filtering, merging and appending on them,
 * without a database connection. MakeSet encodes literal rows into a result and hands it to a
 * CDRecordSet; Column then walks the visible records and returns one column as texts, so a check
 * compares plain lists. The filter cases share one set, case after case, while each merge case
 * builds its own pair of sets. Column leaves the cursor where its walk ended, so a test that looks
 * at a single record moves to it first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"

namespace {

// Rows given to MakeSet without a column list need five values in this order. Only id is not
// nullable, so the tests can fill the others with kNull.
const std::vector<FIELDINFO> kCols = {
    MakeFieldInfo("id", DBFT_INTEGER, 4, 0, false),
    MakeFieldInfo("status", DBFT_CHAR, 1, 0, true),
    MakeFieldInfo("name", DBFT_VARCHAR, 20, 0, true),
    MakeFieldInfo("amount", DBFT_FLOAT, 12, 2, true),
    MakeFieldInfo("n", DBFT_INTEGER, 4, 0, true),
};

using Row = std::vector<DBValue>;
// A null pointer becomes NULL, while "" is passed on as a text, so a row can be given either.
DBValue T(const char* t) { return t ? DBValue::Text(t) : DBValue::Null(); }
DBValue N(std::int32_t n) { return DBValue::Number(n); }
const DBValue kNull = DBValue::Null();

// A record set holding the rows (one page).
std::unique_ptr<CDRecordSet> MakeSet(const std::vector<Row>& rows,
                                     const std::vector<FIELDINFO>& cols = kCols) {
  auto rs = MakeEmptyResult(cols);
  std::string bytes;
  for (const Row& r : rows) EncodeRow(cols, r, &bytes);
  // Room for at least one row is asked for, so an empty set has a buffer too; its counts below
  // still say 0.
  ResizeRows(rs.get(), static_cast<std::uint32_t>(std::max<std::size_t>(rows.size(), 1)));
  std::memcpy(rs->lpszCurrentBuff.data(), bytes.data(), bytes.size());
  // With 3 rows the three totals are 3, the page ends at record 3 and there is one page; with no
  // rows all of these are 0.
  rs->ulRecordCnt = rs->ulTotalRecordCnt = rs->ulTotalRecordCntExceptSkip =
      static_cast<std::uint32_t>(rows.size());
  rs->ulEndRecordNo = rs->ulRecordCnt;
  rs->ulTotalPageCnt = rows.empty() ? 0 : 1;
  // release() gives the result up to the record set, which is built without a connection.
  return std::make_unique<CDRecordSet>(nullptr, rs.release());
}

// Values of a column over the visible records, "-" for NULL.
std::vector<std::string> Column(CDRecordSet& r, const char* col) {
  std::vector<std::string> out;
  // A first move that fails ends in an empty list, the same answer as for a set where no record is
  // visible.
  if (r.MoveFirst() != 0) return out;
  while (!r.GetEOF()) {
    const char* v = r.GetFields()->GetItem(col)->GetValue();
    out.push_back(v ? v : "-");
    if (r.MoveNext() != 0) break;
  }
  return out;
}

using V = std::vector<std::string>;

TEST(RecordSetFilter, ConditionsKeepMatchingRecordsAndBadTextsRemoveTheFilter) {
  // NULLs are spread over the columns so that the cases show a NULL failing the conditions on its
  // column: record 4 is in no status result, record 3 in no name or n result and record 5 in no
  // amount result.
  auto r = MakeSet({
      {N(1), T("R"), T("xabcx"), T("10.5"), N(5)},
      {N(2), T("W"), T("abc"), T("11"), N(10)},
      {N(3), T("R"), kNull, T("9.25"), kNull},
      {N(4), kNull, T("zzz"), T("100"), N(20)},
      {N(5), T("R"), T("ab"), kNull, N(-3)},
  });
  const V all = {"1", "2", "3", "4", "5"};
  // Text values stand between vertical tabs, numbers stand bare. Amounts compare by value: 9.25
  // passes "<= 10.5", though as a text it would sort after it. Conditions written one after the
  // other must all hold: status R leaves 1, 3 and 5, and the name condition then leaves 1.
  struct Case {
    const char* filter;
    std::uint32_t rc;
    V ids;
  } cases[] = {
      {"status = \vR\v", 0, {"1", "3", "5"}},
      {"amount > 10.5", 0, {"2", "4"}},
      {"amount <= 10.5", 0, {"1", "3"}},
      {"amount =-1", QZ_DB_INVALID_FILTER_OPERATOR, all},  // the minus joins the operator
      {"amount = -1", QZ_DB_INVALID_FILTER_VALUE, all},
      {"name like \vabc\v", 0, {"1", "2"}},
      {"n like 3", 0, {"1", "2", "4", "5"}},  // always true on numbers, but not for NULL
      {"status = \vR\v  NAME like \vabc\v", 0, {"1"}},
      {"Status=\vR\v\tn<10", 0, {"1", "5"}},
      {"n >= 10", 0, {"2", "4"}},
      {"n <> 10", 0, {"1", "4", "5"}},
      {"n < 10", 0, {"1", "5"}},  // a negative value is below 10
      {"n = 20", 0, {"4"}},
      {"name >= \vabc\v", 0, {"1", "2", "4"}},
      {"name < \vabc\v", 0, {"5"}},
      {"bogus = 1", QZ_DB_NOT_EXIST_COLUMNNAME, all},
      {"n_x = 1", QZ_DB_INVALID_FILTER_OPERATOR, all},  // names are letters and digits
      {"name == \vabc\v", QZ_DB_INVALID_FILTER_OPERATOR, all},
      {"name abc", QZ_DB_INVALID_FILTER_OPERATOR, all},
      {"name = abc", QZ_DB_INVALID_FILTER_VALUE, all},
      {"name = \vabc", QZ_DB_INVALID_FILTER_VALUE, all},
      {"n = 5x", QZ_DB_INVALID_FILTER_VALUE, all},
      {"n =", QZ_DB_INVALID_FILTER_VALUE, all},
      {"n = 5 bogus = 1", QZ_DB_NOT_EXIST_COLUMNNAME, all},
      {"", 0, all},
      {nullptr, 0, all},
  };
  // The set is not rebuilt between cases, so each SetFilter also has to replace the filter before
  // it. "amount <= 10.5" shows two records, and the refused text after it must bring back all
  // five.
  for (const Case& c : cases) {
    const char* shown = c.filter ? c.filter : "<null>";
    EXPECT_EQ(r->SetFilter(c.filter), c.rc) << shown;
    EXPECT_EQ(Column(*r, "id"), c.ids) << shown;
    EXPECT_EQ(r->GetRecordCount(), c.ids.size()) << shown;
  }
  // A value longer than a condition holds is refused, not cut.
  std::string longValue = "name = \v" + std::string(100, 'a') + "\v";
  EXPECT_EQ(r->SetFilter(longValue.c_str()), std::uint32_t(QZ_DB_INVALID_FILTER_VALUE));
  EXPECT_EQ(Column(*r, "id"), all);
}

TEST(RecordSetFilter, FilterAppliesOnTopOfSkipModeAndSurvivesACopy) {
  auto r = MakeSet({{N(1), T("R"), T("a"), kNull, kNull},
                    {N(2), T("R"), T("b"), kNull, kNull},
                    {N(3), T("W"), T("c"), kNull, kNull}});
  ASSERT_EQ(r->Move(2), 0u);
  ASSERT_EQ(r->Delete(), 0u);
  // Record 2 matches this filter but is deleted, and record 3 has status W, so record 1 alone
  // passes both tests.
  ASSERT_EQ(r->SetFilter("status = \vR\v"), 0u);
  EXPECT_EQ(Column(*r, "id"), V({"1"}));
  EXPECT_EQ(r->GetRecordCount(), 1u);
  CDRecordSet copy;
  // The copy gets no SetFilter of its own; the filter has to come over with the assignment.
  copy = *r;
  EXPECT_EQ(Column(copy, "id"), V({"1"}));
}

struct MergeCase {
  const char* what;
  std::vector<Row> first, second;
  const char* orderBy;
  std::uint32_t rc;
  // Expected values of col in merged order; empty when Merge is refused.
  V ids;
  // Cases with equal ids compare name instead, since the ids could not tell which input a record
  // came from.
  const char* col = "id";  // the column whose values are compared
};

Row IdName(std::int32_t id, const char* name, const char* amount = nullptr) {
  return {N(id), kNull, T(name), T(amount), kNull};
}

// Where there is a key, both inputs are already sorted by it and the result has to interleave
// them. With "t.id, t.name desc", (1,b) (2,a) and (1,a) (2,c) give the names b, a, c, a: first id
// 1 with b before a, then id 2 with c before a.
TEST(RecordSetMerge, InterleavesByOrderByColumnsInTheirDirection) {
  const MergeCase cases[] = {
      {"descending integers", {IdName(5, "a"), IdName(3, "b"), IdName(1, "c")},
       {IdName(4, "d"), IdName(2, "e")}, "id desc", 0, {"5", "4", "3", "2", "1"}},
      {"ascending by default", {IdName(1, "a"), IdName(3, "b"), IdName(5, "c")},
       {IdName(2, "d"), IdName(4, "e")}, "t.id", 0, {"1", "2", "3", "4", "5"}},
      {"ascending word", {IdName(-5, "a"), IdName(3, "b")}, {IdName(-7, "d"), IdName(4, "e")},
       " t.ID  ASC ", 0, {"-7", "-5", "3", "4"}},
      {"equal keys: first set first", {IdName(2, "a")}, {IdName(2, "b")}, "id", 0, {"a", "b"}, "name"},
      {"second key decides", {IdName(1, "b"), IdName(2, "a")}, {IdName(1, "a"), IdName(2, "c")},
       "t.id, t.name desc", 0, {"b", "a", "c", "a"}, "name"},
      {"direction on a middle item", {IdName(2, "a"), IdName(1, "b")},
       {IdName(2, "b"), IdName(1, "a")}, "t.id desc, t.name", 0, {"a", "b", "a", "b"}, "name"},
      {"NULL text is the smallest", {IdName(1, nullptr), IdName(2, "b")},
       {IdName(3, ""), IdName(4, "a")}, "name", 0, {"1", "3", "4", "2"}},
      {"numeric column", {IdName(1, "a", "10.5"), IdName(2, "b", "2")},
       {IdName(3, "c", "9.75")}, "amount desc", 0, {"1", "3", "2"}},
      {"one set empty", {}, {IdName(1, "a"), IdName(2, "b")}, "id", 0, {"1", "2"}},
      {"no order-by: appended", {IdName(2, "a")}, {IdName(1, "b")}, "", 0, {"2", "1"}},
      {"unknown key", {IdName(1, "a")}, {IdName(2, "b")}, "t.id, nosuch", QZ_ERROR_INVALID_FIELD_NAME,
       {}},
  };
  for (const MergeCase& c : cases) {
    auto a = MakeSet(c.first);
    auto b = MakeSet(c.second);
    char* text = nullptr;
    // The structure text carries columns but no records, so merged starts empty with the columns
    // of a. The text belongs to the caller and is freed once the set is built.
    ASSERT_EQ(a->GetLocalStructure(&text), 0u);
    CDRecordSet merged(text);
    VyFree(text);
    EXPECT_EQ(merged.Merge(a.get(), b.get(), c.orderBy), c.rc) << c.what;
    EXPECT_EQ(Column(merged, c.col), c.ids) << c.what;
  }
}

TEST(RecordSetMerge, ValuesNullsStatusesAndMismatchesAreHandled) {
  auto a = MakeSet({{N(2), T("R"), T("a"), T("1.25"), kNull}});
  auto b = MakeSet({{N(1), kNull, kNull, kNull, N(-4)}});
  // Only the edit status is set and no value is put, so after the merge the record must have this
  // status while its name is still not dirty.
  ASSERT_EQ(a->SetCurrentStatus(qgEditUpdate), 0u);
  char* text = nullptr;
  ASSERT_EQ(a->GetLocalStructure(&text), 0u);
  CDRecordSet merged(text);
  VyFree(text);
  ASSERT_EQ(merged.Merge(a.get(), b.get(), "id desc"), 0u);
  // With id descending the record of a (2) comes before that of b (1), which gives the order in
  // each pair here.
  EXPECT_EQ(Column(merged, "amount"), V({"1.25", "-"}));
  EXPECT_EQ(Column(merged, "n"), V({"-", "-4"}));
  EXPECT_EQ(Column(merged, "status"), V({"R", "-"}));
  ASSERT_EQ(merged.MoveFirst(), 0u);
  EXPECT_EQ(merged.GetCurrentStatus(), qgEditUpdate);
  EXPECT_FALSE(merged.GetFields()->GetItem("name")->IsDirty());

  // One set alone is copied; none, or different columns, is refused.
  CDRecordSet copy;
  EXPECT_EQ(copy.Merge(nullptr, b.get(), "id"), 0u);
  EXPECT_EQ(Column(copy, "id"), V({"1"}));
  CDRecordSet none;
  EXPECT_EQ(none.Merge(nullptr, nullptr, "id"), std::uint32_t(QZ_INVALID_HANDLE));
  auto other = MakeSet({{N(1), T("x")}}, {MakeFieldInfo("id", DBFT_INTEGER, 4, 0, false),
                                          MakeFieldInfo("name", DBFT_VARCHAR, 20, 0, true)});
  CDRecordSet mismatch;
  EXPECT_EQ(mismatch.Merge(a.get(), other.get(), "id"), std::uint32_t(QZ_INVALID_HANDLE));
}

TEST(RecordSetAppend, AppendsEveryRecordWithDirtyMarksAndStatuses) {
  auto a = MakeSet({{N(1), kNull, T("a"), kNull, kNull}});
  auto b = MakeSet({{N(2), kNull, T("b"), kNull, kNull}, {N(3), kNull, T("c"), kNull, kNull}});
  ASSERT_EQ(b->MoveFirst(), 0u);
  // Putting a value with the dirty argument 1 makes record 2 an updated one, and record 3 is
  // deleted next. Both marks have to reach a.
  ASSERT_EQ(b->GetFields()->GetItem("name")->PutValue("B", 1), 0u);
  ASSERT_EQ(b->MoveNext(), 0u);
  ASSERT_EQ(b->Delete(), 0u);
  *a += *b;
  // The append leaves b in mode 0, which shows deleted records. The test puts a into the same
  // mode, or its copy of record 3 would stay hidden.
  EXPECT_EQ(b->GetNavigateMode(), 0);
  a->SetNavigateMode(0);
  EXPECT_EQ(Column(*a, "name"), V({"a", "B", "c"}));
  ASSERT_EQ(a->Move(2), 0u);
  EXPECT_TRUE(a->GetFields()->GetItem("name")->IsDirty());
  EXPECT_EQ(a->GetCurrentStatus(), qgEditUpdate);
  ASSERT_EQ(a->Move(3), 0u);
  EXPECT_EQ(a->GetCurrentStatus(), qgEditDelete);
  // Different column counts: nothing happens.
  auto narrow = MakeSet({{N(9)}}, {MakeFieldInfo("id", DBFT_INTEGER, 4, 0, false)});
  *a += *narrow;
  EXPECT_EQ(Column(*a, "id"), V({"1", "2", "3"}));
}

}  // namespace
