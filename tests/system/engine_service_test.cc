// The engine service of object code 96 across real processes: a qzserd on
// the real adapter and PostgreSQL, driven over TCP, and the queue executor
// qzqueuex running the queued work, in both queue modes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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
#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "noty_listener.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/query/folder_auth.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "smtp_sink_fixture.h"
#include "sql_exec.h"
#include "queuex_run.h"
#include "support/qztest.h"

// The client library's rerun of a queue-error-log row (40100). Its header
// and the server's folder rights above define one record type each way, so
// the one function is declared here as the library exports it.
extern "C" uint32_t SAErrorLogProcess(const char* pszAddress, unsigned long ulPort, const char* pszSessionKey,
                                      const char* pszUserID, const char* pszRecordSetFile);

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Names {
  std::string svr, ann, bob, annLogin, key, cal;
};
const Names& N() {
  static const Names n = [] {
    Names x;
    const long pid = static_cast<long>(getpid() % 1000000);
    char buf[32];
    std::snprintf(buf, sizeof buf, "QZS%07ld", pid);
    x.svr = buf;
    std::snprintf(buf, sizeof buf, "S%06ldA01", pid);
    x.ann = buf;
    std::snprintf(buf, sizeof buf, "S%06ldB01", pid);
    x.bob = buf;
    x.annLogin = "sann" + std::to_string(pid);
    x.key = "SK" + std::to_string(pid) + "engsession";
    std::snprintf(buf, sizeof buf, "S%06ldK01", pid);
    x.cal = buf;
    return x;
  }();
  return n;
}

using serdtcp::Identity;

// A reply: acknowledgement, protocol string, numbers of the message and the
// received files.
struct Reply {
  int ack = -1;
  bool message = false;
  std::string proto;
  std::vector<std::uint32_t> numbers;
  std::vector<std::string> files;
};

// The queued jobs of one test: completions, creations, starts (queue files
// in either mode, so run by the daemon only in file mode) and completions
// that fail (their work item gone before the run), each of a real
// definition; and what each must have become once the queue is done.
struct QueuedJobs {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> completions;
  std::vector<std::string> creations;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> failures;
  std::size_t Count() const { return completions.size() + creations.size() + starts.size() + failures.size(); }
};

class EngineServiceTest : public SerdTcpTest, public testing::WithParamInterface<bool> {
 protected:
  bool TableMode() const { return GetParam(); }
  std::string ServerID() const override { return N().svr; }
  // Queue directories of this server alone: the workers run all they find.
  std::string ServerSection() const override {
    return "QUEUE=" + dir_.file("queue") + "\nQUEUEATT=" + dir_.file("queueatt") + "\n";
  }
  // Only the test build of qzserd can be made to throw inside a handler.
  bool UseTestService() const override {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return info != nullptr && std::string(info->name()).find("ExceptionInsideAHandler") != std::string::npos;
  }
  std::string ExtraServerIni() const override {
    return "[System]\nTHREAD_LOG_DIR=" + dir_.file("livelog") + "\nEXEC_AGENT_TIMEOUT=300\n[AGENT]\nAgentDir=" +
           dir_.file("agent") + "\n[Notify]\nProtocol=TCP\n[Queue]\nUseQueueDB=" + (TableMode() ? "True" : "False") +
           "\n";
  }

  void DeleteRows() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    for (const char* t : {"procs", "rlvntdata", "fldrlist", "fldrmemberlist", "id", "auditinfo", "procdef", "actdef", "transdef",
                          "procappdef", "actappdef", "conddef", "eventdef", "actloopdef", "excptdef", "prtcpdef",
                          "paramdef", "rlvntdatadef", "respgrpdef", "respdef", "mdatadef", "cpdef", "apptmplt", "act",
                          "trans", "procapp", "actapp", "cond", "excpt", "prtcp", "param", "mdata", "cp", "respgrp",
                          "resp", "event", "actloop", "witem", "witemapp", "deadline", "attach", "cmnt",
                          "queuewitem", "queueprocs", "queueerrlog"}) {
      qztest::ExpectExec(conn_, std::string("delete from ") + t + " where svrid = " + s);
    }
    qztest::ExpectExec(conn_, "delete from usrsession where memberid in ('" + n.ann + "', '" + n.bob + "')");
    qztest::ExpectExec(conn_, "delete from member where memberid in ('" + n.ann + "', '" + n.bob + "')");
    qztest::ExpectExec(conn_, "delete from calhead where memberid = '" + n.cal + "'");
  }

  // Ann holds a session and every right on folder 13; Bob has a session
  // and no right.
  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    for (const auto& [id, name, login] : {std::tuple{n.ann, "Ann", n.annLogin}, {n.bob, "Bob", "sbob" + n.bob}}) {
      Exec("insert into member (memberid, name, type, deptid, loginid, state, svrid) values ('" + id + "', '" + name +
           "', 'U', NULL, '" + login + "', 'N', " + s + ")");
    }
    Exec("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + n.ann +
         "', 'DESKTOP', '" + n.key + "', '127.0.0.1', 1, '2024/05/01 10:00:00'), ('" + n.bob + "', 'DESKTOP', '" +
         n.key + "b', '127.0.0.1', 1, '2024/05/01 10:00:00')");
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name) values (" + s + ", 13, 'D', 'N', 'f13')");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", 13, '" + n.ann +
         "', 'U', " +
         std::to_string(AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW |
                        AUTHID_ITEM_COMPLETE) +
         ")");
    Exec("insert into apptmplt (svrid, appid, orgappid, name) values (" + s + ", 501, 501, 'form')");
    for (const char* d : {"queue", "queueatt", "livelog", "agent"}) fs::create_directories(dir_.file(d));
  }


  // Runs the queued work with the real queue executor: in file mode each
  // queue file by "qzqueuex -local" (lines "<command> <status> <file>"), in
  // table mode the daemon until no row of the server waits or is claimed.
  // Whether every queued job of the server has ended: no row waits or is
  // claimed; in file mode, no queue file or running mark is left outside
  // the failed files of "error".
  bool QueueDone() {
    const std::string s = "'" + N().svr + "'";
    if (TableMode()) {
      return One("select (select count(*) from queueprocs where svrid = " + s +
                 " and qstate in ('W', 'R')) + (select count(*) from queuewitem where svrid = " + s +
                 " and qstate in ('W', 'R'))") == "0";
    }
    for (const std::string& f : QueueFiles()) {
      if (f.find("/error/") == std::string::npos || f.size() < 4 || f.compare(f.size() - 4, 4, ".run") == 0) {
        return false;
      }
    }
    return true;
  }
  // The [Queue] keys of the next daemon run (mode, intervals, tries).
  void SetQueueKeys(const std::string& lines) {
    std::string ini = qztest::ReadFile(dir_.file("server.ini"));
    const std::size_t at = ini.find("[Queue]\n");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = ini.find("UseQueueDB=", at);
    ini = ini.substr(0, at) + "[Queue]\n" + lines + ini.substr(end);
    qztest::WriteFile(dir_.file("server.ini"), ini);
  }
  // The daemon, from its start until the queue is done; then its graceful
  // shutdown.
  void RunDaemonUntilDone() {
    EXPECT_TRUE(queuextest::StartDaemon(dir_)) << qztest::ReadFile(dir_.file("queuex.out"));
    EXPECT_TRUE(qztest::WaitFor([&] { return QueueDone(); }, std::chrono::seconds(180)))
        << qztest::ReadFile(dir_.file("queuex.out")) << LeftInQueue();
    queuextest::StopDaemon(dir_);
  }
  // The files left in the queue, with the text of running marks.
  std::string LeftInQueue() {
    std::string out;
    for (const std::string& f : QueueFiles()) {
      out += f + (f.size() > 4 && f.compare(f.size() - 4, 4, ".run") == 0 ? ": " + qztest::ReadFile(f) : "\n");
    }
    return out;
  }
  int RestartLines() {
    const std::string log = qztest::ReadFile(dir_.file("runhistory.log"));
    int n = 0;
    for (std::size_t at = 0; (at = log.find("qzqueuex restarted", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  std::string Worker() {
    std::string ran;
    if (TableMode()) {
      RunDaemonUntilDone();
    } else {
      ran = queuextest::RunFilesLocal(dir_, dir_.file("queue"));
    }
    const std::string err = qztest::ReadFile(dir_.file("queuex.out"));
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
    return ran;
  }

  std::vector<std::string> QueueFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir_.file("queue")))
      if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
  }

  static void Session(CNetMng& net, const Identity& id) {
    net.SendLPSBYTE(id.session.c_str());
    net.SendLPSBYTE(id.usr.c_str());
  }

  // Reads a reply: ack, then (unless the ack is a bare engine failure) the
  // message with the protocol string, nNumbers numbers and one file per
  // "C", "Y" letter.
  Reply Read(CNetMng& net, int nNumbers, const std::vector<char>& fileLetters = {}) {
    Reply r;
    r.ack = net.GetAck(0);
    if (net.RealRecvData() != 0) return r;
    r.message = true;
    char proto[64] = "";
    if (net.GetLPSBYTE(proto, sizeof proto) != 0) return r;
    r.proto = proto;
    for (int i = 0; r.ack == 0 && i < nNumbers; ++i) {
      std::uint32_t v = 0;
      if (net.GetULONG(&v) == 0) r.numbers.push_back(v);
    }
    for (char letter : r.proto) {
      if (letter != 'C' && letter != 'Y') continue;
      const std::string path = dir_.file("received" + std::to_string(r.files.size()));
      const std::uint32_t rc = letter == 'C' ? net.GetFileUnCompress(path.c_str()) : net.GetFile(path.c_str());
      r.files.push_back(rc == 0 ? qztest::ReadFile(path) : "<failed>");
      unlink(path.c_str());
    }
    (void)fileLetters;
    return r;
  }

  Reply Create(const Identity& id, std::uint32_t orgID, std::uint32_t start, std::uint32_t send,
               const std::string& name = "order 1") {
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    if (!net) return {};
    net->SendCommand(96100);
    Session(*net, id);
    net->SendLPSBYTE(id.svr.c_str());
    net->SendLPSBYTE(id.svr.c_str());  // definition server
    net->SendULONG(orgID);
    net->SendLPSBYTE(name.c_str());
    net->SendULONG('F');
    net->SendULONG('F');
    net->SendLPSBYTE("");
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendULONG(13);
    net->SendULONG(0);
    net->SendLPSBYTE("");
    net->SendLPSBYTE("");
    net->SendLPSBYTE("");
    net->SendLPSBYTE("");
    net->SendULONG(start);
    net->SendULONG(send);
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendLPULONG(0, nullptr);
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendLPSBYTE("");
    net->RealSendData();
    Reply r = Read(*net, 1);
    net->SocketClose();
    return r;
  }

  Reply AsyncCreate(const Identity& id, std::uint32_t orgID, const std::string& name,
                    const std::string& startAct = "") {
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    if (!net) return {};
    net->SendCommand(96101);
    Session(*net, id);
    net->SendLPSBYTE(id.svr.c_str());
    net->SendLPSBYTE(id.svr.c_str());
    net->SendULONG(orgID);
    net->SendLPSBYTE(name.c_str());
    net->SendULONG('F');
    net->SendULONG('F');
    net->SendLPSBYTE("");
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendULONG(13);
    net->SendULONG(0);
    net->SendLPSBYTE("");
    net->SendLPSBYTE("");
    net->SendLPSBYTE("");
    net->SendLPSBYTE(startAct.c_str());
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendLPULONG(0, nullptr);
    net->SendULONG(0);
    net->SendULONG(0);
    net->RealSendData();
    Reply r = Read(*net, 0);
    net->SocketClose();
    return r;
  }

  // 96117 (async false) or 96118 (async true) by process id.
  Reply Start(const Identity& id, const std::string& procID, std::uint32_t send, bool async = false) {
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    if (!net) return {};
    net->SendCommand(async ? 96118 : 96117);
    Session(*net, id);
    net->SendLPSBYTE(id.svr.c_str());
    net->SendLPSBYTE(procID.c_str());
    net->SendULONG('P');
    net->SendLPSBYTE("");
    if (!async) net->SendULONG(send);
    net->SendULONG(0);
    net->SendLPSBYTE("");
    net->RealSendData();
    Reply r = Read(*net, 0);
    net->SocketClose();
    return r;
  }

  // 96160 (sync) or 96161 without files.
  Reply Complete(ULONG code, const Identity& id, std::uint32_t procID, std::uint32_t actSeq, std::uint32_t witemSeq,
                 const std::string& sql = "") {
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    if (!net) return {};
    net->SendCommand(code);
    Session(*net, id);
    net->SendLPSBYTE(id.svr.c_str());
    for (std::uint32_t v : {100u, 0u, procID, actSeq, witemSeq, 0u, 1u, 0u, 0u}) net->SendULONG(v);
    net->SendLPULONG(0, nullptr);
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendLPULONG(0, nullptr);
    for (int i = 0; i < 3; ++i) net->SendULONG(0);
    net->SendLPSBYTE(sql.c_str());
    net->SendULONG(0);
    net->SendULONG(0);
    net->RealSendData();
    Reply r = Read(*net, 0);
    net->SocketClose();
    return r;
  }

  Reply Info(const Identity& id, std::uint32_t procID, std::uint32_t witemSeq) {
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    if (!net) return {};
    net->SendCommand(96174);
    Session(*net, id);
    for (std::uint32_t v : {procID, witemSeq, 0u, 0u}) net->SendULONG(v);
    net->RealSendData();
    Reply r = Read(*net, 0);
    net->SocketClose();
    return r;
  }

  // The golden definition with Ann as the participant of its person
  // activity, or the participant attributes given; actAttributes are added
  // to the person activity; tag makes the name unique.
  std::uint32_t Register(const Identity& id, const std::string& prtcpAttributes = "",
                         const std::string& actAttributes = "", const std::string& tag = "") {
    const Names& n = N();
    std::string text = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/xml/regist_definition.xml");
    const std::string prtcpLine = "<PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"0000000041\"/>";
    const std::string actLine = "<ActDef ActDefSeq=\"2\" Name=\"Approve order\" Type=\"P\"";
    EXPECT_NE(text.find(prtcpLine), std::string::npos);
    EXPECT_NE(text.find(actLine), std::string::npos);
    if (text.find(prtcpLine) == std::string::npos || text.find(actLine) == std::string::npos) return 0;
    text.replace(text.find(prtcpLine), prtcpLine.size(),
                 "<PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" " +
                     (prtcpAttributes.empty() ? "Type=\"U\" Prtcp=\"" + n.ann + "\"" : prtcpAttributes) + "/>");
    if (!actAttributes.empty()) text.replace(text.find(actLine), actLine.size(), actLine + " " + actAttributes);
    // Definition names are unique per folder across the servers of the
    // shared database.
    text.replace(text.find("Order approval"), 14, "Order approval " + n.svr + tag);
    const std::string doc = dir_.file("def.xml");
    qztest::WriteFile(doc, text);
    EXPECT_EQ(file_compress(doc.c_str(), (doc + ".gz").c_str()), 0u);
    qztest::WriteFile(dir_.file("flow"), "flow diagram bytes");
    qztest::WriteFile(dir_.file("meta"), "meta-data bytes");
    // 96140: folder 13, RAW reply, the meta-data file of id 1.
    const serdtcp::Reply r = Engine(
        96140, id,
        {serdtcp::S(id.svr), serdtcp::U(13), serdtcp::U(0), serdtcp::U('R'), serdtcp::U(1), serdtcp::U(1),
         serdtcp::S("<IDs><ID>1</ID></IDs>"), serdtcp::U(1)},
        {{false, doc + ".gz"}, {false, dir_.file("flow")}, {false, dir_.file("meta")}}, "c");
    EXPECT_EQ(r.ack, 0) << Output();
    return r.numbers.empty() ? 0 : r.numbers[0];
  }

  // The open work item of the instance: its activity and sequence.
  std::pair<std::uint32_t, std::uint32_t> OpenItem(std::uint32_t procID) {
    const std::string v = One("select actseq || '|' || witemseq from witem where svrid = '" + N().svr +
                              "' and procid = " + std::to_string(procID) + " and state = 'I'");
    const std::size_t bar = v.find('|');
    if (bar == std::string::npos) return {0, 0};
    return {static_cast<std::uint32_t>(std::stoul(v.substr(0, bar))),
            static_cast<std::uint32_t>(std::stoul(v.substr(bar + 1)))};
  }
  std::string ActState(std::uint32_t procID, std::uint32_t actSeq) {
    return One("select state from act where svrid = '" + N().svr + "' and procid = " + std::to_string(procID) +
               " and actseq = " + std::to_string(actSeq));
  }
  std::string ItemState(std::uint32_t procID, std::uint32_t witemSeq) {
    return One("select state from witem where svrid = '" + N().svr + "' and procid = " + std::to_string(procID) +
               " and witemseq = " + std::to_string(witemSeq));
  }
  // The agent probe under a name of the agent directory (the name chooses
  // what it does); its path.
  std::string AgentProgram(const std::string& name) {
    const std::string path = dir_.file("agent/" + name);
    fs::copy_file(qztest::BinDir() + "/agent_probe", path, fs::copy_options::overwrite_existing);
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
  }
  // The instance's end activity (3) becomes an automatic activity that runs
  // the agent program and waits for it.
  void AgentAtTheEnd(std::uint32_t procID, const std::string& program) {
    const std::string s = "'" + N().svr + "'", p = std::to_string(procID);
    Exec("update act set type = 'G' where svrid = " + s + " and procid = " + p + " and actseq = 3");
    Exec("insert into procapp (svrid, procid, procappseq, type, appid, invokedmethod) values (" + s + ", " + p +
         ", 90, 'E', 1, '" + program + "')");
    Exec("insert into actapp (svrid, procid, actseq, actappseq, initoption, procappseq) values (" + s + ", " + p +
         ", 3, 1, 'S', 90)");
  }
  // Ends the agent programs the workers left running.
  static void KillAgents(const std::string& agentDir) {
    for (pid_t p : qztest::Descendants()) {
      std::error_code ec;
      const std::string exe = fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec).string();
      if (!ec && exe.rfind(agentDir, 0) == 0) kill(p, SIGKILL);
    }
  }
  // A second program directory of this server: the same server.ini (queue,
  // adapter, settings) and catalogues; the server list only when asked.
  void SecondProgramDir(const qztest::TempDir& other, bool withServerList) {
    fs::create_directories(other.file("dat"));
    fs::create_directories(other.file("tmp"));
    fs::copy(dir_.file("dat"), other.file("dat"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (!withServerList) fs::remove(other.file("dat/svrinfo.dat"));
    ASSERT_EQ(chmod(other.file("dat/qzcipher.key").c_str(), 0600), 0);
    fs::copy_file(dir_.file("server.ini"), other.file("server.ini"), fs::copy_options::overwrite_existing);
  }
  // What the daemon's output gained since `from` characters.
  std::string OutputSince(const qztest::TempDir& dir, std::size_t from) {
    const std::string all = qztest::ReadFile(dir.file("queuex.out"));
    return from < all.size() ? all.substr(from) : std::string();
  }
  bool OutputHas(const std::string& text) {
    return qztest::ReadFile(dir_.file("queuex.out")).find(text) != std::string::npos;
  }
  std::string ProcState(std::uint32_t procID) {
    return One("select state from procs where svrid = '" + N().svr + "' and procid = " + std::to_string(procID));
  }

  static std::string UtcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return buf;
  }

  // A started instance with Ann's open work item: process, activity, item.
  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> NewItem(const Identity& id, std::uint32_t defID) {
    const Reply r = Create(id, defID, 1, 0);
    EXPECT_EQ(r.ack, 0) << Output();
    if (r.numbers.empty()) return {0, 0, 0};
    const auto [act, item] = OpenItem(r.numbers[0]);
    return {r.numbers[0], act, item};
  }

  std::string Events(std::uint32_t proc) {
    return One("select count(*) from event where svrid = '" + N().svr + "' and procid = " + std::to_string(proc));
  }

  // Queues `each` completion, creation and (in file mode) start and
  // `failing` completions whose work item goes before the run; creations
  // are named "<prefix> <i>".
  void QueueJobs(const Identity& id, std::uint32_t defID, const std::string& prefix, int each, int failing,
                 QueuedJobs* jobs);

  // The queued jobs not yet ended: waiting or claimed rows; queue files
  // outside "error" and running marks.
  std::size_t Waiting() {
    const std::string s = "'" + N().svr + "'";
    std::size_t count = 0;
    if (TableMode()) {
      const std::string v = One("select (select count(*) from queueprocs where svrid = " + s +
                                " and qstate in ('W', 'R')) + (select count(*) from queuewitem where svrid = " + s +
                                " and qstate in ('W', 'R'))");
      count = v.empty() ? 0 : std::stoul(v);
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_.file("queue"), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string f = it->path().string();
      if (!it->is_regular_file(ec)) continue;
      const bool mark = f.size() > 4 && f.compare(f.size() - 4, 4, ".run") == 0;
      if (f.find("/error/") == std::string::npos || mark) ++count;
    }
    return count;
  }

  // The worker process of the daemon (not its watchdog); 0 when none runs.
  pid_t WorkerPid() {
    const pid_t watchdog =
        static_cast<pid_t>(std::strtol(qztest::ReadFile(dir_.file("qzqueuex.pid")).c_str(), nullptr, 10));
    for (pid_t p : queuextest::Processes(dir_)) {
      if (p != watchdog) return p;
    }
    return 0;
  }

  // Each job ran exactly once: a completion's work item completed once and
  // its instance ended with the events of one run; a creation made one
  // instance, started with its open work item; a start left the instance
  // running with one open work item; a failure was logged once (a row of
  // the error log naming its queue file, which stays in "error"; in table
  // mode its row in the error state).
  void ExpectRunOnce(const QueuedJobs& jobs, const std::string& once);

};

