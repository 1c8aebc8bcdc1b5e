// The update of process variables of every scope on the real adapter and
// PostgreSQL: an instance's own rows (sequences, events, check-outs, data
// files, shared rows routed away), concurrent clients on one instance, the
// global "+1" of eight clients with its audit rows, overlapping global
// requests in opposite orders, definition-wide operators of two instances
// at once, and the applications brought in line with their variables. The
// tables live in a schema of this test that the adapter's sessions see
// first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/xml_codec.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/server_info.h"
#include "server/support/qzquery_ids.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "noty_listener.h"

namespace {

namespace fs = std::filesystem;
using namespace qzeng::data;

// Server and member ids are ten characters long, which is why the holder buffers further down are
// char[11]. The fixtures' rows carry kSvrID. kUser goes into id_ and is therefore the acting
// member wherever a test names nobody else; kOther is the second member, used as the holder of a
// foreign check-out.
constexpr const char* kSvrID = "0000001001";
constexpr const char* kUser = "0000000041";
constexpr const char* kOther = "0000000042";

// The receiver of workflow notifications for every test of this program
// (the server record, which names its port, is read once per process).
NotyListener& Listener() {
  // Built on the first call and kept until the program ends. CheckOutTest::SetUp asks it for its
  // port and writes that port into the server record, so a fresh listener per test would listen on
  // a port the process no longer looks at.
  static NotyListener l;
  return l;
}

class EngineVarsTest : public AdapterDaemonTest {
 protected:
  // The tests of this program share one program directory. Files and caches written there by one
  // test can still be seen by the next, so fixtures that grant rights must grant the same ones
  // each time.
  EngineVarsTest() : AdapterDaemonTest(SharedProgramDir()) {}

  // The order is fixed by what each step needs: the schema name goes into the login entry, the
  // schema must exist before the tables are made in it, and the login, function and query files
  // are in place before the daemon starts. Rows that the tests share come last.
  void SetUp() override {
    // GTEST_SKIP returns from this function only. A derived SetUp goes on running after the base
    // call, so it has to ask IsSkipped() itself before it touches the database. TearDown still
    // runs as well, then with schema_ empty.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    // The process id keeps two runs against the same database apart. Tests of one process reuse
    // the name one after another, which works because TearDown drops the schema. The search path
    // in the login entry then makes an unqualified table name resolve here first and in public
    // second.
    schema_ = "qzt_vars_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    // The helper returns an error text, so an empty string means the schema was created. Going on
    // after a failure would let unqualified names fall through to the tables in public.
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    // LIKE ... INCLUDING ALL copies columns, defaults and indexes but neither rows nor foreign
    // keys, so each test starts with empty tables and may insert in whatever order suits it. A
    // table missing from this list is still found, but in public: add it here before a test makes
    // the engine write to it.
    for (const char* t : {"procs", "rlvntdata", "drlvntdataval", "grlvntdata", "grdauditinfo", "auditinfo", "id",
                          "procapp", "actapp", "rlvntdatadef", "member", "procdef", "witem", "witemapp",
                          "appcheckout", "fldrlist", "fldrmemberlist", "usrsession"}) {
      Exec("CREATE TABLE " + schema_ + "." + t + " (LIKE public." + t + " INCLUDING ALL)");
    }
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    // The connection count of 24 is given twice, in the settings text and as the daemon's
    // argument; change both together. The busiest test runs eight client threads at once, each
    // with one engine at a time, so it stays well below the limit.
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[system]\nNUM_DB_CONNECTION=24\n",
                 {"-c", "24"});
    // Tests write their upload sources and XML documents straight into tmp, without creating it
    // themselves.
    fs::create_directories(dir_.file("tmp"));
    // Zeroed first because the two snprintf calls fill just the server and user id. Tests copy
    // this record and overwrite szUsrID to act as someone else; id_ itself stays unchanged after
    // SetUp, which lets several threads copy it at once.
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUser);
    const std::string s = "'" + std::string(kSvrID) + "'";
    // Both instances name 77 as orgprocdefid, which makes them one family. A definition-wide value
    // is stored once under 77, so a change made through 600 or through 601 reaches the same row.
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, orgprocdefid) VALUES (" + s +
         ", 600, 'p', 'R', 77), (" + s + ", 601, 'q', 'R', 77)");
    Exec("INSERT INTO " + In("member") + " (memberid, name, deptname, loginid) VALUES ('" + kUser +
         "', 'Ada', 'Sales', 'ada'), ('" + kOther + "', 'Bob', 'Ops', 'bob')");
  }

  void TearDown() override {
    // Work queued behind a commit is finished before the daemons stop and the schema goes, so
    // nothing of this test runs on into the next one.
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    // A skipped test arrives here without an open probe and without a schema name; both conditions
    // keep the DROP from being sent then. CASCADE takes the copied tables along.
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  // Statements of the test itself name the schema in full, so they hit the copied tables whatever
  // search path the probe's session has.
  std::string In(const std::string& table) { return schema_ + "." + table; }

  // Inserts the row by plain SQL, past the engine: no event is written and no sequence is drawn
  // for it. Name and value are pasted into the statement as they are, so they must not contain a
  // single quote.
  void AddVar(ULONG proc, int seq, const char* name, const char* scope, const char* type, const char* value) {
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) " +
         "VALUES ('" + kSvrID + "', " + std::to_string(proc) + ", " + std::to_string(seq) + ", '" + scope + "', '" +
         type + "', '" + name + "', '" + value + "')");
  }

  // One change row of a variable set read from the stored rows' columns.
  struct Change {
    // The texts are borrowed pointers. A call such as std::string(300, 'z').c_str() inside the
    // argument list is fine, since the temporary lives until the full expression with the Manage
    // call ends; a Change kept longer than its strings would dangle.
    const char* name;
    // qgEditAdd keeps the state that AddNew gives a row. Another value is set on the row
    // explicitly, once its fields are in.
    QgEditModeEnum status;
    const char* scope;
    const char* type;
    const char* value;
    const char* unused;
    const char* seq;       // nullptr: none
  };

  // Runs wRlvntDataManage as `user` with the changes in one transaction;
  // commit on success, rollback when `rollback` is set.
  std::uint32_t Manage(ULONG proc, UWORD oldData, const std::vector<Change>& changes, std::vector<ULONG>* seqs,
                       const char* user = kUser, std::vector<std::string> files = {}, bool rollback = false) {
    // A private copy per call, so threads calling Manage at the same time never write into a
    // shared identity.
    VY_CONNDATA who = id_;
    std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", user);
    CQZEng eng(&who);
    std::uint32_t rc = eng.Start(1, 1, 0);
    CEData set(&eng, "RlvntData");
    // No row of these tests has process id -1, so the set opens with the table's columns and
    // without rows; what the loop adds is the whole request. Each later step runs only while rc is
    // 0, which means the first failure is the one that reaches End.
    if (rc == 0) rc = set.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATA, kSvrID, "-1", nullptr);
    for (const Change& c : changes) {
      if (rc != 0) break;
      rc = set.GetDRecordSet()->AddNew();
      // The last argument separates what the request sets from what merely identifies the stored
      // row. For an added row name, scope and type are new content and get 1; for an update they
      // are keys and get 0. The value gets 1 in both cases.
      if (rc == 0) rc = PutText(&set, "RlvntDataName", c.name, c.status == qgEditAdd ? 1 : 0);
      if (rc == 0) rc = PutText(&set, "Scope", c.scope, c.status == qgEditAdd ? 1 : 0);
      if (rc == 0) rc = PutText(&set, "ValueType", c.type, c.status == qgEditAdd ? 1 : 0);
      if (rc == 0) rc = PutText(&set, "Value", c.value, 1);
      if (rc == 0 && c.seq != nullptr) rc = PutText(&set, "RlvntDataSeq", c.seq, c.status == qgEditAdd ? 1 : 0);
      // A client's update row carries the keys of the stored row it changes.
      if (rc == 0 && c.status == qgEditUpdate) rc = PutText(&set, "ProcID", std::to_string(proc), 0);
      // AddNew was used to make room for the row, so an update would otherwise go out as an add.
      // The status comes after the fields, when the row is complete.
      if (rc == 0 && c.status != qgEditAdd) rc = set.GetDRecordSet()->SetCurrentStatus(c.status);
    }
    // Path records of fixed size, filled by snprintf, which cuts a longer path. They must stay
    // alive until the engine call returns, and an empty list is passed as count 0 with a null
    // pointer.
    std::vector<VY_WFILENAME> names(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::snprintf(names[i].szFileName, sizeof names[i].szFileName, "%s", files[i].c_str());
    }
    ULONG* list = nullptr;
    ULONG count = 0;
    if (rc == 0) {
      // Leaving out the sequence list does more than drop an output: the engine takes a call with
      // a list as coming from a client and then respects another member's check-out. A test that
      // passes nullptr therefore exercises the engine-internal path.
      rc = eng.wRlvntDataManage(proc, oldData, &set, eng.GetUsrID(), seqs != nullptr ? &list : nullptr,
                                seqs != nullptr ? &count : nullptr, static_cast<ULONG>(names.size()),
                                names.empty() ? nullptr : names.data());
    }
    // Without a list, after a failure or when nothing was added, list is null and count 0, and the
    // assignment empties the caller's vector. Numbers from an earlier call can't survive in it.
    if (seqs != nullptr) seqs->assign(list, list + count);
    // The engine allocates the list and the caller frees it; this line also runs with a null list.
    VyFree(list);
    // A requested rollback is done by handing End an error code in place of success, and End
    // returns that code. A genuine failure passes through unchanged, so it can't be mistaken for
    // the rollback that was asked for.
    return eng.End(rollback && rc == 0 ? QZ_ERROR_IGNORE_ERROR_CODE : rc, 1, 1, -1);
  }

  // Empty until SetUp has passed the skip check; TearDown uses that to tell whether there is
  // anything to drop.
  std::string schema_;
  VY_CONNDATA id_;
};

// ---- instance variables ----------------------------------------------------------

