// The list builders' queries run as their callers run them: by catalogue id
// through the run path (GenerateSQL's rules, the builder's text parts
// pasted, values bound), the real adapter and PostgreSQL, on a fixture of
// definitions, global variables, folders with rights and work items of
// users, departments, groups, roles and absence surrogates; the work items
// by type through a statement of the by-type reader's form over the
// participant view. Client conditions and statements run read-only under
// the search role.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "db_rows_lock.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_property.h"
#include "server/dbo/db_recordset.h"
#include "server/query/db_config.h"
#include "server/query/generate_sql.h"
#include "server/query/list_run.h"
#include "server/query/mf_query.h"
#include "server/support/qzquery.h"
#include "server/support/server_info.h"
#include "server/support/user_auth_cache.h"
#include "sql_exec.h"
#include "support/process_search_cases.h"
#include "support/qztest.h"

namespace {

using qzcases::K;
using qzcases::Sub;

// This id is repeated as a literal in the SQL of SetUp and Clear and in Nested::server, so a
// change here alone would leave the fixture rows under another server. Rows compares the start of
// the svrid column with it.
constexpr const char* S = "QZLB000001";
// The member ids share the prefix QZLBM, which is what Clear deletes by. A new member needs that
// prefix too, or its row outlives the test, and it belongs in the list that SetUp passes to
// SetUserAuthVersion.
constexpr const char* MA = "QZLBM00001";  // dept D1, group G1, role R1; surrogate of MB
constexpr const char* MB = "QZLBM00002";  // dept D1, absent
constexpr const char* MC = "QZLBM00003";  // dept D2 (a participant of G1), child group G2 of G1
// The counterpart of the other three: the same filters run for this member show which lists depend
// on rights, since a list that came back filled for it would have ignored them.
constexpr const char* MN = "QZLBM00009";  // no rights, no work items

// The by-type reader's form: the builder's extra columns and conditions,
// then the reader's member, over the participant view.
constexpr const char* kReader =
    "select c.svrid, c.procid, c.witemseq%s from witem c join procs a on a.svrid = c.svrid and a.procid = c.procid "
    "left join act b on b.svrid = c.svrid and b.procid = c.procid and b.actseq = c.actseq "
    "join qz_witem_prtcp v on v.svrid = c.svrid and v.procid = c.procid and v.witemseq = c.witemseq "
    "where true%s and v.memberid = %s";

// Holds the connection, the table lock and the fixture rows that the tests share. The helpers all
// take the same path: a builder turns a filter into a query id and text parts, Run or the reader
// statement executes them on conn_, and Rows folds the record set into one sorted text. The prefix
// of a failed result tells the stage: "build" for a refusal by the builder, "statement" for the
// reader's statement, "error" for the database.
class ListBuilders : public testing::Test {
 protected:
  // The order matters: Require may skip the test, so nothing is touched before IsSkipped is asked;
  // the lock is taken before the first delete or insert; the rights rows are in place before the
  // members' authorization versions are set.
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    // Other tests empty the folder, member and work-item tables: one at a
    // time with them.
    lock_ = std::make_unique<DbRowsLock>("folder_auth_rows");
    // The builders hand out catalogue ids, and Run looks their statements up by id, so the
    // catalogue has to be in place before a test body starts.
    AdapterEnv::InstallQueryCatalogue();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    // Rows left over from a run that ended before its TearDown would clash with the inserts below
    // or show up in the expected lists, so the tables are cleared of them first.
    Clear();
    // Only the first of the two times is used. It becomes the deadline of work item 9101/5, which
    // the by-type test expects under both "overdue" and "due today": it has to lie within today
    // and already be past.
    char from[20] = {0};
    char to[20] = {0};
    uGetGMTOneDay(from, to);
    const std::string today = from;
    // The loop below runs these in list order. Folder 31 has definitions but no rights entry, and
    // folder 42 a variable but no rights entry, so their rows must be missing wherever a list
    // follows the member's folders. Both instances lie in folder 10, which only Ann may see. Bob's
    // absence runs from 2000 to 2099, so Ann counts as his surrogate on any day in between. A row
    // added here can change the expected texts of several tests, because they list whole results.
    const std::string rows[] = {
        "insert into member (memberid, name, type) values ('QZLBD00001', 'Sales', 'D'), ('QZLBD00002', 'Support', 'D')",
        "insert into member (memberid, name, deptid, loginid, isabsent, absstartdtime, absenddtime, abssurrogater) "
        "values ('QZLBM00001', 'Ann', 'QZLBD00001', 'lb-ann', 'F', null, null, null), "
        "('QZLBM00002', 'Bob', 'QZLBD00001', 'lb-bob', 'T', '2000/01/01 00:00:00', '2099/12/31 23:59:59', "
        "'QZLBM00001'), ('QZLBM00003', 'Cid', 'QZLBD00002', 'lb-cid', 'F', null, null, null), "
        "('QZLBM00009', 'Nat', null, 'lb-nat', 'F', null, null, null)",
        "insert into member (memberid, name, parentdeptid, type) values ('QZLBG00001', 'Buyers', null, 'G'), "
        "('QZLBG00002', 'Junior buyers', 'QZLBG00001', 'G'), ('QZLBR00001', 'Approver', null, 'G')",
        "insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('QZLBG00001', 'QZLBM00001', 'U'), "
        "('QZLBG00001', 'QZLBD00002', 'D'), ('QZLBG00002', 'QZLBM00003', 'U'), ('QZLBR00001', 'QZLBM00001', 'U')",
        "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values "
        "('QZLB000001', 10, 'I', 'N', 0, 'Orders', 0), ('QZLB000001', 30, 'D', 'N', 0, 'Definitions', 0), "
        "('QZLB000001', 31, 'D', 'N', 0, 'Hidden definitions', 0), ('QZLB000001', 60, 'D', 'N', 0, 'Project', 1), "
        "('QZLB000001', 40, 'V', 'N', 0, 'Rates', 0), ('QZLB000001', 41, 'V', 'N', 0, 'Limits', 0), "
        "('QZLB000001', 42, 'V', 'N', 0, 'Secrets', 0), ('QZLB000001', 50, 'A', 'N', 0, 'Forms', 0)",
        // Ann: full view of 10, 30, 60; variables of 40 readable, of 41
        // listed only; department D1 sees 50.
        "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('QZLB000001', 10, 'QZLBM00001', 'U', 258), "
        "('QZLB000001', 30, 'QZLBM00001', 'U', 258), ('QZLB000001', 60, 'QZLBM00001', 'U', 258), "
        "('QZLB000001', 40, 'QZLBM00001', 'U', 16386), ('QZLB000001', 41, 'QZLBM00001', 'U', 2), "
        "('QZLB000001', 50, 'QZLBD00001', 'D', 258)",
        "insert into procdef (svrid, procdefid, name, orgprocdefid, preprocdefid, envtype, publicationstate, isfinal, "
        "fldrsvrid, fldrid, prjfldrid) values "
        "('QZLB000001', 500, 'Order', 500, 500, 'O', 'P', 'T', 'QZLB000001', 30, 0), "
        "('QZLB000001', 501, 'Order', 500, 500, 'O', 'P', 'F', 'QZLB000001', 30, 0), "
        // Registered and never published: no publication state.
        "('QZLB000001', 502, 'Draft', 502, 502, 'O', null, 'T', 'QZLB000001', 30, 0), "
        "('QZLB000001', 510, 'Order', 510, 510, 'P', 'E', 'T', 'QZLB000001', 0, 60), "
        "('QZLB000001', 600, 'Other', 600, 600, 'O', 'O', 'T', 'QZLB000001', 31, 0), "
        "('QZLB000001', 700, 'Order', 700, 700, 'O', 'P', 'T', 'QZLB000001', 31, 0)",
        "insert into mdatadef (svrid, procdefid, mdatadefseq, objtype, valuetype, objseq, name, value) values "
        "('QZLB000001', 500, 1, 'D', 'S', 0, 'Colour', 'Red'), ('QZLB000001', 600, 1, 'D', 'S', 0, 'Colour', 'Blue')",
        "insert into rlvntdatadef (svrid, procdefid, rlvntdatadefseq, ispublic, scope, valuetype, grlvntdataid, "
        "rlvntdatadefname) values ('QZLB000001', 500, 1, 'T', 'G', 'S', 1, 'Rate'), "
        "('QZLB000001', 500, 2, 'F', 'I', 'S', 0, 'Region'), ('QZLB000001', 600, 1, 'T', 'I', 'N', 0, 'Amount')",
        "insert into apptmplt (svrid, appid, orgappid, name, publicationstate, isfinal, fldrid) values "
        "('QZLB000001', 800, 800, 'Form', 'P', 'T', 50)",
        "insert into grlvntdata (svrid, grlvntdataid, name, valuetype, value, dscpt, fldrid) values "
        "('QZLB000001', 1, 'Rate', 'S', '5', 'rate one', 40), ('QZLB000001', 2, 'Limit', 'S', 'x', 'limit', 41), "
        "('QZLB000001', 3, '#Arr.1', 'S', 'a1', null, 40), ('QZLB000001', 4, 'Secret', 'S', 'hidden', 'rate secret', 42), "
        "('QZLB000001', 5, 'ListV', 'T', 'l', null, 41), ('QZLB000001', 6, 'Rate2', 'N', '7', 'rate two', 40)",
        "insert into procs (svrid, procid, name, state, orgprocdefid, preprocdefid, creator, instfldrid) values "
        "('QZLB000001', 9101, 'Order 1', 'R', 500, 500, 'QZLBM00001', 10), "
        "('QZLB000001', 9102, 'Order 2', 'R', 500, 500, 'QZLBM00001', 10)",
        "insert into act (svrid, procid, actseq, name, type, state) select 'QZLB000001', p, s, 'Step ' || s, 'P', 'R' "
        "from generate_series(9101, 9102) p, generate_series(1, 6) s",
        "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, urgent, cmpltusr, startdtime, "
        "deadlinedtime) values "
        "('QZLB000001', 9101, 1, 1, 'I', 'QZLBM00001', 'U', 'F', null, null, null), "
        "('QZLB000001', 9101, 2, 2, 'R', 'QZLBM00002', 'U', 'F', null, null, null), "
        "('QZLB000001', 9101, 3, 3, 'I', 'QZLBD00001', 'D', 'F', null, null, null), "
        "('QZLB000001', 9101, 4, 4, 'P', 'QZLBG00001', 'G', 'F', null, null, null), "
        "('QZLB000001', 9101, 5, 5, 'V', 'QZLBR00001', 'R', 'T', null, null, '" + today + "'), "
        "('QZLB000001', 9101, 6, 6, 'C', 'QZLBM00001', 'U', 'F', 'QZLBM00001', null, null), "
        "('QZLB000001', 9102, 1, 1, 'C', 'QZLBM00001', 'U', 'F', 'QZLBM00001', null, null), "
        "('QZLB000001', 9102, 2, 2, 'I', 'QZLBM00003', 'U', 'F', null, null, null), "
        "('QZLB000001', 9102, 3, 3, 'C', 'QZLBM00001', 'U', 'F', 'QZLBM00001', null, null), "
        "('QZLB000001', 9102, 4, 4, 'I', 'QZLBM00003', 'U', 'F', null, '2004/01/01 00:00:00', null)",
        "insert into witemti (svrid, procid, witemseq, fromseq, state) values "
        "('QZLB000001', 9102, 2, 1, 'N'), ('QZLB000001', 9102, 4, 3, 'N')",
        "insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) values "
        "('QZLB000001', 9101, 1, 'I', 'S', 'Region', 'North'), ('QZLB000001', 9102, 1, 'I', 'S', 'Region', 'South')",
    };
    // Plain SQL on the test's own connection, so the rows do not depend on the server code whose
    // queries are under test.
    for (const std::string& sql : rows) qztest::Exec(conn_, sql);
    // Zeroed first because the structure is written out whole: fields that are not set below reach
    // the file as zeros and not as leftover stack bytes. The file gets exactly one record, the one
    // for server S.
    SERVERINFO me;
    std::memset(&me, 0, sizeof me);
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", S);
    me.Type = 'M';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    // The rights were inserted with direct SQL just above, so this has to follow the inserts. It
    // covers the four members in whose name the tests run queries.
    for (const char* m : {MA, MB, MC, MN}) SetUserAuthVersion(S, m);
  }

