// Running-instance administration through a real qzserd on the real
// adapter and PostgreSQL, driven over TCP by clients with the engine
// commands 96105, 96107, 96113, 96115 and 96121:
// deletion, moves, revisions with a propagation list, copies and attribute
// changes, a few rounds each, with the session check before any work and
// two clients at once where the activity lock must serialise them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "noty_listener.h"
#include "server/dbo/db_connection.h"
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

struct Names {
  std::string svr, ann, bob, annLogin, bobLogin, key;
};
const Names& N() {
  static const Names n = [] {
    Names x;
    char buf[32];
    const long pid = static_cast<long>(getpid() % 1000000);
    std::snprintf(buf, sizeof buf, "QZA%07ld", pid);
    x.svr = buf;
    std::snprintf(buf, sizeof buf, "A%06ldA01", pid);
    x.ann = buf;
    std::snprintf(buf, sizeof buf, "A%06ldB01", pid);
    x.bob = buf;
    x.annLogin = "aann" + std::to_string(pid);
    x.bobLogin = "abob" + std::to_string(pid);
    x.key = "AK" + std::to_string(pid) + "adminsession";
    return x;
  }();
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }

using serdtcp::Identity;


// What a command answered: the acknowledgement, the protocol string, the
// numbers of the message ("U" a number, "G" the item ids of the moved
// records) and the file sent after the message ("" when none).
struct Answer {
  int ack = -1;
  std::string protocol;
  std::vector<std::uint32_t> numbers;
  std::string file;
};

// Instance folders 31 and 33, archive folders 32 and 35; Ann may delete,
// modify, create, view and revise instances in all of them.
constexpr std::uint32_t kInst = 31, kOtherInst = 33, kArch = 32, kOtherArch = 35;

