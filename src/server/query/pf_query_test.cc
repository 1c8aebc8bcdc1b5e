// The process search builder: filters to query id, FROM entries, condition
// text, formatted text and flags, byte for byte; the refusals with their
// codes and log lines; the case-insensitive option in processes of its own.
#include "server/query/pf_query.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/query/qzfilter.h"
#include "support/process_search_cases.h"
#include "support/qztest.h"
#include "server/support/qzlog.h"

namespace {

// The program directory of this test program: server.ini names a home whose
// qzsystem.ini does not exist, so the case-insensitive option is off here.
// Local time is fixed (UTC+9, no daylight saving) for the day ranges.
class BuilderEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    dir_ = new qztest::TempDir();
    qztest::WriteFile(dir_->file("server.ini"), "[SERVER]\nHOME=" + dir_->path() + "/home\n");
    // A child started by RunChild gets its own directory in CORVANE and must keep it; replacing it
    // here would switch its case-insensitive setting off again.
    if (std::getenv("QZ_CASE_CHILD") == nullptr) setenv("CORVANE", dir_->path().c_str(), 1);
    // POSIX writes the offset with the opposite sign, so JST-9 is nine hours ahead of UTC. tzset
    // makes the C library take it up before the first date is converted.
    setenv("TZ", "JST-9", 1);
    tzset();
  }
  void TearDown() override { delete dir_; }
  // Reached from outside by DebugLinesWhileTheSwitchFileExists, which puts its switch file into
  // this directory.
  qztest::TempDir* dir_ = nullptr;
};
// The test framework takes ownership of the environment and deletes it; the pointer is kept only
// so that a test can get at the directory.
testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new BuilderEnvironment);

using qzcases::F;
using qzcases::K;
using qzcases::kOrder;
using qzcases::SearchCase;
using qzcases::Sub;

// Turns a null into "~", so that an absent text and an empty one stay different in the
// comparisons.
std::string Text(const char* t) { return t ? t : "~"; }

// A copy of what one parse left behind. The strings are copies because the builder they come from
// is gone once Build returns.
struct Built {
  std::uint32_t rc;
  std::int32_t id;
  std::string from;
  std::string script;
  std::string formatted;
  std::string flags;  // archive, location, reserved, row check, max rows, client SQL
};

Built Build(const std::string& filter, bool firstAnd = true) {
  CPFQuery q("QZM0000001");
  // Must precede Parse, which reads the setting when it writes the first condition.
  q.SetIsFirstAND(firstAnd);
  Built b;
  b.rc = q.Parse(filter.c_str());
  b.id = q.GetQueryID();
  b.from = Text(q.GetFromQuery());
  b.script = Text(q.GetScriptQuery());
  b.formatted = q.GetFormattedQuery();
  b.flags = std::string(q.IsLocationArchive() ? "A" : "-") + q.GetLocation() + (q.IsReservedWord() ? "R" : "-") +
            (q.IsCheckRowCount() ? "C" : "-") + std::to_string(q.GetMaxRowCount()) + (q.HasClientSQL() ? "S" : "-");
  return b;
}

// Runs cases that have to parse and compares each result in full. Expected values use the same "~"
// for an absent text as Text does.
void Check(const std::vector<SearchCase>& cases) {
  for (const SearchCase& c : cases) {
    // Names the case in each failure message, since all cases share the same lines of code.
    SCOPED_TRACE(c.what);
    Built b = Build(c.filter);
    EXPECT_EQ(b.rc, 0u);
    EXPECT_EQ(b.id, c.id);
    EXPECT_EQ(b.from, c.from);
    EXPECT_EQ(b.script, c.script);
    EXPECT_EQ(b.flags, c.flags);
    // The formatted text: FROM entries, character 11, conditions.
    std::string formatted;
    // With neither FROM entries nor conditions the formatted text is empty and lacks even the
    // separator. If only one of them is there, the separator still stands, so a reader can split
    // the text at it.
    if (c.from != "~" || c.script != "~") formatted = (c.from == "~" ? "" : c.from) + "\v" + (c.script == "~" ? "" : c.script);
    // A monitor search puts its extra columns in front of a separator of their own, so its
    // formatted text is compared in PortalMonitorColumnsAndExtraColumns.
    if (c.id != QZ_QUERYID_MONITOR_SEARCH) {
      EXPECT_EQ(b.formatted, formatted);
    }
  }
}

// The case tables of these three tests hold filters that must succeed; filters that must fail are
// listed in RefusalsWithTheirCodesAndLogLines.
TEST(ProcessSearch, FieldTypesAndOperators) { Check(qzcases::FieldCases()); }

TEST(ProcessSearch, FeatureKeysAndOrdering) { Check(qzcases::FeatureCases()); }

TEST(ProcessSearch, SubFilters) { Check(qzcases::SubFilterCases()); }

// With firstAnd off the text opens with AND, so that it can follow conditions the caller has
// written. The activity key {1,('R')} splits into at.actseq = 1 and at.state in ('R'), next to the
// join of at with the process.
TEST(ProcessSearch, CallersWithConditionsOfTheirOwn) {
  Built b = Build(F(K("NAME", "E", "a") + Sub("VARIABLE", "VARIABLE",
                                                K("VARIABLETYPE", "E", "S") + K("VARIABLENAME", "E", "v")) +
                    K("ACTIVITYSEQUENCE", "E", "{1,('R')}")),
                  false);
  // An assertion and not an expectation: after a refusal the texts would only add confusing
  // differences.
  ASSERT_EQ(b.rc, 0u);
  EXPECT_EQ(b.script,
            " AND\n  a.name = 'a' AND exists (select 1 from (select * from rlvntdata where valuetype = 'S' AND scope = "
            "'I') c where a.procid = c.procid AND c.rlvntdataname = 'v') AND at.procid = a.procid AND at.actseq = 1 "
            "AND at.state in ('R')" +
                kOrder);
}

