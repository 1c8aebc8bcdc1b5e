// The engine call frame and the variable lookup of the engine API through a
// real qzserd (bin/testsvc/qzserd with QZ_TESTSVC_ENGINE: the whole daemon,
// object code 97 reaching the engine operations no command serves alone)
// on the real adapter and PostgreSQL, driven over TCP by clients of the
// test commands and of the engine commands (96100, 96140, 96163, 96191,
// 96200, 96202). The variable lookup stays on test command 97101: it
// answers the scope the lookup settled on (an empty one read as the
// instance's), which 96242 and 96244 do not send. Checked: the session
// check, ids taken with and without commit flag 1 when the work fails,
// work-item notifications only after a commit, every session closed, the
// rights of the real login under login-as and of the session's own member
// without it, the process id on every log line of the work, and a
// variable's value and data file answered to a client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <regex>
#include <thread>
#include <tuple>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "noty_listener.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "serd_tcp_fixture.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Names of this test process: server, members, logins, session key.
struct Names {
  std::string svr, ann, bob, annLogin, bobLogin, key;
};
const Names& N() {
  static const Names n = [] {
    Names x;
    char buf[32];
    const long pid = static_cast<long>(getpid() % 1000000);
    std::snprintf(buf, sizeof buf, "QZF%07ld", pid);
    x.svr = buf;
    std::snprintf(buf, sizeof buf, "F%06ldA01", pid);
    x.ann = buf;
    std::snprintf(buf, sizeof buf, "F%06ldB01", pid);
    x.bob = buf;
    x.annLogin = "fann" + std::to_string(pid);
    x.bobLogin = "fbob" + std::to_string(pid);
    x.key = "FK" + std::to_string(pid) + "framesession";
    return x;
  }();
  return n;
}

using serdtcp::Identity;
using serdtcp::S;
using serdtcp::U;


struct ProbeRequest {
  std::uint32_t flags = 0;  // 1 login-as, 2 id with commit 1, 4 id with commit 0, 8 notification
  std::uint32_t rightKind = 0;
  std::uint32_t objectID = 0;
  std::string folderSvr;
  std::uint32_t folderID = 0;
  std::uint32_t right = 0;
  std::uint32_t innerCode = 0;
  std::string receiver;
};

struct ProbeReply {
  int ack = -1;
  std::uint32_t newID = 0;
  std::uint32_t sessions = 99;
  std::string thread;
};

struct ValueReply {
  int ack = -1;
  std::string scope, type, value;
  bool hasFile = false;
  std::string file;
};

