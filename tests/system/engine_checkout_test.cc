// The check-out commands (96190-96195) through a real qzserd
// (bin/testsvc/qzserd with QZ_TESTSVC_ENGINE: the whole server with the
// engine service) on the real adapter and PostgreSQL, driven over TCP:
// requests built by hand and replies byte for byte, locks taken, refused,
// forced, undone and released, the holder's record-set file, and two
// clients checking out one work item at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "noty_listener.h"
#include "server/dbo/db_connection.h"
#include "server/query/folder_auth.h"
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
const Names& N() {
  static const Names n = serdtest::MakeMemberNames('K');
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }
std::string Key(const std::string& member) { return "KS" + member + "session"; }
using serdtcp::Listing;

constexpr std::uint32_t kFldr = 41;
// A process id of this test process's own: a work item or instance row
// written back through a record set is found by its process id alone, so
// the cases running beside each other must not share one.
const std::uint32_t kProc = 800000 + static_cast<std::uint32_t>(getpid() % 100000);

// A reply as read: acknowledgement, whether a message followed, its
// protocol string, texts and files.
struct Reply {
  int ack = -1;
  bool message = false;
  std::string proto;
  std::vector<std::string> texts;
  std::vector<std::string> files;
};

class EngineCheckOutTest : public SerdTcpTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  bool UseTestService() const override { return true; }

  void DeleteRows() override {
    serdtcp::DeleteServerRows(conn_, N().svr, {"procs", "act", "witem", "procdef", "fldrlist", "fldrmemberlist", "appcheckout",
                                               "auditinfo"});
    serdtcp::DeleteMembers(conn_, {N().ann, N().bob, N().cy});
  }

  // Ann and Cy may modify the instances of the folder; Bob may only view.
  // Work item 11 of the instance is Ann's.
  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    for (const auto& [id, name] : {std::pair{n.ann, "Ann"}, std::pair{n.bob, "Bob"}, std::pair{n.cy, "Cy"}}) {
      serdtcp::PutMember(conn_, n.svr, id, name, Key(id), "D1");
    }
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values (" + s + ", " + D(kFldr) +
         ", 'I', 'N', 'f', 0)");
    Right(n.ann, AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW);
    Right(n.cy, AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW);
    Right(n.bob, AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW);
    const std::string key = s + ", " + D(kProc);
    Exec("insert into procs (svrid, procid, name, state, instfldrid, archivefldrid, creator, urgent) values (" + key +
         ", 'p', 'R', " + D(kFldr) + ", " + D(kFldr) + ", '" + n.ann + "', 'F')");
    Exec("insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values (" + key +
         ", 1, 'a1', 'P', 'R', 'R', 'A', 'N')");
    Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr) values (" + key +
         ", 11, 1, 'I', '" + n.ann + "', 'U', '0000000000')");
  }
  // A definition family (id kProc) of the folder: its latest operational
  // version.
  void Definition() {
    Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, envtype, isfinal, fldrsvrid, fldrid) values ('" +
         N().svr + "', " + D(kProc) + ", " + D(kProc) + ", 'd', 'O', 'T', '" + N().svr + "', " + D(kFldr) + ")");
  }
  void Right(const std::string& who, ULONG bits) {
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ('" + N().svr + "', " + D(kFldr) +
         ", '" + who + "', 'U', " + D(bits) + ")");
  }

  // Sends a command: the session block of the member (its own session key
  // unless one is given), this server's id, the numbers; reads the reply
  // (texts per "S", one compressed file per "C").
  Reply Call(std::uint32_t cmd, const std::string& member, const std::vector<std::uint32_t>& numbers,
             const std::string& key = "") {
    Reply r;
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    if (!net) return r;
    net->SendCommand(cmd);
    net->SendLPSBYTE((key.empty() ? Key(member) : key).c_str());
    net->SendLPSBYTE(member.c_str());
    net->SendLPSBYTE(N().svr.c_str());
    for (std::uint32_t v : numbers) net->SendULONG(v);
    net->RealSendData();
    r.ack = net->GetAck(0);
    if (net->RealRecvData() == 0) {
      r.message = true;
      char* text = nullptr;
      if (net->GetLPSBYTE(&text) == 0) r.proto = text != nullptr ? text : "";
      VyFree(text);
      for (char letter : r.proto) {
        if (letter == 'S') {
          char* s = nullptr;
          net->GetLPSBYTE(&s);
          r.texts.push_back(s != nullptr ? s : "");
          VyFree(s);
        } else if (letter == 'C') {
          const std::string path = dir_.file("received" + std::to_string(received_++));
          const std::uint32_t rc = net->GetFileUnCompress(path.c_str());
          r.files.push_back(rc == 0 ? qztest::ReadFile(path) : "<failed>");
          unlink(path.c_str());
        }
      }
    }
    net->SocketClose();
    return r;
  }
  Reply Proc(const std::string& member, char mode, const std::string& key = "") {
    return Call(96192, member, {kProc, static_cast<std::uint32_t>(mode)}, key);
  }
  Reply Witem(const std::string& member, char mode) {
    return Call(96191, member, {kProc, 11, static_cast<std::uint32_t>(mode)});
  }
  Reply Form(const std::string& member, char mode) {
    return Call(96190, member, {kProc, 1, 11, 1, 7, static_cast<std::uint32_t>(mode)});
  }

  std::string Where() const { return " where svrid = '" + N().svr + "' and procid = " + D(kProc); }
  std::string ProcHolder() { return One("select coalesce(checkoutusr, '') from procs" + Where()); }
  std::string WitemHolder() { return One("select coalesce(checkoutusr, '') from witem" + Where() + " and witemseq = 11"); }

  int received_ = 0;
};