// Good and bad extra columns are mixed on purpose: "IS'x", "IS" and "DS Bad" add nothing, yet
// Parse still returns 0 and the four good ones keep their order within their lists.
TEST(ProcessSearch, PortalMonitorColumnsAndExtraColumns) {
  CPFQuery q("QZM0000001");
  ASSERT_EQ(q.Parse(F(K("FILTERTYPE", "E", "QJMONITOR") + K("COLUMNS", "E", "a.name; a.state,creator") +
                      K("RLVNTDATALIST", "E", "isAmount") + K("RLVNTDATALIST", "E", "inTotal") +
                      K("RLVNTDATALIST", "E", "IS#arr.1") + K("RLVNTDATALIST", "E", "IS'x") +
                      K("RLVNTDATALIST", "E", "IS") + K("CUSTOMATTRIBUTELIST", "E", "dsColour") +
                      K("CUSTOMATTRIBUTELIST", "E", "DS Bad") + K("NAME", "LIKE", "a%"))
                        .c_str()),
            0u);
  EXPECT_EQ(q.GetQueryID(), 1150);
  EXPECT_TRUE(q.IsVistrelMonitor());
  EXPECT_TRUE(q.IsReservedWord());
  // The column list comes back as it was given, with both kinds of separator.
  EXPECT_STREQ(q.GetColumnsQuery(), "a.name; a.state,creator");
  EXPECT_EQ(q.GetFromQuery(), nullptr);
  // Three parts in this order: extra columns, FROM entries, conditions. No table was added, so the
  // two separators stand side by side. The type N column calls the variant whose name ends in N,
  // and '#arr.1' gets an alias without '#' and '.'.
  EXPECT_EQ(std::string(q.GetFormattedQuery()),
            ", $$QZ_GET_RLVNTDATAVALUE(a.procid, 'I', 'S', 'Amount') as ISAmount\n"
            ", $$QZ_GET_RLVNTDATAVALUEN(a.procid, 'I', 'N', 'Total') as INTotal\n"
            ", $$QZ_GET_RLVNTDATAVALUE(a.procid, 'I', 'S', '#arr.1') as IS_arr_1\n"
            ", $$QZ_GET_CUSTOMATTRVALUE(a.procid, 0, 'D', 'S', 'Colour') as DSColour\n"
            "\v\v a.name like 'a%'" +
                kOrder);

  // The smallest monitor search: with no columns and no conditions the two separators and the sort
  // order remain.
  CPFQuery empty("QZM0000001");
  ASSERT_EQ(empty.Parse(F(K("FILTERTYPE", "E", "QJMONITOR")).c_str()), 0u);
  EXPECT_EQ(std::string(empty.GetFormattedQuery()), "\v\v" + kOrder);
  EXPECT_EQ(empty.GetColumnsQuery(), nullptr);

  // The work-item lists read the activity of each row.
  char* list = nullptr;
  // The list starts as a null pointer with length 0, and the first append allocates it; that is
  // why it is freed below.
  ULONG len = 0;
  ASSERT_EQ(q.MakeCustomAttributeList(true, "as_Due", &list, &len), 0u);
  EXPECT_STREQ(list, ", $$QZ_GET_CUSTOMATTRVALUE(a.procid, c.actseq, 'A', 'S', '_Due') as AS_Due\n");
  VyFree(list);
}

// Client SQL is kept as written, and its parameters take the place of the FROM entries, with each
// '^' turned into the separator.
TEST(ProcessSearch, UserDefinedSQL) {
  CPFQuery q("QZM0000001");
  ASSERT_EQ(q.Parse(F(K("SQL", "E", "select a.procid from procs a where a.name = '%s' and a.state = '$$FolderAuthBoth'") +
                      K("SQLPARAMETERS", "E", "x^y^"))
                        .c_str()),
            0u);
  // Client SQL leaves the id at the 0 of a fresh builder, so an id of 0 alone does not mean that a
  // parse failed.
  EXPECT_EQ(q.GetQueryID(), 0);
  EXPECT_STREQ(q.GetScriptQuery(),
               "select a.procid from procs a where a.name = '%s' and a.state = '$$FolderAuthBoth'");
  // The '^' at the end of "x^y^" closes the last parameter and opens no further one.
  EXPECT_STREQ(q.GetFromQuery(), "x\vy");
  EXPECT_TRUE(q.HasClientSQL());
  EXPECT_EQ(q.GetLocation(), 'I');

  CPFQuery three("QZM0000001");
  ASSERT_EQ(three.Parse(F(K("SQL", "E", "SELECT 1") + K("SQLPARAMETERS", "E", "a^^b")).c_str()), 0u);
  // An empty parameter between two '^' keeps its place; dropping it would shift the ones behind
  // it.
  EXPECT_STREQ(three.GetFromQuery(), "a\v\vb");

  CPFQuery none("QZM0000001");
  // An SQL key with an empty value is accepted, but sets no statement and does not count as client
  // SQL.
  ASSERT_EQ(none.Parse(F("<KEY NAME=\"SQL\" OPERATOR=\"E\" VALUE=\"\"/>").c_str()), 0u);
  EXPECT_EQ(none.GetScriptQuery(), nullptr);
  EXPECT_FALSE(none.HasClientSQL());
}

