// The activity completion and edit commands of the engine service (96200,
// 96202, 96260, 96262; 96201, 96210, 96220, 96230) across real processes:
// a qzserd (bin/testsvc/qzserd with QZ_TESTSVC_ENGINE) on the real adapter
// and PostgreSQL, driven over TCP by a client framer. Requests built by
// hand and replies as bytes; each command's main road and refusals; record
// sets whose changed rows belong elsewhere refused before the engine; the
// callback rows of interface activities, one committed while the EAI
// report already waits; no temporary file left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "noty_listener.h"
#include "serd_fixture.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "serd_tcp_fixture.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Names = serdtest::MemberNames;
const Names& N() {
  static const Names n = serdtest::MakeMemberNames('Y');
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }

using qztest::Hex;
using serdtcp::hex::U32;

using Identity = serdtcp::Caller;
Identity Ann() { return {N().ann, N().annKey}; }
Identity Bob() { return {N().bob, N().bobKey}; }

using serdtest::Item;
using serdtest::T;
Item U(std::uint32_t v) { return serdtest::N(v); }
using serdtcp::Ids;

// Instances of this process's own: callback rows are keyed by process id
// and activity alone, so no two test programs may share one.
const std::uint32_t kBase = 5000000 + static_cast<std::uint32_t>(getpid() % 100000) * 20;
std::uint32_t P(std::uint32_t k) { return kBase + k; }
constexpr std::uint32_t kFldr = 31;

class EngineActCmdTest : public SerdCmdTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  bool UseTestService() const override { return true; }

  // server.ini, with the number of one-second retries an EAI report makes
  // for a callback it does not find yet.
  std::string ExtraServerIni() const override {
    return "[Notify]\nProtocol=TCP\n[system]\nLEAVE_LOG_FILE=" + dir_.file("qz.log") + "\n[BIS]\nRETRY_GET_CBDATA=" +
           std::to_string(retries_) + "\n";
  }
  void WriteIni(int retries) {
    retries_ = retries;
    qztest::WriteFile(dir_.file("server.ini"), serdtcp::ServerIni(dir_, home_, ServerSection(), ExtraServerIni()));
  }

  void DeleteRows() override {
    serdtcp::DeleteServerRows(conn_, N().svr, {"procs", "act", "trans", "witem", "cmnt", "attach", "prtcp", "rlvntdata",
                                               "param", "cbdata", "id", "fldrlist", "fldrmemberlist", "auditinfo"});
    serdtcp::DeleteMembers(conn_, {N().ann, N().bob});
  }

  // Ann may complete, view and modify the instances of the folder; Bob may
  // only view them.
  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann", n.annKey, "D1");
    serdtcp::PutMember(conn_, n.svr, n.bob, "Bob", n.bobKey, "D1");
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values (" + s + ", " + D(kFldr) +
         ", 'I', 'N', 'f', 0)");
    auto right = [&](const std::string& who, ULONG bits) {
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(kFldr) + ", '" +
           who + "', 'U', " + D(bits) + ")");
    };
    right(n.ann, AUTHID_ITEM_COMPLETE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW);
    right(n.bob, AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW);
  }

  // Instance k: a running wait activity 1 (with Ann's open work item 11 on
  // it unless bWitem is false) whose completion routes to wait activity 2.
  std::uint32_t Instance(std::uint32_t k, bool bWitem = true) {
    const Names& n = N();
    const std::string key = "'" + n.svr + "', " + D(P(k));
    Exec("insert into procs (svrid, procid, name, state, orgprocdefid, instfldrid, archivefldrid, creator, urgent) "
         "values (" + key + ", 'p', 'R', 77, " + D(kFldr) + ", " + D(kFldr) + ", '" + n.ann + "', 'F')");
    Exec("insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values (" + key +
         ", 1, 'a1', 'W', 'R', 'R', 'A', 'N'), (" + key + ", 2, 'a2', 'W', 'N', 'N', 'A', 'N')");
    Exec("insert into trans (svrid, procid, transseq, type, state, fromnode, tonode) values (" + key +
         ", 1, 'N', 'N', 1, 2)");
    if (bWitem) Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr) values (" + key +
         ", 11, 1, 'I', '" + n.ann + "', 'U', '0000000000')");
    Exec("insert into id (svrid, keystr, lastid) values ('" + n.svr + "', '" + D(P(k)) + "', 100)");
    return P(k);
  }
  std::string ActState(std::uint32_t proc, int act) {
    return One("select state from act where svrid = '" + N().svr + "' and procid = " + D(proc) +
               " and actseq = " + D(act));
  }
  std::string Logs() {
    std::string log;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("qz", 0) == 0 && name.find(".log") != std::string::npos) log += qztest::ReadFile(e.path());
    }
    return log;
  }

  // Success without outputs: acknowledgement 0 and an empty protocol string.
  static std::string Done() { return Early(0); }

  int retries_ = 0;
};