// A request built by hand and its reply byte for byte: an instance checked
// out by Ann answers acknowledgement 0, "S" and Ann's id; Bob's check-out
// of it is acknowledged 0 with Ann as the holder (the protocol tells a
// conflict by the holder); a check-in with nothing checked out is the
// acknowledgement alone; no session: the code and an empty protocol string.
TEST_F(EngineCheckOutTest, InstanceRequestAndReplyBytes) {
  const Names& n = N();
  auto request = [&](const std::string& member, const std::string& key, char mode) {
    return serdtest::Request(96192, Str(key) + Str(member) + Str(n.svr) + U32(kProc) + U32(mode));
  };
  const std::string holderAnn = U32(0) + U32(4 + 6 + 15) + U32(0) + Str("S") + Str(n.ann);
  EXPECT_EQ(serdtest::Exchange(port_, request(n.ann, Key(n.ann), 'O')), holderAnn) << Output();
  EXPECT_EQ(ProcHolder(), n.ann);
  EXPECT_EQ(serdtest::Exchange(port_, request(n.bob, Key(n.bob), 'O')), holderAnn);
  EXPECT_EQ(ProcHolder(), n.ann);
  EXPECT_EQ(serdtest::Exchange(port_, request(n.ann, Key(n.ann), 'I')), U32(0) + U32(4 + 6 + 15) + U32(0) + Str("S") +
                                                                             Str(n.ann));
  EXPECT_EQ(ProcHolder(), "");
  EXPECT_EQ(serdtest::Exchange(port_, request(n.ann, Key(n.ann), 'I')), U32(QZ_NOT_CHECKOUT_USER));
  EXPECT_EQ(serdtest::Exchange(port_, request(n.ann, "wrong", 'O')), U32(QZ_NO_SUCH_SESSION) + U32(8) + U32(0) + U32(0));
  EXPECT_EQ(serdtest::Exchange(port_, request(n.ann, Key(n.ann), 'Z')), U32(QZ_ERROR_INVALID_CASE_TAG));
}