// Calls GetSearchLocation on filters directly, without Parse, so that only the choice of the
// location is under test.
TEST(ProcessSearch, SearchLocationOfUserDefinedSQL) {
  CPFQuery q("QZM0000001");
  CQZFilters monitor(F(K("FILTERTYPE", "E", "QJMONITOR") + K("ORPROCESSDEFINITIONID", "E", "(1001,I)(1002,A)")).c_str());
  EXPECT_EQ(q.GetSearchLocation(monitor), 'B');
  CQZFilters inst(F(K("FILTERTYPE", "E", "QJMONITOR") + K("ORPROCDEFFOLDERID", "E", "(5,I )")).c_str());
  // The blank behind the letter in "(5,I )" does not matter.
  EXPECT_EQ(q.GetSearchLocation(inst), 'I');
  CQZFilters arch(F(K("FILTERTYPE", "E", "QJMONITOR") + K("ORARCHIVEFOLDERID", "E", "3")).c_str());
  EXPECT_EQ(q.GetSearchLocation(arch), 'A');
  CQZFilters both(F(K("FILTERTYPE", "E", "QJMONITOR") + K("ORPROCESSDEFINITIONID", "E", "(1,B)")).c_str());
  EXPECT_EQ(q.GetSearchLocation(both), 'B');
  CQZFilters plain(F(K("ORARCHIVEFOLDERID", "E", "3")).c_str());
  // The same archive folder key gave A above. Without FILTERTYPE QJMONITOR it has no say and the
  // location is I.
  EXPECT_EQ(q.GetSearchLocation(plain), 'I');
}

// Pins down the state before the first parse, then the returned lengths of the text builders, the
// operator names and the field lookup.
TEST(ProcessSearch, FreshBuilderAndTables) {
  CPFQuery q("QZM00000012345");
  EXPECT_EQ(q.GetQueryID(), 0);
  EXPECT_FALSE(q.IsLocationArchive());
  EXPECT_EQ(q.GetScriptQuery(), nullptr);
  // The OR group starts out with its opening text already in place, which explains the length
  // returned by AddORQuery further down.
  EXPECT_STREQ(q.GetORScriptQuery(), " AND (");
  EXPECT_EQ(q.GetColumnsQuery(), nullptr);
  EXPECT_EQ(q.GetFromQuery(), nullptr);
  EXPECT_TRUE(q.IsFirstAND());
  EXPECT_TRUE(q.IsFirstOR());
  EXPECT_FALSE(q.IsReservedWord());
  EXPECT_TRUE(q.IsCheckRowCount());
  EXPECT_EQ(q.GetMaxRowCount(), -1);
  EXPECT_EQ(q.GetLocation(), '?');
  EXPECT_FALSE(q.IsVistrelMonitor());
  EXPECT_EQ(std::string(q.GetFormattedQuery()), "");

  // The result is the length of all FROM entries so far: nine characters of "procdef d" and two
  // more that go with an entry.
  EXPECT_EQ(q.AddTable("procdef d"), 11);
  // Adding a table again is no error: the text stays the same and its length is returned, so
  // callers need not keep track of what they have added.
  EXPECT_EQ(q.AddTable("procdef d"), 11);
  EXPECT_EQ(q.AddTable("d"), 11);  // contained already
  EXPECT_EQ(q.AddTable(""), 11);
  // Two characters in the script, and the flag for the first AND drops, so that a later condition
  // is joined with AND.
  EXPECT_EQ(q.AddQuery(" x"), 2);
  EXPECT_FALSE(q.IsFirstAND());
  // The six characters of " AND (" plus the three of "(y)".
  EXPECT_EQ(q.AddORQuery("(y)"), 9);
  EXPECT_FALSE(q.IsFirstOR());

  // The FROM entries never pass their buffer.
  std::string big(6000, 'x');
  // 11 characters so far, two for the entry and 6000 of its own make 6013.
  EXPECT_EQ(q.AddTable(big.c_str()), 6013);
  // This would need 6013 + 2 + 200 = 6215 characters. A full buffer gives -1, the negative result
  // that MakeCustomAttributeQuery tests for.
  EXPECT_EQ(q.AddTable(std::string(200, 'y').c_str()), -1);
  // The entry that did not fit is left out whole; no part of it was copied.
  EXPECT_EQ(std::string(q.GetFromQuery()).size(), 6013u);

  // The same size as the operator buffers in the sub-filter methods.
  char op[32];
  // Short and long names are both accepted, in either case. Several names may share one operator,
  // and "ned" yields the marker NOTEQUALDATE, which the sub-filters replace with a day range.
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
           {"e", "="}, {"Equal", "="}, {"ne", "<>"}, {"GreaterThanEqual", ">="}, {"lessthan", "<"},
           {"except", "not like"}, {"ISNOT", "is not"}, {"ned", "NOTEQUALDATE"}, {"StartWith", "like"}}) {
    ASSERT_EQ(CPFQuery::GetOperator(in, op), 0u) << in;
    EXPECT_STREQ(op, out) << in;
  }
  // Filters name their operators in words; the SQL sign itself is not accepted.
  EXPECT_EQ(CPFQuery::GetOperator("=", op), std::uint32_t{E_INVALIDFILTEROPERATOR});

  const _FieldInfo* field = nullptr;
  ASSERT_EQ(q.GetProcsFieldName("state", &field), 0u);
  // Compares addresses and not contents: the lookup has to return the entry of the table itself.
  // The index ties this test to the order of g_FieldInfo, so moving entries there means changing
  // it here.
  EXPECT_EQ(field, &g_FieldInfo[18]);
  ASSERT_EQ(q.GetProcsFieldName("CUSTOMCONDITION", &field), 0u);
  EXPECT_EQ(field, &g_FieldInfo[45]);
  // This key belongs to the portal monitor and is not in the list of ordinary columns.
  EXPECT_EQ(q.GetProcsFieldName("ORINSTFOLDERID", &field), std::uint32_t{E_INVALIDFIELDNAME});

  EXPECT_EQ(CPFQuery::CheckDateValue("2004/01/05"), 1);
  // Dashes are turned into slashes by DateValue before the check; the check itself does not take
  // them.
  EXPECT_EQ(CPFQuery::CheckDateValue("2004-01-05"), 0);
  EXPECT_EQ(CPFQuery::CheckDateValue(""), 0);
  EXPECT_EQ(CPFQuery::CheckDateValue(nullptr), 0);
}