void EngineServiceTest::QueueJobs(const Identity& id, std::uint32_t defID, const std::string& prefix, int each,
                                  int failing, QueuedJobs* jobs) {
  const std::string s = "'" + N().svr + "'";
  for (int i = 0; i < each; ++i) {
    const auto [proc, act, item] = NewItem(id, defID);
    ASSERT_NE(item, 0u) << Output();
    ASSERT_EQ(Complete(96161, id, proc, act, item).ack, 0) << Output();
    jobs->completions.emplace_back(proc, act, item);
    const std::string name = prefix + " " + std::to_string(i);
    ASSERT_EQ(AsyncCreate(id, defID, name).ack, 0) << Output();
    jobs->creations.push_back(name);
    if (!TableMode()) {
      const Reply idle = Create(id, defID, 0, 0);
      ASSERT_EQ(idle.ack, 0) << Output();
      ASSERT_EQ(Start(id, std::to_string(idle.numbers.at(0)), 0, true).ack, 0) << Output();
      jobs->starts.push_back(idle.numbers[0]);
    }
  }
  for (int i = 0; i < failing; ++i) {
    const auto [proc, act, item] = NewItem(id, defID);
    ASSERT_NE(item, 0u) << Output();
    ASSERT_EQ(Complete(96161, id, proc, act, item).ack, 0) << Output();
    Exec("delete from witem where svrid = " + s + " and procid = " + std::to_string(proc));
    jobs->failures.push_back(proc);
  }
}

void EngineServiceTest::ExpectRunOnce(const QueuedJobs& jobs, const std::string& once) {
  const std::string s = "'" + N().svr + "'";
  const std::string log = qztest::ReadFile(dir_.file("queuex.out"));
  for (const auto& [proc, act, item] : jobs.completions) {
    SCOPED_TRACE("completion of " + std::to_string(proc));
    EXPECT_EQ(One("select count(*) from witem where svrid = " + s + " and procid = " + std::to_string(proc) +
                  " and state = 'C'"),
              "1");
    EXPECT_EQ(ProcState(proc), "C") << log;
    EXPECT_EQ(Events(proc), once);
  }
  for (const std::string& name : jobs.creations) {
    SCOPED_TRACE("creation " + name);
    EXPECT_EQ(One("select count(*) from procs where svrid = " + s + " and name = '" + name + "'"), "1") << log;
    EXPECT_EQ(One("select count(*) from procs p join witem w on w.svrid = p.svrid and w.procid = p.procid where "
                  "p.svrid = " + s + " and p.name = '" + name + "' and p.state = 'R' and w.state = 'I'"),
              "1");
  }
  for (std::uint32_t proc : jobs.starts) {
    SCOPED_TRACE("start of " + std::to_string(proc));
    EXPECT_EQ(ProcState(proc), "R") << log;
    EXPECT_EQ(One("select count(*) from witem where svrid = " + s + " and procid = " + std::to_string(proc) +
                  " and state = 'I'"),
              "1");
  }
  for (std::uint32_t proc : jobs.failures) {
    SCOPED_TRACE("failure of " + std::to_string(proc));
    if (TableMode()) {
      EXPECT_EQ(One("select string_agg(qstate, ',') from queuewitem where svrid = " + s + " and procid = " +
                    std::to_string(proc)),
                "E")
          << log;
    } else {
      EXPECT_EQ(One("select count(*) from queueerrlog where svrid = " + s + " and procid = " + std::to_string(proc)),
                "1")
          << log;
      const std::string file = One("select filename from queueerrlog where svrid = " + s + " and procid = " +
                                   std::to_string(proc) + " limit 1");
      EXPECT_NE(file.find("/error/"), std::string::npos) << file;
      EXPECT_TRUE(fs::exists(fs::path(dir_.path()) / file) || fs::exists(file)) << file;
    }
  }
}

