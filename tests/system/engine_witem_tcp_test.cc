// Work-item commands through a real qzserd (bin/testsvc/qzserd with
// QZ_TESTSVC_ENGINE: its test command 97600 runs the synchronous
// completion with the mark in a unit of work of its own; recovery and
// comment changes are the engine commands 96167 and 96220) on the real
// adapter and PostgreSQL, driven over TCP by clients:
// the synchronous completion with the mark of its own unit, partial
// completion, recovery of a marked item and comment changes, with their
// refusal codes, and two clients completing one item at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "server/support/file_store.h"
#include "noty_listener.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/query/folder_auth.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Names = serdtest::MemberNames;
const Names& N() {
  static const Names n = serdtest::MakeMemberNames('W');
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }

using serdtcp::Identity;
using serdtcp::S;
using serdtcp::U;

Identity Ann() { return {N().svr, N().ann, N().annKey}; }
Identity Bob() { return {N().svr, N().bob, N().bobKey}; }
Identity Cy() { return {N().svr, N().cy, N().cyKey}; }

constexpr std::uint32_t kFldr = 31;
constexpr std::uint32_t kCmplt = 1, kPartial = 2;

class EngineWitemTcpTest : public SerdTcpTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  bool UseTestService() const override { return true; }

  void DeleteRows() override {
    serdtcp::DeleteServerRows(conn_, N().svr, {"procs", "act", "trans", "prtcp", "witem", "deadline", "rlvntdata",
                                               "attach", "mdata", "cond", "procapp", "actapp", "excpt", "actloop",
                                               "witemapp", "witemti", "cmnt", "fldrlist", "fldrmemberlist", "id", "auditinfo",
                                               "appcheckout", "queuewitem", "roadhold"});
    serdtcp::DeleteMembers(conn_, {N().ann, N().bob, N().cy});
  }

  // Ann may complete, modify and view items of the folder; Bob only view;
  // Cy holds no right on it.
  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann", n.annKey, "D1");
    serdtcp::PutMember(conn_, n.svr, n.bob, "Bob", n.bobKey, "D1");
    serdtcp::PutMember(conn_, n.svr, n.cy, "Cy", n.cyKey, "D2");
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values (" + s + ", " + D(kFldr) +
         ", 'I', 'N', 'f', 0)");
    Right(n.ann, AUTHID_ITEM_COMPLETE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW);
    Right(n.bob, AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW);
  }
  void Right(const std::string& who, ULONG bits) {
    Exec("delete from fldrmemberlist where svrid = '" + N().svr + "' and memberid = '" + who + "'");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('" + N().svr + "', " + D(kFldr) +
         ", '" + who + "', 'U', " + D(bits) + ")");
  }

  // Activity 1 a person activity with one open item (11) per member given,
  // activity 2 a person activity of Bob not yet reached, one transition.
  void Instance(std::uint32_t proc, std::initializer_list<std::string> members, const char* transType = "N") {
    const std::string key = "'" + N().svr + "', " + D(proc);
    Exec("insert into procs (svrid, procid, name, state, instfldrid, archivefldrid, creator, urgent) values (" + key +
         ", 'p', 'R', " + D(kFldr) + ", " + D(kFldr) + ", '" + N().ann + "', 'F')");
    Exec("insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values (" + key +
         ", 1, 'a1', 'P', 'R', 'R', 'A', '" + transType + "'), (" + key + ", 2, 'a2', 'P', 'N', 'N', 'A', 'N')");
    Exec("insert into trans (svrid, procid, transseq, type, state, fromnode, tonode, loopcnt) values (" + key +
         ", 1, 'N', 'N', 1, 2, 0)");
    Exec("insert into prtcp (svrid, procid, actseq, prtcpseq, type, assignrule, prtcp, disporder, useflag) values (" +
         key + ", 2, 1, 'U', 'O', '" + N().bob + "', 0, 'F')");
    // The process's counter stands above the items of the fixture.
    Exec("insert into id (svrid, keystr, lastid) values ('" + N().svr + "', '" + D(proc) + "', 100)");
    std::uint32_t seq = 10, prtcp = 0;
    for (const std::string& m : members) {
      Exec("insert into prtcp (svrid, procid, actseq, prtcpseq, type, assignrule, prtcp, disporder, useflag) values (" +
           key + ", 1, " + D(++prtcp) + ", 'U', 'O', '" + m + "', 0, 'F')");
      Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr) values (" + key +
           ", " + D(++seq) + ", 1, 'I', '" + m + "', 'U', '0000000000')");
    }
  }

  // A synchronous completion (test command 97600: the item marked in a
  // unit of work of its own, then completed); the acknowledgement.
  int Complete(const Identity& id, std::uint32_t proc, std::uint32_t witem, std::uint32_t mode = kCmplt,
               std::uint32_t response = 0, const std::string& statements = "", const std::string& cmnt = "") {
    return serdtcp::Test(port_, 97600, id,
                         {U(proc), U(1), U(witem), U(mode), U(response), S(statements), U(cmnt.empty() ? 0u : 1u)},
                         dir_.path(), cmnt.empty() ? std::vector<std::string>{} : std::vector<std::string>{cmnt})
        .ack;
  }
  // Recovers a marked work item (96167); the acknowledgement.
  int Recover(const Identity& id, std::uint32_t proc, std::uint32_t act, std::uint32_t witem) {
    return Engine(96167, id, {U(proc), U(act), U(witem)}).ack;
  }
  // Changes the item's comments from the record set (96220); the
  // acknowledgement.
  int Comment(const Identity& id, std::uint32_t proc, std::uint32_t witem, const std::string& file) {
    return Engine(96220, id, {U(proc), U(witem), U(1)}, {{true, file}}).ack;
  }

  // A comment record-set file: rows of (cmntseq, contents, status letter:
  // 'A' added, 'U' changed, 'D' deleted), each naming the server, process
  // and work item given (by default another server's).
  std::string CmntFile(const std::vector<std::tuple<std::uint32_t, std::string, char>>& rows,
                       const std::string& svr = "QZOTHER001", std::uint32_t proc = 1, std::uint32_t witem = 0) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    EXPECT_EQ(conn_.Execute("select * from cmnt where 1 = 0", &n, &rs), 0u);
    CEData data(nullptr, "Cmnt");
    data.SetDRecordSet(rs);
    for (const auto& [seq, text, status] : rows) {
      EXPECT_EQ(rs->AddNew(), 0u);
      EXPECT_EQ(data.ModRecordByCurPos(0, "CmntSeq", D(seq).c_str(), "GetType", "C", "Contents", text.c_str(),
                                       "SvrID", svr.c_str(), "ProcID", D(proc).c_str(), nullptr),
                0u);
      if (witem != 0) {
        EXPECT_EQ(data.ModRecordByCurPos(0, "WitemSeq", D(witem).c_str(), nullptr), 0u);
      }
      if (status != 'A') {
        EXPECT_EQ(rs->SetCurrentStatus(status == 'U' ? qgEditUpdate : qgEditDelete), 0u);
      }
    }
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(rs->Save(saved), 0u);
    const std::string out = dir_.file("cmnt_" + std::to_string(++files_) + ".rs");
    fs::rename(saved, out);
    return out;
  }

  std::string Where(std::uint32_t proc) { return " where svrid = '" + N().svr + "' and procid = " + D(proc); }
  std::string Items(std::uint32_t proc, const std::string& cols) {
    std::string expr, rest = cols + ",";
    for (std::size_t at = rest.find(','); at != std::string::npos; at = rest.find(',')) {
      std::string col = rest.substr(0, at);
      rest = rest.substr(at + 1);
      col.erase(0, col.find_first_not_of(' '));
      expr += std::string(expr.empty() ? "" : " || '|' || ") + "coalesce(" + col + "::text, '')";
    }
    return One("select string_agg(" + expr + ", ';' order by witemseq) from witem" + Where(proc));
  }

  int files_ = 0;
};