// One filter that must fail, with the code Parse returns and a piece of the log that shows which
// check stopped it, since many checks share a code.
struct Refusal {
  const char* what;
  std::string filter;
  std::uint32_t rc;
  std::string line;  // a log line the refusal writes
};

TEST(ProcessSearch, RefusalsWithTheirCodesAndLogLines) {
  // Shared by the number cases. With type N, LIKE ends at "Operator does not compare numbers",
  // while GT gets further and ends at the check of the value.
  const std::string typeN = K("VARIABLETYPE", "E", "N");
  // Neighbouring rows often stop at successive checks. For NED on a date variable, "soon" fails on
  // its characters, while "2004/13/45" has the right characters and slashes and fails only when
  // the day is built. Rows that differ in the position of the bad key show that a sub-filter fails
  // as a whole either way. The long values exceed the different buffers, each with its own
  // message.
  const std::vector<Refusal> cases = {
      {"empty filter", "", E_INVALIDARGUMENT, "19000 = E_INVALIDARGUMENT"},
      {"unknown key", F(K("FOO", "E", "1")), E_INVALIDFIELDNAME,
       "szPropertiesName [FOO] is NOT found from the field list"},
      {"key without name", F("<KEY OPERATOR=\"E\" VALUE=\"1\"/>"), E_INVALIDFIELDNAME, "19003 = E_INVALIDFIELDNAME"},
      {"unknown operator", F(K("NAME", "=", "x")), E_INVALIDFILTEROPERATOR,
       "szOperator = [=], This must be one of 'E', 'GE', 'GT', ..."},
      {"feature key without operator", F("<KEY NAME=\"SORTKEY\" VALUE=\"ID asc\"/>"), E_INVALIDFILTEROPERATOR,
       "19014 = E_INVALIDFILTEROPERATOR"},
      {"key without value", F("<KEY NAME=\"NAME\" OPERATOR=\"E\"/>"), E_INVALIDFILTERVALUE,
       "19058 = E_INVALIDFILTERVALUE"},
      {"number that is no number", F(K("ID", "E", "5 or 1=1")), E_INVALIDFILTERVALUE, "Value is no number"},
      {"negative number", F(K("ID", "GT", "-1")), E_INVALIDFILTERVALUE, "Value is no number"},
      {"number list with a word", F(K("ID", "IN", "1,2) or (1=1")), E_INVALIDFILTERVALUE, "IN takes a list of numbers"},
      {"text list unquoted", F(K("NAME", "IN", "('a', b)")), E_INVALIDFILTERVALUE, "IN takes ('item', ...)"},
      {"text list with an expression", F(K("NAME", "IN", "('a' || 'b')")), E_INVALIDFILTERVALUE,
       "IN takes ('item', ...)"},
      {"IS with a value", F(K("NAME", "IS", "'x'")), E_INVALIDFILTERVALUE, "IS and ISNOT take only NULL"},
      {"NED at the top level", F(K("CREATIONDATE", "NED", "2004/01/05")), E_INVALIDFILTEROPERATOR,
       "NED is for date values of a sub-filter"},
      {"state list mixing locations", F(K("STATE", "IN", "('R','C')")), E_INVALIDFILTERVALUE,
       "19058 = E_INVALIDFILTERVALUE"},
      {"state with another operator", F(K("STATE", "LIKE", "R%")), E_INVALIDFILTEROPERATOR,
       "19014 = E_INVALIDFILTEROPERATOR"},
      {"state NE with no letter", F(K("STATE", "NE", "'")), E_INVALIDFILTERVALUE, "STATE NE takes a state letter"},
      {"variable key at the top level", F(K("VARIABLENAME", "E", "x")), QZ_ERROR_INVALID_FILTERXML,
       "You must use a sub-filter to search data related to a process variable or application."},
      {"custom-attribute value at the top level", F(K("VALUE", "E", "x")), QZ_ERROR_INVALID_FILTERXML,
       "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {"monitor key in an ordinary search", F(K("ORINSTFOLDERID", "E", "3")), E_INVALIDFIELDNAME,
       "szPropertiesName [ORINSTFOLDERID] is NOT found from the field list"},
      {"custom condition closing the parenthesis", F(K("CUSTOMCONDITION", "E", "1=1) OR (1=1")),
       QZ_ERROR_INVALID_FILTERXML, "Client SQL closes more than it opened"},
      {"custom condition with ';'", F(K("CUSTOMCONDITION", "E", "1=1; delete from procs")),
       QZ_ERROR_INVALID_FILTERXML, "Client SQL is one statement without ';'"},
      {"custom condition with a comment", F(K("CUSTOMCONDITION", "E", "1=1 --")), QZ_ERROR_INVALID_FILTERXML,
       "Client SQL may not hold comments"},
      {"custom condition with a block comment", F(K("CUSTOMCONDITION", "E", "1=1 /* x")),
       QZ_ERROR_INVALID_FILTERXML, "Client SQL may not hold comments"},
      {"custom condition with a dollar quote", F(K("CUSTOMCONDITION", "E", "$$($$) OR true OR ($$)$$")),
       QZ_ERROR_INVALID_FILTERXML, "Client SQL may not hold '$' outside literals"},
      {"custom condition with an open quote", F(K("CUSTOMCONDITION", "E", "a.name = 'x")),
       QZ_ERROR_INVALID_FILTERXML, "Client SQL has an open quote"},
      {"custom condition with a backslash", F(K("CUSTOMCONDITION", "E", "a.name = E'\\'' ")),
       QZ_ERROR_INVALID_FILTERXML, "Client SQL may not hold a backslash"},
      {"custom condition left open", F(K("CUSTOMCONDITION", "E", "(1=1")), QZ_ERROR_INVALID_FILTERXML,
       "Client SQL leaves a parenthesis open"},
      {"custom condition with IN", F(K("CUSTOMCONDITION", "IN", "('a')")), E_INVALIDFILTEROPERATOR,
       "CUSTOMCONDITION takes no IN or NE"},
      {"sort direction", F(K("SORTKEY", "E", "Name sideways")), E_INVALIDFILTERVALUE,
       "SORTKEY direction must be asc or desc"},
      {"sort property that is no column", F(K("SORTKEY", "E", "a.name+1 asc")), E_INVALIDFILTERVALUE,
       "SORTKEY property is no column"},
      {"sort key with no direction at all", F(K("SORTKEY", "E", "Name")), E_INVALIDFILTERVALUE,
       "SORTKEY names no property with a direction"},
      {"monitor columns that are no columns", F(K("FILTERTYPE", "E", "QJMONITOR") + K("COLUMNS", "E", "a.name, 1+1")),
       E_INVALIDFILTERVALUE, "COLUMNS takes column names separated by ',' or ';'"},
      {"activity sequence without braces", F(K("ACTIVITYSEQUENCE", "E", "3,('R')")), E_INVALIDFILTERVALUE,
       "ACTIVITYSEQUENCE takes {sequence,('state',...)}"},
      {"activity sequence that is no number", F(K("ACTIVITYSEQUENCE", "E", "{3 or 1=1,('R')}")),
       E_INVALIDFILTERVALUE, "ACTIVITYSEQUENCE takes {sequence,('state',...)}"},
      {"activity states unquoted", F(K("ACTIVITYSEQUENCE", "E", "{3,(R)}")), E_INVALIDFILTERVALUE,
       "ACTIVITYSEQUENCE takes {sequence,('state',...)}"},
      {"variable sub-filter of one key", F(Sub("VARIABLE", "VARIABLE", K("VARIABLENAME", "E", "v"))),
       QZ_ERROR_INVALID_FILTERXML, "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {"variable key without a sub-filter", F(K("VARIABLE", "E", "x")), QZ_ERROR_INVALID_FILTERXML,
       "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {"a failing last key fails the sub-filter", F(Sub("VARIABLE", "VARIABLE", typeN + K("VARIABLEVALUE", "LIKE", "1%"))),
       E_INVALIDFILTERVALUE, "Operator does not compare numbers"},
      {"a failing first key fails the sub-filter too",
       F(Sub("VARIABLE", "VARIABLE", K("NOSUCHKEY", "E", "1") + K("VARIABLENAME", "E", "v"))), E_INVALIDFIELDNAME,
       "szPropertiesName [NOSUCHKEY] is NOT found from the field list"},
      {"an unknown operator fails the sub-filter",
       F(Sub("VARIABLE", "VARIABLE", K("VARIABLENAME", "ABOUT", "v") + K("VARIABLEVALUE", "E", "1"))),
       E_INVALIDFILTEROPERATOR, "19014 = E_INVALIDFILTEROPERATOR"},
      {"NED on a string variable", F(Sub("VARIABLE", "VARIABLE", K("VARIABLETYPE", "E", "S") + K("VARIABLEVALUE", "NED", "2004/01/05"))),
       E_INVALIDFILTEROPERATOR, "NED is for date values"},
      {"NED with no date", F(Sub("VARIABLE", "VARIABLE", K("VARIABLETYPE", "E", "D") + K("VARIABLEVALUE", "NED", "soon"))),
       E_INVALIDFILTERVALUE, "NED takes year/month/day"},
      {"NED with no such day", F(Sub("VARIABLE", "VARIABLE", K("VARIABLETYPE", "E", "D") + K("VARIABLEVALUE", "NED", "2004/13/45"))),
       E_INVALIDFILTERVALUE, "Date value names no day"},
      {"number variable range with no number", F(Sub("VARIABLE", "VARIABLE", typeN + K("VARIABLEVALUE", "GT", "1 or 1=1"))),
       E_INVALIDFILTERVALUE, "Value is no number"},
      {"type P value too short", F(Sub("VARIABLE", "VARIABLE", K("VARIABLETYPE", "E", "P") + K("VARIABLEVALUE", "E", "ab"))),
       E_INVALIDFILTERVALUE, "A type P value has at least three characters"},
      {"unknown scope", F(Sub("VARIABLE", "VARIABLE", K("VARIABLESCOPE", "E", "X") + K("VARIABLENAME", "E", "v"))),
       E_INVALIDFILTERVALUE, "VARIABLESCOPE is G, I or D"},
      {"value type that is no letter", F(Sub("VARIABLE", "VARIABLE", K("VARIABLETYPE", "E", "'") + K("VARIABLENAME", "E", "v"))),
       E_INVALIDFILTERVALUE, "VARIABLETYPE is a value type letter"},
      {"application IN on a number", F(Sub("APPDEFINITION", "APPDEFINITION", K("APPDEFINITIONID", "IN", "(1,2)"))),
       E_INVALIDFILTERVALUE, "IN on a number field"},
      {"custom attribute of two keys", F(Sub("CUSTOMATTRIBUTE", "C", K("OBJECTTYPE", "E", "D") + K("VALUETYPE", "E", "S"))),
       QZ_ERROR_INVALID_FILTERXML, "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {"custom attribute without object type",
       F(Sub("CUSTOMATTRIBUTE", "C", K("VALUETYPE", "E", "S") + K("VALUENAME", "E", "n") + K("VALUE", "E", "v"))),
       QZ_ERROR_INVALID_FILTERXML, "Object Type missing 1324"},
      {"custom attribute without value type",
       F(Sub("CUSTOMATTRIBUTE", "C", K("OBJECTTYPE", "E", "D") + K("VALUENAME", "E", "n") + K("VALUE", "E", "v"))),
       QZ_ERROR_INVALID_FILTERXML, "Value Type missing 1324"},
      {"custom attribute object name of another object",
       F(Sub("CUSTOMATTRIBUTE", "C", K("OBJECTTYPE", "E", "X") + K("VALUETYPE", "E", "S") + K("OBJECTNAME", "E", "n"))),
       E_INVALIDFILTERVALUE, "OBJECTNAME needs object type D, A or T"},
      {"a condition longer than its buffer", F(K("NAME", "E", std::string(4100, 'n'))), E_INVALIDFILTERVALUE,
       "Condition too long"},
      {"a value longer than its buffer", F(K("NAME", "E", std::string(6200, 'n'))), E_INVALIDFILTERVALUE,
       "Filter value too long"},
      {"monitor columns longer than their buffer",
       F(K("FILTERTYPE", "E", "QJMONITOR") + K("COLUMNS", "E", std::string(6145, 'c'))), E_INVALIDFILTERVALUE,
       "COLUMNS takes column names"},
      {"sort key without value", F("<KEY NAME=\"SORTKEY\" OPERATOR=\"E\"/>"), E_INVALIDFILTERVALUE,
       "19058 = E_INVALIDFILTERVALUE"},
      {"SQL that is not a select", F(K("SQL", "E", "delete from procs")), QZ_ERROR_INVALID_FILTERXML,
       "Client SQL must be one SELECT"},
      {"SQL that makes a table", F(K("SQL", "E", "select a.procid into temp t from procs a")),
       QZ_ERROR_INVALID_FILTERXML, "Client SQL must be one SELECT"},
      {"SQL of two statements", F(K("SQL", "E", "select 1; select 2")), QZ_ERROR_INVALID_FILTERXML,
       "Client SQL is one statement without ';'"},
      {"SQL with a marker outside a monitor search", F(K("SQL", "E", "select 1 from procs a where 1=1 $$FolderAuthBoth")),
       QZ_ERROR_INVALID_FILTERXML, "Client SQL may not hold '$' outside literals"},
      {"monitor SQL without a marker", F(K("FILTERTYPE", "E", "QJMONITOR") + K("SQL", "E", "select a.procid from procs a")),
       QZ_ERROR_INVALID_FILTERXML, "A portal monitor statement needs a folder-authority marker"},
      {"monitor SQL with the marker only inside a literal",
       F(K("FILTERTYPE", "E", "QJMONITOR") + K("SQL", "E", "select '$$FolderAuthBoth' from procs a")),
       QZ_ERROR_INVALID_FILTERXML, "A portal monitor statement needs a folder-authority marker"},
      {"SQL parameters longer than their buffer",
       F(K("SQL", "E", "select 1") + K("SQLPARAMETERS", "E", std::string(6145, 'p'))), E_INVALIDFILTERVALUE,
       "SQLPARAMETERS too long"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh builder for each row, so that nothing from the row before can lead to the expected
    // result.
    CPFQuery q("QZM0000001");
    // The log goes to standard output, so it is captured around the parse alone and handed to the
    // checks as one text.
    testing::internal::CaptureStdout();
    std::uint32_t rc = q.Parse(c.filter.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.rc);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    // Refuse and the direct calls of QZ_LOG_CODE write the number with its name, as in "19058 =
    // E_INVALIDFILTERVALUE", and that line is asked for here in addition to the row's own. The row
    // for the empty filter already expects it as its line.
    if (c.rc != E_INVALIDARGUMENT) {
      const std::string named = std::to_string(c.rc) + " = " + QZErrorName(c.rc);
      // The two "missing" refusals in MakeCustomAttributeQuery put the number into their own
      // message and do not log it with its name.
      if (c.line.find("missing") == std::string::npos) {
        EXPECT_NE(out.find(named), std::string::npos) << out;
      }
    }
    // No query id may be chosen by a filter that was refused, whichever key failed.
    EXPECT_EQ(q.GetQueryID(), 0);
  }
}

// A refused sub-filter adds nothing: the conditions before it stay as they
// were and no query id is chosen.
TEST(ProcessSearch, ARefusedSubFilterAddsNothing) {
  // The ID key has already written its condition when the sub-filter fails on the operator ABOUT.
  // VARIABLENAME before it was fine, but its text was held in a local string and is dropped with
  // the rest.
  CPFQuery q("QZM0000001");
  testing::internal::CaptureStdout();
  EXPECT_EQ(q.Parse(F(K("ID", "E", "1") + Sub("VARIABLE", "VARIABLE",
                                                K("VARIABLENAME", "E", "v") + K("VARIABLEVALUE", "ABOUT", "x")))
                        .c_str()),
            std::uint32_t{E_INVALIDFILTEROPERATOR});
  // Ends the capture; the log of this refusal is not under test here.
  testing::internal::GetCapturedStdout();
  // Neither an AND nor a started exists (select ...) has been left behind, and the sort order of a
  // successful parse is absent.
  EXPECT_STREQ(q.GetScriptQuery(), " a.procid = 1");
}

// Depends on the time zone set in BuilderEnvironment: local midnight of 5 January at UTC+9 is
// 15:00 UTC on the day before, and the day ends at 14:59:59 UTC. The date is given without leading
// zeros on purpose.
TEST(ProcessSearch, DayRangesOfLocalDays) {
  char from[20];
  char to[20];
  ASSERT_EQ(CPFQuery::GetDayTimeString("2004/1/5", from, to), 0u);
  EXPECT_STREQ(from, "2004/01/04 15:00:00");
  EXPECT_STREQ(to, "2004/01/05 14:59:59");
  testing::internal::CaptureStdout();
  EXPECT_EQ(CPFQuery::GetDayTimeString("", from, to), std::uint32_t{E_INVALIDFILTERVALUE});
  // One slash only: the digits and the slash are acceptable characters, but the day is missing.
  EXPECT_EQ(CPFQuery::GetDayTimeString("2004/01", from, to), std::uint32_t{E_INVALIDFILTERVALUE});
  testing::internal::GetCapturedStdout();
}

// ---- the case-insensitive option, each setting in a process of its own ----

// Runs in the child only: parses twice and prints the two condition texts.
TEST(CaseInsensitiveChild, PrintsConditions) {
  // In an ordinary run this test has nothing to do. Only RunChild sets the variable, and it reads
  // the printed lines afterwards.
  if (std::getenv("QZ_CASE_CHILD") == nullptr) GTEST_SKIP() << "runs in the child of CaseInsensitiveOption";
  // The first filter brings out the upper-case forms marked type 1 to 4 with top-level keys, the
  // second those marked type 6 and 8 with variable keys.
  for (const std::string& filter :
       {F(K("NAME", "E", "abc") + K("FOLDERNAME", "E", "abc") + K("DESCRIPTION", "LIKE", "%a_b%") +
          K("INITIATORNAME", "NE", "o'x") + K("NAME", "IN", "('a','b')")),
        F(Sub("VARIABLE", "VARIABLE", K("VARIABLETYPE", "E", "S") + K("VARIABLENAME", "E", "nm") +
                                          K("VARIABLEVALUE", "GT", "vv") + K("VARIABLEVALUE", "EXCEPT", "x%")))}) {
    CPFQuery q("QZM0000001");
    ASSERT_EQ(q.Parse(filter.c_str()), 0u);
    // The brackets mark both ends of the text, so the parent also notices characters added in
    // front or behind.
    std::printf("SCRIPT[%s]\n", q.GetScriptQuery());
  }
}

// Starts this same program again with a home directory whose qzsystem.ini holds the given text,
// and returns what the child printed. A new process is needed because the option is read once per
// process.
std::string RunChild(const std::string& systemIni) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.path() + "\n");
  // An empty text means no file at all, which is a case of its own next to a file without the
  // setting.
  if (!systemIni.empty()) {
    std::filesystem::create_directories(dir.path() + "/system");
    qztest::WriteFile(dir.file("system/qzsystem.ini"), systemIni);
  }
  // readlink does not end the path with a zero; the cleared array and the length one short of its
  // size provide it.
  char self[4096] = {0};
  EXPECT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // Copied into a string, because the setenv below may overwrite or free the memory that getenv
  // points to.
  const std::string saved = std::getenv("CORVANE") ? std::getenv("CORVANE") : "";
  setenv("CORVANE", dir.path().c_str(), 1);
  // The child inherits both variables. This one makes it run the skipped test and leaves the
  // CORVANE set above untouched in SetUp.
  setenv("QZ_CASE_CHILD", "1", 1);
  int status = qztest::RunAndWait({self, "--gtest_filter=CaseInsensitiveChild.*"}, dir.file("out.txt"));
  // Removed at once, so that the parent does not pass for a child in what it runs next.
  unsetenv("QZ_CASE_CHILD");
  setenv("CORVANE", saved.c_str(), 1);
  EXPECT_EQ(status, 0);
  // Read before the function returns, as the directory object goes out of scope with it.
  return qztest::ReadFile(dir.file("out.txt"));
}

