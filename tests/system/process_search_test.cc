// Process searches run through the catalogue statements, the real adapter
// and PostgreSQL on a small fixture: every successful filter of the
// builder's tables finds exactly its instances; members with full, limited
// and no view see what their folder rights give them; the portal monitor's
// OR group and user-defined SQL with its folder-authority markers; and
// client SQL runs read-only under the search role, which reads no
// passwords, sessions, accounts, configuration or audit rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "db_rows_lock.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/query/generate_sql.h"
#include "server/query/pf_query.h"
#include "server/query/search_run.h"
#include "server/support/qzquery.h"
#include "server/support/server_info.h"
#include "server/support/user_auth_cache.h"
#include "sql_exec.h"
#include "support/process_search_cases.h"
#include "support/qztest.h"

namespace {

using qzcases::F;
using qzcases::K;
using qzcases::kOrder;
using qzcases::Sub;

// Fills the tables with a small set of rows under one server id, turns filter texts into searches
// with CPFQuery::Parse, runs them on the fixture's connection and compares the process ids that
// come back. The expected ids follow from the seeded folder rights, so changing one seeded row can
// change the expectations of several tests. Search joins all steps for plain cases, while tests
// that look into the parsed query call Parse and Ids themselves. Some tests also change grants or
// table settings for a moment and put them back before they check the outcome.
constexpr const char* S1 = "QZSVR00001";
constexpr const char* MF = "QZM0000001";  // full view of folders 10, 11, 20, 30; may modify items of 10
// The quote is part of the id. A condition that names this member must double it, as in
// 'QZ''M00000L', or the SQL text would end its literal early.
constexpr const char* ML = "QZ'M00000L";  // limited view of 10, 11, 20; completed items of 6 and 7
constexpr const char* MN = "QZM0000003";  // no rights
// Goes into expected scripts that are compared byte for byte, so even the missing blank before 'J'
// has to match the text the query builder writes.
constexpr const char* kInstStates = "'R', 'E', 'V', 'S', 'D','J'";

// Every test gets its own fixture object, so the rows are deleted and inserted again for each one
// and no test depends on what another left behind.
class ProcessSearch : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    // Without this return a skipped run would go on to take the lock and open a session. lock_
    // staying null also tells TearDown that there is nothing to remove.
    if (IsSkipped()) return;
    // Taken before the first row is touched. The object lives until the fixture is destroyed,
    // which is after TearDown, so the final deletes still happen while it exists.
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    AdapterEnv::InstallQueryCatalogue();
    // POSIX reverses the sign: "JST-9" is nine hours ahead of UTC, so 01:00 UTC is 10:00 local
    // time. tzset makes this process take up the new value. The expected rows of date filters must
    // not depend on the zone of the machine.
    setenv("TZ", "JST-9", 1);
    tzset();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    // Runs in array order: the deletes come first and clear what an interrupted run may have left,
    // so the inserts meet no duplicates. Folders 12, 21 and 31 get no rights row for any member.
    // That hides 9003 (folder 12) and 9005 (archive folder 21) from all three members, while MF
    // can reach 9001 and 9006 in folder 10, 9002 in folder 11, and 9004 and 9007 in archive folder
    // 20.
    const char* rows[] = {
        // Rows of this server only (other test programs keep rows of their own servers).
        "delete from fldrmemberlist where svrid = 'QZSVR00001'", "delete from fldrlist where svrid = 'QZSVR00001'",
        "delete from procs where svrid = 'QZSVR00001'", "delete from witem where svrid = 'QZSVR00001'",
        "delete from procdef where svrid = 'QZSVR00001'", "delete from rlvntdata where svrid = 'QZSVR00001'",
        "delete from grlvntdata where svrid = 'QZSVR00001'", "delete from drlvntdataval where svrid = 'QZSVR00001'",
        "delete from mdatadef where svrid = 'QZSVR00001'", "delete from mdata where svrid = 'QZSVR00001'",
        "delete from act where svrid = 'QZSVR00001'", "delete from trans where svrid = 'QZSVR00001'",
        "delete from procapp where svrid = 'QZSVR00001'",
        "delete from member where memberid in ('QZM0000001', 'QZ''M00000L', 'QZM0000003') or loginid like 'ps-%'",
        "insert into member (memberid, name, loginid, passwd) values ('QZM0000001', 'Ann', 'ps-ann', 'secret-ann'), "
        "('QZ''M00000L', 'Lee', 'ps-lee', 'secret-lee'), ('QZM0000003', 'Nat', 'ps-nat', 'secret-nat')",
        "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name) values "
        "('QZSVR00001', 10, 'I', 'N', 0, 'Sales'), ('QZSVR00001', 11, 'I', 'N', 0, 'Support'), "
        "('QZSVR00001', 12, 'I', 'N', 0, 'Secret'), ('QZSVR00001', 20, 'S', 'N', 0, 'Archive'), "
        "('QZSVR00001', 21, 'S', 'N', 0, 'Old secret'), ('QZSVR00001', 30, 'D', 'N', 0, 'Definitions'), "
        "('QZSVR00001', 31, 'D', 'N', 0, 'Hidden definitions')",
        // Full view (contents and items) on 10, 11, 20, 30; item modify on 10.
        "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 10, 'QZM0000001', 'U', 2306), "
        "('QZSVR00001', 11, 'QZM0000001', 'U', 258), ('QZSVR00001', 20, 'QZM0000001', 'U', 258), "
        "('QZSVR00001', 30, 'QZM0000001', 'U', 258)",
        // Limited view (processes one took part in) on 10, 11, 20.
        "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 10, 'QZ''M00000L', 'U', 524288), "
        "('QZSVR00001', 11, 'QZ''M00000L', 'U', 524288), ('QZSVR00001', 20, 'QZ''M00000L', 'U', 524288)",
        "insert into procdef (svrid, procdefid, name, orgprocdefid, preprocdefid, envtype, isfinal, fldrid) values "
        "('QZSVR00001', 500, 'Order', 500, 500, 'O', 'T', 30), ('QZSVR00001', 600, 'Other', 600, 600, 'O', 'T', 31)",
        "insert into procs (svrid, procid, name, state, dscpt, customid, orgprocdefid, preprocdefid, preprocdefname, "
        "revisionid, ver, urgent, creationdtime, creator, creatorname, modifydtime, modifier, cmpltdtime, "
        "instfldrid, instfldrname, archivefldrid, archivefldrname, deadlinedtime, cmntcnt, attachcnt) values "
        "('QZSVR00001', 9001, 'Order 1', 'R', 'O''Neil''s order', 'C-1', 500, 500, 'Order', 0, 1, 'F', "
        "'2004/01/05 01:00:00', 'QZM0000001', 'Ann', '2004/02/01 00:00:00', 'QZM0000001', null, 10, 'Sales', 0, "
        "null, '2004/03/01 00:00:00', 2, 1), "
        "('QZSVR00001', 9002, 'Order 2', 'S', 'second', 'C-2', 500, 500, 'Order', 1, 3, 'T', '2004/01/06 12:00:00', "
        "'QZ''M00000L', 'Lee', null, null, null, 11, 'Support', 0, null, '2004/04/01 00:00:00', 0, 0), "
        "('QZSVR00001', 9003, 'Other 3', 'R', null, null, 600, 600, 'Other', 0, 0, 'F', '2004/01/05 02:00:00', "
        "'QZM0000003', 'Nat', null, null, null, 12, 'Secret', 0, null, null, 0, 0), "
        "('QZSVR00001', 9004, 'Order 4', 'C', 'archived', 'C-4', 500, 500, 'Order', 0, 0, 'F', '2003/12/31 23:00:00', "
        "'QZM0000001', 'Ann', null, null, '2004/01/10 00:00:00', 13, null, 20, 'Archive', null, 0, 0), "
        "('QZSVR00001', 9005, 'Done 5', 'A', null, null, 600, 600, 'Other', 0, 0, 'F', '2003/12/30 00:00:00', "
        "'QZM0000003', 'Nat', null, null, '2004/01/11 00:00:00', 13, null, 21, 'Old secret', null, 0, 0), "
        "('QZSVR00001', 9006, 'Order 6', 'R', null, null, 500, 500, 'Order', 0, 0, 'F', '2004/01/07 00:00:00', "
        "'QZM0000001', 'Ann', null, null, null, 10, 'Sales', 0, null, null, 0, 0), "
        "('QZSVR00001', 9007, 'Order 7', 'T', null, null, 500, 500, 'Order', 0, 0, 'F', '2003/12/29 00:00:00', "
        "'QZ''M00000L', 'Lee', null, null, '2004/01/12 00:00:00', 13, null, 20, 'Archive', null, 0, 0)",
        "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr) values "
        "('QZSVR00001', 9006, 1, 3, 'C', 'QZ''M00000L', 'U', 'QZ''M00000L'), "
        "('QZSVR00001', 9007, 1, 3, 'C', 'QZ''M00000L', 'U', 'QZ''M00000L'), "
        "('QZSVR00001', 9001, 1, 3, 'R', 'QZM0000001', 'U', '0000000000')",
        "insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) values "
        "('QZSVR00001', 9001, 1, 'I', 'S', 'Region', 'North'), ('QZSVR00001', 9001, 2, 'I', 'N', 'Amount', '15'), "
        "('QZSVR00001', 9001, 3, 'G', 'S', 'GV', null), ('QZSVR00001', 9001, 4, 'I', 'D', 'Due', '2004/01/06 00:00:00'), "
        "('QZSVR00001', 9002, 1, 'I', 'S', 'Region', 'South'), ('QZSVR00001', 9002, 2, 'I', 'N', 'Amount', '5'), "
        "('QZSVR00001', 9002, 3, 'I', 'P', 'Path', 'zzd''efzz'), ('QZSVR00001', 9002, 4, 'G', 'S', 'GV2', null), "
        "('QZSVR00001', 9006, 1, 'I', 'S', 'Region', 'North'), ('QZSVR00001', 9006, 2, 'I', 'D', 'Due', "
        "'2004/01/05 03:00:00'), ('QZSVR00001', 9004, 1, 'I', 'S', 'Region', 'North')",
        "insert into grlvntdata (svrid, grlvntdataid, name, valuetype, value) values "
        "('QZSVR00001', 1, 'GV', 'S', 'gvalue'), ('QZSVR00001', 2, 'GV2', 'S', 'other')",
        "insert into drlvntdataval (svrid, orgprocdefid, rlvntdatadefname, valuetype, value) values "
        "('QZSVR00001', 500, 'DV', 'S', 'dvalue')",
        "insert into mdatadef (svrid, procdefid, mdatadefseq, objtype, valuetype, objseq, name, value) values "
        "('QZSVR00001', 500, 1, 'D', 'I', 0, 'Approved', 'TRUE'), ('QZSVR00001', 500, 2, 'D', 'S', 0, 'Colour', "
        "'Red'), ('QZSVR00001', 500, 3, 'A', 'N', 3, 'Weight', '7'), ('QZSVR00001', 500, 4, 'D', 'D', 0, 'Due', "
        "'2004/01/05 03:00:00'), ('QZSVR00001', 600, 1, 'D', 'I', 0, 'Approved', 'FALSE')",
        "insert into mdata (svrid, procid, mdataseq, objtype, valuetype, objseq, name, value) values "
        "('QZSVR00001', 9002, 1, 'D', 'I', 0, 'Approved', 'FALSE'), ('QZSVR00001', 9002, 2, 'D', 'S', 0, 'Colour', "
        "'Blue'), ('QZSVR00001', 9002, 3, 'A', 'N', 3, 'Weight', '2'), ('QZSVR00001', 9002, 4, 'D', 'D', 0, 'Due', "
        "'2004/02/01 00:00:00')",
        "insert into act (svrid, procid, actseq, name, type, state) values ('QZSVR00001', 9001, 3, 'Review', 'P', 'R'), "
        "('QZSVR00001', 9001, 4, 'Ship', 'P', 'N'), ('QZSVR00001', 9002, 3, 'Review', 'P', 'C'), "
        "('QZSVR00001', 9006, 3, 'Review', 'P', 'R')",
        "insert into trans (svrid, procid, transseq, name) values ('QZSVR00001', 9001, 1, 'Go'), "
        "('QZSVR00001', 9006, 1, 'Go')",
        "insert into procapp (svrid, procid, procappseq, type, orgappid, rlvntdataseq) values "
        "('QZSVR00001', 9001, 1, 'F', 7, 0), ('QZSVR00001', 9002, 1, 'W', 8, 0)",
    };
    for (const char* sql : rows) qztest::Exec(conn_, sql);
    SERVERINFO me;
    // Cleared first, so that the fields not set below are written as zeros and not as whatever the
    // stack held.
    std::memset(&me, 0, sizeof me);
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", S1);
    me.Type = 'M';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    // Comes after the rights rows are in place, and covers exactly the members whose rights this
    // fixture writes.
    for (const char* m : {MF, ML, MN}) SetUserAuthVersion(S1, m);
  }

  void TearDown() override {
    // googletest calls TearDown after a skipped SetUp too. When SetUp stops at a later assertion,
    // lock_ is already set and the deletes still run.
    if (IsSkipped() || lock_ == nullptr) return;
    // Deleting by server id also removes rows a single test added, such as folder 40 and the
    // global variables GVX and GVY. A new seeded table with a svrid column has to be added to this
    // list and to the deletes in SetUp.
    for (const char* t : {"fldrmemberlist", "fldrlist", "procs", "witem", "procdef", "rlvntdata", "grlvntdata", "drlvntdataval",
                          "mdatadef", "mdata", "act", "trans", "procapp"}) {
      qztest::ExpectExec(conn_, std::string("delete from ") + t + " where svrid = 'QZSVR00001'");
    }
    // The member rows are not tied to a server id here, so they are found by the login prefix that
    // all three share.
    qztest::ExpectExec(conn_, "delete from member where loginid like 'ps-%'");
  }

  // The search restricted to this server's instances (other programs' rows
  // stay in the same tables).
  static std::string OwnServer(const std::string& filter) {
    std::string f = filter;
    // The condition goes in front of the last closing tag and so becomes the last one of the outer
    // filter, even when a nested part stands before it. The filter must contain that tag:
    // otherwise rfind returns npos and insert throws std::out_of_range.
    f.insert(f.rfind("</FILTER>"), K("SERVERID", "E", S1));
    return f;
  }

  // The ids a search finds for the member, ascending, each with a blank;
  // "error <code>" when it fails.
  std::string Ids(const char* member, CPFQuery& q) {
    CDRecordSet* raw = nullptr;
    std::uint32_t rc = RunProcessSearch(&conn_, member, q, &raw);
    // Takes ownership before the return code is looked at, so a record set handed out along with
    // an error is freed as well.
    std::unique_ptr<CDRecordSet> rs(raw);
    // The adapter's error text is appended because callers search it, for example for " 42501:
    // permission denied", or compare the start of the result with "error 1225".
    if (rc != 0) return "error " + std::to_string(rc) + " " + qztest::ErrorText(conn_);
    return IdsOf(rs.get());
  }
  // Reads the column named procid, which is why statements on other tables rename theirs with "as
  // procid". A null or empty record set gives an empty text. Duplicates are kept: three variables
  // of one instance come back as "9006 9006 9006 ". Ids are sorted as numbers, so the order the
  // statement delivered cannot be checked through this method.
  static std::string IdsOf(CDRecordSet* rs) {
    std::vector<long> ids;
    if (rs != nullptr && rs->GetRecordCount() > 0) {
      CDField* id = rs->GetFields()->GetItem("procid");
      if (id == nullptr) return "<no procid column>";
      for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext()) ids.push_back(std::atol(id->GetValue()));
    }
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (long id : ids) out += std::to_string(id) + " ";
    return out;
  }
  // firstAnd is set before Parse because the condition text is built there. A refused filter gives
  // "parse <code>" and a failed run "error <code>", so a test can tell which of the two steps
  // stopped.
  std::string Search(const char* member, const std::string& filter, bool firstAnd = true) {
    CPFQuery q(member);
    q.SetIsFirstAND(firstAnd);
    std::uint32_t rc = q.Parse(OwnServer(filter).c_str());
    if (rc != 0) return "parse " + std::to_string(rc);
    return Ids(member, q);
  }

  // Members are destroyed in reverse order, so lock_ goes before the connection does.
  CDConnection conn_;
  std::unique_ptr<DbRowsLock> lock_;
};

