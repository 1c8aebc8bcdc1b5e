// The list builders' queries on PostgreSQL through the real adapter: every
// query id a builder can choose runs through GenerateSQL with the
// parameters the builder wrote (one table over all builders), binding
// exactly the values its statement marks; a few lists are checked row by
// row on a small fixture, hostile quoted values run as data, and a client's
// own parameter text cannot put into a condition slot more than a builder
// writes. The process conditions run on the process, work-item and folder
// tables.
//
// The fixture (server QZSVR00001, rows of its own ids, removed afterwards):
// members QZM0000001 (Ann, department QZD0000001) and QZM0000002 (Kimberly,
// QZD0000002 below QZD0000001); global-variable folders 40 (Ann may view)
// and 41 (hidden) with variables total (1), its item #total.1 (2) and
// secret (3); instance 9101 with variables of its own and of both folders,
// work items on activities 1 and 2 and a comment on each; Ann manages
// folder 10 with rights 7. The process-condition test adds the process rows
// 9101 (running, folder 10) and 9102 (completed, archive folder 11).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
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
#include "server/query/mf_query.h"
#include "server/support/qzquery.h"
#include "server/support/server_info.h"
#include "server/support/user_auth_cache.h"
#include "sql_exec.h"
#include "support/mf_query_cases.h"