class EngineFrameTest : public SerdTcpTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  bool UseTestService() const override { return true; }
  std::optional<std::string> SystemIni() const override {
    return "[Login]\nUseLoginAs=TRUE\nLoginAsAllowed=" + N().annLogin + "\n";
  }

  void DeleteRows() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    for (const char* t : {"procs", "rlvntdata", "fldrlist", "fldrmemberlist", "id", "grlvntdata", "auditinfo", "grdauditinfo",
                          "procdef", "actdef", "transdef", "procappdef", "actappdef", "conddef", "eventdef",
                          "actloopdef", "excptdef", "prtcpdef", "paramdef", "rlvntdatadef", "respgrpdef", "respdef",
                          "mdatadef", "cpdef", "apptmplt", "act", "trans", "procapp", "actapp", "cond", "excpt",
                          "prtcp", "param", "mdata", "cp", "respgrp", "resp", "event", "actloop", "witem",
                          "deadline", "attach"}) {
      qztest::ExpectExec(conn_, std::string("delete from ") + t + " where svrid = " + s);
    }
    qztest::ExpectExec(conn_, "delete from usrsession where memberid in ('" + n.ann + "', '" + n.bob + "')");
    qztest::ExpectExec(conn_, "delete from member where memberid in ('" + n.ann + "', '" + n.bob + "')");
  }

  // Ann holds a session and may act for others; Bob is acted for. Folders:
  // 10 both may initiate, 11 only Bob, 12 only Ann; instances 500 (folder
  // 30, Ann may view) and 501 (folder 31, Ann may not).
  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    auto member = [&](const std::string& id, const std::string& login, const char* name) {
      Exec("insert into member (memberid, name, type, loginid, state, svrid) values ('" + id + "', '" + name +
           "', 'U', '" + login + "', 'N', " + s + ")");
    };
    member(n.ann, n.annLogin, "Ann");
    member(n.bob, n.bobLogin, "Bob");
    Exec("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + n.ann +
         "', 'DESKTOP', '" + n.key + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
    for (int f : {10, 11, 12, 13, 30, 31}) {
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name) values (" + s + ", " + std::to_string(f) +
           ", '" + (f < 30 ? "D" : "I") + "', 'N', 'f" + std::to_string(f) + "')");
    }
    auto grant = [&](int folder, const std::string& who, ULONG auth) {
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " +
           std::to_string(folder) + ", '" + who + "', 'U', " + std::to_string(auth) + ")");
    };
    grant(10, n.ann, AUTHID_ITEM_INITIATE);
    grant(10, n.bob, AUTHID_ITEM_INITIATE);
    grant(11, n.bob, AUTHID_ITEM_INITIATE);
    grant(12, n.ann, AUTHID_ITEM_INITIATE);
    grant(30, n.ann, AUTHID_ITEM_VIEW);
    grant(31, n.ann, AUTHID_ITEM_COMPLETE);
    // Folder 13: Ann registers definitions and creates instances there.
    grant(13, n.ann, AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW);
    Exec("insert into apptmplt (svrid, appid, orgappid, name) values (" + s + ", 501, 501, 'form')");
    for (int p : {500, 501}) {
      Exec("insert into procs (svrid, procid, name, state, orgprocdefid, instfldrid, archivefldrid) values (" + s +
           ", " + std::to_string(p) + ", 'p" + std::to_string(p) + "', 'R', 77, " + (p == 500 ? "30" : "31") +
           ", 40)");
    }
    auto var = [&](int proc, int seq, const char* name, const char* type, const char* value) {
      Exec("insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) values (" +
           s + ", " + std::to_string(proc) + ", " + std::to_string(seq) + ", 'I', '" + type + "', '" + name + "', '" +
           value + "')");
    };
    var(500, 1, "amount", "N", "42");
    var(500, 2, "contract", "X", "<c/>");
    var(500, 3, "limits", "O", "(5)=[100]");
    var(501, 1, "amount", "N", "7");
    // Changed only by the concurrent-change test: a record set is written
    // back by process and sequence, so the test programs sharing the
    // database (each under its own server id) must not change a variable
    // another one reads.
    var(500, 4, "tally", "N", "-1");
    // A global number in folder 31, where Ann may change values.
    Exec("insert into grlvntdata (svrid, grlvntdataid, name, valuetype, value, fldrid) values (" + s +
         ", 900, 'counter', 'N', '1000', 31)");
  }

  ProbeReply Probe(const Identity& id, const ProbeRequest& r) {
    ProbeReply out;
    auto net = serdtcp::SendTest(port_, 97100, id,
                                 {U(r.flags), U(r.rightKind), U(r.objectID), S(r.folderSvr), U(r.folderID), U(r.right),
                                  U(r.innerCode), S(r.receiver)});
    if (!net) return out;
    out.ack = net->GetAck(0);
    char* thread = nullptr;
    if (net->RealRecvData() == 0 && net->GetULONG(&out.newID) == 0 && net->GetULONG(&out.sessions) == 0 &&
        net->GetLPSBYTE(&thread) == 0) {
      out.thread = thread != nullptr ? thread : "";
    }
    VyFree(thread);
    net->SocketClose();
    return out;
  }

  ValueReply Value(const Identity& id, std::uint32_t procID, const std::string& name, const std::string& index,
                   const std::string& scope) {
    ValueReply out;
    auto net = serdtcp::SendTest(port_, 97101, id, {U(procID), S(name), S(index), S(scope)});
    if (!net) return out;
    out.ack = net->GetAck(0);
    char *s = nullptr, *t = nullptr, *v = nullptr;
    std::uint32_t hasFile = 0;
    if (net->RealRecvData() == 0 && net->GetLPSBYTE(&s) == 0 && net->GetLPSBYTE(&t) == 0 &&
        net->GetLPSBYTE(&v) == 0 && net->GetULONG(&hasFile) == 0) {
      out.scope = s != nullptr ? s : "";
      out.type = t != nullptr ? t : "";
      out.value = v != nullptr ? v : "";
      out.hasFile = hasFile != 0;
      if (out.hasFile) {
        const std::string path = dir_.file("received");
        if (net->GetFile(path.c_str()) == 0) out.file = qztest::ReadFile(path);
        unlink(path.c_str());
      }
    }
    for (char* p : {s, t, v}) VyFree(p);
    net->SocketClose();
    return out;
  }

  // One variable change (or, with add, a new variable) of a client; the
  // acknowledgement and the new sequence.
  std::pair<int, std::uint32_t> SetVariable(const Identity& id, std::uint32_t procID, const std::string& name,
                                            const std::string& value, bool add) {
    const serdtcp::Reply r =
        serdtcp::Test(port_, 97102, id, {U(procID), S(name), S(value), U(add ? 1 : 0)}, dir_.path(), {}, 1);
    return {r.ack, r.numbers.empty() ? 0 : r.numbers[0]};
  }
  int GlobalOperator(const Identity& id, std::uint32_t gid, const std::string& name, const std::string& op,
                     const std::string& operand) {
    return serdtcp::Test(port_, 97103, id, {U(gid), S(name), S(op), S(operand)}, dir_.path()).ack;
  }

  // A client forwards a work item (96163); the acknowledgement.
  int Forward(const Identity& id, std::uint32_t procID, std::uint32_t actSeq, std::uint32_t witemSeq,
              const std::string& member) {
    return Engine(96163, id, {U(procID), U(actSeq), U(witemSeq), S(member)}).ack;
  }
  // A client checks a work item out (96191); the acknowledgement and the
  // holder answered.
  std::pair<int, std::string> CheckOut(const Identity& id, std::uint32_t procID, std::uint32_t witemSeq,
                                       std::uint32_t mode) {
    const serdtcp::Reply r = Engine(96191, id, {U(procID), U(witemSeq), U(mode)});
    return {r.ack, r.texts.empty() ? "" : r.texts[0]};
  }

  // A client completes an activity (96200: response 0, no attachment);
  // the acknowledgement.
  int CompleteActivity(const Identity& id, std::uint32_t procID, std::uint32_t actSeq) {
    return Engine(96200, id, {U(procID), U(actSeq), U(0), U(0), U(0)}, {}, "", serdtcp::Ids({})).ack;
  }
  // The web-service completion with a statement list (96202: no comment,
  // attachment or variable files); the acknowledgement.
  int CompleteActivityWS(const Identity& id, std::uint32_t procID, std::uint32_t actSeq,
                         const std::string& statements) {
    return Engine(96202, id, {U(procID), U(actSeq), S(statements), U(0), U(0), U(0)}, {}, "",
                  serdtcp::Ids({}) + serdtest::U32(0) + serdtest::U32(0))
        .ack;
  }

  // Registers the document with a flow diagram and one meta-data file
  // (96140; reply form 88 XML, else RAW); the acknowledgement, the new id
  // and the reply file.
  std::tuple<int, std::uint32_t, std::string> Register(const Identity& id, const std::string& doc, std::uint32_t folder,
                                                       std::uint32_t rsType) {
    qztest::WriteFile(dir_.file("flow"), "flow diagram bytes");
    qztest::WriteFile(dir_.file("meta"), "meta-data bytes");
    const serdtcp::Reply r =
        Engine(96140, id, {S(id.svr), U(folder), U(0), U(rsType), U(1), U(1), S("<IDs><ID>1</ID></IDs>"), U(1)},
               {{false, doc}, {false, dir_.file("flow")}, {false, dir_.file("meta")}}, "c");
    return {r.ack, r.numbers.empty() ? 0 : r.numbers[0], r.files.empty() ? "" : r.files[0]};
  }

  using Creation = serdtcp::Creation;
  // Creates an instance (96100) of the family on this server; the
  // acknowledgement, the process id and the work-item file ("" when none
  // came).
  std::tuple<int, std::uint32_t, std::string> Create(const Identity& id, Creation c) {
    if (c.defSvr.empty()) c.defSvr = id.svr;
    const serdtcp::Reply r = serdtcp::CreateInstance(port_, id, c, dir_.path());
    return {r.ack, r.numbers.empty() ? 0 : r.numbers[0], r.files.empty() ? "" : r.files[0]};
  }

  // A record-set file of the table's columns with the rows' values: each
  // row a list of column, value pairs; a row with "!update" is marked changed.
  std::string RowsFile(const char* table, const std::vector<std::vector<std::string>>& rows) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    EXPECT_EQ(conn_.Execute((std::string("select * from ") + table + " where 1 = 0").c_str(), &n, &rs), 0u);
    if (rs == nullptr) return "";
    CEData data(nullptr, table);
    data.SetDRecordSet(rs);
    for (const auto& row : rows) {
      EXPECT_EQ(rs->AddNew(), 0u);
      for (std::size_t i = 0; i + 1 < row.size(); i += 2) {
        EXPECT_EQ(data.ModRecordByCurPos(0, row[i].c_str(), row[i + 1].c_str(), nullptr), 0u) << row[i];
      }
      if (row.size() % 2 == 1) {
        EXPECT_EQ(rs->SetCurrentStatus(qgEditUpdate), 0u);
      }
    }
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(rs->Save(saved), 0u);
    const std::string out = dir_.file(std::string(table) + ".rs");
    fs::rename(saved, out);
    return out;
  }

  // The bytes of a reply beside a golden file: this run's server and member
  // ids and every time stamp masked with text of the same length.
  void Golden(std::string bytes, const std::string& name) {
    for (const std::string& id : {N().svr, N().ann}) {
      for (std::size_t p; (p = bytes.find(id)) != std::string::npos;) bytes.replace(p, id.size(), "QZXXXXXXXX");
    }
    bytes = std::regex_replace(bytes, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"),
                               "YYYY/MM/DD hh:mm:ss");
    const std::string file = qztest::SourceDir() + "/tests/golden/instance/" + name;
    if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) {
      fs::create_directories(fs::path(file).parent_path());
      qztest::WriteFile(file, bytes);
    }
    EXPECT_EQ(bytes, qztest::ReadFile(file)) << name;
  }

  std::string LastID() { return One("select lastid from id where svrid = '" + N().svr + "' and keystr = 'ProcessID'"); }

};