// Every successful filter of the builder's tables, through the catalogue
// statement and the adapter.
TEST_F(ProcessSearch, EveryBuilderCaseFindsItsInstances) {
  // The three lists run as MF only. An expectation added to them must therefore leave out 9003 and
  // 9005, however well these match the filter.
  for (const auto& cases : {qzcases::FieldCases(), qzcases::FeatureCases(), qzcases::SubFilterCases()}) {
    for (const qzcases::SearchCase& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(Search(MF, c.filter), c.rows);
    }
  }
}

TEST_F(ProcessSearch, MembersSeeWhatTheirFolderRightsGive) {
  // Runs the same filters for different members, so a difference in the rows can come only from
  // their rights. ML created 9002 but completed no work item of it, and so does not find it; 9006
  // is found because its item 1 is in state 'C' with ML as the one who completed it. For change
  // propagation MF loses 9002, since folder 11 gives a view but no right to modify items.
  struct {
    const char* member;
    std::string filter;
    std::string rows;
  } cases[] = {
      {MF, F(K("ISARCHIVE", "E", "FALSE")), "9001 9002 9006 "},
      {ML, F(K("ISARCHIVE", "E", "FALSE")), "9006 "},  // limited view: the item Lee completed
      {MN, F(K("ISARCHIVE", "E", "FALSE")), ""},
      {MF, F(K("ISARCHIVE", "E", "TRUE")), "9004 9007 "},
      {ML, F(K("ISARCHIVE", "E", "TRUE")), "9007 "},
      {MN, F(K("ISARCHIVE", "E", "TRUE")), ""},
      {MF, F(K("FILTERTYPE", "E", "CHANGEPROPAGATION")), "9001 9006 "},  // may modify items of folder 10
      {ML, F(K("FILTERTYPE", "E", "CHANGEPROPAGATION")), ""},
      // A client's condition cannot lift the folder condition.
      {MN, F(K("CUSTOMCONDITION", "E", "1=1 or 1=1")), ""},
      {ML, F(K("CUSTOMCONDITION", "E", "a.procid > 0 or true")), "9006 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member + std::string(" ") + c.filter);
    EXPECT_EQ(Search(c.member, c.filter), c.rows);
  }
}

// The condition text is not always a WHERE body of its own: a caller's
// first-AND, only an ordering, an OR group first. Each runs.
TEST_F(ProcessSearch, EveryFormOfConditionTextRuns) {
  // Only 9001 meets all three conditions: its name is Order 1, it has a string variable Region,
  // and its activity 3 is in state 'R'. The false argument asks for a condition text whose first
  // condition has no leading AND.
  EXPECT_EQ(Search(MF, F(K("NAME", "E", "Order 1") + Sub("VARIABLE", "VARIABLE",
                                                           K("VARIABLETYPE", "E", "S") + K("VARIABLENAME", "E", "Region")) +
                         K("ACTIVITYSEQUENCE", "E", "{3,('R')}")),
                   false),
            "9001 ");
  // Shows that a text with an ordering and no further key runs and finds the visible running
  // instances. The descending order itself is lost when the ids are sorted.
  EXPECT_EQ(Search(MF, F(K("SORTKEY", "E", "ID desc"))), "9001 9002 9006 ");
  EXPECT_EQ(Search(MF, F(K("FILTERTYPE", "E", "QJMONITOR") + K("ORINSTFOLDERID", "E", "10"))), "9001 9006 ");
  EXPECT_EQ(Search(MF, F(K("CUSTOMCONDITION", "E", "a.procid = 9002"))), "9002 ");
  // The same condition as above with the other firstAnd setting: both forms must fit into the
  // statement and find the same instance.
  EXPECT_EQ(Search(MF, F(K("CUSTOMCONDITION", "E", "a.procid = 9002")), false), "9002 ");
}

// The portal monitor: the OR elements of each key, byte for byte with the
// member's real folder lists, and what they find.
TEST_F(ProcessSearch, PortalMonitorFolderAuthority) {
  // The authority text for all folders MF may see, used where definitions are chosen and no folder
  // narrows the list. Where folders are chosen, only those she also has rights on remain: "10,12"
  // becomes (10).
  const std::string instFull = std::string("(a.state in (") + kInstStates + ") AND (a.instfldrid in (10,11)))";
  const std::string archFull = "(a.state in ('A','T','C') AND (a.archivefldrid in (20)))";
  const std::string monitor = K("FILTERTYPE", "E", "QJMONITOR");
  // In from, "~" stands for a null GetFromQuery, which keeps it apart from an empty text. Two
  // examples of rows: "(500,I)(600,A)" takes the running instances of definition 500, which are
  // 9001, 9002 and 9006, and the archived ones of 600, where 9005 is left out because it lies in
  // folder 21. With "30I,31B" the part for folder 31 disappears from the script altogether, as MF
  // has no rights on it.
  struct {
    const char* what;
    const char* member;
    std::string keys;
    std::string script;
    std::string from;
    char location;
    std::string rows;
  } cases[] = {
      {"instance folders, full view", MF, K("ORINSTFOLDERID", "E", "10,12"),
       std::string(" AND (((a.state in (") + kInstStates + ") AND (a.instfldrid in (10)))))" + kOrder, "~", '?',
       "9001 9006 "},
      {"instance folders, limited view: the member id quotes doubled", ML, K("ORINSTFOLDERID", "E", "10"),
       std::string(" AND (((a.state in (") + kInstStates +
           ") AND (exists (select e.svrid from witem e where e.svrid = a.svrid AND e.procid = a.procid AND "
           "e.cmpltusr = 'QZ''M00000L' AND e.state = 'C' AND a.instfldrid in (10))))))" +
           kOrder,
       "~", '?', "9006 "},
      {"no authority on the chosen folders", MN, K("ORINSTFOLDERID", "E", "10,11"), " AND (((1=0)))" + kOrder, "~",
       '?', ""},
      {"archive folders", MF, K("ORARCHIVEFOLDERID", "E", "20 21"),
       " AND ((" + archFull + ")) order by a.cmpltdtime desc", "~", '?', "9004 9007 "},
      {"definitions by location", MF, K("ORPROCESSDEFINITIONID", "E", "(500,I)(600,A)"),
       " AND ((a.orgprocdefid = 500 AND " + instFull + ") OR (a.orgprocdefid = 600 AND " + archFull + "))" + kOrder,
       "~", 'B', "9001 9002 9006 "},
      {"a definition in both", MF, K("ORPROCESSDEFINITIONID", "E", "(500,B)"),
       " AND ((a.orgprocdefid = 500 AND (" + instFull + " OR " + archFull + ")))" + kOrder, "~", 'B', "9001 9002 9004 9006 9007 "},
      {"definition folders: one without authority is left out", MF, K("ORPROCDEFFOLDERID", "E", "30I,31B"),
       " AND ((d.orgprocdefid = a.orgprocdefid AND d.fldrid = 30 AND " + instFull + "))" + kOrder, ", procdef d",
       'B', "9001 9002 9006 "},
      {"two keys", MF, K("ORINSTFOLDERID", "E", "11") + K("ORARCHIVEFOLDERID", "E", "20"),
       std::string(" AND (((a.state in (") + kInstStates + ") AND (a.instfldrid in (11)))) OR (" + archFull +
           ")) order by a.cmpltdtime desc",
       "~", '?', "9002 9004 9007 "},
  };
  // The parsed parts are checked before the search runs, so a wrong script shows up as a text
  // difference and not only as wrong rows. OwnServer adds the server condition with which each
  // expected script begins.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CPFQuery q(c.member);
    ASSERT_EQ(q.Parse(OwnServer(F(monitor + c.keys)).c_str()), 0u);
    // All monitor searches without client SQL use this one catalogue statement, whichever keys are
    // given.
    EXPECT_EQ(q.GetQueryID(), 1150);
    EXPECT_EQ(std::string(q.GetScriptQuery()), " a.svrid = 'QZSVR00001'" + c.script);
    EXPECT_EQ(std::string(q.GetFromQuery() ? q.GetFromQuery() : "~"), c.from);
    EXPECT_EQ(q.GetLocation(), c.location);
    EXPECT_EQ(Ids(c.member, q), c.rows);
  }
  // Without any chosen definition or folder the monitor shows nothing.
  EXPECT_EQ(Search(MF, F(monitor)), "");
  // A name condition is no choice of folder or definition, so it finds nothing although five
  // visible instances have names that begin with Order.
  EXPECT_EQ(Search(MF, F(monitor + K("NAME", "LIKE", "Order%"))), "");
  // A malformed group ends the key; the sessions of the failed steps are
  // closed, so the adapter keeps serving.
  for (int i = 0; i < 20; ++i) {
    // The value lacks its closing parenthesis. A single failure would hardly show a session left
    // open, whereas twenty in a row let such sessions pile up on the adapter.
    CPFQuery q(MF);
    // Keeps what Parse prints out of the test output. googletest allows one stdout capture at a
    // time, so each round must end its capture before the next begins.
    testing::internal::CaptureStdout();
    EXPECT_EQ(q.Parse(F(monitor + K("ORPROCESSDEFINITIONID", "E", "(500,I")).c_str()),
              std::uint32_t{E_INVALIDFILTERVALUE});
    testing::internal::GetCapturedStdout();
  }
  // A well-formed search right after the failures still gets its answer: folder 11 holds 9002.
  EXPECT_EQ(Search(MF, F(monitor + K("ORINSTFOLDERID", "E", "11"))), "9002 ");
}