// 96200 as bytes built by hand: a completion answers acknowledgement 0 and
// an empty protocol string (length word 8) and routes on; the same request
// again is 4003 alone. The refusals: no complete right (2514 alone), an
// unknown activity (4005 alone), a map-id list shorter than the files it
// names (1230 before the engine), no session (3101 before the engine). An
// attachment count without the flag reads no file and completes.
TEST_F(EngineActCmdTest, CompleteActivityBytesAndRefusals) {
  const Names& n = N();
  const std::uint32_t a = Instance(0), b = Instance(1), c = Instance(2);
  auto request = [&](const Identity& who, std::uint32_t proc, std::uint32_t act, std::uint32_t flag,
                     std::uint32_t count, const std::vector<std::uint32_t>& ids) {
    return serdtest::Request(96200, serdtest::Str(who.session) + serdtest::Str(who.usr) + serdtest::Str(n.svr) +
                                        serdtest::U32(proc) + serdtest::U32(act) + serdtest::U32(0) +
                                        serdtest::U32(flag) + serdtest::U32(count) + Ids(ids));
  };
  auto exchange = [&](const std::string& bytes) { return Hex(serdtest::Exchange(port_, bytes)); };
  struct Case {
    const char* what;
    std::string bytes;
    std::string reply;
    std::uint32_t proc;
    const char* act1;
    const char* act2;
  } const cases[] = {
      {"Ann completes", request(Ann(), a, 1, 0, 0, {}), Done(), a, "C", "R"},
      {"again: already completed", request(Ann(), a, 1, 0, 0, {}), U32(QZ_ERROR_ALREADY_PROCESS_ACT), a, "C", "R"},
      {"Bob has no complete right", request(Bob(), b, 1, 0, 0, {}), U32(QZ_UNAUTHORIZED_ITEM_COMPLETE), b, "R", "N"},
      {"an unknown activity", request(Ann(), b, 9, 0, 0, {}), U32(QZ_ERROR_INVALID_ACTSEQ), b, "R", "N"},
      {"two files, one map id", request(Ann(), b, 1, 1, 2, {7}), Early(QZ_OUT_OF_RANGE), b, "R", "N"},
      {"no session", request({n.ann, "nosuchsession"}, b, 1, 0, 0, {}), Early(QZ_NO_SUCH_SESSION), b, "R", "N"},
      {"a count without the flag", request(Ann(), c, 1, 2, 3, {}), Done(), c, "C", "R"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(exchange(k.bytes), k.reply) << Output();
    EXPECT_EQ(ActState(k.proc, 1), k.act1);
    EXPECT_EQ(ActState(k.proc, 2), k.act2);
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

// 96200 with an attachment record set of two added rows and two files
// (map ids 7 and 9): the activity completes, the rows are stored with the
// new map ids the engine gives them, each with the body of its file.
TEST_F(EngineActCmdTest, CompleteActivityWithAttachmentFiles) {
  const Names& n = N();
  const std::uint32_t a = Instance(14);
  auto row = [&](const char* name) {
    return std::vector<std::string>{"+", "SvrID", n.svr, "ProcID", D(a), "AttachSeq", "0", "MapID", "0",
                                    "Type",  "F",   "DMDocRType", "N", "DispName", name};
  };
  const std::string rows = RowsFile("attach", {row("seven"), row("nine")});
  qztest::WriteFile(dir_.file("f7"), "body seven");
  qztest::WriteFile(dir_.file("f9"), "body nine");
  EXPECT_EQ(Raw(96200, Ann(), {T(n.svr), U(a), U(1), U(0), U(1), U(2)}, Ids({7, 9}),
                {{true, rows}, {false, dir_.file("f7")}, {false, dir_.file("f9")}}),
            Done())
      << Output();
  EXPECT_EQ(ActState(a, 1), "C");
  const std::string stored = One("select string_agg(mapid || ':' || dispname, ';' order by attachseq) from attach "
                                 "where svrid = '" + n.svr + "' and procid = " + D(a));
  const std::size_t semi = stored.find(';');
  ASSERT_NE(semi, std::string::npos) << stored;
  for (const std::string& entry : {stored.substr(0, semi), stored.substr(semi + 1)}) {
    const std::size_t colon = entry.find(':');
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eAttach_File, n.svr.c_str(), a, std::stoul(entry.substr(0, colon)), path);
    EXPECT_EQ(qztest::ReadFile(path), "body " + entry.substr(colon + 1)) << entry;
    fs::remove(path);
  }
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// 96202: an extra-statement list may name only statements a client may run
// (1225 before the engine, nothing completed); with every flag 0 and an
// empty list the activity completes; comment and variable record sets
// travel with the completion; a map-id list shorter than the attachment
// count is 1230; an allowed statement runs with its values bound.
TEST_F(EngineActCmdTest, CompleteActivityWSStatementListAndFiles) {
  const Names& n = N();
  const std::uint32_t a = Instance(3), b = Instance(4);
  auto items = [&](std::uint32_t proc, const std::string& sql, std::uint32_t cmntFlag, std::uint32_t attFlag,
                   std::uint32_t attCnt) {
    return std::vector<Item>{T(n.svr), U(proc), U(1), T(sql), U(cmntFlag), U(attFlag), U(attCnt)};
  };
  const std::string varTail = serdtest::U32(0) + serdtest::U32(0);  // variable flag and count
  EXPECT_EQ(Raw(96202, Ann(), items(a, "delete from act\x0b", 0, 0, 0), Ids({}) + varTail), Early(QZ_INVALID_VALUE))
      << Output();
  EXPECT_EQ(Raw(96202, Ann(), items(a, "99999\x0b", 0, 0, 0), Ids({}) + varTail), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(Raw(96202, Ann(), items(a, "", 1, 1, 2), Ids({5}) + varTail), Early(QZ_OUT_OF_RANGE));
  EXPECT_EQ(ActState(a, 1), "R");
  EXPECT_EQ(Raw(96202, Ann(), items(a, "", 0, 0, 0), Ids({}) + varTail), Done()) << Output();
  EXPECT_EQ(ActState(a, 1), "C");
  EXPECT_EQ(ActState(a, 2), "R");

  // A client-runnable statement runs with its values bound: a value holding
  // quotes and a statement of its own is only a value.
  const std::uint32_t c = Instance(15);
  const std::string acts = "select count(*) from act where svrid = '" + n.svr + "'";
  const std::string before = One(acts);
  const std::string sql = "1059\fU\fx'; delete from act where svrid = '" + n.svr + "'; --\x0b";
  EXPECT_EQ(Raw(96202, Ann(), items(c, sql, 0, 0, 0), Ids({}) + varTail), Done()) << Output();
  EXPECT_EQ(One(acts), before);
  EXPECT_EQ(ActState(c, 1), "C");

  const std::string cmnt = RowsFile("cmnt", {{"+", "SvrID", n.svr, "ProcID", D(b), "CmntSeq", "0", "WitemSeq", "0",
                                              "GetType", "C", "Contents", "done by web service"}});
  Exec("insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) values ('" +
       n.svr + "', " + D(b) + ", 1, 'I', 'S', 'amount', 'old')");
  const std::string vars = RowsFile("rlvntdata", {{"=", "RlvntDataName", "amount", "Scope", "I", "ValueType", "S",
                                                   "RlvntDataSeq", "1", "ProcID", D(b), "=", "Value", "new"}});
  // Comment and variable record sets: flags 1, no data file.
  EXPECT_EQ(Raw(96202, Ann(), items(b, "", 1, 0, 0), Ids({}) + serdtest::U32(1) + serdtest::U32(0),
                {{true, cmnt}, {true, vars}}),
            Done())
      << Output();
  EXPECT_EQ(ActState(b, 1), "C");
  EXPECT_EQ(One("select value from rlvntdata where svrid = '" + n.svr + "' and procid = " + D(b)), "new");
  EXPECT_EQ(One("select contents || '|' || creator from cmnt where svrid = '" + n.svr + "' and procid = " + D(b)),
            "done by web service|" + n.ann);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// 96220: Ann adds a comment to work item 11; a record set whose changed row
// names another process, server or work item is refused with 1225 before
// the engine (nothing stored); Bob lacks the modify right: 2510 alone.
TEST_F(EngineActCmdTest, ModifyCommentChecksRowsAndTheModifyRight) {
  const Names& n = N();
  const std::uint32_t a = Instance(5);
  auto row = [&](const std::string& svr, std::uint32_t proc, std::uint32_t witem, const std::string& text) {
    return RowsFile("cmnt", {{"+", "SvrID", svr, "ProcID", D(proc), "CmntSeq", "0", "WitemSeq", D(witem), "GetType",
                              "C", "Contents", text}});
  };
  struct Case {
    const char* what;
    Identity who;
    std::string file;
    std::string reply;
  } const cases[] = {
      {"another process", Ann(), row(n.svr, a + 1, 11, "x"), Early(QZ_INVALID_VALUE)},
      {"another server", Ann(), row("QZOTHER001", a, 11, "x"), Early(QZ_INVALID_VALUE)},
      {"another work item", Ann(), row(n.svr, a, 12, "x"), Early(QZ_INVALID_VALUE)},
      {"no modify right", Bob(), row(n.svr, a, 11, "x"), U32(QZ_UNAUTHORIZED_ITEM_MODIFY)},
      {"Ann's comment", Ann(), row(n.svr, a, 11, "looks fine"), Done()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record-set flag after the work item is sent and not read.
    EXPECT_EQ(Raw(96220, c.who, {T(n.svr), U(a), U(11), U(1)}, "", {{true, c.file}}), c.reply) << Output();
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
  EXPECT_EQ(One("select string_agg(witemseq || '|' || contents, ';') from cmnt where svrid = '" + n.svr + "'"),
            "11|looks fine");
  // Deleting it again needs a row of this work item.
  const std::string stored = One("select cmntseq from cmnt where svrid = '" + n.svr + "'");
  const std::string wrong = RowsFile("cmnt", {{"-", "SvrID", n.svr, "ProcID", D(a), "CmntSeq", stored, "WitemSeq", "0"}});
  EXPECT_EQ(Raw(96220, Ann(), {T(n.svr), U(a), U(11), U(1)}, "", {{true, wrong}}), Early(QZ_INVALID_VALUE));
  const std::string right =
      RowsFile("cmnt", {{"-", "SvrID", n.svr, "ProcID", D(a), "CmntSeq", stored, "WitemSeq", "11"}});
  EXPECT_EQ(Raw(96220, Ann(), {T(n.svr), U(a), U(11), U(1)}, "", {{true, right}}), Done()) << Output();
  EXPECT_EQ(One("select count(*) from cmnt where svrid = '" + n.svr + "'"), "0");
}

// 96201: the priority of an activity changes from an Act row of this
// instance; a row of another instance is 1225 before the engine; Bob lacks
// the modify right (2510 alone). The received record set is removed in
// every case.
TEST_F(EngineActCmdTest, ModifyActByRSChecksRowsAndTheModifyRight) {
  const Names& n = N();
  const std::uint32_t a = Instance(6), other = Instance(7);
  auto row = [&](std::uint32_t proc, const char* priority) {
    return RowsFile("act", {{"=", "SvrID", n.svr, "ProcID", D(proc), "ActSeq", "2", "=", "Priority", priority}});
  };
  struct Case {
    const char* what;
    Identity who;
    std::string file;
    std::string reply;
    const char* priority;
  } const cases[] = {
      {"a row of another instance", Ann(), row(other, "7"), Early(QZ_INVALID_VALUE), "0"},
      {"no modify right", Bob(), row(a, "7"), U32(QZ_UNAUTHORIZED_ITEM_MODIFY), "0"},
      {"Ann's change", Ann(), row(a, "7"), Done(), "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raw(96201, c.who, {T(n.svr), U(a), U(1)}, "", {{true, c.file}}), c.reply) << Output();
    EXPECT_EQ(One("select priority from act where svrid = '" + n.svr + "' and procid = " + D(a) + " and actseq = 2"),
              c.priority);
    EXPECT_EQ(One("select priority from act where svrid = '" + n.svr + "' and procid = " + D(other) +
                  " and actseq = 2"),
              "0");
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

// 96210: a map-id list shorter than the file count is 1230; a record set
// whose changed row names another instance is 1225; no right: 2510 alone;
// the flag 0 with a count calls the engine with nothing to change.
TEST_F(EngineActCmdTest, ModifyAttachChecksTheRequestBeforeTheEngine) {
  const Names& n = N();
  const std::uint32_t a = Instance(8);
  const std::string foreign = RowsFile("attach", {{"-", "SvrID", n.svr, "ProcID", D(a + 1), "AttachSeq", "3"}});
  const std::string none = RowsFile("attach", {});
  struct Case {
    const char* what;
    Identity who;
    std::vector<Item> items;
    std::string tail;
    std::vector<std::pair<bool, std::string>> files;
    std::string reply;
  } const cases[] = {
      {"two files, one map id", Ann(), {T(n.svr), U(a), U(1), U(1), U(2)}, Ids({31}), {}, Early(QZ_OUT_OF_RANGE)},
      {"a row of another instance", Ann(), {T(n.svr), U(a), U(1), U(1), U(0)}, Ids({}), {{true, foreign}},
       Early(QZ_INVALID_VALUE)},
      {"no modify right", Bob(), {T(n.svr), U(a), U(1), U(1), U(0)}, Ids({}), {{true, none}},
       U32(QZ_UNAUTHORIZED_ITEM_MODIFY)},
      // The engine gets no record set and no file, and refuses to open none.
      {"the flag 0 with a count", Ann(), {T(n.svr), U(a), U(1), U(0), U(2)}, Ids({}), {}, U32(QZ_CANNOT_OPEN_FILE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raw(96210, c.who, c.items, c.tail, c.files), c.reply) << Output();
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

// 96210 with map ids 31 and 32: each uploaded file replaces the body of the
// attachment whose map id it carries, whatever the order of the rows.
TEST_F(EngineActCmdTest, ModifyAttachFilesFollowTheirMapIds) {
  const Names& n = N();
  const std::uint32_t a = Instance(13);
  const std::string key = "'" + n.svr + "', " + D(a);
  Exec("insert into attach (svrid, procid, attachseq, mapid, type, actseq, dispname) values (" + key +
       ", 1, 31, 'F', 1, 'first'), (" + key + ", 2, 32, 'F', 1, 'second')");
  std::vector<std::string> bodies;
  for (std::uint32_t id : {31u, 32u}) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eAttach_File, n.svr.c_str(), a, id, path);
    ASSERT_TRUE(std::string(path).rfind(home_, 0) == 0) << path;
    bodies.emplace_back(path);
  }
  // The rows name 32 first; the files come as 31, 32.
  const std::string rows = RowsFile(
      "attach", {{"=", "SvrID", n.svr, "ProcID", D(a), "AttachSeq", "2", "MapID", "32", "Type", "F", "=", "DispName",
                  "second, new"},
                 {"=", "SvrID", n.svr, "ProcID", D(a), "AttachSeq", "1", "MapID", "31", "Type", "F", "=", "DispName",
                  "first, new"}});
  qztest::WriteFile(dir_.file("a31"), "body of thirty-one");
  qztest::WriteFile(dir_.file("a32"), "body of thirty-two");
  EXPECT_EQ(Raw(96210, Ann(), {T(n.svr), U(a), U(1), U(1), U(2)}, Ids({31, 32}),
                {{true, rows}, {false, dir_.file("a31")}, {false, dir_.file("a32")}}),
            Done())
      << Output();
  EXPECT_EQ(qztest::ReadFile(bodies[0]), "body of thirty-one");
  EXPECT_EQ(qztest::ReadFile(bodies[1]), "body of thirty-two");
  EXPECT_EQ(One("select string_agg(mapid || ':' || dispname, ';' order by attachseq) from attach where svrid = '" +
                n.svr + "' and procid = " + D(a)),
            "31:first, new;32:second, new");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  for (const std::string& b : bodies) fs::remove(b);
}

// 96230 in its two forms: setting participants (reset 1, sequence request
// 1) answers 0, "A" and the new rows' sequences; with no added row "A" and
// an empty list; updating (sequence request 0) answers 0 and the empty
// protocol string; a refusal (Bob: 2510) is the code alone whatever the
// sequence request says.
TEST_F(EngineActCmdTest, ModifyPrtcpAnswersTheAddedSequences) {
  const Names& n = N();
  const std::uint32_t a = Instance(9);
  auto added = [&](int count) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < count; ++i) {
      rows.push_back({"+", "SvrID", n.svr, "ProcID", D(a), "ActSeq", "2", "PrtcpSeq", "0", "Kind", "P", "Type", "U",
                      "AssignRule", "O", "Prtcp", i % 2 == 0 ? n.ann : n.bob});
    }
    return RowsFile("prtcp", rows);
  };
  auto setting = [&](const Identity& who, const std::string& file) {
    return Raw(96230, who, {T(n.svr), U(a), U(2), U(1), U(0), U(0), U(1), U(1)}, "", {{true, file}});
  };
  const std::string three = setting(Ann(), added(3));
  const std::string seqs =
      One("select string_agg(prtcpseq::text, ',' order by prtcpseq) from prtcp where svrid = '" + n.svr +
          "' and procid = " + D(a) + " and actseq = 2");
  std::vector<std::uint32_t> list;
  for (std::size_t at = 0; at < seqs.size();) {
    const std::size_t end = seqs.find(',', at);
    list.push_back(static_cast<std::uint32_t>(std::stoul(seqs.substr(at, end - at))));
    at = end == std::string::npos ? seqs.size() : end + 1;
  }
  ASSERT_EQ(list.size(), 3u) << Output();
  const std::string payload = Hex(serdtest::Str("A") + Ids(list));
  EXPECT_EQ(three, U32(0) + U32(static_cast<std::uint32_t>(4 + payload.size() / 2)) + U32(0) + payload);
  // Setting again with no added row replaces them by none.
  EXPECT_EQ(setting(Ann(), added(0)), U32(0) + U32(4 + 6 + 4) + U32(0) + Hex(serdtest::Str("A") + Ids({})));
  EXPECT_EQ(setting(Bob(), added(1)), U32(QZ_UNAUTHORIZED_ITEM_MODIFY));
  // The updating form: options as chosen, no sequences asked for.
  EXPECT_EQ(Raw(96230, Ann(), {T(n.svr), U(a), U(2), U(0), U('A'), U(0), U(0), U(1)}, "", {{true, added(1)}}),
            Done())
      << Output();
  EXPECT_EQ(One("select count(*) || '|' || coalesce(max(a.cmpltopt), '') from prtcp p, act a where p.svrid = '" +
                n.svr + "' and p.procid = " + D(a) + " and p.actseq = 2 and a.svrid = p.svrid and a.procid = " +
                "p.procid and a.actseq = 2"),
            "1|A");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// 96260 against stored callback rows: another provider or an unknown
// callback is 4351 alone and completes nothing; a callback id over 100
// characters and counts beyond 1024 are refused before the engine; the
// matching report stores the reported values in the activity's variables
// and completes it.
TEST_F(EngineActCmdTest, CompleteActivityByOtherSystemAgainstStoredCallbacks) {
  const Names& n = N();
  // No open work item: the outside system's report completes the activity.
  const std::uint32_t a = Instance(10, false);
  const std::string key = "'" + n.svr + "', " + D(a);
  Exec("insert into cbdata (svrid, procid, actseq, providerid, mapid, callbackid) values (" + key +
       ", 1, 120, 0, 'CB-" + D(a) + "')");
  Exec("insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) values (" + key +
       ", 1, 'I', 'S', 'amount', 'none'), (" + key + ", 2, 'I', 'S', 'note', 'none')");
  Exec("insert into param (svrid, procid, actseq, paramseq, inouttype, toscope, rlvntdataseq, todataname) values (" +
       key + ", 1, 1, 'O', 'I', 1, 'amount'), (" + key + ", 1, 2, 'O', 'I', 2, 'note')");
  auto report = [&](std::uint32_t provider, const std::string& callback, const std::string& names,
                    const std::string& values, std::uint32_t count) {
    return Raw(96260, Ann(), {T(n.svr), U(provider), T(callback), U(0), T(""), U(count), T(names), T(values)});
  };
  EXPECT_EQ(report(130, "CB-" + D(a), "amount", "77", 1), U32(QZ_ERROR_INVALID_PROVIDERID)) << Output();
  EXPECT_EQ(report(120, "CB-nobody", "amount", "77", 1), U32(QZ_ERROR_INVALID_PROVIDERID));
  EXPECT_EQ(report(120, std::string(101, 'c'), "amount", "77", 1), Early(QZ_INVALID_VALUE));
  // Counts beyond 1024 are refused before anything is allocated or received.
  EXPECT_EQ(report(120, "CB-" + D(a), "amount", "77", 0xFFFFFFFFu), Early(QZ_OUT_OF_RANGE));
  EXPECT_EQ(Raw(96260, Ann(), {T(n.svr), U(120), T("CB-" + D(a)), U(0xFFFFFFFFu), T("doc"), U(0), T(""), T("")}),
            Early(QZ_OUT_OF_RANGE));
  EXPECT_EQ(ActState(a, 1), "R");
  const std::string note(300, 'n');
  EXPECT_EQ(report(120, "CB-" + D(a), "amount\x0bnote", "77\x0b" + note, 2), Done()) << Output();
  EXPECT_EQ(ActState(a, 1), "C");
  EXPECT_EQ(One("select string_agg(value, '|' order by rlvntdataseq) from rlvntdata where svrid = '" + n.svr +
                "' and procid = " + D(a)),
            "77|" + note);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// 96262: an unknown callback is 4350 alone once the retries are spent;
// another provider's report is 4351 alone and the row stays; a callback id
// over 100 characters is refused before the engine. A report that arrives
// before its callback row is committed finds the row on a later retry.
TEST_F(EngineActCmdTest, CompleteActivityByEAIFindsALateCallbackRow) {
  const Names& n = N();
  const std::uint32_t a = Instance(11), late = Instance(12);
  const std::string key = "'" + n.svr + "', " + D(a);
  Exec("insert into cbdata (svrid, procid, actseq, providerid, mapid, callbackid) values (" + key +
       ", 1, 170, 0, 'EAI-" + D(a) + "')");
  auto report = [&](std::uint32_t provider, const std::string& callback) {
    return Raw(96262, Ann(), {T(n.svr), U(provider), T(callback), T("<r><out>1</out></r>")});
  };
  EXPECT_EQ(report(170, "EAI-nobody"), U32(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY)) << Output();
  EXPECT_EQ(report(120, "EAI-" + D(a)), U32(QZ_ERROR_INVALID_PROVIDERID));
  EXPECT_EQ(report(170, std::string(101, 'e')), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(One("select count(*) from cbdata where svrid = '" + n.svr + "'"), "1");

  // The callback row of the second instance is committed only once the
  // report has missed it.
  WriteIni(30);
  std::string reply;
  std::thread t([&] { reply = report(170, "EAI-" + D(late)); });
  const bool missed = qztest::WaitFor(
      [&] { return Logs().find("The process instance key cannot be found. (find a retry. 1/30sec)") != std::string::npos; },
      20s);
  Exec("insert into cbdata (svrid, procid, actseq, providerid, mapid, callbackid) values ('" + n.svr + "', " +
       D(late) + ", 1, 170, 0, 'EAI-" + D(late) + "')");
  t.join();
  EXPECT_TRUE(missed) << Logs();
  // Found: the activity has no interface settings here, so the completion
  // itself fails (the code alone) and rolls back; the row stays.
  ASSERT_EQ(reply.size(), 8u) << reply << Output();
  EXPECT_NE(reply, U32(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY));
  EXPECT_NE(reply, U32(0));
  EXPECT_EQ(One("select count(*) from cbdata where svrid = '" + n.svr + "' and procid = " + D(late)), "1");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

}  // namespace