TEST_F(EngineFrameTest, IdsNotificationsSessionsAndLogLinesOfTheUnitOfWork) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  // A session the server does not know is refused before any work.
  EXPECT_EQ(Probe({n.svr, n.ann, n.key + "x"}, {.flags = 2}).ack, static_cast<int>(QZ_NO_SUCH_SESSION));
  EXPECT_EQ(LastID(), "<none>");

  struct Case {
    const char* what;
    std::uint32_t flags;
    std::uint32_t innerCode;
    int ack;
    std::string lastID;  // the counter afterwards
  } cases[] = {
      // Taken with commit flag 1: the id stays taken when the work fails.
      {"commit flag 1, failing", 2 | 8, QZ_INVALID_VALUE, static_cast<int>(QZ_INVALID_VALUE), "1"},
      // With commit flag 0 the failure gives it back.
      {"commit flag 0, failing", 4 | 8, QZ_ERROR_NO_DATA, static_cast<int>(QZ_ERROR_NO_DATA), "1"},
      {"commit flag 0, succeeding", 4 | 8, 0, 0, "2"},
      {"commit flag 1, succeeding", 2 | 8, 0, 0, "3"},
  };
  std::vector<std::uint32_t> committed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t mark = Output().size();
    const ProbeReply r = Probe(ann, {.flags = c.flags, .innerCode = c.innerCode, .receiver = n.ann});
    EXPECT_EQ(r.ack, c.ack) << Output();
    EXPECT_EQ(r.sessions, 0u);  // every session closed, whatever the outcome
    EXPECT_EQ(LastID(), c.lastID);
    if (c.ack == 0) committed.push_back(r.newID);
    // Every error line the work wrote carries its process id.
    std::istringstream lines(Output().substr(mark));
    int errors = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" t=" + r.thread + " ") == std::string::npos || line.find(" ERR ") == std::string::npos) continue;
      ++errors;
      EXPECT_NE(line.find("ERR procid=" + std::to_string(r.newID) + " "), std::string::npos) << line;
    }
    if (c.ack != 0) {
      EXPECT_GE(errors, 2) << Output().substr(mark);
    }
  }
  // Only the committed units of work notified the receiver.
  std::vector<std::uint32_t> notified = listener_.ProcIDs(10s);
  std::sort(notified.begin(), notified.end());
  EXPECT_EQ(notified, committed);
}