TEST_F(EngineVarsTest, InstanceRowsSequencesAndEvents) {
  // Three starting points: "amount" and "note" are the instance's own rows, while "rate" has scope
  // D. Its row here says "stale" on purpose, because the value that counts is the family's 3 in
  // drlvntdataval. The update to 4 must reach that row and leave "stale" as it is.
  AddVar(600, 1, "amount", "I", "N", "10");
  AddVar(600, 2, "note", "I", "S", "hello");
  AddVar(600, 3, "rate", "D", "N", "stale");
  Exec("INSERT INTO " + In("drlvntdataval") + " (svrid, orgprocdefid, rlvntdatadefname, valuetype, value) VALUES ('" +
       kSvrID + "', 77, 'rate', 'N', '3')");

  std::vector<ULONG> seqs;
  // An add for a stored name updates it under its sequence; an update of a
  // name the instance lacks is inserted; two adds get consecutive numbers.
  ASSERT_EQ(Manage(600, 1,
                   {{"amount", qgEditAdd, "I", "N", "11", nullptr, nullptr},
                    {"note", qgEditUpdate, "I", "S", "hello", nullptr, "2"},  // same value: no event
                    {"fresh", qgEditUpdate, "I", "S", std::string(300, 'z').c_str(), nullptr, nullptr},
                    {"a1", qgEditAdd, "I", "S", "x", nullptr, nullptr},
                    {"a2", qgEditAdd, "I", "S", "y", nullptr, nullptr},
                    {"rate", qgEditUpdate, "D", "N", "4", nullptr, nullptr}},
                   &seqs),
            0u)
      << Output();
  // parentinouttype tells the two kinds of insert apart. A genuine add leaves it null, shown as
  // "-", whereas "fresh", an update that found no row and became an insert, is stored with "?".
  const std::string rows = ProbeRows("select rlvntdataseq, rlvntdataname, value, coalesce(parentinouttype, '-') from " +
                                In("rlvntdata") + " where procid = 600 order by rlvntdataseq");
  // Six changes went in and three numbers come back: "amount" and "note" already had a sequence,
  // and "rate" belongs to the family, so none of them draws a number.
  ASSERT_EQ(seqs.size(), 3u);  // fresh, a1, a2 in row order
  EXPECT_EQ(seqs[1], seqs[0] + 1);
  EXPECT_EQ(seqs[2], seqs[0] + 2);
  // Sequences drawn by the engine lie above 1000000, clear of the small ones that the tests insert
  // by hand.
  EXPECT_GT(seqs[0], 1000000u);
  EXPECT_EQ(rows, "1|amount|11|-;2|note|hello|-;3|rate|stale|-;" + std::to_string(seqs[0]) + "|fresh|" +
                      std::string(300, 'z') + "|?;" + std::to_string(seqs[1]) + "|a1|x|-;" +
                      std::to_string(seqs[2]) + "|a2|y|-");
  // The definition-wide value went to the family's row.
  EXPECT_EQ(ProbeRows("select value from " + In("drlvntdataval")), "4");
  // Changes of stored values: to and from an empty value, long values cut.
  const std::string freshSeq = std::to_string(seqs[0]), a1Seq = std::to_string(seqs[1]);
  // This round covers the texts of the events: "note" goes from a value to empty, "fresh" from 300
  // characters to five, "a1" from one to 300, "a2" is an add that becomes an update with 118
  // characters, and "blank" is inserted with an empty value.
  ASSERT_EQ(Manage(600, 1,
                   {{"note", qgEditUpdate, "I", "S", "", nullptr, "2"},
                    {"fresh", qgEditUpdate, "I", "S", "short", nullptr, freshSeq.c_str()},
                    {"a1", qgEditUpdate, "I", "S", std::string(300, 'y').c_str(), nullptr, a1Seq.c_str()},
                    {"a2", qgEditAdd, "I", "S", std::string(118, 'w').c_str(), nullptr, nullptr},
                    {"blank", qgEditUpdate, "I", "S", "", nullptr, nullptr}},
                   nullptr),
            0u)
      << Output();
  // The events, one line each: kind, variable, description.
  std::string events = ProbeRows("select event, objname, description from " + In("auditinfo") +
                            " where objtype = 'R' order by execseq");
  // ProbeRows separates rows with ";" and puts none after the last. Turning them into line ends
  // and adding a final one gives the golden file one event per line.
  std::replace(events.begin(), events.end(), ';', '\n');
  events += '\n';
  const std::string golden = qztest::SourceDir() + "/tests/golden/rlvntdata_events.txt";
  // With this variable set, the golden file is rewritten before the comparison, so such a run
  // passes whatever the events say. The changed file has to be read before it is kept.
  if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) qztest::WriteFile(golden, events);
  EXPECT_EQ(events, qztest::ReadFile(golden));

  // With flag 0 the caller's sequence stays and no event is written.
  Exec("DELETE FROM " + In("auditinfo"));
  // The second argument is the flag. With 1 the engine numbered the added rows itself; with 0 the
  // row keeps the 77 it brought along.
  ASSERT_EQ(Manage(600, 0, {{"given", qgEditAdd, "I", "N", "5", nullptr, "77"}}, nullptr), 0u) << Output();
  EXPECT_EQ(ProbeRows("select rlvntdataseq from " + In("rlvntdata") + " where rlvntdataname = 'given'"), "77");
  EXPECT_EQ(ProbeRows("select count(*) from " + In("auditinfo")), "0");

  // A name or value holding character 11 is refused before any statement.
  EXPECT_EQ(Manage(600, 1, {{"bad\x0bname", qgEditAdd, "I", "S", "v", nullptr, nullptr}}, nullptr), QZ_INVALID_VALUE);
  // The literal is split because a \x escape takes in every hex digit that follows: "\x0bb" would
  // be read as one character with the value 0xbb. In "bad\x0bname" no split is needed, since "n"
  // is not a hex digit.
  EXPECT_EQ(Manage(600, 1, {{"ok", qgEditAdd, "I", "S", "a\x0b" "b", nullptr, nullptr}}, nullptr), QZ_INVALID_VALUE);

  // A rolled-back add leaves a gap and no row.
  std::vector<ULONG> first, second;
  // The number is handed out before the transaction ends, so it arrives in the list although the
  // row is rolled back. The next add must then get the following number, not the same one again.
  ASSERT_EQ(Manage(600, 1, {{"ghost", qgEditAdd, "I", "S", "g", nullptr, nullptr}}, &first, kUser, {}, true),
            QZ_ERROR_IGNORE_ERROR_CODE);
  ASSERT_EQ(Manage(600, 1, {{"real", qgEditAdd, "I", "S", "r", nullptr, nullptr}}, &second), 0u);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], first[0] + 1);
  EXPECT_EQ(ProbeRows("select count(*) from " + In("rlvntdata") + " where rlvntdataname = 'ghost'"), "0");
}

TEST_F(EngineVarsTest, CheckOutOfAnotherUserRefusesAClientUpdate) {
  AddVar(600, 1, "amount", "I", "N", "10");
  // The lock belongs to kOther, while Manage acts as kUser unless told otherwise.
  Exec("UPDATE " + In("procs") + " SET checkoutusr = '" + kOther + "' WHERE procid = 600");
  std::vector<ULONG> seqs;
  EXPECT_EQ(Manage(600, 1, {{"amount", qgEditUpdate, "I", "N", "12", nullptr, "1"}}, &seqs),
            QZ_ERROR_PROCESS_IN_MODIFY);
  // Without the list (an engine-internal caller) the update goes on; the
  // holder itself is not refused either.
  EXPECT_EQ(Manage(600, 1, {{"amount", qgEditUpdate, "I", "N", "13", nullptr, "1"}}, nullptr), 0u);
  // The holder passes the list too, so this is a client call like the refused one and differs from
  // it in the member alone. The values 12, 13 and 14 tell the three calls apart: the final 14
  // comes from this one.
  EXPECT_EQ(Manage(600, 1, {{"amount", qgEditUpdate, "I", "N", "14", nullptr, "1"}}, &seqs, kOther), 0u);
  EXPECT_EQ(ProbeRows("select value from " + In("rlvntdata") + " where rlvntdataname = 'amount'"), "14");
}

TEST_F(EngineVarsTest, TwoClientsChangeOneInstanceAtOnce) {
  // The start value is one that no thread writes, so even the first update is a real change and
  // has to leave an event.
  AddVar(600, 1, "shared", "I", "N", "-1");
  constexpr int kRounds = 15;
  std::vector<std::vector<ULONG>> got(2);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The thread number is captured by value because the loop variable moves on while the thread
    // runs. The rest is captured by reference, which holds because both threads are joined before
    // the test returns; each writes to its own element of got.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::vector<ULONG> seqs;
        const std::string mine = "v" + std::to_string(t) + "_" + std::to_string(i);
        // Thread 0 writes 0 to 14 and thread 1 writes 100 to 114, so the 30 values all differ. An
        // update to the value already stored leaves no event; with distinct values each update
        // must leave exactly one, whatever the order, and the count at the end has to be 30.
        const std::string value = std::to_string(t * 100 + i);
        const std::uint32_t rc = Manage(600, 1,
                                        {{"shared", qgEditUpdate, "I", "N", value.c_str(), nullptr, "1"},
                                         {mine.c_str(), qgEditAdd, "I", "S", value.c_str(), nullptr, nullptr}},
                                        &seqs);
        // One request holds an update and an add, and only the add draws a sequence. Any other
        // count than one is a failure even when the call returned 0.
        if (rc != 0 || seqs.size() != 1) ++failures;
        got[t].insert(got[t].end(), seqs.begin(), seqs.end());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << Output();
  // Every added variable is there, each under its own sequence.
  EXPECT_EQ(ProbeRows("select count(*), count(distinct rlvntdataseq) from " + In("rlvntdata") +
                 " where procid = 600 and rlvntdataname like 'v%'"),
            std::to_string(2 * kRounds) + "|" + std::to_string(2 * kRounds));
  // Each change of the shared variable compared against the value stored
  // before it: the events chain without a lost step.
  EXPECT_EQ(ProbeRows("select count(*) from " + In("auditinfo") + " where objname = 'shared' and event = 'M'"),
            std::to_string(2 * kRounds));
}

TEST_F(EngineVarsTest, ApplicationsFollowTheirVariables) {
  // For type A the value is an application id and a version joined by a dot: "0000000501.2" must
  // arrive as appid 501 and appver 2. Sequence 5 is what the first procapp row refers to.
  AddVar(600, 5, "app", "I", "A", "0000000501.2");
  // The second application has rlvntdataseq 0, follows no variable and must keep its 9 and 9.
  Exec("INSERT INTO " + In("procapp") + " (svrid, procid, procappseq, appid, appver, rlvntdataseq) VALUES ('" +
       kSvrID + "', 600, 1, 0, 0, 5), ('" + kSvrID + "', 600, 2, 9, 9, 0)");
  // This row knows its application through procappseq 1 alone, so it shows whether the new id and
  // version are carried on from procapp to actapp. Its actseq is the 3 passed to the engine below.
  Exec("INSERT INTO " + In("actapp") + " (svrid, procid, actseq, actappseq, procappseq) VALUES ('" + kSvrID +
       "', 600, 3, 1, 1)");
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  const std::uint32_t rc = eng.wUpdateProcAppWhenRlvntData(600, 3);
  ASSERT_EQ(eng.End(rc, 1, 1, -1), 0u) << Output();
  EXPECT_EQ(ProbeRows("select procappseq, appid, appver from " + In("procapp") + " order by procappseq"), "1|501|2;2|9|9");
  EXPECT_EQ(ProbeRows("select appid, appver from " + In("actapp")), "501|2");
}