  // GoogleTest calls TearDown even when SetUp skipped or failed. A null lock_ means SetUp ended
  // before it had the tables to itself, and then nothing may be deleted. On the normal path the
  // lock is still held here, as it goes only with the fixture object.
  void TearDown() override {
    if (IsSkipped() || lock_ == nullptr) return;
    Clear();
  }

  // Removes the fixture in two ways: tables with a server column by server id, the others by id
  // prefix. Rights go before folders, and members before the departments that their deptid names.
  // A table newly filled by SetUp must be added here, or its rows stay behind after the test.
  void Clear() {
    for (const char* t : {"fldrmemberlist", "fldrlist", "procdef", "mdatadef", "rlvntdatadef", "apptmplt", "grlvntdata", "procs",
                          "act", "witem", "witemti", "rlvntdata"}) {
      qztest::ExpectExec(conn_, std::string("delete from ") + t + " where svrid = 'QZLB000001'");
    }
    // usrgrpprtcp and member have no server column to delete by in this fixture, so the QZLB
    // prefix of the ids marks the rows that belong to these tests.
    qztest::ExpectExec(conn_, "delete from usrgrpprtcp where usrgrpid like 'QZLB%'");
    qztest::ExpectExec(conn_, "delete from member where memberid like 'QZLBG%' or memberid like 'QZLBR%'");
    qztest::ExpectExec(conn_, "delete from member where memberid like 'QZLBM%'");
    // Departments go last because the users deleted just before refer to them through deptid.
    qztest::ExpectExec(conn_, "delete from member where memberid like 'QZLBD%'");
  }