TEST_F(EngineFrameTest, RightsOfTheRealLoginUnderLoginAsAndOfTheSessionsMemberWithout) {
  const Names& n = N();
  const std::string actFor = n.key + "," + n.bobLogin;
  struct Case {
    const char* what;
    std::string session;
    std::uint32_t flags;
    std::uint32_t folder;
    int ack;
  } cases[] = {
      // Acting for Bob: Bob and Ann, the login that really acts, both need
      // the right.
      {"login-as, both hold it", actFor, 1, 10, 0},
      {"login-as, only Bob holds it", actFor, 1, 11, static_cast<int>(QZ_UNAUTHORIZED_ITEM_INITIATE)},
      {"login-as, only Ann holds it", actFor, 1, 12, static_cast<int>(QZ_UNAUTHORIZED_ITEM_INITIATE)},
      // Without login-as the session's own member acts, whatever the
      // session info names after its comma.
      {"no login-as, Bob named, only Bob holds it", actFor, 0, 11, static_cast<int>(QZ_UNAUTHORIZED_ITEM_INITIATE)},
      {"no login-as, Bob named, only Ann holds it", actFor, 0, 12, 0},
      {"no login-as, only Ann holds it", n.key, 0, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProbeReply r = Probe({n.svr, n.ann, c.session}, {.flags = c.flags,
                                                          .rightKind = 1,
                                                          .folderSvr = n.svr,
                                                          .folderID = c.folder,
                                                          .right = AUTHID_ITEM_INITIATE});
    EXPECT_EQ(r.ack, c.ack) << Output();
    EXPECT_EQ(r.sessions, 0u);
  }
}

TEST_F(EngineFrameTest, VariableValueAndDataFileForAClientWithTheViewRight) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  // The stored data file of the XML variable (instance 500, sequence 2).
  char stored[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eRlvntData_AppDataFile, n.svr.c_str(), 500, 2, stored);
  ASSERT_TRUE(std::string(stored).rfind(home_, 0) == 0) << stored;
  MakeDirByType(eRlvntData_AppDataFile, n.svr.c_str(), 500);
  qztest::WriteFile(stored, "<contract id=\"9\"/>");

  struct Case {
    std::uint32_t proc;
    const char* name;
    const char* index;
    const char* scope;
    int ack;
    std::string outScope, type, value, file;
  } cases[] = {
      {500, "amount", "", "", 0, "I", "N", "42", ""},
      {500, "contract", "", "I", 0, "I", "X", "<c/>", "<contract id=\"9\"/>"},
      {500, "limits", "3", "I", 0, "I", "N", "100", ""},
      {500, "missing", "", "I", static_cast<int>(QZ_ERROR_NOT_FOUND_RLVNTDATA), "I", "", "", ""},
      // Without the view right on the instance's folder: the right's code.
      {501, "amount", "", "I", static_cast<int>(QZ_UNAUTHORIZED_ITEM_VIEW), "I", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.proc) + " " + c.name);
    const ValueReply r = Value(ann, c.proc, c.name, c.index, c.scope);
    EXPECT_EQ(r.ack, c.ack) << Output();
    EXPECT_EQ(r.scope, c.outScope);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.file, c.file);
    EXPECT_EQ(r.hasFile, !c.file.empty());
  }
  unlink(stored);
}

