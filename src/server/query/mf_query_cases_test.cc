// The list builders on the typical filters of tests/support/mf_query_cases.h:
// query id, parameter text (character 11 shown as "␋") and the other
// outputs, byte for byte; and the query-builder state the process search
// builder shares with them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/query/mf_query.h"
#include "server/query/pf_query.h"
#include "support/mf_query_cases.h"
#include "support/qztest.h"

namespace {

using mfcases::B;
using mfcases::InstallCatalogue;
using mfcases::RunBuilder;
using mfcases::Show;

TEST(ListBuilders, TypicalFiltersChooseTheirQueryAndParameters) {
  InstallCatalogue();
  for (const mfcases::Case& c : mfcases::TypicalCases()) {
    SCOPED_TRACE(std::string(mfcases::Name(c.builder)) + " " + c.filter);
    mfcases::Out o = RunBuilder(c.builder, c.filter);
    // These checks are EXPECT, so a wrong return code still lets the id and the text be compared
    // and the next case run.
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.id, c.id);
    EXPECT_EQ(Show(o.params), c.params);
    // An empty extra in the table means the case makes no claim about that output, not that it
    // must be empty.
    if (!c.extra.empty()) {
      EXPECT_EQ(o.extra, c.extra);
    }
  }
}

// Record-set names and column texts the builders hand back.
TEST(ListBuilders, RecordSetNamesAndColumns) {
  using mfcases::F;
  using mfcases::K;
  const std::string S = K("SERVERID", "QZSVR00001");
  // An empty recordSet or columns is itself an expectation: the activity builder names a record
  // set for PROCESSDEFINITIONID but none for PROCESSID. Repeated COLUMNS keys come back joined by
  // a bare comma, so a.name and a.type give "a.name,a.type", while blanks inside a single value
  // stay as written.
  struct Case {
    B builder;
    std::string filter;
    std::string recordSet;
    std::string columns;
  } cases[] = {
      {B::Activity, F("R", S + K("PROCESSDEFINITIONID", "5") + K("COLUMNS", "a.name") + K("COLUMNS", "a.type")),
       "QZActivityDefinitions", "a.name,a.type"},
      {B::Activity, F("R", S + K("PROCESSID", "5")), "", ""},
      {B::RlvntData, F("R", K("PROCESSDEFINITIONID", "5")), "QZRelDataDefinitions", ""},
      {B::RlvntData, F("R", K("PROCESSID", "5") + K("COLUMNS", "a.value, a.rlvntdataname")), "",
       "a.value, a.rlvntdataname"},
      {B::Participants, F("qzparticipant", K("PROCESSID", "5")), "QZParticipants", ""},
      {B::Participants, F("QZGroupParticipant", K("ID", "x")), "QZGroupParticipants", ""},
      {B::ManagerMember, F("R", S + K("FOLDERID", "10")), "QZFolderManagers", ""},
      {B::ManagerMember, F("R", S + K("DEPARTMENTID", "D")), "", ""},
      {B::Presence, F("QZAppDefinitions", K("NAME", "n") + K("COLUMNS", "appid")), "QZAppDefinitions", "appid"},
      {B::Presence, F("qzssolists", K("USERID", "u")), "QZSSOLists", ""},
      {B::Groups, F("qzusergroup", K("COLUMNS", "g.name")), "QZUserGroups", "g.name"},
      {B::Groups, F("QZAuthorityGroup", ""), "QZAuthorityGroups", ""},
      {B::Groups, F("QZUserGroupHierarchy", ""), "QZUserGroupHierarchies", ""},
      {B::CustomAttrs, F("qzmdata", K("PROCESSID", "5")), "qzmdata", ""},
      {B::Users, F("R", K("COLUMNS", "memberid,name") + K("ID", "x")), "", "memberid,name"},
      {B::Vistrel, F("R", K("COLUMNS", "v.id") + K("COLUMNS", "v.name")), "", "v.id,v.name"},
      {B::LDAPAudit, F("R", K("COLUMNS", "execseq")), "", "execseq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    mfcases::Out o = RunBuilder(c.builder, c.filter);
    // ASSERT leaves the whole test at the first failing builder, so the rows after it are not run.
    ASSERT_EQ(o.rc, 0u);
    EXPECT_EQ(o.recordSet, c.recordSet);
    EXPECT_EQ(o.columns, c.columns);
  }
}

// The state of one translation (CQueryUtil) as the list builders' callers
// read it.
class StateProbe : public CPFQuery {
 public:
  using CPFQuery::CPFQuery;
  // Returned as a std::string copy, so the text outlives the temporary probes used in the null and
  // empty checks.
  std::string UserID() const { return m_szUserID; }
  std::int32_t ArraySize() const { return m_lFilterArraySize; }
};

TEST(QueryBuilderState, DefaultsCutsAndMonitorType) {
  // Thirteen characters go in and the first ten come out: a long user id is cut, not refused.
  StateProbe q("QZM0000001XYZ");
  EXPECT_EQ(q.UserID(), "QZM0000001");
  EXPECT_EQ(q.ArraySize(), QZ_FIELDINFO_COUNT);
  EXPECT_EQ(StateProbe(nullptr).UserID(), "");
  EXPECT_EQ(StateProbe("").UserID(), "");
  EXPECT_EQ(q.GetQueryType(), QZ_QUERYTYPE_PROCESS);
  EXPECT_FALSE(q.IsVistrelMonitor());

  StateProbe change("QZM0000001");
  ASSERT_EQ(change.Parse("<FILTER RECORD=\"QZPROCESS\"><KEY NAME=\"FILTERTYPE\" OPERATOR=\"E\" "
                         "VALUE=\"CHANGEPROPAGATION\"/></FILTER>"),
            0u);
  // The record is still QZPROCESS, so the change from the default type comes from the FILTERTYPE
  // key.
  EXPECT_EQ(change.GetQueryType(), QZ_QUERYTYPE_CHANGEPROPAGATION);
  EXPECT_FALSE(change.IsVistrelMonitor());

  // An entry that would not fit leaves the FROM text as it was and is
  // logged.
  StateProbe full("QZM0000001");
  // 6140 characters give a length of 6142, so this entry costs two characters beyond its own text.
  // It has to fit, or the next call would not meet a nearly full buffer.
  ASSERT_EQ(full.AddTable(std::string(6140, 't').c_str()), 6142);
  // Capture starts after the entry that fits and ends right after the one that does not, so the
  // text searched below is what the refused call logged.
  testing::internal::CaptureStdout();
  EXPECT_EQ(full.AddTable("procdef d"), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("The FROM entries cannot take [procdef d]"), std::string::npos) << out;
  // The same length as after the first entry: the refused one left no partial text behind.
  EXPECT_EQ(std::string(full.GetFromQuery()).size(), 6142u);
  EXPECT_EQ(std::string(full.GetFromQuery()).find("procdef"), std::string::npos);
}

}  // namespace