// The main road over TCP: the item is marked and completed, the activity
// completes and routing gives Bob his item; the same request again is
// refused by the mark (4031) and changes nothing.
TEST_F(EngineWitemTcpTest, CompletionRoutesToTheNextPerson) {
  Instance(701, {N().ann});
  ASSERT_EQ(Complete(Ann(), 701, 11, kCmplt, 3), 0) << Output();
  EXPECT_EQ(Items(701, "witemseq, actseq, state, prtcp, respseq, cmpltusr, onasync"),
            "11|1|C|" + N().ann + "|3|" + N().ann + "|F;101|2|I|" + N().bob + "|0|0000000000|F");
  EXPECT_EQ(One("select string_agg(actseq || state, ' ' order by actseq) from act" + Where(701)), "1C 2R");
  EXPECT_EQ(Complete(Ann(), 701, 11), static_cast<int>(QZ_ERROR_ALREADY_PROCESS_WITEM));
  EXPECT_EQ(One("select count(*) from witem" + Where(701)), "2");
  EXPECT_EQ(One("select count(*) from auditinfo" + Where(701) + " and objtype = 'A' and event = 'C'"), "1");
}

// Refusals over TCP, each with what it leaves: no session, a member who
// is no participant (the mark stays until recovered), raw SQL text in the
// statements (the item and process marked in error), a completed item.
TEST_F(EngineWitemTcpTest, RefusalCodes) {
  EXPECT_EQ(Complete({N().svr, N().ann, N().annKey + "x"}, 711, 11), static_cast<int>(QZ_NO_SUCH_SESSION));
  struct Case {
    const char* name;
    std::uint32_t proc;
    bool asBob;
    const char* statements;
    const char* state;  // of the item before
    int ack;
    const char* after;  // state|onasync|errflag of the item
    const char* act;    // state of the activity after
  } cases[] = {
      {"not a participant", 712, true, "", "I", QZ_UNAUTHORIZED_ITEM_COMPLETE, "I|T|F", "R"},
      {"raw SQL text", 713, false, "delete from witem\v", "I", QZ_INVALID_VALUE, "I|T|T", "E"},
      {"completed already", 714, false, "", "C", QZ_ERROR_ALREADY_PROCESS_WITEM, "C|F|F", "R"},
      {"suspended", 715, false, "", "S", QZ_ERROR_ALREADY_PROCESS_WITEM, "S|F|F", "R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance(c.proc, {N().ann});
    Exec("update witem set state = '" + std::string(c.state) + "', errflag = 'F'" + Where(c.proc));
    EXPECT_EQ(Complete(c.asBob ? Bob() : Ann(), c.proc, 11, kCmplt, 0, c.statements), c.ack) << Output();
    EXPECT_EQ(Items(c.proc, "state, onasync, errflag"), c.after);
    EXPECT_EQ(One("select state from act" + Where(c.proc) + " and actseq = 1"), c.act);
    EXPECT_EQ(One("select count(*) from witem" + Where(c.proc)), "1");
  }
}

// A marked item stays marked until recovered: the participant's own
// completion is refused by the mark, recovery clears it once (a second
// recovery finds nothing marked), then the completion goes through.
TEST_F(EngineWitemTcpTest, RecoverClearsTheMark) {
  Instance(721, {N().ann});
  EXPECT_EQ(Complete(Bob(), 721, 11), static_cast<int>(QZ_UNAUTHORIZED_ITEM_COMPLETE));
  EXPECT_EQ(Complete(Ann(), 721, 11), static_cast<int>(QZ_ERROR_ALREADY_PROCESS_WITEM));
  EXPECT_EQ(Recover(Ann(), 721, 1, 11), 0) << Output();
  EXPECT_EQ(Items(721, "state, onasync"), "I|F");
  EXPECT_EQ(Recover(Ann(), 721, 1, 11), static_cast<int>(QZ_ERROR_ALREADY_PROCESS_WITEM));
  EXPECT_EQ(Recover(Ann(), 721, 1, 99), static_cast<int>(QZ_ERROR_INVALID_WITEMSEQ));
  EXPECT_EQ(Complete(Ann(), 721, 11), 0) << Output();
  EXPECT_EQ(Items(721, "witemseq, state, onasync"), "11|C|F;101|I|F");
  EXPECT_EQ(Recover(Ann(), 721, 1, 11), static_cast<int>(QZ_ERROR_ALREADY_PROCESS_WITEM));
}

// Partial completion keeps the item open with the response and the member
// and clears the mark, so the next partial completion goes through too;
// its comment is stored under this server and process whatever the file
// said.
TEST_F(EngineWitemTcpTest, PartialCompletionWithComment) {
  Instance(731, {N().ann});
  const std::string cmnt = CmntFile({{1, "half done", 'A'}});
  ASSERT_EQ(Complete(Ann(), 731, 11, kPartial, 7, "", cmnt), 0) << Output();
  EXPECT_EQ(Items(731, "state, respseq, cmpltusr, onasync"), "I|7|" + N().ann + "|F");
  ASSERT_EQ(Complete(Ann(), 731, 11, kPartial, 9), 0) << Output();
  EXPECT_EQ(Items(731, "state, respseq, onasync"), "I|9|F");
  EXPECT_EQ(One("select witemseq || '|' || contents || '|' || creator from cmnt" + Where(731)),
            "11|half done|" + N().ann);
  EXPECT_EQ(One("select count(*) from cmnt where svrid = 'QZOTHER001'"), "0");
  EXPECT_EQ(One("select state from act" + Where(731) + " and actseq = 1"), "R");
}

// Comments: Ann adds two and changes one; Bob, without the modify right,
// is refused and nothing changes.
TEST_F(EngineWitemTcpTest, CommentChanges) {
  Instance(741, {N().ann});
  ASSERT_EQ(Comment(Ann(), 741, 11, CmntFile({{1, "first", 'A'}, {2, "second", 'A'}}, N().svr, 741, 11)), 0)
      << Output();
  const std::string rows = "select string_agg(contents || '|' || creator, ';' order by cmntseq) from cmnt" + Where(741);
  EXPECT_EQ(One(rows), "first|" + N().ann + ";second|" + N().ann);
  const std::string first = One("select min(cmntseq) from cmnt" + Where(741));
  const std::uint32_t seq = static_cast<std::uint32_t>(std::stoul(first));
  ASSERT_EQ(Comment(Ann(), 741, 11, CmntFile({{seq, "first, revised", 'U'}}, N().svr, 741, 11)), 0) << Output();
  EXPECT_EQ(One(rows), "first, revised|" + N().ann + ";second|" + N().ann);
  EXPECT_EQ(Comment(Bob(), 741, 11, CmntFile({{seq, "Bob was here", 'U'}}, N().svr, 741, 11)),
            static_cast<int>(QZ_UNAUTHORIZED_ITEM_MODIFY));
  EXPECT_EQ(One(rows), "first, revised|" + N().ann + ";second|" + N().ann);
  EXPECT_EQ(One("select string_agg(event, '' order by execseq) from auditinfo" + Where(741) + " and objtype = 'C'"),
            "IIM");
}

// Two clients complete one item at once, many rounds: exactly one wins,
// the other is refused by the mark (4031); the activity completes once
// and Bob gets one item.
TEST_F(EngineWitemTcpTest, TwoClientsCompleteOneItem) {
  for (std::uint32_t round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::uint32_t proc = 800 + round;
    Instance(proc, {N().ann});
    int one = -1, two = -1;
    std::thread t1([&] { one = Complete(Ann(), proc, 11); });
    std::thread t2([&] { two = Complete(Ann(), proc, 11); });
    t1.join();
    t2.join();
    std::vector<int> acks = {one, two};
    std::sort(acks.begin(), acks.end());
    ASSERT_EQ(acks, (std::vector<int>{0, static_cast<int>(QZ_ERROR_ALREADY_PROCESS_WITEM)})) << Output();
    ASSERT_EQ(Items(proc, "actseq, state, errflag"), "1|C|F;2|I|F");
    ASSERT_EQ(One("select count(*) from auditinfo" + Where(proc) + " and objtype = 'A' and event = 'C'"), "1");
  }
}

// Eight clients complete items of instances of their own at once on the
// fixture's six adapter sessions: a completion holds its own session and at
// most one more at a time (the new item's id), so every one of them ends
// and none waits on the others for a session (with a session of its own
// for the instance's run lock, they took the pool and waited on each other
// until the clients gave up). Eight, so that their channels (two each) and
// those of the four after-commit notice workers stay within the adapter's
// bound of 20 channels at once.
TEST_F(EngineWitemTcpTest, ManyClientsCompleteAtOnceOnAFewSessions) {
  constexpr std::uint32_t kClients = 8;
  for (std::uint32_t round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::uint32_t first = 900 + round * kClients;
    for (std::uint32_t c = 0; c < kClients; ++c) Instance(first + c, {N().ann});
    std::vector<int> acks(kClients, -1);
    std::vector<std::thread> clients;
    for (std::uint32_t c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] { acks[c] = Complete(Ann(), first + c, 11); });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(acks, std::vector<int>(kClients, 0)) << Output();
    // Bob's notice of each new item (taken, so that the listener's queue
    // stays short).
    EXPECT_EQ(listener_.Records(kClients).size(), kClients);
    for (std::uint32_t c = 0; c < kClients; ++c) EXPECT_EQ(Items(first + c, "actseq, state, errflag"), "1|C|F;2|I|F");
  }
}