// The main road: create and start (receiving the work items), read the work
// item, complete it through the queue, see the instance finish; a second
// completion is refused by both completion commands; a synchronous
// completion, a queued creation and a queued start, each run by the worker.
TEST_P(EngineServiceTest, MainRoadOverTcp) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u) << Output();

  const Reply created = Create(ann, defID, 1, 1);
  ASSERT_EQ(created.ack, 0) << Output();
  EXPECT_EQ(created.proto, "UC");
  ASSERT_EQ(created.numbers.size(), 1u);
  const std::uint32_t procID = created.numbers[0];
  ASSERT_EQ(created.files.size(), 1u);
  EXPECT_NE(created.files[0].find(n.ann), std::string::npos) << created.files[0];
  const auto [actSeq, witemSeq] = OpenItem(procID);
  ASSERT_NE(witemSeq, 0u) << Output();

  const Reply info = Info(ann, procID, witemSeq);
  ASSERT_EQ(info.ack, 0) << Output();
  EXPECT_EQ(info.proto, "YYYYYYY");
  ASSERT_EQ(info.files.size(), 7u);
  EXPECT_NE(info.files[0].find("QZProcesses"), std::string::npos);
  EXPECT_NE(info.files[1].find("QZWorkitems"), std::string::npos);
  EXPECT_EQ(info.files[6], " ");  // no comments
  // Bob is neither a participant nor holds the view right.
  const Identity bob{n.svr, n.bob, n.key + "b"};
  const Reply refused = Info(bob, procID, witemSeq);
  EXPECT_NE(refused.ack, 0);
  EXPECT_EQ(refused.proto, "");
  EXPECT_TRUE(refused.files.empty());

  const std::string before = UtcNow();
  const Reply queued = Complete(96161, ann, procID, actSeq, witemSeq);
  ASSERT_EQ(queued.ack, 0) << Output();
  const std::string accepted = UtcNow();
  EXPECT_EQ(queued.proto, "");
  // Sent again, by either command: 4031, the acknowledgement alone.
  for (ULONG code : {96161ul, 96160ul}) {
    const Reply again = Complete(code, ann, procID, actSeq, witemSeq);
    EXPECT_EQ(again.ack, QZ_ERROR_ALREADY_PROCESS_WITEM) << code;
    EXPECT_FALSE(again.message) << code;
  }
  // The session key is stored nowhere: the slot stays empty.
  if (TableMode()) {
    EXPECT_EQ(One("select count(*) from queuewitem where svrid = '" + n.svr + "' and qstate = 'W' and procid = " +
                  std::to_string(procID) + " and coalesce(sessioninfo, '') = ''"),
              "1");
  } else {
    ASSERT_EQ(QueueFiles().size(), 1u);
    EXPECT_NE(QueueFiles()[0].find("96162"), std::string::npos);
    EXPECT_EQ(qztest::ReadFile(QueueFiles()[0]).find(n.key), std::string::npos);
  }
  EXPECT_EQ(ProcState(procID), "R");
  // The run comes later than the acceptance; the completion carries the
  // acceptance time.
  std::this_thread::sleep_for(2s);
  const std::string ran = Worker();
  const std::string done = One("select cmpltdtime from witem where svrid = '" + n.svr + "' and procid = " +
                               std::to_string(procID) + " and witemseq = " + std::to_string(witemSeq));
  EXPECT_GE(done, before);
  EXPECT_LE(done, accepted);
  if (!TableMode()) {
    EXPECT_NE(ran.find("96162 0 "), std::string::npos) << ran << Output();
  }
  EXPECT_EQ(ProcState(procID), "C") << ran;
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_EQ(One("select count(*) from queuewitem where svrid = '" + n.svr + "'"), "0");

  // A synchronous completion finishes at once.
  const Reply second = Create(ann, defID, 1, 0);
  ASSERT_EQ(second.ack, 0);
  EXPECT_EQ(second.proto, "UN");
  const auto [act2, item2] = OpenItem(second.numbers.at(0));
  ASSERT_NE(item2, 0u);
  EXPECT_EQ(Complete(96160, ann, second.numbers[0], act2, item2).ack, 0) << Output();
  EXPECT_EQ(ProcState(second.numbers[0]), "C");
  EXPECT_EQ(Complete(96160, ann, second.numbers[0], act2, item2).ack, QZ_ERROR_ALREADY_PROCESS_WITEM);

  // Created without start, then started: 96117 answers "C" with the work
  // items, or "N" without.
  const Reply idle = Create(ann, defID, 0, 1);
  ASSERT_EQ(idle.ack, 0);
  EXPECT_EQ(idle.proto, "UN");
  EXPECT_TRUE(idle.files.empty());
  const Reply started = Start(ann, std::to_string(idle.numbers.at(0)), 1);
  EXPECT_EQ(started.ack, 0) << Output();
  EXPECT_EQ(started.proto, "C");
  ASSERT_EQ(started.files.size(), 1u);
  EXPECT_NE(started.files[0].find(n.ann), std::string::npos);
  // Already running: 4060 alone.
  const Reply twice = Start(ann, std::to_string(idle.numbers[0]), 0);
  EXPECT_EQ(twice.ack, QZ_ERROR_ALREADY_PROCESS_STARTED);
  EXPECT_FALSE(twice.message);

  // A queued start (always a queue file) and a queued creation.
  const Reply idle2 = Create(ann, defID, 0, 0);
  ASSERT_EQ(idle2.ack, 0);
  EXPECT_EQ(Start(ann, std::to_string(idle2.numbers.at(0)), 0, true).ack, 0) << Output();
  EXPECT_EQ(AsyncCreate(ann, defID, "queued order").ack, 0) << Output();
  // The start activity travels with a queued creation, in a queue row too
  // (the definition has one start activity, so the name chooses nothing).
  EXPECT_EQ(AsyncCreate(ann, defID, "queued from start", "Start").ack, 0) << Output();
  if (TableMode()) {
    EXPECT_EQ(One("select string_agg(coalesce(nullif(startactname, ''), '-'), ',' order by queueseq) from queueprocs where "
                  "svrid = '" + n.svr + "'"),
              "-,Start");
  }
  std::string ran2 = Worker();
  if (TableMode()) {
    // The creations ran from their rows; the start's queue file is run by
    // the file runner in either mode.
    EXPECT_EQ(One("select count(*) from queueprocs where svrid = '" + n.svr + "'"), "0");
    ASSERT_EQ(QueueFiles().size(), 1u);
    ran2 += queuextest::RunFilesLocal(dir_, dir_.file("queue"));
  }
  EXPECT_NE(ran2.find("96116 0 "), std::string::npos) << ran2 << Output();
  if (!TableMode()) {
    EXPECT_NE(ran2.find("96103 0 "), std::string::npos) << ran2 << Output();
  }
  EXPECT_EQ(ProcState(idle2.numbers[0]), "R");
  EXPECT_EQ(One("select count(*) from procs where svrid = '" + n.svr + "' and name = 'queued order' and state = 'R'"),
            "1");
  EXPECT_EQ(One("select count(*) from procs where svrid = '" + n.svr +
                "' and name = 'queued from start' and state = 'R'"),
            "1")
      << ran2;
  EXPECT_TRUE(QueueFiles().empty());
}

// Requests refused before the engine: the session, statements a client may
// not run, companion counts beyond their ids; and codes closed without a
// byte.
TEST_P(EngineServiceTest, RefusalsBeforeTheEngine) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const Reply noSession = Complete(96161, {n.svr, n.ann, "nosuchkey"}, 1, 1, 1);
  EXPECT_EQ(noSession.ack, QZ_NO_SUCH_SESSION);
  EXPECT_TRUE(noSession.message);
  EXPECT_EQ(noSession.proto, "");
  const Reply notAllowed = Complete(96160, ann, 1, 1, 1, "401722\fA\v");
  EXPECT_EQ(notAllowed.ack, QZ_INVALID_VALUE);
  EXPECT_EQ(notAllowed.proto, "");
  const Reply badServer = Complete(96161, {"..", n.ann, n.key}, 1, 1, 1);
  EXPECT_EQ(badServer.ack, QZ_INVALID_VALUE);
  EXPECT_EQ(One("select count(*) from queuewitem where svrid = '" + n.svr + "'"), "0");
  EXPECT_TRUE(QueueFiles().empty());
  // Codes outside the table and the queued codes: closed without a byte.
  for (ULONG code : {96151ul, 96999ul, 96103ul, 96116ul, 96162ul}) {
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    ASSERT_TRUE(net);
    net->SendCommand(code);
    Session(*net, ann);
    net->SendLPSBYTE(n.svr.c_str());
    net->RealSendData();
    char c = 0;
    // The end of the stream, or a reset when the request was left unread.
    EXPECT_LE(::read(net->m_pSocket->s, &c, 1), 0) << code;
    net->SocketClose();
  }
}

// A queued completion whose stored file names would not fit their fields
// (the map ids travel in the record set's name) is refused with 1230 before
// any file is received: no queue row and no file left behind.
TEST_P(EngineServiceTest, QueuedFileNamesBeyondTheirFieldAreRefused) {
  if (!TableMode()) GTEST_SKIP() << "file mode receives into short temporary names";
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  // 21 ids of 10 digits: the name stays under the file system's limit, the
  // path under the queue directory does not fit 256 characters.
  std::vector<std::uint32_t> ids(21, 4000000000u);
  auto net = serdtest::Connect(port_, "127.0.0.1", 120);
  ASSERT_TRUE(net);
  net->SendCommand(96161);
  Session(*net, ann);
  net->SendLPSBYTE(n.svr.c_str());
  for (std::uint32_t v : {100u, 0u, 1u, 1u, 1u, 0u, 1u, 0u, 0u}) net->SendULONG(v);
  net->SendLPULONG(0, nullptr);
  net->SendULONG(1);
  net->SendULONG(static_cast<std::uint32_t>(ids.size()));
  net->SendLPULONG(static_cast<std::uint32_t>(ids.size()), ids.data());
  for (int i = 0; i < 3; ++i) net->SendULONG(0);
  net->SendLPSBYTE("");
  net->SendULONG(0);
  net->SendULONG(0);
  net->RealSendData();
  // No file follows: a server that tried to receive one meets the end of
  // the stream instead of waiting.
  ::shutdown(net->m_pSocket->s, SHUT_WR);
  const Reply r = Read(*net, 0);
  net->SocketClose();
  EXPECT_EQ(r.ack, QZ_OUT_OF_RANGE) << Output();
  EXPECT_EQ(r.proto, "");
  EXPECT_EQ(One("select count(*) from queuewitem where svrid = '" + n.svr + "'"), "0");
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir_.file("queueatt"), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) left.push_back(it->path().string());
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

// A queued completion whose run fails: in file mode the queue file stays
// and one queue-error-log row names it; in table mode the row is marked
// failed with the code. The item's mark stays, so the client cannot send
// it again.
TEST_P(EngineServiceTest, QueuedRunFailureIsRecorded) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  const auto [procID, actSeq, witemSeq] = NewItem(ann, defID);
  ASSERT_NE(witemSeq, 0u);
  ASSERT_EQ(Complete(96161, ann, procID, actSeq, witemSeq).ack, 0) << Output();
  // The work item goes before the run.
  Exec("delete from witem where svrid = '" + n.svr + "' and procid = " + std::to_string(procID));
  const std::string ran = Worker();
  // The file runner ends with the completion's failure.
  if (!TableMode()) {
    EXPECT_EQ(ran.rfind("96162 1 ", 0), 0u) << ran;
  }
  if (TableMode()) {
    EXPECT_EQ(One("select qstate || '|' || (errcode <> 0)::text from queuewitem where svrid = '" + n.svr + "'"),
              "E|true");
    EXPECT_EQ(One("select count(*) from queueerrlog where svrid = '" + n.svr + "'"), "0");
  } else {
    const std::vector<std::string> files = QueueFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(One("select cmd || '|' || procid || '|' || witemseq || '|' || dscpt || '|' || (errno <> 0)::text || "
                  "'|' || rtrim(usrid) from queueerrlog where svrid = '" + n.svr + "' and filename like '%" +
                  fs::path(files[0]).filename().string() + "'"),
              "96162|" + std::to_string(procID) + "|" + std::to_string(witemSeq) + "|Error in CompleteWitem()|true|" +
                  n.ann);
  }
}

