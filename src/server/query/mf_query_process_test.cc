// Process conditions (field map, WHERE text, self-completed searches),
// work-item type letters, the running-state test and the definition-and-
// activity condition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/query/mf_query.h"
#include "support/mf_query_cases.h"

namespace {

using mfcases::B;
using mfcases::F;
using mfcases::K;
using mfcases::RunBuilder;

// Runs the process condition builders over tables of cases, each pairing an input with the
// expected return code, text or letter. P wraps filter entries in the record QZPROCESS, and Where
// calls MakeWhereString and releases its result. Outputs start from marks such as "unset", or are
// shown as "~", so that an untouched output can be told from an empty one. Failing calls print
// their error to standard output, which the tests capture and in places search. Several tests end
// with calls that build on one shared buffer, where the order counts.
std::string P(const std::string& keys) { return F("QZPROCESS", keys); }

// Covers matching without regard to case, the two names that succeed without a column, and the
// refusals. In the last two groups type and field must keep their starting values.
TEST(ProcessConditions, FieldMap) {
  struct Case {
    const char* record;
    const char* property;
    std::uint32_t rc;
    int type;
    const char* field;
  } cases[] = {
      {"QZPROCESS", "ID", 0, QZ_MF_FIELD_NUMBER, "a.procid"},
      {"qzprocess", "name", 0, QZ_MF_FIELD_TEXT, "a.name"},
      {"QZPROCESS", "INITIATORDEPTID", 0, QZ_MF_FIELD_TEXT, "a.creator"},
      {"QZPROCESS", "CREATIONDATE", 0, QZ_MF_FIELD_DATE, "a.creationdtime"},
      {"QZPROCESS", "PREPROCDEFVER", 0, QZ_MF_FIELD_NUMBER, "a.preprocdefid"},
      {"QZPROCESS", "FOLDERNAME", 0, QZ_MF_FIELD_TEXT, "a.foldername"},
      {"QZPROCESS", "CustomID", 0, QZ_MF_FIELD_TEXT, "a.customid"},
      {"QZPROCESS", "DEFTOTYPE", 0, -1, "unset"},
      {"QZPROCESS", "ISARCHIVE", 0, -1, "unset"},
      {"QZPROCESS", "REVISIONID", E_INVALIDFILTERFIELDNAME, -1, "unset"},
      {"QZWORKITEM", "ID", E_INVALIDFILTERTABLENAME, -1, "unset"},
      {nullptr, "ID", E_INVALIDFILTERTABLENAME, -1, "unset"},
  };
  // Only one capture of standard output can be open at a time, so each one is closed by
  // GetCapturedStdout before the next begins.
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    // Set anew for each case, so that a result left from the case before cannot pass for this one.
    int type = -1;
    // Has the size GetFieldName assumes when it copies the column name.
    char field[QZ_MF_OPERATOR_SIZE] = "unset";
    EXPECT_EQ(CMFQuery::GetFieldName(c.record, c.property, &type, field), c.rc) << c.property;
    EXPECT_EQ(type, c.type) << c.property;
    EXPECT_STREQ(field, c.field) << c.property;
  }
  std::string out = testing::internal::GetCapturedStdout();
  // The output of all cases is in one string, so this shows that the error was printed at least
  // once, not by which case.
  EXPECT_NE(out.find("19855 = E_INVALIDFILTERFIELDNAME"), std::string::npos) << out;
  EXPECT_NE(out.find("19057 = E_INVALIDFILTERTABLENAME"), std::string::npos) << out;
}

// Returns "~" when no text was handed over, which keeps a refusal apart from an empty condition.
std::string Where(const std::string& filter, int self, std::uint32_t* rc) {
  char* where = nullptr;
  ULONG len = 0;
  char from[8] = "x";
  *rc = CMFQuery::MakeWhereString(filter.c_str(), self, &where, &len, from, sizeof from);
  // Built with len and not up to the terminator, so a wrong length shows up as a wrong text.
  std::string out = where ? std::string(where, len) : "~";
  VyFree(where);
  return out;
}