TEST_F(ProcessSearch, PortalMonitorColumns) {
  // An entry of the two list keys is a scope or object letter, a value type letter and a name.
  // ISRegion matches the seeded variable with scope 'I', type 'S' and name Region, and ANWeight
  // the attribute with object type 'A', type 'N' and name Weight. Each entry becomes a result
  // column under the same text in lower case.
  CPFQuery q(MF);
  ASSERT_EQ(q.Parse(OwnServer(F(K("FILTERTYPE", "E", "QJMONITOR") + K("ORINSTFOLDERID", "E", "10") +
                      K("COLUMNS", "E", "a.customid; a.creatorname") + K("RLVNTDATALIST", "E", "ISRegion") +
                      K("RLVNTDATALIST", "E", "INAmount") + K("RLVNTDATALIST", "E", "GSGV") +
                      K("RLVNTDATALIST", "E", "DSDV") + K("CUSTOMATTRIBUTELIST", "E", "DIApproved") +
                      K("CUSTOMATTRIBUTELIST", "E", "ANWeight")))
                        .c_str()),
            0u);
  CDRecordSet* raw = nullptr;
  ASSERT_EQ(RunProcessSearch(&conn_, MF, q, &raw), 0u) << qztest::ErrorText(conn_);
  std::unique_ptr<CDRecordSet> rs(raw);
  std::vector<std::string> got;
  for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext()) {
    std::string line;
    // The order of the names fixes the order of values in the expected lines.
    for (const char* col : {"procid", "customid", "creatorname", "isregion", "inamount", "gsgv", "dsdv", "diapproved",
                            "anweight"}) {
      CDField* f = rs->GetFields()->GetItem(col);
      // Keeps a column missing from the result apart from one that is there with a null value; a
      // std::string built from a null pointer would be undefined behaviour.
      const char* v = f ? f->GetValue() : "<no column>";
      line += std::string(v ? v : "<null>") + "|";
    }
    got.push_back(line);
  }
  std::sort(got.begin(), got.end());
  // Instance 9001 names the global variable GV, so its value gvalue comes from the global table;
  // 9006 names neither GV nor Amount and shows nulls. Neither instance has attribute rows of its
  // own, so TRUE and 7 come from definition 500, as does dvalue.
  EXPECT_EQ(got, (std::vector<std::string>{"9001|C-1|Ann|North|15|gvalue|dvalue|TRUE|7|",
                                           "9006|<null>|Ann|North|<null>|<null>|dvalue|TRUE|7|"}));
}