// A start whose person activity fails answers that failure and leaves the
// instance as the routing marked it, in error with the activity: a
// participant that does not exist (no valid participant, 4338) and a
// participant whose calendar has no working time within a year (the
// database's error for it, 20600). The same for the start of an instance
// created without it; queued, the failure is recorded where the queue
// records the failures of its runs, and the job leaves nothing.
TEST_P(EngineServiceTest, StartFailuresAnswerTheirCodes) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::string s = "'" + n.svr + "'";
  // A calendar without a working day.
  for (int day = 0; day <= 7; ++day) {
    Exec("insert into calhead (memberid, dayofweek, daytype, tzname, sworktime1, eworktime1, sworktime2, eworktime2) "
         "values ('" + n.cal + "', '" + std::to_string(day) + "', '" + (day == 0 ? "W" : "H") + "', " +
         (day == 0 ? "'UTC'" : "NULL") + ", 32400, 61200, 0, 0)");
  }
  struct Cause {
    const char* what;
    std::string prtcp, act;
    int code;
  } const causes[] = {
      {"no valid participant", "Type=\"U\" Prtcp=\"0000099999\"", "", QZ_ERROR_NO_MORE_VALID_PRTCP},
      {"a calendar without working time", "Type=\"U\" Prtcp=\"" + n.ann + "\" CalMemberID=\"" + n.cal + "\"",
       "DeadlineType=\"C\" Deadline=\"3600\"", 20600},
  };
  auto byName = [&](const std::string& name) {
    return One("select procid from procs where svrid = " + s + " and name = '" + name + "'");
  };
  // Instance and person activity in error, no work item, the activity's
  // error event with the code.
  auto inError = [&](const std::string& proc) {
    return One("select p.state || '|' || a.state || '|' || (select count(*) from witem w where w.svrid = p.svrid and "
               "w.procid = p.procid) || '|' || coalesce((select string_agg(e.eventerrcode::text, ',') from auditinfo "
               "e where e.svrid = p.svrid and e.procid = p.procid and e.objtype = 'A' and e.event = 'E'), '') from "
               "procs p join act a on a.svrid = p.svrid and a.procid = p.procid and a.actseq = 2 where p.svrid = " +
               s + " and p.procid = " + proc);
  };
  int number = 0;
  std::vector<std::pair<std::string, int>> queuedCreations;
  std::vector<std::pair<std::uint32_t, int>> queuedStarts;
  for (const Cause& c : causes) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(++number);
    const std::uint32_t defID = Register(ann, c.prtcp, c.act, " " + tag);
    ASSERT_NE(defID, 0u) << Output();
    const std::string want = "E|E|0|" + std::to_string(c.code);
    // Created and started at once: the acknowledgement alone.
    const Reply created = Create(ann, defID, 1, 1, "failed start " + tag);
    EXPECT_EQ(created.ack, c.code) << Output();
    EXPECT_FALSE(created.message);
    if (c.code == 20600) {
      // The adapter's reason for the database's error.
      EXPECT_NE(AdapterEnv::Output().find("has no working time within a year"), std::string::npos);
    }
    const std::string proc = byName("failed start " + tag);
    ASSERT_NE(proc, "<none>") << Output();
    EXPECT_EQ(inError(proc), want);
    // The server's log names the instance left in error, with the code.
    const std::string left = "ERR procid=" + proc + " The start of instance " + proc + " failed: " +
                             std::to_string(c.code) + " = ";
    EXPECT_NE(Output().find(left), std::string::npos) << left << "\n" << Output();
    // Created, then started.
    const Reply later = Create(ann, defID, 0, 0, "later start " + tag);
    ASSERT_EQ(later.ack, 0) << Output();
    ASSERT_EQ(later.numbers.size(), 1u);
    const Reply started = Start(ann, std::to_string(later.numbers[0]), 1);
    EXPECT_EQ(started.ack, c.code) << Output();
    EXPECT_FALSE(started.message);
    EXPECT_EQ(inError(std::to_string(later.numbers[0])), want);
    // Through the queue: accepted at once.
    ASSERT_EQ(AsyncCreate(ann, defID, "queued start " + tag).ack, 0) << Output();
    queuedCreations.emplace_back("queued start " + tag, c.code);
    if (!TableMode()) {
      const Reply unstarted = Create(ann, defID, 0, 0, "queued later start " + tag);
      ASSERT_EQ(unstarted.numbers.size(), 1u);
      ASSERT_EQ(Start(ann, std::to_string(unstarted.numbers[0]), 0, true).ack, 0) << Output();
      queuedStarts.emplace_back(unstarted.numbers[0], c.code);
    }
  }
  Worker();
  for (const auto& [name, code] : queuedCreations) {
    SCOPED_TRACE(name);
    if (TableMode()) {
      EXPECT_EQ(One("select qstate || '|' || errcode from queueprocs where svrid = " + s + " and name = '" + name +
                    "'"),
                "E|" + std::to_string(code));
    } else {
      EXPECT_EQ(One("select cmd || '|' || errno || '|' || dscpt from queueerrlog where svrid = " + s +
                    " and cmd = 96103 and errno = " + std::to_string(code)),
                "96103|" + std::to_string(code) + "|Error in CreateInstance()");
    }
    // A queued job commits once or not at all: the failed one leaves no
    // instance, and its run can be made again.
    EXPECT_EQ(byName(name), "<none>");
  }
  for (const auto& [proc, code] : queuedStarts) {
    SCOPED_TRACE("queued start of " + std::to_string(proc));
    EXPECT_EQ(One("select cmd || '|' || errno from queueerrlog where svrid = " + s + " and procid = " +
                  std::to_string(proc)),
              "96116|" + std::to_string(code));
    EXPECT_EQ(inError(std::to_string(proc)), "N|N|0|");
  }
}

// Queued jobs that fail under qzqueuex are mailed once each by the
// scheduler qzschd of the same directory, to the administrator and the
// user, and their rows marked mailed: a completion whose work item went, a
// start of an instance already started (4060) and a creation whose
// definition has no final version left. Every row carries what its
// command's runner records (a creation its definition, a start and a
// completion their instance), and every mail names the definition.
TEST_P(EngineServiceTest, QueuedRunFailureIsMailedOnceByTheScheduler) {
  if (TableMode()) GTEST_SKIP() << "the queue error log is written in file mode";
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::string s = "'" + n.svr + "'";
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  const std::string defName = "Order approval " + n.svr;
  ASSERT_EQ(One("select name from procdef where svrid = " + s + " and procdefid = " + std::to_string(defID)), defName);
  Exec("update member set email = 'ann@example.com' where memberid = '" + n.ann + "'");
  const auto [procID, actSeq, witemSeq] = NewItem(ann, defID);
  ASSERT_NE(witemSeq, 0u);
  ASSERT_EQ(Complete(96161, ann, procID, actSeq, witemSeq).ack, 0) << Output();
  Exec("delete from witem where svrid = " + s + " and procid = " + std::to_string(procID));
  const auto [started, startedAct, startedItem] = NewItem(ann, defID);
  ASSERT_NE(startedItem, 0u);
  ASSERT_EQ(Start(ann, std::to_string(started), 0, true).ack, 0) << Output();
  ASSERT_EQ(AsyncCreate(ann, defID, "never made").ack, 0) << Output();
  Exec("update procdef set isfinal = 'F' where svrid = " + s + " and procdefid = " + std::to_string(defID));
  const std::string ran = Worker();
  EXPECT_NE(ran.find("96162 1 "), std::string::npos) << ran;
  EXPECT_NE(ran.find("96116 1 "), std::string::npos) << ran;
  EXPECT_NE(ran.find("96103 1 "), std::string::npos) << ran;
  const auto row = [&](int cmd) {
    return One("select procdefid || '|' || procid || '|' || witemseq || '|' || dscpt || '|' || rtrim(usrid) || '|' "
               "|| state from queueerrlog where svrid = " + s + " and cmd = " + std::to_string(cmd));
  };
  const auto errNo = [&](int cmd) {
    return One("select errno from queueerrlog where svrid = " + s + " and cmd = " + std::to_string(cmd));
  };
  EXPECT_EQ(row(96162), "0|" + std::to_string(procID) + "|" + std::to_string(witemSeq) + "|Error in CompleteWitem()|" +
                            n.ann + "|N");
  EXPECT_EQ(row(96116), "0|" + std::to_string(started) + "|0|Error in StartInstance()|" + n.ann + "|N");
  EXPECT_EQ(errNo(96116), "4060");
  EXPECT_EQ(row(96103), std::to_string(defID) + "|0|0|Error in CreateInstance()|" + n.ann + "|N");
  ASSERT_EQ(One("select count(*) from queueerrlog where svrid = " + s), "3");

  qztest::SmtpSinkProcess sink(4);
  ASSERT_GT(sink.port(), 0);
  const std::string ini = qztest::ReadFile(dir_.file("server.ini"));
  qztest::WriteFile(dir_.file("server.ini"), ini + "\n[qzschd]\nSchedulerPolling=3600\nJobStartDelaySeconds=0\n"
                                             "QErrLogPollingInterval=1\nQErrLogAdminReceiver=ops@example.com\n"
                                             "[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" + std::to_string(sink.port()) + "\n");
  const std::string out = dir_.file("qzschd.out");
  const pid_t schd = fork();
  if (schd == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("CORVANE", dir_.path().c_str(), 1);
    setenv("CORVANEDIR", dir_.path().c_str(), 1);
    if (chdir(dir_.path().c_str()) != 0) _exit(126);
    const std::string bin = qztest::BinDir() + "/qzschd";
    execl(bin.c_str(), bin.c_str(), "-w", static_cast<char*>(nullptr));
    _exit(127);
  }
  const bool marked = qztest::WaitFor(
      [&] { return One("select count(*) from queueerrlog where svrid = " + s + " and state = 'M'") == "3"; },
      std::chrono::seconds(90));
  kill(schd, SIGKILL);
  waitpid(schd, nullptr, 0);
  qztest::WriteFile(dir_.file("server.ini"), ini);
  ASSERT_TRUE(marked) << qztest::ReadFile(out);
  // A row is marked after its mail went out: all three are in the sink, in
  // the order the workers sent them.
  std::vector<std::string> subjects;
  for (int i = 1; i <= 3; ++i) {
    const std::string m = sink.Message(i);
    EXPECT_NE(m.find("\r\nTo: ops@example.com;ann@example.com\r\n"), std::string::npos) << m;
    const std::size_t at = m.find("\r\nSubject: ");
    ASSERT_NE(at, std::string::npos) << m;
    subjects.push_back(m.substr(at + 11, m.find("\r\n", at + 11) - at - 11));
  }
  EXPECT_EQ(sink.Message(4), "");
  std::vector<std::string> want = {
      "[ERROR:" + errNo(96103) + "][CreateProcess][#0][][" + defName + "]",
      "[ERROR:" + errNo(96162) + "][CompleteWorkitem][#" + std::to_string(procID) + "][#" + std::to_string(witemSeq) +
          "][" + defName + "]",
      "[ERROR:4060][StartProcess][#" + std::to_string(started) + "][][" + defName + "]"};
  std::sort(subjects.begin(), subjects.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(subjects, want);
}

// The live log of a queued run that succeeded is removed; one of a run that
// failed stays for the administrator.
TEST_P(EngineServiceTest, LiveLogKeptOnlyAfterAFailure) {
  if (TableMode()) GTEST_SKIP() << "the queue-file runs remove the live log";
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  const auto [goodProc, goodAct, goodItem] = NewItem(ann, defID);
  const auto [badProc, badAct, badItem] = NewItem(ann, defID);
  ASSERT_NE(goodItem, 0u);
  ASSERT_NE(badItem, 0u);
  ASSERT_EQ(Complete(96161, ann, goodProc, goodAct, goodItem).ack, 0) << Output();
  ASSERT_EQ(Complete(96161, ann, badProc, badAct, badItem).ack, 0) << Output();
  // The second fails: its work item goes before the run.
  Exec("delete from witem where svrid = '" + n.svr + "' and procid = " + std::to_string(badProc));
  const std::string ran = Worker();
  // Each file ran in a process of its own: the good one's log went with
  // its success, the failed one's stays and names the failed file.
  EXPECT_NE(ran.find("96162 0 "), std::string::npos) << ran;
  EXPECT_NE(ran.find("96162 1 "), std::string::npos) << ran;
  std::vector<std::string> logs;
  for (const auto& e : fs::directory_iterator(dir_.file("livelog"))) logs.push_back(e.path().string());
  ASSERT_EQ(logs.size(), 1u) << ran;
  EXPECT_EQ(fs::path(logs[0]).filename().string().rfind("Engine", 0), 0u) << logs[0];
  const std::vector<std::string> failed = QueueFiles();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(qztest::ReadFile(logs[0]).find(fs::path(failed[0]).filename().string()), std::string::npos)
      << qztest::ReadFile(logs[0]);
  EXPECT_EQ(ProcState(goodProc), "C");
}

// The switches are read per command: the monitor line and the debug lines
// appear from the next command after their file is made and stop after it
// is removed.
TEST_P(EngineServiceTest, SwitchesTakeEffectWithinTheirInterval) {
  if (TableMode()) GTEST_SKIP() << "one queue mode is enough";
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  auto count = [&](const std::string& what) {
    const std::string out = Output();
    std::size_t c = 0;
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++c;
    return c;
  };
  const char* start = "uCommandSwitch(96117 = _Eng_StartInstance_) START";
  EXPECT_EQ(count("-SYNC"), 0u);
  EXPECT_EQ(count(start), 0u);
  // A switch made or removed is seen within a second: commands are sent
  // until one of them shows it (each command waits a second for its lines),
  // for at most half a minute.
  auto untilLines = [&](bool wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t before = count("-SYNC");
      EXPECT_EQ(Start(ann, "1", 0).ack, QZ_ERROR_INVALID_MSGID);
      const bool wrote = qztest::WaitFor([&] { return count("-SYNC") > before; }, std::chrono::seconds(1));
      if (wrote == wanted) return true;
    }
    return false;
  };
  qztest::WriteFile(dir_.file("_DEBUG_QZSERDMON"), "");
  qztest::WriteFile(dir_.file("_DEBUG_QZENG"), "");
  ASSERT_TRUE(untilLines(true)) << Output();
  EXPECT_TRUE(qztest::WaitFor([&] { return count(start) == count("-SYNC"); }, 10s)) << Output();
  EXPECT_NE(Output().find("RES-"), std::string::npos);
  unlink(dir_.file("_DEBUG_QZSERDMON").c_str());
  unlink(dir_.file("_DEBUG_QZENG").c_str());
  ASSERT_TRUE(untilLines(false)) << Output();
  const std::size_t sync = count("-SYNC"), started = count(start);
  EXPECT_EQ(Start(ann, "1", 0).ack, QZ_ERROR_INVALID_MSGID);
  EXPECT_EQ(Start(ann, "1", 0).ack, QZ_ERROR_INVALID_MSGID);
  EXPECT_EQ(count("-SYNC"), sync);
  EXPECT_EQ(count(start), started);
}