// Ids that are not there are neither refused nor done: each command, asked
// of a process id that does not exist, of an instance that archiving moved
// away (its rows gone from this database), of an item another member may
// not touch, of a finished item and of an item the process does not have
// (asked by Ann, and by Cy who may not see the process), answers the code
// of its own case.
TEST_F(EngineWitemTcpTest, MissingIdsAnswerTheirNotFoundCodes) {
  using serdtest::U32;
  const std::string none = U32(0);  // an empty LPULONG
  // Requests by process and work item; Ann's open item 11 is in activity 1
  // with its form 1.
  struct Command {
    const char* name;
    std::uint32_t code;
    std::function<std::vector<serdtcp::Item>(std::uint32_t, std::uint32_t)> items;
    std::string tail;
    bool withServerID;
  };
  const Command commands[] = {
      {"96174 info", 96174, [](auto p, auto w) { return std::vector<serdtcp::Item>{U(p), U(w), U(0), U(0)}; }, "",
       false},
      {"96174 info, first opening", 96174,
       [](auto p, auto w) { return std::vector<serdtcp::Item>{U(p), U(w), U(0), U(1)}; }, "", false},
      {"96160 complete", 96160,
       [](auto p, auto w) {
         return std::vector<serdtcp::Item>{U(0), U(1), U(p), U(1), U(w), U(0), U(kCmplt), U(0), U(0)};
       },
       none + U32(0) + U32(0) + none + U32(0) + U32(0) + U32(0) + serdtest::Str("") + U32(0) + U32(0), true},
      {"96161 queued completion", 96161,
       [](auto p, auto w) {
         return std::vector<serdtcp::Item>{U(0), U(1), U(p), U(1), U(w), U(0), U(kCmplt), U(0), U(0)};
       },
       none + U32(0) + U32(0) + none + U32(0) + U32(0) + U32(0) + serdtest::Str("") + U32(0) + U32(0), true},
      {"96164 set start", 96164, [](auto p, auto w) { return std::vector<serdtcp::Item>{U(p), U(0), U(w)}; }, "",
       true},
      {"96170 recall", 96170, [](auto p, auto w) { return std::vector<serdtcp::Item>{U(p), U(1), U(w)}; }, "", true},
      {"96172 reject", 96172,
       [](auto p, auto w) { return std::vector<serdtcp::Item>{U(p), U(1), U(w), U(0), U(0)}; },
       none + U32(0) + U32(0) + none + U32(0), true},
      {"96190 form take-over", 96190,
       [](auto p, auto w) { return std::vector<serdtcp::Item>{U(p), U(1), U(w), U(1), U(1), U('F')}; }, "", true},
  };
  enum Kind { kMissing, kArchived, kRefused, kFinished, kNoItem, kNoItemRefused };
  // The codes by command (in the order above) and case.
  const int want[][6] = {
      {0, 0, QZ_UNAUTHORIZED_ACCESS, 0, 0, QZ_UNAUTHORIZED_ACCESS},
      {QZ_ERROR_INVALID_WITEMSEQ, QZ_ERROR_INVALID_WITEMSEQ, QZ_UNAUTHORIZED_ACCESS, 0, QZ_ERROR_INVALID_WITEMSEQ,
       QZ_UNAUTHORIZED_ACCESS},
      {QZ_ERROR_INVALID_MSGID, QZ_ERROR_INVALID_MSGID, QZ_UNAUTHORIZED_ITEM_COMPLETE, QZ_ERROR_ALREADY_PROCESS_WITEM,
       QZ_ERROR_INVALID_WITEMSEQ, QZ_ERROR_INVALID_WITEMSEQ},
      {QZ_ERROR_INVALID_MSGID, QZ_ERROR_INVALID_MSGID, QZ_UNAUTHORIZED_ITEM_COMPLETE, QZ_ERROR_ALREADY_PROCESS_WITEM,
       QZ_ERROR_INVALID_WITEMSEQ, QZ_UNAUTHORIZED_ITEM_COMPLETE},
      {QZ_ERROR_INVALID_WITEMSEQ, QZ_ERROR_INVALID_WITEMSEQ, QZ_UNAUTHORIZED_ACCESS, 0, QZ_ERROR_INVALID_WITEMSEQ,
       QZ_ERROR_INVALID_WITEMSEQ},
      {QZ_ERROR_INVALID_MSGID, QZ_ERROR_INVALID_MSGID, QZ_UNAUTHORIZED_ACCESS, QZ_ERROR_ALREADY_FINISHED_PROCESS,
       QZ_ERROR_INVALID_WITEMSEQ, QZ_ERROR_INVALID_WITEMSEQ},
      {QZ_ERROR_INVALID_MSGID, QZ_ERROR_INVALID_MSGID, QZ_UNAUTHORIZED_ACCESS, QZ_ERROR_CANT_REJECT_INVALID_WITEMSTATE,
       QZ_ERROR_INVALID_WITEMSEQ, QZ_ERROR_INVALID_WITEMSEQ},
      {QZ_ERROR_INVALID_MSGID, QZ_ERROR_INVALID_MSGID, QZ_UNAUTHORIZED_ITEM_MODIFY, 0, QZ_ERROR_INVALID_WITEMSEQ,
       QZ_ERROR_INVALID_WITEMSEQ},
  };
  const char* kinds[] = {"does not exist", "archived away", "refused", "finished", "no such item",
                         "no such item, refused"};
  std::uint32_t next = 1600;
  for (std::size_t c = 0; c < std::size(commands); ++c) {
    const Command& cmd = commands[c];
    for (int k = kMissing; k <= kNoItemRefused; ++k) {
      SCOPED_TRACE(std::string(cmd.name) + ", " + kinds[k]);
      const std::uint32_t proc = k == kMissing ? 99999 : next++;
      if (k != kMissing) {
        Instance(proc, {N().ann});
        Exec("insert into witemapp (svrid, procid, witemseq, witemappseq, actseq, mapid, type, state) values ('" +
             N().svr + "', " + D(proc) + ", 11, 1, 1, 1, 'F', 'N')");
      }
      if (k == kArchived || k == kFinished) {
        // Ann completed the item and the instance finished.
        Exec("update witem set state = 'C', cmpltusr = '" + N().ann + "', cmpltdtime = '2024/05/02 10:00:00', "
             "startdtime = '2024/05/02 09:00:00'" + Where(proc));
        Exec("update act set state = 'C'" + Where(proc));
        Exec("update procs set state = 'C'" + Where(proc));
      }
      if (k == kArchived) {
        // What the move to the archive database leaves here: no row.
        for (const char* t : {"procs", "act", "trans", "prtcp", "witem", "witemapp"}) {
          Exec(std::string("delete from ") + t + Where(proc));
        }
      }
      const bool asCy = k == kRefused || k == kNoItemRefused;
      const std::uint32_t item = k == kNoItem || k == kNoItemRefused ? 12 : 11;
      const serdtcp::Reply r =
          Engine(cmd.code, asCy ? Cy() : Ann(), cmd.items(proc, item), {}, "", cmd.tail, cmd.withServerID);
      EXPECT_EQ(r.ack, want[c][k]) << Output();
      if (asCy) {
        // A refusal leaves the item as it was: open, unmarked, not started.
        EXPECT_EQ(Items(proc, "state, onasync, startdtime"), "I|F|");
        EXPECT_EQ(One("select count(*) from appcheckout" + Where(proc)), "0");
      }
      if (cmd.code == 96174 && r.ack == 0) {
        // The process record set: no row for an id that is not there, the
        // finished instance's row otherwise.
        ASSERT_EQ(r.files.size(), 7u);
        EXPECT_NE(r.files[0].find("QZProcesses"), std::string::npos) << r.files[0];
        EXPECT_EQ(r.files[0].find("<State>C</State>") != std::string::npos, k == kFinished) << r.files[0];
        EXPECT_EQ(r.files[0].find("<State>R</State>") != std::string::npos, k == kNoItem) << r.files[0];
        EXPECT_EQ(r.files[1].find("<State>") != std::string::npos, k == kFinished) << r.files[1];
      }
    }
  }
  // No instance and no lock appeared for the ids that are not there.
  EXPECT_EQ(One("select count(*) from procs where svrid = '" + N().svr + "' and procid = 99999"), "0");
  EXPECT_EQ(One("select count(*) from appcheckout where svrid = '" + N().svr + "' and procid = 99999"), "0");
}

}  // namespace