TEST_F(ProcessSearch, UserDefinedSQLWithFolderAuthorityMarkers) {
  const std::string monitor = K("FILTERTYPE", "E", "QJMONITOR");
  // Both texts list every folder of MF, as the definition case below narrows no folders.
  const std::string instFull = std::string("(a.state in (") + kInstStates + ") AND (a.instfldrid in (10,11)))";
  const std::string archFull = "(a.state in ('A','T','C') AND (a.archivefldrid in (20)))";
  // For a SQL key GetScriptQuery returns the statement and GetFromQuery its parameters, where the
  // '^' of the filter has become a vertical tab. A marker is replaced by " AND (...)", and the
  // blank written before it stays, which explains the two blanks in the expected scripts. Without
  // authority the marker becomes (1=0), so the statement still runs and finds nothing. A marker
  // inside a quoted literal is left as it is.
  struct {
    const char* what;
    const char* member;
    std::string filter;
    std::string script;
    std::string params;
    std::string rows;
  } cases[] = {
      {"an ordinary search: the statement as written, parameters bound", MF,
       F(K("SQL", "E", "select a.procid from procs a where a.svrid = 'QZSVR00001' and (a.name = '%s' or a.name = '%s')") +
         K("SQLPARAMETERS", "E", "Order 1^Other 3")),
       // 9003 is in folder 12, which Ann may not see: the search role's rows
       // leave it out though the statement has no folder condition.
       "select a.procid from procs a where a.svrid = 'QZSVR00001' and (a.name = '%s' or a.name = '%s')", "Order 1\vOther 3", "9001 "},
      {"instance folders of the monitor", MF,
       F(monitor + K("ORINSTFOLDERID", "E", "10") +
         K("SQL", "E", "select a.procid from procs a where a.svrid = 'QZSVR00001' and a.name like 'Order%' $$FolderAuthInst order by 1")),
       std::string("select a.procid from procs a where a.svrid = 'QZSVR00001' and a.name like 'Order%'  AND ((a.state in (") + kInstStates +
           ") AND (a.instfldrid in (10)))) order by 1",
       "", "9001 9006 "},
      {"definitions in both locations", MF,
       F(monitor + K("ORPROCESSDEFINITIONID", "E", "(500,B)") +
         K("SQL", "E", "select a.procid from procs a where a.svrid = 'QZSVR00001' and a.orgprocdefid = 500 $$FolderAuthBoth")),
       "select a.procid from procs a where a.svrid = 'QZSVR00001' and a.orgprocdefid = 500  AND (" + instFull + "\r\nOR " + archFull + ")", "",
       "9001 9002 9004 9006 9007 "},
      {"no authority", MN,
       F(monitor + K("ORARCHIVEFOLDERID", "E", "20") +
         K("SQL", "E", "select a.procid from procs a where a.svrid = 'QZSVR00001' and true $$FolderAuthArch")),
       "select a.procid from procs a where a.svrid = 'QZSVR00001' and true  AND ((1=0))", "", ""},
      {"the first marker outside literals", ML,
       F(monitor + K("ORINSTFOLDERID", "E", "10") +
         K("SQL", "E", "select a.procid from procs a where a.svrid = 'QZSVR00001' and a.name <> '$$FolderAuthBoth' $$FolderAuthInst")),
       std::string("select a.procid from procs a where a.svrid = 'QZSVR00001' and a.name <> '$$FolderAuthBoth'  AND ((a.state in (") +
           kInstStates +
           ") AND (exists (select e.svrid from witem e where e.svrid = a.svrid AND e.procid = a.procid AND "
           "e.cmpltusr = 'QZ''M00000L' AND e.state = 'C' AND a.instfldrid in (10)))))",
       "", "9006 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CPFQuery q(c.member);
    // Parsed without OwnServer, because each statement in the table carries its own condition on
    // the server id.
    ASSERT_EQ(q.Parse(c.filter.c_str()), 0u);
    // Zero means that no catalogue statement is filled in: the client's text is the whole
    // statement.
    EXPECT_EQ(q.GetQueryID(), 0);
    EXPECT_EQ(std::string(q.GetScriptQuery()), c.script);
    // Null and empty count as the same here, unlike in the monitor test above, since both mean
    // that there are no parameters.
    EXPECT_EQ(std::string(q.GetFromQuery() ? q.GetFromQuery() : ""), c.params);
    EXPECT_EQ(Ids(c.member, q), c.rows);
  }
}

// Client SQL runs read-only under the search role: it reads what searches
// read and nothing else, cannot change the role back or write, and the
// session is itself again afterwards.
TEST_F(ProcessSearch, ClientSQLReadsOnlyWhatSearchesRead) {
  // Each refused as a statement and, but the first, inside a condition (an
  // exists never evaluates its select list).
  const char* refused[] = {
      "select set_config('role', 'qz', true)",
      "select passwd from member",
      "select count(*) from usrsession",
      "select count(*) from sso",
      "select count(*) from va_svr",
      "select count(*) from qzconfig",
      "select count(*) from auditadm",
      "select count(*) from auditinfo",
      "select count(*) from fldrmemberlist",
      "select qz_get_config('SYSTEM', 'x', 'y')",
      "select a.procid from procs a where set_config('role', current_setting('is_superuser'), true) is null",
      // Built-in functions outside the allow-list: an advisory lock would
      // outlive the transaction in the adapter's pooled session.
      "select a.procid from procs a where pg_advisory_lock(a.procid) is not null",
      "select a.procid from procs a where pg_try_advisory_lock(1) or pg_sleep(1) is null",
      "select a.procid from procs a where a.procid in (select g from generate_series(1, 9001) g)",
      "select a.procid from procs a where query_to_xml('select 1', true, true, '') is null",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    // 42501 is PostgreSQL's code for insufficient privilege. Looking for it, and not for just any
    // error, keeps a misspelt table or function name from passing as a refusal.
    EXPECT_NE(Search(MF, F(K("SQL", "E", sql))).find(" 42501: permission denied"), std::string::npos);
    // Compares pointers, not texts, so the entry to be skipped has to stay first in the array.
    if (sql == refused[0]) continue;
    EXPECT_NE(Search(MF, F(K("CUSTOMCONDITION", "E", std::string("exists (") + sql + ")"))).find(" 42501: permission denied"),
              std::string::npos);
  }
  // Nothing is written: the transaction is read-only.
  // Nothing is written, not even by a function that could: the transaction
  // is read-only.
  qztest::Exec(conn_,
               "create or replace function qzt_search_write_probe() returns integer language sql security definer "
               "as 'update procs set ver = ver + 1 where procid = 9001 returning 1'");
  // A security definer function runs with its owner's rights, so the table permissions of the
  // search role do not stop the update. What is left to stop it is the read-only transaction, and
  // the error text has to say so.
  EXPECT_NE(Search(MF, F(K("SQL", "E", "select qzt_search_write_probe() as procid"))).find("read-only transaction"),
            std::string::npos);
  EXPECT_NE(Search(MF, F(K("CUSTOMCONDITION", "E", "qzt_search_write_probe() = 1"))).find("read-only transaction"),
            std::string::npos);
  qztest::Exec(conn_, "drop function qzt_search_write_probe()");
  // Still the value SetUp inserted. The function would have raised it to 2.
  EXPECT_EQ(qztest::One(conn_, "select ver from procs where procid = 9001"), "1");
  // Row locks need more than the right to read and are also barred in a read-only transaction, so
  // any error code is accepted. rfind with position 0 matches only at the start of the text.
  EXPECT_EQ(Search(MF, F(K("SQL", "E", "select a.procid from procs a for update"))).rfind("error ", 0), 0u);
  // Session-level advisory locks survive the end of a transaction, so one taken by a refused
  // statement would still be listed. The condition on the backend's own pid leaves out locks held
  // by other sessions.
  EXPECT_EQ(qztest::One(conn_, "select cast(count(*) as integer) as n from pg_locks where locktype = 'advisory' and "
                               "pid = pg_backend_pid()"),
            "0");
  // Ordinary operators and text, number and date functions stay callable.
  EXPECT_EQ(Search(MF, F(K("CUSTOMCONDITION", "E",
                           "lower(a.name) like 'order%' and length(a.name) > round(2.5) and a.procid % 2 = 0 and "
                           "to_char(now(), 'YYYY') > '2000' and "
                           "upper(substr(a.name, 1, 1)) = 'O' and abs(a.procid) > 0 and date_trunc('day', now()) "
                           "<= now()"))),
            "9002 9006 ");
  // What searches read stays readable.
  EXPECT_EQ(Search(MF, F(K("SQL", "E",
                           "select a.procid from procs a, rlvntdata c, procdef d where a.svrid = 'QZSVR00001' and c.procid = a.procid and "
                           "c.rlvntdataname = 'Region' and c.value = 'South' and d.orgprocdefid = a.orgprocdefid"))),
            "9002 ");
  // The session is the adapter's login again, outside any transaction.
  EXPECT_NE(qztest::One(conn_, "select cast(current_user as varchar(64)) as who"), "qzsearch");
  // A read-only setting that outlived its search would make later writes on this connection fail,
  // including the deletes in TearDown.
  EXPECT_EQ(qztest::One(conn_, "select cast(current_setting('transaction_read_only') as varchar(8)) as ro"), "off");
  EXPECT_FALSE(conn_.IsTransactionStarted());
  // A caller's open transaction is not made read-only behind its back.
  ASSERT_EQ(conn_.BeginTransaction(), 0u);
  // With the caller's transaction open, client SQL ends in an error and is not run inside it. The
  // caller still ends its own transaction, as the rollback below does.
  EXPECT_EQ(Search(MF, F(K("CUSTOMCONDITION", "E", "true"))).rfind("error ", 0), 0u);
  ASSERT_EQ(conn_.RollbackTransaction(), 0u);
}

// Client SQL cannot lift the folder condition: whatever the text does
// around it (an OR in front of the marker, a second table without it, a
// subquery on another instance's rows, an ordinary SQL key with no condition
// at all), the search role sees only the rows of the instances, definitions
// and global variables the member may see.
TEST_F(ProcessSearch, ClientSQLSeesOnlyTheRowsOfFoldersTheMemberMaySee) {
  // Global variables in a folder nobody may see: GVY is named by 9006.
  qztest::Exec(conn_, "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name) values "
                      "('QZSVR00001', 40, 'V', 'N', 0, 'Globals')");
  // The two variables differ in one point only: no instance names GVX, while the row inserted next
  // lets 9006 name GVY. ML can see 9006 and so gets ids 1, 2 and 4 but not 3; MN sees no instance
  // and gets just 1 and 2.
  qztest::Exec(conn_, "insert into grlvntdata (svrid, grlvntdataid, name, valuetype, value, fldrid) values "
                      "('QZSVR00001', 3, 'GVX', 'S', 'x', 40), ('QZSVR00001', 4, 'GVY', 'S', 'y', 40)");
  // This is the third variable row of 9006, after Region and Due, which is why the case that lists
  // variables expects 9006 three times.
  qztest::Exec(conn_, "insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname) values "
                      "('QZSVR00001', 9006, 9, 'G', 'S', 'GVY')");
  const std::string monitor = K("FILTERTYPE", "E", "QJMONITOR");
  // Ends inside its WHERE clause, so a case can append further conditions directly.
  const std::string sql = "select a.procid from procs a where a.svrid = 'QZSVR00001'";
  // AND binds tighter than OR, so in the first case the marker limits only the final "true", and
  // 9003 and 9005 stay away because the role cannot see their rows. Counts matter where ids
  // repeat: for MF the union of four tables gives 9001 four times (two activities, a transition,
  // an application), 9002 six times (an activity, an application, four attributes) and 9006 twice.
  // Definition 500 comes back five times, from four attributes and one variable.
  struct {
    const char* what;
    const char* member;
    std::string filter;
    std::string rows;
  } cases[] = {
      // The marker's condition binds only to what follows the OR.
      {"x OR y $$FolderAuthBoth", MF,
       F(monitor + K("ORINSTFOLDERID", "E", "10") +
         K("SQL", "E", sql + " and a.procid = 9003 or a.procid = 9005 or true $$FolderAuthBoth")),
       "9001 9006 "},
      {"x OR y $$FolderAuthInst, no rights", MN,
       F(monitor + K("ORINSTFOLDERID", "E", "10") + K("SQL", "E", sql + " or true $$FolderAuthInst")), ""},
      {"a second table joined without the condition", MF,
       F(monitor + K("ORINSTFOLDERID", "E", "10") +
         K("SQL", "E", "select distinct b.procid from procs a, procs b where a.svrid = 'QZSVR00001' $$FolderAuthInst")),
       "9001 9002 9004 9006 9007 "},
      {"a second table, limited view", ML,
       F(monitor + K("ORINSTFOLDERID", "E", "10") +
         K("SQL", "E", "select distinct b.procid from procs a, procs b where a.svrid = 'QZSVR00001' $$FolderAuthInst")),
       "9006 9007 "},
      {"a subquery on the variables of an instance out of sight", ML,
       F(K("CUSTOMCONDITION", "E",
           "exists (select 1 from rlvntdata r where r.svrid = 'QZSVR00001' and r.procid = 9002 and r.value = 'South')")),
       ""},
      {"a subquery on the work items of an instance out of sight", ML,
       F(K("CUSTOMCONDITION", "E", "exists (select 1 from witem w where w.procid = 9001 and w.state = 'R')")), ""},
      {"a subquery on an instance another folder list holds", MF,
       F(K("ISARCHIVE", "E", "FALSE") +
         K("CUSTOMCONDITION", "E", "exists (select 1 from procs b where b.svrid = 'QZSVR00001' and b.procid = 9004)")),
       ""},
      {"change propagation: instances the member may only view", MF,
       F(K("FILTERTYPE", "E", "CHANGEPROPAGATION") +
         K("CUSTOMCONDITION", "E", "exists (select 1 from procs b where b.svrid = 'QZSVR00001' and b.procid = 9002)")),
       ""},
      {"the variables of a visible instance stay readable", MF,
       F(K("CUSTOMCONDITION", "E",
           "exists (select 1 from rlvntdata r where r.svrid = 'QZSVR00001' and r.procid = 9002 and r.value = 'South')")),
       "9001 9002 9006 "},
      {"an ordinary SQL key reading procs, every server", MF, F(K("SQL", "E", "select a.procid from procs a")),
       "9001 9002 9004 9006 9007 "},
      {"the same, limited view", ML, F(K("SQL", "E", "select a.procid from procs a")), "9006 9007 "},
      {"the same, no rights", MN, F(K("SQL", "E", "select a.procid from procs a")), ""},
      {"variables", ML, F(K("SQL", "E", "select r.procid from rlvntdata r where r.svrid = 'QZSVR00001'")), "9006 9006 9006 "},
      {"work items", ML, F(K("SQL", "E", "select w.procid from witem w")), "9006 9007 "},
      // The participant view reads its tables as their owner: it shows the
      // role the work items witem shows it, no more.
      {"work items through the participant view", ML, F(K("SQL", "E", "select v.procid from qz_witem_prtcp v")),
       "9006 9007 "},
      {"work items through the participant view, no rights", MN,
       F(K("SQL", "E", "select v.procid from qz_witem_prtcp v")), ""},
      {"activities, transitions, applications, attributes", MF,
       F(K("SQL", "E",
           "select procid from act union all select procid from trans union all select procid from procapp "
           "union all select procid from mdata")),
       "9001 9001 9001 9001 9002 9002 9002 9002 9002 9002 9006 9006 "},
      {"activities, transitions, applications, attributes, limited view", ML,
       F(K("SQL", "E",
           "select procid from act union all select procid from trans union all select procid from procapp "
           "union all select procid from mdata")),
       "9006 9006 "},
      {"definitions: a folder seen", MF,
       F(K("SQL", "E", "select d.procdefid as procid from procdef d where d.svrid = 'QZSVR00001'")), "500 "},
      {"definitions: an instance of the family seen", ML,
       F(K("SQL", "E", "select d.procdefid as procid from procdef d where d.svrid = 'QZSVR00001'")), "500 "},
      {"definitions: none", MN,
       F(K("SQL", "E", "select d.procdefid as procid from procdef d where d.svrid = 'QZSVR00001'")), ""},
      {"custom attributes and definition-wide variables of definitions", MF,
       F(K("SQL", "E",
           "select m.procdefid as procid from mdatadef m where m.svrid = 'QZSVR00001' union all "
           "select v.orgprocdefid from drlvntdataval v where v.svrid = 'QZSVR00001'")),
       "500 500 500 500 500 "},
      {"the same, no rights", MN,
       F(K("SQL", "E",
           "select m.procdefid as procid from mdatadef m where m.svrid = 'QZSVR00001' union all "
           "select v.orgprocdefid from drlvntdataval v where v.svrid = 'QZSVR00001'")),
       ""},
      {"global variables: folder 0 and those a visible instance names", ML,
       F(K("SQL", "E", "select g.grlvntdataid as procid from grlvntdata g where g.svrid = 'QZSVR00001'")), "1 2 4 "},
      {"global variables: folder 0 only", MN,
       F(K("SQL", "E", "select g.grlvntdataid as procid from grlvntdata g where g.svrid = 'QZSVR00001'")), "1 2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CPFQuery q(c.member);
    // OwnServer is left out on purpose in this loop: some statements name no server at all, and
    // the rows must still be limited by what the member may see.
    ASSERT_EQ(q.Parse(c.filter.c_str()), 0u);
    EXPECT_EQ(Ids(c.member, q), c.rows);
  }
  // The role cannot widen its own rows.
  EXPECT_NE(Search(MF, F(K("SQL", "E", "select a.procid from procs a where set_config('qz.search_inst', '{12}', true) "
                                       "is not null")))
                .find(" 42501: permission denied"),
            std::string::npos);
  // Without the settings (a statement not made for a member) it sees nothing;
  // the programs' login, which owns the tables, still sees every row.
  QZSearchStatement bare;
  // Built by hand and not by a search, so it carries no member and no folder lists.
  bare.sql = "select a.procid from procs a where a.svrid = 'QZSVR00001'";
  bare.bClientSQL = true;
  CDRecordSet* raw = nullptr;
  // The statement succeeds with no rows. Missing settings mean that nothing is visible; they do
  // not raise an error.
  ASSERT_EQ(RunSearchStatement(&conn_, bare, &raw), 0u) << qztest::ErrorText(conn_);
  std::unique_ptr<CDRecordSet> rs(raw);
  EXPECT_EQ(IdsOf(rs.get()), "");
  // Only the flag changes. The same text now runs under the programs' own login, so the different
  // result is due to the role alone.
  bare.bClientSQL = false;
  raw = nullptr;
  ASSERT_EQ(RunSearchStatement(&conn_, bare, &raw), 0u) << qztest::ErrorText(conn_);
  // Frees the first record set before the second is kept.
  rs.reset(raw);
  EXPECT_EQ(IdsOf(rs.get()), "9001 9002 9003 9004 9005 9006 9007 ");
}

// What reaches SQL from a client's parameter text meets the catalogue's
// slot rule; a search value that would form a value marker is refused.
TEST_F(ProcessSearch, ClientTextsMeetTheSlotRule) {
  // The vertical tab separates slots, so "\va.name = 'x'" leaves the first slot empty and puts a
  // condition into the second. Each text would be valid SQL in its place; what is refused is its
  // use as a parameter from a client.
  struct {
    ULONG id;
    std::string params;
  } cases[] = {
      {1143, "\va.name = 'x'"},
      {1143, ", member m\v1=1"},
      {1546, "\vtrue or true"},
      {1150, "\v\vtrue"},
  };
  for (const auto& c : cases) {
    // GenerateSQL takes the address of the parameter pointer and of its length, so the text goes
    // into a buffer from the program's own allocator and is freed through the same pointer after
    // the call. The copy includes the terminating null; plen does not count it.
    char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(c.params.size() + 1)));
    std::memcpy(p, c.params.c_str(), c.params.size() + 1);
    ULONG plen = static_cast<ULONG>(c.params.size());
    char* stmt = nullptr;
    ULONG slen = 0;
    EXPECT_EQ(GenerateSQL(&conn_, MF, 0, c.id, &p, &plen, &stmt, &slen), std::uint32_t{QZ_INVALID_VALUE}) << c.params;
    VyFree(p);
    VyFree(stmt);
  }
  CPFQuery q(MF);
  // Parsing accepts the value. The refusal comes only when the search is run, which is why the two
  // steps have different expectations.
  ASSERT_EQ(q.Parse(F(K("NAME", "E", "x'%s'y")).c_str()), 0u);
  CDRecordSet* rs = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunProcessSearch(&conn_, MF, q, &rs), std::uint32_t{QZ_INVALID_VALUE});
  testing::internal::GetCapturedStdout();
  // A refused search leaves the pointer null, so there is nothing to free.
  EXPECT_EQ(rs, nullptr);
}