  // The values of the columns of this server's rows, sorted, each followed
  // by a blank; "error <code> <text>" when the query fails.
  std::string Rows(std::uint32_t rc, CDRecordSet* raw, const std::vector<std::string>& columns) {
    // Takes ownership before the return code is looked at, so a record set that comes with an
    // error is freed as well. Callers pass the raw pointer and must not use it afterwards.
    std::unique_ptr<CDRecordSet> rs(raw);
    // The text is read from conn_, so a caller must not use the connection between the failed
    // query and this call, or the message could belong to something else.
    if (rc != 0) return "error " + std::to_string(rc) + " " + qztest::ErrorText(conn_);
    std::vector<std::string> out;
    // Accepts a missing record set as well as an empty one; both give the empty text, which is
    // what the tests expect for "no rows".
    if (rs && rs->GetRecordCount() > 0) {
      for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext()) {
        CDField* server = rs->GetFields()->GetItem("svrid");
        // Some queries are not bound to one server, so rows of other servers in the same database
        // are passed over. The test is for a prefix, so a value padded with blanks to a longer
        // column still matches. A row without a svrid column, or with a null in it, is kept.
        if (server != nullptr && server->GetValue() != nullptr && std::string(server->GetValue()).rfind(S, 0) != 0) {
          continue;
        }
        std::string row;
        for (const std::string& c : columns) {
          CDField* f = rs->GetFields()->GetItem(c.c_str());
          // Replaces the whole result, so a query that lost a column cannot equal an expected list
          // by accident.
          if (f == nullptr) return "<no column " + c + ">";
          // A null becomes "~" and so stays distinct from an empty string. A variable that may be
          // listed but not read, for example, gives the columns Limit, F and null, hence
          // "Limit/F/~".
          row += (row.empty() ? "" : "/") + std::string(f->GetValue() ? f->GetValue() : "~");
        }
        out.push_back(row);
      }
    }
    // Sorting as text makes the result independent of the order in which the database returns
    // rows, so these tests say nothing about ORDERBY or SORTKEY beyond the query still running.
    // Duplicates are kept: a row that a join yields twice appears twice and fails the comparison.
    std::sort(out.begin(), out.end());
    std::string text;
    for (const std::string& r : out) text += r + " ";
    return text;
  }

  // Runs the parts under the given member, whose rights then shape the result. The return code
  // goes on to Rows unchecked, which turns it into text, so a failing query shows up as a
  // difference in one case and does not end the test.
  std::string Run(const char* member, const CMFQueryParts& parts, const std::vector<std::string>& columns) {
    CDRecordSet* rs = nullptr;
    std::uint32_t rc = RunListQuery(&conn_, member, 0, parts, &rs);
    return Rows(rc, rs, columns);
  }

  // Definitions: the builder, then its query.
  std::string Definitions(const char* member, const std::string& keys, ULONG* pulID = nullptr) {
    // These start as null and zero, so that the free and the id below are well defined even when
    // the builder refuses the filter before it sets its outputs.
    char* param = nullptr;
    ULONG len = 0;
    ULONG id = 0;
    CMFQueryParts parts;
    // The builder returns its result twice: as a parameter text, which this helper drops, and as
    // parts, which it runs. The text is freed before the return code is examined, so a refusal
    // does not leak it.
    std::uint32_t rc = CMFQuery::MakeProcessDefinitionQuery(member, S, ("<FILTER>" + keys + "</FILTER>").c_str(),
                                                            &param, &len, nullptr, nullptr, &id, &parts);
    VyFree(param);
    // Set on refusal too, so a caller can look at the id whatever the outcome was.
    if (pulID) *pulID = id;
    if (rc != 0) return "build " + std::to_string(rc);
    return Run(member, parts, {"procdefid"});
  }

  // The outputs of the nested builders (folders, definitions with their
  // variable definitions).
  struct Nested {
    // childID stays 0 when the filter has no mapped sub-filter. The folder test relies on that to
    // decide whether there is a child query to run.
    ULONG parentID = 0, childID = 0;
    // The builders write into these fixed arrays and get no lengths, so the sizes must be the
    // QZ_NESTED constants. Zeroing leaves an output that the builder does not write as an empty
    // string.
    char columns[QZ_NESTED_TEXT_SIZE] = {0}, mapping[QZ_NESTED_TEXT_SIZE] = {0}, param[QZ_NESTED_TEXT_SIZE] = {0};
    // Filled before the call, since the nested builders have no separate argument for the caller's
    // server. It is spelled out because a char array cannot be initialized from the pointer S.
    char server[QZ_NESTED_SERVERID_SIZE] = "QZLB000001";
    char childColumns[QZ_NESTED_TEXT_SIZE] = {0}, childMapping[QZ_NESTED_TEXT_SIZE] = {0},
         childParam[QZ_NESTED_TEXT_SIZE] = {0};
    CMFQueryParts parent, child;
  };

  // Definitions through the nested builder (the list form of
  // GetProcessDefinitions), then its parent query.
  std::string NestedDefinitions(const char* member, const std::string& keys) {
    // A fresh object for each call keeps outputs of an earlier filter from passing for results of
    // this one. The array sizes above make it better placed on the heap than on the stack.
    auto n = std::make_unique<Nested>();
    // Unlike the paged builder, the nested one is given the record set's name in the RECORD
    // attribute; the folder test shows the same builder answering for another record set.
    const std::string filter = "<FILTER RECORD=\"QZProcessDefinitions\">" + keys + "</FILTER>";
    std::uint32_t rc = CMFQuery::MakeProcessDefinitionNestedQuery(filter.c_str(), &n->parentID, n->columns, n->mapping,
                                                                  n->param, n->server, &n->childID, n->childColumns,
                                                                  n->childMapping, n->childParam, &n->parent, &n->child);
    if (rc != 0) return "build " + std::to_string(rc);
    // Only the parent query is run. The child query is covered in FolderAndNestedLists.
    return Run(member, n->parent, {"procdefid"});
  }

  std::string Variables(const char* member, const std::string& keys) {
    char* param = nullptr;
    ULONG len = 0;
    ULONG id = 0;
    CMFQueryParts parts;
    // The server argument is null, so the server has to come from the SERVERID key within the
    // filter. The column "readable" is fetched along with the value to tell a value that is
    // withheld from one that is merely empty.
    std::uint32_t rc = CMFQuery::MakeGlobalVariableQuery(member, nullptr, ("<FILTER>" + keys + "</FILTER>").c_str(),
                                                         &param, &len, nullptr, nullptr, &id, &parts);
    VyFree(param);
    if (rc != 0) return "build " + std::to_string(rc);
    return Run(member, parts, {"name", "readable", "value"});
  }

  // Work items: the builder, then the catalogue query or the reader.
  std::string Witems(const char* member, const std::string& keys, ULONG* pulID = nullptr) {
    // The outputs that a caller of the builder would own or pass on. Only the id and the parts
    // matter to the tests; param and sortKey are allocated by the builder and freed below before
    // the return code is examined.
    char dest[QZ_WITEM_SERVERID_SIZE] = {0};
    int check = 1, reserved = 0, sp = 0;
    ULONG maxRows = 0, archive = 0, id = 0, len = 0;
    char* param = nullptr;
    char* sortKey = nullptr;
    CMFQueryParts parts;
    std::uint32_t rc = CMFQuery::MakeWorkitemQuery(member, S, ("<FILTER>" + keys + "</FILTER>").c_str(), dest, &check,
                                                   &maxRows, &reserved, &archive, &id, nullptr, &param, &len, &sp,
                                                   nullptr, &sortKey, nullptr, &parts);
    VyFree(param);
    VyFree(sortKey);
    if (pulID) *pulID = id;
    if (rc != 0) return "build " + std::to_string(rc);
    // A nonzero id names a complete catalogue query. With id 0 the builder has supplied only extra
    // columns and conditions, and the statement around them has to come from the reader, for which
    // kReader stands in.
    if (id != 0) return Run(member, parts, {"procid", "witemseq"});
    QZSearchStatement st;
    // The first two slots of kReader take pasted text from the parts, the third takes the member
    // as a bound value. The list in braces therefore has one entry, for the slot that the parts do
    // not fill.
    rc = MakeListStatementFromTemplate(kReader, parts, {member}, &st);
    // Has to come between making the statement and running it, as it completes st. Without it the
    // case in which a client condition sees only the member's folders would not be put to the
    // test.
    if (rc == 0) rc = SetListStatementScope(&conn_, member, id, &st);
    if (rc != 0) return "statement " + std::to_string(rc);
    CDRecordSet* rs = nullptr;
    rc = RunSearchStatement(&conn_, st, &rs);
    return Rows(rc, rs, {"procid", "witemseq"});
  }

  // Members are destroyed in reverse order, so the lock declared after the connection goes first,
  // and both outlive TearDown, whose deletes need them.
  CDConnection conn_;
  std::unique_ptr<DbRowsLock> lock_;
};