// Force and rights: taking an instance or a work item from its holder needs
// the modify right (Bob has none: 2510 alone, the lock stays); Cy takes
// them over; the holder's member record set names the holder, in the XML
// form ("QZUsers") or the RAW form; with nobody holding: 4058 alone.
TEST_F(EngineCheckOutTest, ForceNeedsTheModifyRightAndHolderFiles) {
  const Names& n = N();
  const std::set<std::string> tmpBefore = Listing(dir_.file("tmp"));
  ASSERT_EQ(Proc(n.ann, 'O').texts, std::vector<std::string>{n.ann}) << Output();
  Reply r = Proc(n.bob, 'F');
  EXPECT_EQ(r.ack, QZ_UNAUTHORIZED_ITEM_MODIFY);
  EXPECT_FALSE(r.message);
  EXPECT_EQ(ProcHolder(), n.ann);
  r = Proc(n.cy, 'F');
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.texts, std::vector<std::string>{n.cy});
  EXPECT_EQ(ProcHolder(), n.cy);
  // The member the lock was taken from is told, at its session's address.
  const std::vector<VYNT_WORKFLOW> told = listener_.Records(1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].bReceiverType, 'U');
  EXPECT_STREQ(told[0].szReceiverID, n.ann.c_str());
  EXPECT_EQ(told[0].ulProcID, kProc);

  r = Call(96195, n.ann, {kProc, 'X'});
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(r.proto, "C");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_NE(r.files[0].find("QZUsers"), std::string::npos) << r.files[0];
  EXPECT_NE(r.files[0].find(n.cy), std::string::npos) << r.files[0];
  EXPECT_EQ(r.files[0].find(n.ann), std::string::npos) << r.files[0];

  ASSERT_EQ(Witem(n.ann, 'O').texts, std::vector<std::string>{n.ann});
  EXPECT_EQ(WitemHolder(), n.ann);
  r = Witem(n.bob, 'F');
  EXPECT_EQ(r.ack, QZ_UNAUTHORIZED_ITEM_MODIFY);
  EXPECT_EQ(WitemHolder(), n.ann);
  r = Call(96194, n.bob, {kProc, 11, 0});
  ASSERT_EQ(r.ack, 0);
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_NE(r.files[0].find(n.ann), std::string::npos);
  EXPECT_EQ(r.files[0].find("QZUsers"), std::string::npos);
  r = Witem(n.cy, 'F');
  EXPECT_EQ(r.texts, std::vector<std::string>{n.cy});
  EXPECT_EQ(WitemHolder(), n.cy);
  EXPECT_EQ(Witem(n.cy, 'I').ack, 0);
  EXPECT_EQ(WitemHolder(), "");

  r = Call(96194, n.ann, {kProc, 11, 'X'});
  EXPECT_EQ(r.ack, QZ_ERROR_NOT_CHECKOUT_STATE);
  EXPECT_FALSE(r.message);
  // No handler leaves a temporary file behind.
  EXPECT_EQ(Listing(dir_.file("tmp")), tmpBefore);
}

// A work item checked out by a member who neither takes part in it nor may
// modify the instance: 2520, still followed by "S" and the holder text.
// A form of the work item: Ann checks it out; Bob may not undo that lock
// (2510 alone), Cy may.
TEST_F(EngineCheckOutTest, RefusedWorkItemStillAnswersTheHolderAndFormUndo) {
  const Names& n = N();
  Reply r = Witem(n.bob, 'O');
  EXPECT_EQ(r.ack, QZ_UNAUTHORIZED_ACCESS) << Output();
  EXPECT_TRUE(r.message);
  EXPECT_EQ(r.proto, "S");
  EXPECT_EQ(r.texts, std::vector<std::string>{""});
  EXPECT_EQ(WitemHolder(), "");

  r = Form(n.ann, 'O');
  EXPECT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.texts, std::vector<std::string>{n.ann});
  r = Form(n.bob, 'U');
  EXPECT_EQ(r.ack, QZ_UNAUTHORIZED_ITEM_MODIFY);
  EXPECT_FALSE(r.message);
  r = Form(n.cy, 'U');
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.proto, "S");
}