TEST_F(EngineFrameTest, ConcurrentClientsChangeVariablesOverTcp) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  // Eight clients each add one to the global number fifty times, each in
  // its own unit of work.
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (GlobalOperator(ann, 900, "counter", "+", "1") != 0) ++failures;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(failures.load(), 0) << Output();
  EXPECT_EQ(One("select value from grlvntdata where svrid = '" + n.svr + "' and grlvntdataid = 900"), "1400");
  EXPECT_EQ(One("select count(*) from grdauditinfo where svrid = '" + n.svr + "' and grlvntdataid = 900"), "400");
  // Two clients change one instance at once: the same variable and new ones.
  std::vector<std::uint32_t> seqs[2];
  clients.clear();
  for (int t = 0; t < 2; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (SetVariable(ann, 500, "tally", std::to_string(t * 100 + i), false).first != 0) ++failures;
        const auto [ack, seq] = SetVariable(ann, 500, "n" + std::to_string(t) + "_" + std::to_string(i), "x", true);
        if (ack != 0) ++failures;
        seqs[t].push_back(seq);
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(failures.load(), 0) << Output();
  EXPECT_EQ(One("select count(distinct rlvntdataseq) from rlvntdata where svrid = '" + n.svr +
                "' and procid = 500 and rlvntdataname like 'n%'"),
            "20");
  EXPECT_EQ(One("select count(*) from auditinfo where svrid = '" + n.svr + "' and objname = 'tally' and event = 'M'"),
            "20");
}