// ---- global variables ------------------------------------------------------------

// A change request of the global variable id by "+1" (or the operator).
std::uint32_t GlobalOp(VY_CONNDATA* who, const std::vector<std::pair<ULONG, std::string>>& rows, const char* op,
                       const char* operand) {
  // Each call has its own engine and its own transaction from Start to End, so threads may call
  // this at the same time as long as each passes its own who.
  CQZEng eng(who);
  std::uint32_t rc = eng.Start(1, 1, 0);
  CEData req(&eng, "GRlvntData");
  if (rc == 0) rc = req.GetRecord(qzq::QUERY_ENG_GET_GRLVNTDATA_BLANK, kSvrID, "0", nullptr);
  for (const auto& r : rows) {
    if (rc == 0) rc = req.GetDRecordSet()->AddNew();
    // Id and name are marked as keys of the stored row, value and operator as content. With "+"
    // the value is an operand: a stored 1000 and an operand of 1 give 1001. The type is not sent
    // along.
    if (rc == 0) rc = PutText(&req, "GRlvntDataID", std::to_string(r.first), 0);
    if (rc == 0) rc = PutText(&req, "Name", r.second, 0);
    if (rc == 0) rc = PutText(&req, "Value", operand, 1);
    if (rc == 0) rc = PutText(&req, "Operator", op, 1);
    if (rc == 0) rc = req.GetDRecordSet()->SetCurrentStatus(qgEditUpdate);
  }
  if (rc == 0) rc = eng.wGRlvntDataManage(0, 0, &req, 0, nullptr, nullptr);
  return eng.End(rc, 1, 1, -1);
}

TEST_F(EngineVarsTest, EightClientsAddOneFiftyTimesEach) {
  // Eight threads with fifty calls make 400 additions, so 1000 has to end as 1400 with 400 audit
  // rows. If two clients read the same value before either wrote, an addition would be lost and
  // the sum would fall short while the number of audit rows might still be right; hence both
  // checks.
  Exec("INSERT INTO " + In("grlvntdata") + " (svrid, grlvntdataid, name, valuetype, value, fldrid) VALUES ('" +
       kSvrID + "', 900, 'counter', 'N', '1000', 5), ('" + kSvrID + "', 901, 'other', 'N', '0', 5)");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      VY_CONNDATA who = id_;
      for (int i = 0; i < 50; ++i) {
        if (GlobalOp(&who, {{900, "counter"}}, "+", "1") != 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << Output();
  // GlobalOp hands the engine no member id, and the row then names 0000000000 as its modifier.
  // GlobalRequest further down does pass one.
  EXPECT_EQ(ProbeRows("select value, modifier from " + In("grlvntdata") + " where grlvntdataid = 900"), "1400|0000000000");
  EXPECT_EQ(ProbeRows("select count(*) from " + In("grdauditinfo") + " where grlvntdataid = 900"), "400");
}

TEST_F(EngineVarsTest, OverlappingGlobalRequestsInOppositeOrdersBothFinish) {
  Exec("INSERT INTO " + In("grlvntdata") + " (svrid, grlvntdataid, name, valuetype, value, fldrid) VALUES ('" +
       kSvrID + "', 910, 'a', 'N', '0', 5), ('" + kSvrID + "', 911, 'b', 'N', '0', 5)");
  std::atomic<int> failures{0};
  // If rows were locked in the order of the request, one thread could hold 910 and wait for 911
  // while the other held 911 and waited for 910. PostgreSQL breaks such a deadlock by failing one
  // of the two, which would show here as a failed call.
  auto run = [&](std::vector<std::pair<ULONG, std::string>> order) {
    VY_CONNDATA who = id_;
    for (int i = 0; i < 25; ++i) {
      if (GlobalOp(&who, order, "+", "1") != 0) ++failures;
    }
  };
  std::thread one(run, std::vector<std::pair<ULONG, std::string>>{{910, "a"}, {911, "b"}});
  std::thread two(run, std::vector<std::pair<ULONG, std::string>>{{911, "b"}, {910, "a"}});
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0) << Output();
  // Each thread adds 1 to both variables 25 times, so both end at 50.
  EXPECT_EQ(ProbeRows("select value from " + In("grlvntdata") + " order by grlvntdataid"), "50;50");
}

TEST_F(EngineVarsTest, GlobalOperatorFailuresWriteNothing) {
  // The first value is the largest signed 64-bit number, so adding 1 overflows and must be refused
  // rather than wrap around. The second is XML, to which "+" does not apply.
  Exec("INSERT INTO " + In("grlvntdata") + " (svrid, grlvntdataid, name, valuetype, value, fldrid) VALUES ('" +
       kSvrID + "', 920, 'n', 'N', '9223372036854775807', 5), ('" + kSvrID + "', 921, 'x', 'X', '<a/>', 5)");
  VY_CONNDATA who = id_;
  EXPECT_EQ(GlobalOp(&who, {{920, "n"}}, "+", "1"), QZ_ERROR_NOT_VALID_CHAR);
  EXPECT_EQ(GlobalOp(&who, {{920, "n"}}, "/", "0"), QZ_ERROR_NOT_VALID_CHAR);
  EXPECT_EQ(GlobalOp(&who, {{921, "x"}}, "+", "<b/>"), QZ_ERROR_TYPE_MISMATCH);
  EXPECT_EQ(GlobalOp(&who, {{920, "n"}}, "=", "5"), 0u);  // "=" stores the value given
  EXPECT_EQ(ProbeRows("select value from " + In("grlvntdata") + " order by grlvntdataid"), "5;<a/>");
  // Of the four requests only "=" succeeded, and it alone may leave an audit row.
  EXPECT_EQ(ProbeRows("select count(*) from " + In("grdauditinfo")), "1");
}

// ---- definition-wide variables --------------------------------------------------

TEST_F(EngineVarsTest, TwoInstancesOfOneFamilyApplyAnOperatorAtOnce) {
  // Two threads add 5 twenty times each, 200 in all, so 10 has to become 210. Each reaches this
  // row through a different instance, which means a lock on the instance alone would not keep them
  // apart.
  Exec("INSERT INTO " + In("drlvntdataval") + " (svrid, orgprocdefid, rlvntdatadefname, valuetype, value) VALUES ('" +
       kSvrID + "', 77, 'total', 'N', '10')");
  std::atomic<int> failures{0};
  auto run = [&](ULONG proc) {
    VY_CONNDATA who = id_;
    // A new engine and transaction for every round, so the threads meet on the family's row again
    // and again instead of one waiting for the other's whole run.
    for (int i = 0; i < 20; ++i) {
      CQZEng eng(&who);
      std::uint32_t rc = eng.Start(1, 1, 0);
      CEData set(&eng, "DRlvntDataVal");
      if (rc == 0) rc = set.GetRecord(qzq::QUERY_ENG_GET_DRLVNTDATAVAL_OF_DEF, "0", "0", "0", nullptr);
      if (rc == 0) rc = set.GetDRecordSet()->AddNew();
      if (rc == 0) rc = PutText(&set, "RlvntDataDefName", "total", 0);
      if (rc == 0) rc = PutText(&set, "ValueType", "N", 0);
      if (rc == 0) rc = PutText(&set, "Value", "5", 1);
      if (rc == 0) rc = PutText(&set, "Operator", "+", 1);
      if (rc == 0) rc = set.GetDRecordSet()->SetCurrentStatus(qgEditUpdate);
      if (rc == 0) rc = eng.wDRlvntDataManage(proc, 0, &set, 0, nullptr);
      if (eng.End(rc, 1, 1, -1) != 0) ++failures;
    }
  };
  std::thread one(run, 600), two(run, 601);
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0) << Output();
  EXPECT_EQ(ProbeRows("select value from " + In("drlvntdataval")), "210");
}

// A change row of definition-wide values (name, status A or U, type, value,
// operator, file flag) for process 600, family 77.
std::uint32_t DefinitionWide(VY_CONNDATA* who, const std::vector<std::vector<std::string>>& rows,
                             const std::vector<std::string>& files) {
  CQZEng eng(who);
  std::uint32_t rc = eng.Start(1, 1, 0);
  CEData set(&eng, "DRlvntDataVal");
  if (rc == 0) rc = set.GetRecord(qzq::QUERY_ENG_GET_DRLVNTDATAVAL_OF_DEF, "0", "0", "0", nullptr);
  for (const auto& r : rows) {
    // The flag is used twice: as the mark for name and type, which are content in an add and keys
    // in an update, and below to decide whether the row must be relabelled.
    const int add = r[1] == "A" ? 1 : 0;
    if (rc == 0) rc = set.GetDRecordSet()->AddNew();
    if (rc == 0) rc = PutText(&set, "RlvntDataDefName", r[0], add);
    if (rc == 0) rc = PutText(&set, "ValueType", r[2], add);
    if (rc == 0) rc = PutText(&set, "Value", r[3], 1);
    // An empty operator is left out of the row altogether, and the value is then stored as given.
    if (rc == 0 && !r[4].empty()) rc = PutText(&set, "Operator", r[4], 1);
    if (rc == 0) rc = PutText(&set, "ExistDataFile", r[5], 1);
    if (rc == 0 && !add) rc = set.GetDRecordSet()->SetCurrentStatus(qgEditUpdate);
  }
  std::vector<VY_WFILENAME> names(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::snprintf(names[i].szFileName, sizeof names[i].szFileName, "%s", files[i].c_str());
  }
  if (rc == 0) {
    rc = eng.wDRlvntDataManage(600, 0, &set, static_cast<ULONG>(names.size()), names.empty() ? nullptr : names.data());
  }
  return eng.End(rc, 1, 1, -1);
}