namespace {

using mfcases::B;
using mfcases::F;
using mfcases::K;
using mfcases::RunBuilder;

const std::string S = K("SERVERID", "QZSVR00001");

// Other tests under the same rows lock leave members of their own in the
// fixture's departments: the lists by department must not see them.
const char* const kCleanup[] = {
    "delete from member where memberid in ('QZM0000001', 'QZM0000002') or deptid in ('QZD0000001', 'QZD0000002')",
    "delete from member where memberid in ('QZD0000001', 'QZD0000002')",
    "delete from fldrlist where svrid = 'QZSVR00001' and fldrid in (10, 40, 41)",
    "delete from fldrmemberlist where svrid = 'QZSVR00001' and fldrid in (10, 40, 41)",
    "delete from fldrmanagerlist where svrid = 'QZSVR00001' and fldrid = 10",
    "delete from grlvntdata where svrid = 'QZSVR00001' and grlvntdataid in (1, 2, 3)",
    "delete from grdauditinfo where grlvntdataid in (1, 2, 3)",
    "delete from rlvntdata where svrid = 'QZSVR00001' and procid = 9101",
    "delete from witem where svrid = 'QZSVR00001' and procid = 9101",
    "delete from cmnt where svrid = 'QZSVR00001' and procid = 9101",
    "delete from procs where svrid = 'QZSVR00001' and procid in (9101, 9102)",
};

class ListQueries : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    AdapterEnv::InstallQueryCatalogue();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    for (const char* sql : kCleanup) qztest::Exec(conn_, sql);
    const char* rows[] = {
        "insert into member (memberid, name, parentdeptid, deptcode, type) values ('QZD0000001', 'Sales', null, 'S-1', 'D'), "
        "('QZD0000002', 'Sales East', 'QZD0000001', 'S-2', 'D')",
        "insert into member (memberid, name, type, deptid, loginid, empno) values "
        "('QZM0000001', 'Ann', 'U', 'QZD0000001', 'mf-ann', 'E100'), "
        "('QZM0000002', 'Kimberly-mf', 'U', 'QZD0000002', 'mf-kim', 'E''7')",
        "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name) values "
        "('QZSVR00001', 10, 'I', 'N', 0, 'Orders'), ('QZSVR00001', 40, 'V', 'N', 0, 'Vars'), "
        "('QZSVR00001', 41, 'V', 'N', 0, 'Hidden vars')",
        "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZSVR00001', 40, 'QZM0000001', 'U', 258)",
        "insert into fldrmanagerlist (svrid, fldrid, managerid, managertype, auth) values ('QZSVR00001', 10, 'QZM0000001', 'U', 7)",
        "insert into grlvntdata (svrid, grlvntdataid, name, valuetype, value, fldrid) values "
        "('QZSVR00001', 1, 'total', 'N', '5', 40), ('QZSVR00001', 2, '#total.1', 'N', '1', 40), "
        "('QZSVR00001', 3, 'secret', 'S', 'x', 41)",
        "insert into grdauditinfo (grlvntdataid, svrid, valuetype, name, value, actor) values "
        "(1, 'QZSVR00001', 'N', 'total', '4', 'QZM0000001')",
        "insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, grlvntdataid, rlvntdataname, value) "
        "values ('QZSVR00001', 9101, 1, 'I', 'S', 0, 'Region', 'North'), "
        "('QZSVR00001', 9101, 2, 'I', 'S', 0, '#arr.1', 'a'), "
        "('QZSVR00001', 9101, 3, 'G', 'N', 1, 'total', null), "
        "('QZSVR00001', 9101, 4, 'G', 'S', 3, 'secret', null)",
        "insert into witem (svrid, procid, witemseq, actseq, state) values "
        "('QZSVR00001', 9101, 1, 1, 'C'), ('QZSVR00001', 9101, 2, 2, 'C')",
        "insert into cmnt (svrid, procid, cmntseq, witemseq, type, contents) values "
        "('QZSVR00001', 9101, 1, 1, 'C', 'first'), ('QZSVR00001', 9101, 2, 2, 'X', 'second')",
    };
    for (const char* sql : rows) qztest::Exec(conn_, sql);
    SERVERINFO me;
    std::memset(&me, 0, sizeof me);
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", mfcases::kServer);
    me.Type = 'M';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    SetUserAuthVersion(mfcases::kServer, mfcases::kMember);
  }
  void TearDown() override {
    if (IsSkipped()) return;
    for (const char* sql : kCleanup) qztest::ExpectExec(conn_, sql);
  }

  struct Ran {
    std::uint32_t rc = 0;      // GenerateSQL, then the execution
    std::string sql;
    std::string kept;
    std::vector<std::string> rows;
    std::string error;
  };

  // The caller's road: GenerateSQL with the builder's parameter text, then
  // the statement with the values kept to bind.
  Ran Run(const mfcases::Out& o) {
    Ran r;
    if (!o.stmt.empty()) {
      r.sql = o.stmt;
      r.kept = o.params;
    } else {
      char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(o.run.size() + 1)));
      std::memcpy(p, o.run.c_str(), o.run.size() + 1);
      ULONG plen = static_cast<ULONG>(o.run.size());
      char* stmt = nullptr;
      ULONG slen = 0;
      r.rc = GenerateSQL(&conn_, mfcases::kMember, 0, o.id, &p, &plen, &stmt, &slen);
      r.sql = stmt ? stmt : "";
      r.kept = std::string(p ? p : "", plen);
      VyFree(p);
      VyFree(stmt);
      if (r.rc != 0) return r;
    }
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    r.rc = conn_.Execute(r.sql.c_str(), r.kept.empty() ? nullptr : r.kept.c_str(), &n, &rs);
    std::unique_ptr<CDRecordSet> hold(rs);
    if (r.rc != 0) {
      r.error = qztest::ErrorText(conn_);
      return r;
    }
    if (rs != nullptr) r.rows = qztest::RowLines(*rs);
    return r;
  }

  // One column of every row.
  std::vector<std::string> Column(const mfcases::Out& o, const char* column) {
    EXPECT_EQ(o.rc, 0u);
    Ran r = Run(o);
    EXPECT_EQ(r.rc, 0u) << r.sql << " " << r.error;
    std::vector<std::string> out;
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    if (conn_.Execute(r.sql.c_str(), r.kept.empty() ? nullptr : r.kept.c_str(), &n, &rs) == 0 && rs != nullptr) {
      for (std::uint32_t rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
        const char* v = rs->GetFields()->GetItem(column)->GetValue();
        out.push_back(v ? v : "<null>");
      }
    }
    delete rs;
    return out;
  }

  std::unique_ptr<DbRowsLock> lock_;
  CDConnection conn_;
};

// The number of values a parameter text holds for a statement with the
// given number of value markers.
bool ValuesMatchMarkers(const std::string& kept, ULONG markers) {
  if (kept.empty()) return markers <= 1;
  return static_cast<ULONG>(std::count(kept.begin(), kept.end(), '\v')) + 1 == markers;
}