class EngineInstAdminTcpTest : public SerdTcpTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  // The server's qzsystem.ini.
  std::optional<std::string> SystemIni() const override { return std::string(); }

  void DeleteRows() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    for (const char* t : {"procs", "act", "trans", "prtcp", "witem", "deadline", "rlvntdata", "attach", "mdata",
                          "cond", "event", "procapp", "actapp", "excpt", "param", "respgrp", "resp", "actloop", "cp",
                          "witemapp", "witemti", "appcheckout", "fldrlist", "fldrmemberlist", "id"}) {
      qztest::ExpectExec(conn_, std::string("delete from ") + t + " where svrid = " + s);
    }
    qztest::ExpectExec(conn_, "delete from auditinfo where svrid = " + s);
    qztest::ExpectExec(conn_, "delete from usrsession where memberid in ('" + n.ann + "', '" + n.bob + "')");
    qztest::ExpectExec(conn_, "delete from member where memberid in ('" + n.ann + "', '" + n.bob + "')");
  }

  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    for (const auto& [id, login, name] : {std::tuple{n.ann, n.annLogin, "Ann"}, std::tuple{n.bob, n.bobLogin, "Bob"}}) {
      Exec("insert into member (memberid, name, type, loginid, state, svrid) values ('" + id + "', '" + name +
           "', 'U', '" + login + "', 'N', " + s + ")");
    }
    Exec("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + n.ann +
         "', 'DESKTOP', '" + n.key + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
    const ULONG all = AUTHID_ITEM_DELETE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_CREATE | AUTHID_ITEM_VIEW |
                      AUTHID_ITEM_PROCESS_MODIFY | AUTHID_FOLDER_CONTENTS_VIEW;
    for (std::uint32_t f : {kInst, kOtherInst, kArch, kOtherArch}) {
      const bool arch = f == kArch || f == kOtherArch;
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values (" + s + ", " + D(f) + ", '" +
           (arch ? "S" : "I") + "', 'N', 'f" + D(f) + "', 0)");
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(f) + ", '" +
           n.ann + "', 'U', " + D(all) + ")");
    }
    Exec("insert into id (svrid, keystr, lastid) values (" + s + ", 'ProcessID', 9000), (" + s +
         ", 'RevisionID', 500)");
  }

  // A running instance: activity 1 done, activity 2 a person activity of
  // Ann with one open work item, one transition between them.
  void Instance(std::uint32_t procID, const char* checkOut = nullptr, std::uint32_t revision = 0,
                std::uint32_t folder = kInst, const char* state = "R") {
    const Names& n = N();
    const std::string key = "'" + n.svr + "', " + D(procID);
    Exec("insert into procs (svrid, procid, name, state, orgprocdefid, revisionid, ver, urgent, creationdtime, "
         "creator, instfldrid, archivefldrid, checkoutusr, deadlinetype, deadline) values (" + key + ", 'p" +
         D(procID) + "', '" + state + "', 77, " + D(revision) + ", 3, 'F', '2026/01/01 00:00:00', '" + n.ann + "', " +
         D(folder) + ", " + D(kArch) + ", " + (checkOut ? "'" + std::string(checkOut) + "'" : std::string("null")) +
         ", 'U', 0)");
    Exec("insert into act (svrid, procid, actseq, name, type, state) values (" + key + ", 1, 'start', 'S', 'C'), (" +
         key + ", 2, 'work', 'P', 'R')");
    Exec("insert into trans (svrid, procid, transseq, fromnode, tonode, state) values (" + key + ", 1, 1, 2, 'C')");
    Exec("insert into prtcp (svrid, procid, actseq, prtcpseq, mapid, type, prtcp) values (" + key + ", 2, 1, 4, 'U', '" +
         n.ann + "')");
    Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, existinfofile) values (" + key +
         ", 1, 2, 'I', '" + n.ann + "', 'T')");
  }

  Identity Ann() const { return {N().svr, N().ann, N().key}; }

  // Sends a command with the session block of the identity, its server id,
  // the items and the files (compressed or plain); reads the reply by its
  // protocol string.
  Answer Call(std::uint32_t cmd, const Identity& id, const std::vector<serdtest::Item>& items,
              const std::vector<std::pair<bool, std::string>>& files = {}, const std::string& rawTail = "",
              bool withServerID = true) {
    Answer out;
    auto net = serdtcp::Connect(port_);
    if (!net) return out;
    net->SendCommand(cmd);
    net->SendLPSBYTE(id.session.c_str());
    net->SendLPSBYTE(id.usr.c_str());
    if (withServerID) net->SendLPSBYTE(id.svr.c_str());
    for (const serdtest::Item& i : items) i.isNumber ? net->SendULONG(i.u) : net->SendLPSBYTE(i.s.c_str());
    if (!rawTail.empty()) net->AssignData(static_cast<std::uint32_t>(rawTail.size()), rawTail.data());
    net->RealSendData();
    for (const auto& [compressed, path] : files) compressed ? net->SendFileCompress(path.c_str()) : net->SendFile(path.c_str());
    out.ack = net->GetAck(0);
    char* protocol = nullptr;
    if (net->RealRecvData() == 0 && net->GetLPSBYTE(&protocol) == 0) {
      out.protocol = protocol != nullptr ? protocol : "";
      for (char letter : out.protocol) {
        std::uint32_t v = 0;
        if (letter == 'U' && net->GetULONG(&v) == 0) out.numbers.push_back(v);
        if (letter == 'G') {
          void* block = nullptr;
          std::uint32_t count = 0;
          if (net->GetData(&block, &count) != 0) break;
          const auto* bytes = static_cast<const unsigned char*>(block);
          for (std::uint32_t i = 0; bytes != nullptr && i < count; ++i) {
            const unsigned char* item = bytes + 48 * i + 12;
            out.numbers.push_back(std::uint32_t{item[0]} << 24 | std::uint32_t{item[1]} << 16 |
                                  std::uint32_t{item[2]} << 8 | item[3]);
          }
          VyFree(block);
        }
        if (letter == 'C') {
          const std::string path = dir_.file("received_" + std::to_string(cmd));
          if (net->GetFileUnCompress(path.c_str()) == 0) out.file = qztest::ReadFile(path);
          unlink(path.c_str());
        }
      }
    }
    VyFree(protocol);
    net->SocketClose();
    return out;
  }
  Answer Delete(const Identity& id, std::uint32_t procID, std::uint32_t archive, std::uint32_t force) {
    return Call(96105, id, {serdtest::N(procID), serdtest::N(archive), serdtest::N(force)});
  }
  // A move to folder dest of the given instances, each from its folder: no
  // server id item, the items as 48-byte records.
  Answer Move(std::uint32_t type, std::uint32_t dest, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& items) {
    auto text = [](const std::string& v) { return v + std::string(12 - v.size(), '\0'); };
    std::string block = serdtest::U32(static_cast<std::uint32_t>(items.size()));
    if (!items.empty()) block += serdtest::U32(static_cast<std::uint32_t>(48 * items.size()));
    for (const auto& [procID, from] : items) {
      block += text(N().svr) + serdtest::U32(procID) + text("") + serdtest::U32(0) + text(N().svr) +
               serdtest::U32(from);
    }
    return Call(96113, Ann(), {serdtest::N(type), serdtest::T(N().svr), serdtest::N(dest)}, {}, block, false);
  }
  Answer Modify(std::uint32_t procID, const std::string& mod, const std::string& list) {
    const std::string def = dir_.file("def.xml"), flow = dir_.file("flow.dgm"), modFile = dir_.file("mod.xml");
    qztest::WriteFile(def, "<ProcDef/>");
    qztest::WriteFile(flow, "flow");
    qztest::WriteFile(modFile, mod);
    return Call(96107, Ann(),
                {serdtest::N(procID), serdtest::N(1), serdtest::N(1), serdtest::N(1), serdtest::T(list),
                 serdtest::T(""), serdtest::N(0)},
                {{false, def}, {false, flow}, {true, modFile}});
  }
  Answer Copy(std::uint32_t procID) {
    return Call(96121, Ann(), {serdtest::N(procID), serdtest::N(0), serdtest::N(0)});
  }
  // A Procs record-set file whose one row changes the named column.
  std::string ProcsFile(std::uint32_t procID, const char* column, const char* value) {
    CEData rs(nullptr, "Procs");
    ULONG n = 0;
    CDRecordSet* raw = nullptr;
    EXPECT_EQ(conn_.Execute(("select * from procs where svrid = '" + N().svr + "' and procid = " + D(procID)).c_str(),
                            &n, &raw),
              0u);
    if (raw == nullptr) return "";
    rs.SetDRecordSet(raw);
    EXPECT_EQ(rs.MoveToPos(0), 0u);
    EXPECT_EQ(rs.FillData(column, value, 1), 0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(raw->Save(saved), 0u);
    const std::string out = dir_.file("procs_" + D(procID) + ".rs");
    fs::rename(saved, out);
    return out;
  }
  Answer ModifyByRS(std::uint32_t procID, const std::string& file) {
    return Call(96115, Ann(), {serdtest::N(procID)}, {{true, file}});
  }

  std::string Where(std::uint32_t procID) { return " where svrid = '" + N().svr + "' and procid = " + D(procID); }
  std::string Rows(std::uint32_t procID) {
    std::string out;
    for (const char* t : {"procs", "act", "trans", "prtcp", "witem"}) {
      out += One(std::string("select count(*) from ") + t + Where(procID)) + (std::string(t) == "witem" ? "" : " ");
    }
    return out;
  }
};