// Checks both what a filter selects and which catalogue query the builder picks for it. The
// definitions to keep in mind are 500 (final, published) and 502 (final, no state) in folder 30,
// 501 as a version of 500 that is not final, 510 in project folder 60, and 600 and 700 in folder
// 31, which Ann cannot see.
TEST_F(ListBuilders, DefinitionLists) {
  const std::string s = K("SERVERID", "E", S);
  const std::string fs = K("FOLDERSERVERID", "E", S);
  // Asking by definition id is not limited by folder rights: "500, 600" returns 600 although its
  // folder 31 is hidden from Ann. Asking by folder or by name is: 700 is also called Order, but
  // the name search yields only 500 and 510. The state is given as a character code, so 80 is 'P'
  // and finds 500, while 79 is 'O', which no definition in folder 30 has. Without an ISFINAL key,
  // version 501 stays out.
  struct Case {
    const char* what;
    const char* member;
    std::string keys;
    ULONG id;
    std::string rows;
  } cases[] = {
      {"original id", MA, s + K("PROCESSDEFINITIONID", "E", "500"), 1006, "500 "},
      {"original id by id, every version", MA,
       s + K("PROCESSDEFINITIONID", "E", "500") + K("ORDERBY", "E", "procdefid") + K("ISFINAL", "E", "ALLTYPE"), 1550,
       "500 501 "},
      {"older versions", MA, s + K("PROCESSDEFINITIONID", "E", "500") + K("ISFINAL", "E", "FALSE"), 1006, "501 "},
      {"definition list", MA, s + K("PROCESSDEFINITIONID", "IN", "500, 600"), 1006, "500 600 "},
      {"folder list limited to the member's folders, any state", MA, s + K("FOLDERID", "IN", "30,31"), 1006,
       "500 502 "},
      {"folder list, no folder rights", MN, s + K("FOLDERID", "IN", "30,31"), 1006, ""},
      {"both lists", MA, s + K("PROCESSDEFINITIONID", "IN", "600") + K("FOLDERID", "IN", "30"), 1006, "500 502 "},
      {"folder server", MA, fs + K("FOLDERID", "E", "30") + K("PUBLICATIONSTATE", "E", "80"), 1005, "500 "},
      // Any state: also a definition never published, which has none.
      {"folder server, any state", MA, fs + K("FOLDERID", "E", "30"), 1005, "500 502 "},
      {"folder server, state 0 (any)", MA, fs + K("FOLDERID", "E", "30") + K("PUBLICATIONSTATE", "E", "0"), 1005,
       "500 502 "},
      {"folder server, another state", MA, fs + K("FOLDERID", "E", "30") + K("PUBLICATIONSTATE", "E", "79"), 1005, ""},
      {"project folder", MA, fs + K("PROJECTFOLDERID", "E", "60") + K("ENVIRONMENTTYPE", "E", "P"), 1004, "510 "},
      {"project folder, state list", MA,
       fs + K("PROJECTFOLDERID", "E", "60") + K("ENVIRONMENTTYPE", "E", "P") + K("PUBLICATIONSTATE", "IN", "'E','O'"),
       1006, "510 "},
      {"by name in the folders the member sees", MA, K("NAME", "E", "Order"), 1552, "500 510 "},
      {"by name in a given environment", MA, K("NAME", "E", "Order") + K("ENVIRONMENTTYPE", "E", "P"), 1552, "510 "},
      {"by name, no folder rights", MN, K("NAME", "E", "Order"), 1552, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ULONG id = 0;
    EXPECT_EQ(Definitions(c.member, c.keys, &id), c.rows);
    // Two queries can return the same rows on this small fixture, so the id is compared as well;
    // it shows that the builder took the intended branch.
    EXPECT_EQ(id, c.id);
  }
}

// The paged list (GetProcessDefinitionsEx) and the nested one
// (GetProcessDefinitions) of one filter select the same definitions, in
// every publication state and in none.
TEST_F(ListBuilders, DefinitionListFormsSelectTheSameRows) {
  const std::string s = K("SERVERID", "E", S);
  const std::string fs = K("FOLDERSERVERID", "E", S);
  // There is no id column here because the two builders are compared by their rows alone. Both are
  // held against a written-out list and not merely against each other, so an error common to both
  // is noticed too.
  struct Case {
    const char* what;
    std::string keys;
    std::string rows;
  } cases[] = {
      {"folder of a folder server", fs + K("FOLDERID", "E", "30"), "500 502 "},
      {"folder of a folder server, every version", fs + K("FOLDERID", "E", "30") + K("ISFINAL", "E", "ALLTYPE"),
       "500 501 502 "},
      {"folder list of a server", s + K("FOLDERID", "IN", "30"), "500 502 "},
      {"published ones only", fs + K("FOLDERID", "E", "30") + K("PUBLICATIONSTATE", "E", "80"), "500 "},
      {"project folder", fs + K("PROJECTFOLDERID", "E", "60") + K("ENVIRONMENTTYPE", "E", "P"), "510 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Definitions(MA, c.keys), c.rows);
    EXPECT_EQ(NestedDefinitions(MA, c.keys), c.rows);
  }
}

// Variables 1, 3 and 6 lie in the readable folder 40, 2 and 5 in folder 41, which may only be
// listed, and 4 in folder 42 without rights. The same filter can therefore yield a value, a bare
// name or nothing, depending on the folder.
TEST_F(ListBuilders, GlobalVariableListsFollowFolderRights) {
  const std::string s = K("SERVERID", "E", S);
  // An underscore in a pattern is taken literally: "%_%" finds nothing because no name contains
  // one, whereas as a wildcard it would match all of folder 40. The id list 1,2,4 loses 4 to the
  // missing rights on folder 42. The description pattern also fits "rate secret", again variable
  // 4, which must stay hidden even though the filter names no folder.
  struct Case {
    const char* what;
    const char* member;
    std::string keys;
    std::string rows;  // name/readable/value
  } cases[] = {
      {"readable folder", MA, s + K("FOLDERID", "E", "40"), "#Arr.1/T/a1 Rate/T/5 Rate2/T/7 "},
      {"readable folder without array items", MA, s + K("FOLDERID", "E", "40") + K("EXCLUDEARRAYITEM", "E", "TRUE"),
       "Rate/T/5 Rate2/T/7 "},
      {"listed only: no values", MA, s + K("FOLDERID", "E", "41"), "Limit/F/~ ListV/F/~ "},
      {"no contents view", MA, s + K("FOLDERID", "E", "42"), ""},
      {"folder list with a final comma", MA, s + K("FOLDERID", "IN", "40,41,42,"),
       "#Arr.1/T/a1 Limit/F/~ ListV/F/~ Rate/T/5 Rate2/T/7 "},
      {"name", MA, s + K("FOLDERID", "IN", "40,41") + K("NAME", "E", "Limit"), "Limit/F/~ "},
      {"name pattern", MA, s + K("FOLDERID", "IN", "40,41") + K("NAME", "LIKE", "Rate%"), "Rate/T/5 Rate2/T/7 "},
      {"name pattern with an inner wildcard", MA, s + K("FOLDERID", "E", "40") + K("NAME", "LIKE", "%_%"), ""},
      {"variable id", MA, s + K("FOLDERID", "E", "40") + K("ID", "E", "6"), "Rate2/T/7 "},
      {"variable id list", MA, s + K("FOLDERID", "IN", "40, 41") + K("ID", "IN", "1,2,4"), "Limit/F/~ Rate/T/5 "},
      {"description alone keeps the folder rights", MA, s + K("DESCRIPTION", "LIKE", "rate%"),
       "Rate/T/5 Rate2/T/7 "},
      {"description alone, no rights", MN, s + K("DESCRIPTION", "LIKE", "rate%"), ""},
      {"no rights anywhere", MN, s + K("FOLDERID", "IN", "40,41,42"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Variables(c.member, c.keys), c.rows);
  }
  // The definition form reads the definition family's variables.
  char* param = nullptr;
  ULONG len = 0, id = 0;
  CMFQueryParts parts;
  ASSERT_EQ(CMFQuery::MakeGlobalVariableQuery(MA, nullptr,
                                              ("<FILTER>" + s + K("PROCESSDEFINITIONID", "E", "500") + "</FILTER>").c_str(),
                                              &param, &len, nullptr, nullptr, &id, &parts),
            0u);
  VyFree(param);
  EXPECT_EQ(id, 1207u);
  // Definition 500 has two variable definitions, but only the first refers to a global variable,
  // with id 1. So one row comes back, Rate with its value 5.
  EXPECT_EQ(Run(MA, parts, {"name", "value"}), "Rate/5 ");
}

// The parameter texts of the global-variable list (its builder opens a
// session of its own and reads the folder rights), character 11 shown as
// '|', and its refusals with their lines.
TEST_F(ListBuilders, GlobalVariableParameterTexts) {
  const std::string s = K("SERVERID", "E", S);
  // The largest unsigned 32-bit number, put in place of a folder the member may not use. The
  // condition keeps its form and simply matches no fixture folder, which spares the builder a
  // different text for members without rights.
  const std::string none = "4294967295";
  // The listed-only variables are fetched in two parts, split by value type. The two conditions
  // are exact opposites over the same seven letters, so a variable with a type falls into one part
  // and not into both.
  const std::string scalar = " AND a.valuetype not in ('T', 'O', 'Q', 'B', 'G', 'E', 'Y')";
  const std::string array = " AND a.valuetype in ('T', 'O', 'Q', 'B', 'G', 'E', 'Y')";
  // The text has three pairs of server and condition: readable variables, then listed ones of the
  // first type group, then of the second. For folder 40 the read condition holds 40 and both view
  // conditions the impossible number; for folder 41 it is the other way round, so no variable is
  // returned twice.
  auto three = [&](const std::string& read, const std::string& view) {
    return std::string(S) + "|" + read + "|" + S + "|" + view + scalar + "|" + S + "|" + view + array;
  };
  // The long case gives its keys in mixed order and expects one fixed order: single id, folder,
  // name, description, id list, array items. The quote in O'x is doubled, and in %a_b% only the
  // inner underscore is escaped while the outer percent signs stay wildcards. Two COLUMNS keys are
  // joined without a separator, giving "valuedscpt". In a folder list a forbidden folder keeps its
  // place: "40, 41,42," reads as 40 and two impossible numbers.
  struct Case {
    const char* what;
    std::string keys;
    ULONG id;
    std::string param;
    std::string columns;
  } cases[] = {
      {"readable folder", s + K("FOLDERID", "E", "40"), 1175, three(" AND a.fldrid = 40", " AND a.fldrid = " + none), ""},
      {"listed folder", s + K("FOLDERID", "E", "41"), 1175, three(" AND a.fldrid = " + none, " AND a.fldrid = 41"), ""},
      {"no contents view", s + K("FOLDERID", "E", "42"), 1175,
       three(" AND a.fldrid = " + none, " AND a.fldrid = " + none), ""},
      {"folder list", s + K("FOLDERID", "IN", "40, 41,42,"), 1175,
       three(" AND a.fldrid in (40," + none + "," + none + ") ", " AND a.fldrid in (" + none + ",41," + none + ") "),
       ""},
      {"every condition in its order",
       s + K("EXCLUDEARRAYITEM", "E", "T") + K("ID", "IN", "1,2") + K("DESCRIPTION", "LIKE", "%a_b%") +
           K("NAME", "E", "O'x") + K("FOLDERID", "E", "40") + K("ID", "E", "6") + K("COLUMNS", "E", "name,value") +
           K("COLUMNS", "E", "dscpt"),
       1175,
       three(" AND a.grlvntdataid = 6 AND a.fldrid = 40 AND a.name = 'O''x'  AND a.dscpt like '%a!_b%' escape '!' AND "
             "a.grlvntdataid in (1,2)  AND a.name not like '#%' ",
             " AND a.grlvntdataid = 6 AND a.fldrid = " + none +
                 " AND a.name = 'O''x'  AND a.dscpt like '%a!_b%' escape '!' AND a.grlvntdataid in (1,2)  AND a.name "
                 "not like '#%' "),
       "name,valuedscpt"},
      {"a definition's variables without a server", K("PROCESSDEFINITIONID", "E", "500"), 1207, "O||500", ""},
      {"a definition's variables in an environment", s + K("PROCESSDEFINITIONID", "E", "510") +
                                                        K("ENVIRONMENTTYPE", "E", "P"),
       1207, "P|QZLB000001|510", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char* param = nullptr;
    char* columns = nullptr;
    ULONG len = 0, columnsLen = 0, id = 0;
    // Called without the parts argument, so the parameter text is the only carrier of the
    // conditions here and is compared character for character.
    ASSERT_EQ(CMFQuery::MakeGlobalVariableQuery(MA, nullptr, ("<FILTER>" + c.keys + "</FILTER>").c_str(), &param,
                                                &len, &columns, &columnsLen, &id),
              0u);
    std::string text = param ? param : "";
    // The separator is a control character, which would be unreadable in a failure message. None
    // of the conditions above contains a '|' of its own, so the replacement stays unambiguous.
    std::replace(text.begin(), text.end(), '\v', '|');
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(text, c.param);
    EXPECT_EQ(columns ? std::string(columns) : std::string(), c.columns);
    VyFree(param);
    VyFree(columns);
  }
  // All of these return the same error code, so only the printed line tells a missing server id
  // from the other reasons. The id list "1) or (1=1" would close the bracket of the condition if
  // it were pasted as it stands; it has to be refused as a whole.
  struct Refused {
    const char* what;
    std::string keys;
    const char* line;
  } refused[] = {
      {"no server and no definition", K("NAME", "E", "Rate") + K("FOLDERID", "E", "40"), "1324 = ServerID is NULL"},
      {"a name alone", s + K("NAME", "E", "Rate"), "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {"a variable id alone", s + K("ID", "E", "1"), "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {"a KEY without a value", s + "<KEY NAME=\"FOLDERID\" OPERATOR=\"E\"/>", "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {"an id list with SQL", s + K("FOLDERID", "E", "40") + K("ID", "IN", "1) or (1=1"),
       "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {"a server id of 11 characters", K("SERVERID", "E", "QZLB0000011") + K("FOLDERID", "E", "40"),
       "1324 = QZ_ERROR_INVALID_FILTERXML"},
      {"an empty filter", "", "1324 = QZ_ERROR_INVALID_FILTERXML"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    char* param = nullptr;
    ULONG len = 0, id = 0;
    // The empty case passes an empty string and not an empty FILTER element, which would be a
    // different input.
    const std::string filter = c.keys.empty() ? std::string() : "<FILTER>" + c.keys + "</FILTER>";
    // The refusal is reported on standard output. GoogleTest allows one capture at a time, so it
    // is ended right after the call, before the next round starts another and before the checks
    // print anything.
    testing::internal::CaptureStdout();
    std::uint32_t rc = CMFQuery::MakeGlobalVariableQuery(MA, nullptr, filter.c_str(), &param, &len, nullptr, nullptr,
                                                         &id);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, std::uint32_t{QZ_ERROR_INVALID_FILTERXML});
    // Looks for the line anywhere in the output, so a time stamp or other text around it does not
    // matter; the whole output is shown when it is missing.
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    VyFree(param);
  }
}

TEST_F(ListBuilders, FolderAndNestedLists) {
  // Returns parent rows, a bar, then child rows. "30 31 | " therefore means that there was no
  // child query or that it found nothing, and "| 30 31 " that the member sees no parent folder.
  auto folders = [&](const std::string& keys, const char* member) {
    auto n = std::make_unique<Nested>();
    EXPECT_EQ(CMFQuery::MakeFolderQuery(("<FILTER>" + keys + "</FILTER>").c_str(), &n->parentID, n->columns,
                                        n->mapping, n->param, n->server, &n->childID, n->childColumns,
                                        n->childMapping, n->childParam, &n->parent, &n->child),
              0u);
    return Run(member, n->parent, {"fldrid"}) + "| " + (n->childID ? Run(member, n->child, {"fldrid"}) : "");
  };
  // The plain lists by folder type are not limited by rights: 31 and 42 appear although Ann has no
  // entry for them. Project folder 60 is left out until a PROJECTID or ALL is given.
  EXPECT_EQ(folders(K("FOLDERTYPE", "E", "PROCESSDEFINITION"), MA), "30 31 | ");
  EXPECT_EQ(folders(K("FOLDERTYPE", "E", "PROCESSDEFINITION") + K("PROJECTID", "E", "1"), MA), "60 | ");
  EXPECT_EQ(folders(K("FOLDERTYPE", "E", "ALLFOLDER"), MA), "10 30 31 40 41 42 50 | ");
  EXPECT_EQ(folders(K("ID", "E", "41"), MA), "41 | ");
  // Only entries made for the user herself count here. Folder 50, which Ann reaches through her
  // department, is missing and appears in the next line under the department's id.
  EXPECT_EQ(folders(K("USERID", "E", MA), MA), "10 30 40 41 60 | ");
  EXPECT_EQ(folders(K("AUTHORITYID", "E", "QZLBD00001"), MA), "50 | ");
  EXPECT_EQ(folders(K("ALL", "E", "TRUE"), MA), "10 30 31 40 41 42 50 60 | ");
  // Mapped: the folders the member sees, children by publication state.
  const std::string child = "<KEY NAME=\"MAPPINGCOLUMNS\" OPERATOR=\"E\" VALUE=\"svrid, fldrid\"><FILTER>" +
                            K("PUBLICATIONSTATE", "E", "80") + "</FILTER></KEY>";
  // With a mapped child the parent list does follow rights, so 31 disappears and project folder 60
  // joins. The child list holds folders with a definition in state 80, 'P', whoever asks: 500 puts
  // 30 there and 700 puts 31 there, while 510 in folder 60 has state 'E'. The next line has the
  // same children for a member who sees no parents.
  EXPECT_EQ(folders(K("FOLDERTYPE", "E", "PROCESSDEFINITION") + child, MA), "30 60 | 30 31 ");
  EXPECT_EQ(folders(K("FOLDERTYPE", "E", "PROCESSDEFINITION") + child, MN), "| 30 31 ");
  EXPECT_EQ(folders(K("FOLDERTYPE", "E", "APPDEFINITION") + child, MA), "50 | 50 ");
  EXPECT_EQ(folders(K("FOLDERTYPE", "E", "ALLFOLDER") + child, MA), "10 30 40 41 50 60 | 30 31 ");

  // Definitions with their variable definitions.
  auto n = std::make_unique<Nested>();
  // The inner filter sits inside the MAPPINGCOLUMNS key and becomes the child query. Its condition
  // on the scope drops Rate, which has scope G, so Region of 500 and Amount of 600 remain.
  const std::string filter =
      "<FILTER RECORD=\"QZProcessDefinitions\">" + K("SERVERID", "E", S) + K("PROCESSDEFINITIONID", "IN", "500,600") +
      "<KEY NAME=\"MAPPINGCOLUMNS\" OPERATOR=\"E\" VALUE=\"svrid,procdefid\"><FILTER RECORD=\"QZRelDataDefinitions\">" +
      K("SCOPE", "NE", "G") + "</FILTER></KEY></FILTER>";
  ASSERT_EQ(CMFQuery::MakeProcessDefinitionNestedQuery(filter.c_str(), &n->parentID, n->columns, n->mapping, n->param,
                                                       n->server, &n->childID, n->childColumns, n->childMapping,
                                                       n->childParam, &n->parent, &n->child),
            0u);
  EXPECT_EQ(n->parentID, 1006u);
  EXPECT_EQ(n->childID, 51133u);
  EXPECT_EQ(Run(MA, n->parent, {"procdefid"}), "500 600 ");
  EXPECT_EQ(Run(MA, n->child, {"procdefid", "rlvntdatadefname"}), "500/Region 600/Amount ");
  // Public variable definitions, and definitions by custom attribute.
  n = std::make_unique<Nested>();
  // With QZRelDataDefinitions as the outer record set the variable definitions themselves become
  // the parent list. Region is not public and stays out.
  ASSERT_EQ(CMFQuery::MakeProcessDefinitionNestedQuery(
                ("<FILTER RECORD=\"QZRelDataDefinitions\">" + K("ISPUBLIC", "E", "TRUE") + "</FILTER>").c_str(),
                &n->parentID, n->columns, n->mapping, n->param, n->server, &n->childID, n->childColumns,
                n->childMapping, n->childParam, &n->parent, &n->child),
            0u);
  EXPECT_EQ(n->parentID, 51068u);
  EXPECT_EQ(Run(MA, n->parent, {"procdefid", "rlvntdatadefname"}), "500/Rate 600/Amount ");
  n = std::make_unique<Nested>();
  // Name and value have to match in the same attribute: 500 and 600 both have a Colour, but only
  // that of 500 is Red.
  ASSERT_EQ(CMFQuery::MakeProcessDefinitionNestedQuery(
                ("<FILTER RECORD=\"QZProcessDefinitions\">" + K("VALUENAME", "E", "Colour") + K("VALUE", "E", "Red") +
                 "</FILTER>")
                    .c_str(),
                &n->parentID, n->columns, n->mapping, n->param, n->server, &n->childID, n->childColumns,
                n->childMapping, n->childParam, &n->parent, &n->child),
            0u);
  EXPECT_EQ(n->parentID, 82060u);
  EXPECT_EQ(Run(MA, n->parent, {"procdefid"}), "500 ");
}

// Every case goes through Witems, most of them ending in the reader's statement. In instance 9101,
// item 1 is Ann's, 2 is Bob's, 3 belongs to her department, 4 to the group, 5 to the role, and 6
// is complete and so not in any open list. The open items of 9102 belong to Cid.
TEST_F(ListBuilders, WorkItemsByType) {
  const auto T = [](const char* types) { return K("FILTERTYPEEX", "E", types); };
  // Cid belongs to the group twice, through department D2 and through child group G2, yet must get
  // 9101/4 once. The activity list {500,4,5} means activities 4 and 5 of definition 500. The
  // client condition on urgent or state picks 1 and 3 by state 'I' and 5 by urgency. Written as
  // "1=1 or 1=1" it must still stay within Ann's own items, which holds only if it is bracketed.
  // Cid has no folder rights, so adding even "1=1" empties a list that otherwise has an item.
  struct Case {
    const char* what;
    const char* member;
    std::string keys;
    std::string rows;
  } cases[] = {
      {"every open item", MA, T("ALLFOLDER"), "9101/1 9101/2 9101/3 9101/4 9101/5 "},
      {"own", MA, T("MYFOLDER"), "9101/1 "},
      {"department", MA, T("MYDEPARTMENTFOLDER"), "9101/3 "},
      {"user group", MA, T("MYUSERGROUPFOLDER"), "9101/4 "},
      {"role", MA, T("MYROLEGROUPFOLDER"), "9101/5 "},
      {"as absence surrogate", MA, T("MYDELEGATERFOLDER"), "9101/2 "},
      {"own and group", MA, T("MYFOLDER, MYUSERGROUPFOLDER"), "9101/1 9101/4 "},
      {"own and as surrogate", MA, T("MYFOLDER,MYDELEGATERFOLDER"), "9101/1 9101/2 "},
      {"urgent", MA, T("URGENTTYPE"), "9101/5 "},
      {"overdue", MA, T("OVERDUETYPE"), "9101/5 "},
      {"partly done", MA, T("PARTIALTYPE"), "9101/4 "},
      {"due today", MA, T("TODAYDEADLINETYPE"), "9101/5 "},
      {"group through a child group and a department, once", MC, T("MYUSERGROUPFOLDER"), "9101/4 "},
      {"own items of the absent member", MB, T("MYFOLDER"), "9101/2 "},
      {"department of the absent member", MB, T("MYDEPARTMENTFOLDER"), "9101/3 "},
      {"nothing", MN, T("ALLFOLDER"), ""},
      {"a participant", MA, T("ALLFOLDER") + K("USERGROUPID", "E", "QZLBG00001"), "9101/4 "},
      {"activities of a definition", MA, T("ALLFOLDER") + K("DEFINITIONANDACTIVITY", "E", "{500,4,5}"),
       "9101/4 9101/5 "},
      {"activities in definition folders", MA,
       T("ALLFOLDER") + K("PROCDEFFOLDERID", "E", "(31)") + K("DEFINITIONANDACTIVITY", "E", "{600},{500,1}"),
       "9101/1 "},
      {"a search key", MA, T("ALLFOLDER") + K("NAME", "E", "Order 1") + K("ID", "E", "9101"),
       "9101/1 9101/2 9101/3 9101/4 9101/5 "},
      {"a search key that needs FROM entries", MA, T("MYFOLDER") + K("PROCESSDEFINITIONID", "E", "500"), "9101/1 "},
      {"a variable sub-filter", MA,
       T("ALLFOLDER") + Sub("VARIABLE", "VARIABLE", K("VARIABLETYPE", "E", "S") + K("VARIABLENAME", "E", "Region") +
                                                      K("VARIABLEVALUE", "E", "North")),
       "9101/1 9101/2 9101/3 9101/4 9101/5 "},
      {"a client condition", MA, T("ALLFOLDER") + K("USERQUERY", "E", "c.urgent = 'T' or c.state = 'I'"),
       "9101/1 9101/3 9101/5 "},
      {"a client condition sees only the instances of the member's folders", MC,
       T("MYUSERGROUPFOLDER") + K("USERQUERY", "E", "1=1"), ""},
      {"a client condition cannot lift the type conditions", MA,
       T("MYFOLDER") + K("USERQUERY", "E", "1=1 or 1=1"), "9101/1 "},
      {"a client condition that closes is refused", MA, T("MYFOLDER") + K("USERQUERY", "E", "1=1) or (1=1"),
       "build 1324"},
      {"a client condition cannot read passwords", MA,
       T("MYFOLDER") + K("USERQUERY", "E", "exists (select 1 from member m where m.passwd is null)"), "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ULONG id = 99;
    const std::string rows = Witems(c.member, c.keys, &id);
    // This refusal comes from the database and not from the builder, so the text carries a code
    // and a full server message. Only the part that names the denied table is compared.
    if (c.rows == "error") {
      EXPECT_NE(rows.find("permission denied for table member"), std::string::npos) << rows;
    } else {
      EXPECT_EQ(rows, c.rows);
    }
  }
}

// These filters lead to complete catalogue queries, so the id is part of the expectation. Several
// filter types share one: a member's items use 50082 whether it is the caller or someone else, and
// groups, departments and roles share 50080.
TEST_F(ListBuilders, WorkItemsByQueryID) {
  const std::string s = K("SERVERID", "E", S);
  // A completed item counts as recallable while its successor is untouched. 9102/1 leads to item
  // 2, which has no start time, and qualifies; 9102/3 leads to item 4, which was started, and does
  // not; 9101/6 has no successor row. Cid asking for Ann's recallable items gets none, as the
  // caller's own id decides. By process, completed items are listed too.
  struct Case {
    const char* what;
    const char* member;
    std::string keys;
    ULONG id;
    std::string rows;
  } cases[] = {
      {"own", MA, K("FILTERTYPE", "E", "SELFWORKITEM"), 50082, "9101/1 "},
      {"a member's", MA, K("FILTERTYPE", "E", "HUMANWORKITEM") + K("PARTICIPANTID", "E", MB), 50082, "9101/2 "},
      {"a group's", MA, K("FILTERTYPE", "E", "USERGROUPWORKITEM") + K("PARTICIPANTID", "E", "QZLBG00001"), 50080,
       "9101/4 "},
      {"a department's", MA, K("FILTERTYPE", "E", "DEPARTMENTWORKITEM") + K("PARTICIPANTID", "E", "QZLBD00001"), 50080,
       "9101/3 "},
      {"a role's", MA, K("FILTERTYPE", "E", "ROLEGROUPWORKITEM") + K("PARTICIPANTID", "E", "QZLBR00001"), 50080,
       "9101/5 "},
      {"recallable", MA, K("FILTERTYPE", "E", "RECALLABLEWORKITEM") + K("PARTICIPANTID", "E", MA), 50084, "9102/1 "},
      {"recallable, another member", MC, K("FILTERTYPE", "E", "RECALLABLEWORKITEM") + K("PARTICIPANTID", "E", MA),
       50084, ""},
      {"recallable with conditions", MA, K("FILTERTYPEEX", "E", "RECALLABLEWORKITEM") + K("NAME", "E", "Order 2"), 50084,
       "9102/1 "},
      {"recallable with conditions that need FROM entries", MA,
       K("FILTERTYPEEX", "E", "RECALLABLEWORKITEM") + K("PROCESSDEFINITIONID", "E", "500") +
           K("SORTKEY", "E", "c.cmpltdtime desc"),
       50085, "9102/1 "},
      {"a process", MA, s + K("PROCESSID", "E", "9102"), 50086, "9102/1 9102/2 9102/3 9102/4 "},
      {"an activity", MA, s + K("PROCESSID", "E", "9101") + K("ACTIVITYSEQUENCE", "E", "4"), 50088, "9101/4 "},
      {"a work item", MA, s + K("PROCESSID", "E", "9101") + K("WORKITEMSEQUENCE", "E", "2"), 50119, "9101/2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ULONG id = 99;
    EXPECT_EQ(Witems(c.member, c.keys, &id), c.rows);
    EXPECT_EQ(id, c.id);
  }
}

TEST_F(ListBuilders, ClientStatementsRunUnderTheSearchRole) {
  // Builds and runs a statement supplied by the client. The parameters are one text separated by
  // '^', and the key is left out when there are none, which is not the same as sending it empty.
  auto page = [&](const std::string& sql, const std::string& params, const char* member = MA) {
    char dest[QZ_WITEM_SERVERID_SIZE] = {0};
    int check = 1, reserved = 0;
    ULONG maxRows = 0, archive = 0, id = 0, len = 0;
    char* param = nullptr;
    char* sortKey = nullptr;
    PAGINATIONINFO info;
    CMFQueryParts parts;
    const std::string filter = "<FILTER>" + K("FILTERTYPEEX", "E", "MYFOLDER") + K("SQL", "E", sql) +
                               (params.empty() ? "" : K("SQLPARAMETERS", "E", params)) + "</FILTER>";
    std::uint32_t rc = CMFQuery::MakeWorkitemQuery(member, S, filter.c_str(), dest, &check, &maxRows, &reserved,
                                                   &archive, &id, nullptr, &param, &len, nullptr, nullptr, &sortKey,
                                                   &info, &parts);
    VyFree(param);
    VyFree(sortKey);
    // The builder also fills the pagination record, and the two texts in it belong to the caller,
    // just like param and sortKey. They are released before the return code is examined.
    VyFree(info.pszSqlStmt);
    VyFree(info.pszParam);
    if (rc != 0) return "build " + std::to_string(rc);
    return Run(member, parts, {"witemseq"});
  };
  // The two pieces, 9101 and C, are bound in order to the two slots. Item 6 is the only completed
  // one in that instance.
  EXPECT_EQ(page("select c.svrid, c.witemseq from witem c where c.procid = %s and c.state = %s", "9101^C"), "6 ");
  // The statement sees only the instances of the member's folders.
  EXPECT_EQ(page("select c.svrid, c.witemseq from witem c where c.procid = %s and c.state = %s", "9101^C", MN), "");
  // The builder accepts this statement, as it is a plain select; it is the search role's missing
  // right on the table that stops it, so the failure appears when it is run. The delete further
  // down is already refused when it is built.
  std::string r = page("select m.passwd from member m", "");
  EXPECT_NE(r.find("permission denied for table member"), std::string::npos) << r;
  // The empty piece after a final '^' is one more value, which the
  // statement does not take.
  EXPECT_EQ(page("select c.svrid, c.witemseq from witem c where c.procid = %s", "9101^"), "1 2 3 4 5 6 ");
  EXPECT_EQ(page("delete from witem", ""), "build 1324");
}

// A client's parameter text for the ids of the list builders meets the slot
// rule of GenerateSQL: SQL text cannot reach the text slots.
TEST_F(ListBuilders, ClientParameterTextsCannotReshapeListStatements) {
  // The pieces between the vertical tabs fill the statement's slots in order. Id 1006 appears
  // twice: with SQL in its text slot it is refused, with that slot empty it is accepted, which
  // shows that the content is what is rejected and not the shape of the text.
  struct Case {
    ULONG id;
    std::string params;
    std::uint32_t rc;
  } cases[] = {
      {1006, std::string(S) + "\v AND 1=1", QZ_INVALID_VALUE},
      {1175, std::string(S) + "\v or 1=1\v" + S + "\v\v" + S + "\v", QZ_INVALID_VALUE},
      {50084, "\v) or (1=1\v%s\vx", QZ_INVALID_VALUE},
      {1006, std::string(S) + "\v", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // GenerateSQL takes the address of this pointer and may replace the text, so it has to come
    // from VyMalloc and be released with VyFree. The extra byte is for the terminating zero, which
    // the reported length leaves out.
    char* param = static_cast<char*>(VyMalloc(static_cast<ULONG>(c.params.size() + 1)));
    std::memcpy(param, c.params.c_str(), c.params.size() + 1);
    ULONG len = static_cast<ULONG>(c.params.size());
    char* stmt = nullptr;
    ULONG stmtLen = 0;
    EXPECT_EQ(GenerateSQL(&conn_, MA, 0, c.id, &param, &len, &stmt, &stmtLen), c.rc);
    VyFree(param);
    VyFree(stmt);
  }
  // 50084 by a client's text runs with the member's own id only.
  char* param = static_cast<char*>(VyMalloc(64));
  // The doubled percent sign leaves a literal %s in the text, which thus has four pieces: two
  // empty text slots, the %s, and a placeholder where a participant's id belongs.
  std::snprintf(param, 64, "\v\v%%s\vDummyStringForPrtcpID");
  ULONG len = static_cast<ULONG>(std::strlen(param));
  char* stmt = nullptr;
  ULONG stmtLen = 0;
  ASSERT_EQ(GenerateSQL(&conn_, MA, 0, 50084, &param, &len, &stmt, &stmtLen), 0u);
  // Nothing of the client's text is left as a parameter: the placeholder has given way to the id
  // of the calling member.
  EXPECT_STREQ(param, MA);
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  std::uint32_t rc = conn_.Execute(stmt, param, &n, &rs);
  // The same single row that the builder's own recallable query returns for Ann, so both routes to
  // id 50084 agree.
  EXPECT_EQ(Rows(rc, rs, {"procid", "witemseq"}), "9102/1 ");
  VyFree(param);
  VyFree(stmt);
}

// A list by filter kind without column information is written in the
// legacy form, which keeps only the columns the record set's catalogue
// object names: every column of every statement a list builder picks for
// such a list is in the object of the record set it names, so that no
// value is left out of a client's list unseen. The columns are those
// PostgreSQL gives the statement, its value slots null and its pasted
// slots empty.
TEST(ListCatalogue, EveryColumnOfAListStatementIsInItsRecordSetObject) {
  // This test stands outside the fixture: it looks at the columns of statements and not at data,
  // so it needs neither rows nor the table lock.
  AdapterEnv::Require();
  if (IsSkipped()) return;
  AdapterEnv::InstallQueryCatalogue();
  const std::string cat = AdapterEnv::ProgramDir() + "/dat/properties.dat";
  // The installed query catalogue comes without a guarantee that the property catalogue is there
  // too, so it is copied from the build output when absent. A copy already present is left alone,
  // as copy_file would fail on an existing target.
  if (!std::filesystem::exists(cat)) std::filesystem::copy_file(qztest::BinDir() + "/dat/properties.dat", cat);
  // Pairs each record set with the queries that can fill it. The test sees only what is entered
  // here, so a new query id for one of these lists has to be added by hand to be checked.
  const struct {
    const char* recordSet;
    std::vector<ULONG> ids;
  } lists[] = {
      {"QZResponseGroups", {1055, 2000}},
      {"QZResponseGroupDefs", {2005, 2010}},
      {"QZFolderMembers", {1042, 1137, 1540}},
      {"QZGRelAudits", {1173}},
      {"QZLDAPAudits", {1189}},
      {"QZParticipants", {1033, 2015}},
      {"QZGroupParticipants", {1032, 1121, 1128, 1131, 1530, 1532, 1536, 1538, 1542}},
      {"QZDependencyItems", {3001, 3002, 3004, 3005, 3006, 3007, 3008, 52110}},
      {"QZCheckOutUsers", {1080, 2040, 2041, 2042, 2044, 2046}},
      {"QZActivities", {1008, 1023}},
      {"QZActivityDefinitions", {1105}},
      {"QZComments", {1041, 1544, 1548, 1549}},
      {"QZRelData", {1501, 1503, 1504}},
      {"QZRelDataDefinitions", {1020, 1022}},
      {"QZAttachments", {1027, 1037}},
      {"QZVistrelLists", {1133, 1134, 1135, 2064, 2066}},
      {"QZAppDefinitions", {1071, 1178, 1180, 1181, 1198, 1200, 3033}},
      {"QZReports", {1106, 1107, 1108, 1109, 1110, 1111, 1112, 1113, 1144, 1145, 1146, 1147}},
      {"QZOrgManagers", {1130}},
      {"QZFolderManagers", {1129}},
      {"QZDRelData", {402258}},
      {"QZMDTemplates", {52047, 52048, 52053, 52054, 52072, 52073}},
      {"QZMDItems", {52046, 52108, 52109}},
      {"QZEnumData", {52056, 52057}},
      {"QZMDDupNameLists", {52070, 52111}},
      {"QZMDataDefinitions", {52049, 52050, 52121}},
      {"QZMData", {52051, 52052, 52058, 52059}},
  };
  // A slot after an operator, a list or a keyword that takes a value is a
  // value; any other slot is a pasted condition.
  static const std::regex kValueSlot(R"((=|<|>|\(|,|\blike|\bthen|\belse|\bwhen|\bselect)(\s*)%s)",
                                     std::regex::icase);
  CQZQuery queries;
  CDProperty catalogue;
  for (const auto& list : lists) {
    for (ULONG id : list.ids) {
      SCOPED_TRACE(std::string(list.recordSet) + " " + std::to_string(id));
      // An id without a statement ends the test here; the text is used as a string right below,
      // where a null pointer would be undefined behaviour.
      const char* text = queries.GetQuery(id);
      ASSERT_NE(text, nullptr);
      // Value slots become null and keep the operator and the blanks before them, the other slots
      // vanish. For example "a = %s and b in (%s) %s" turns into "a = null and b in (null) ". The
      // order counts: erasing first would leave "a = " behind, which is not valid SQL.
      std::string sql = std::regex_replace(text, kValueSlot, "$1$2null");
      for (std::size_t at; (at = sql.find("%s")) != std::string::npos;) sql.erase(at, 2);
      std::string columns;
      // Creating a view makes PostgreSQL work out the column names without running the query, so
      // empty tables do not matter. It also rejects a statement with two columns of the same name.
      // The view is temporary, which lets the name be used again for the next id in a new session.
      // An empty return text means success.
      ASSERT_EQ(qztest::Psql(qztest::PgDsn(),
                             "create temp view qzlc_list as " + sql +
                                 "; select attname from pg_attribute where attrelid = 'qzlc_list'::regclass "
                                 "and attnum > 0 order by attnum",
                             &columns),
                "")
          << sql;
      std::size_t from = 0;
      // Reads one column name per line and relies on a newline after the last one as well.
      for (std::size_t to; (to = columns.find('\n', from)) != std::string::npos; from = to + 1) {
        const std::string column = columns.substr(from, to - from);
        char property[64] = "", type[8] = "";
        // A result of 0 means that the record set's object names the column. EXPECT is used so
        // that one run reports all columns that are missing.
        EXPECT_EQ(catalogue.GetPropertyByField(list.recordSet, column.c_str(), property, type), 0u) << column;
      }
      // Without a single line the loop above would check nothing and the case would pass, so at
      // least one column is required.
      EXPECT_GT(from, 0u) << "no columns";
    }
  }
}

}  // namespace
