// The work-item list builder: filters of the three forms to query id,
// parameter text (character 11 shown as '|'), flags, column list, sort key,
// key variables and page statement, byte for byte; the type conditions;
// the refusals; and the run path's template form (no database: the
// statement text only).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/query/db_config.h"
#include "server/query/list_run.h"
#include "server/query/mf_query.h"
#include "server/support/page_info.h"
#include "support/process_search_cases.h"
#include "support/qztest.h"
#include "server/support/qzlog.h"

namespace {

using qzcases::K;
using qzcases::Sub;

// Ten characters, the most a participant id may hold: the refusal test adds one more and gets an
// error. The template test also binds it as the reader's own value.
constexpr const char* kUser = "QZM0000001";
// The state condition most type lists start with. It opens with a blank and AND, so it can be
// appended straight after a separator or another condition.
const std::string kOpen = " AND c.state in ('I','R','P','V')";

// Works on a copy, so the caller's text keeps its real separators. A bar already in the text would
// look the same afterwards, so the cases avoid bars in their input.
std::string Show(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c == '\v') c = '|';
  }
  return out;
}

// Wraps the keys in the order given. Several cases depend on that order, such as a type key that
// follows a key variable, or two COLUMNS keys.
std::string F(const std::string& keys) { return "<FILTER RECORD=\"QZWorkitems\">" + keys + "</FILTER>"; }

// Holds copies of what one builder call returned. The numbers start at 7 or 777, values the cases
// don't expect from the builder, so an output left alone can be told from one set to 0 or 1.
struct Witem {
  std::uint32_t rc = 0;
  ULONG id = 777;
  char dest[QZ_WITEM_SERVERID_SIZE] = {0};
  int checkRow = 7;
  ULONG maxRows = 7;
  int reserved = 7;
  ULONG archive = 7;
  std::string param;
  std::string columns;
  int useSP = 0;
  std::string keyVars;
  // The tilde stands for a sort key that is null and also for one the builder never reached, so a
  // test that sees it knows only that no sort key text came back.
  std::string sortKey = "~";
  std::string pageSQL;
  std::string pageParams;
  CMFQueryParts parts;
};

// Runs the builder with its outputs connected, copies the heap texts into strings and frees them,
// so a test can compare results without owning memory. The page structure is passed only on
// request, because a page statement is handled differently without it.
std::unique_ptr<Witem> Build(const std::string& filter, bool withPage = false) {
  auto w = std::make_unique<Witem>();
  char* columns = nullptr;
  char* param = nullptr;
  ULONG paramLen = 0;
  char* keyVars = nullptr;
  // A value no allocation returns. If it is still there after the call, the builder left before
  // resetting the pointer, and the block further down must neither read nor free it.
  char* sortKey = reinterpret_cast<char*>(1);  // set to null first by the builder
  PAGINATIONINFO page;
  w->rc = CMFQuery::MakeWorkitemQuery(kUser, "QZSVR00001", filter.c_str(), w->dest, &w->checkRow, &w->maxRows,
                                      &w->reserved, &w->archive, &w->id, &columns, &param, &paramLen, &w->useSP,
                                      &keyVars, &sortKey, withPage ? &page : nullptr, &w->parts);
  w->param = Show(param ? param : "");
  // The length excludes the terminator, and a null text must report 0. This is checked on refusals
  // too, since it stands before the test of the return code.
  EXPECT_EQ(paramLen, param ? std::strlen(param) : 0u);
  w->columns = columns ? columns : "";
  w->keyVars = Show(keyVars ? keyVars : "");
  if (sortKey != reinterpret_cast<char*>(1)) {
    w->sortKey = sortKey ? sortKey : "~";
    VyFree(sortKey);
  }
  // These fields are read even when the builder was given no page structure, so the helper relies
  // on a new PAGINATIONINFO starting with null pointers.
  w->pageSQL = page.pszSqlStmt ? page.pszSqlStmt : "";
  // The page parameters are taken by their stated length and not up to a terminator, so a wrong
  // length shows up in the comparison.
  w->pageParams = Show(page.pszParam ? std::string(page.pszParam, page.ulParamLen) : "");
  // The texts belong to the caller after the call, whatever the return code, so they are released
  // before the result is looked at.
  VyFree(columns);
  VyFree(param);
  VyFree(keyVars);
  VyFree(page.pszSqlStmt);
  VyFree(page.pszParam);
  // The builder delivers the same parameters twice, as one text and as parts. Joining the parts
  // must give the text again, or the template form would run another query than the id form. A
  // refused filter is left out of the check.
  if (w->rc == 0) {
    EXPECT_EQ(Show(w->parts.Joined()), w->param);
  }
  return w;
}