TEST_F(EngineVarsTest, DefinitionWideRowsOperatorsItemsAndFiles) {
  // "terms" starts with fileid 0, meaning no file id of its own yet, which the file case below
  // depends on. "list" is there so that "#list.2" has an array to belong to.
  Exec("INSERT INTO " + In("drlvntdataval") + " (svrid, orgprocdefid, rlvntdatadefname, valuetype, value, fileid) " +
       "VALUES ('" + kSvrID + "', 77, 'total', 'N', '10', 0), ('" + kSvrID + "', 77, 'terms', 'X', '<t/>', 0), ('" +
       kSvrID + "', 77, 'list', 'T', '(3)', 0)");
  VY_CONNDATA who = id_;
  // An add for a stored name is an update, with its operator.
  EXPECT_EQ(DefinitionWide(&who, {{"total", "A", "N", "5", "+", "F"}}, {}), 0u) << Output();
  // The request came as an add, but the name is stored, so its 5 is added to the 10.
  EXPECT_EQ(ProbeRows("select value from " + In("drlvntdataval") + " where rlvntdatadefname = 'total'"), "15");
  // A new item of an array is inserted; a new scalar name is refused.
  EXPECT_EQ(DefinitionWide(&who, {{"#list.2", "A", "S", "5", "+", "F"}}, {}), 0u);
  EXPECT_EQ(ProbeRows("select value from " + In("drlvntdataval") + " where rlvntdatadefname = '#list.2'"), "5");
  EXPECT_EQ(DefinitionWide(&who, {{"brandnew", "U", "N", "1", "", "F"}}, {}), QZ_NO_SUCH_ENTRY);
  // A file for a stored FileID 0 gets an id of its own first.
  const std::string src = dir_.file("tmp/terms");
  qztest::WriteFile(src, "terms body");
  ASSERT_EQ(DefinitionWide(&who, {{"terms", "U", "X", "<t2/>", "", "T"}}, {src}), 0u) << Output();
  const std::string fileID = ProbeRows("select fileid from " + In("drlvntdataval") + " where rlvntdatadefname = 'terms'");
  EXPECT_NE(fileID, "0");
  char path[QZ_PATH_BUFFER_SIZE] = "";
  // The path is built from the family and the file id. Were rows left on id 0, all of them would
  // lead to the same path and overwrite each other's file.
  GetFileNameByType(eDRlvntData_AppDataFile, kSvrID, 77, std::stoul(fileID), path);
  EXPECT_EQ(qztest::ReadFile(path), "terms body");
  // Two new file items never share one file.
  ASSERT_EQ(DefinitionWide(&who, {{"#docs.1", "A", "X", "a", "", "T"}, {"#docs.2", "A", "X", "b", "", "T"}},
                           {src, src}),
            0u)
      << Output();
  // Both items were sent with the same source file, so equal content proves nothing; two different
  // ids above 0 do.
  EXPECT_EQ(ProbeRows("select count(distinct fileid) from " + In("drlvntdataval") +
                 " where rlvntdatadefname like '#docs.%' and fileid > 0"),
            "2");
  // An operator carried in by an instance's row is not applied.
  AddVar(600, 1, "total", "D", "N", "stale");
  ASSERT_EQ(Manage(600, 1, {{"total", qgEditUpdate, "D", "N", "2", nullptr, "1"}}, nullptr), 0u) << Output();
  EXPECT_EQ(ProbeRows("select value from " + In("drlvntdataval") + " where rlvntdatadefname = 'total'"), "2");
}

// ---- check-out locks -----------------------------------------------------------------

constexpr const char* kAnn = "0000029001";  // may modify in folders 30 and 11
constexpr const char* kBen = "0000029002";  // no rights

// Adds rights and four objects that can be checked out, each named by a letter: P is instance 600,
// D the definition family 100, W the work item, A the application with mapid 5. HoldAll puts them
// into a known state, CheckOut runs one operation in its own transaction, and Holder reads back
// what is stored.
class CheckOutTest : public EngineVarsTest {
 protected:
  void SetUp() override {
    EngineVarsTest::SetUp();
    // The base SetUp returns normally after a skip. Without this line the inserts below would run
    // with no database prepared.
    if (IsSkipped()) return;
    // This server's record, which queued notifications carry.
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Vars Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    // Points the server record at the test's own listener, so that notices sent by the engine
    // arrive there.
    me.ulServerPort = Listener().base();
    me.Type = 'M';
    fs::create_directories(dir_.file("home/queue"));
    // The record is read once per process, so it has to be written before the first notice needs
    // it, with the same port in each test.
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    const std::string s = "'" + std::string(kSvrID) + "'";
    Exec("INSERT INTO " + In("member") + " (memberid, name, loginid) VALUES ('" + kAnn + "', 'Ann', 'ann'), ('" + kBen +
         "', 'Ben', 'ben')");
    Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, inherittype, name) VALUES (" + s + ", 30, 'I', 'N', " +
         "'i'), (" + s + ", 11, 'D', 'N', 'd')");
    // Ann gets the same rights on folder 30, where the instances lie, and on folder 11, where the
    // definitions lie. Ben gets no row, which is what makes him the member without rights.
    for (int f : {30, 11}) {
      Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES (" + s + ", " +
           std::to_string(f) + ", '" + kAnn + "', 'U', " +
           std::to_string(AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW) + ")");
    }
    // Folder 5 holds global variables. The same grants in every test: the
    // members' authority caches of the shared program directory stay true.
    Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, inherittype, name) VALUES (" + s + ", 5, 'G', 'N', 'g')");
    Exec("INSERT INTO " + In("fldrmemberlist") + " (svrid, fldrid, memberid, type, auth) VALUES (" + s + ", 5, '" +
         kAnn + "', 'U', " +
         std::to_string(AUTHID_ITEM_RECREATE | AUTHID_ITEM_VIEW | AUTHID_ITEM_COMPLETE | AUTHID_ITEM_CREATE |
                        AUTHID_ITEM_DELETE | AUTHID_FOLDER_CONTENTS_VIEW) +
         ")");
    // There is no WHERE clause: both instances move to folder 30, where Ann has her rights.
    Exec("UPDATE " + In("procs") + " SET instfldrid = 30, archivefldrid = 30, creator = '" + std::string(kAnn) + "'");
    // Versions 100 and 101 form the family 100. The check-out is asked for by family and the lock
    // is stored on 101, so Holder('D') reads that row. The instances belong to family 77 and are
    // not affected.
    Exec("INSERT INTO " + In("procdef") + " (svrid, procdefid, name, orgprocdefid, envtype, isfinal, fldrsvrid, " +
         "fldrid) VALUES (" + s + ", 100, 'old', 100, 'O', 'T', " + s + ", 11), (" + s + ", 101, 'new', 100, 'O', " +
         "'T', " + s + ", 11)");
    Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, prtcptype, prtcp, state) VALUES (" + s +
         ", 600, 1, 2, 'U', '" + kAnn + "', 'R')");
    // Process 600, work item 1 and mapid 5 recur in the appcheckout row of HoldAll and in the
    // arguments of Call; the three places must agree.
    Exec("INSERT INTO " + In("witemapp") + " (svrid, procid, witemseq, witemappseq, mapid) VALUES (" + s +
         ", 600, 1, 1, 5)");
  }

  // Puts every object into the state: "" free, else held by that member.
  void HoldAll(const std::string& holder) {
    // Holds either the bare word NULL or a quoted id, ready to be pasted into SET and VALUES
    // alike.
    const std::string v = holder.empty() ? "NULL" : "'" + holder + "'";
    Exec("UPDATE " + In("procs") + " SET checkoutusr = " + v + " WHERE procid = 600");
    Exec("UPDATE " + In("procdef") + " SET checkoutusr = " + v);
    Exec("UPDATE " + In("witem") + " SET checkoutusr = " + v);
    // An application's lock is a row, not a column: free means there is no row. Deleting first
    // also keeps a second call from adding a second one.
    Exec("DELETE FROM " + In("appcheckout"));
    if (!holder.empty()) {
      Exec("INSERT INTO " + In("appcheckout") + " (svrid, procid, mapid, state, prtcp) VALUES ('" + kSvrID +
           "', 600, 5, 'O', " + v + ")");
    }
  }
  std::string Holder(char object) {
    // A free object reads as "" in each case: coalesce turns a null column into an empty text, and
    // a missing appcheckout row yields no text at all. trim removes padding blanks so the result
    // compares equal to the ten-character ids.
    switch (object) {
      case 'P': return ProbeRows("select coalesce(trim(checkoutusr), '') from " + In("procs") + " where procid = 600");
      case 'D': return ProbeRows("select coalesce(trim(checkoutusr), '') from " + In("procdef") + " where procdefid = 101");
      case 'W': return ProbeRows("select coalesce(trim(checkoutusr), '') from " + In("witem"));
      default: return ProbeRows("select coalesce(trim(prtcp), '') from " + In("appcheckout"));
    }
  }
  // One check-out call as the member, committed on success.
  std::uint32_t CheckOut(const char* member, char object, char mode, std::string* holder) {
    VY_CONNDATA who = id_;
    std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", member);
    CQZEng eng(&who);
    std::uint32_t rc = eng.Start(1, 1, 0);
    char buf[11] = "";
    if (rc == 0) rc = Call(&eng, object, mode, buf);
    // Copied whatever the outcome, because a refused call also reports who holds the object.
    if (holder != nullptr) *holder = buf;
    return eng.End(rc, 1, 1, -1);
  }
  // The check-out operation of the object in the engine's transaction.
  static std::uint32_t Call(CQZEng* eng, char object, char mode, char* buf) {
    // Static and without Start or End, so a test can run it inside a transaction that it keeps
    // open itself. The numbers are those of the rows from SetUp: work item 1 of activity 2 in
    // instance 600, application 1, mapid 5.
    switch (object) {
      case 'P': return eng->wCheckOutProc(600, static_cast<ULONG>(mode), buf);
      case 'D': return eng->wCheckOutProcDef(100, 'O', static_cast<ULONG>(mode), buf);
      case 'W': return eng->wCheckOutWitem(600, 1, static_cast<ULONG>(mode), buf);
      default: return eng->wCheckOutWitemApp(600, 2, 1, 1, 5, static_cast<ULONG>(mode), buf);
    }
  }
};