// An exception inside a handler, after its request was read (the test
// qzserd's 96117 throws while "_TEST_ENGINE_THROW" lies in its program
// directory, tests/peers/qzserd_engine_throw.cc): the entry's guard makes it
// 9600 with its two lines, the connection is closed at once without a byte
// and by the service alone (the daemon's own guard never sees the
// exception), the live log of the thread stays, and the next command is
// served.
TEST_P(EngineServiceTest, ExceptionInsideAHandler) {
  if (TableMode()) GTEST_SKIP() << "one queue mode is enough";
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  auto count = [&](const std::string& what) {
    const std::string out = Output();
    std::size_t c = 0;
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++c;
    return c;
  };
  const std::string first = "9600 = QZ_ERROR_ENG_EXCEPTION\n";
  const std::string second = "Command[96117] Unknown exception error !!!\n";
  // The engine's switch first, seen by a command of the real handler (a
  // switch is seen within a second), then the throwing one (the test
  // handler looks for its file at every command).
  const char* startLine = "uCommandSwitch(96117 = _Eng_StartInstance_) START";
  qztest::WriteFile(dir_.file("_DEBUG_QZENG"), "");
  bool seen = false;
  for (int i = 0; i < 20 && !seen; ++i) {
    EXPECT_EQ(Start(ann, "1", 0).ack, QZ_ERROR_INVALID_MSGID);
    seen = qztest::WaitFor([&] { return count(startLine) > 0; }, std::chrono::seconds(1));
  }
  ASSERT_TRUE(seen) << Output();
  qztest::WriteFile(dir_.file("_TEST_ENGINE_THROW"), "");
  {
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    ASSERT_TRUE(net);
    net->SendCommand(96117);
    Session(*net, ann);
    net->SendLPSBYTE(n.svr.c_str());
    net->SendLPSBYTE("1");
    net->SendULONG('P');
    net->SendLPSBYTE("");
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendLPSBYTE("");
    net->RealSendData();
    // The end of the stream, not a reset: the request was read, nothing
    // was written.
    std::string got;
    char buf[64];
    ssize_t r = 0;
    while ((r = ::read(net->m_pSocket->s, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(r));
    EXPECT_EQ(r, 0) << std::strerror(errno);
    EXPECT_EQ(got, "");
    net->SocketClose();
  }
  ASSERT_TRUE(qztest::WaitFor([&] { return count("svEngineThread() = 9600 END") == 1; }, 10s)) << Output();
  const std::string out = Output();
  EXPECT_EQ(count(first), 1u) << out;
  EXPECT_EQ(count(second), 1u) << out;
  EXPECT_LT(out.find(first), out.find(second)) << out;
  // The lines of the thread that ran the command, from its start line on
  // (the start-up probe, a 96117 too, may still be writing its own): no
  // handler result and no error line of the switch, as the exception left
  // both, and the daemon's guard was not reached.
  const std::size_t startAt = out.rfind(startLine);
  ASSERT_NE(startAt, std::string::npos) << out;
  const std::size_t lineAt = out.rfind('\n', startAt) + 1;
  const std::size_t threadAt = out.find(" t=", lineAt);
  ASSERT_NE(threadAt, std::string::npos);
  const std::string thread = out.substr(threadAt, out.find(' ', threadAt + 1) - threadAt + 1);
  std::string mine;
  for (std::size_t at = lineAt, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = out.substr(at, nl + 1 - at);
    if (line.find(thread) != std::string::npos) mine += line;
  }
  EXPECT_NE(mine.find(second), std::string::npos) << mine;
  EXPECT_EQ(mine.find("svStartInstance() = "), std::string::npos) << mine;
  EXPECT_EQ(mine.find("uCommandSwitch(96117,"), std::string::npos) << mine;
  EXPECT_EQ(count("Unhandled exception"), 0u) << out;
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(dir_.file("livelog"))) {
    if (qztest::ReadFile(e.path().string()).find("96117 throws") != std::string::npos) kept.push_back(e.path());
  }
  EXPECT_EQ(kept.size(), 1u);
  unlink(dir_.file("_TEST_ENGINE_THROW").c_str());
  unlink(dir_.file("_DEBUG_QZENG").c_str());
  // The same command through the real handler, and another one.
  EXPECT_EQ(Start(ann, "1", 0).ack, QZ_ERROR_INVALID_MSGID) << Output();
  EXPECT_EQ(Start({n.svr, n.ann, "none"}, "1", 0).ack, QZ_NO_SUCH_SESSION) << Output();
  EXPECT_EQ(count(second), 1u);
}

// Many clients complete distinct work items at once; two complete one: one
// of them gets 4031 and the item is completed once.
TEST_P(EngineServiceTest, ConcurrentCompletions) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  constexpr int kClients = 8;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> items;
  for (int i = 0; i < kClients + 1; ++i) {
    items.push_back(NewItem(ann, defID));
    ASSERT_NE(std::get<2>(items.back()), 0u);
  }
  std::vector<int> acks(kClients + 2, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      const auto [p, a, w] = items[i];
      acks[i] = Complete(i % 2 == 0 ? 96160 : 96161, ann, p, a, w).ack;
    });
  }
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      const auto [p, a, w] = items[kClients];
      acks[kClients + i] = Complete(96160, ann, p, a, w).ack;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(acks[i], 0) << i << Output();
  EXPECT_EQ(std::min(acks[kClients], acks[kClients + 1]), 0);
  EXPECT_EQ(std::max(acks[kClients], acks[kClients + 1]), QZ_ERROR_ALREADY_PROCESS_WITEM);
  Worker();
  for (const auto& [p, a, w] : items) {
    EXPECT_EQ(ProcState(p), "C") << p;
    EXPECT_EQ(One("select count(*) from witem where svrid = '" + n.svr + "' and procid = " + std::to_string(p) +
                  " and state = 'C'"),
              "1");
  }
}

// A worker process that dies before a job, inside the job's transaction, or
// after its commit and before its file or row went, is replaced by the
// watchdog a second later (one more runhistory.log line), and every job has
// run exactly once, in the classic and in the new mode.
TEST_P(EngineServiceTest, QueuedJobsRunOnceAcrossCrashes) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  auto events = [&](std::uint32_t proc) {
    return One("select count(*) from event where svrid = '" + n.svr + "' and procid = " + std::to_string(proc));
  };
  // A completion run without a crash gives the events one run leaves.
  const auto [refProc, refAct, refItem] = NewItem(ann, defID);
  ASSERT_EQ(Complete(96161, ann, refProc, refAct, refItem).ack, 0) << Output();
  ASSERT_NO_FATAL_FAILURE(SetQueueKeys("LocalQueueCheckInterval=1\n"));
  RunDaemonUntilDone();
  ASSERT_EQ(ProcState(refProc), "C") << qztest::ReadFile(dir_.file("queuex.out"));
  const std::string once = events(refProc);
  struct Case {
    const char* mode;
    const char* point;
  };
  // queue_unit: between two commits a direct run makes (a completion's
  // routing, a creation's start).
  const Case cases[] = {{"Old", "queue_before"}, {"Old", "queue_middle"}, {"Old", "queue_unit"},
                        {"Old", "queue_aftercommit"}, {"NEW", "queue_before"}, {"NEW", "queue_middle"},
                        {"NEW", "queue_unit"}, {"NEW", "queue_aftercommit"}};
  int restarts = RestartLines();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.point);
    ASSERT_NO_FATAL_FAILURE(SetQueueKeys(std::string("QueueMode=") + c.mode + "\nLocalQueueCheckInterval=1\n"));
    const auto [proc, act, item] = NewItem(ann, defID);
    ASSERT_EQ(Complete(96161, ann, proc, act, item).ack, 0) << Output();
    const std::string name = std::string("once ") + c.mode + " " + c.point;
    ASSERT_EQ(AsyncCreate(ann, defID, name).ack, 0) << Output();
    const std::string stop = dir_.file(std::string("_QZSTOP_") + c.point);
    qztest::WriteFile(stop, "once");
    RunDaemonUntilDone();
    EXPECT_FALSE(fs::exists(stop)) << "the stop point was not reached";
    EXPECT_GT(RestartLines(), restarts);
    restarts = RestartLines();
    EXPECT_EQ(One("select count(*) from witem where svrid = '" + n.svr + "' and procid = " + std::to_string(proc) +
                  " and state = 'C'"),
              "1");
    // The crash may end the worker in the middle of the other job (the
    // priorities run side by side): a job's routing commits with it, so the
    // instance ends as it does without a crash.
    EXPECT_EQ(ProcState(proc), "C") << qztest::ReadFile(dir_.file("queuex.out"));
    EXPECT_EQ(events(proc), once);
    EXPECT_EQ(One("select count(*) from procs where svrid = '" + n.svr + "' and name = '" + name + "'"), "1");
    // The created instance was started whole: running, with its open item.
    EXPECT_EQ(One("select count(*) from procs p join witem w on w.svrid = p.svrid and w.procid = p.procid where "
                  "p.svrid = '" + n.svr + "' and p.name = '" + name + "' and p.state = 'R' and w.state = 'I'"),
              "1");
  }
  EXPECT_EQ(One("select count(*) from queuedone where svrid = '" + n.svr + "'"), "0");
}

// The stop points of a queue job's way through the worker, and what the
// test queues for each: every kind, or the failing completion alone (so
// that the stop after the run ends the worker right after its failure was
// logged).
TEST_P(EngineServiceTest, EveryQueuedJobRunsOnceWhereverItsWorkerDies) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  const std::string s = "'" + n.svr + "'";
  // The events one completion leaves without a crash.
  const auto [refProc, refAct, refItem] = NewItem(ann, defID);
  ASSERT_EQ(Complete(96161, ann, refProc, refAct, refItem).ack, 0) << Output();
  ASSERT_NO_FATAL_FAILURE(SetQueueKeys("LocalQueueCheckInterval=1\n"));
  RunDaemonUntilDone();
  ASSERT_EQ(ProcState(refProc), "C") << qztest::ReadFile(dir_.file("queuex.out"));
  const std::string once = Events(refProc);
  struct Case {
    const char* mode;
    const char* point;  // queue_marked and queue_taken are points of queue files only
    bool failureOnly;
  };
  const Case cases[] = {{"Old", "queue_marked", false}, {"NEW", "queue_marked", false},
                        {"Old", "queue_taken", false},  {"NEW", "queue_taken", false},
                        {"Old", "queue_ran", false},    {"NEW", "queue_ran", false},
                        {"Old", "queue_ran", true},     {"NEW", "queue_ran", true}};
  int round = 0;
  for (const Case& c : cases) {
    const bool filePoint = std::string(c.point) != "queue_ran";
    if (TableMode() && filePoint) continue;
    SCOPED_TRACE(std::string(c.mode) + " " + c.point + (c.failureOnly ? " failure" : ""));
    ASSERT_NO_FATAL_FAILURE(SetQueueKeys(std::string("QueueMode=") + c.mode + "\nLocalQueueCheckInterval=1\n"));
    QueuedJobs jobs;
    ASSERT_NO_FATAL_FAILURE(QueueJobs(ann, defID, "where " + std::to_string(round++), c.failureOnly ? 0 : 1,
                                      c.failureOnly ? 1 : 0, &jobs));
    const std::string stop = dir_.file(std::string("_QZSTOP_") + c.point);
    qztest::WriteFile(stop, "once");
    RunDaemonUntilDone();
    EXPECT_FALSE(fs::exists(stop)) << "the stop point was not reached";
    ::unlink(stop.c_str());
    ExpectRunOnce(jobs, once);
  }
  EXPECT_EQ(One("select count(*) from queuedone where svrid = " + s), "0");
}