TEST_F(ListQueries, EveryChosenQueryRunsWithTheBuildersParameters) {
  std::set<ULONG> ran;
  for (const mfcases::Case& c : mfcases::TypicalCases()) {
    mfcases::Out o = RunBuilder(c.builder, c.filter);
    SCOPED_TRACE(std::string(mfcases::Name(c.builder)) + " " + std::to_string(o.id) + " " + c.filter);
    ASSERT_EQ(o.rc, 0u);
    ASSERT_EQ(o.id, c.id);
    Ran r = Run(o);
    EXPECT_EQ(r.rc, 0u) << r.sql << "\n" << mfcases::Show(r.kept) << "\n" << r.error;
    EXPECT_TRUE(ValuesMatchMarkers(r.kept, CountValueMarkers(r.sql.c_str())))
        << r.sql << "\n" << mfcases::Show(r.kept);
    // Every list is a select (the adapter returns rows only for those).
    EXPECT_EQ(r.sql.rfind("select ", 0), 0u) << r.sql;
    ran.insert(o.id);
  }
  for (ULONG id : mfcases::AllQueryIDs()) EXPECT_EQ(ran.count(id), 1u) << "query " << id << " never ran";
}

TEST_F(ListQueries, RowsOfTheFixture) {
  // Global-variable history: the variable, its item and its recorded
  // change; the hidden folder's variable is left out.
  EXPECT_EQ(Column(RunBuilder(B::GVHistory, F("G", S + K("NAME", "total") + K("INDEX", "*"))), "name"),
            (std::vector<std::string>{"total", "total", "#total.1"}));
  EXPECT_EQ(Column(RunBuilder(B::GVHistory, F("G", S + K("NAME", "LIKE", "%"))), "grlvntdataid"),
            (std::vector<std::string>{"1", "1", "2"}));
  // Variables of an instance: its own and those of visible folders.
  EXPECT_EQ(Column(RunBuilder(B::RlvntData, F("R", S + K("PROCESSID", "9101"))), "rlvntdataname"),
            (std::vector<std::string>{"Region", "#arr.1", "total"}));
  EXPECT_EQ(Column(RunBuilder(B::RlvntData, F("R", S + K("PROCESSID", "9101") + K("EXCLUDEARRAYITEM", "TRUE") +
                                                     K("SCOPE", "NE", "G"))),
                   "rlvntdataname"),
            (std::vector<std::string>{"Region"}));
  // Comments of activities by type, and ordered.
  const std::string c = S + K("PROCESSID", "9101") + K("ACTIVITYSEQUENCE", "1,2");
  EXPECT_EQ(Column(RunBuilder(B::Comment, F("C", c + K("TYPE", "C"))), "contents"),
            (std::vector<std::string>{"first"}));
  EXPECT_EQ(Column(RunBuilder(B::Comment, F("C", c + K("ORDERBY", "c.cmntseq DESC"))), "contents"),
            (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(Column(RunBuilder(B::Comment, F("C", c)), "contents"), (std::vector<std::string>{"first", "second"}));
  // Managing authority on a folder.
  EXPECT_EQ(Column(RunBuilder(B::ManageAuth, F("F", K("FOLDERID", "10"))), "auth"), (std::vector<std::string>{"7"}));
  // Users by name, by departments, by employee numbers; department family.
  EXPECT_EQ(Column(RunBuilder(B::Users, F("U", K("NAME", "berly-m"))), "memberid"),
            (std::vector<std::string>{"QZM0000002"}));
  EXPECT_EQ(Column(RunBuilder(B::Users, F("U", K("DEPTIDS", "QZD0000001,QZD0000002"))), "memberid"),
            (std::vector<std::string>{"QZM0000001", "QZM0000002"}));
  EXPECT_EQ(Column(RunBuilder(B::Users, F("U", K("EMPNO", "IN", "E100,E'7"))), "memberid"),
            (std::vector<std::string>{"QZM0000002", "QZM0000001"}));
  EXPECT_EQ(Column(RunBuilder(B::Depts, F("D", K("MyDeptIDForParentsSiblingChildren", "QZD0000002"))), "deptid"),
            (std::vector<std::string>{"QZD0000001", "QZD0000002"}));
}

// The process conditions (the WHERE text of a process filter, the
// definition-and-activity condition of the work-item lists, the folder-type
// condition of the folder list) run on the tables the process search reads:
// every property of the field map names a column, and the rows they find
// are the fixture's.
TEST_F(ListQueries, ProcessConditionsRunOnTheProcessTables) {
  qztest::Exec(conn_,
               "insert into procs (svrid, procid, name, state, creator, creatorname, instfldrid, instfldrname, "
               "archivefldrid, orgprocdefid, creationdtime, cmpltdtime, cmntcnt) values "
               "('QZSVR00001', 9101, 'Order O''Neil', 'R', 'QZM0000001', 'Ann', 10, 'Orders', 0, 500, "
               "'2004/06/01 10:00:00', null, 2), "
               "('QZSVR00001', 9102, 'Old order', 'C', 'QZM0000002', 'Kimberly-mf', 0, null, 11, 501, "
               "'2003/01/01 10:00:00', '2003/02/01 10:00:00', 0)");
  const std::string from =
      "select a.procid from (select p.*, p.instfldrname as foldername from procs p) a "
      "where a.svrid = 'QZSVR00001' and a.procid in (9101, 9102) and ";
  auto where = [&](const std::string& keys) {
    mfcases::Out o = RunBuilder(B::Where, F("QZPROCESS", keys));
    EXPECT_EQ(o.rc, 0u) << keys;
    return o.params;
  };
  auto ids = [&](const std::string& sql) {
    std::vector<std::string> out;
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    const std::uint32_t rc = conn_.Execute(sql.c_str(), nullptr, &n, &rs);
    std::unique_ptr<CDRecordSet> hold(rs);
    EXPECT_EQ(rc, 0u) << sql << " " << qztest::ErrorText(conn_);
    if (rc == 0 && rs != nullptr) {
      for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
        const char* v = rs->GetFields()->GetItem("procid")->GetValue();
        out.push_back(v ? v : "<null>");
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };

  // Every property of the map, with a value of its type.
  const char* const kText[] = {"NAME", "SERVERID", "VERSION", "INITIATORID", "INITIATORNAME", "DESCRIPTION",
                               "URGENCY", "PASSWORDFLAG", "PRESERVERID", "STATE", "CHECKOUTUSERID",
                               "PROCESSDEFINITIONNAME", "SUBPROCESSTYPE", "FOLDERNAME", "ARCHIVEFOLDERNAME",
                               "MODIFIER", "CUSTOMID", "INITIATORDEPTID"};
  const char* const kNumber[] = {"ID", "COMMENTCOUNT", "ATTACHMENTCOUNT", "PREPROCDEFID", "PREPROCDEFVER",
                                 "FOLDERID", "ARCHIVEFOLDERID"};
  const char* const kDate[] = {"CREATIONDATE", "COMPLETIONDATE", "DEADLINE", "MODIFICATIONDATE"};
  for (const char* p : kText) ids(from + where(K(p, "E", "1")));
  for (const char* p : kNumber) {
    ids(from + where(K(p, "GTE", "1")));
    ids(from + where(K(p, "IN", "(1, 2)")));
  }
  for (const char* p : kDate) {
    ids(from + where(K(p, "LT", "2004/01/01 00:00:00")));
    ids(from + where(K(p, "ISNOT", "NULL")));
  }

  using V = std::vector<std::string>;
  struct Case {
    std::string keys;
    V found;
  } cases[] = {
      {K("NAME", "E", "Order O'Neil"), V{"9101"}},
      {K("NAME", "LIKE", "%order%"), V{"9102"}},
      {K("NAME", "IN", "('Old order', 'x')"), V{"9102"}},
      {K("FOLDERNAME", "E", "Orders"), V{"9101"}},
      {K("INITIATORDEPTID", "E", "QZD0000002"), V{"9102"}},
      {K("CREATIONDATE", "GTE", "2004/01/01 00:00:00") + K("COMMENTCOUNT", "GT", "1"), V{"9101"}},
      {K("COMPLETIONDATE", "IS", "NULL"), V{"9101"}},
      {K("ID", "IN", "(9101, 9102)") + K("ISARCHIVE", "E", "TRUE") + K("DEFTOTYPE", "E", "x"), V{"9101", "9102"}},
      // self-completed searches: the state lists, the folder lists
      {K("SERVERID", "E", "QZSVR00001") + K("EXTINFO", "E", "SELFCOMPLETEDINST") + K("FOLDERID", "E", "10, 12"),
       V{"9101"}},
      {K("SERVERID", "E", "QZSVR00001") + K("EXTINFO", "E", "SELFCOMPLETEDARCH") + K("ARCHIVEFOLDERID", "E", "11"),
       V{"9102"}},
      {K("EXTINFO", "E", "SELFCOMPLETEDINST") + K("FOLDERID", "E", "10") + K("NAME", "LIKE", "%"), V{"9101"}},
      // quoted hostile values are data
      {K("NAME", "E", "x' or '1'='1"), V{}},
      {K("INITIATORDEPTID", "E", "x') or ('1'='1"), V{}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(from + where(c.keys)), c.found) << c.keys;

  // The definition-and-activity condition over instances and their work
  // items (aliases a and b of the work-item lists).
  const std::string witems =
      "select distinct a.procid from procs a, witem b where a.svrid = b.svrid and a.procid = b.procid and "
      "a.svrid = 'QZSVR00001' and a.procid in (9101, 9102)";
  auto defAct = [&](const std::string& text) {
    mfcases::Out o = RunBuilder(B::DefAct, text);
    EXPECT_EQ(o.rc, 0u) << text;
    return ids(witems + o.params);
  };
  EXPECT_EQ(defAct("{500,1,2}"), V{"9101"});
  EXPECT_EQ(defAct("{500,3},{501}"), V{});
  EXPECT_EQ(defAct("{501},{500,2}"), V{"9101"});

  // The folder-type condition over the folder table.
  for (const std::string& keys : {K("FOLDERTYPE", "PROCESSINSTANCE") + K("PROJECTID", "4"),
                                  K("FOLDERTYPE", "ALLFOLDER"), K("FOLDERTYPE", "GLOBALVARIABLE")}) {
    mfcases::Out o = RunBuilder(B::FolderType, F("F", keys));
    ASSERT_EQ(o.rc, 0u);
    ids("select fldrid as procid from fldrlist where svrid = 'QZSVR00001' and " + o.params);
  }
  mfcases::Out vars = RunBuilder(B::FolderType, F("F", K("FOLDERTYPE", "GLOBALVARIABLE")));
  // Other tests of this server keep folders of their own: only the
  // fixture's folders count.
  EXPECT_EQ(ids("select fldrid as procid from fldrlist where svrid = 'QZSVR00001' and fldrid in (10, 40, 41) and " +
                vars.params),
            (V{"40", "41"}));
}

// Values that R1 quotes run as data: the statement finds nothing and fails
// nothing.
TEST_F(ListQueries, QuotedHostileValuesRunAsData) {
  const std::string evil = "x' or '1'='1'; delete from cmnt; --";
  const std::string c = S + K("PROCESSID", "9101") + K("ACTIVITYSEQUENCE", "1,2");
  for (const mfcases::Out& o :
       {RunBuilder(B::Comment, F("C", c + K("TYPE", evil))), RunBuilder(B::GVHistory, F("G", S + K("NAME", evil))),
        RunBuilder(B::GVHistory, F("G", S + K("NAME", "LIKE", evil))),
        RunBuilder(B::RlvntData, F("R", S + K("PROCESSID", "9101") + K("SCOPE", "'"))),
        RunBuilder(B::CustomAttrs, F("QZMData", K("PROCESSID", "9101") + K("NAME", "E", evil))),
        RunBuilder(B::Participants, F("QZGroupParticipant", K("ID", "g') or ('1'='1")))}) {
    ASSERT_EQ(o.rc, 0u);
    Ran r = Run(o);
    EXPECT_EQ(r.rc, 0u) << r.sql << " " << r.error;
    EXPECT_TRUE(r.rows.empty()) << r.sql;
  }
  EXPECT_EQ(qztest::One(conn_, "select count(*) from cmnt where svrid = 'QZSVR00001' and procid = 9101"), "2");
}

// A client that names a query with a parameter text of its own can put no
// more into a condition slot than a builder writes.
TEST_F(ListQueries, ClientParameterTextsMeetTheFragmentSlots) {
  struct Case {
    ULONG id;
    std::string params;
  } refused[] = {
      {1549, "QZSVR00001\v9101\v1\v OR 1=1"},
      {1549, "QZSVR00001\v9101\v1\v AND c.type = 'C' OR 1=1 "},
      {1504, "QZSVR00001\v9101\v OR 1=1 "},
      {1173, "QZSVR00001\v OR 1=1"},
      {52052, "9101\vAND 1=1\n"},
      {52028, "QZSVR00001\v or 1=1\vQZM0000001\vQZM0000001\vQZM0000001\vQZM0000001"},
      {401030, "1=1"},
      {1161, "QZSVR00001\v or 1=1"},
      {1171, "QZSVR00001\v and a.deptid = '1' or 1=1"},
      {3033, "QZSVR00001\v70\v or 1=1"},
      {1020, "QZSVR00001\v500\v AND envtype = 'O' OR 1=1 "},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : refused) {
    mfcases::Out o;
    o.id = c.id;
    o.run = c.params;
    Ran r = Run(o);
    EXPECT_EQ(r.rc, std::uint32_t{QZ_INVALID_VALUE}) << c.id << " " << mfcases::Show(c.params) << " " << r.sql;
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("is not a condition the server writes"), std::string::npos) << out;
}

}  // namespace