// Counts every place where the text occurs. The search goes on one character further and not
// behind the match, so overlapping places would count too.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CaseInsensitiveOption, ReadAndLoggedOncePerProcess) {
  // Four of the five conditions are raised to upper case on both sides; FOLDERNAME is not and
  // keeps 'abc'. In the LIKE value the '_' gets a '!' in front and an escape clause, so that it
  // stands for itself, while '%' stays a wildcard.
  const std::string on1 =
      "SCRIPT[ /* type 3 */ upper(a.name) = 'ABC' AND\n  a.foldername = 'abc' AND\n  /* type 4 */ upper(a.dscpt) "
      "like '%A!_B%' escape '!' AND\n  ( /* type 2 */ upper(a.creatorname) <> 'O''X' OR a.creatorname is null) "
      "AND\n  /* type 1 */ upper(a.name) in ('A','B') order by a.creationdtime desc]";
  // Two blanks at the start, as no AND is needed there. EXCEPT becomes "not like" and also takes
  // rows without a value.
  const std::string on2 =
      "SCRIPT[  exists (select 1 from (select * from rlvntdata where valuetype = 'S' AND scope = 'I') c where "
      "a.procid = c.procid AND /* type 8 */ upper(c.rlvntdataname) = 'NM' AND /* type 8 */ upper(c.value) > 'VV' AND "
      "( /* type 6 */ upper(c.value) not like 'X%' OR c.value is null)) order by a.creationdtime desc]";
  // The same filter as the first text, with the option off: the values keep their case, and
  // neither upper() nor the type remarks appear.
  const std::string off1 =
      "SCRIPT[ a.name = 'abc' AND\n  a.foldername = 'abc' AND\n  a.dscpt like '%a!_b%' escape '!' AND\n  "
      "(a.creatorname <> 'o''x' OR a.creatorname is null) AND\n  a.name in ('a','b') order by a.creationdtime desc]";
  // Section, name and value are taken in either case, but TRUE is the only value that switches the
  // option on. "yes", a missing entry and a missing file all leave it off.
  struct {
    const char* ini;
    bool on;
  } cases[] = {
      {"[SEARCH]\nOracleCaseInsensitiveSearch=TRUE\n", true},
      {"[search]\noraclecaseinsensitivesearch=true\n", true},
      {"[SEARCH]\nOracleCaseInsensitiveSearch=FALSE\n", false},
      {"[SEARCH]\nOracleCaseInsensitiveSearch=yes\n", false},
      {"[OTHER]\nx=1\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    const std::string out = RunChild(c.ini);
    const std::string line =
        std::string("qzsystem.ini [SEARCH] OracleCaseInsensitiveSearch=") + (c.on ? "TRUE" : "FALSE");
    // The child parses two filters with a builder each, and still the setting is logged a single
    // time.
    EXPECT_EQ(Count(out, line), 1u) << out;
    if (c.on) {
      EXPECT_NE(out.find(on1), std::string::npos) << out;
      EXPECT_NE(out.find(on2), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(off1), std::string::npos) << out;
    }
  }
}

}  // namespace