// Many queued jobs of every kind, the worker killed (SIGKILL) at random
// moments while it works through them, in the classic and the new mode:
// no job is lost and none runs twice.
TEST_P(EngineServiceTest, RandomKillsOfTheWorkerLoseNoJobAndRunNoneTwice) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  const auto [refProc, refAct, refItem] = NewItem(ann, defID);
  ASSERT_EQ(Complete(96161, ann, refProc, refAct, refItem).ack, 0) << Output();
  ASSERT_NO_FATAL_FAILURE(SetQueueKeys("LocalQueueCheckInterval=1\n"));
  RunDaemonUntilDone();
  ASSERT_EQ(ProcState(refProc), "C") << qztest::ReadFile(dir_.file("queuex.out"));
  const std::string once = Events(refProc);
  const unsigned seed = static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::srand(seed);
  for (const char* mode : {"Old", "NEW"}) {
    SCOPED_TRACE(mode);
    // Interrupted jobs are given enough tries for every kill.
    ASSERT_NO_FATAL_FAILURE(SetQueueKeys(std::string("QueueMode=") + mode +
                                         "\nLocalQueueCheckInterval=1\nLocalQueueMaxTries=10\n"
                                         "LocalQueueThreadCnt0=2\nLocalQueueThreadCnt1=2\nLocalQueueThreadCnt2=2\n"));
    QueuedJobs jobs;
    ASSERT_NO_FATAL_FAILURE(QueueJobs(ann, defID, std::string("kill ") + mode, 5, 12, &jobs));
    const std::size_t total = Waiting();
    ASSERT_GT(total, 4u);
    ASSERT_TRUE(queuextest::StartDaemon(dir_)) << qztest::ReadFile(dir_.file("queuex.out"));
    // Four kills, each once the queue has come down to a random point of
    // what was left at the one before.
    std::size_t left = total;
    for (int kill = 0; kill < 4 && left > 1; ++kill) {
      const std::size_t target = static_cast<std::size_t>(std::rand()) % left;
      qztest::WaitFor([&] { return Waiting() <= target; }, std::chrono::seconds(60));
      const pid_t worker = WorkerPid();
      ASSERT_GT(worker, 0) << qztest::ReadFile(dir_.file("queuex.out"));
      ::kill(worker, SIGKILL);
      // The watchdog starts the next worker.
      EXPECT_TRUE(qztest::WaitFor(
          [&] {
            const pid_t next = WorkerPid();
            return next > 0 && next != worker;
          },
          std::chrono::seconds(30)));
      left = Waiting();
    }
    EXPECT_TRUE(qztest::WaitFor([&] { return QueueDone(); }, std::chrono::seconds(180)))
        << qztest::ReadFile(dir_.file("queuex.out")) << LeftInQueue();
    queuextest::StopDaemon(dir_);
    ExpectRunOnce(jobs, once);
  }
}

// A FIFO named like a queue file, its name holding a line end, in the
// priority directory of a queued completion, in the classic and the new
// directory mode: it is set aside into "error" with one error line whose
// name is escaped, and the completion runs.
TEST_P(EngineServiceTest, AFifoInTheQueueIsSetAsideAndTheRestRuns) {
  if (TableMode()) GTEST_SKIP() << "queue files only";
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  for (const char* mode : {"Old", "NEW"}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(SetQueueKeys(std::string("QueueMode=") + mode + "\nLocalQueueCheckInterval=1\n"));
    const auto [proc, act, item] = NewItem(ann, defID);
    ASSERT_EQ(Complete(96161, ann, proc, act, item).ack, 0) << Output();
    const std::vector<std::string> files = QueueFiles();
    ASSERT_EQ(files.size(), 1u) << LeftInQueue();
    const fs::path dir = fs::path(files[0]).parent_path();
    const std::string name = std::string("Q_0_0_0_") + mode + "\r\nINFO forged line\x01_96162.qdf";
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
    const std::size_t from = qztest::ReadFile(dir_.file("queuex.out")).size();
    RunDaemonUntilDone();
    EXPECT_EQ(ProcState(proc), "C") << qztest::ReadFile(dir_.file("queuex.out"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name)));
    const fs::path aside = dir / "error" / (name + ".werr");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside)));
    const std::string out = OutputSince(dir_, from);
    int lines = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = out.substr(start, end - start);
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
      EXPECT_NE(line.rfind("INFO forged line", 0), 0u) << line;
      if (line.find("forged line") == std::string::npos) continue;
      ++lines;
      EXPECT_NE(line.find("ERR Queue file [" + (dir / "Q_0_0_0_").string() + mode +
                          "\\r\\nINFO forged line\\x01_96162.qdf] is not a regular file; it is set aside as"),
                std::string::npos)
          << line;
    }
    EXPECT_EQ(lines, 1) << out;
    fs::remove(aside);
  }
}

// A queued completion whose run loses its database session (the adapter or
// the database gone in the middle; here a test point fails the run with the
// channel's ECONNRESET before it begins) is not the job's failure: the
// worker ends, the next worker runs the job again, and the item completes
// once, with no failure row.
TEST_P(EngineServiceTest, ARunThatLostItsDatabaseRunsAgain) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  const auto [proc, act, item] = NewItem(ann, defID);
  ASSERT_EQ(Complete(96161, ann, proc, act, item).ack, 0) << Output();
  ASSERT_NO_FATAL_FAILURE(SetQueueKeys("LocalQueueCheckInterval=1\n"));
  const std::string fault = dir_.file("_QZFAULT_queue_lostdb");
  qztest::WriteFile(fault, "");
  const int restarts = RestartLines();
  ASSERT_TRUE(queuextest::StartDaemon(dir_)) << qztest::ReadFile(dir_.file("queuex.out"));
  EXPECT_TRUE(qztest::WaitFor([&] { return ProcState(proc) == "C"; }, std::chrono::seconds(120)))
      << qztest::ReadFile(dir_.file("queuex.out"));
  queuextest::StopDaemon(dir_);
  EXPECT_FALSE(fs::exists(fault)) << "the fault point was not reached";
  EXPECT_GE(RestartLines() - restarts, 1);
  EXPECT_NE(qztest::ReadFile(dir_.file("queuex.out")).find("lost its database session (104); the worker ends and "
                                                           "the job runs again."),
            std::string::npos);
  const std::string s = "'" + n.svr + "'";
  EXPECT_EQ(One("select count(*) from queueerrlog where svrid = " + s), "0");
  EXPECT_EQ(One("select count(*) from queuewitem where svrid = " + s), "0");
  EXPECT_EQ(One("select count(*) from auditinfo where svrid = " + s + " and procid = " + std::to_string(proc) +
                " and objtype = 'W' and witemseq = " + std::to_string(item) + " and event = 'C'"),
            "1");
}

// A job that kills its worker every time ends, after the configured number
// of tries, as a failure a person can see and run again (1299: the file in
// "error" with its queue-error-log row naming the instance, the row in its
// error state); the queue goes on with the next job. In file mode a queued
// start does the same.
TEST_P(EngineServiceTest, AJobThatAlwaysKillsItsWorkerEndsAsAFailure) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  const auto [proc, act, item] = NewItem(ann, defID);
  ASSERT_EQ(Complete(96161, ann, proc, act, item).ack, 0) << Output();
  std::uint32_t idle = 0;
  if (!TableMode()) {
    const Reply created = Create(ann, defID, 0, 0);
    ASSERT_EQ(created.ack, 0) << Output();
    idle = created.numbers.at(0);
    ASSERT_EQ(Start(ann, std::to_string(idle), 0, true).ack, 0) << Output();
  }
  ASSERT_NO_FATAL_FAILURE(SetQueueKeys("LocalQueueCheckInterval=1\nLocalQueueMaxTries=2\n"));
  const std::string stop = dir_.file("_QZSTOP_queue_middle");
  qztest::WriteFile(stop, "always");
  const int restarts = RestartLines();
  ASSERT_TRUE(queuextest::StartDaemon(dir_)) << qztest::ReadFile(dir_.file("queuex.out"));
  const std::string s = "'" + n.svr + "'";
  auto failed = [&] {
    if (TableMode()) return One("select qstate || '|' || coalesce(errcode, 0) from queuewitem where svrid = " + s);
    return One("select count(*) from queueerrlog where svrid = " + s + " and errno = 1299");
  };
  EXPECT_TRUE(qztest::WaitFor([&] { return failed() == (TableMode() ? "E|1299" : "2"); }, std::chrono::seconds(180)))
      << failed() << qztest::ReadFile(dir_.file("queuex.out"));
  unlink(stop.c_str());
  EXPECT_GE(RestartLines() - restarts, 2);
  // The next job runs.
  const auto [next, nextAct, nextItem] = NewItem(ann, defID);
  ASSERT_EQ(Complete(96161, ann, next, nextAct, nextItem).ack, 0) << Output();
  EXPECT_TRUE(qztest::WaitFor([&] { return ProcState(next) == "C"; }, std::chrono::seconds(120)))
      << qztest::ReadFile(dir_.file("queuex.out"));
  queuextest::StopDaemon(dir_);
  EXPECT_EQ(ProcState(proc), "R");
  if (!TableMode()) {
    EXPECT_EQ(ProcState(idle), "N");
    // Each file stays in "error", without a running mark, named by its row,
    // which names the job's instance.
    std::vector<std::string> files = QueueFiles();
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& f : files) {
      EXPECT_NE(f.find("/error/"), std::string::npos) << f;
      EXPECT_EQ(One("select count(*) from queueerrlog where svrid = " + s + " and filename = '" + f + "'"), "1");
    }
    EXPECT_EQ(One("select string_agg(cmd || '|' || procdefid || '|' || procid || '|' || dscpt, ';' order by cmd) "
                  "from queueerrlog where svrid = " + s),
              "96116|0|" + std::to_string(idle) + "|Error in StartInstance();96162|0|" + std::to_string(proc) +
                  "|Error in CompleteWitem()");
  }
}

// The monitor in the new modes (a free worker takes the next job at once):
// a job whose agent program never ends is reported once it has run longer
// than the maximum waiting time; every priority is held, so the worker
// freed by the other running job takes no further job; once that job has
// ended the worker process ends, the watchdog starts a new one (its
// runhistory.log line), which runs the waiting job; the hanging job, out
// of tries, ends as a failure a person can see.
TEST_P(EngineServiceTest, AHangingJobIsReportedAndItsWorkerReplaced) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  const std::string sleeper = AgentProgram("sleeper_qx"), waiter = AgentProgram("waiter_qx");
  const auto [hang, hangAct, hangItem] = NewItem(ann, defID);
  AgentAtTheEnd(hang, "sleeper_qx");
  const auto [busy, busyAct, busyItem] = NewItem(ann, defID);
  AgentAtTheEnd(busy, "waiter_qx");
  const auto [late, lateAct, lateItem] = NewItem(ann, defID);
  ASSERT_NE(late, 0u);
  ASSERT_NO_FATAL_FAILURE(
      SetQueueKeys("QueueMode=NEW\nLocalQueueCheckInterval=1\nLocalQueueMaxWaitingTime=12\nLocalQueueMaxTries=1\n"
                   "LocalQueueThreadCnt0=2\nLocalQueueThreadCnt1=2\nLocalQueueThreadCnt2=2\n"));
  ASSERT_EQ(Complete(96161, ann, hang, hangAct, hangItem).ack, 0) << Output();
  const int restarts = RestartLines();
  // The monitor looks at the other running jobs every 2 seconds instead
  // of 30 (a setting of the test build), the same steps sooner.
  const qztest::ScopedEnv holdStep("QZ_TEST_QUEUE_HOLD_STEP_SECONDS", "2");
  ASSERT_TRUE(queuextest::StartDaemon(dir_)) << qztest::ReadFile(dir_.file("queuex.out"));
  const auto log = [&] { return qztest::ReadFile(dir_.file("queuex.out")); };
  // The hanging job runs; the other one runs on the second worker and is
  // not yet over the limit when the first is. The monitor counts whole
  // seconds and reports the first slot over the limit, and either worker
  // may hold either job: two jobs started within the same second pass the
  // limit at the same check. So the other job is queued 4 seconds after
  // the hanging one was seen running, the margin by which a late check
  // still sees only the hanging job over the limit; it is taken at once,
  // well before the hanging job passes the 12 seconds.
  ASSERT_TRUE(qztest::WaitFor([&] { return fs::exists(sleeper + ".pid"); }, std::chrono::seconds(90))) << log();
  const std::time_t hangSeen = std::time(nullptr);
  ASSERT_TRUE(qztest::WaitFor([&] { return std::time(nullptr) >= hangSeen + 4; }, std::chrono::seconds(10)));
  ASSERT_EQ(Complete(96161, ann, busy, busyAct, busyItem).ack, 0) << Output();
  ASSERT_TRUE(qztest::WaitFor([&] { return fs::exists(waiter + ".pid"); }, std::chrono::seconds(30))) << log();
  ASSERT_TRUE(qztest::WaitFor([&] { return OutputHas("Sending a command to suspend the running threads.\n"); },
                              std::chrono::seconds(60)))
      << log();
  EXPECT_NE(log().find("Found a thread that's been suspended for "), std::string::npos) << log();
  EXPECT_NE(log().find("This thread was handling process id " + std::to_string(hang) + ". Please refer to Engine"),
            std::string::npos)
      << log();
  // The other job still runs: the monitor waits in steps (30 seconds,
  // here 2).
  ASSERT_TRUE(qztest::WaitFor(
      [&] { return OutputHas("There is a running thread. I will sleep for 2 seconds. [0]\n"); },
      std::chrono::seconds(30)))
      << log();
  ASSERT_EQ(Complete(96161, ann, late, lateAct, lateItem).ack, 0) << Output();
  qztest::WriteFile(waiter + ".go", "");
  EXPECT_TRUE(qztest::WaitFor([&] { return ActState(busy, 3) == "C"; }, std::chrono::seconds(60))) << log();
  const std::string restartLine =
      "There is no such running thread right now, so I'm going to restart the worker process.\n";
  ASSERT_TRUE(qztest::WaitFor([&] { return OutputHas(restartLine); }, std::chrono::seconds(90))) << log();
  // Held: the worker the other job freed took nothing (the next worker
  // starts a second after this one ends).
  EXPECT_EQ(ItemState(late, lateItem), "I");
  EXPECT_TRUE(qztest::WaitFor([&] { return RestartLines() > restarts; }, std::chrono::seconds(30))) << log();
  EXPECT_TRUE(qztest::WaitFor([&] { return ProcState(late) == "C"; }, std::chrono::seconds(120))) << log();
  // The hanging job had its one try: a failure with 1299.
  const std::string s = "'" + n.svr + "'";
  auto failed = [&] {
    if (TableMode()) return One("select qstate || '|' || coalesce(errcode, 0) from queuewitem where svrid = " + s);
    return One("select count(*) from queueerrlog where svrid = " + s + " and errno = 1299");
  };
  EXPECT_TRUE(qztest::WaitFor([&] { return failed() == (TableMode() ? "E|1299" : "1"); }, std::chrono::seconds(120)))
      << failed() << log();
  queuextest::StopDaemon(dir_);
  KillAgents(dir_.file("agent"));
  EXPECT_EQ(ItemState(hang, hangItem), "I");
  EXPECT_EQ(ActState(hang, 3), "N") << "the hanging job's routing is not kept";
}

