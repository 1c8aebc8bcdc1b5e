// The work-item action commands (96163-96168, 96170, 96172) through a real
// qzserd (bin/testsvc/qzserd with QZ_TESTSVC_ENGINE: the whole server with
// the engine service) on the real adapter and PostgreSQL, driven over TCP:
// requests built by hand and replies byte for byte, each command's main
// path and refusals on real rows, the notifications of reject and recall
// at the clients' address, and no temporary file left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "noty_listener.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using serdtest::Str;
using serdtest::U32;

using Names = serdtest::MemberNames;
const Names& Nm() {
  static const Names n = serdtest::MakeMemberNames('W');
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }
std::string Key(const std::string& member) { return "WS" + member + "session"; }
using serdtcp::Listing;

constexpr std::uint32_t kFldr = 43;

// The reply forms of these commands: acknowledgement 0 or a failure before
// the engine, each followed by a message holding the empty protocol
// string; an engine failure is the acknowledgement alone.
std::string Done() { return U32(0) + U32(8) + U32(0) + U32(0); }
std::string Early(std::uint32_t code) { return U32(code) + U32(8) + U32(0) + U32(0); }
std::string Alone(std::uint32_t code) { return U32(code); }
// A map-id list on the wire: count, then (when not empty) the block's size
// and the ids.
std::string Ids(const std::vector<std::uint32_t>& ids) {
  if (ids.empty()) return U32(0);
  std::string out = U32(static_cast<std::uint32_t>(ids.size())) + U32(static_cast<std::uint32_t>(ids.size() * 4));
  for (std::uint32_t v : ids) out += U32(v);
  return out;
}

class EngineWitemActTest : public SerdTcpTest {
 protected:
  std::string ServerID() const override { return Nm().svr; }
  bool UseTestService() const override { return true; }

  std::string Rows(const std::string& sql) {
    return One("select coalesce(string_agg(r, ';'), '') from (" + sql + ") as q(r)");
  }

  void DeleteRows() override {
    serdtcp::DeleteServerRows(conn_, Nm().svr, {"procs", "act", "prtcp", "witem", "witemti", "trans", "deadline",
                                                "actloop", "excpt", "auditinfo", "witemapp", "cmnt", "attach", "fldrlist",
                                                "fldrmemberlist", "appcheckout", "id"});
    serdtcp::DeleteMembers(conn_, {Nm().ann, Nm().bob, Nm().cy});
  }

  // Ann may view, modify, complete and forward in the folder; Cy view,
  // modify and complete; Bob view and complete only. Each has a session at
  // the loopback address, where notifications arrive.
  void Fixture() override {
    const Names& n = Nm();
    const std::string s = "'" + n.svr + "'";
    for (const auto& [id, name] : {std::pair{n.ann, "Ann"}, std::pair{n.bob, "Bob"}, std::pair{n.cy, "Cy"}}) {
      serdtcp::PutMember(conn_, n.svr, id, name, Key(id), "D1");
    }
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values (" + s + ", " + D(kFldr) +
         ", 'I', 'N', 'f', 0)");
    const ULONG base = AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW | AUTHID_ITEM_COMPLETE;
    Right(n.ann, base | AUTHID_ITEM_MODIFY | AUTHID_ITEM_FORWARD);
    Right(n.cy, base | AUTHID_ITEM_MODIFY);
    Right(n.bob, base);
  }
  void Right(const std::string& who, ULONG bits) {
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('" + Nm().svr + "', " + D(kFldr) +
         ", '" + who + "', 'U', " + D(bits) + ")");
  }