namespace {

// The synchronous completion command (96160) of an item of activity 1
// without files; the acknowledgement (not 0 when the server died on it).
int SyncComplete(std::uint32_t port, const std::string& dir, const Identity& id, std::uint32_t proc,
                 std::uint32_t witem) {
  using serdtest::U32;
  const std::string none = U32(0);  // an empty LPULONG
  return serdtcp::Engine(port, 96160, id, {U(0), U(1), U(proc), U(1), U(witem), U(0), U(kCmplt), U(0), U(0)}, dir, {},
                         "", none + U32(0) + U32(0) + none + U32(0) + U32(0) + U32(0) + serdtest::Str("") + U32(0) +
                             U32(0),
                         true)
      .ack;
}

class EngineRoadTest : public EngineWitemTcpTest {
 protected:
  // A database client of its own (psql) that runs the statements given,
  // then stays connected and idle until it is killed: it stands for a
  // completion whose session is alive. Its process id.
  pid_t Holder(const std::string& sql) {
    int in[2];
    if (pipe(in) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      const int out = open(dir_.file("holder.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(out, 1);
      dup2(out, 2);
      const std::string dsn = qztest::PgDsn();
      execlp("psql", "psql", dsn.c_str(), "-X", "-q", "-v", "ON_ERROR_STOP=1", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    holderIn_ = in[1];
    const std::string text = sql + "\n";
    EXPECT_EQ(write(holderIn_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return pid;
  }
  void TearDown() override {
    if (holderIn_ >= 0) close(holderIn_);
    EngineWitemTcpTest::TearDown();
  }
  int holderIn_ = -1;

  // A new server (killed, started again) with this server's row the only
  // one of table svr.
  void Restart() {
    DbRowsLock svrRows("svr_rows");
    StopServer();
    ASSERT_NO_FATAL_FAILURE(StartServer());
  }
  std::string Roads(std::uint32_t proc) {
    return One("select coalesce(string_agg(road || witemseq || '/' || actseq, ' ' order by witemseq), '') from roadhold" +
               Where(proc));
  }
  std::string Acts(std::uint32_t proc) {
    return One("select string_agg(actseq || state, ' ' order by actseq) from act" + Where(proc));
  }
  std::string ProcState(std::uint32_t proc) { return One("select state from procs" + Where(proc)); }
  std::string RoadLock(std::uint32_t proc) {
    return "(hashtext(cast('" + N().svr + "' as text) || '/road'), cast(cast(" + D(proc) +
           " as bigint)::bit(32) as integer))";
  }
};

}  // namespace

// A synchronous completion whose server worker is killed (SIGKILL) at each
// of its commit points leaves its record; the restarted worker ends it as
// the completion's own failure would have: cut off before the item's state
// committed (after the mark, after the user's data), the item is open and
// unmarked again and its next completion routes on; cut off after it, the
// activity, the item and the instance are marked in error (1299) and the
// administrator's completion of the activity routes on from there. Nothing
// is left blocked (4031) and no record stays.
TEST_F(EngineRoadTest, ACompletionCutOffAtEachCommitIsEndedByTheRestartedWorker) {
  struct Case {
    const char* stop;
    std::uint32_t proc;
    bool itemDone;
  } const cases[] = {{"witem_marked", 731, false}, {"engine_split", 732, false}, {"witem_completed", 733, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stop);
    Instance(k.proc, {N().ann});
    {
      // The new worker reads this server's row of table svr when it starts.
      DbRowsLock svrRows("svr_rows");
      serdtcp::PutServerRow(conn_, N().svr, listener_.base());
      const std::string stop = dir_.file(std::string("_QZSTOP_") + k.stop);
      qztest::WriteFile(stop, "once");
      EXPECT_NE(SyncComplete(port_, dir_.path(), Ann(), k.proc, 11), 0);
      EXPECT_FALSE(fs::exists(stop)) << "the stop point was not reached";
      ASSERT_TRUE(qztest::WaitFor([&] { return Answers(); }, std::chrono::seconds(30))) << Output();
    }
    // The new worker's recovery runs at its start, and again every 30 s
    // until the adapter has ended the dead worker's session.
    ASSERT_TRUE(qztest::WaitFor([&] { return Roads(k.proc).empty(); }, std::chrono::seconds(150))) << Output();
    if (!k.itemDone) {
      EXPECT_EQ(Items(k.proc, "witemseq, state, onasync, errflag"), "11|I|F|F");
      EXPECT_EQ(Acts(k.proc), "1R 2N");
      EXPECT_EQ(ProcState(k.proc), "R");
      EXPECT_EQ(SyncComplete(port_, dir_.path(), Ann(), k.proc, 11), 0) << Output();
    } else {
      EXPECT_EQ(Items(k.proc, "witemseq, state, onasync, errflag"), "11|C|F|T");
      EXPECT_EQ(Acts(k.proc), "1E 2N");
      EXPECT_EQ(ProcState(k.proc), "E");
      EXPECT_EQ(One("select count(*) from auditinfo" + Where(k.proc) + " and event = 'E'"), "1");
      EXPECT_EQ(SyncComplete(port_, dir_.path(), Ann(), k.proc, 11), static_cast<int>(QZ_ERROR_ALREADY_PROCESS_WITEM));
      // The administrator's road on from an activity in error.
      EXPECT_EQ(Engine(96200, Ann(), {U(k.proc), U(1), U(0), U(0), U(0)}, {}, "", serdtest::U32(0)).ack, 0)
          << Output();
    }
    EXPECT_EQ(Items(k.proc, "witemseq, state, onasync"), std::string("11|C|F;101|I|F"));
    EXPECT_EQ(Acts(k.proc), "1C 2R");
    EXPECT_EQ(Roads(k.proc), "");
  }
}

// A synchronous completion that fails because its database session was
// lost (a test point fails it with the channel's ECONNRESET) marks
// nothing in error: the unit rolled back, the answer is the code, and its
// record is left to the recovery of the running server, which clears the
// mark once the session has gone back; the item then completes.
TEST_F(EngineRoadTest, ACompletionThatLostItsDatabaseIsLeftToTheRecovery) {
  Instance(761, {N().ann});
  const std::string fault = dir_.file("_QZFAULT_witem_lostdb");
  qztest::WriteFile(fault, "");
  EXPECT_EQ(SyncComplete(port_, dir_.path(), Ann(), 761, 11), 104) << Output();
  EXPECT_FALSE(fs::exists(fault)) << "the fault point was not reached";
  EXPECT_EQ(ProcState(761), "R");
  EXPECT_EQ(One("select count(*) from auditinfo" + Where(761) + " and event = 'E'"), "0");
  ASSERT_TRUE(qztest::WaitFor([&] { return Roads(761).empty(); }, std::chrono::seconds(90))) << Output();
  EXPECT_EQ(Items(761, "witemseq, state, onasync, errflag"), "11|I|F|F");
  EXPECT_EQ(Acts(761), "1R 2N");
  EXPECT_EQ(SyncComplete(port_, dir_.path(), Ann(), 761, 11), 0) << Output();
  EXPECT_EQ(Acts(761), "1C 2R");
}

// The administrator's completion of an activity (96200) whose server
// worker is killed after the activity's completion committed, before the
// next activity is reached: the restarted worker marks the activity and
// the instance in error (1299) instead of leaving a running instance with
// no activity running; the same command again routes on from there.
TEST_F(EngineRoadTest, AnActivityCompletionCutOffIsMarkedInErrorAndGoesOnFromThere) {
  Instance(751, {N().ann});
  {
    DbRowsLock svrRows("svr_rows");
    serdtcp::PutServerRow(conn_, N().svr, listener_.base());
    const std::string stop = dir_.file("_QZSTOP_engine_split");
    qztest::WriteFile(stop, "once");
    EXPECT_NE(Engine(96200, Ann(), {U(751), U(1), U(0), U(0), U(0)}, {}, "", serdtest::U32(0)).ack, 0);
    EXPECT_FALSE(fs::exists(stop)) << "the stop point was not reached";
    ASSERT_TRUE(qztest::WaitFor([&] { return Answers(); }, std::chrono::seconds(30))) << Output();
  }
  ASSERT_TRUE(qztest::WaitFor([&] { return Roads(751).empty(); }, std::chrono::seconds(150))) << Output();
  EXPECT_EQ(Acts(751), "1E 2N");
  EXPECT_EQ(ProcState(751), "E");
  EXPECT_EQ(One("select count(*) from auditinfo" + Where(751) + " and objtype = 'A' and event = 'E'"), "1");
  EXPECT_EQ(Engine(96200, Ann(), {U(751), U(1), U(0), U(0), U(0)}, {}, "", serdtest::U32(0)).ack, 0) << Output();
  EXPECT_EQ(Acts(751), "1C 2R");
  EXPECT_EQ(Items(751, "witemseq, actseq, state"), "11|1|D;101|2|I");
  EXPECT_EQ(Roads(751), "");
}

// A record whose completion's session is alive (a client of its own holds
// the road lock, as a completion still running does) keeps its mark across
// a restart of the server; once that session dies (as with an adapter
// worker killed or the database restarted under a running server), the
// running server's recovery ends it without a restart. A queued
// completion's mark has no record and stays; a record of an instance that
// has finished goes without marking anything.
TEST_F(EngineRoadTest, OnlyRecordsWhoseSessionIsGoneAreEnded) {
  Instance(741, {N().ann});
  Instance(742, {N().ann});
  Instance(743, {N().ann});
  const pid_t holder = Holder("select pg_advisory_lock_shared" + RoadLock(741) +
                              ";\nupdate witem set onasync = 'T'" + Where(741) +
                              ";\ninsert into roadhold (svrid, procid, road, witemseq, actseq) values ('" + N().svr +
                              "', 741, 'W', 11, 1);");
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(qztest::WaitFor([&] { return Roads(741) == "W11/1"; }, std::chrono::seconds(30)))
      << qztest::ReadFile(dir_.file("holder.out"));
  const serdtcp::Reply queued =
      Engine(96161, Ann(), {U(0), U(1), U(742), U(1), U(11), U(0), U(kCmplt), U(0), U(0)}, {}, "",
             serdtest::U32(0) + serdtest::U32(0) + serdtest::U32(0) + serdtest::U32(0) + serdtest::U32(0) +
                 serdtest::U32(0) + serdtest::U32(0) + serdtest::Str("") + serdtest::U32(0) + serdtest::U32(0));
  ASSERT_EQ(queued.ack, 0) << Output();
  Exec("update procs set state = 'C'" + Where(743));
  Exec("update witem set onasync = 'T'" + Where(743));
  Exec("insert into roadhold (svrid, procid, road, witemseq, actseq) values ('" + N().svr + "', 743, 'W', 11, 1)");
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_TRUE(qztest::WaitFor([&] { return Roads(743).empty(); }, std::chrono::seconds(60))) << Output();
  EXPECT_EQ(ProcState(743), "C");
  EXPECT_EQ(Items(743, "state, onasync, errflag"), "I|F|F");
  EXPECT_EQ(Roads(741), "W11/1");
  EXPECT_EQ(Items(741, "state, onasync"), "I|T");
  EXPECT_EQ(Items(742, "state, onasync"), "I|T");
  EXPECT_EQ(SyncComplete(port_, dir_.path(), Ann(), 741, 11), static_cast<int>(QZ_ERROR_ALREADY_PROCESS_WITEM));
  EXPECT_EQ(SyncComplete(port_, dir_.path(), Ann(), 742, 11), static_cast<int>(QZ_ERROR_ALREADY_PROCESS_WITEM));
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  int status = 0;
  EXPECT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(qztest::WaitFor([&] { return Roads(741).empty(); }, std::chrono::seconds(90))) << Output();
  EXPECT_EQ(Items(741, "state, onasync, errflag"), "I|F|F");
  EXPECT_EQ(SyncComplete(port_, dir_.path(), Ann(), 741, 11), 0) << Output();
  EXPECT_EQ(Items(741, "witemseq, state, onasync"), "11|C|F;101|I|F");
  EXPECT_EQ(Items(742, "state, onasync"), "I|T");
}