// Deletions: refused without a session and for another member's
// check-out, then instances deleted one by one, forced and not; each leaves
// no row and one deletion event.
TEST_F(EngineInstAdminTcpTest, Deletions) {
  EXPECT_EQ(Delete({N().svr, N().ann, N().key + "x"}, 601, 0, 0).ack, static_cast<int>(QZ_NO_SUCH_SESSION));
  struct Case {
    std::uint32_t procID;
    const char* checkOut;
    const char* witemState;
    std::uint32_t force;
    int ack;
  } cases[] = {
      {601, nullptr, "I", 0, 0},
      {602, nullptr, "P", 0, QZ_ERROR_EXIST_STARTED_WITEM},
      {603, nullptr, "P", 1, 0},
      {604, "bob", "I", 1, QZ_ERROR_PROCESS_IN_MODIFY},
      {605, "ann", "I", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procID);
    const std::string who = c.checkOut == nullptr ? "" : std::string(c.checkOut) == "bob" ? N().bob : N().ann;
    Instance(c.procID, c.checkOut == nullptr ? nullptr : who.c_str());
    Exec("update witem set state = '" + std::string(c.witemState) + "'" + Where(c.procID));
    EXPECT_EQ(Delete(Ann(), c.procID, 0, c.force).ack, c.ack) << Output();
    EXPECT_EQ(Rows(c.procID), c.ack == 0 ? "0 0 0 0 0" : "1 2 1 1 1");
    EXPECT_EQ(One("select count(*) from auditinfo where svrid = '" + N().svr + "' and procid = " + D(c.procID) +
                  " and objtype = 'P' and event = 'X'"),
              c.ack == 0 ? "1" : "0");
  }
  EXPECT_EQ(Delete(Ann(), 699, 0, 0).ack, static_cast<int>(QZ_ERROR_INVALID_MSGID));
}

