// One instance's whole road across real processes: a real qzserd (login,
// DB-procedure and engine services) on the real adapter and PostgreSQL, the
// SMTP sink, a listener standing in for the members' clients and the queue
// worker. Members log in over TCP, a definition is registered whose flow
// splits into a person activity (a rule expression names the initiator's
// manager; its work item has a deadline under the manager's calendar) and a
// department activity, joins them and ends in a mail activity; an instance
// is created and started, each participant lists the instance's work items
// and completes his own (one synchronously, one queued and run by the
// worker), and the instance finishes. On the way: the work-item and
// deadline rows, the new-work-item notifications, the mail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adapter_env.h"
#include "common/net/netmng.h"
#include "common/net/qzcomp.h"
#include "common/runtime/password_hash.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "noty_listener.h"
#include "serd_fixture.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/query/folder_auth.h"
#include "server/query/query_util.h"
#include "server_row.h"
#include "smtp_sink_fixture.h"
#include "sql_exec.h"
#include "queuex_run.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using serdtest::Item;
using serdtest::T;

// Ids of this test process (the organisation tables are shared): the
// server; Ann initiates and gets the mail; East is her department, Cid its
// manager; Dan works in the department Ops.
struct Names {
  std::string svr, ann, cid, dan, east, ops;
};
const Names& N() {
  static const Names n = [] {
    Names x;
    const long pid = static_cast<long>(getpid() % 1000000);
    auto id = [pid](const char* tail) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "E%06ld%s", pid, tail);
      return std::string(buf);
    };
    char buf[32];
    std::snprintf(buf, sizeof buf, "QZE%07ld", pid);
    x.svr = buf;
    x.ann = id("A01");
    x.cid = id("C01");
    x.dan = id("D01");
    x.east = id("T01");
    x.ops = id("T02");
    return x;
  }();
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }
std::string Login(const std::string& member) { return "e2e" + member; }
std::string Mail(const std::string& member) { return member + "@example.com"; }
// The address as the mail carries it: lowered.
std::string Lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A logged-in member: id and session key.
struct Session {
  std::string usr, key;
};

constexpr std::uint32_t kFolder = 13;
// The instance folder of the definition's instances.
constexpr std::uint32_t kInstFolder = 14;
constexpr long kDeadlineSeconds = 7200;
// Activities of the definition.
constexpr std::uint32_t kReview = 2, kDeptCheck = 3, kNotify = 4;

// Escapes a text for an XML attribute value.
std::string Attr(const std::string& s) { return qztest::XmlAttr(s); }

class EndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // This server's row of table svr: the lock "svr_rows" is taken before
    // the session is opened and held until the server answers.
    svrRow_ = std::make_unique<ServerRow>(conn_, N().svr, listener_.base());
    svrRow_->Lock();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    DeleteRows();
    Fixture();
    sink_ = std::make_unique<qztest::SmtpSinkProcess>(4);
    ASSERT_GT(sink_->port(), 0);
    PrepareProgramDir();
    ASSERT_NO_FATAL_FAILURE(StartServer());
  }

  void TearDown() override {
    qztest::KillUntilGone([this] { return SerdProcesses(); });
    if (IsSkipped()) return;
    const std::string out = Output();
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    EXPECT_EQ(out.find("e2e-pw"), std::string::npos) << "a password reached a log";
    DeleteRows();
  }

  void Exec(const std::string& sql) { qztest::Exec(conn_, sql); }
  std::string One(const std::string& sql) { return qztest::One(conn_, sql); }

  std::string Members() {
    const Names& n = N();
    return "'" + n.ann + "', '" + n.cid + "', '" + n.dan + "', '" + n.east + "', '" + n.ops + "'";
  }

  void DeleteRows() {
    const std::string s = "'" + N().svr + "'";
    for (const char* t : {"procs", "rlvntdata", "fldrlist", "fldrmemberlist", "id", "auditinfo", "procdef", "actdef", "transdef",
                          "procappdef", "actappdef", "conddef", "eventdef", "actloopdef", "excptdef", "prtcpdef",
                          "paramdef", "rlvntdatadef", "respgrpdef", "respdef", "mdatadef", "cpdef", "act", "trans",
                          "procapp", "actapp", "cond", "excpt", "prtcp", "param", "mdata", "cp", "respgrp", "resp",
                          "event", "actloop", "witem", "witemapp", "witemti", "deadline", "attach", "cmnt",
                          "queuewitem", "queueprocs", "queueerrlog"}) {
      qztest::ExpectExec(conn_, std::string("delete from ") + t + " where svrid = " + s);
    }
    qztest::ExpectExec(conn_, "delete from usrsession where memberid in (" + Members() + ")");
    qztest::ExpectExec(conn_, "delete from member where memberid in (" + Members() + ")");
    qztest::ExpectExec(conn_, "delete from calhead where memberid in (" + Members() + ")");
  }

  // Members with passwords and addresses; Cid manages East and works one
  // hour a day (10:00-11:00 UTC) by his own calendar; Ann may create and
  // start instances in the folder, Cid and Dan complete and view them.
  void Fixture() {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    std::string hash;
    ASSERT_EQ(QZHashPassword("e2e-pw", &hash), 0u);
    auto member = [&](const std::string& id, const char* name, const char* type, const std::string& dept) {
      const bool user = type[0] == 'U';
      Exec("insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, passwdfailcnt, "
           "changepasswd, passwdneverexpire, isabsent, email) values ('" + id + "', '" + name + "', '" + type + "', " +
           (dept.empty() ? "NULL" : "'" + dept + "'") + ", " + (user ? "'" + Login(id) + "'" : "NULL") + ", 'N', " +
           s + ", " + (user ? "'" + hash + "'" : "NULL") + ", 0, 'F', 'T', 'F', " +
           (user ? "'" + Mail(id) + "'" : "NULL") + ")");
    };
    member(n.ann, "Ann", "U", n.east);
    member(n.cid, "Cid", "U", n.east);
    member(n.dan, "Dan", "U", n.ops);
    member(n.east, "East", "D", "");
    member(n.ops, "Ops", "D", "");
    Exec("update member set managerid = '" + n.cid + "' where memberid = '" + n.east + "'");
    for (int d = 0; d <= 7; ++d) {
      Exec("insert into calhead (memberid, dayofweek, daytype, tzname, sworktime1, eworktime1) values ('" + n.cid +
           "', '" + D(d) + "', 'W', 'UTC', 36000, 39600)");
    }
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name) values (" + s + ", " + D(kFolder) +
         ", 'D', 'N', 'e2e')");
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name) values (" + s + ", " + D(kInstFolder) +
         ", 'I', 'N', 'e2e instances')");
    const ULONG starter = AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW |
                          AUTHID_FOLDER_CONTENTS_VIEW;
    const ULONG worker = AUTHID_ITEM_COMPLETE | AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW;
    for (const auto& [who, bits] : {std::pair{n.ann, starter}, std::pair{n.cid, worker}, std::pair{n.dan, worker}}) {
      for (std::uint32_t folder : {kFolder, kInstFolder}) {
        Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(folder) +
             ", '" + who + "', 'U', " + D(bits) + ")");
      }
    }
  }

  // The program directory: its own home and file store, the queue
  // directories the worker reads, the mail server of the sink.
  void PrepareProgramDir() {
    port_ = qztest::FreeLoopbackPort();
    qztest::WriteFile(dir_.file("server.ini"),
                      "[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\nQUEUE=" +
                          dir_.file("queue") + "\nQUEUEATT=" + dir_.file("queueatt") +
                          "\n[DBIPC]\nUseSocket=TRUE\npublicpipe=" +
                          serdtest::AdapterPortOf(AdapterEnv::ProgramDir()) +
                          "\n[Notify]\nProtocol=TCP\n[Queue]\nUseQueueDB=False\n[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" +
                          D(static_cast<unsigned long>(sink_->port())) + "\n");
    for (const char* sub : {"dat", "tmp", "queue", "queueatt", "home/system"}) fs::create_directories(dir_.file(sub));
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"})
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    qztest::WriteFile(dir_.file("dat/login.dat"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/login.dat"));
    qztest::WriteFile(dir_.file("dat/qzcipher.key"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/qzcipher.key"));
    ASSERT_EQ(chmod(dir_.file("dat/qzcipher.key").c_str(), 0600), 0);
    qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), "[System]\n");
  }

  void StartServer() {
    svrRow_->Claim();
    pid_t pid = fork();
    if (pid == 0) {
      setenv("CORVANE", dir_.path().c_str(), 1);
      setenv("CORVANEDIR", dir_.path().c_str(), 1);
      int log = open(dir_.file("serd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      const std::string exe = qztest::BinDir() + "/qzserd";
      const std::string port = D(port_);
      execl(exe.c_str(), exe.c_str(), "-s", port.c_str(), "-m", "7100", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Output();
    ASSERT_TRUE(qztest::WaitFor([&] { return ProbeAck() == 0; }, 30s)) << Output();
    svrRow_->Release();
  }
  int ProbeAck() {
    const std::string r = serdtest::Exchange(port_, "10130" + serdtest::U32(4) + serdtest::U32(0));
    return r.size() < 4 ? -1 : static_cast<unsigned char>(r[3]);
  }

  static bool IsSerd(pid_t pid) { return qztest::ReadFile("/proc/" + D(pid) + "/comm") == "qzserd\n"; }
  std::vector<pid_t> SerdProcesses() {
    std::vector<pid_t> out;
    for (pid_t p : qztest::Descendants())
      if (IsSerd(p)) out.push_back(p);
    return out;
  }
  std::string Output() { return qztest::ReadFile(dir_.file("serd.out")) + qztest::ReadFile(dir_.file("worker.err")); }

  // 10100 from this machine: the session key of the member.
  Session LogIn(const std::string& member) {
    const serdtest::Reply r =
        serdtest::Call(port_, 10100, {T("127.0.0.1"), serdtest::N(port_), T(Login(member)), T(qztest::EncipheredPassword("e2e-pw")), serdtest::N(0)},
                       dir_.path(), "127.0.0.1", false);
    EXPECT_EQ(r.ack, 0) << r.error << Output();
    const std::string key = r.strings.empty() ? "" : serdtest::Attr(r.strings[0], "KEY");
    EXPECT_FALSE(key.empty()) << (r.strings.empty() ? r.error : r.strings[0]);
    return {member, key};
  }

  // A connection with the session block of an engine command sent.
  std::unique_ptr<CNetMng> Engine(std::uint32_t code, const Session& who, bool withServer = true) {
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    if (!net) return nullptr;
    net->SendCommand(code);
    net->SendLPSBYTE(who.key.c_str());
    net->SendLPSBYTE(who.usr.c_str());
    if (withServer) net->SendLPSBYTE(N().svr.c_str());
    return net;
  }

  // The reply of an engine command: acknowledgement, protocol string, its
  // numbers and its files ("C" compressed, "Y" plain).
  struct Reply {
    int ack = -1;
    std::string proto;
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> files;
  };
  Reply Read(CNetMng& net) {
    Reply r;
    r.ack = net.GetAck(0);
    if (net.RealRecvData() != 0) return r;
    char* proto = nullptr;
    if (net.GetLPSBYTE(&proto) == 0 && proto != nullptr) r.proto = proto;
    VyFree(proto);
    for (char c : r.proto) {
      std::uint32_t v = 0;
      if (c == 'U' && net.GetULONG(&v) == 0) r.numbers.push_back(v);
    }
    for (char c : r.proto) {
      if (c != 'C' && c != 'Y') continue;
      const std::string path = dir_.file("received" + D(++received_));
      const std::uint32_t rc = c == 'C' ? net.GetFileUnCompress(path.c_str()) : net.GetFile(path.c_str());
      r.files.push_back(rc == 0 ? qztest::ReadFile(path) : "<file error " + D(rc) + ">");
      unlink(path.c_str());
    }
    return r;
  }

  // The definition document: Start splits into the review (a person
  // activity of the initiator's manager, with a deadline of two working
  // hours on the manager's calendar and a mail exception for each work
  // item) and the department check (the department Ops as one
  // participant); both join in the mail activity that mails Ann; End.
  std::string DefinitionDoc() {
    const Names& n = N();
    const std::string mail = "<ActInfo><Mail Title=\"Order $$ProcID done\" Send=\"workflow@example.com\" "
                             "Body=\"All steps of $$ProcName are complete.\"/></ActInfo>";
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n"
        "  <ProcDef Name=\"Order road " + n.svr + "\" Ver=\"1\" PublicationState=\"P\" Urgent=\"F\" InstFldrID=\"" +
        D(kInstFolder) + "\" ArchiveFldrID=\"" + D(kInstFolder) + "\">\n"
        "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\" JoinType=\"A\" Priority=\"0\"/>\n"
        "    <ActDef ActDefSeq=\"2\" Name=\"Review\" Type=\"P\" TransType=\"N\" JoinType=\"A\" Priority=\"3\" "
        "DeadlineType=\"C\" Deadline=\"" + D(static_cast<unsigned long>(kDeadlineSeconds)) + "\"/>\n"
        "    <ActDef ActDefSeq=\"3\" Name=\"Department check\" Type=\"P\" TransType=\"N\" JoinType=\"A\" "
        "Priority=\"3\"/>\n"
        "    <ActDef ActDefSeq=\"4\" Name=\"Notify\" Type=\"M\" TransType=\"N\" JoinType=\"A\" Priority=\"0\" "
        "FileData1=\"" + Attr(mail) + "\"/>\n"
        "    <ActDef ActDefSeq=\"5\" Name=\"End\" Type=\"E\" TransType=\"N\" JoinType=\"A\" Priority=\"0\"/>\n"
        "    <TransDef TransDefSeq=\"1\" Name=\"to review\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"1\"/>\n"
        "    <TransDef TransDefSeq=\"2\" Name=\"to check\" FromNode=\"1\" ToNode=\"3\" Type=\"N\" EvalOrder=\"2\"/>\n"
        "    <TransDef TransDefSeq=\"3\" Name=\"reviewed\" FromNode=\"2\" ToNode=\"4\" Type=\"N\" EvalOrder=\"1\"/>\n"
        "    <TransDef TransDefSeq=\"4\" Name=\"checked\" FromNode=\"3\" ToNode=\"4\" Type=\"N\" EvalOrder=\"1\"/>\n"
        "    <TransDef TransDefSeq=\"5\" Name=\"to end\" FromNode=\"4\" ToNode=\"5\" Type=\"N\" EvalOrder=\"1\"/>\n"
        "    <PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Kind=\"P\" Type=\"L\" Prtcp=\"$$Starter\" "
        "Expr=\"CR_Manager\"/>\n"
        "    <PrtcpDef ActDefSeq=\"3\" PrtcpDefSeq=\"1\" Kind=\"P\" Type=\"D\" AssignRule=\"O\" Prtcp=\"" + n.ops +
        "\"/>\n"
        "    <PrtcpDef ActDefSeq=\"4\" PrtcpDefSeq=\"1\" Kind=\"T\" Type=\"U\" AssignRule=\"A\" Prtcp=\"" + n.ann +
        "\"/>\n"
        "    <ExcptDef ExcptDefSeq=\"1\" ActDefSeq=\"2\" Type=\"D\" RespType=\"M\" AlertStartTime=\"0\" "
        "AlertInterval=\"0\" AlertDuration=\"0\" AlertSubject=\"Review is late\"/>\n"
        "  </ProcDef>\n</ProcessDefinition>\n";
    const std::string doc = dir_.file("definition.xml");
    qztest::WriteFile(doc, text);
    EXPECT_EQ(file_compress(doc.c_str(), (doc + ".gz").c_str()), 0u);
    return doc + ".gz";
  }

  // 96140: the document into the folder with a flow diagram and one
  // custom-attribute file; the new definition's id.
  std::uint32_t Register(const Session& who) {
    const std::string doc = DefinitionDoc();
    qztest::WriteFile(dir_.file("flow"), "flow diagram bytes");
    qztest::WriteFile(dir_.file("meta"), "meta-data bytes");
    auto net = Engine(96140, who);
    if (!net) return 0;
    net->SendLPSBYTE(N().svr.c_str());
    for (std::uint32_t v : {kFolder, 0u, static_cast<std::uint32_t>('R'), 1u, 1u}) net->SendULONG(v);
    net->SendLPSBYTE("<IDs><ID>1</ID></IDs>");
    net->SendULONG(1);
    net->RealSendData();
    for (const std::string& f : {doc, dir_.file("flow"), dir_.file("meta")}) net->SendFile(f.c_str());
    const Reply r = Read(*net);
    net->SocketClose();
    EXPECT_EQ(r.ack, 0) << Output();
    EXPECT_EQ(r.proto, "UC");
    return r.numbers.empty() ? 0 : r.numbers[0];
  }

  // 96100, created and started with the work items wanted.
  Reply CreateAndStart(const Session& who, std::uint32_t defID) {
    auto net = Engine(96100, who);
    if (!net) return {};
    net->SendLPSBYTE(N().svr.c_str());  // definition server
    net->SendULONG(defID);
    net->SendLPSBYTE("order 7");
    net->SendULONG('F');
    net->SendULONG('F');
    net->SendLPSBYTE("");
    for (std::uint32_t v : {0u, 0u, 0u, kInstFolder, 0u}) net->SendULONG(v);
    for (int i = 0; i < 4; ++i) net->SendLPSBYTE("");
    net->SendULONG(1);  // start
    net->SendULONG(1);  // work items wanted
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendLPULONG(0, nullptr);
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendLPSBYTE("");
    net->RealSendData();
    Reply r = Read(*net);
    net->SocketClose();
    return r;
  }

  // 96160 or 96161 of a work item without files.
  Reply Complete(std::uint32_t code, const Session& who, std::uint32_t proc, std::uint32_t act,
                 std::uint32_t witem) {
    auto net = Engine(code, who);
    if (!net) return {};
    for (std::uint32_t v : {100u, 0u, proc, act, witem, 0u, 1u, 0u, 0u}) net->SendULONG(v);
    net->SendLPULONG(0, nullptr);
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendLPULONG(0, nullptr);
    for (int i = 0; i < 3; ++i) net->SendULONG(0);
    net->SendLPSBYTE("");
    net->SendULONG(0);
    net->SendULONG(0);
    net->RealSendData();
    Reply r = Read(*net);
    net->SocketClose();
    return r;
  }

  // 96174 of the work item: the seven plain files.
  Reply Info(const Session& who, std::uint32_t proc, std::uint32_t witem) {
    auto net = Engine(96174, who, false);
    if (!net) return {};
    for (std::uint32_t v : {proc, witem, 0u, 0u}) net->SendULONG(v);
    net->RealSendData();
    Reply r = Read(*net);
    net->SocketClose();
    return r;
  }

  // The work items of the instance as the member reads them through the
  // DB-procedure service (60752, the client-runnable list 50086):
  // "witemseq|actseq|state|prtcp|prtcptype" in work-item order.
  std::vector<std::string> ListedItems(const Session& who, std::uint32_t proc) {
    const serdtest::Reply r = serdtest::Call(
        port_, 60752,
        {T(who.key), T(who.usr), T(""), serdtest::N(50086), T(N().svr + "\v" + D(proc)), T(""), serdtest::N(82),
         T(""), serdtest::N(0)},
        dir_.path(), "127.0.0.1", false);
    EXPECT_EQ(r.ack, 0) << r.error << Output();
    EXPECT_EQ(r.protocol, "UY");
    if (r.files.size() != 1) return {"<no file>"};
    const std::string path = dir_.file("list" + D(++received_));
    qztest::WriteFile(path, r.files[0]);
    CDRecordSet rs;
    if (rs.Open(path.c_str()) != 0) return {"<cannot open>"};
    std::vector<std::string> out;
    for (std::uint32_t rc = rs.MoveFirst(); rc == 0 && !rs.GetEOF(); rc = rs.MoveNext()) {
      std::string row;
      for (const char* c : {"witemseq", "actseq", "state", "prtcp", "prtcptype"}) {
        std::string v = qzquery::FieldText(&rs, c);
        v.erase(v.find_last_not_of(' ') + 1);
        row += (row.empty() ? "" : "|") + v;
      }
      out.push_back(row);
    }
    EXPECT_EQ(out.size(), r.numbers.empty() ? 0u : r.numbers[0]);
    return out;
  }

  // The number of rows of a RAW record-set file's bytes (-1: unreadable).
  int RecordCount(const std::string& bytes) {
    const std::string path = dir_.file("rs" + D(++received_));
    qztest::WriteFile(path, bytes);
    CDRecordSet rs;
    if (rs.Open(path.c_str()) != 0) return -1;
    int n = 0;
    for (std::uint32_t rc = rs.MoveFirst(); rc == 0 && !rs.GetEOF(); rc = rs.MoveNext()) ++n;
    return n;
  }

  // Runs each of the server's queue files with "qzqueuex -local"; lines
  // "<command> <status> <file>".
  std::string Worker() {
    const std::string ran = queuextest::RunFilesLocal(dir_, dir_.file("queue"));
    const std::string out = qztest::ReadFile(dir_.file("queuex.out"));
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    return ran;
  }
  std::vector<std::string> QueueFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir_.file("queue")))
      if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
  }

  // The end of that many working seconds of the member's calendar from
  // the time given, as the database computes it.
  static std::string EndDate(const std::string& member, const std::string& from, long seconds) {
    std::string rows;
    const std::string err = qztest::Psql(
        qztest::PgDsn(), "CALL sp_get_enddate('" + member + "', '" + from + "', " + std::to_string(seconds) + ", NULL)",
        &rows);
    if (!err.empty()) return "error: " + err;
    while (!rows.empty() && (rows.back() == '\n' || rows.back() == ' ')) rows.pop_back();
    return rows;
  }

  std::string Where(std::uint32_t proc) { return " where svrid = '" + N().svr + "' and procid = " + D(proc); }
  std::string Rows(const std::string& table, std::uint32_t proc, const std::string& cols, const std::string& order) {
    return One("select coalesce(string_agg(" + cols + ", ';' order by " + order + "), '') from " + table +
               Where(proc));
  }
  std::string ItemOf(std::uint32_t proc, std::uint32_t act) {
    return One("select witemseq from witem" + Where(proc) + " and actseq = " + D(act));
  }

  CDConnection conn_;
  qztest::TempDir dir_;
  NotyListener listener_;
  std::unique_ptr<qztest::SmtpSinkProcess> sink_;
  std::uint32_t port_ = 0;
  std::unique_ptr<ServerRow> svrRow_;
  int received_ = 0;
};

TEST_F(EndToEndTest, InstanceRunsFromRegistrationToItsEnd) {
  const Names& n = N();
  // Everybody logs in over TCP; the sessions hold the members' addresses,
  // where the new-work-item notifications go.
  const Session ann = LogIn(n.ann), cid = LogIn(n.cid), dan = LogIn(n.dan);
  ASSERT_FALSE(ann.key.empty() || cid.key.empty() || dan.key.empty());

  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  EXPECT_EQ(One("select name || '|' || fldrid from procdef where svrid = '" + n.svr + "' and procdefid = " + D(defID)),
            "Order road " + n.svr + "|" + D(kFolder));

  // Created and started: the split reaches both activities at once.
  const Reply created = CreateAndStart(ann, defID);
  ASSERT_EQ(created.ack, 0) << Output();
  EXPECT_EQ(created.proto, "UC");
  ASSERT_EQ(created.numbers.size(), 1u);
  const std::uint32_t proc = created.numbers[0];
  // The work items sent back are the creator's own new ones: Ann has none.
  ASSERT_EQ(created.files.size(), 1u);
  EXPECT_EQ(RecordCount(created.files[0]), 0);
  EXPECT_EQ(One("select state from procs" + Where(proc)), "R");
  EXPECT_EQ(Rows("act", proc, "actseq || state", "actseq"), "1C;2R;3R;4N;5N");

  // The rule expression gave the initiator's manager, on his calendar; the
  // department is one participant.
  const std::string review = ItemOf(proc, kReview), check = ItemOf(proc, kDeptCheck);
  ASSERT_FALSE(review.empty() || check.empty()) << Output();
  EXPECT_EQ(Rows("witem", proc, "actseq || '|' || state || '|' || rtrim(prtcp) || '|' || prtcptype || '|' || "
                 "rtrim(calmemberid)", "witemseq"),
            D(kReview) + "|I|" + n.cid + "|U|" + n.cid + ";" + D(kDeptCheck) + "|I|" + n.ops + "|D|" + n.ops);
  // The review is due after two working hours of Cid's calendar (one hour
  // a day), not two hours of the clock.
  const std::string due = One("select deadlinedtime from witem" + Where(proc) + " and witemseq = " + review);
  const std::string since = One("select creationdtime from witem" + Where(proc) + " and witemseq = " + review);
  EXPECT_EQ(due, EndDate(n.cid, since, kDeadlineSeconds));
  EXPECT_GT(due.substr(0, 10), since.substr(0, 10));
  // One deadline row per exception of the review's work item, under the
  // same calendar: its alert starts at the item's deadline in working time
  // (a deadline that ends a working period alerts at the next one's start).
  const std::string alert = EndDate(n.cid, due, 0);
  EXPECT_GE(alert, due);
  EXPECT_EQ(Rows("deadline", proc, "actseq || '|' || witemseq || '|' || resptype || '|' || rtrim(calmemberid) || "
                 "'|' || nextdtime || '|' || suspended", "deadlineseq"),
            D(kReview) + "|" + review + "|M|" + n.cid + "|" + alert + "|F");
  EXPECT_EQ(One("select deadlinedtime from act" + Where(proc) + " and actseq = " + D(kReview)), due);

  // The new work items were told to their participants' sessions: Cid for
  // the review, Dan as a member of Ops for the check.
  std::set<std::string> told;
  for (const VYNT_WORKFLOW& r : listener_.Records(2)) {
    EXPECT_EQ(r.ulProcID, proc);
    told.insert(std::string(r.szReceiverID) + "|" + D(r.ulActSeq) + "|" + D(r.ulWitemSeq));
  }
  EXPECT_EQ(told, (std::set<std::string>{n.cid + "|" + D(kReview) + "|" + review,
                                         n.dan + "|" + D(kDeptCheck) + "|" + check}));

  // Each participant lists the instance's work items through the
  // DB-procedure service and finds his own.
  const std::vector<std::string> listed = {review + "|" + D(kReview) + "|I|" + n.cid + "|U",
                                           check + "|" + D(kDeptCheck) + "|I|" + n.ops + "|D"};
  EXPECT_EQ(ListedItems(cid, proc), listed);
  EXPECT_EQ(ListedItems(dan, proc), listed);

  // Cid is no member of Ops: the check is not his to complete.
  EXPECT_EQ(Complete(96160, cid, proc, kDeptCheck, static_cast<std::uint32_t>(std::stoul(check))).ack,
            static_cast<int>(QZ_UNAUTHORIZED_ITEM_COMPLETE));
  // Cid completes the review at once: its deadline rows go, the join
  // waits for the other branch.
  const Reply reviewed = Complete(96160, cid, proc, kReview, static_cast<std::uint32_t>(std::stoul(review)));
  ASSERT_EQ(reviewed.ack, 0) << Output();
  EXPECT_EQ(Rows("act", proc, "actseq || state", "actseq"), "1C;2C;3R;4N;5N");
  EXPECT_EQ(One("select count(*) from deadline" + Where(proc)), "0");
  EXPECT_EQ(sink_->Session(1), "");

  // Dan completes the check through the queue; the worker runs it, the join
  // is complete, the mail goes out and the instance ends.
  const Reply queued = Complete(96161, dan, proc, kDeptCheck, static_cast<std::uint32_t>(std::stoul(check)));
  ASSERT_EQ(queued.ack, 0) << Output();
  ASSERT_EQ(QueueFiles().size(), 1u);
  EXPECT_EQ(One("select state from act" + Where(proc) + " and actseq = " + D(kDeptCheck)), "R");
  const std::string ran = Worker();
  EXPECT_NE(ran.find("96162 0 "), std::string::npos) << ran << Output();
  EXPECT_TRUE(QueueFiles().empty());

  EXPECT_EQ(One("select state from procs" + Where(proc)), "C") << Output();
  EXPECT_EQ(Rows("act", proc, "actseq || state", "actseq"), "1C;2C;3C;4C;5C");
  EXPECT_EQ(Rows("witem", proc, "witemseq || '|' || state || '|' || rtrim(cmpltusr)", "witemseq"),
            review + "|C|" + n.cid + ";" + check + "|C|" + n.dan);
  EXPECT_EQ(One("select count(*) from deadline" + Where(proc)), "0");

  // The mail activity's message, to Ann as its one recipient.
  const std::string message = sink_->Message(1);
  EXPECT_EQ(sink_->Recipients(1), Lowered(Mail(n.ann))) << sink_->Session(1);
  EXPECT_EQ(message.rfind("From: workflow@example.com\r\n", 0), 0u) << message;
  EXPECT_NE(message.find("\r\nSubject: Order " + D(proc) + " done\r\nTo: " + Lowered(Mail(n.ann)) + "\r\n"),
            std::string::npos)
      << message;
  EXPECT_EQ(sink_->Session(2), "");

  // 96174 shows the finished instance: its process row in the state C.
  const Reply info = Info(cid, proc, static_cast<std::uint32_t>(std::stoul(review)));
  ASSERT_EQ(info.ack, 0) << Output();
  EXPECT_EQ(info.proto, "YYYYYYY");
  ASSERT_EQ(info.files.size(), 7u);
  EXPECT_NE(info.files[0].find("QZProcesses"), std::string::npos) << info.files[0];
  EXPECT_NE(info.files[0].find("<ProcID>" + D(proc) + "</ProcID><Name>order 7</Name><State>C</State>"),
            std::string::npos)
      << info.files[0];
  EXPECT_NE(info.files[1].find(n.cid), std::string::npos) << info.files[1];
}

}  // namespace