// Graceful shutdown ("qzqueuex.shutdown") in the classic modes: the job
// that runs when it is asked for finishes and commits, a job queued after
// it is neither listed nor read, and the processes end.
TEST_P(EngineServiceTest, GracefulShutdownLetsTheRunningJobFinish) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  const std::string waiter = AgentProgram("waiter_qx");
  const auto [busy, busyAct, busyItem] = NewItem(ann, defID);
  AgentAtTheEnd(busy, "waiter_qx");
  const auto [next, nextAct, nextItem] = NewItem(ann, defID);
  ASSERT_NE(next, 0u);
  ASSERT_NO_FATAL_FAILURE(SetQueueKeys("LocalQueueCheckInterval=1\nLocalQueueThreadCnt0=2\nLocalQueueThreadCnt1=2\n"
                                       "LocalQueueThreadCnt2=2\n"));
  ASSERT_EQ(Complete(96161, ann, busy, busyAct, busyItem).ack, 0) << Output();
  ASSERT_TRUE(queuextest::StartDaemon(dir_)) << qztest::ReadFile(dir_.file("queuex.out"));
  const auto log = [&] { return qztest::ReadFile(dir_.file("queuex.out")); };
  ASSERT_TRUE(qztest::WaitFor([&] { return fs::exists(waiter + ".pid"); }, std::chrono::seconds(90))) << log();
  // The watcher takes the request (the file goes) and raises the flag.
  qztest::WriteFile(dir_.file("qzqueuex.shutdown"), "         2");
  ASSERT_TRUE(qztest::WaitFor([&] { return !fs::exists(dir_.file("qzqueuex.shutdown")); }, std::chrono::seconds(30)))
      << log();
  ASSERT_EQ(Complete(96161, ann, next, nextAct, nextItem).ack, 0) << Output();
  EXPECT_FALSE(queuextest::Processes(dir_).empty()) << "the running job keeps the processes";
  qztest::WriteFile(waiter + ".go", "");
  EXPECT_TRUE(qztest::WaitFor([&] { return queuextest::Processes(dir_).empty(); }, std::chrono::seconds(120)))
      << log();
  EXPECT_EQ(ActState(busy, 3), "C") << log();
  EXPECT_EQ(ItemState(busy, busyItem), "C");
  // The later job waits for the next start, untouched.
  EXPECT_EQ(ItemState(next, nextItem), "I");
  const std::string s = "'" + n.svr + "'";
  if (TableMode()) {
    EXPECT_EQ(One("select qstate from queuewitem where svrid = " + s + " and procid = " + std::to_string(next)), "W");
  } else {
    std::vector<std::string> files = QueueFiles();
    ASSERT_EQ(files.size(), 1u) << LeftInQueue();
    EXPECT_EQ(files[0].find("/error/"), std::string::npos) << files[0];
  }
  queuextest::StopDaemon(dir_, false);
  KillAgents(dir_.file("agent"));
}

// A job committed while the table reader of the new mode waits runs, with the reader's
// wake-up socket in the private "wake" directory of the installation and,
// when that directory lets others in, without wake-ups (refused with its
// line) by the reader's one-second read.
TEST_P(EngineServiceTest, AJobQueuedWhileTheReaderWaitsRunsWithOrWithoutItsWakeUp) {
  if (!TableMode()) GTEST_SKIP() << "table readers only";
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  const auto log = [&] { return qztest::ReadFile(dir_.file("queuex.out")); };
  ASSERT_NO_FATAL_FAILURE(SetQueueKeys("QueueMode=NEW\n"));
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "directory open to others" : "private directory");
    const std::string wake = dir_.file("wake");
    if (open) {
      ASSERT_EQ(::chmod(wake.c_str(), 0755), 0);
    }
    const auto [proc, act, item] = NewItem(ann, defID);
    ASSERT_NE(item, 0u);
    ASSERT_TRUE(queuextest::StartDaemon(dir_)) << log();
    // The reader of priority 1 is bound (or refused) before the job comes.
    const std::string refused = "Queue wake-up directory [" + wake + "] refused";
    ASSERT_TRUE(qztest::WaitFor(
        [&] {
          if (open) return log().find(refused) != std::string::npos;
          std::error_code ec;
          for (const auto& e : fs::directory_iterator(wake, ec)) {
            if (e.is_socket()) return true;
          }
          return false;
        },
        std::chrono::seconds(60)))
        << log();
    EXPECT_EQ(fs::status(wake).permissions() & fs::perms::all, open ? fs::perms(0755) : fs::perms::owner_all);
    ASSERT_EQ(Complete(96161, ann, proc, act, item).ack, 0) << Output();
    EXPECT_TRUE(qztest::WaitFor([&] { return ItemState(proc, item) == "C"; }, std::chrono::seconds(60))) << log();
    queuextest::StopDaemon(dir_);
    EXPECT_EQ(log().find(refused) != std::string::npos, open) << log();
  }
}

// Two qzqueuex of one server (program directories of their own) on one
// database and one queue, in the classic and the new mode of the
// parameter's kind, with hundreds of queued creations: each instance is
// created exactly once, started, with its one open work item.
TEST_P(EngineServiceTest, TwoExecutorsOnOneQueueRunEveryJobOnce) {
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  constexpr int kJobs = 200;
  constexpr int kClients = 4;
  qztest::TempDir other;
  for (const char* mode : {"Old", "NEW"}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(SetQueueKeys(std::string("QueueMode=") + mode +
                                         "\nLocalQueueCheckInterval=1\nLocalQueueThreadCnt0=2\n"
                                         "LocalQueueThreadCnt1=2\nLocalQueueThreadCnt2=2\n"));
    ASSERT_NO_FATAL_FAILURE(SecondProgramDir(other, true));
    const std::string prefix = std::string("two ") + mode + " ";
    std::vector<int> acks(kJobs, -1);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int i = c; i < kJobs; i += kClients) acks[i] = AsyncCreate(ann, defID, prefix + std::to_string(i)).ack;
      });
    }
    for (std::thread& t : clients) t.join();
    for (int i = 0; i < kJobs; ++i) ASSERT_EQ(acks[i], 0) << i << Output();
    const auto lastID = [&] {
      const std::string v = One("select coalesce(max(lastid), 0) from id where svrid = '" + n.svr +
                                "' and keystr = 'ProcessID'");
      return std::stoul(v.empty() ? "0" : v);
    };
    const unsigned long before = lastID();
    ASSERT_TRUE(queuextest::StartDaemon(dir_)) << qztest::ReadFile(dir_.file("queuex.out"));
    ASSERT_TRUE(queuextest::StartDaemon(other)) << qztest::ReadFile(other.file("queuex.out"));
    EXPECT_TRUE(qztest::WaitFor([&] { return QueueDone(); }, std::chrono::seconds(600)))
        << qztest::ReadFile(dir_.file("queuex.out")) << LeftInQueue();
    queuextest::StopDaemon(dir_);
    queuextest::StopDaemon(other);
    const std::string s = "'" + n.svr + "'", like = " like '" + prefix + "%'";
    EXPECT_EQ(One("select count(*) || '|' || count(distinct name) from procs where svrid = " + s + " and name" + like),
              std::to_string(kJobs) + "|" + std::to_string(kJobs));
    EXPECT_EQ(One("select count(*) from procs p join witem w on w.svrid = p.svrid and w.procid = p.procid where "
                  "p.svrid = " + s + " and p.state = 'R' and w.state = 'I' and p.name" + like),
              std::to_string(kJobs));
    EXPECT_TRUE(QueueFiles().empty()) << LeftInQueue();
    if (TableMode()) {
      // Each worker process took its ids from a block of 1000 of its own:
      // the counter moved by whole blocks, and every id lies in them.
      const unsigned long after = lastID();
      EXPECT_EQ((after - before) % 1000, 0u) << before << " " << after;
      EXPECT_GE(after - before, 1000u);
      EXPECT_EQ(One("select count(*) from procs where svrid = " + s + " and name" + like + " and procid > " +
                    std::to_string(before) + " and procid <= " + std::to_string(after)),
                std::to_string(kJobs));
    }
    for (const qztest::TempDir* d : {&dir_, &other}) {
      const std::string out = qztest::ReadFile(d->file("queuex.out"));
      EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
      EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    }
  }
  EXPECT_EQ(One("select count(*) from queuedone where svrid = '" + n.svr + "'"), "0");
}

// Queue files whose writer has not completed them (first byte 'F'), in
// the classic and the new directory mode: one is left alone until its
// writer completes it, then run; one left so for over an hour is moved
// aside as ".werr" and never run.
TEST_P(EngineServiceTest, FilesStillBeingWrittenWaitAndStaleOnesAreSetAside) {
  if (TableMode()) GTEST_SKIP() << "queue files only";
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  for (const char* mode : {"Old", "NEW"}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(SetQueueKeys(std::string("QueueMode=") + mode + "\nLocalQueueCheckInterval=1\n"));
    // The queue file of a completion, its first byte made 'F'.
    auto unfinished = [&](std::uint32_t proc, std::uint32_t act, std::uint32_t item, std::string* whole) {
      const std::vector<std::string> before = QueueFiles();
      EXPECT_EQ(Complete(96161, ann, proc, act, item).ack, 0) << Output();
      std::string path;
      for (const std::string& f : QueueFiles()) {
        if (std::find(before.begin(), before.end(), f) == before.end()) path = f;
      }
      EXPECT_FALSE(path.empty());
      if (path.empty()) return path;
      *whole = qztest::ReadFile(path);
      EXPECT_NE((*whole)[0], 'F');
      qztest::WriteFile(path, "F" + whole->substr(1));
      return path;
    };
    const auto [wait, waitAct, waitItem] = NewItem(ann, defID);
    const auto [stale, staleAct, staleItem] = NewItem(ann, defID);
    std::string waitBytes, staleBytes;
    const std::string waitFile = unfinished(wait, waitAct, waitItem, &waitBytes);
    const std::string staleFile = unfinished(stale, staleAct, staleItem, &staleBytes);
    ASSERT_FALSE(waitFile.empty());
    ASSERT_FALSE(staleFile.empty());
    const struct timeval old[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimes(staleFile.c_str(), old), 0);
    const fs::path stalePath(staleFile);
    const std::string aside = (stalePath.parent_path() / "error" / stalePath.filename()).string() + ".werr";
    ASSERT_TRUE(queuextest::StartDaemon(dir_)) << qztest::ReadFile(dir_.file("queuex.out"));
    EXPECT_TRUE(qztest::WaitFor([&] { return fs::exists(aside); }, std::chrono::seconds(60)))
        << qztest::ReadFile(dir_.file("queuex.out")) << LeftInQueue();
    // The listing that set the stale file aside left the other where it is.
    EXPECT_TRUE(fs::exists(waitFile));
    EXPECT_EQ(ItemState(wait, waitItem), "I");
    // Its writer completes it: it runs. The whole file is written outside
    // the queue's directories (the executor takes whatever appears in one)
    // and renamed over the unfinished one.
    const std::string whole = dir_.file("wait.qdf.part");
    qztest::WriteFile(whole, waitBytes);
    fs::rename(whole, waitFile);
    EXPECT_TRUE(qztest::WaitFor([&] { return ProcState(wait) == "C"; }, std::chrono::seconds(60)))
        << qztest::ReadFile(dir_.file("queuex.out")) << LeftInQueue();
    queuextest::StopDaemon(dir_);
    EXPECT_EQ(ItemState(stale, staleItem), "I");
    EXPECT_TRUE(fs::exists(aside));
    fs::remove(aside);
  }
}