// A form lock taken, refused, forced and checked in by different clients:
// another member's check-out or check-in of Ann's lock is acknowledged 0
// with Ann as the holder and changes nothing; Bob may not force it (2510
// alone), Cy may and then holds it; the former holder's check-in is then
// answered with Cy as the holder; Cy's check-in releases it; a check-in of
// a lock nobody holds is 1280 alone.
TEST_F(EngineCheckOutTest, FormCheckInAndForceAcrossClients) {
  const Names& n = N();
  const std::string holder = "select coalesce(string_agg(prtcp, ','), '') from appcheckout" + Where() +
                             " and mapid = 7";
  struct Step {
    const char* what;
    std::string member;
    char mode;
    int ack;
    std::vector<std::string> texts;
    std::string after;
  } const steps[] = {
      {"Ann checks it out", n.ann, 'O', 0, {n.ann}, n.ann},
      {"Bob's check-out: Ann holds it", n.bob, 'O', 0, {n.ann}, n.ann},
      {"Cy's check-in: Ann holds it", n.cy, 'I', 0, {n.ann}, n.ann},
      {"Bob may not force", n.bob, 'F', QZ_UNAUTHORIZED_ITEM_MODIFY, {}, n.ann},
      {"Cy forces", n.cy, 'F', 0, {n.cy}, n.cy},
      {"Ann's check-in: Cy holds it now", n.ann, 'I', 0, {n.cy}, n.cy},
      {"Cy checks it in", n.cy, 'I', 0, {n.cy}, ""},
      {"nobody holds it", n.cy, 'I', QZ_NOT_CHECKOUT_USER, {}, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const Reply r = Form(s.member, s.mode);
    EXPECT_EQ(r.ack, s.ack) << Output();
    EXPECT_EQ(r.message, s.ack == 0);
    EXPECT_EQ(r.texts, s.texts);
    EXPECT_EQ(One(holder), s.after);
  }
}

// A definition: checked out by a member who may modify its folder, refused
// to one who may not (2510 alone), released by its holder; a family without
// a version: 4340 alone.
TEST_F(EngineCheckOutTest, DefinitionCheckOutNeedsTheModifyRightOnItsFolder) {
  const Names& n = N();
  Definition();
  const std::string holder = "select coalesce(checkoutusr, '') from procdef where svrid = '" + n.svr +
                             "' and procdefid = " + D(kProc);
  Reply r = Call(96193, n.ann, {kProc, 'O', 'O'});
  EXPECT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.texts, std::vector<std::string>{n.ann});
  EXPECT_EQ(One(holder), n.ann);
  r = Call(96193, n.bob, {kProc, 'O', 'F'});
  EXPECT_EQ(r.ack, QZ_UNAUTHORIZED_ITEM_MODIFY);
  EXPECT_FALSE(r.message);
  EXPECT_EQ(One(holder), n.ann);
  r = Call(96193, n.ann, {kProc, 'O', 'I'});
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(One(holder), "");
  r = Call(96193, n.ann, {kProc + 1, 'O', 'O'});
  EXPECT_EQ(r.ack, QZ_ERROR_CHECKOUT_OBJECT_NOT_FOUND);
  EXPECT_FALSE(r.message);
}

// Ann and Cy check out the same work item at once, many times: each round
// has one holder, and both clients are told that holder.
TEST_F(EngineCheckOutTest, TwoClientsAtOnceOneHolder) {
  const Names& n = N();
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Exec("update witem set checkoutusr = null" + Where() + " and witemseq = 11");
    Reply a, c;
    std::thread ta([&] { a = Witem(n.ann, 'O'); });
    std::thread tc([&] { c = Witem(n.cy, 'O'); });
    ta.join();
    tc.join();
    const std::string holder = WitemHolder();
    ASSERT_TRUE(holder == n.ann || holder == n.cy) << holder;
    EXPECT_EQ(a.ack, 0) << Output();
    EXPECT_EQ(c.ack, 0);
    EXPECT_EQ(a.texts, std::vector<std::string>{holder});
    EXPECT_EQ(c.texts, std::vector<std::string>{holder});
  }
}

}  // namespace