TEST_F(CheckOutTest, FourObjectsByModeAndState) {
  struct Case {
    const char* objects;  // P instance, D definition, W work item, A application
    // As the table shows, 'O' takes a free object, 'I' gives back the caller's own, 'F' takes it
    // whoever holds it, and 'U' frees an application whoever holds it. On the other three objects
    // 'U' is an invalid tag, as is an unknown letter such as 'X'.
    char mode;
    const char* state;    // "" free, kAnn the caller's, kBen another's
    std::uint32_t rc;
    // Not always the stored holder: after 'I' or 'U' the object is free, yet the buffer names the
    // caller.
    const char* buffer;   // the holder handed back
    const char* after;    // the holder stored afterwards
  } cases[] = {
      {"PDA", 'O', "", 0, kAnn, kAnn},
      {"W", 'O', "", 0, kAnn, kAnn},
      {"PDA", 'O', kAnn, QZ_ERROR_ALREADY_CHECKOUT, kAnn, kAnn},  // the caller's own counts as held
      {"W", 'O', kAnn, 0, kAnn, kAnn},                            // a work item is taken again
      {"PDWA", 'O', kBen, QZ_ERROR_ALREADY_CHECKOUT, kBen, kBen},
      {"PDWA", 'I', "", QZ_NOT_CHECKOUT_USER, "", ""},
      {"PDWA", 'I', kAnn, 0, kAnn, ""},
      {"PDWA", 'I', kBen, QZ_ERROR_ALREADY_CHECKOUT, kBen, kBen},
      {"PDWA", 'F', "", 0, kAnn, kAnn},
      {"PDWA", 'F', kAnn, 0, kAnn, kAnn},
      {"PDWA", 'F', kBen, 0, kAnn, kAnn},
      {"A", 'U', "", QZ_NOT_CHECKOUT_USER, "", ""},
      {"A", 'U', kBen, 0, kAnn, ""},
      {"PDW", 'U', "", QZ_ERROR_INVALID_CASE_TAG, "", ""},
      {"A", 'X', "", QZ_ERROR_INVALID_CASE_TAG, "", ""},
  };
  for (const Case& c : cases) {
    for (const char* o = c.objects; *o != '\0'; ++o) {
      SCOPED_TRACE(std::string(1, *o) + " " + c.mode + " held by [" + c.state + "]");
      // Reset before each object, since the preceding call may have changed the lock. For 'F' on
      // an object held by Ben, the row starts with his id and must end with Ann's.
      HoldAll(c.state);
      std::string buffer;
      EXPECT_EQ(CheckOut(kAnn, *o, c.mode, &buffer), c.rc) << Output();
      EXPECT_EQ(buffer, c.buffer);
      EXPECT_EQ(Holder(*o), c.after);
    }
  }
  // The definition's lock sits on the family's latest version only.
  HoldAll("");
  ASSERT_EQ(CheckOut(kAnn, 'D', 'O', nullptr), 0u);
  // HoldAll sets the lock on both versions, so the reset above is needed: without it version 100
  // could still show a holder from the table's last case.
  EXPECT_EQ(ProbeRows("select procdefid, coalesce(trim(checkoutusr), '') from " + In("procdef") + " order by 1"),
            "100|;101|" + std::string(kAnn));
}

TEST_F(CheckOutTest, TakingOverUndoingAndDefinitionCheckOutNeedTheModifyRight) {
  for (char object : {'P', 'D', 'W', 'A'}) {
    SCOPED_TRACE(std::string(1, object));
    HoldAll(kAnn);
    EXPECT_EQ(CheckOut(kBen, object, 'F', nullptr), QZ_UNAUTHORIZED_ITEM_MODIFY);
    EXPECT_EQ(Holder(object), kAnn);
  }
  // 'U' is tried on the application alone because the other objects refuse that mode before rights
  // come into play.
  HoldAll(kAnn);
  EXPECT_EQ(CheckOut(kBen, 'A', 'U', nullptr), QZ_UNAUTHORIZED_ITEM_MODIFY);
  EXPECT_EQ(Holder('A'), kAnn);
  HoldAll("");
  // Here the definition is free, so the refusal can't come from a lock; it has to come from the
  // missing right.
  EXPECT_EQ(CheckOut(kBen, 'D', 'O', nullptr), QZ_UNAUTHORIZED_ITEM_MODIFY);
  EXPECT_EQ(Holder('D'), "");
  // Ben is no participant and may not modify: no work-item check-out.
  Exec("UPDATE " + In("witem") + " SET prtcp = '" + std::string(kAnn) + "'");
  EXPECT_EQ(CheckOut(kBen, 'W', 'O', nullptr), QZ_UNAUTHORIZED_ACCESS);
}

TEST_F(CheckOutTest, TwoSimultaneousCheckOutsOfOneApplication) {
  for (int round = 0; round < 5; ++round) {
    HoldAll("");
    // Starts at 1, so a call that never delivered its result can't pass for a success.
    std::uint32_t rc[2] = {1, 1};
    std::string holder[2];
    std::thread one([&] { rc[0] = CheckOut(kAnn, 'A', 'O', &holder[0]); });
    // Ben has no rights and may still win: a plain check-out of a free application does not ask
    // for the modify right, unlike the take-over and the undo.
    std::thread two([&] { rc[1] = CheckOut(kBen, 'A', 'O', &holder[1]); });
    one.join();
    two.join();
    // If neither call succeeded, winner is 1 and the first check fails; if both did, winner is 0
    // and the second fails. The two checks together demand exactly one success without caring
    // which thread it is.
    const int winner = rc[0] == 0 ? 0 : 1;
    EXPECT_EQ(rc[winner], 0u) << Output();
    EXPECT_EQ(rc[1 - winner], QZ_ERROR_ALREADY_CHECKOUT);
    EXPECT_EQ(holder[1 - winner], winner == 0 ? kAnn : kBen);  // the loser is told the holder
    EXPECT_EQ(Holder('A'), winner == 0 ? kAnn : kBen);
  }
}

// The holder's member record as a file of either kind, and the answers for
// a free or missing object; the check whether a definition version is
// checked out.
TEST_F(CheckOutTest, HolderRecordsAndDefinitionCheck) {
  qztest::WriteFile(dir_.file("dat/properties.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/properties.dat"));
  struct Case {
    char object;        // P instance, W work item
    const char* state;  // "" free, else the holder
    // 699 is no instance and 9 no work item, so these two cases reach the answers for missing
    // objects although HoldAll has locked the real ones.
    ULONG procID;
    ULONG witemSeq;
    char fileType;
    std::uint32_t rc;
  } cases[] = {
      {'P', kBen, 600, 0, 'X', 0},
      {'P', kBen, 600, 0, 'R', 0},
      {'W', kBen, 600, 1, 'X', 0},
      {'W', kBen, 600, 1, 'R', 0},
      {'P', "", 600, 0, 'X', QZ_ERROR_NOT_CHECKOUT_STATE},
      {'W', "", 600, 1, 'R', QZ_ERROR_NOT_CHECKOUT_STATE},
      {'P', kBen, 699, 0, 'X', QZ_ERROR_INVALID_MSGID},
      {'W', kBen, 600, 9, 'X', QZ_ERROR_INVALID_WITEMSEQ},
  };
  VY_CONNDATA ann = id_;
  std::snprintf(ann.szUsrID, sizeof ann.szUsrID, "%s", kAnn);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.object) + " " + std::to_string(c.procID) + "/" + std::to_string(c.witemSeq) +
                 " held by [" + c.state + "] as " + c.fileType);
    HoldAll(c.state);
    CQZEng eng(&ann);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    char file[QZ_PATH_BUFFER_SIZE] = "";
    const std::uint32_t rc = c.object == 'P' ? eng.wGetProcCheckOutUsrInfo(c.procID, c.fileType, file)
                                             : eng.wGetWitemCheckOutUsrInfo(c.procID, c.witemSeq, c.fileType, file);
    // The transaction is ended before the checks, and rc, not the return of End, is compared: the
    // answer of the operation itself is under test.
    eng.End(rc, 1, 1, -1);
    EXPECT_EQ(rc, c.rc) << Output();
    if (rc != 0) {
      EXPECT_STREQ(file, "");  // no file written
      continue;
    }
    const std::string text = qztest::ReadFile(file);
    // The name "QZUsers" appears in the file of kind 'X' and not in that of kind 'R'. CDRecordSet
    // opens both, so the checks that follow serve the two kinds alike.
    EXPECT_EQ(text.find("QZUsers") != std::string::npos, c.fileType == 'X');
    CDRecordSet rs;
    ASSERT_EQ(rs.Open(file), 0u);
    ASSERT_EQ(rs.GetRecordCount(), 1u);
    EXPECT_EQ(std::string(rs.GetFields()->GetItem("MemberID")->GetValue()), kBen);
    EXPECT_STREQ(rs.GetFields()->GetItem("Name")->GetValue(), "Ben");
    // The engine hands the file over to its caller, who has to remove it.
    unlink(file);
  }

  // Whether a definition version is checked out.
  struct Def {
    ULONG version;
    // Ann asks in each case, and the case held by Ann herself is still answered as being in
    // modification: the check looks at whether there is a lock, not at whose it is.
    const char* state;
    std::uint32_t rc;
  } defs[] = {{101, "", 0}, {101, kBen, QZ_ERROR_PROCESSDEF_IN_MODIFY}, {101, kAnn, QZ_ERROR_PROCESSDEF_IN_MODIFY},
              {999, "", QZ_ERROR_INVALID_MSGID}};
  for (const Def& d : defs) {
    SCOPED_TRACE(std::to_string(d.version) + " held by [" + d.state + "]");
    HoldAll(d.state);
    CQZEng eng(&ann);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    const std::uint32_t rc = eng.wIsCheckedOutProcDef(d.version);
    eng.End(rc, 1, 1, -1);
    EXPECT_EQ(rc, d.rc);
  }
}

// A take-over of another member's lock tells that member, after the commit
// only: nothing while the transaction is open, nothing after a rollback.
// Taking over a free lock or one's own tells nobody; nor does taking over
// a work item or an application.
TEST_F(CheckOutTest, TakeOverNoticeLeavesOnlyAfterCommit) {
  NotyListener& l = Listener();
  // Both members have a session. A notice wrongly sent to Ann about her own take-over would
  // therefore have somewhere to go, and silence is not just the result of a missing session.
  Exec("INSERT INTO " + In("usrsession") + " (memberid, device, sessionkey, ipaddr) VALUES ('" + kBen +
       "', 'D', 'kben', '127.0.0.1'), ('" + kAnn + "', 'D', 'kann', '127.0.0.1')");
  struct Case {
    char object;
    const char* state;  // the holder before the take-over
    bool commit;
    UWORD notyType;     // 0: no notice
    // For the definition this is 101, the version that carries the lock, although the call names
    // the family 100.
    ULONG objectID;     // the id the notice names
  } cases[] = {
      {'P', kBen, false, 0, 0},   {'P', kBen, true, 1102, 600}, {'D', kBen, false, 0, 0},
      {'D', kBen, true, 1100, 101}, {'P', "", true, 0, 0},      {'P', kAnn, true, 0, 0},
      {'D', "", true, 0, 0},      {'D', kAnn, true, 0, 0},      {'W', kBen, true, 0, 0},
      {'A', kBen, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.object) + " held by [" + c.state + "]" + (c.commit ? " commit" : " rollback"));
    HoldAll(c.state);
    VY_CONNDATA ann = id_;
    std::snprintf(ann.szUsrID, sizeof ann.szUsrID, "%s", kAnn);
    CQZEng eng(&ann);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    char buf[11] = "";
    // Called directly rather than through CheckOut, which would end the transaction at once. The
    // test needs the moment between a successful take-over and its commit.
    const std::uint32_t rc = Call(&eng, c.object, 'F', buf);
    EXPECT_EQ(rc, 0u) << Output();
    EXPECT_TRUE(l.Records(0).empty()) << "a notice while the transaction is open";
    const std::uint32_t outcome = c.commit ? rc : static_cast<std::uint32_t>(QZ_ERROR_IGNORE_ERROR_CODE);
    EXPECT_EQ(eng.End(outcome, 1, 1, -1), outcome);
    // The notice is sent by work that runs behind the commit. Once that work is finished, an empty
    // result means no notice was sent, not that one is still on its way.
    qzeng::DrainAfterCommitWork();
    const std::vector<VYNT_WORKFLOW> got = l.Records(c.notyType != 0 ? 1 : 0);
    // After a rollback the old holder must be back; otherwise the missing notice would hide a lock
    // that did change hands.
    EXPECT_EQ(Holder(c.object), c.commit ? kAnn : c.state);
    ASSERT_EQ(got.size(), c.notyType != 0 ? 1u : 0u);
    if (got.empty()) continue;
    const VYNT_WORKFLOW& r = got[0];
    EXPECT_EQ(r.uwPersonType, QZ_NOTY_PERSON_TYPE);
    EXPECT_EQ(r.uwNotyType, c.notyType);
    EXPECT_EQ(r.ulProcID, c.objectID);
    EXPECT_EQ(r.ulActSeq, 0u);
    EXPECT_EQ(r.ulWitemSeq, 0u);
    EXPECT_STREQ(r.szSvrName, "Vars Test");
    EXPECT_STREQ(r.szCreator, kAnn);  // the member who took the lock over
    EXPECT_STREQ(r.szProcName, "");
    EXPECT_EQ(r.bReceiverType, 'U');
    EXPECT_STREQ(r.szReceiverID, kBen);
  }
}