// Moves: several instances between instance folders, archived ones
// between archive folders, and two clients moving one instance from one
// folder at once move it once.
TEST_F(EngineInstAdminTcpTest, Moves) {
  for (std::uint32_t p : {611u, 612u, 613u}) Instance(p);
  Answer a = Move('I', kOtherInst, {{611, kInst}, {612, kInst}});
  EXPECT_EQ(a.ack, 0) << Output();
  EXPECT_EQ(a.numbers, (std::vector<std::uint32_t>{611, 612}));
  EXPECT_EQ(One("select string_agg(procid || ':' || instfldrid, ' ' order by procid) from procs where svrid = '" +
                N().svr + "'"),
            "611:33 612:33 613:31");
  // From the wrong folder: that item does not move.
  a = Move('I', kInst, {{613, kOtherInst}});
  EXPECT_EQ(a.ack, static_cast<int>(QZ_ERROR_INVALID_MSGID));
  EXPECT_TRUE(a.numbers.empty());
  // Archived instances between archive folders.
  Exec("update procs set state = 'C'" + Where(612));
  a = Move('S', kOtherArch, {{612, kArch}});
  EXPECT_EQ(a.ack, 0) << Output();
  EXPECT_EQ(One("select archivefldrid from procs" + Where(612)), "35");
  // Two movers of one instance at once, a few rounds.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::uint32_t from = round % 2 == 0 ? kInst : kOtherInst, to = round % 2 == 0 ? kOtherInst : kInst;
    Answer one, two;
    std::thread t1([&] { one = Move('I', to, {{613, from}}); });
    std::thread t2([&] { two = Move('I', to, {{613, from}}); });
    t1.join();
    t2.join();
    EXPECT_EQ(one.numbers.size() + two.numbers.size(), 1u) << one.ack << " " << two.ack;
    EXPECT_TRUE((one.ack == 0) != (two.ack == 0)) << one.ack << " " << two.ack;
    EXPECT_EQ(One("select instfldrid from procs" + Where(613)), D(to));
  }
}

// Revisions with a propagation list over TCP: the reply document, one
// "ErrCode" per listed instance, against a golden file; a second round
// that moves every user off the first revision (its files go); a refusal
// for an instance not checked out.
TEST_F(EngineInstAdminTcpTest, RevisionsWithPropagation) {
  Instance(621, N().ann.c_str());
  Instance(622);
  Instance(623, nullptr, 77);
  Instance(624, N().bob.c_str());
  const std::string mod = "<Mod><Prtcp RecDirty=\"M\" ActSeq=\"2\" PrtcpSeq=\"1\" PrtcpName=\"new\"/></Mod>";
  const std::string list = "<List><ID>622</ID><ID>623</ID><ID>624</ID></List>";
  Answer a = Modify(621, mod, list);
  ASSERT_EQ(a.ack, 0) << Output();
  EXPECT_EQ(a.protocol, "C");
  const std::string golden = qztest::SourceDir() + "/tests/golden/instance/propagation_reply.xml";
  if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) qztest::WriteFile(golden, a.file);
  EXPECT_EQ(a.file, qztest::ReadFile(golden));
  EXPECT_EQ(One("select string_agg(procid || ':' || revisionid || ':' || ver, ' ' order by procid) from procs "
                "where svrid = '" + N().svr + "'"),
            "621:501:4 622:501:4 623:77:3 624:0:3");
  EXPECT_EQ(One("select string_agg(procid || ':' || coalesce(prtcpname, '-'), ' ' order by procid) from prtcp "
                "where svrid = '" + N().svr + "'"),
            "621:new 622:new 623:- 624:-");
  // The work items of 621 and 622 were made anew (without the old one's
  // information file).
  EXPECT_EQ(One("select string_agg(procid || ':' || state || ':' || existinfofile, ' ' order by procid) from witem "
                "where svrid = '" + N().svr + "'"),
            "621:I:F 622:I:F 623:I:T 624:I:T");
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eProc_DefXMLRevisionFile, N().svr.c_str(), 501, 501, path);
  EXPECT_EQ(qztest::ReadFile(path), "<ProcDef/>");

  // The second round, made from revision 501: 622 runs it and follows,
  // 623 does not. No instance is left on 501: its files go after the
  // commit.
  a = Modify(621, "<Modification></Modification>", "<List><ID>622</ID><ID>623</ID></List>");
  ASSERT_EQ(a.ack, 0) << Output();
  EXPECT_EQ(a.file, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><List><ID ErrCode=\"0\">622</ID>"
                    "<ID ErrCode=\"4090\">623</ID></List>");
  EXPECT_EQ(One("select string_agg(procid || ':' || revisionid || ':' || ver, ' ' order by procid) from procs "
                "where svrid = '" + N().svr + "'"),
            "621:502:5 622:502:5 623:77:3 624:0:3");
  EXPECT_FALSE(fs::exists(path));
  GetFileNameByType(eProc_DefXMLRevisionFile, N().svr.c_str(), 502, 502, path);
  EXPECT_TRUE(fs::exists(path));
  // Not checked out: refused, no reply document.
  a = Modify(622, mod, list);
  EXPECT_EQ(a.ack, static_cast<int>(QZ_NOT_CHECKOUT_USER));
  EXPECT_EQ(a.protocol, "");
  EXPECT_EQ(a.file, "");
}