  // ---- instance rows ----
  std::string Where(std::uint32_t proc) const {
    return " where svrid = '" + Nm().svr + "' and procid = " + D(proc);
  }
  void Proc(std::uint32_t proc) {
    Exec("insert into procs (svrid, procid, name, state, instfldrid, archivefldrid, creator, urgent) values ('" +
         Nm().svr + "', " + D(proc) + ", 'p', 'R', " + D(kFldr) + ", " + D(kFldr) + ", '" + Nm().ann + "', 'F')");
  }
  void Act(std::uint32_t proc, std::uint32_t seq, const char* state, const std::string& more = "") {
    Exec("insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values ('" +
         Nm().svr + "', " + D(proc) + ", " + D(seq) + ", 'a" + D(seq) + "', 'P', '" + state + "', '" + state +
         "', 'A', 'N')");
    if (!more.empty()) Exec("update act set " + more + Where(proc) + " and actseq = " + D(seq));
  }
  void Witem(std::uint32_t proc, std::uint32_t seq, std::uint32_t act, const char* state, const std::string& prtcp,
             const std::string& more = "") {
    Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr, creationdtime, "
         "priority) values ('" +
         Nm().svr + "', " + D(proc) + ", " + D(seq) + ", " + D(act) + ", '" + state + "', '" + prtcp +
         "', 'U', '0000000000', '2026/01/02 03:04:05', 7)");
    if (!more.empty()) Exec("update witem set " + more + Where(proc) + " and witemseq = " + D(seq));
  }
  void Track(std::uint32_t proc, std::uint32_t witem, std::uint32_t from, std::uint32_t act) {
    Exec("insert into witemti (svrid, procid, witemseq, fromseq, state, actseq, dtime) values ('" + Nm().svr + "', " +
         D(proc) + ", " + D(witem) + ", " + D(from) + ", 'N', " + D(act) + ", '2026/01/02 03:04:05')");
  }
  void Trans(std::uint32_t proc, std::uint32_t seq, std::uint32_t from, std::uint32_t to) {
    Exec("insert into trans (svrid, procid, transseq, type, state, fromnode, tonode) values ('" + Nm().svr + "', " +
         D(proc) + ", " + D(seq) + ", 'N', 'C', " + D(from) + ", " + D(to) + ")");
  }
  void Deadline(std::uint32_t proc, std::uint32_t seq, std::uint32_t act, std::uint32_t witem) {
    Exec("insert into deadline (svrid, procid, deadlineseq, resptype, actseq, witemseq) values ('" + Nm().svr + "', " +
         D(proc) + ", " + D(seq) + ", 'N', " + D(act) + ", " + D(witem) + ")");
  }
  void Excpt(std::uint32_t proc) {
    Exec("insert into excpt (svrid, procid, excptseq, actseq, type, resptype) values ('" + Nm().svr + "', " + D(proc) +
         ", 1, 1, 'D', 'N')");
  }
  // Bob completed 11 (activity 1), which made 21 for Ann (activity 2) and
  // 31 for Cy (activity 3).
  void RejectFixture(std::uint32_t proc) {
    const Names& n = Nm();
    Proc(proc);
    Act(proc, 1, "C", "loopcnt = 1, cmpltcnt = 1, deadlinetype = 'H', deadline = 2");
    Act(proc, 2, "R", "actinfo = 2, jointype = 'X', loopcnt = 2, startdtime = '2026/01/02 03:04:05'");
    Act(proc, 3, "R", "actinfo = 2, loopcnt = 1");
    Trans(proc, 1, 1, 2);
    Trans(proc, 2, 1, 3);
    Witem(proc, 11, 1, "C", n.bob,
          "cmpltusr = '" + n.bob + "', cmpltusrname = 'Bob', loopcnt = 1, calmemberid = 'NoCalendar', deadline = 2");
    Witem(proc, 21, 2, "I", n.ann, "loopcnt = 2");
    Witem(proc, 31, 3, "I", n.cy);
    Track(proc, 21, 11, 2);
    Track(proc, 31, 11, 3);
    Deadline(proc, 1, 2, 21);
    Deadline(proc, 2, 3, 31);
    Exec("insert into actloop (svrid, procid, actseq, loopcnt) values ('" + n.svr + "', " + D(proc) + ", 1, 3)");
    Excpt(proc);
  }
  // Ann completed 11 and Bob 12 (activity 1); 11's completion made 21 for
  // Bob (activity 2, which was 'N' before).
  void RecallFixture(std::uint32_t proc) {
    const Names& n = Nm();
    Proc(proc);
    Act(proc, 1, "C", "loopcnt = 1, cmpltcnt = 1, deadlinetype = 'H', deadline = 2");
    Act(proc, 2, "R", "prestate = 'N'");
    Trans(proc, 1, 1, 2);
    Witem(proc, 11, 1, "C", n.ann,
          "cmpltusr = '" + n.ann + "', cmpltusrname = 'Ann', loopcnt = 1, calmemberid = 'NoCalendar', deadline = 2");
    Witem(proc, 12, 1, "C", n.bob, "cmpltusr = '" + n.bob + "', loopcnt = 1");
    Witem(proc, 21, 2, "I", n.bob);
    Track(proc, 21, 11, 2);
    Deadline(proc, 1, 2, 21);
    Excpt(proc);
  }
  std::string Items(std::uint32_t proc, const std::string& cols) {
    std::string expr;
    std::size_t from = 0;
    for (std::size_t end; from <= cols.size(); from = end + 1) {
      end = cols.find(',', from);
      if (end == std::string::npos) end = cols.size();
      const std::string col = cols.substr(from, end - from);
      expr += (expr.empty() ? "" : " || '|' || ") + std::string("coalesce((") + col + ")::text, '-')";
    }
    return Rows("select " + expr + " from witem" + Where(proc) + " order by witemseq");
  }
  // Everything a refused command must leave as it was.
  std::string Snapshot(std::uint32_t proc) {
    std::string out;
    for (const char* t : {"witem", "witemti", "deadline", "auditinfo", "cmnt"}) {
      out += One("select count(*) from " + std::string(t) + Where(proc)) + ",";
    }
    return out + Items(proc, "witemseq, state, prtcp, priority, startdtime, onasync, loopcnt") + "/" +
           Rows("select actseq || ':' || state from act" + Where(proc) + " order by actseq");
  }

  // The request of a command built by hand: the member's session block
  // (its own key unless one is given), this server's id, then the payload.
  std::string Request(std::uint32_t cmd, const std::string& member, const std::string& payload,
                      const std::string& key = "") {
    return serdtest::Request(cmd, Str(key.empty() ? Key(member) : key) + Str(member) + Str(Nm().svr) + payload);
  }
  // A command of numbers only, answered as raw bytes.
  std::string Send(std::uint32_t cmd, const std::string& member, const std::vector<std::uint32_t>& numbers,
                   const std::string& key = "") {
    std::string payload;
    for (std::uint32_t v : numbers) payload += U32(v);
    return serdtest::Exchange(port_, Request(cmd, member, payload, key));
  }
  // A command whose files follow the message (each compressed, or plain
  // when its letter is 'R'), answered as raw bytes.
  std::string SendWithFiles(std::uint32_t cmd, const std::string& member, const std::string& payload,
                            const std::vector<std::pair<char, std::string>>& files) {
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    if (!net) return "refused";
    const std::string bytes = Request(cmd, member, payload);
    int s = net->m_pSocket->s;
    if (write(s, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return "short write";
    for (const auto& [letter, path] : files) {
      if ((letter == 'R' ? net->SendFile(path.c_str()) : net->SendFileCompress(path.c_str())) != 0) {
        return "file not sent";
      }
    }
    shutdown(s, SHUT_WR);
    std::string out;
    char buf[4096];
    for (ssize_t got; (got = read(s, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(got));
    net->SocketClose();
    return out;
  }
  // The payload of a reject: the three numbers and the file flags, counts
  // and map ids.
  static std::string RejectItems(std::uint32_t proc, std::uint32_t act, std::uint32_t witem, std::uint32_t appFlag,
                                 const std::vector<std::uint32_t>& appIds, std::uint32_t appCnt,
                                 std::uint32_t cmntFlag) {
    return U32(proc) + U32(act) + U32(witem) + U32(appFlag) + U32(appCnt) + Ids(appIds) + U32(0) + U32(0) + Ids({}) +
           U32(cmntFlag);
  }

  // A record-set file of a table's rows selected by sql, changed by edit
  // and saved under a name of this test's directory.
  std::string RSFile(const std::string& sql, const char* object,
                     const std::function<void(CDRecordSet*, CEData*)>& edit) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    EXPECT_EQ(conn_.Execute(sql.c_str(), &n, &rs), 0u);
    CEData data(nullptr, object);
    data.SetDRecordSet(rs);
    edit(rs, &data);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(rs->Save(saved), 0u);
    const std::string out = dir_.file("rs_" + std::to_string(++files_) + ".xml");
    fs::rename(saved, out);
    return out;
  }
  // How many files under the home directory (shared by the test programs)
  // hold exactly this text; they are removed.
  int TakeStored(const std::string& text) {
    std::vector<fs::path> found;
    for (const auto& f : fs::recursive_directory_iterator(home_, fs::directory_options::skip_permission_denied)) {
      if (f.is_regular_file() && f.file_size() == text.size() && qztest::ReadFile(f.path().string()) == text) {
        found.push_back(f.path());
      }
    }
    for (const fs::path& f : found) fs::remove(f);
    return static_cast<int>(found.size());
  }
  // A comment record set with one new comment.
  std::string CmntFile(const std::string& text) {
    return RSFile("select * from cmnt where 1 = 0", "Cmnt", [&](CDRecordSet* rs, CEData* data) {
      EXPECT_EQ(rs->AddNew(), 0u);
      EXPECT_EQ(data->ModRecordByCurPos(0, "CmntSeq", "1", "GetType", "C", "Contents", text.c_str(), "SvrID",
                                        Nm().svr.c_str(), "ProcID", "1", nullptr),
                0u);
    });
  }
  // The stored row of a work item with one column changed.
  std::string WitemFile(std::uint32_t proc, std::uint32_t witem, const char* col, const char* value) {
    return RSFile("select * from witem" + Where(proc) + " and witemseq = " + D(witem), "Witem",
                  [&](CDRecordSet* rs, CEData* data) {
                    EXPECT_EQ(rs->MoveFirst(), 0u);
                    EXPECT_EQ(data->ModRecordByCurPos(0, col, value, nullptr), 0u);
                  });
  }

  int files_ = 0;
};

const std::uint32_t kProc = 810000 + static_cast<std::uint32_t>(getpid() % 100000) * 10;

// Requests of each layout built by hand and their replies byte for byte:
// the empty protocol string after acknowledgement 0 and after a failure
// before the engine, the acknowledgement alone after an engine failure.
TEST_F(EngineWitemActTest, RequestLayoutsAndReplyBytes) {
  const Names& n = Nm();
  const std::uint32_t p = kProc;
  Proc(p);
  Act(p, 1, "R");
  Witem(p, 11, 1, "I", n.ann);
  Witem(p, 12, 1, "I", n.ann);
  const std::set<std::string> tmpBefore = Listing(dir_.file("tmp"));
  struct Case {
    const char* name;
    std::uint32_t cmd;
    std::string member, payload, key, reply;
  } cases[] = {
      // 96164, 96167, 96170: process, activity, work item.
      {"set start, activity 0", 96164, n.ann, U32(p) + U32(0) + U32(11), "", Done()},
      {"set start again", 96164, n.ann, U32(p) + U32(0) + U32(11), "", Done()},
      {"set start, not a participant", 96164, n.bob, U32(p) + U32(1) + U32(12), "", Alone(QZ_UNAUTHORIZED_ACCESS)},
      {"recover, not marked", 96167, n.ann, U32(p) + U32(1) + U32(12), "", Alone(QZ_ERROR_ALREADY_PROCESS_WITEM)},
      {"recover without the modify right", 96167, n.bob, U32(p) + U32(1) + U32(12), "",
       Alone(QZ_UNAUTHORIZED_ITEM_MODIFY)},
      {"recall, not the completer", 96170, n.ann, U32(p) + U32(1) + U32(12), "", Alone(QZ_UNAUTHORIZED_ACCESS)},
      // 96165, 96166: process, activity.
      {"recreate without the modify right", 96165, n.bob, U32(p) + U32(1), "", Alone(QZ_UNAUTHORIZED_ITEM_MODIFY)},
      {"recreate, unknown activity", 96165, n.ann, U32(p) + U32(9), "", Alone(QZ_ERROR_INVALID_ACTSEQ)},
      {"delete without the modify right", 96166, n.bob, U32(p) + U32(1), "", Alone(QZ_UNAUTHORIZED_ITEM_MODIFY)},
      {"delete, activity without items", 96166, n.ann, U32(p) + U32(9), "", Done()},
      // 96163: and the new member.
      {"forward without the right", 96163, n.bob, U32(p) + U32(1) + U32(12) + Str(n.cy), "",
       Alone(QZ_UNAUTHORIZED_ITEM_FORWARD)},
      {"forward, member id too long", 96163, n.ann, U32(p) + U32(1) + U32(12) + Str(n.cy + "X"), "",
       Early(QZ_INVALID_VALUE)},
      // 96172: the map-id list shorter than the file count is refused
      // before any file is read.
      {"reject, one map id for two files", 96172, n.ann, RejectItems(p, 1, 12, 1, {5}, 2, 0), "",
       Early(QZ_OUT_OF_RANGE)},
      {"reject, not an item a step created", 96172, n.ann, RejectItems(p, 1, 12, 0, {}, 0, 0), "",
       Alone(QZ_ERROR_CANT_REJECT_WORKITEM)},
      // The frame: a wrong session, a message cut short.
      {"wrong session", 96166, n.ann, U32(p) + U32(1), "wrong", Early(QZ_NO_SUCH_SESSION)},
      {"short message", 96164, n.ann, U32(p) + U32(1), "", Early(QZ_NET_SHORT_MESSAGE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serdtest::Exchange(port_, Request(c.cmd, c.member, c.payload, c.key)), c.reply) << Output();
  }
  // The start recorded once, from the item's own activity; everything else
  // unchanged.
  EXPECT_EQ(Items(p, "witemseq, state, startdtime is not null, onasync"), "11|I|true|F;12|I|false|F");
  EXPECT_EQ(Rows("select objtype || event || ':' || witemseq from auditinfo" + Where(p)), "WR:11");
  EXPECT_EQ(Listing(dir_.file("tmp")), tmpBefore);
}

// Reject over TCP with a form and a comment: the previous step's item goes
// back to Bob, who completed it, and the rejected item and its sibling
// close; the form's file and the comment are stored; Bob is told his item
// is back (1040) and Cy that hers was closed by Ann's reject (1045). A
// second reject of the closed item changes nothing.
TEST_F(EngineWitemActTest, RejectSendsTheWorkBackAndTellsTheMembers) {
  const Names& n = Nm();
  const std::uint32_t p = kProc + 1;
  RejectFixture(p);
  const std::set<std::string> tmpBefore = Listing(dir_.file("tmp"));
  // Bob takes no part in 21.
  std::string before = Snapshot(p);
  EXPECT_EQ(Send(96172, n.bob, {p, 2, 21, 0, 0, 0, 0, 0, 0, 0, 0}), Alone(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(Snapshot(p), before);

  // A form of 21 (map id 5) goes with the reject: its (empty) form record
  // set, the form's file, then the comment record set.
  Exec("insert into witemapp (svrid, procid, witemseq, witemappseq, mapid, procappseq, appsvrid, appid, appver, "
       "prtcp, pkitype) values ('" + n.svr + "', " + D(p) + ", 21, 1, 5, 1, '" + n.svr + "', 5, 1, '" + n.ann +
       "', 'N')");
  const std::string forms = RSFile("select * from witemapp where 1 = 0", "WitemApp", [](CDRecordSet*, CEData*) {});
  const std::string body = "form of reject " + D(p);
  const std::string form = dir_.file("form.bin");
  qztest::WriteFile(form, body);
  const std::string cmnt = CmntFile("sent back");
  ASSERT_EQ(SendWithFiles(96172, n.ann, RejectItems(p, 2, 21, 1, {5}, 1, 1), {{'O', forms}, {'R', form}, {'O', cmnt}}),
            Done())
      << Output();
  EXPECT_EQ(TakeStored(body), 1) << "the form's file is stored once under the home directory";
  EXPECT_EQ(Items(p, "witemseq, state, prtcp"), "11|I|" + n.bob + ";21|J|" + n.ann + ";31|J|" + n.cy);
  EXPECT_EQ(Rows("select actseq || ':' || state from act" + Where(p) + " order by actseq"), "1:R;2:J;3:J");
  EXPECT_EQ(Rows("select contents || '|' || creator from cmnt" + Where(p)), "sent back|" + n.ann);

  std::vector<VYNT_WORKFLOW> told = listener_.Records(2);
  ASSERT_EQ(told.size(), 2u);
  std::sort(told.begin(), told.end(), [](const auto& a, const auto& b) { return a.uwNotyType < b.uwNotyType; });
  EXPECT_EQ(told[0].uwNotyType, 1040);
  EXPECT_STREQ(told[0].szReceiverID, n.bob.c_str());
  EXPECT_EQ(told[0].ulProcID, p);
  EXPECT_EQ(told[0].ulWitemSeq, 11u);
  EXPECT_EQ(told[1].uwNotyType, 1045);
  EXPECT_STREQ(told[1].szReceiverID, n.cy.c_str());
  EXPECT_EQ(told[1].ulWitemSeq, 31u);
  EXPECT_STREQ(told[1].szRejector, n.ann.c_str());
  EXPECT_STREQ(told[1].szRejectorName, "Ann");

  before = Snapshot(p);
  EXPECT_EQ(Send(96172, n.ann, {p, 2, 21, 0, 0, 0, 0, 0, 0, 0, 0}), Alone(QZ_ERROR_CANT_REJECT_INVALID_WITEMSTATE));
  EXPECT_EQ(Snapshot(p), before);
  EXPECT_TRUE(listener_.Records(0).empty());
  // The comment record set went with the request.
  EXPECT_EQ(Listing(dir_.file("tmp")), tmpBefore);
}

// Recall over TCP: only the member who completed the item may take it back
// (2520 alone for another, nothing changed); Ann's recall reopens her item,
// recalls the follower's and tells her (1040); a second recall is refused.
TEST_F(EngineWitemActTest, RecallTakesTheItemBackAndTellsTheMember) {
  const Names& n = Nm();
  const std::uint32_t p = kProc + 2;
  RecallFixture(p);
  std::string before = Snapshot(p);
  EXPECT_EQ(Send(96170, n.bob, {p, 1, 11}), Alone(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(Snapshot(p), before);
  ASSERT_EQ(Send(96170, n.ann, {p, 1, 11}), Done()) << Output();
  EXPECT_EQ(Items(p, "witemseq, state, prtcp"), "11|I|" + n.ann + ";12|C|" + n.bob + ";21|L|" + n.bob);
  const std::vector<VYNT_WORKFLOW> told = listener_.Records(1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].uwNotyType, 1040);
  EXPECT_STREQ(told[0].szReceiverID, n.ann.c_str());
  EXPECT_EQ(told[0].ulWitemSeq, 11u);
  before = Snapshot(p);
  EXPECT_EQ(Send(96170, n.ann, {p, 1, 11}), Alone(QZ_ERROR_CANT_RECALL_NOTCOMPETED_WITEM));
  EXPECT_EQ(Snapshot(p), before);
}

// Forward, set start with a start-relative deadline, recover, recreate and
// delete on one instance over TCP.
TEST_F(EngineWitemActTest, ForwardStartRecoverRecreateDelete) {
  const Names& n = Nm();
  const std::uint32_t p = kProc + 3;
  Proc(p);
  Act(p, 1, "R");
  Act(p, 2, "R", "deadlinetype = 'V'");
  Witem(p, 11, 1, "I", n.ann);
  Witem(p, 12, 1, "I", n.ann, "onasync = 'T'");
  Witem(p, 21, 2, "I", n.ann, "deadline = 3600, calmemberid = 'NoCalendar'");
  Exec("insert into id (svrid, keystr, lastid) values ('" + n.svr + "', '" + D(p) + "', 40)");
  // Activity 2's deadline applies to each of its work items.
  Exec("insert into excpt (svrid, procid, excptseq, actseq, type, resptype) values ('" + n.svr + "', " + D(p) +
       ", 2, 2, 'D', 'N')");

  // Forward 11 to Cy: 11 is forwarded, 41 is hers.
  EXPECT_EQ(Send(96163, n.ann, {p, 1, 11}), Early(QZ_NET_SHORT_MESSAGE));
  const std::string fwd = serdtest::Exchange(port_, Request(96163, n.ann, U32(p) + U32(1) + U32(11) + Str(n.cy)));
  ASSERT_EQ(fwd, Done()) << Output();
  EXPECT_EQ(Items(p, "witemseq, state, prtcp"),
            "11|W|" + n.ann + ";12|I|" + n.ann + ";21|I|" + n.ann + ";41|I|" + n.cy);

  // Set start of 21 (activity 0: its own, whose deadline counts from the
  // start): the start, its due time and its deadline row.
  EXPECT_EQ(One("select count(*) from deadline" + Where(p) + " and witemseq = 21"), "0");
  ASSERT_EQ(Send(96164, n.ann, {p, 0, 21}), Done()) << Output();
  EXPECT_EQ(One("select (startdtime is not null) || '|' || (deadlinedtime > startdtime) from witem" + Where(p) +
                " and witemseq = 21"),
            "true|true");
  EXPECT_EQ(One("select deadlinetype || '|' || actseq || '|' || excptseq || '|' || deadline || '|' || "
                "(startdtime is not null) from deadline" + Where(p) + " and witemseq = 21"),
            "V|2|2|3600|true");

  // Recover the marked 12: refused to Bob (no modify right), then cleared
  // once.
  EXPECT_EQ(Send(96167, n.bob, {p, 1, 12}), Alone(QZ_UNAUTHORIZED_ITEM_MODIFY));
  EXPECT_EQ(One("select onasync from witem" + Where(p) + " and witemseq = 12"), "T");
  EXPECT_EQ(Send(96167, n.ann, {p, 1, 12}), Done()) << Output();
  EXPECT_EQ(One("select onasync from witem" + Where(p) + " and witemseq = 12"), "F");
  EXPECT_EQ(Send(96167, n.ann, {p, 1, 12}), Alone(QZ_ERROR_ALREADY_PROCESS_WITEM));

  // Recreate: activity 3, in error, runs again with an item for each of
  // its participant rows; its old open item ends as dead without its
  // deadline row, its completed one stays as it was.
  Act(p, 3, "E", "preerrstate = 'R'");
  Exec("insert into prtcp (svrid, procid, actseq, prtcpseq, type, prtcp, disporder) values ('" + n.svr + "', " + D(p) +
       ", 3, 1, 'U', '" + n.bob + "', 1), ('" + n.svr + "', " + D(p) + ", 3, 2, 'U', '" + n.cy + "', 2)");
  Witem(p, 31, 3, "I", n.bob);
  Witem(p, 32, 3, "C", n.cy);
  Deadline(p, 31, 3, 31);
  ASSERT_EQ(Send(96165, n.ann, {p, 3}), Done()) << Output();
  EXPECT_EQ(One("select state from act" + Where(p) + " and actseq = 3"), "R");
  EXPECT_EQ(Rows("select state || '|' || prtcp from witem" + Where(p) + " and actseq = 3 order by state, prtcp"),
            "C|" + n.cy + ";D|" + n.bob + ";I|" + n.bob + ";I|" + n.cy);
  EXPECT_EQ(One("select count(*) from deadline" + Where(p) + " and witemseq = 31"), "0");

  // Delete the items of activity 2 with their deadline rows.
  EXPECT_EQ(Send(96166, n.ann, {p, 2}), Done()) << Output();
  EXPECT_EQ(Rows("select actseq || ':' || count(*) from witem" + Where(p) + " group by actseq order by actseq"),
            "1:3;3:4");
  EXPECT_EQ(One("select count(*) from deadline" + Where(p) + " and actseq = 2"), "0");
}

// Modify through a work-item record set over TCP: a listed column is
// written; a row of another process or server (1225) or a member without
// the modify right (2510) changes nothing; the record set never stays
// behind.
TEST_F(EngineWitemActTest, ModifyWitemByRecordSet) {
  const Names& n = Nm();
  const std::uint32_t p = kProc + 4;
  Proc(p);
  Act(p, 1, "R");
  Witem(p, 11, 1, "I", n.ann);
  Proc(p + 5);
  Act(p + 5, 1, "R");
  Witem(p + 5, 11, 1, "I", n.ann);
  const std::set<std::string> tmpBefore = Listing(dir_.file("tmp"));
  struct Case {
    const char* name;
    std::string member;
    std::uint32_t fileProc;
    const char* col;
    const char* value;
    std::string reply;
    const char* after;
  } cases[] = {
      {"priority", n.ann, p, "Priority", "50", Done(), "50"},
      {"out of range", n.ann, p, "Priority", "101", Alone(QZ_OUT_OF_RANGE), "50"},
      {"row of another process", n.ann, p + 5, "Priority", "9", Alone(QZ_INVALID_VALUE), "50"},
      {"row of another server", n.ann, p, "SvrID", "QZOTHER001", Alone(QZ_INVALID_VALUE), "50"},
      {"no modify right", n.bob, p, "Priority", "9", Alone(QZ_UNAUTHORIZED_ITEM_MODIFY), "50"},
      {"as Cy", n.cy, p, "Priority", "60", Done(), "60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WitemFile(c.fileProc, 11, c.col, c.value);
    EXPECT_EQ(SendWithFiles(96168, c.member, U32(p), {{'O', file}}), c.reply) << Output();
    EXPECT_EQ(Items(p, "priority"), c.after);
    EXPECT_EQ(Items(p + 5, "priority"), "7");
  }
  EXPECT_EQ(Listing(dir_.file("tmp")), tmpBefore);
}

}  // namespace
