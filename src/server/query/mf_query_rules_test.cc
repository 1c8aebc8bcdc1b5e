// The conventions every list builder follows: the operator table, IN lists,
// the first-match and last-key rules, and the refusals with their codes and
// log lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/query/mf_query.h"
#include "support/mf_query_cases.h"
#include "support/qztest.h"

namespace {

using mfcases::B;
using mfcases::F;
using mfcases::K;
using mfcases::KNoValue;
using mfcases::RunBuilder;
using mfcases::Show;

// Expected texts that are compared through Show carry this visible sign at the places where the
// raw parameter text has a '\v'. HoldersCutLongValues compares the raw text and therefore writes
// "\v" itself.
const std::string VT = "\xE2\x90\x8B";
// A ready SERVERID key to put in front of other keys. Several builders refuse a filter without a
// server, so a row that leaves S out of such a filter is testing that refusal.
const std::string S = K("SERVERID", "QZSVR00001");

// Operator names are matched as whole words in any letter case, and a refused name must leave the
// output buffer as it was. The rows pair each accepted spelling with the SQL operator text it
// yields, so a short and a long name such as "GTE" and "GreaterThanEqual" must agree.
TEST(BuilderConventions, OperatorTable) {
  const std::vector<std::pair<const char*, const char*>> ok = {
      {"E", "="},        {"e", "="},        {"Equal", "="},     {"EQUAL", "="},     {"NE", "<>"},
      {"NotEqual", "<>"}, {"GT", ">"},      {"greaterthan", ">"}, {"LT", "<"},     {"LESSTHAN", "<"},
      {"GTE", ">="},     {"GreaterThanEqual", ">="}, {"LTE", "<="}, {"lessthanequal", "<="}, {"like", "like"},
      {"IN", "in"},      {"is", "is"},      {"ISNOT", "is not"}};
  for (auto [in, out] : ok) {
    // The buffer starts with a known word so that a call which returns 0 without writing is
    // noticed too. The failing cases below use the same word to prove that nothing was written.
    char op[QZ_MF_OPERATOR_SIZE] = "unset";
    EXPECT_EQ(CMFQuery::GetOperator(in, QZ_MF_FIELD_NUMBER, op), 0u) << in;
    EXPECT_STREQ(op, out) << in;
  }
  // Refusals are logged to standard output. The capture spans all failing calls, including the
  // null one, and is searched once at the end.
  testing::internal::CaptureStdout();
  // Each entry rules out a looser comparison: "=" is a result and not a name, "NED" starts with
  // the valid "NE", and "E " differs from "E" by a trailing blank.
  for (const char* bad : {"=", "EXCEPT", "STARTWITH", "NED", "", "E "}) {
    char op[QZ_MF_OPERATOR_SIZE] = "unset";
    EXPECT_EQ(CMFQuery::GetOperator(bad, QZ_MF_FIELD_TEXT, op), std::uint32_t{E_INVALIDFILTEROPERATOR}) << bad;
    EXPECT_STREQ(op, "unset");
  }
  // With both pointers null the call must still return the refusal, so the name has to be rejected
  // before the output is touched.
  EXPECT_EQ(CMFQuery::GetOperator(nullptr, 0, nullptr), std::uint32_t{E_INVALIDFILTEROPERATOR});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("19014 = E_INVALIDFILTEROPERATOR"), std::string::npos) << out;
}

// The two list formats look alike but differ at the end: GetInParams limits an element to 10
// characters when a comma follows it, while GetDeptIDs limits the last element as well. Both put
// quotes around each element and double a quote inside it, so O'Brien becomes 'O''Brien'.
TEST(BuilderConventions, InListsAndDepartmentLists) {
  // A null list means that the call is refused and the buffer must still read "unset". This
  // differs from "", where the call succeeds and writes an empty text.
  struct Case {
    const char* value;
    std::uint32_t rc;
    const char* list;
  } in[] = {
      {"A01,B02", 0, "'A01','B02'"},
      {"O'Brien,x", 0, "'O''Brien','x'"},
      {"", 0, ""},
      {"a,,b", 0, "'a','','b'"},
      {"12345678901,b", E_INVALIDARGUMENT, nullptr},   // an element of 11 characters before a comma
      {"a,12345678901", 0, "'a','12345678901'"},       // the last element is not held to 10
      {"1234567890,b", 0, "'1234567890','b'"},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : in) {
    char list[QZ_MF_TEXT_SIZE] = "unset";
    EXPECT_EQ(CMFQuery::GetInParams(c.value, list), c.rc) << c.value;
    EXPECT_STREQ(list, c.list ? c.list : "unset") << c.value;
  }
  // The quoted form 'abc','def' takes 11 characters and a terminator, so 8 bytes cannot hold it.
  // The call has to refuse it whole and not store a shortened list, which would change the
  // condition built from it.
  char small[8] = "unset";
  EXPECT_EQ(CMFQuery::GetInParams("abc,def", small, sizeof small), std::uint32_t{E_INVALIDARGUMENT});
  EXPECT_STREQ(small, "unset");
  // A null value is an error, whereas the empty value in the table above succeeds with an empty
  // list.
  EXPECT_EQ(CMFQuery::GetInParams(nullptr, small, sizeof small), std::uint32_t{E_INVALIDARGUMENT});
  // A list that would not fit its 6,144 characters.
  std::string many;
  // Each element has 8 characters and passes the limit of 10, so the total length must cause the
  // refusal. Quoted and separated, an element takes 11 characters, and 700 of them come to about
  // 7,700.
  for (int i = 0; i < 700; ++i) many += "abcdefgh,";
  char list[QZ_MF_TEXT_SIZE];
  EXPECT_EQ(CMFQuery::GetInParams(many.c_str(), list), std::uint32_t{E_INVALIDARGUMENT});
  // The captured text covers every GetInParams call since the capture began, so these checks prove
  // that the lines were written, not which call wrote them.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("TOO_LONG_PARAM"), std::string::npos) << out;
  EXPECT_NE(out.find("19000 = E_INVALIDARGUMENT"), std::string::npos) << out;

  struct Dept {
    const char* value;
    std::uint32_t rc;
    const char* list;
  } depts[] = {
      {"101,102", 0, "'101','102'"},
      {"101", 0, "'101'"},
      {"a'b", 0, "'a''b'"},
      {"101,12345678901", E_INVALIDARGUMENT, nullptr},  // the last element too
      {"12345678901,1", E_INVALIDARGUMENT, nullptr},
  };
  // This capture keeps the expected refusals out of the test output and its text is dropped. The
  // log line of GetDeptIDs is checked in the refusal table further down, through the Users
  // builder.
  testing::internal::CaptureStdout();
  for (const Dept& c : depts) {
    char out2[QZ_MF_TEXT_SIZE] = "unset";
    EXPECT_EQ(CMFQuery::GetDeptIDs(c.value, out2), c.rc) << c.value;
    EXPECT_STREQ(out2, c.list ? c.list : "unset") << c.value;
  }
  char d[16];
  EXPECT_EQ(CMFQuery::GetDeptIDs(nullptr, d), std::uint32_t{E_INVALIDARGUMENT});
  testing::internal::GetCapturedStdout();
}