// Clients complete the two incoming branches of an AND join at the same
// moment over TCP (two worker threads of one qzserd), round after round:
// the join steps exactly once and no round hangs. Two completions of one
// activity at once: one routes, the other answers 4003. A statement list
// naming anything but a client-runnable catalogue id is refused with 1225.
TEST_F(EngineFrameTest, ActivityCompletionsOverTcp) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::string s = "'" + n.svr + "'";
  const int rounds = 60;
  auto instance = [&](int proc, bool join) {
    const std::string p = std::to_string(proc);
    Exec("insert into procs (svrid, procid, name, state, orgprocdefid, instfldrid, archivefldrid, creator) values (" +
         s + ", " + p + ", 'j', 'R', 77, 31, 40, '" + n.ann + "')");
    Exec("insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values (" + s +
         ", " + p + ", 1, 'a', 'W', 'R', 'R', 'A', 'N'), (" + s + ", " + p + ", 2, 'b', 'W', '" +
         (join ? "R" : "N") + "', '" + (join ? "R" : "N") + "', 'A', 'N'), (" + s + ", " + p +
         ", 3, 'j', 'C', 'N', 'N', 'A', 'N'), (" + s + ", " + p + ", 4, 'd', 'W', 'N', 'N', 'A', 'N')");
    Exec("insert into trans (svrid, procid, transseq, type, state, fromnode, tonode) values (" + s + ", " + p +
         ", 1, 'N', 'N', 1, 3), (" + s + ", " + p + ", 2, 'N', 'N', 2, 3), (" + s + ", " + p + ", 3, 'N', 'N', 3, 4)");
  };
  std::atomic<int> failures{0};
  for (int r = 0; r < rounds; ++r) {
    const int proc = 700 + r;
    instance(proc, true);
    std::thread a([&] {
      if (CompleteActivity(ann, proc, 1) != 0) ++failures;
    });
    std::thread b([&] {
      if (CompleteActivity(ann, proc, 2) != 0) ++failures;
    });
    a.join();
    b.join();
  }
  EXPECT_EQ(failures.load(), 0) << Output();
  EXPECT_EQ(One("select count(*) from act where svrid = " + s + " and actseq = 4 and state = 'R'"),
            std::to_string(rounds));
  EXPECT_EQ(One("select count(*) from auditinfo where svrid = " + s + " and actseq = 4 and event = 'W'"),
            std::to_string(rounds));

  // Two completions of one activity.
  int ok = 0, done = 0;
  std::mutex m;
  for (int r = 0; r < 20; ++r) {
    const int proc = 800 + r;
    instance(proc, false);
    std::vector<std::thread> two;
    for (int t = 0; t < 2; ++t) {
      two.emplace_back([&] {
        const int ack = CompleteActivity(ann, proc, 1);
        std::lock_guard<std::mutex> g(m);
        if (ack == 0) ++ok;
        if (ack == 4003) ++done;
      });
    }
    for (auto& t : two) t.join();
  }
  EXPECT_EQ(ok, 20);
  EXPECT_EQ(done, 20);

  instance(900, false);
  EXPECT_EQ(CompleteActivityWS(ann, 900, 1, "delete from act\x0b"), 1225);
  EXPECT_EQ(One("select state from act where svrid = " + s + " and procid = 900 and actseq = 1"), "R");
  EXPECT_EQ(CompleteActivityWS(ann, 900, 1, "\x0b"), 0) << Output();
  EXPECT_EQ(One("select state from act where svrid = " + s + " and procid = 900 and actseq = 1"), "C");
}