// A queued completion that fails in the new directory mode stays in "error"
// with its queue-error-log row; once its cause is gone, the row's rerun
// (40100, from a client) runs it through the engine: the instance ends,
// the row and the file go.
TEST_P(EngineServiceTest, AFailedFileRunsAgainThroughTheErrorLog) {
  if (TableMode()) GTEST_SKIP() << "queue files only";
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  const auto [proc, act, item] = NewItem(ann, defID);
  ASSERT_NE(item, 0u);
  ASSERT_EQ(Complete(96161, ann, proc, act, item).ack, 0) << Output();
  // The work item is away while the job runs.
  const std::string s = "'" + n.svr + "'", where = " where svrid = " + s + " and procid = " + std::to_string(proc);
  const std::string kept = "qzt_keep_witem_" + std::to_string(getpid());
  Exec("drop table if exists " + kept);
  Exec("create table " + kept + " as select * from witem" + where);
  Exec("delete from witem" + where);
  ASSERT_NO_FATAL_FAILURE(SetQueueKeys("QueueMode=NEW\nLocalQueueCheckInterval=1\n"));
  ASSERT_TRUE(queuextest::StartDaemon(dir_)) << qztest::ReadFile(dir_.file("queuex.out"));
  EXPECT_TRUE(qztest::WaitFor([&] { return One("select count(*) from queueerrlog where svrid = " + s) == "1"; },
                              std::chrono::seconds(60)))
      << qztest::ReadFile(dir_.file("queuex.out"));
  queuextest::StopDaemon(dir_);
  std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u) << LeftInQueue();
  EXPECT_NE(files[0].find("/error/"), std::string::npos) << files[0];
  EXPECT_EQ(One("select count(*) from queueerrlog where svrid = " + s + " and filename like '%" +
                fs::path(files[0]).filename().string() + "'"),
            "1");
  Exec("insert into witem select * from " + kept);
  Exec("drop table " + kept);
  CDRecordSet* raw = nullptr;
  ULONG count = 0;
  ASSERT_EQ(conn_.Execute(("select cast(filename as varchar(256)) as FileName, cast(execdtime as varchar(23)) as "
                           "ExecDTime from queueerrlog where svrid = " + s)
                              .c_str(),
                          &count, &raw),
            0u);
  std::unique_ptr<CDRecordSet> rs(raw);
  char path[257] = "";
  ASSERT_EQ(rs->Save(path), 0u);
  EXPECT_EQ(SAErrorLogProcess("127.0.0.1", port_, n.key.c_str(), n.ann.c_str(), path), 0u) << Output();
  unlink(path);
  EXPECT_EQ(ProcState(proc), "C") << Output();
  EXPECT_EQ(One("select count(*) from queueerrlog where svrid = " + s), "0");
  EXPECT_TRUE(QueueFiles().empty()) << LeftInQueue();
}

// What the [Queue] settings choose, as a table: the mode, the priority
// count and the workers of each priority (debug lines, "_DEBUG_QZQUEUEX"),
// the replaced values with their one line each, and a thread count of 0
// stopping the set-up (the worker restarts every second).
TEST_P(EngineServiceTest, SettingsChooseTheModeAndTheWorkers) {
  const bool rows = TableMode();
  struct Case {
    std::string keys;
    std::vector<std::string> lines;  // each in the daemon's output
    bool setupFails;
  };
  const std::string dbg = "LocalQueueThreadCnt";
  const Case cases[] = {
      {"QueueMode=Old\nLocalQueuePriorityCount=5\n",
       {rows ? "Queue mode classic table, 2 priorities\n" : "Queue mode classic directory, 5 priorities\n",
        rows ? "As UseQueueDBOption is true, ulPriorityCount is set to be 2 for purpose.\n" : dbg + "4 = 1\n"},
       false},
      {"QueueMode=new\nLocalQueuePriorityCount=2\nLocalQueueThreadCnt0=3\n",
       {rows ? "Queue mode new table, 2 priorities\n" : "Queue mode new directory, 2 priorities\n", dbg + "0 = 3\n",
        dbg + "1 = 1\n"},
       false},
      {"QueueMode=Newer\n",
       {rows ? "Queue mode classic table, 2 priorities\n" : "Queue mode classic directory, 3 priorities\n"}, false},
      {"QueueMode=NEW\nReadBufSize=0\nLocalQueueCheckInterval=0\nLocalQueueMaxWaitingTime=-5\nLocalQueueMaxTries=0\n",
       {"[QUEUE] ReadBufSize is not above 0: 1000 is used.\n",
        "[Queue] LocalQueueCheckInterval is not above 0: 1 second is used.\n",
        "[Queue] LocalQueueMaxWaitingTime is not above 0: 600 seconds are used.\n",
        "[Queue] LocalQueueMaxTries is not above 0: 3 are used.\n"},
       false},
      {"QueueMode=NEW\nLocalQueueThreadCnt1=0\n", {"Insufficient Memory\n"}, true},
  };
  qztest::WriteFile(dir_.file("_DEBUG_QZQUEUEX"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_NO_FATAL_FAILURE(SetQueueKeys(c.keys));
    const std::size_t from = qztest::ReadFile(dir_.file("queuex.out")).size();
    const int restarts = RestartLines();
    ASSERT_EQ(queuextest::Run(dir_, {queuextest::Exe(), "-daemon"}), 0);
    const auto has = [&](const std::string& text, int times) {
      const std::string out = OutputSince(dir_, from);
      int n = 0;
      for (std::size_t at = 0; (at = out.find(text, at)) != std::string::npos; ++at) ++n;
      return n >= times;
    };
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(qztest::WaitFor([&] { return has(line, c.setupFails ? 2 : 1); }, std::chrono::seconds(60)))
          << line << OutputSince(dir_, from);
    }
    if (c.setupFails) {
      // No queue is processed; the watchdog starts a worker every second.
      EXPECT_TRUE(qztest::WaitFor([&] { return RestartLines() >= restarts + 2; }, std::chrono::seconds(30)));
    }
    for (const std::string& line : c.lines) {
      if (c.setupFails) continue;
      // One line each.
      EXPECT_FALSE(has(line, 2)) << line;
    }
    queuextest::StopDaemon(dir_, false);
  }
  ::unlink(dir_.file("_DEBUG_QZQUEUEX").c_str());
}

// The table modes have two tables, one a priority: with five priorities
// asked for, both modes serve two (one line says so), start no reader of a
// priority without a table, and a queued creation (priority 0) and a queued
// completion (priority 1) both run.
TEST_P(EngineServiceTest, TheTableModesServeTwoPrioritiesWhateverTheCount) {
  if (!TableMode()) GTEST_SKIP() << "table modes only";
  const Names& n = N();
  const Identity ann{n.svr, n.ann, n.key};
  const std::uint32_t defID = Register(ann);
  ASSERT_NE(defID, 0u);
  qztest::WriteFile(dir_.file("_DEBUG_QZQUEUEX"), "");
  for (const std::string mode : {"Old", "NEW"}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(SetQueueKeys("QueueMode=" + mode + "\nLocalQueuePriorityCount=5\n"));
    const std::size_t from = qztest::ReadFile(dir_.file("queuex.out")).size();
    const auto [proc, act, item] = NewItem(ann, defID);
    ASSERT_NE(item, 0u);
    const std::string name = "five asked " + mode;
    ASSERT_TRUE(queuextest::StartDaemon(dir_)) << OutputSince(dir_, from);
    ASSERT_EQ(Complete(96161, ann, proc, act, item).ack, 0) << Output();
    ASSERT_EQ(AsyncCreate(ann, defID, name).ack, 0) << Output();
    EXPECT_TRUE(qztest::WaitFor(
        [&] {
          return ItemState(proc, item) == "C" &&
                 One("select count(*) from procs where svrid = '" + n.svr + "' and name = '" + name + "'") == "1";
        },
        std::chrono::seconds(60)))
        << OutputSince(dir_, from);
    queuextest::StopDaemon(dir_);
    const std::string out = OutputSince(dir_, from);
    const std::string shown = mode == "Old" ? "classic" : "new";
    EXPECT_NE(out.find("Queue mode " + shown + " table, 2 priorities\n"), std::string::npos) << out;
    EXPECT_NE(out.find("As UseQueueDBOption is true, ulPriorityCount is set to be 2 for purpose.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("LocalQueuePriorityCount = 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("LocalQueueThreadCnt1 = "), std::string::npos) << out;
    EXPECT_EQ(out.find("LocalQueueThreadCnt2 = "), std::string::npos) << out;
    EXPECT_EQ(out.find("has no queue table"), std::string::npos) << out;
    EXPECT_EQ(out.find(" = 1225\n"), std::string::npos) << out;
  }
  ::unlink(dir_.file("_DEBUG_QZQUEUEX").c_str());
}

// The command line across real processes, as a table: output, exit status,
// whether a process stays (detached) and the PID file; and the daemon
// started before qzserd has written the server list waits for it without a
// line, then starts once it is there.
TEST_P(EngineServiceTest, CommandLineAndALateServerList) {
  if (TableMode()) GTEST_SKIP() << "one queue mode is enough";
  const std::string exe = queuextest::Exe();
  const std::string usage = "Usage: <" + exe + "> -local file\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // a part of what it prints
  };
  const Case cases[] = {
      {{"-ver"}, 0, exe + ": 12.4.0.0002.00\n"},
      {{"-ver", "x"}, 2, usage},
      {{}, 2, usage},
      {{"-x"}, 2, usage},
      {{"-daemon", "-xyz"}, 2, usage},
      {{"-remote", "10.0.0.1", "7000", "96103", "f"}, 2, usage},
      {{"-local"}, 2, usage},
      {{"-daemon", "-s"}, 2, usage},
      {{"-local", dir_.file("queue/none_96103.qdf")}, 1, "qzqueuex -local [" + dir_.file("queue/none_96103.qdf")},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const std::size_t from = qztest::ReadFile(dir_.file("queuex.out")).size();
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(queuextest::Run(dir_, argv), c.status);
    EXPECT_NE(OutputSince(dir_, from).find(c.output), std::string::npos) << OutputSince(dir_, from);
    EXPECT_TRUE(queuextest::Processes(dir_).empty()) << "nothing detaches";
    EXPECT_FALSE(fs::exists(dir_.file("qzqueuex.pid")));
  }

  qztest::TempDir late;
  ASSERT_NO_FATAL_FAILURE(SecondProgramDir(late, false));
  ASSERT_EQ(queuextest::Run(late, {exe, "-daemon"}), 0);
  // The detached process waits for the list: no PID file, not a line.
  ASSERT_TRUE(qztest::WaitFor([&] { return !queuextest::Processes(late).empty(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(late.file("qzqueuex.pid")));
  // (The runtime's one line naming the program directory comes first.)
  EXPECT_EQ(qztest::ReadFile(late.file("queuex.out")).find("): "), std::string::npos)
      << qztest::ReadFile(late.file("queuex.out"));
  const std::string list = qztest::ReadFile(dir_.file("dat/svrinfo.dat"));
  ASSERT_FALSE(list.empty());
  qztest::WriteFile(late.file("dat/svrinfo.dat.part"), list);
  fs::rename(late.file("dat/svrinfo.dat.part"), late.file("dat/svrinfo.dat"));
  EXPECT_TRUE(qztest::WaitFor(
      [&] { return queuextest::Processes(late).size() >= 2 && fs::exists(late.file("qzqueuex.pid")); },
      std::chrono::seconds(60)))
      << qztest::ReadFile(late.file("queuex.out"));
  EXPECT_NE(qztest::ReadFile(late.file("queuex.out")).find("START : "), std::string::npos);
  queuextest::StopDaemon(late);
  EXPECT_TRUE(queuextest::Processes(late).empty());
}

INSTANTIATE_TEST_SUITE_P(QueueModes, EngineServiceTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Table" : "Files"; });

}  // namespace