// FILTERTYPE selects this form. Groups, departments and role groups share one query id and differ
// in a leading letter, while a person gets an id of its own without a letter. An unusable
// combination isn't an error: it returns 0 with query id 0 and an empty text.
TEST(WorkitemList, ParticipantForm) {
  struct Case {
    const char* what;
    std::string filter;
    ULONG id;
    std::string param;
    int reserved;  // 7: untouched
  } cases[] = {
      {"group", F(K("FILTERTYPE", "E", "USERGROUPWORKITEM") + K("PARTICIPANTID", "E", "g1")), 50080, "G|g1", 7},
      {"group without participant", F(K("FILTERTYPE", "E", "USERGROUPWORKITEM")), 0, "", 7},
      {"self needs no participant", F(K("FILTERTYPE", "E", "selfworkitem")), 50082, "QZM0000001", 1},
      {"a human participant", F(K("FILTERTYPE", "E", "HUMANWORKITEM") + K("PARTICIPANTID", "E", "QZM0000002")), 50082,
       "QZM0000002", 1},
      {"department", F(K("FILTERTYPE", "E", "DEPARTMENTWORKITEM") + K("PARTICIPANTID", "E", "d1")), 50080, "D|d1", 7},
      {"role group", F(K("FILTERTYPE", "E", "ROLEGROUPWORKITEM") + K("PARTICIPANTID", "E", "r1")), 50080, "R|r1", 7},
      {"recallable", F(K("FILTERTYPE", "E", "RECALLABLEWORKITEM") + K("PARTICIPANTID", "E", "x")), 50084,
       "||%s|DummyStringForPrtcpID", 7},
      {"other type", F(K("FILTERTYPE", "E", "OTHER") + K("PARTICIPANTID", "E", "x")), 0, "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = Build(c.filter);
    ASSERT_EQ(w->rc, 0u);
    EXPECT_EQ(w->id, c.id);
    EXPECT_EQ(w->param, c.param);
    EXPECT_EQ(w->reserved, c.reserved);
    // The field started at 7, so 0 shows that the builder writes the archive flag even when the
    // filter has no ISARCHIVE key.
    EXPECT_EQ(w->archive, 0u);
    EXPECT_EQ(w->sortKey, "~");
    // Without MAXNUMOFROWS the row check stays as the caller set it.
    EXPECT_EQ(w->checkRow, 7);
  }
  // The archive flag must reach both the output argument and the parts, as the template form sees
  // only the parts. The participant form adds no SQL text, so the parts report none.
  auto w = Build(F(K("FILTERTYPE", "E", "USERGROUPWORKITEM") + K("PARTICIPANTID", "E", "g1") +
                   K("ISARCHIVE", "E", "true")));
  EXPECT_EQ(w->archive, 1u);
  EXPECT_TRUE(w->parts.IsArchive());
  EXPECT_FALSE(w->parts.HasText());
}

// The most specific key decides the query: a work item wins over an activity, and an activity over
// the process. Server and process id are both required; if either is absent the result is id 0,
// again without an error. Key order doesn't matter, as the work-item row puts the activity before
// the process.
TEST(WorkitemList, SingleProcessForm) {
  const std::string s = K("SERVERID", "E", "QZSVR00002");
  struct Case {
    const char* what;
    std::string filter;
    ULONG id;
    std::string param;
    int reserved;
  } cases[] = {
      {"process", F(s + K("PROCESSID", "E", "9001")), 50086, "QZSVR00002|9001", 7},
      {"activity", F(s + K("PROCESSID", "E", "9001") + K("ACTIVITYSEQUENCE", "E", "3")), 50088, "QZSVR00002|9001|3",
       7},
      {"work item (the activity is ignored)",
       F(s + K("ACTIVITYSEQUENCE", "E", "3") + K("PROCESSID", "E", "9001") + K("WORKITEMSEQUENCE", "E", "2")), 50119,
       "QZSVR00002|9001|2", 1},
      {"no process id", F(s + K("ACTIVITYSEQUENCE", "E", "3")), 0, "", 7},
      {"no server id", F(K("PROCESSID", "E", "9001")), 0, "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = Build(c.filter);
    ASSERT_EQ(w->rc, 0u);
    EXPECT_EQ(w->id, c.id);
    EXPECT_EQ(w->param, c.param);
    EXPECT_EQ(w->reserved, c.reserved);
  }
  // The destination comes from the filter's SERVERID and not from the server passed to the
  // builder, which is QZSVR00001. The upper-case TRUE sets the same archive flag as the lower-case
  // value in the participant test.
  auto w = Build(F(s + K("PROCESSID", "E", "9001") + K("ISARCHIVE", "E", "TRUE")));
  EXPECT_STREQ(w->dest, "QZSVR00002");
  EXPECT_EQ(w->archive, 1u);
}

TEST(WorkitemList, TypeConditions) {
  // Twenty bytes take the 19 characters of a time and its terminator, which the length check below
  // confirms.
  char from[20] = {0};
  char to[20] = {0};
  uGetGMTOneDay(from, to);
  // The bounds depend on the day of the run, so the expected text is put together here and can't
  // be a literal.
  const std::string today =
      kOpen + " AND c.deadlinedtime >= '" + from + "' and c.deadlinedtime <= '" + to + "'";
  // Participant letters merge in list order: one gives an equals, several give an IN. Without the
  // delegater type they are joined to issurrogater = 'F'; with it, they are ORed with issurrogater
  // = 'T' in parentheses. The order also matters for states: PARTIALTYPE first drops the
  // open-state condition, whereas ALLFOLDER first keeps it and adds the narrower state. Unknown
  // names and empty entries add nothing.
  struct Case {
    const char* types;
    std::string conditions;
  } cases[] = {
      {"MYFOLDER, MYUSERGROUPFOLDER", kOpen + " AND v.prtcptype in ('U', 'G') AND v.issurrogater = 'F'"},
      {"MYFOLDER", kOpen + " AND v.prtcptype = 'U' AND v.issurrogater = 'F'"},
      {"MYDELEGATERFOLDER", kOpen + " AND v.issurrogater = 'T'"},
      {"MYDEPARTMENTFOLDER,MYDELEGATERFOLDER", kOpen + " AND (v.prtcptype = 'D' OR v.issurrogater = 'T')"},
      {"MYROLEGROUPFOLDER, MYDELEGATERFOLDER, MYFOLDER",
       kOpen + " AND (v.prtcptype in ('R', 'U') OR v.issurrogater = 'T')"},
      {"PARTIALTYPE, ALLFOLDER", " AND c.state = 'P'"},
      {"ALLFOLDER, PARTIALTYPE", kOpen + " AND c.state = 'P'"},
      {"OVERDUETYPE", " AND c.state = 'V'"},
      {"URGENTTYPE", kOpen + " AND c.urgent = 'T'"},
      {" alltype ,", kOpen},
      {"TODAYDEADLINETYPE", today},
      {"NOSUCHTYPE, ,", ""},
      {"RECALLABLEWORKITEM", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types);
    char* text = nullptr;
    ULONG len = 0;
    int sp = 0;
    ASSERT_EQ(CMFQuery::MakeWorkitemType(c.types, &sp, &text, &len), 0u);
    // A null text and an empty one count as the same here, since both mean that the types add no
    // condition.
    EXPECT_EQ(text ? std::string(text) : std::string(), c.conditions);
    EXPECT_EQ(sp, 0);
    VyFree(text);
  }
  // The stored-procedure type sets its flag; the bounds of today are in
  // the stored form of work-item times.
  int sp = 0;
  char* text = nullptr;
  ULONG len = 0;
  ASSERT_EQ(CMFQuery::MakeWorkitemType("GetWorkitemBySP", &sp, &text, &len), 0u);
  EXPECT_EQ(sp, 1);
  VyFree(text);
  EXPECT_EQ(std::strlen(from), 19u);
  EXPECT_EQ(from[4], '/');
  EXPECT_EQ(to[7], '/');
  // Blanks around the name and its case are ignored, but the whole name must match: MYFOLDERS is
  // not taken for MYFOLDER. An unknown name and a null pointer both give 0.
  EXPECT_EQ(CMFQuery::GetWorkitemType("  mydepartmentfolder\t"), 'D');
  EXPECT_EQ(CMFQuery::GetWorkitemType("MYFOLDERS"), 0);
  EXPECT_EQ(CMFQuery::GetWorkitemType("getworkitembysp"), 'C');
  EXPECT_EQ(CMFQuery::GetWorkitemType(nullptr), 0);
}

// FILTERTYPEEX selects this form. Its parameter text has the extra columns before the first
// separator and the conditions after it, so a filter without variable columns starts with a bare
// separator.
TEST(WorkitemList, ExtendedForm) {
  const std::string t = K("FILTERTYPEEX", "E", "MYFOLDER");
  // The condition text that MYFOLDER yields. It comes first in the condition part, and every other
  // key adds to its end.
  const std::string mine = kOpen + " AND v.prtcptype = 'U' AND v.issurrogater = 'F'";
  // The participant row shows the order of two steps: g'1234567890 is first cut to ten characters,
  // g'12345678, and only then is the quote doubled. Doubling first would let the cut split the
  // pair. Definition folders widen the definition condition with an OR, and a client condition
  // replaces the definition condition altogether, wherever its key stands.
  struct Case {
    const char* what;
    std::string filter;
    ULONG id;
    std::string param;
  } cases[] = {
      {"types", F(t), 0, "|" + mine},
      {"participant id cut and quoted", F(t + K("USERGROUPID", "E", "g'1234567890")), 0,
       "|" + mine + " AND c.prtcp = 'g''12345678'"},
      {"client condition in parentheses", F(t + K("USERQUERY", "E", "a.name = 'x' or a.name = 'y'")), 0,
       "|" + mine + " AND (a.name = 'x' or a.name = 'y')"},
      {"a leading AND of the client is dropped", F(t + K("USERQUERY", "E", " AND a.name = 'x'")), 0,
       "|" + mine + " AND ( a.name = 'x')"},
      {"definitions and activities", F(t + K("DEFINITIONANDACTIVITY", "E", "{101,1,2},{102}")), 0,
       "|" + mine + " AND ((a.orgprocdefid = 101 and b.actseq in (1,2)) OR (a.orgprocdefid = 102))"},
      {"definitions and activities in definition folders",
       F(t + K("PROCDEFFOLDERID", "E", "(30, 31)") + K("DEFINITIONANDACTIVITY", "E", "{101}")), 0,
       "|" + mine +
           " AND ((a.orgprocdefid in (select orgprocdefid from procdef d where d.fldrid in (30, 31))) "
           " OR ((a.orgprocdefid = 101))) "},
      {"the client condition wins over definitions",
       F(t + K("DEFINITIONANDACTIVITY", "E", "{101}") + K("USERQUERY", "E", "1 = 1")), 0,
       "|" + mine + " AND (1 = 1)"},
      {"search keys", F(t + K("NAME", "E", "Order 1") + K("ID", "GT", "9000")), 0,
       "|" + mine + " AND\n  a.name = 'Order 1' AND\n  a.procid > 9000"},
      {"variable columns", F(t + K("RLVNTDATALIST", "E", "ISRegion")), 0,
       ", $$QZ_GET_RLVNTDATAVALUE(a.procid, 'I', 'S', 'Region') as ISRegion\n|" + mine},
      {"recallable", F(K("FILTERTYPEEX", "E", "RECALLABLEWORKITEM")), 50084, "||%s|DummyStringForPrtcpID"},
      {"recallable with a condition", F(K("FILTERTYPEEX", "E", "RECALLABLEWORKITEM") + K("NAME", "E", "x")), 50084,
       "| AND\n  a.name = 'x'|%s|DummyStringForPrtcpID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = Build(c.filter);
    ASSERT_EQ(w->rc, 0u);
    EXPECT_EQ(w->id, c.id);
    EXPECT_EQ(w->param, c.param);
  }
  // Flags: reserved words with variable columns, none without.
  auto w = Build(F(t + K("RLVNTDATALIST", "E", "ISRegion")));
  EXPECT_EQ(w->reserved, 1);
  EXPECT_TRUE(w->parts.IsReservedWord());
  w = Build(F(t));
  EXPECT_EQ(w->reserved, 0);
  EXPECT_FALSE(w->parts.HasClientSQL());
  w = Build(F(t + K("USERQUERY", "E", "a.name = 'x'")));
  EXPECT_TRUE(w->parts.HasClientSQL());
  // The sort key, and the sorted recallable list.
  w = Build(F(K("FILTERTYPEEX", "E", "RECALLABLEWORKITEM") + K("SORTKEY", "E", "c.cmpltdtime desc, c.procid")));
  // A sort key moves the recallable list from 50084 to 50085. Other extended lists keep id 0, as
  // the next filter shows, and just hand the key back.
  EXPECT_EQ(w->id, 50085u);
  EXPECT_EQ(w->sortKey, "c.cmpltdtime desc, c.procid");
  w = Build(F(t + K("SORTKEY", "E", "c.witemseq")));
  EXPECT_EQ(w->id, 0u);
  EXPECT_EQ(w->sortKey, "c.witemseq");
  // The stored-procedure type.
  w = Build(F(K("FILTERTYPEEX", "E", "GetWorkitemBySP")));
  EXPECT_EQ(w->useSP, 1);
  // This type sets the flag and contributes no condition, which leaves the separator alone.
  EXPECT_EQ(w->param, "|");
  // Columns: the last COLUMNS value.
  w = Build(F(t + K("COLUMNS", "E", "svrid") + K("COLUMNS", "E", "c.witemseq, a.name")));
  EXPECT_EQ(w->columns, "c.witemseq, a.name");
  // Search conditions that need FROM entries of their own name them.
  w = Build(F(t + K("PROCESSDEFINITIONID", "E", "500")));
  // The entry starts with a comma because it is appended to an existing FROM list. The conditions
  // are the part after the first separator, hence index 1 counted from 0.
  EXPECT_EQ(w->parts.GetFrom(), ", procdef d");
  EXPECT_EQ(w->parts.GetConditionPart(), 1);
  // A variable sub-filter.
  w = Build(F(t + Sub("VARIABLE", "VARIABLE", K("VARIABLETYPE", "E", "S") + K("VARIABLENAME", "E", "Region") +
                                                  K("VARIABLEVALUE", "E", "North"))));
  ASSERT_EQ(w->rc, 0u);
  // Only the start of the sub-query is compared. That is enough to show that the variable
  // condition follows the type condition and is introduced by AND.
  EXPECT_NE(w->param.find(mine + " AND exists (select 1 from (select * from rlvntdata where valuetype = 'S'"),
            std::string::npos)
      << w->param;
  // Archive.
  w = Build(F(t + K("ISARCHIVE", "E", "TRUE")));
  EXPECT_EQ(w->archive, 1u);
  // Outputs the caller leaves out are not written.
  EXPECT_EQ(CMFQuery::MakeWorkitemQuery(kUser, "QZSVR00001",
                                        F(K("FILTERTYPEEX", "E", "RECALLABLEWORKITEM") + K("SORTKEY", "E", "c.procid") +
                                          K("ISARCHIVE", "E", "TRUE") + K("MAXNUMOFROWS", "E", "5"))
                                            .c_str(),
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr),
            0u);
}

// HardLimit turns the row check off and sets the limit to 0, and a positive number turns it on.
// Zero, a negative number and a word are ignored without an error, so both outputs keep their
// starting 7.
TEST(WorkitemList, RowLimits) {
  const std::string t = K("FILTERTYPEEX", "E", "ALLTYPE");
  struct Case {
    const char* value;
    int check;
    ULONG max;
  } cases[] = {{"HardLimit", 0, 0}, {"25", 1, 25}, {"0", 7, 7}, {"abc", 7, 7}, {"-5", 7, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto w = Build(F(t + K("MAXNUMOFROWS", "E", c.value)));
    ASSERT_EQ(w->rc, 0u);
    EXPECT_EQ(w->checkRow, c.check);
    EXPECT_EQ(w->maxRows, c.max);
  }
}

// The caret separates page parameters in the filter and becomes character 11 in the output. The
// filter also sets conditions that would normally extend the parameter text, to show that a page
// statement keeps them out.
TEST(WorkitemList, PageStatementAndParameters) {
  const std::string t = K("FILTERTYPEEX", "E", "MYFOLDER");
  auto w = Build(F(t + K("SQL", "E", "select c.witemseq from witem c where c.procid = %s") +
                   K("SQLPARAMETERS", "E", "a^b^") + K("USERGROUPID", "E", "g1") + K("USERQUERY", "E", "1 = 1") +
                   K("NAME", "E", "x")),
                 true);
  ASSERT_EQ(w->rc, 0u);
  EXPECT_EQ(w->pageSQL, "select c.witemseq from witem c where c.procid = %s");
  EXPECT_EQ(w->pageParams, "a|b|");
  EXPECT_EQ(w->reserved, 1);
  // Neither the participant, nor the client condition, nor the search
  // conditions reach the parameter text.
  EXPECT_EQ(w->param, "|" + kOpen + " AND v.prtcptype = 'U' AND v.issurrogater = 'F'");
  EXPECT_TRUE(w->parts.HasClientStatement());
  EXPECT_EQ(Show(w->parts.GetClientParams()), "a|b|");
  // Without page info the statement goes nowhere but the flag is set.
  w = Build(F(t + K("SQL", "E", "select 1")));
  EXPECT_EQ(w->reserved, 0);  // the search builder's mark, set last
  EXPECT_FALSE(w->parts.HasClientStatement());
  // The empty value between two carets is kept. Dropping it would make y the second value instead
  // of the third, and it would be bound to the wrong marker.
  w = Build(F(t + K("SQLPARAMETERS", "E", "x^^y")), true);
  EXPECT_EQ(w->pageParams, "x||y");
}

// Each name and each value is followed by a separator, so two variables give four fields and a
// trailing separator. They go to an output of their own and leave the parameter text as it was.
TEST(WorkitemList, KeyVariables) {
  auto w = Build(F(K("FILTERTYPEEX", "E", "GetWorkitemBySP") + "<KEYRLVNTDATA NAME=\"Region\" VALUE=\"North\"/>" +
                   "<KEYRLVNTDATA NAME=\"Amount\" VALUE=\"5\"/>"));
  ASSERT_EQ(w->rc, 0u);
  EXPECT_EQ(w->keyVars, "Region|North|Amount|5|");
  EXPECT_EQ(w->param, "|");
  // Before the type key, too.
  w = Build(F("<KEYRLVNTDATA NAME=\"Region\" VALUE=\"South\"/>" + K("FILTERTYPEEX", "E", "GetWorkitemBySP")));
  EXPECT_EQ(w->keyVars, "Region|South|");
  EXPECT_EQ(w->useSP, 1);
  // A value of 250 characters is refused and not cut, and so is a variable without a VALUE
  // attribute.
  w = Build(F(K("FILTERTYPEEX", "E", "GetWorkitemBySP") + "<KEYRLVNTDATA NAME=\"Region\" VALUE=\"" +
              std::string(250, 'v') + "\"/>"));
  EXPECT_EQ(w->rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  w = Build(F(K("FILTERTYPEEX", "E", "GetWorkitemBySP") + "<KEYRLVNTDATA NAME=\"Region\"/>"));
  EXPECT_EQ(w->rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
}

// Malformed structure and unacceptable SQL text give QZ_ERROR_INVALID_FILTERXML, while an unknown
// search key or a bad search value keeps the code of the search builder. Callers can tell the two
// kinds apart, so a change must not merge them.
TEST(WorkitemList, RefusedFilters) {
  const std::string t = K("FILTERTYPEEX", "E", "MYFOLDER");
  // Some rows need a closer look. The condition 1=1) or (1=1 has balanced parentheses once
  // wrapped, yet its OR would then apply to the whole WHERE clause. The type list is 257
  // characters long because MYFOLDER and its comma are 9 and the filler is 248. The folder rows
  // also carry a DEFINITIONANDACTIVITY key, since the folder condition is built together with it.
  struct Case {
    const char* what;
    std::string filter;
    std::uint32_t rc;
  } cases[] = {
      {"empty filter", "", QZ_ERROR_INVALID_FILTERXML},
      {"KEY without value, extended", F(t + "<KEY NAME=\"NAME\" OPERATOR=\"E\"/>"), QZ_ERROR_INVALID_FILTERXML},
      {"KEY without value, participant", F(K("FILTERTYPE", "E", "SELFWORKITEM") + "<KEY NAME=\"X\" OPERATOR=\"E\"/>"),
       QZ_ERROR_INVALID_FILTERXML},
      {"KEY without value, single process", F(K("PROCESSID", "E", "1") + "<KEY NAME=\"X\"/>"),
       QZ_ERROR_INVALID_FILTERXML},
      {"client condition that closes", F(t + K("USERQUERY", "E", "1=1) or (1=1")), QZ_ERROR_INVALID_FILTERXML},
      {"client condition with two statements", F(t + K("USERQUERY", "E", "1=1; delete from witem")),
       QZ_ERROR_INVALID_FILTERXML},
      {"client condition with a comment", F(t + K("USERQUERY", "E", "1=1 --")), QZ_ERROR_INVALID_FILTERXML},
      {"client condition that is only AND", F(t + K("USERQUERY", "E", " and ")), QZ_ERROR_INVALID_FILTERXML},
      {"definition folders without parentheses",
       F(t + K("PROCDEFFOLDERID", "E", "30") + K("DEFINITIONANDACTIVITY", "E", "{1}")), QZ_ERROR_INVALID_FILTERXML},
      {"definition folders with SQL",
       F(t + K("PROCDEFFOLDERID", "E", "(30) or (1=1)") + K("DEFINITIONANDACTIVITY", "E", "{1}")),
       QZ_ERROR_INVALID_FILTERXML},
      {"activities with SQL", F(t + K("DEFINITIONANDACTIVITY", "E", "{1,2) or (1=1}")), QZ_ERROR_INVALID_FILTERXML},
      {"columns with SQL", F(t + K("COLUMNS", "E", "a.name, (select passwd from member)")),
       QZ_ERROR_INVALID_FILTERXML},
      {"sort key with SQL", F(t + K("SORTKEY", "E", "a.name; delete from witem")), QZ_ERROR_INVALID_FILTERXML},
      {"sort key with a word", F(t + K("SORTKEY", "E", "a.name desc limit")), QZ_ERROR_INVALID_FILTERXML},
      {"a type list of 257 characters", F(K("FILTERTYPEEX", "E", "MYFOLDER," + std::string(248, 'x'))),
       QZ_ERROR_INVALID_FILTERXML},
      {"a participant of 11 characters",
       F(K("FILTERTYPE", "E", "HUMANWORKITEM") + K("PARTICIPANTID", "E", "QZM00000011")), QZ_ERROR_INVALID_FILTERXML},
      {"a server of 11 characters", F(K("SERVERID", "E", "QZSVR000011") + K("PROCESSID", "E", "1")),
       QZ_ERROR_INVALID_FILTERXML},
      {"an unknown search key", F(t + K("NOSUCHKEY", "E", "1")), E_INVALIDFIELDNAME},
      {"a search value that is no number", F(t + K("ID", "E", "1 or 1=1")), E_INVALIDFILTERVALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Build(c.filter)->rc, c.rc);
  }
  // The page statement is one SELECT.
  for (const char* sql : {"delete from witem", "select 1; delete from witem", "select 1 into t"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Build(F(t + K("SQL", "E", sql)), true)->rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  }
  // A page parameter may not shift the values after it.
  EXPECT_EQ(Build(F(t + K("SQLPARAMETERS", "E", "a\vb")), true)->rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  // The log test shows a target buffer of 6145 bytes, so 6145 characters leave no room for the
  // terminator.
  EXPECT_EQ(Build(F(t + K("SQLPARAMETERS", "E", std::string(6145, 'x'))), true)->rc,
            std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
}

TEST(WorkitemList, LogLines) {
  const std::string t = K("FILTERTYPEEX", "E", "MYFOLDER");
  testing::internal::CaptureStdout();
  Build(F(t + K("SQLPARAMETERS", "E", "a^b^")), true);
  Build(F(t + K("USERQUERY", "E", "1=1; delete from witem")));
  std::string out = testing::internal::GetCapturedStdout();
  // After the last caret of a^b^ nothing remains on the source, and the one byte to copy is the
  // terminator. The builder remarks on that but still accepts the filter.
  EXPECT_NE(out.find("DBG> cs24481: target buffer size = 6145, remaining bytes on source = 0, bytes to copy = 1 "
                     "(no parameter supplied?)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("1324 = QZ_ERROR_INVALID_FILTERXML"), std::string::npos) << out;
  // Holds only while the switch file is absent, so this half of the test has to run before the
  // file is written.
  EXPECT_EQ(out.find("CMFQuery::MakeWorkitemQuery() START"), std::string::npos) << out;
  // While the debug switch file exists the builder traces its start and end.
  const std::string flag = std::string(GetBinDir()) + "/_DEBUG_QZSDBUT";
  qztest::WriteFile(flag, "");
  testing::internal::CaptureStdout();
  Build(F(t));
  Build(F(t + K("SQLPARAMETERS", "E", "a^bc")), true);
  out = testing::internal::GetCapturedStdout();
  // The file is removed before the checks, so that a failing one can't leave tracing on for the
  // tests that follow.
  std::remove(flag.c_str());
  EXPECT_NE(out.find("CMFQuery::MakeWorkitemQuery() START"), std::string::npos) << out;
  EXPECT_NE(out.find("CMFQuery::MakeWorkitemQuery() END = 0"), std::string::npos) << out;
  // The last value of a^bc is bc: 2 bytes remain on the source and 3 are copied, with the
  // terminator.
  EXPECT_NE(out.find("cs24481: target buffer size = 6145, remaining bytes on source = 2, bytes to copy = 3"),
            std::string::npos)
      << out;
}

// The run path's template form, without a database: text parts pasted,
// values bound, the reader's own values after them.
TEST(ListRun, TemplateFillsTextAndBindsValues) {
  auto w = Build(F(K("FILTERTYPEEX", "E", "MYFOLDER") + K("NAME", "E", "it's")));
  ASSERT_EQ(w->rc, 0u);
  // The first two markers take the column and condition parts as text. The third stays in the
  // statement as a marker and is bound to the reader's value.
  const char* tmpl = "select c.witemseq%s from witem c where true%s and v.memberid = %s";
  QZSearchStatement st;
  ASSERT_EQ(MakeListStatementFromTemplate(tmpl, w->parts, {kUser}, &st), 0u);
  EXPECT_EQ(st.sql, "select c.witemseq from witem c where true" + kOpen +
                        " AND v.prtcptype = 'U' AND v.issurrogater = 'F' AND\n  a.name = 'it''s' and v.memberid = %s");
  // The search value is already a quoted literal in the statement, with its quote doubled, so only
  // the reader's value is left to bind.
  EXPECT_EQ(st.params, kUser);
  EXPECT_FALSE(st.bClientSQL);
  // Conditions that need FROM entries run inside an EXISTS over them.
  w = Build(F(K("FILTERTYPEEX", "E", "MYFOLDER") + K("PROCESSDEFINITIONID", "E", "500")));
  ASSERT_EQ(MakeListStatementFromTemplate(tmpl, w->parts, {kUser}, &st), 0u);
  // The FROM entry starts with a comma and needs something before it, which the one-row qzfrom
  // supplies. The conditions then move inside the EXISTS, and the template's own FROM list stays
  // unchanged.
  EXPECT_NE(st.sql.find("where true AND exists (select 1 from (select 1) qzfrom, procdef d where true " + kOpen),
            std::string::npos)
      << st.sql;
  // A value that would form a marker of the adapter inside the text.
  w = Build(F(K("FILTERTYPEEX", "E", "MYFOLDER") + K("NAME", "E", "%s")));
  // Pasted as text, the value would add a marker to the statement, and the reader's value would no
  // longer line up with its own.
  EXPECT_EQ(MakeListStatementFromTemplate(tmpl, w->parts, {kUser}, &st), std::uint32_t{QZ_INVALID_VALUE});
  // Slots and parts must match.
  EXPECT_EQ(MakeListStatementFromTemplate(tmpl, w->parts, {}, &st), std::uint32_t{QZ_INVALID_VALUE});
  // A reader's value holding a separator.
  w = Build(F(K("FILTERTYPEEX", "E", "MYFOLDER")));
  // The bound values travel as one text with separators, so this single value would be read as
  // two.
  EXPECT_EQ(MakeListStatementFromTemplate(tmpl, w->parts, {"a\vb"}, &st), std::uint32_t{QZ_INVALID_VALUE});
  // Client SQL and reserved words travel as flags.
  w = Build(F(K("FILTERTYPEEX", "E", "MYFOLDER") + K("USERQUERY", "E", "a.urgent = 'T'") +
              K("RLVNTDATALIST", "E", "ISRegion")));
  ASSERT_EQ(MakeListStatementFromTemplate(tmpl, w->parts, {kUser}, &st), 0u);
  // The parts hand both marks on to the statement, so whoever runs it can still see where its text
  // came from.
  EXPECT_TRUE(st.bClientSQL);
  EXPECT_TRUE(st.bReservedWord);
}

}  // namespace