// The catalogue text of 1143 as the engine fills it to read one instance.
TEST_F(ProcessSearch, OneInstanceByServerAndId) {
  CQZQuery query;
  std::string sql = query.GetQuery(1143);
  // Each find meets the first slot still left. The first is emptied, which makes the catalogue's
  // second slot the next match. That one receives a condition with two new slots, so it must be
  // filled last, or a later find could hit a slot of the condition. If the catalogue text had
  // fewer than two slots, replace would throw std::out_of_range.
  sql.replace(sql.find("%s"), 2, "");
  sql.replace(sql.find("%s"), 2, "a.svrid = '%s' AND a.procid = %s");
  ULONG n = 0;
  CDRecordSet* raw = nullptr;
  // The parameters fill the two new slots from left to right: the server id goes into the quoted
  // one, 9006 into the bare number.
  ASSERT_EQ(conn_.Execute(sql.c_str(), (std::string(S1) + "\v9006").c_str(), &n, &raw), 0u) << qztest::ErrorText(conn_);
  std::unique_ptr<CDRecordSet> rs(raw);
  EXPECT_EQ(IdsOf(rs.get()), "9006 ");
  // IdsOf has moved the record set to its end, so it must go back to the first row before a field
  // is read.
  rs->MoveFirst();
  EXPECT_STREQ(rs->GetFields()->GetItem("foldername")->GetValue(), "Sales");
  // Alias a offers every column of a the search-field table names.
  for (const _FieldInfo& f : g_FieldInfo) {
    const std::string sqlText = f.szSQLFieldName;
    // Skips columns of other aliases and entries with a blank, which are more than a plain column
    // name.
    if (sqlText.rfind("a.", 0) != 0 || sqlText.find(' ') != std::string::npos) continue;
    // Without its first two characters, "a.procid" is looked up as "procid".
    EXPECT_NE(rs->GetFields()->GetItem(sqlText.substr(2).c_str()), nullptr) << f.szFieldName;
  }
}

}  // namespace