// The first matching row decides, or the last key where a builder says so.
TEST(BuilderConventions, FirstMatchAndLastKey) {
  // The expected values are the query id and the parameter text as Show prints it. Pairs of rows
  // with the same keys in reverse order show which rule applies: for Users, NAME then ID gives
  // 1015, and ID then NAME gives 1059. For Activity, PROCESSID decides although
  // PROCESSDEFINITIONID stands before it in the filter. A key such as COLUMNS does not take part
  // in the choice, so ID followed by COLUMNS stays at 1015.
  struct Case {
    B builder;
    std::string filter;
    ULONG id;
    std::string params;
  } cases[] = {
      // users and departments: every key sets the query, the last one decides
      {B::Users, F("U", K("NAME", "Kim") + K("ID", "QZM0000009")), 1015, "QZM0000009"},
      {B::Users, F("U", K("ID", "QZM0000009") + K("NAME", "Kim")), 1059, "U" + VT + "%Kim%"},
      {B::Users, F("U", K("ID", "QZM0000009") + K("COLUMNS", "name")), 1015, "QZM0000009"},
      // TYPE with another value ends the walk with what was chosen before
      {B::Users, F("U", K("ID", "QZM0000009") + K("TYPE", "USER") + K("NAME", "Kim")), 1015, "QZM0000009"},
      {B::Users, F("U", K("TYPE", "USER")), 0, ""},
      {B::Depts, F("D", K("DEPTCODE", "IN", "A1,B2") + K("NAME", "x")), 1082, "%x%"},
      {B::Depts, F("D", K("NAME", "x") + K("DEPTCODE", "", "A1")), 82057, "A1"},
      // groups: the kind's table, first match
      {B::Groups, F("QZUserGroup", K("PARTICIPANTID", "P") + K("USERGROUPID", "G")), 51084, "G"},
      {B::Groups, F("QZUserGroup", K("USERID", "U") + K("USERNAME", "n")), 2029, "U" + VT + "U"},
      {B::Groups, F("QZUserGroup", K("USERNAME", "E", "n%")), 2030, "n%"},
      {B::Groups, F("QZUserGroup", K("NAME", "a") + K("NAME", "IN", "b,c")), 82059, "'b','c'"},
      {B::Groups, F("QZRoleGroup", K("USERGROUPHIERARCHYID", "H") + K("USERID", "U")), 2031, "U" + VT + "H"},
      {B::Groups, F("QZRoleGroup", K("USERID", "U")), 1060, "G" + VT + "%"},
      {B::Groups, F("QZResponseGroup", K("NAME", "a")), 0, ""},
      // activities, comments, variables, applications: first match
      {B::Activity, F("A", S + K("PROCESSDEFINITIONID", "7") + K("PROCESSID", "5")), 1008,
       "QZSVR00001" + VT + "5"},
      {B::Activity, F("A", S + K("PROCESSID", "abc")), 1008, "QZSVR00001" + VT + "0"},
      {B::Comment, F("C", S + K("PROCESSID", "5") + K("CREATORID", "M") + K("ACTIVITYSEQUENCE", "1")), 1548,
       "QZSVR00001" + VT + "5" + VT + "1"},
      {B::AppDef, F("A", S + K("VERSION", "3") + K("ID", "4")), 1071, "QZSVR00001" + VT + "3"},
      {B::Vistrel, F("V", K("SUBCLASS", "S")), 0, ""},
      {B::Vistrel, F("V", K("VISTRELLISTID", "L")), 1133, ""},
      {B::Checkout, F("C", K("PROJECTID", "1") + K("TYPE", "D")), 1080, "D"},
      // reports: the last entry's QUERYID decides; a value joins the
      // parameters when its entry names a report
      {B::Report,
       "<REPORTFILTER><KEY QUERYID=\"1106\" VALUE=\"a\"/><KEY QUERYID=\"0\" VALUE=\"b\"/>"
       "<KEY QUERYID=\"1111\" VALUE=\"c\"/></REPORTFILTER>",
       1111, "a" + VT + "c"},
      // the DOCUMENTS and folder filters of a participant builder
      {B::Participants, F("QZGroupParticipant", K("TYPE", "LA") + K("ID", "G")), 1542, "'G'" + VT + "LA"},
      {B::Participants, F("QZGroupParticipant", K("ISARCHIVE", "TRUE")), 0, ""},
  };
  for (const Case& c : cases) {
    // The filter text is added to any failure message, which is how a failing row is recognised,
    // since all rows share the same check lines.
    SCOPED_TRACE(c.filter);
    mfcases::Out o = RunBuilder(c.builder, c.filter);
    // An id or a parameter text means nothing after a refusal, so a refused row ends the test here
    // and the rows after it do not run.
    ASSERT_EQ(o.rc, 0u);
    EXPECT_EQ(o.id, c.id);
    EXPECT_EQ(Show(o.params), c.params);
  }
}