// ---- global variables with rights, files and history --------------------------------

class GlobalTest : public CheckOutTest {
 protected:
  void SetUp() override {
    CheckOutTest::SetUp();
    if (IsSkipped()) return;
    const std::string s = "'" + std::string(kSvrID) + "'";
    qztest::WriteFile(dir_.file("dat/properties.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/properties.dat"));
    // The counter stands at 100, above the ids 1 to 10 used below, so the first variable that the
    // engine creates gets 101. Several tests expect exactly that number.
    Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES (" + s + ", 'GRlvntDataID', 100)");
    struct G {
      // An item of an array is a row of its own named "#", array name, ".", index: "#strs.1" is
      // item 1 of "strs". The pair "a_b" and "axb" is chosen because "_" in a LIKE pattern stands
      // for any one character, so a pattern for the first also fits the second unless it is
      // escaped.
      int id;
      const char* name;
      const char* type;
      const char* value;
    } rows[] = {{1, "strs", "T", "(3)=[dflt]"}, {2, "#strs.1", "S", "one"}, {3, "nums", "O", "(2)"},
                {4, "files", "G", "(2)"},       {5, "a_b", "T", "(1)"},    {6, "#a_b.1", "S", "ab-item"},
                {7, "axb", "T", "(1)"},         {8, "#axb.1", "S", "axb-item"}, {9, "doc", "X", "<d/>"},
                {10, "dates", "E", "(1)"}};
    for (const G& g : rows) {
      Exec("INSERT INTO " + In("grlvntdata") + " (svrid, grlvntdataid, name, valuetype, value, dscpt, fldrid, " +
           "creationdtime, creator) VALUES (" + s + ", " + std::to_string(g.id) + ", '" + g.name + "', '" + g.type +
           "', '" + g.value + "', 'd" + std::to_string(g.id) + "', 5, '2024/01/01 00:00:00', '0000000000')");
    }
  }
  // Works out the path and nothing more. The directory is not created here, so a test that writes
  // the file itself calls MakeDirByType first.
  std::string StoredFile(ULONG id) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eGRlvntData_AppDataFile, kSvrID, id, 0, path);
    return path;
  }
  // Returns a copy that the caller must keep in a variable, because the engine is given a pointer
  // to it.
  VY_CONNDATA As(const char* member) {
    VY_CONNDATA who = id_;
    std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", member);
    return who;
  }
};

TEST_F(GlobalTest, ValuesOfScalarsArraysAndItems) {
  MakeDirByType(eGRlvntData_AppDataFile, kSvrID, 9);
  qztest::WriteFile(StoredFile(9), "<stored/>");
  struct Case {
    const char* name;
    const char* index;
    std::uint32_t rc;
    // The element's type, not the array's: an array of type T yields S, one of type O yields N and
    // one of type E yields D. "strs" has no row "#strs.2", so index 2 falls back to the "dflt" in
    // the array's value, while "nums" names no default there and yields "0".
    const char* type;
    const char* value;
    const char* file;
  } cases[] = {
      {"strs", "1", 0, "S", "one", nullptr},            // an item of its own
      {"strs", "2", 0, "S", "dflt", nullptr},           // the array's default
      {"nums", "5", 0, "N", "0", nullptr},              // the element type's default
      {"dates", "1", 0, "D", "1900/01/01 00:00:00", nullptr},
      {"files", "1", QZ_ERROR_TYPE_MISMATCH, "", "", nullptr},
      {"a_b", "1", 0, "S", "ab-item", nullptr},
      {"axb", "1", 0, "S", "axb-item", nullptr},
      {"doc", "7", 0, "X", "<d/>", "<stored/>"},        // the index is ignored for a scalar
      {"nobody", "", QZ_ERROR_NOT_FOUND_RLVNTDATA, "", "", nullptr},
  };
  VY_CONNDATA ann = As(kAnn);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "[" + c.index + "]");
    CQZEng eng(&ann);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    char type = '\0';
    std::vector<char> value(6001, '\0');
    char file[QZ_PATH_BUFFER_SIZE] = "";
    const std::uint32_t rc = eng.wGetGRlvntDataValue(c.name, c.index, &type, value.data(), file);
    eng.End(rc, 1, 1, -1);
    EXPECT_EQ(rc, c.rc) << Output();
    // After a refusal only the code is checked; the output buffers are not looked at.
    if (rc != 0) continue;
    EXPECT_EQ(std::string(1, type), c.type);
    EXPECT_STREQ(value.data(), c.value);
    EXPECT_EQ(c.file == nullptr ? std::string() : qztest::ReadFile(file), c.file == nullptr ? "" : c.file);
    if (file[0] != '\0') unlink(file);
  }
  // Reading needs 0x4000 on the variable's folder; 2513 is answered as 2520.
  VY_CONNDATA ben = As(kBen);
  CQZEng eng(&ben);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  char type = '\0';
  std::vector<char> value(6001, '\0');
  const std::uint32_t rc = eng.wGetGRlvntDataValue("strs", "1", &type, value.data(), nullptr);
  eng.End(rc, 1, 1, -1);
  EXPECT_EQ(rc, QZ_UNAUTHORIZED_ACCESS);
}

// A request of rows (name, status, type, value, operator) as the member.
std::uint32_t GlobalRequest(VY_CONNDATA* who, const std::vector<std::vector<std::string>>& rows,
                            const std::vector<std::string>& files, bool rollback = false) {
  CQZEng eng(who);
  std::uint32_t rc = eng.Start(1, 1, 0);
  CEData req(&eng, "GRlvntData");
  if (rc == 0) rc = req.GetRecord(qzq::QUERY_ENG_GET_GRLVNTDATA_BLANK, kSvrID, "0", nullptr);
  for (const auto& r : rows) {
    // r: id, name, status (A, U, D), type, value, file flag
    const bool add = r[2] == "A";
    if (rc == 0) rc = req.GetDRecordSet()->AddNew();
    if (rc == 0) rc = PutText(&req, "GRlvntDataID", r[0], add ? 1 : 0);
    if (rc == 0) rc = PutText(&req, "Name", r[1], add ? 1 : 0);
    if (rc == 0) rc = PutText(&req, "ValueType", r[3], add ? 1 : 0);
    if (rc == 0) rc = PutText(&req, "Value", r[4], 1);
    // A row flagged "T" needs its file in the list. Flags and files that don't match in number
    // make the whole request fail with QZ_ERROR_NO_DATA.
    if (rc == 0) rc = PutText(&req, "ExistDataFile", r[5], 0);
    // A new variable has to name its folder, and the create right is checked there. For stored
    // rows no folder is sent.
    if (rc == 0 && add) rc = PutText(&req, "FldrID", "5", 1);
    // A row read from the table, then changed or deleted.
    if (rc == 0 && !add) rc = req.GetDRecordSet()->SetCurrentStatus(qgEditNone);
    if (rc == 0 && !add) rc = req.GetDRecordSet()->SetCurrentStatus(r[2] == "U" ? qgEditUpdate : qgEditDelete);
  }
  std::vector<VY_WFILENAME> names(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::snprintf(names[i].szFileName, sizeof names[i].szFileName, "%s", files[i].c_str());
  }
  if (rc == 0) {
    // The member's id is passed here, unlike in GlobalOp, so a new variable shows that member as
    // its creator.
    rc = eng.wGRlvntDataManage(0, 0, &req, static_cast<ULONG>(names.size()), names.empty() ? nullptr : names.data(),
                               who->szUsrID);
  }
  return eng.End(rollback && rc == 0 ? QZ_ERROR_IGNORE_ERROR_CODE : rc, 1, 1, -1);
}

TEST_F(GlobalTest, ItemPatternsTouchOnlyTheirArray) {
  VY_CONNDATA ann = As(kAnn);
  // Deleting the array "a_b" deletes its items, not those of "axb", whose
  // names the unescaped pattern would match.
  ASSERT_EQ(GlobalRequest(&ann, {{"5", "a_b", "D", "T", "", "F"}}, {}), 0u) << Output();
  // The probe's own pattern is wide on purpose and finds the rows of both arrays. Before the
  // request it would list four names; the two of "axb" must be left.
  EXPECT_EQ(ProbeRows("select name from " + In("grlvntdata") + " where name like '%a%b%' order by name"), "#axb.1;axb");
}