namespace {

// Where the search role could call set_config (an installation whose
// administrator has not taken it away yet), or a table it reads has no row
// security (db/990_client_sql_roles.sql not run again), or it could call a
// built-in function outside its allow-list (db/admin/client_sql_functions.sql
// not run), client SQL is not run at all.
TEST_F(ProcessSearch, ClientSQLIsRefusedWhileTheRoleMayCallSetConfigOrATableHasNoRowSecurity) {
  // Only the administrator may hand set_config out.
  const std::string granted =
      qztest::PgAdminExec("GRANT EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) TO qzsearch");
  // PgAdminExec returns an empty text on success. If the grant fails the test stops here, as the
  // refusal below would have nothing to react to.
  ASSERT_EQ(granted, "");
  testing::internal::CaptureStdout();
  // The result and the log are only stored at this point, so that the right is taken back before
  // anything is judged. A grant lasts beyond the test and would make client SQL fail for every
  // later search on this database.
  const std::string refused = Search(MF, F(K("CUSTOMCONDITION", "E", "true")));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(qztest::PgAdminExec("REVOKE EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) FROM qzsearch"),
            "");
  EXPECT_EQ(refused.rfind("error 1225", 0), 0u) << refused;
  // All the causes tried here give the same code 1225, so only the log line shows which check
  // refused the search.
  EXPECT_NE(log.find("may call set_config: client SQL is not run"), std::string::npos) << log;
  // Nor where it could take an advisory lock or sleep.
  for (const char* fn : {"pg_catalog.pg_advisory_lock(bigint)", "pg_catalog.pg_sleep(double precision)"}) {
    // Each function is granted, tried and revoked in its own round, so a refusal can only be due
    // to the one just granted.
    SCOPED_TRACE(fn);
    ASSERT_EQ(qztest::PgAdminExec(std::string("GRANT EXECUTE ON FUNCTION ") + fn + " TO qzsearch"), "");
    testing::internal::CaptureStdout();
    const std::string wide = Search(MF, F(K("CUSTOMCONDITION", "E", "true")));
    const std::string log3 = testing::internal::GetCapturedStdout();
    EXPECT_EQ(qztest::PgAdminExec(std::string("REVOKE EXECUTE ON FUNCTION ") + fn + " FROM qzsearch"), "");
    EXPECT_EQ(wide.rfind("error 1225", 0), 0u) << wide;
    EXPECT_NE(log3.find("outside its allow-list"), std::string::npos) << log3;
  }
  // Nor where a table the role reads has no row security.
  qztest::Exec(conn_, "alter table grlvntdata disable row level security");
  // One unprotected table is enough for the refusal, although this condition does not read
  // grlvntdata at all.
  testing::internal::CaptureStdout();
  const std::string unwalled = Search(MF, F(K("CUSTOMCONDITION", "E", "true")));
  const std::string log2 = testing::internal::GetCapturedStdout();
  // Switched back on before the checks, for the same reason as the revokes above: the setting
  // belongs to the table and outlives the session.
  qztest::Exec(conn_, "alter table grlvntdata enable row level security");
  EXPECT_EQ(unwalled.rfind("error 1225", 0), 0u) << unwalled;
  EXPECT_NE(log2.find("has no row security: client SQL is not run"), std::string::npos) << log2;
  // Searches without client SQL are not affected; with it they run again.
  EXPECT_EQ(Search(MF, F(K("ID", "E", "9001"))), "9001 ");
  // Proves that the state is fully restored: the same kind of client condition that was refused
  // three ways above is run again. The ID key narrows the result to one instance.
  EXPECT_EQ(Search(MF, F(K("CUSTOMCONDITION", "E", "true") + K("ID", "E", "9001"))), "9001 ");
}

}  // namespace