// Registration and creation through a real qzserd over TCP: the definition
// document, flow diagram and meta-data file uploaded and the reply in both
// forms; instances created with and without start, with initial variables
// and an attachment, the work-item file in both forms; the reply files
// beside golden files.
TEST_F(EngineFrameTest, RegistrationAndCreationOverTcp) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  std::string text = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml");
  text.replace(text.find("0000000041"), 10, n.ann);
  qztest::WriteFile(dir_.file("def.xml"), text);
  ASSERT_EQ(file_compress(dir_.file("def.xml").c_str(), dir_.file("def.xml.gz").c_str()), 0u);
  const std::string s = "'" + n.svr + "'";
  std::uint32_t defID = 0;
  for (std::uint32_t rsType : {0u, 88u}) {
    SCOPED_TRACE(rsType);
    Exec("delete from procdef where svrid = " + s);  // the same name once more
    const auto [ack, id, reply] = Register(ann, dir_.file("def.xml.gz"), 13, rsType);
    ASSERT_EQ(ack, 0) << Output();
    EXPECT_EQ(id, defID + 1);
    defID = id;
    EXPECT_EQ(One("select name || '|' || fldrid || '|' || creator from procdef where svrid = " + s),
              "Order approval|13|" + n.ann);
    char stored[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eProcDef_DefXMLFile, n.svr.c_str(), id, id, stored);
    EXPECT_EQ(qztest::ReadFile(stored), qztest::ReadFile(dir_.file("def.xml.gz")));
    GetFileNameByType(eMDataDef_DataFile, n.svr.c_str(), id, 1, stored);
    EXPECT_EQ(qztest::ReadFile(stored), "meta-data bytes");
    Golden(reply, rsType == 88 ? "regist_reply.xml" : "regist_reply.rs");
  }
  // Without the right in the folder: refused, nothing registered.
  EXPECT_EQ(std::get<0>(Register(ann, dir_.file("def.xml.gz"), 10, 0)), static_cast<int>(QZ_UNAUTHORIZED_ITEM_CREATE));

  qztest::WriteFile(dir_.file("upload"), "attachment body");
  struct Case {
    std::uint32_t start, sendWitem, rsType;
    const char* golden;
    const char* state;
    const char* acts;
  } cases[] = {
      {0, 0, 0, "", "N", "1|N;2|N;3|N"},
      {1, 1, 0, "witems.rs", "R", "1|C;2|R;3|N"},
      {1, 1, 88, "witems.xml", "R", "1|C;2|R;3|N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "/" + std::to_string(c.rsType));
    Creation req{.orgID = defID, .start = c.start, .sendWitem = c.sendWitem, .rsType = c.rsType};
    req.varFile = RowsFile("rlvntdata", {{"svrid", n.svr, "procid", "0", "rlvntdataseq", "1", "rlvntdataname",
                                          "amount", "scope", "I", "valuetype", "N", "value", "42", "!update"},
                                         {"rlvntdataname", "note", "scope", "I", "valuetype", "S", "value", "rush"}});
    req.attachFile = RowsFile("attach", {{"svrid", n.svr, "attachseq", "0", "type", "G", "gettype", "C", "sendtype",
                                          "N", "pkitype", "N", "dmdocrtype", "N", "mapid", "0", "creator", n.ann,
                                          "attachsize", "15", "dispname", "a", "filename", "a.txt", "dscpt", "first"}});
    req.uploads = {dir_.file("upload")};
    const auto [ack, procID, witems] = Create(ann, req);
    ASSERT_EQ(ack, 0) << Output();
    const std::string where = " where svrid = " + s + " and procid = " + std::to_string(procID);
    EXPECT_EQ(One("select state || '|' || creator from procs" + where), std::string(c.state) + "|" + n.ann);
    EXPECT_EQ(One("select string_agg(actseq || '|' || state, ';' order by actseq) from act" + where), c.acts);
    EXPECT_EQ(One("select string_agg(rlvntdataname || '|' || value, ';' order by rlvntdataseq) from rlvntdata" +
                  where),
              "amount|42;note|rush");
    // The new variable took the instance counter's first number.
    EXPECT_EQ(One("select dscpt || '|' || attachseq || '|' || mapid from attach" + where), "first|2|2");
    char body[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eAttach_File, n.svr.c_str(), procID, 2, body);
    EXPECT_TRUE(fs::exists(body)) << body;
    EXPECT_EQ(One("select string_agg(objtype || event, ';' order by execseq) from auditinfo" + where),
              c.start != 0 ? "RM;PR;AR;WI" : "RM");
    if (c.golden[0] == '\0') {
      EXPECT_EQ(witems, "");
    } else {
      Golden(witems, c.golden);
    }
  }
  // An instance folder without the create right: refused, no instance.
  const std::string before = One("select count(*) from procs where svrid = " + s);
  Creation refused{.orgID = defID, .folder = 10, .start = 1};
  EXPECT_EQ(std::get<0>(Create(ann, refused)), static_cast<int>(QZ_UNAUTHORIZED_ITEM_CREATE));
  EXPECT_EQ(One("select count(*) from procs where svrid = " + s), before);
}