TEST_F(GlobalTest, DataFilesUnderNewIdsAndRestoredAfterRollback) {
  VY_CONNDATA ann = As(kAnn);
  const std::string src = dir_.file("tmp/app-body");
  qztest::WriteFile(src, "first body");
  // A new variable of type A with its file: stored under the new id.
  ASSERT_EQ(GlobalRequest(&ann, {{"0", "appvar", "A", "A", "0000000501.1", "T"}}, {src}), 0u) << Output();
  // The request carried id 0. The engine draws the real id, and the file's path is built from that
  // one, which is why the id is read back before the path is computed.
  const std::string id = ProbeRows("select grlvntdataid from " + In("grlvntdata") + " where name = 'appvar'");
  ASSERT_FALSE(id.empty());
  EXPECT_NE(id, "0");
  EXPECT_EQ(ProbeRows("select creator, creatorname, existsflag from (select creator, creatorname, 1 as existsflag from " +
                 In("grlvntdata") + " where name = 'appvar') x"),
            std::string(kAnn) + "|Ann|1");
  const std::string stored = StoredFile(std::stoul(id));
  EXPECT_EQ(qztest::ReadFile(stored), "first body");
  // An overwrite that is rolled back restores the file.
  qztest::WriteFile(src, "second body");
  ASSERT_EQ(GlobalRequest(&ann, {{id, "appvar", "U", "A", "0000000501.2", "T"}}, {src}, true),
            QZ_ERROR_IGNORE_ERROR_CODE);
  // Finishes queued work before the file is read, so the check sees the final state of the stored
  // file rather than one in between.
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(qztest::ReadFile(stored), "first body");
  EXPECT_EQ(ProbeRows("select value from " + In("grlvntdata") + " where name = 'appvar'"), "0000000501.1");
  // Two files for one flagged row change nothing.
  EXPECT_EQ(GlobalRequest(&ann, {{id, "appvar", "U", "A", "0000000501.3", "T"}}, {src, src}), QZ_ERROR_NO_DATA);
  EXPECT_EQ(ProbeRows("select value from " + In("grlvntdata") + " where name = 'appvar'"), "0000000501.1");
  // Creating needs 0x200 on the folder: Ben has none.
  VY_CONNDATA ben = As(kBen);
  EXPECT_EQ(GlobalRequest(&ben, {{"0", "bens", "A", "S", "x", "F"}}, {}), QZ_UNAUTHORIZED_ITEM_CREATE);
  EXPECT_EQ(GlobalRequest(&ben, {{"1", "strs", "U", "T", "(4)", "F"}}, {}), QZ_UNAUTHORIZED_ITEM_COMPLETE);
}

TEST_F(GlobalTest, HistoryFileOfAVariableAndItsItems) {
  VY_CONNDATA ann = As(kAnn);
  CQZEng eng(&ann);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  char file[QZ_PATH_BUFFER_SIZE] = "";
  EXPECT_EQ(eng.wGetGRlvntDataHistory("strs", "", file), 0u) << Output();
  char none[QZ_PATH_BUFFER_SIZE] = "";
  // At this level an unknown name is no error: the code is 0 and the file name stays empty, so a
  // caller has to look at the name as well.
  EXPECT_EQ(eng.wGetGRlvntDataHistory("unknown", "", none), 0u);
  eng.End(0, 1, 1, -1);
  EXPECT_STREQ(none, "");
  ASSERT_NE(file[0], '\0');
  const std::string golden = qztest::SourceDir() + "/tests/golden/xml/grlvntdata_history.xml";
  if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) qztest::WriteFile(golden, qztest::ReadFile(file));
  // The comparison can be exact because the fixture inserts the variables with fixed ids and a
  // fixed creation time.
  EXPECT_EQ(qztest::ReadFile(file), qztest::ReadFile(golden));
  unlink(file);
}

TEST_F(GlobalTest, RequestFileAppliedAndAnsweredWithNewIdsAndNoMarks) {
  VY_CONNDATA ann = As(kAnn);
  CQZEng eng(&ann);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  char path[QZ_PATH_BUFFER_SIZE] = "";
  {
    // The inner block ends the life of the request set once it is saved. From then on the file
    // alone carries the request.
    CEData req(&eng, "GRlvntData");
    ASSERT_EQ(req.GetRecord(qzq::QUERY_ENG_GET_GRLVNTDATA_BLANK, kSvrID, "0", nullptr), 0u);
    CDRecordSet* rs = req.GetDRecordSet();
    ASSERT_EQ(rs->AddNew(), 0u);
    for (const auto& [f, v] : std::vector<std::pair<const char*, const char*>>{
             {"Name", "made"}, {"ValueType", "S"}, {"Value", "new"}, {"FldrID", "5"}}) {
      ASSERT_EQ(PutText(&req, f, v, 1), 0u);
    }
    ASSERT_EQ(rs->AddNew(), 0u);
    ASSERT_EQ(PutText(&req, "GRlvntDataID", "1", 0), 0u);
    ASSERT_EQ(PutText(&req, "Name", "strs", 0), 0u);
    // Declared as read from the table before the new value goes in. Value is then put with mark 1,
    // and that alone makes the row a change, as no status is set afterwards.
    ASSERT_EQ(rs->SetCurrentStatus(qgEditNone), 0u);
    ASSERT_EQ(PutText(&req, "Value", "(5)=[x]", 1), 0u);
    // path is empty before the call; Save chooses the file and writes its name into the buffer.
    ASSERT_EQ(rs->Save(path), 0u);
  }
  // The same file serves as request and answer: the engine reads the rows from it and writes the
  // result back under the same name, so it is read again below.
  const std::uint32_t rc = eng.wModifyGRlvntData(0, path, 0, nullptr);
  const std::string result = rc == 0 ? qztest::ReadFile(path) : "";
  EXPECT_EQ(eng.End(rc, 1, 1, -1), 0u) << Output();
  EXPECT_EQ(ProbeRows("select grlvntdataid, name, value, creator from " + In("grlvntdata") +
                 " where name in ('made', 'strs') order by 1"),
            "1|strs|(5)=[x]|0000000000;101|made|new|" + std::string(kAnn));
  // The answer: the final ids and stamps, no change marks; the server's
  // times are masked.
  std::string masked = result;
  for (const char* tag : {"CreationDTime>", "ModifyDTime>"}) {
    // The search text has no "<", so it finds opening and closing tags alike. After a closing tag
    // or in an empty element the next character is "<", and nothing is replaced there; times of
    // the fixture begin with 2024 and stay. Both time and mask are 19 characters long, so
    // positions don't shift.
    for (std::size_t at = masked.find(tag); at != std::string::npos; at = masked.find(tag, at + 1)) {
      const std::size_t from = at + std::strlen(tag);
      if (masked.compare(from, 4, "2024") != 0 && masked[from] != '<') masked.replace(from, 19, "YYYY/MM/DD hh:mm:ss");
    }
  }
  const std::string golden = qztest::SourceDir() + "/tests/golden/xml/grlvntdata_result.xml";
  if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) qztest::WriteFile(golden, masked);
  EXPECT_EQ(masked, qztest::ReadFile(golden));
}

// ---- array items of a registered definition, moves of globals ----------------------

TEST_F(GlobalTest, RegisteredDefinitionCreatesAndLinksTheItemsOfGlobalArrays) {
  // The blank record-set file of the definition's variable table.
  {
    // A condition that never holds returns the columns without rows, and saving that gives the
    // blank file. The session is closed again before the engine starts its own work.
    CDConnection c;
    ASSERT_EQ(c.OpenSession(nullptr), 0u) << Output();
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    ASSERT_EQ(c.Execute("select * from rlvntdatadef where 1 = 0", &n, &rs), 0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(rs->Save(saved), 0u);
    // Execute hands the record set over to the caller.
    delete rs;
    char blank[QZ_PATH_BUFFER_SIZE] = "";
    GetBlankRSFileName("rlvntdatadef", blank);
    fs::create_directories(fs::path(blank).parent_path());
    fs::rename(saved, blank);
    EXPECT_EQ(c.CloseSession(), 0u);
  }
  // The item "#strs.7" comes before its array and has no GRlvntDataID, while "strs" names the
  // stored variable 1. "plain" and "shared" have other scopes and must get no global id.
  const std::string doc = dir_.file("tmp/def.xml");
  qztest::WriteFile(doc,
                    "<ProcDef><RlvntDataDefList>"
                    "<RlvntDataDef RlvntDataDefSeq=\"1\" RlvntDataDefName=\"#strs.7\" Scope=\"G\" ValueType=\"S\" "
                    "Value=\"seven\"/>"
                    "<RlvntDataDef RlvntDataDefSeq=\"2\" RlvntDataDefName=\"strs\" Scope=\"G\" ValueType=\"T\" "
                    "GRlvntDataID=\"1\"/>"
                    "<RlvntDataDef RlvntDataDefSeq=\"3\" RlvntDataDefName=\"plain\" Scope=\"I\" ValueType=\"N\"/>"
                    "<RlvntDataDef RlvntDataDefSeq=\"4\" RlvntDataDefName=\"shared\" Scope=\"D\" ValueType=\"N\" "
                    "Value=\"3\"/>"
                    "</RlvntDataDefList></ProcDef>");
  CEXMLFc x;
  ASSERT_EQ(x.XMLParse(const_cast<char*>(doc.c_str()), 1), 0u);
  VY_CONNDATA ann = As(kAnn);
  CQZEng eng(&ann);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  std::uint32_t rc = x.AddRecordByXML(&eng, 350, "ProcDefID", 8801);
  // The first call stores the definition's variables from the document, the second creates the
  // missing items and writes their ids into those rows. Both share one transaction, so a failure
  // in the second takes the rows of the first back as well.
  if (rc == 0) rc = eng.wUpdateGDRlvntDataArrayItemByAddProcDef(&x, 8801, 8801, 'O');
  ASSERT_EQ(eng.End(rc, 1, 1, -1), 0u) << Output();
  // The missing item lies in its array's folder; the definition names it.
  const std::string id = ProbeRows("select grlvntdataid from " + In("grlvntdata") + " where name = '#strs.7'");
  EXPECT_EQ(id, "101");
  // The document says nothing about a folder; the 5 comes from the array "strs".
  EXPECT_EQ(ProbeRows("select fldrid, valuetype, value from " + In("grlvntdata") + " where name = '#strs.7'"), "5|S|seven");
  EXPECT_EQ(ProbeRows("select rlvntdatadefseq, coalesce(grlvntdataid, 0) from " + In("rlvntdatadef") +
                 " where procdefid = 8801 order by 1"),
            "1|101;2|1;3|0;4|0");
  // Of the four variables just the one with scope D gets a family value, under the new family
  // 8801.
  EXPECT_EQ(ProbeRows("select orgprocdefid, rlvntdatadefname, value from " + In("drlvntdataval") + " order by 2"),
            "8801|shared|3");

  // An item of an array that does not exist stops the registration with
  // 4000; the rollback leaves nothing of it.
  const std::string lost = dir_.file("tmp/lost.xml");
  qztest::WriteFile(lost,
                    "<ProcDef><RlvntDataDefList>"
                    "<RlvntDataDef RlvntDataDefSeq=\"1\" RlvntDataDefName=\"#nothere.1\" Scope=\"G\" "
                    "ValueType=\"S\" Value=\"lost\"/>"
                    "</RlvntDataDefList></ProcDef>");
  CEXMLFc y;
  ASSERT_EQ(y.XMLParse(const_cast<char*>(lost.c_str()), 1), 0u);
  CQZEng again(&ann);
  ASSERT_EQ(again.Start(1, 1, 0), 0u);
  rc = y.AddRecordByXML(&again, 350, "ProcDefID", 8802);
  if (rc == 0) rc = again.wUpdateGDRlvntDataArrayItemByAddProcDef(&y, 8802, 8802, 'O');
  EXPECT_EQ(rc, QZ_ERROR_INVALID_MSGID) << Output();
  again.End(rc, 1, 1, -1);
  EXPECT_EQ(ProbeRows("select count(*) from " + In("grlvntdata") + " where name like '#nothere%'"), "0");
  EXPECT_EQ(ProbeRows("select count(*) from " + In("rlvntdatadef") + " where procdefid = 8802"), "0");
}

TEST_F(GlobalTest, MovingGlobalsMovesTheirItemsAndChecksTheStoredFolder) {
  const std::string s = "'" + std::string(kSvrID) + "'";
  // No rights are granted on folders 6 and 7. That the move to 6 still works shows that this inner
  // operation leaves the destination to its caller; the client frame tested further down checks
  // it.
  Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, inherittype, name) VALUES (" + s + ", 6, 'G', 'N', 'h'), (" +
       s + ", 7, 'G', 'N', 'k')");
  Exec("INSERT INTO " + In("grlvntdata") + " (svrid, grlvntdataid, name, valuetype, value, fldrid) VALUES (" + s +
       ", 60, 'locked', 'S', 'x', 7)");
  auto item = [](ULONG id, ULONG claimedFolder) {
    VY_PRJOBJ o{};
    std::snprintf(o.szSvrID, sizeof o.szSvrID, "%s", kSvrID);
    o.ulItemID = static_cast<std::uint32_t>(id);
    o.ulFldrID = static_cast<std::uint32_t>(claimedFolder);
    return o;
  };
  auto move = [&](std::vector<VY_PRJOBJ> items, std::vector<ULONG>* moved) {
    VY_CONNDATA ann = As(kAnn);
    CQZEng eng(&ann);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns one.
    EXPECT_EQ(eng.Start(0, 1, 0), 0u);
    VY_PRJOBJ* list = nullptr;
    ULONG count = 0;
    const std::uint32_t rc = eng.wMoveGRlvntDataToOtherFolder(kSvrID, 6, items.data(), static_cast<ULONG>(items.size()),
                                                              &list, &count);
    moved->clear();
    // The list may be null when nothing was moved, so it is tested before each access.
    for (ULONG i = 0; list != nullptr && i < count; ++i) moved->push_back(list[i].ulItemID);
    VyFree(list);
    eng.End(rc, 1, 1, -1);
    return rc;
  };
  std::vector<ULONG> moved;
  // "locked" lies in folder 7, where Ann has no right: naming folder 5 as
  // its folder does not let it through.
  EXPECT_EQ(move({item(1, 5), item(60, 5), item(5, 5)}, &moved), QZ_ERROR_ITEM_MOVE_NOT_SUCCESS);
  // The answer names the variables that were asked for, in the order of the request. Their items
  // move along, as the next check shows, without being listed.
  EXPECT_EQ(moved, (std::vector<ULONG>{1, 5}));
  EXPECT_EQ(ProbeRows("select name, fldrid from " + In("grlvntdata") + " where name like '%strs%' or name like '%a_b%' or " +
                 "name = 'locked' order by name"),
            "#a_b.1|6;#axb.1|5;#strs.1|6;a_b|6;axb|5;locked|7;strs|6");  // "axb" is another array
  // No variable has the id 999, so nothing is moved and the answer is a different code from that
  // of a partly successful request.
  EXPECT_EQ(move({item(999, 5)}, &moved), 1331u);
  EXPECT_TRUE(moved.empty());
}