// Copies: each round copies the instance with its rows under a new id.
TEST_F(EngineInstAdminTcpTest, Copies) {
  Instance(631);
  std::uint32_t last = 9000;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Answer a = Copy(631);
    ASSERT_EQ(a.ack, 0) << Output();
    ASSERT_EQ(a.numbers.size(), 1u);
    EXPECT_GT(a.numbers[0], last);
    last = a.numbers[0];
    EXPECT_EQ(Rows(last), Rows(631));
    EXPECT_EQ(One("select instfldrid from procs" + Where(last)), D(kInst));
  }
  EXPECT_EQ(Copy(639).ack, static_cast<int>(QZ_ERROR_INVALID_MSGID));
}

// Attribute changes, and a deletion and an attribute change of one
// instance by two clients at once: the activity lock serialises them, the
// instance is gone either way.
TEST_F(EngineInstAdminTcpTest, AttributeChangesAndDeletionAtOnce) {
  Instance(641);
  Answer a = ModifyByRS(641, ProcsFile(641, "Name", "renamed"));
  ASSERT_EQ(a.ack, 0) << Output();
  EXPECT_EQ(One("select name from procs" + Where(641)), "renamed");
  a = ModifyByRS(641, ProcsFile(641, "Urgent", "X"));
  EXPECT_NE(a.ack, 0);
  EXPECT_EQ(One("select urgent from procs" + Where(641)), "F");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::uint32_t procID = 650 + static_cast<std::uint32_t>(round);
    Instance(procID);
    const std::string file = ProcsFile(procID, "Name", "changed");
    Answer del, mod;
    std::thread t1([&] { del = Delete(Ann(), procID, 0, 0); });
    std::thread t2([&] { mod = ModifyByRS(procID, file); });
    t1.join();
    t2.join();
    EXPECT_EQ(del.ack, 0) << Output();
    EXPECT_TRUE(mod.ack == 0 || mod.ack == static_cast<int>(QZ_ERROR_INVALID_MSGID)) << mod.ack;
    EXPECT_EQ(Rows(procID), "0 0 0 0 0");
  }
}

// With the recycle bin switched on, a deletion over TCP keeps the
// instance's rows and files: the recycle mark is set, the open work items
// are marked deleted and the deadlines go, with the deletion event.
class EngineRecycleBinTcpTest : public EngineInstAdminTcpTest {
 protected:
  std::optional<std::string> SystemIni() const override { return "[SYSTEM]\nUSE_RECYCLEBIN=True\n"; }
};

TEST_F(EngineRecycleBinTcpTest, DeletionHandsTheInstanceToTheRecycleBin) {
  for (std::uint32_t procID : {661u, 662u}) {
    SCOPED_TRACE(procID);
    Instance(procID);
    Exec("insert into deadline (svrid, procid, deadlineseq, resptype, actseq) values ('" + N().svr + "', " +
         D(procID) + ", 1, 'A', 2)");
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eProc_DefXMLFile, N().svr.c_str(), procID, procID, path);
    fs::create_directories(fs::path(path).parent_path());
    qztest::WriteFile(path, "<ProcDef/>");
    ASSERT_EQ(Delete(Ann(), procID, 0, 0).ack, 0) << Output();
    EXPECT_EQ(Rows(procID), "1 2 1 1 1");
    EXPECT_EQ(One("select recycled from procs" + Where(procID)), "T");
    EXPECT_EQ(One("select string_agg(state, '') from witem" + Where(procID)), "*");
    EXPECT_EQ(One("select count(*) from deadline" + Where(procID)), "0");
    EXPECT_EQ(One("select count(*) from auditinfo" + Where(procID) + " and objtype = 'P' and event = 'X'"), "1");
    EXPECT_EQ(qztest::ReadFile(path), "<ProcDef/>");
  }
}

}  // namespace