TEST(ProcessConditions, WhereText) {
  const std::string ext = K("EXTINFO", "SELFCOMPLETEDINST");
  // The self code goes in as given and is not derived from the filter: the SELFCOMPLETEDINST cases
  // have no SERVERID, and IsSearchSelfComplete would answer QZ_SELF_NONE for them.
  struct Case {
    std::string filter;
    int self;
    std::uint32_t rc;
    std::string where;
  } cases[] = {
      {P(K("NAME", "LIKE", "A%") + K("FOLDERID", "E", "5")), 0, 0, "a.name like 'A%' and a.instfldrid = 5"},
      {P(ext + K("FOLDERID", "E", "5")), QZ_SELF_INST_ONLY, 0, "a.state in ('N','R','S','J','E','V','D') and a.instfldrid in (5)"},
      {P(ext + K("FOLDERID", "E", "5")), QZ_SELF_INST_MORE, 0, "a.instfldrid in (5)"},
      {P(K("EXTINFO", "SELFCOMPLETEDARCH") + K("ARCHIVEFOLDERID", "E", "7, 8") + K("SERVERID", "E", "S1")),
       QZ_SELF_ARCH_ONLY, 0, "a.state in ('A','T','C') and a.archivefldrid in (7, 8)"},
      // the self-completed form only after the EXTINFO entry
      {P(K("FOLDERID", "E", "5") + ext), QZ_SELF_INST_ONLY, 0,
       "a.instfldrid = 5 and a.state in ('N','R','S','J','E','V','D')"},
      {P(K("SERVERID", "E", "S1") + K("DEFTOTYPE", "E", "INST") + K("ISARCHIVE", "E", "TRUE")), 0, 0,
       "a.svrid = 'S1'"},
      {P(K("INITIATORDEPTID", "E", "D'1")), 0, 0, "a.creator in (select memberid from member where deptid = 'D''1')"},
      {P(K("DESCRIPTION", "NE", "O'Neil") + K("CREATIONDATE", "GTE", "2004/01/01")), 0, 0,
       "a.dscpt <> 'O''Neil' and a.creationdtime >= '2004/01/01'"},
      {P(K("ID", "IN", "(1, 2)") + K("STATE", "IN", "('R','S')")), 0, 0,
       "a.procid in (1, 2) and a.state in ('R','S')"},
      {P(K("MODIFIER", "ISNOT", "null")), 0, 0, "a.modifier is not NULL"},
      {P(K("REVISIONID", "E", "1")), 0, E_INVALIDFILTERFIELDNAME, "~"},
      {P(K("ID", "EXCEPT", "1")), 0, E_INVALIDFILTEROPERATOR, "~"},
      {F("QZWORKITEM", K("ID", "E", "1")), 0, E_INVALIDFILTERTABLENAME, "~"},
      {P(K("EXTINFO", "ALL")), 0, E_INVALIDFILTERFIELDNAME, "~"},
      {P("<KEY OPERATOR=\"E\" VALUE=\"1\"/>"), 0, QZ_ERROR_INVALID_FILTERXML, "~"},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    std::uint32_t rc = 0;
    // Where sets rc, so it has to run in a statement before the one that compares rc.
    EXPECT_EQ(Where(c.filter, c.self, &rc), c.where) << c.filter;
    EXPECT_EQ(rc, c.rc) << c.filter;
  }
  // Starts at 1 so that the 0 expected further down must come from the call.
  std::uint32_t rc = 1;
  // where and len are shared by all the calls below, and their order matters: the refused calls
  // must leave where null for the first text to stand alone, and the last call adds to that text.
  char* where = nullptr;
  ULONG len = 0;
  // A null filter is success with nothing written; the null FROM buffer does no harm because
  // MakeWhereString does not use it.
  EXPECT_EQ(CMFQuery::MakeWhereString(nullptr, 0, &where, &len, nullptr, 0), 0u);
  EXPECT_EQ(where, nullptr);
  // MakeSQLQueryString checks its arguments and sets the FROM text.
  char from[4] = "abc";
  EXPECT_EQ(CMFQuery::MakeSQLQueryString("", 0, &where, &len, from, sizeof from, nullptr),
            std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  // The filter is valid in this and the next check, so the refusal can only come from the missing
  // output argument.
  EXPECT_EQ(CMFQuery::MakeSQLQueryString(P(K("ID", "E", "1")).c_str(), 0, nullptr, &len, from, sizeof from, nullptr),
            std::uint32_t{E_INVALIDARGUMENT});
  EXPECT_EQ(CMFQuery::MakeSQLQueryString(P(K("ID", "E", "1")).c_str(), 0, &where, &len, nullptr, 0, nullptr),
            std::uint32_t{E_INVALIDARGUMENT});
  rc = CMFQuery::MakeSQLQueryString(P(K("ID", "E", "1")).c_str(), 0, &where, &len, from, sizeof from, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0u);
  // The buffer held "abc", so the single blank proves that it was overwritten and terminated.
  EXPECT_STREQ(from, " ");
  EXPECT_STREQ(where, "a.procid = 1");
  // The WHERE text is appended to.
  EXPECT_EQ(CMFQuery::MakeWhereString(P(K("NAME", "E", "x")).c_str(), 0, &where, &len, nullptr, 0), 0u);
  // No "and" stands between the two conditions, because joining covers only the entries of one
  // call.
  EXPECT_STREQ(where, "a.procid = 1a.name = 'x'");
  VyFree(where);
}

// First the classification by IsSearchSelfComplete, then the parameter text of
// GetSelfCompletedQueryString. The cases include a missing server, a folder key paired with the
// wrong EXTINFO value, and ISARCHIVE counting as a further condition.
TEST(ProcessConditions, SelfCompletedSearches) {
  const std::string s = K("SERVERID", "E", "S1");
  struct Case {
    std::string filter;
    int code;
  } cases[] = {
      {"", 0},
      {P(s + K("FOLDERID", "E", "5") + K("EXTINFO", "E", "selfcompletedinst")), QZ_SELF_INST_ONLY},
      {P(s + K("FOLDERID", "E", "5") + K("EXTINFO", "E", "SELFCOMPLETEDINST") + K("NAME", "E", "x")),
       QZ_SELF_INST_MORE},
      {P(s + K("ARCHIVEFOLDERID", "E", "5") + K("EXTINFO", "E", "SELFCOMPLETEDARCH")), QZ_SELF_ARCH_ONLY},
      {P(s + K("ARCHIVEFOLDERID", "E", "5") + K("EXTINFO", "E", "SELFCOMPLETEDARCH") + K("ISARCHIVE", "E", "TRUE")),
       QZ_SELF_ARCH_MORE},
      {P(K("FOLDERID", "E", "5") + K("EXTINFO", "E", "SELFCOMPLETEDINST")), 0},
      {P(s + K("FOLDERID", "E", "5") + K("EXTINFO", "E", "SELFCOMPLETEDARCH")), 0},
      {P(s + "<KEY OPERATOR=\"E\" VALUE=\"1\"/>"), static_cast<int>(QZ_ERROR_INVALID_FILTERXML)},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) EXPECT_EQ(CMFQuery::IsSearchSelfComplete(c.filter.c_str()), c.code) << c.filter;
  testing::internal::GetCapturedStdout();

  // Gives both folder keys: ARCHIVEFOLDERID comes later, so its 7 replaces the 5.
  mfcases::Out o = RunBuilder(B::SelfCompleted, P(s + K("FOLDERID", "E", "5") + K("ARCHIVEFOLDERID", "E", "7") +
                                                  K("COLUMNS", "E", "a.procid")));
  EXPECT_EQ(o.rc, 0u);
  // \v is the character 11 that separates the values. The user id in third place does not come
  // from the filter.
  EXPECT_EQ(o.params, "S1\v7\vQZM0000001");
  EXPECT_EQ(o.columns, "a.procid");
  o = RunBuilder(B::SelfCompleted, P(K("OTHER", "E", "x")));
  EXPECT_EQ(o.rc, 0u);
  // An unknown key is passed over, and the places of server and folder stay empty, so the user id
  // is still third.
  EXPECT_EQ(o.params, "\v\vQZM0000001");
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunBuilder(B::SelfCompleted, "").rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  // The filter is valid, so the error stems from the null parameter buffer.
  EXPECT_EQ(CMFQuery::GetSelfCompletedQueryString(P(s).c_str(), nullptr, 0, nullptr, "M"),
            std::uint32_t{E_INVALIDARGUMENT});
  testing::internal::GetCapturedStdout();
}

// Type names match in any case and with blanks around them, but only as a whole: "MYFOLDERS" gives
// 0.
TEST(ProcessConditions, WorkitemTypesAndRunningStates) {
  struct Case {
    const char* name;
    char letter;
  } types[] = {{"ALLFOLDER", 'F'},
               {" mydepartmentfolder  ", 'D'},
               {"MyUserGroupFolder", 'G'},
               {"MYROLEGROUPFOLDER", 'R'},
               {"MYDELEGATERFOLDER", 'S'},
               {"AllType", 'T'},
               {"URGENTTYPE", 'U'},
               {"OVERDUETYPE", 'V'},
               {"PARTIALTYPE", 'P'},
               {"TODAYDEADLINETYPE", 'O'},
               {"getworkitembysp", 'C'},
               {"RECALLABLEWORKITEM", 'L'},
               {"MYFOLDER", 'M'},
               {"MYFOLDERS", 0},
               {"", 0},
               {"   ", 0},
               {nullptr, 0}};
  for (const Case& c : types) EXPECT_EQ(CMFQuery::GetWorkitemType(c.name), c.letter) << (c.name ? c.name : "null");
  // A name is looked at in its first 255 characters.
  EXPECT_EQ(CMFQuery::GetWorkitemType((std::string(250, ' ') + "ALLTYPE").c_str()), 0);
  // 248 blanks and the 7 letters of ALLTYPE make exactly 255 characters. With 250 blanks only
  // "ALLTY" is left after the cut, which is no type.
  EXPECT_EQ(CMFQuery::GetWorkitemType((std::string(248, ' ') + "ALLTYPE").c_str()), 'T');

  // "Running" counts through its first letter and so also covers R; the lower-case "r" does not
  // count. Null gives 0, an empty state 2.
  struct State {
    const char* state;
    int running;
  } states[] = {{"Running", 1}, {"N", 1}, {"S", 1}, {"J", 1}, {"E", 1}, {"V", 1}, {"D", 1},
                {"C", 2},       {"A", 2}, {"T", 2}, {"r", 2}, {"", 2},  {nullptr, 0}};
  for (const State& s : states) EXPECT_EQ(CMFQuery::IsRunningInstance(s.state), s.running) << (s.state ? s.state : "null");
}

// Checks the finished text, the refusals with their messages, the appending to a caller's text,
// and then each scanner step by itself.
TEST(ProcessConditions, DefinitionAndActivityCondition) {
  struct Case {
    bool orFlag;
    const char* text;
    std::uint32_t rc;
    std::string condition;
  } cases[] = {
      {false, "{101,1,2},{102}", 0, " AND ((a.orgprocdefid = 101 and b.actseq in (1,2)) OR (a.orgprocdefid = 102))"},
      {true, "{101}", 0, " OR ((a.orgprocdefid = 101))"},
      {false, "", 0, " AND ()"},
      {false, nullptr, 0, " AND ()"},
      {false, "   ", 0, " AND ()"},
      {false, " { 7 , 3 } , { 8 } ", 0, " AND ((a.orgprocdefid = 7 and b.actseq in (3 )) OR (a.orgprocdefid = 8))"},
      // letters and signs count as blanks: only digits reach the text
      {false, "{1 or x}", 0, " AND ((a.orgprocdefid = 1))"},
      {false, "{1}x", 0, " AND ((a.orgprocdefid = 1))"},
      // digits after the id that are not an activity list: not a group
      {false, "{1 or 1=1}", QZ_ERROR_INVALID_FILTERXML, ""},
      // R2 and R3, and groups the text leaves open or never opens: refused,
      // and the caller's text stays as it was (no unbalanced condition)
      {false, "{101,1,2},{102,3", QZ_ERROR_INVALID_FILTERXML, ""},
      {false, "{101,1,2},{102,1) or (1=1}", QZ_ERROR_INVALID_FILTERXML, ""},
      {false, "{x}", QZ_ERROR_INVALID_FILTERXML, ""},
      {false, "{101,}", QZ_ERROR_INVALID_FILTERXML, ""},
      {false, "{1", QZ_ERROR_INVALID_FILTERXML, ""},
      {false, "{1 2}", QZ_ERROR_INVALID_FILTERXML, ""},
      {false, "1", QZ_ERROR_INVALID_FILTERXML, ""},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    // The builder appends, so each case needs a null buffer of its own.
    char* cond = nullptr;
    ULONG len = 0;
    EXPECT_EQ(CMFQuery::MakeDefinitionAndActivityQuery(c.orFlag, c.text, &cond, &len), c.rc)
        << (c.text ? c.text : "null");
    // A refusal must leave cond null, which is compared here as empty text.
    EXPECT_EQ(std::string(cond ? cond : ""), c.condition) << (c.text ? c.text : "null");
    VyFree(cond);
  }
  std::string out = testing::internal::GetCapturedStdout();
  // Comes from a case like "{101,}", where the comma is followed by no number.
  EXPECT_NE(out.find("An activity list takes numbers"), std::string::npos) << out;
  // Comes from "{x}": the letter is skipped, and the scan reaches '}' without a digit.
  EXPECT_NE(out.find("A definition id takes digits"), std::string::npos) << out;
  // Comes from "{1", and also from "{101,1,2},{102,3", where the list check is passed over because
  // the text has ended.
  EXPECT_NE(out.find("A group is not closed"), std::string::npos) << out;
  // Comes from the bare "1", which has no opening brace.
  EXPECT_NE(out.find("A group begins with '{'"), std::string::npos) << out;

  // The condition is appended to the caller's text.
  char* cond = nullptr;
  ULONG len = 0;
  // Puts the first text in through qzStrcat, so that cond and len agree before the builder adds to
  // them.
  ASSERT_EQ(qzStrcat(&cond, &len, "x"), 0u);
  ASSERT_EQ(CMFQuery::MakeDefinitionAndActivityQuery(false, "{5}", &cond, &len), 0u);
  EXPECT_STREQ(cond, "x AND ((a.orgprocdefid = 5))");
  VyFree(cond);

  // The scanner steps.
  const char* t = "  {12,3} ";
  // The nine characters by position: '{' at 2, the digits of 12 at 3 and 4, the comma at 5, the 3
  // at 6, '}' at 7 and a blank at 8.
  const ULONG n = 9;
  EXPECT_EQ(CMFQuery::SkipWhiteSpace(t, n, 0), 2u);
  EXPECT_EQ(CMFQuery::GetMark('{', t, n, 0), 3u);
  // The scan meets '{' first, and that is a miss even though a '}' follows later.
  EXPECT_EQ(CMFQuery::GetMark('}', t, n, 0), n);
  char id[64];
  EXPECT_EQ(CMFQuery::GetDefinitionID(t, n, 3, id), 5u);
  EXPECT_STREQ(id, "12");
  char list[4097];
  // Position 7 is the brace itself; it is left for the caller to check.
  EXPECT_EQ(CMFQuery::GetActivityIDs(t, n, 6, list), 7u);
  EXPECT_STREQ(list, "3");
  // Counts the comma inside the first group and the one between the groups alike.
  EXPECT_EQ(CMFQuery::GetDelimiter("{1,2},{3}", ','), 2u);
  EXPECT_EQ(CMFQuery::GetDelimiter(nullptr, ','), 0u);
  // A definition id keeps at most 63 digits.
  const std::string digits(70, '9');
  // Stops after 63 of the 70 digits and returns that position, so the terminator still fits into
  // the 64 characters of id.
  EXPECT_EQ(CMFQuery::GetDefinitionID(digits.c_str(), 70, 0, id), 63u);
  EXPECT_EQ(std::string(id).size(), 63u);
}

}  // namespace