// ---- the client frames of the variable operations ----------------------------------

TEST_F(GlobalTest, ClientFramesCheckTheirRightsAndCallTheInnerOperations) {
  AddVar(600, 1, "amount", "I", "N", "10");
  // A RlvntData record-set file changing "amount" of instance 600.
  char rsFile[QZ_PATH_BUFFER_SIZE] = "";
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    CEData set(&eng, "RlvntData");
    ASSERT_EQ(set.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATA, kSvrID, "-1", nullptr), 0u);
    CDRecordSet* rs = set.GetDRecordSet();
    ASSERT_EQ(rs->AddNew(), 0u);
    for (const auto& [f, v] : std::vector<std::pair<const char*, const char*>>{
             {"RlvntDataName", "amount"}, {"Scope", "I"}, {"ValueType", "N"}, {"RlvntDataSeq", "1"}, {"ProcID", "600"}}) {
      ASSERT_EQ(PutText(&set, f, v, 0), 0u);
    }
    ASSERT_EQ(PutText(&set, "Value", "11", 1), 0u);
    ASSERT_EQ(rs->SetCurrentStatus(qgEditUpdate), 0u);
    ASSERT_EQ(rs->Save(rsFile), 0u);
    eng.End(0, 1, 1, -1);
  }
  // No Start or End here: the client frame opens and ends its own transaction, so the result can
  // be read from the database as soon as the call returns.
  auto modify = [&](const char* member) {
    VY_CONNDATA who = As(member);
    CQZEng eng(&who);
    ULONG* seqs = nullptr;
    ULONG count = 0;
    const std::uint32_t rc = eng.ModifyRlvntData(600, rsFile, 0, nullptr, &seqs, &count);
    VyFree(seqs);
    return rc;
  };
  // Ben holds no right on the instance's folder: refused before the file
  // is read; Ann may modify.
  EXPECT_EQ(modify(kBen), QZ_UNAUTHORIZED_ITEM_MODIFY);
  // Checked between the two calls, as Ann's success would otherwise cover up a change let through
  // for Ben.
  EXPECT_EQ(ProbeRows("select value from " + In("rlvntdata") + " where rlvntdataname = 'amount'"), "10");
  EXPECT_EQ(modify(kAnn), 0u) << Output();
  EXPECT_EQ(ProbeRows("select value from " + In("rlvntdata") + " where rlvntdataname = 'amount'"), "11");
  unlink(rsFile);

  struct Case {
    // The variable's name in the reads below; in the change requests further down it is the value
    // expected in the database afterwards.
    const char* what;
    const char* member;
    std::uint32_t rc;
  };
  // Reads of global variables: the inner operations check the variable's
  // folder; an unknown name is 4205.
  for (const Case& c : std::vector<Case>{{"strs", kAnn, 0},
                                         {"nobody", kAnn, QZ_ERROR_NOT_FOUND_RLVNTDATA},
                                         {"strs", kBen, QZ_UNAUTHORIZED_ACCESS}}) {
    SCOPED_TRACE(std::string(c.what) + " as " + c.member);
    VY_CONNDATA who = As(c.member);
    CQZEng eng(&who);
    char type = '\0';
    std::vector<char> value(6001, '\0');
    EXPECT_EQ(eng.GetGRlvntDataValue(c.what, "1", &type, value.data(), nullptr), c.rc) << Output();
    if (c.rc == 0) {
      EXPECT_STREQ(value.data(), "one");
    }
  }
  {
    VY_CONNDATA ann = As(kAnn);
    CQZEng eng(&ann);
    char file[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(eng.GetGRlvntDataHistory("strs", "", file), 0u) << Output();
    ASSERT_NE(file[0], '\0');
    EXPECT_EQ(qztest::ReadFile(file),
              qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/grlvntdata_history.xml"));
    unlink(file);
  }
  // A change request as Ben: every row fails the change right, nothing
  // changes; as Ann the same file is applied in the frame's transaction.
  auto request = [&]() {
    // A string of full buffer size, so that Save can write the path into it. It keeps that length
    // with zeros after the name, and is therefore used as a C string from then on.
    std::string path(QZ_PATH_BUFFER_SIZE, '\0');
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(0, 1, 0), 0u);
    CEData req(&eng, "GRlvntData");
    EXPECT_EQ(req.GetRecord(qzq::QUERY_ENG_GET_GRLVNTDATA_BLANK, kSvrID, "0", nullptr), 0u);
    CDRecordSet* rs = req.GetDRecordSet();
    EXPECT_EQ(rs->AddNew(), 0u);
    EXPECT_EQ(PutText(&req, "GRlvntDataID", "1", 0), 0u);
    EXPECT_EQ(PutText(&req, "Name", "strs", 0), 0u);
    EXPECT_EQ(rs->SetCurrentStatus(qgEditNone), 0u);
    EXPECT_EQ(PutText(&req, "Value", "(4)=[y]", 1), 0u);
    EXPECT_EQ(rs->Save(path.data()), 0u);
    eng.End(0, 1, 1, -1);
    return path;
  };
  // Ben comes first, while the stored value is still "(3)=[dflt]"; after Ann's request it is
  // "(4)=[y]", and his case could no longer show that nothing changed. Each case gets a new file,
  // since the engine may rewrite the one it is given.
  for (const Case& c : std::vector<Case>{{"(3)=[dflt]", kBen, QZ_UNAUTHORIZED_ITEM_COMPLETE}, {"(4)=[y]", kAnn, 0}}) {
    SCOPED_TRACE(c.member);
    std::string path = request();
    VY_CONNDATA who = As(c.member);
    CQZEng eng(&who);
    EXPECT_EQ(eng.ModifyGRlvntData(0, path.data(), 0, nullptr), c.rc) << Output();
    EXPECT_EQ(ProbeRows("select value from " + In("grlvntdata") + " where grlvntdataid = 1"), c.what);
    unlink(path.c_str());
  }
  // Moves: the destination's create right first (Ben: refused whatever the
  // mode), then the mode: only 'M' moves.
  struct MoveCase {
    const char* member;
    ULONG mode;
    std::uint32_t rc;
    ULONG moved;
  } moves[] = {{kBen, 'C', QZ_UNAUTHORIZED_ITEM_CREATE, 0}, {kAnn, 'C', QZ_INVALID_VALUE, 0}, {kAnn, 'M', 0, 1}};
  for (const MoveCase& c : moves) {
    SCOPED_TRACE(std::string(c.member) + " " + static_cast<char>(c.mode));
    VY_PRJOBJ item{};
    std::snprintf(item.szSvrID, sizeof item.szSvrID, "%s", kSvrID);
    // Variable 9 already lies in folder 5, the destination. Moving it there still counts as one
    // moved, so the cases need no second folder; Ann has the create right on 5.
    item.ulItemID = 9;
    item.ulFldrID = 5;
    VY_CONNDATA who = As(c.member);
    CQZEng eng(&who);
    VY_PRJOBJ* list = nullptr;
    ULONG count = 0;
    EXPECT_EQ(eng.MoveGRlvntDataToOtherFolder(c.mode, kSvrID, 5, &item, 1, &list, &count), c.rc) << Output();
    // A refused move must report 0 moved, so a caller can rely on the count without looking at the
    // code first.
    EXPECT_EQ(count, c.moved);
    VyFree(list);
  }
}

}  // namespace