namespace {

// The switch is the mere existence of a file in the program directory, so it can be turned on and
// off while the process runs, as this test does.
TEST(ProcessSearch, DebugLinesWhileTheSwitchFileExists) {
  // The cast is valid because g_env was created as a BuilderEnvironment; the framework's base type
  // does not know dir_.
  const std::string flag = static_cast<BuilderEnvironment*>(g_env)->dir_->file("_DEBUG_QZSDBUT");
  qztest::WriteFile(flag, "");
  CPFQuery q("QZM0000001");
  testing::internal::CaptureStdout();
  EXPECT_EQ(q.Parse(F(K("ID", "E", "1")).c_str()), 0u);
  CPFQuery bad("QZM0000001");
  // A refused parse has to write its END line too, here with the code 19000, so that each START in
  // the log has a matching end.
  EXPECT_EQ(bad.Parse(""), std::uint32_t{E_INVALIDARGUMENT});
  std::string out = testing::internal::GetCapturedStdout();
  // Removed before the checks, so that the second half of this test runs without it.
  std::remove(flag.c_str());
  EXPECT_NE(out.find("CPFQuery::Parse() START"), std::string::npos) << out;
  EXPECT_NE(out.find("Not Vistrel Monitor query."), std::string::npos) << out;
  EXPECT_NE(out.find("CPFQuery::Parse() = 0 END"), std::string::npos) << out;
  EXPECT_NE(out.find("CPFQuery::Parse() = 19000 END"), std::string::npos) << out;
  // Without the file the builder is silent.
  CPFQuery quiet("QZM0000001");
  testing::internal::CaptureStdout();
  EXPECT_EQ(quiet.Parse(F(K("ID", "E", "1")).c_str()), 0u);
  // Compared with the empty string and not merely searched for debug lines: a successful parse
  // writes nothing at all.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