// Some builders answer through further outputs besides the query id and the parameter text.
// RunBuilder hands these back as one text in extra, so a single comparison also catches an output
// that should have kept its default.
TEST(BuilderConventions, OtherOutputs) {
  // For the authority groups inh stays 1 unless INHERITTYPE is USER, in any case, beside a group
  // or a user id. A FOLDERID of 0 does not select the inherited list, so that row gives 1132 with
  // inh=1. For the can-be-deleted ids a later key also clears the earlier one: FOLDERID 12
  // followed by JOBTITLEID J1 leaves f=0.
  struct Case {
    B builder;
    std::string filter;
    ULONG id;
    std::string extra;
  } cases[] = {
      // authority groups: inherited lists of a group, a folder, a user
      {B::Groups, F("QZAuthorityGroup", K("USERGROUPID", "QZG0000005") + K("INHERITTYPE", "USER")), 1,
       "ug=QZG0000005 um= f=0 inh=0"},
      {B::Groups, F("QZAuthorityGroup", K("USERGROUPID", "QZG0000005") + K("INHERITTYPE", "GROUP")), 1,
       "ug=QZG0000005 um= f=0 inh=1"},
      {B::Groups, F("QZAuthorityGroup", K("USERGROUPID", "QZG0000005")), 1061, "ug=QZG0000005 um= f=0 inh=1"},
      {B::Groups, F("QZAuthorityGroup", K("USERID", "QZM0000001") + K("INHERITTYPE", "user")), 3,
       "ug= um=QZM0000001 f=0 inh=0"},
      {B::Groups, F("QZAuthorityGroup", K("USERID", "QZM0000001")), 1061, "ug= um=QZM0000001 f=0 inh=1"},
      {B::Groups, F("QZAuthorityGroup", K("FOLDERID", "12") + K("INHERITTYPE", "FOLDER")), 2,
       "ug= um= f=12 inh=1"},
      {B::Groups, F("QZAuthorityGroup", K("FOLDERID", "0") + K("INHERITTYPE", "USER")), 1132, "ug= um= f=0 inh=1"},
      // the can-be-deleted ids: the last key wins
      {B::CanBeDeleted, F("X", K("MEMBERID", "QZM0000001") + K("FOLDERID", "12")), 0, "kind=FOLDERID f=12 id="},
      {B::CanBeDeleted, F("X", K("FOLDERID", "12") + K("JOBTITLEID", "J1")), 0, "kind=JOBTITLEID f=0 id=J1"},
      {B::CanBeDeleted, F("X", K("OTHER", "1")), 0, "kind=none f=0 id="},
      // projects keep the caller's server without a SERVERID key
      {B::Project, F("P", K("ID", "3")), 1161, "svr=QZSVR00001"},
      {B::Project, F("P", K("SERVERID", "QZSVR00002") + K("ID", "3")), 1161, "svr=QZSVR00002"},
      {B::ProjectRole, F("P", K("SERVERID", "QZSVR00002")), 1171, "svr=QZSVR00002"},
      // the folder-type condition
      {B::FolderType, F("F", K("FOLDERTYPE", "PROCESSINSTANCE") + K("PROJECTID", "4")), 0, "svr="},
      // document-management values
      {B::DocList, F("D", S + K("DMSERVERID", "DMS0000001") + K("DMFOLDERID", "ROOT") + K("ISRECURSIVE", "true")), 0,
       "svr=QZSVR00001 dms=DMS0000001 f=ROOT rec=1"},
      {B::DocList, F("D", K("DMFOLDERID", "7") + K("ISRECURSIVE", "no")), 0, "svr= dms= f=7 rec=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    mfcases::Out o = RunBuilder(c.builder, c.filter);
    ASSERT_EQ(o.rc, 0u);
    EXPECT_EQ(o.id, c.id);
    EXPECT_EQ(o.extra, c.extra);
  }
}

// Refusals with their codes and log lines ("" when only the code line).
TEST(BuilderConventions, RefusalsWithTheirCodesAndLogLines) {
  // The line is a fragment that must occur somewhere in the captured log. An empty one skips the
  // log check for the row, but the code, the query id and the parameter text are still checked.
  struct Case {
    B builder;
    std::string filter;
    std::uint32_t rc;
    std::string line;
  } cases[] = {
      // a null or empty filter
      {B::Users, "", QZ_ERROR_INVALID_FILTERXML, ""},
      {B::Depts, "", QZ_ERROR_INVALID_FILTERXML, "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {B::Activity, "", QZ_ERROR_INVALID_FILTERXML, "szFilterXML is NULL"},
      {B::ManagerMember, "", QZ_ERROR_INVALID_FILTERXML, "Filter is null 1324"},
      {B::Dependency, "", QZ_ERROR_INVALID_FILTERXML, "Filter is null 1324"},
      {B::Report, "", QZ_ERROR_INVALID_FILTERXML, "szFilterXML is NULL"},
      {B::CustomAttrs, "", QZ_ERROR_INVALID_FILTERXML, "szFilterXML is NULL = 1324"},
      {B::Templates, "", QZ_ERROR_INVALID_FILTERXML, "szFilterXML is NULL"},
      {B::TabDefs, "", QZ_ERROR_INVALID_FILTERXML, "FilterXML is NULL or has null string = 1324"},
      // entries without key or value
      {B::Users, F("U", "<KEY OPERATOR=\"E\" VALUE=\"x\"/>"), QZ_ERROR_INVALID_FILTERXML,
       "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {B::Comment, F("C", S + KNoValue("PROCESSID")), QZ_ERROR_INVALID_FILTERXML, "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {B::DMParam, F("QZDMFolders", KNoValue("SERVERID")), QZ_ERROR_INVALID_FILTERXML, ""},
      // mandatory keys
      {B::FolderMember, F("M", K("FOLDERID", "1")), QZ_ERROR_INVALID_FILTERXML, "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {B::FolderMember, F("M", S), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::ManageMember, F("M", S), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::ManagerMember, F("M", K("FOLDERID", "1")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::ManageAuth, F("M", K("FOLDERID", "0")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::Project, F("P", K("SERVERID", "")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::Activity, F("A", K("PROCESSID", "1")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::Activity, F("A", S), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::Comment, F("C", K("PROCESSID", "1")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::RlvntData, F("R", S), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::DefVarValue, F("V", S + K("ID", "0")), QZ_ERROR_INVALID_FILTERXML, "ServerID is NULL"},
      {B::GVHistory, F("G", K("NAME", "x")), QZ_ERROR_INVALID_FILTERXML, "ServerID is NULL"},
      {B::GVHistory, F("G", S + K("INDEX", "1")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::Participants, F("QZNoParticipant", K("ID", "1")), QZ_ERROR_INVALID_FILTERXML,
       "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {B::Attachment, F("A", S), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::ResGroups, F("R", K("PROCESSID", "1")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::ResGroups, F("R", S + K("RESPONSEGROUPID", "1")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::AppDef, F("A", K("FOLDERID", "1")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::Purge, F("P", K("FOLDERTYPE", "TEMP")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::Purge, F("P", K("PROCESSIDSTART", "10")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::CustomAttrs, F("QZMData", K("OBJECTTYPE", "D")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::CustomAttrs, F("QZMDatum", K("PROCESSID", "1")), QZ_ERROR_INVALID_FILTERXML,
       "1324 = QZ_ERROR_INVALID_FILTERXML invalid RecordName"},
      {B::EnumData, F("E", K("MDITEMSEQ", "1")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::DefByFilter, F("E", K("MDTMPLTID", "1")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::Templates, F("E", K("FOLDERID", "1")), QZ_ERROR_INVALID_FILTERXML, "szServerID and szFolderID is null"},
      {B::UserCA, F("E", KNoValue("ID")), QZ_ERROR_INVALID_FILTERXML, ""},
      {B::Dependency, F("D", K("ID", "1")), QZ_ERROR_INVALID_FILTERXML, "ObjectID-[1], Type-[]"},
      {B::Checkout, F("C", K("NODEID", "1")), QZ_ERROR_INVALID_FILTERXML, "szType is null."},
      {B::Checkout, F("C", K("PROJECTID", "1")), QZ_ERROR_INVALID_FILTERXML, "szMemberID is null."},
      {B::PubFolders, F("P", K("FOLDERTYPE", "D")), QZ_ERROR_INVALID_FILTERXML, ""},
      // record names, type letters, report ids
      {B::Groups, F("QZGroup", K("NAME", "x")), E_INVALIDARGUMENT, "19000 = E_INVALIDARGUMENT"},
      {B::Dependency, F("D", K("ID", "5") + K("TYPE", "X")), QZ_INVALID_VALUE, "ObjectID-[5], Type-[X] is invalid."},
      {B::Report, "<REPORTFILTER><KEY QUERYID=\"9999\" VALUE=\"x\"/></REPORTFILTER>", E_INVALIDARGUMENT,
       "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {B::Report, "<REPORTFILTER><KEY QUERYID=\"1106\"/></REPORTFILTER>", QZ_ERROR_INVALID_FILTERXML, ""},
      // lists whose elements are too long
      {B::Users, F("U", K("DEPTIDS", "101,12345678901")), E_INVALIDARGUMENT,
       "CMFQuery::GetDeptIDs(101,12345678901) = 19000"},
      {B::Users, F("U", K("EMPNO", "IN", "12345678901,2")), E_INVALIDARGUMENT, "19000 = E_INVALIDARGUMENT"},
      {B::Depts, F("D", K("DEPTCODE", "IN", "12345678901,2")), E_INVALIDARGUMENT, ""},
      {B::Groups, F("QZUserGroup", K("NAME", "IN", "12345678901,2")), E_INVALIDARGUMENT, ""},
      // operators
      {B::CustomAttrs, F("QZMData", K("PROCESSID", "1") + K("NAME", "ABOUT", "x")), E_INVALIDFILTEROPERATOR,
       "19014 = E_INVALIDFILTEROPERATOR"},
      {B::CustomAttrs, F("QZMData", K("PROCESSID", "1") + K("OBJECTTYPE", "", "x")), E_INVALIDFILTEROPERATOR, ""},
      {B::DocList, F("D", K("TITLE", "=", "x")), E_INVALIDFILTEROPERATOR, "19014 = E_INVALIDFILTEROPERATOR"},
      // the tab builders' own lines
      {B::TabDefs, F("T", S + K("TABDEFINITIONID", "E", "1")), QZ_ERROR_INVALID_FILTERXML,
       "Given operator is [E]. Only IN is available for TABDEFID = 1324"},
      {B::TabDefs, F("T", S + K("NAME", "x")), QZ_ERROR_INVALID_FILTERXML,
       "Unrecognizable filter key for this API [NAME] = 1324"},
      {B::TabDefs, F("T", S + K("TABDEFINITIONID", "", "1")), QZ_ERROR_INVALID_FILTERXML,
       "Operator is not specified. Only IN is available for TABDEFID = 1324"},
      {B::TabDefs, F("T", KNoValue("SERVERID")), QZ_ERROR_INVALID_FILTERXML,
       "One or more of Filter/Filter Key/Filter Value is(are) NULL = 1324"},
      {B::TabDefs, F("T", K("TABDEFINITIONID", "IN", "1")), QZ_ERROR_INVALID_FILTERXML,
       "SERVERID is mandatory filter = 1324"},
      {B::TabParamDefs, F("T", S), QZ_ERROR_INVALID_FILTERXML, "TABDEFID is mandatory filter = 1324"},
      {B::ProcTabDef, F("T", S + K("TYPE", "IN", "'F'")), QZ_ERROR_INVALID_FILTERXML,
       "ORGPROCDEFID is mandatory filter = 1324"},
      {B::ProcTabDef, F("T", S + K("ORIGINALPROCESSDEFINITIONID", "5")), QZ_ERROR_INVALID_FILTERXML,
       "TYPE is mandatory filter = 1324"},
      {B::ProcTabDef, F("T", S + K("ORIGINALPROCESSDEFINITIONID", "5") + K("TYPE", "LIKE", "'F'")),
       QZ_ERROR_INVALID_FILTERXML, "Given operator is [LIKE]. Only IN is available for TYPE = 1324"},
      {B::ProcTabDef, F("T", S + K("ORIGINALPROCESSDEFINITIONID", "5") + K("TYPE", "", "'F'")),
       QZ_ERROR_INVALID_FILTERXML, "Operator is not specified. Only IN is available for TYPE = 1324"},
      {B::ProcTabDef, F("T", S + K("TABDEFINITIONID", "IN", "1")), QZ_ERROR_INVALID_FILTERXML, "See previous error = 1324"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mfcases::Name(c.builder)) + " " + c.filter);
    // The capture is opened and closed for each row, so a row cannot pass on a log line that an
    // earlier row produced.
    testing::internal::CaptureStdout();
    mfcases::Out o = RunBuilder(c.builder, c.filter);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o.rc, c.rc);
    // A caller may look at the id as well as the return code, so a refused filter must not leave a
    // chosen query behind.
    EXPECT_EQ(o.id, 0u);
    // Separators may already be present when a builder gives up, but no value from the filter may
    // be. The search gives npos for an empty text and for one made of '\v' characters alone.
    EXPECT_EQ(o.params.find_first_not_of('\v'), std::string::npos) << "no parameter text on failure";
    if (!c.line.empty()) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    // The first row needs a check of its own, because its empty line would otherwise skip the log.
    // Users answers an empty filter with the code and prints nothing at all, unlike Depts, which
    // logs the same code.
    if (c.builder == B::Users && c.filter.empty()) {
      EXPECT_EQ(out, "") << "no log line";
    }
  }
}

// Holders keep at most their size; values enter the outputs cut.
TEST(BuilderConventions, HoldersCutLongValues) {
  // The id has 13 characters and its holder keeps 10, so XYZ is dropped and the call still
  // succeeds. Over-long single values are cut, while over-long elements of a list are refused.
  mfcases::Out o = RunBuilder(B::Users, F("U", K("ID", "QZM0000001XYZ")));
  ASSERT_EQ(o.rc, 0u);
  EXPECT_EQ(o.params, "QZM0000001");
  // The name is cut to 100 characters before the wildcards are added, so the closing percent sign
  // is still there.
  o = RunBuilder(B::Users, F("U", K("NAME", std::string(150, 'n'))));
  ASSERT_EQ(o.rc, 0u);
  EXPECT_EQ(o.params, "U\v%" + std::string(100, 'n') + "%");
  // The type becomes part of a condition text after the third separator. Cutting the value to 256
  // characters before it is quoted keeps the closing quote and the blank after it.
  o = RunBuilder(B::Comment, F("C", S + K("PROCESSID", "1") + K("ACTIVITYSEQUENCE", "1") +
                                       K("TYPE", std::string(300, 't'))));
  ASSERT_EQ(o.rc, 0u);
  EXPECT_EQ(o.params, "QZSVR00001\v1\v1\v AND c.type = '" + std::string(256, 't') + "' ");
  // The date has 23 characters and 19 are kept, which is exactly the part up to the seconds. The
  // fraction disappears and the rest is still a complete date.
  o = RunBuilder(B::Purge, F("P", K("FOLDERTYPE", "PROCESSINSTANCE") + K("COMPLETEDDATESTART", "2004/01/01 00:00:00.123")));
  ASSERT_EQ(o.rc, 0u);
  EXPECT_EQ(o.params, " state not in ('A', 'C', 'T') and cmpltdtime >= '2004/01/01 00:00:00'");
  // A record name of 60 characters matches no known kind and gets the same code as the unknown
  // name QZMDatum in the refusal table.
  o = RunBuilder(B::CustomAttrs, F(std::string(60, 'r'), K("PROCESSID", "1")));
  EXPECT_EQ(o.rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
  // The type is cut from 20 characters to 10 and forms the whole parameter text.
  o = RunBuilder(B::Vistrel, F("V", K("TYPE", std::string(20, 'p'))));
  ASSERT_EQ(o.rc, 0u);
  EXPECT_EQ(o.params, std::string(10, 'p'));
}

// A parameter text that does not fit the caller's buffer fails the
// builder; the buffer is left as it was.
TEST(BuilderConventions, CallerBuffersAreNeverOverrun) {
  // Fifteen bytes hold 14 characters and a terminator, and the text built for this server and
  // folder is longer. Neither the buffer nor the query id may change, so the length has to be
  // known before either is written.
  char params[15] = "unset";
  ULONG id = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CMFQuery::MakeFolderMemberQuery(F("M", S + K("FOLDERID", "10")).c_str(), params, sizeof params, &id),
            std::uint32_t{E_INVALIDARGUMENT});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(params, "unset");
  EXPECT_EQ(id, 0u);
  EXPECT_NE(out.find("TOO_LONG_PARAM"), std::string::npos) << out;
  // The paging request's 2,048 characters.
  std::string list;
  // Each number has 7 digits and passes the limit for list elements. Quoted and joined, 300 of
  // them take 300 * 9 + 299 = 2,999 characters, which fits the 6,144 of a list but not the 2,048
  // of the page buffer, so it is the caller's size that decides.
  for (int i = 0; i < 300; ++i) list += (i ? "," : "") + std::to_string(1000000 + i);
  char page[QZ_MF_PAGE_PARAM_SIZE] = "unset";
  testing::internal::CaptureStdout();
  EXPECT_EQ(CMFQuery::MakeGetUsersQuery(F("U", K("EMPNO", "IN", list)).c_str(), &id, nullptr, page, sizeof page),
            std::uint32_t{E_INVALIDARGUMENT});
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(page, "unset");
  // Seven characters and a terminator are too few for the project condition. The server id is
  // filled beforehand because this filter has no SERVERID key and the builder then works with the
  // caller's server.
  char condition[8] = "unset";
  char server[QZ_MF_ID_SIZE] = "QZSVR00001";
  testing::internal::CaptureStdout();
  EXPECT_EQ(CMFQuery::MakeProjectQuery(F("P", K("ID", "12")).c_str(), server, &id, nullptr, nullptr, condition,
                                       sizeof condition),
            std::uint32_t{E_INVALIDARGUMENT});
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(condition, "unset");
}

// A growable parameter or column text that cannot grow fails its builder
// with 2000; the caller's text stays as it was.
TEST(BuilderConventions, GrowableTextsThatCannotGrow) {
  // The filter needs a COLUMNS key, since the test fails the allocation of the column text as well
  // as that of the parameter text.
  const std::string filter = F("A", S + K("PROCESSID", "5") + K("COLUMNS", "a.name"));
  char* params = nullptr;
  char* columns = nullptr;
  ULONG pl = 0, cl = 0, id = 0, archive = 0;
  // Count the allocations of a successful call, then fail each of the last
  // two (the parameter text, the column text).
  unsigned calls = 0;
  {
    // The number is far above what one call allocates, so no failure is triggered and the scope
    // merely counts. The count is read while the scope is still open.
    QZFaultScope scope(QZFault::kAlloc, 100000);
    ASSERT_EQ(CMFQuery::MakeGetActivityQuery(filter.c_str(), nullptr, &archive, &id, &params, &pl, &columns, &cl,
                                             nullptr),
              0u);
    calls = QZFaultCalls(QZFault::kAlloc);
  }
  VyFree(params);
  VyFree(columns);
  // Counting first keeps the test independent of how many allocations come earlier. If the good
  // call made 6, the rounds fail number 5 and then number 6.
  for (unsigned nth : {calls - 1, calls}) {
    // Both pointers were released at the end of the previous step. Clearing them keeps the builder
    // from growing, and the release below from freeing, a block that is already gone.
    params = columns = nullptr;
    pl = cl = id = 0;
    QZFaultScope scope(QZFault::kAlloc, nth);
    testing::internal::CaptureStdout();
    std::uint32_t rc =
        CMFQuery::MakeGetActivityQuery(filter.c_str(), nullptr, &archive, &id, &params, &pl, &columns, &cl, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // This proves that the chosen allocation was reached. Without it, a wrong count would show up
    // only as an unexpected return code, with no hint of the cause.
    EXPECT_TRUE(scope.Fired()) << nth;
    EXPECT_EQ(rc, std::uint32_t{QZ_INSUFFICIENT_MEMORY}) << nth;
    EXPECT_NE(out.find("2000 = QZ_INSUFFICIENT_MEMORY"), std::string::npos) << out;
    EXPECT_EQ(id, 0u);
    // When the column text fails, the parameter text may already have been allocated, so both are
    // released in every round.
    VyFree(params);
    VyFree(columns);
  }
}

// The custom-attribute builders check the session first.
TEST(BuilderConventions, CustomAttributeSessionCheck) {
  // SetSessionCheck takes a plain function pointer. C++ allows no function definition inside a
  // function, but a static member of a local struct serves the purpose and keeps the fake inside
  // this test.
  struct Fake {
    static std::uint32_t Expired(char*, const char*, const char*) { return QZ_NO_SUCH_SESSION; }
  };
  // The check is shared by the whole process and stays in force until it is replaced, so it has to
  // be taken out again before the test ends.
  CMFQuery::SetSessionCheck(&Fake::Expired);
  // This filter is valid in itself, as the repeat without the fake check shows at the end. The
  // refusal in the first row can therefore come only from the session.
  const std::string ok = F("QZMData", K("PROCESSID", "1"));
  struct Case {
    B builder;
    std::string filter;
    std::uint32_t rc;
    const char* line;
  } cases[] = {
      {B::CustomAttrs, ok, QZ_NO_SUCH_SESSION, "CheckLoginInfo() err = 3101"},
      {B::EnumData, F("E", K("MDTMPLTID", "1")), QZ_NO_SUCH_SESSION, "CheckLoginInfo() err. (3101)"},
      {B::DefByFilter, F("E", K("MDTMPLTID", "1") + K("LEVEL", "CHILD")), QZ_NO_SUCH_SESSION,
       "CheckLoginInfo() err. (3101)"},
      {B::Templates, F("E", S), QZ_NO_SUCH_SESSION, "CheckLoginInfo() err. (3101)"},
      {B::UserCA, F("E", K("ID", "1")), QZ_NO_SUCH_SESSION, "CheckLoginInfo() err. (3101)"},
      {B::UserCATemplates, F("E", K("ID", "1")), QZ_NO_SUCH_SESSION, "CheckLoginInfo() err. (3101)"},
      // A null or empty filter is answered before the session check by all
      // but the user templates.
      {B::CustomAttrs, "", QZ_ERROR_INVALID_FILTERXML, "szFilterXML is NULL = 1324"},
      {B::EnumData, "", QZ_ERROR_INVALID_FILTERXML, "szFilterXML is NULL"},
      {B::DefByFilter, "", QZ_ERROR_INVALID_FILTERXML, "szFilterXML is NULL"},
      {B::Templates, "", QZ_ERROR_INVALID_FILTERXML, "szFilterXML is NULL"},
      {B::UserCA, "", QZ_ERROR_INVALID_FILTERXML, "szFilterXML is NULL"},
      {B::UserCATemplates, "", QZ_NO_SUCH_SESSION, "CheckLoginInfo() err. (3101)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mfcases::Name(c.builder)) + " " + c.filter);
    testing::internal::CaptureStdout();
    mfcases::Out o = RunBuilder(c.builder, c.filter);
    std::string out = testing::internal::GetCapturedStdout();
    // These checks must not be ASSERT forms. An ASSERT would leave the function before the session
    // check is reset, and later tests in the process would then fail with 3101.
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.id, 0u);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }
  // With the check removed, builders that were just refused must succeed. UserCATemplates accepts
  // an empty filter, and UserCA passes over the key OTHER, which it does not use.
  CMFQuery::SetSessionCheck(nullptr);
  EXPECT_EQ(RunBuilder(B::CustomAttrs, ok).rc, 0u);
  EXPECT_EQ(RunBuilder(B::UserCATemplates, "").rc, 0u);
  EXPECT_EQ(RunBuilder(B::UserCA, F("E", K("ID", "1") + K("NAME", "n") + K("OTHER", "x"))).rc, 0u);
}

// The tab builders read the catalogue themselves: without one they fail
// with 1240. The catalogue is read once per process: the check runs in a
// fresh process whose program directory has none.
TEST(TabBuildersChild, WithoutTheirStoredQuery) {
  // In a normal run the variable is missing and the test skips itself. By then this process may
  // have read a catalogue, and the builders would find their queries.
  if (std::getenv("QZ_MF_TAB_CHILD") == nullptr) GTEST_SKIP() << "runs in the child of TabBuildersWithoutCatalogue";
  mfcases::Out o = RunBuilder(B::TabDefs, F("T", S));
  mfcases::Out p = RunBuilder(B::TabParamDefs, F("T", S + K("TABDEFINITIONID", "IN", "1")));
  EXPECT_EQ(o.rc, std::uint32_t{QZ_NOT_DEFINED_QUERY});
  EXPECT_EQ(p.rc, std::uint32_t{QZ_NOT_DEFINED_QUERY});
  // A failed lookup must not leave any statement text for the caller to run.
  EXPECT_EQ(o.stmt, "");
}

// The parent prepares a program directory whose server.ini names a home that is not created,
// starts its own executable on the single child test and then judges the child by its exit status
// and its output.
TEST(BuilderConventions, TabBuildersWithoutTheirStoredQuery) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.path() + "/home\n");
  char self[4096] = {0};
  // readlink does not write a terminator. The zeroed buffer and the byte held back from the size
  // keep the path a proper string.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The value is copied into a string because the pointer from getenv may become invalid once
  // setenv changes the variable.
  const std::string saved = std::getenv("CORVANE") ? std::getenv("CORVANE") : "";
  setenv("CORVANE", dir.path().c_str(), 1);
  setenv("QZ_MF_TAB_CHILD", "1", 1);
  const int status = qztest::RunAndWait({self, "--gtest_filter=TabBuildersChild.*"}, dir.file("out.txt"));
  // The variable is removed as soon as the child has ended, so that TabBuildersChild still skips
  // if this process runs it later, for example when tests are repeated.
  unsetenv("QZ_MF_TAB_CHILD");
  setenv("CORVANE", saved.c_str(), 1);
  EXPECT_EQ(status, 0);
  const std::string out = qztest::ReadFile(dir.file("out.txt"));
  EXPECT_NE(out.find("Query [52125] not found = 1240"), std::string::npos) << out;
  EXPECT_NE(out.find("Query [52127] not found = 1240"), std::string::npos) << out;
  // A skipped test also ends with status 0 but is not counted as passed. This line proves that the
  // child really ran its checks.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace

namespace {

// The condition is built from a type part and a project part. ALLFOLDER or a missing type leaves
// out the first, a missing PROJECTID gives prjid = 0, and type names match in any case. Of two
// FOLDERTYPE keys the later one counts, so APPDEFINITION followed by GLOBALVARIABLE gives 'V'.
TEST(FolderTypeCondition, ConditionsOfTheFolderList) {
  struct Case {
    std::string filter;
    std::string condition;
    std::string columns;
  } cases[] = {
      {F("F", K("FOLDERTYPE", "PROCESSINSTANCE") + K("PROJECTID", "4")), "type = 'I'  AND prjid = 4 ", ""},
      {F("F", K("FOLDERTYPE", "processdefinition")), "type = 'D'  AND prjid = 0 ", ""},
      {F("F", K("FOLDERTYPE", "APPDEFINITION") + K("FOLDERTYPE", "GLOBALVARIABLE")), "type = 'V'  AND prjid = 0 ", ""},
      {F("F", K("FOLDERTYPE", "PROCESSARCHIVE") + K("COLUMNS", "f.name")), "type = 'S'  AND prjid = 0 ", "f.name"},
      {F("F", K("FOLDERTYPE", "ALLFOLDER") + K("PROJECTID", "4")), " prjid = 4 ", ""},
      {F("F", K("FOLDERTYPE", "ALLFOLDER")), " prjid = 0 ", ""},
      // Without a type: the project alone, as for all folders (an unknown
      // type is refused, HostileValues).
      {F("F", ""), " prjid = 0 ", ""},
      {F("F", K("PROJECTID", "4")), " prjid = 4 ", ""},
  };
  for (const Case& c : cases) {
    mfcases::Out o = RunBuilder(B::FolderType, c.filter);
    EXPECT_EQ(o.rc, 0u) << c.filter;
    EXPECT_EQ(o.params, c.condition) << c.filter;
    EXPECT_EQ(o.columns, c.columns) << c.filter;
  }
  char condition[32] = "unset";
  char server[QZ_MF_ID_SIZE] = "";
  // A null filter succeeds and empties the condition. The project builders below behave
  // differently and leave the caller's text alone.
  EXPECT_EQ(CMFQuery::GetFolderType(nullptr, condition, sizeof condition, server, nullptr), 0u);
  EXPECT_STREQ(condition, "");
  // The previous call emptied the buffer, so it is filled again. Otherwise the next comparison
  // would pass even if the call wrote nothing.
  std::snprintf(condition, sizeof condition, "unset");
  // A SERVERID key together with a null server buffer is accepted. The result is an empty
  // condition, not the project condition that the rows above get.
  EXPECT_EQ(CMFQuery::GetFolderType(F("F", K("SERVERID", "S")).c_str(), condition, sizeof condition, nullptr, nullptr),
            0u);
  EXPECT_STREQ(condition, "");
  // An empty filter text is answered as a null one.
  std::snprintf(condition, sizeof condition, "unset");
  EXPECT_EQ(CMFQuery::GetFolderType("", condition, sizeof condition, server, nullptr), 0u);
  EXPECT_STREQ(condition, "");
}

// The project builders answer a null or empty filter with 0 and choose
// nothing: the caller's server id, query id and condition stay.
TEST(ProjectBuilders, NullOrEmptyFilterChoosesNothing) {
  // The cast gives both entries the type const char*. A bare nullptr next to a string literal
  // would leave the list without a common type, and the loop would not compile.
  for (const char* filter : {static_cast<const char*>(nullptr), ""}) {
    for (bool role : {false, true}) {
      char server[QZ_MF_ID_SIZE] = "QZSVR00001";
      char condition[64] = "unset";
      // The id starts at a value other than 0, so a builder that resets it to 0 is caught as well
      // as one that chooses a query.
      ULONG id = 7;
      const std::uint32_t rc =
          role ? CMFQuery::MakeProjectRoleQuery(filter, server, &id, nullptr, nullptr, condition, sizeof condition)
               : CMFQuery::MakeProjectQuery(filter, server, &id, nullptr, nullptr, condition, sizeof condition);
      EXPECT_EQ(rc, 0u) << role;
      EXPECT_EQ(id, 7u) << role;
      EXPECT_STREQ(condition, "unset");
      EXPECT_STREQ(server, "QZSVR00001");
    }
  }
}

}  // namespace