// Two clients forward one work item at once over TCP, and two check it out
// at once: one forward wins and the other finds the item forwarded (4031);
// both check-outs answer 0 with the one holder the row shows. The new item
// is announced to its member (1040) when that member has a session.
TEST_F(EngineFrameTest, WorkItemCommandsRaceOverTcp) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::string s = "'" + n.svr + "'";
  Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name) values (" + s + ", 14, 'I', 'N', 'f14')");
  Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", 14, '" + n.ann + "', 'U', " +
       std::to_string(AUTHID_ITEM_FORWARD | AUTHID_ITEM_VIEW | AUTHID_ITEM_MODIFY) + ")");
  // Rights written straight into the table: the server's cached rights of
  // Ann (from earlier tests sharing this home) go stale, as a rights change
  // through the server would make them.
  fs::remove(home_ + "/system/folder.ver");
  const int rounds = 40;
  int annWins = 0;
  for (int r = 0; r < rounds; ++r) {
    SCOPED_TRACE(r);
    const std::string p = std::to_string(800 + r);
    Exec("insert into procs (svrid, procid, name, state, orgprocdefid, instfldrid, archivefldrid, creator) values (" +
         s + ", " + p + ", 'w', 'R', 77, 14, 40, '" + n.ann + "')");
    Exec("insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values (" + s +
         ", " + p + ", 1, 'a', 'P', 'R', 'R', 'A', 'N')");
    Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr) values (" + s + ", " +
         p + ", 1, 1, 'I', '" + n.ann + "', 'U', '0000000000'), (" + s + ", " + p + ", 2, 1, 'I', '" + n.ann +
         "', 'U', '0000000000')");
    Exec("insert into id (svrid, keystr, lastid) values (" + s + ", '" + p + "', 10)");
    int fwd[2] = {-1, -1};
    std::pair<int, std::string> out[2];
    std::thread a([&] { fwd[0] = Forward(ann, 800 + r, 1, 1, n.bob); });
    std::thread b([&] { fwd[1] = Forward(ann, 800 + r, 1, 1, n.ann); });
    std::thread c([&] { out[0] = CheckOut(ann, 800 + r, 2, 'O'); });
    std::thread d([&] { out[1] = CheckOut(ann, 800 + r, 2, 'O'); });
    a.join();
    b.join();
    c.join();
    d.join();
    std::vector<int> codes = {fwd[0], fwd[1]};
    std::sort(codes.begin(), codes.end());
    ASSERT_EQ(codes, (std::vector<int>{0, static_cast<int>(QZ_ERROR_ALREADY_PROCESS_WITEM)})) << Output();
    const std::string winner = fwd[0] == 0 ? n.bob : n.ann;
    if (winner == n.ann) ++annWins;
    ASSERT_EQ(One("select count(*) || ':' || max(prtcp) || ':' || max(fwdfromwitemseq) from witem where svrid = " + s +
                  " and procid = " + p + " and witemseq > 2"),
              "1:" + winner + ":1");
    ASSERT_EQ(One("select state from witem where svrid = " + s + " and procid = " + p + " and witemseq = 1"), "W");
    ASSERT_EQ(out[0].first, 0);
    ASSERT_EQ(out[1].first, 0);
    ASSERT_EQ(out[0].second, n.ann);
    ASSERT_EQ(out[1].second, n.ann);
    ASSERT_EQ(One("select checkoutusr from witem where svrid = " + s + " and procid = " + p + " and witemseq = 2"),
              n.ann);
  }
  // A new-item notice about the forwarded copy for every round that Ann,
  // the member with a session, won.
  int newItems = 0, others = 0;
  while (newItems < annWins) {
    const std::vector<VYNT_WORKFLOW> notices = listener_.Records(static_cast<std::size_t>(annWins - newItems));
    if (notices.empty()) break;
    for (const VYNT_WORKFLOW& w : notices) {
      const bool mine = w.uwNotyType == 1040 && w.ulProcID >= 800 && w.ulProcID < 800 + rounds && w.ulWitemSeq == 11;
      ++(mine ? newItems : others);
    }
  }
  EXPECT_EQ(newItems, annWins) << others;
  qztest::ExpectExec(conn_, "delete from witemti where svrid = " + s);
  qztest::ExpectExec(conn_, "delete from witemapp where svrid = " + s);
}

}  // namespace
