// The automatic activities of one instance across real processes: a
// qzserd on the real adapter and PostgreSQL, driven over TCP: 96140
// registers the definition. The instance is created and started by 96100; completing its person
// activity by 96160 routes through a mail activity (to the SMTP sink of
// tests/peers), an agent activity (the program agent_probe in the agent
// directory) and an SQL activity (rows of a table of the test's own) to
// the end; a failing agent or SQL step leaves the instance in its error
// state with what came before it kept.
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
#include <string>
#include <tuple>
#include <vector>

#include "adapter_env.h"
#include "db_rows_lock.h"
#include "common/net/netmng.h"
#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "noty_listener.h"
#include "server/dbo/db_connection.h"
#include "server/query/folder_auth.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "smtp_sink_fixture.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Names {
  std::string svr, ann, key, table;
};
const Names& N() {
  static const Names n = [] {
    Names x;
    const long pid = static_cast<long>(getpid() % 1000000);
    char buf[32];
    std::snprintf(buf, sizeof buf, "QZU%07ld", pid);
    x.svr = buf;
    std::snprintf(buf, sizeof buf, "U%06ldA01", pid);
    x.ann = buf;
    x.key = "UK" + std::to_string(pid) + "autosession";
    x.table = AdapterEnv::Table("qzt_auto_rows");
    return x;
  }();
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }

constexpr std::uint32_t kFldr = 13;
// The name under which the probe program is called, and the value its
// first argument and the rows carry (a blank, a quote, shell characters).
constexpr const char* kProgram = "args_auto";
constexpr const char* kNote = "O'Neil & co; $(touch x)";

// Escapes a text for an XML attribute value.
std::string Attr(const std::string& s) { return qztest::XmlAttr(s); }

// The message with its MIME boundary replaced by "BOUNDARY".
std::string WithoutBoundary(std::string m) {
  const std::string key = "boundary=";
  const std::size_t at = m.find(key);
  if (at == std::string::npos) return m;
  const std::string b = m.substr(at + key.size(), m.find("\r\n", at) - at - key.size());
  for (std::size_t p = 0; (p = m.find(b, p)) != std::string::npos;) m.replace(p, b.size(), "BOUNDARY");
  return m;
}

// Start, a person activity of Ann, the mail activity (To from its
// information file and Ann, a 'T' recipient), the agent activity (the
// probe, waited for, with the variables note and amount), the SQL
// activity (two statements on the engine's connection), End.
std::string Definition() {
  const Names& n = N();
  const std::string mail = "<ActInfo><Mail To=\"ops@example.com\" Send=\"flow@example.com\" RA=\"desk@example.com\" "
                           "Title=\"Order $$ProcID reviewed\" Body=\"Note: $$Variable(note)\"/></ActInfo>";
  const std::string sql = "insert into " + n.table + " (procid, note, amount) values ($$ProcID, '$$Variable(note)', "
                          "$$Variable(amount))<BR>/<BR>update " + n.table + " set amount = amount + 1 where procid = "
                          "$$ProcID<BR>/";
  const std::string sqlInfo = "<ActInfo><Sql Stmt=\"" + Attr(sql) + "\" DBAlias=\"\"/></ActInfo>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n"
         "  <ProcDef Name=\"Automatic steps " + n.svr + "\" Urgent=\"F\" PublicationState=\"P\" InstFldrID=\"13\" "
         "ArchiveFldrID=\"13\">\n"
         "    <ActDef ActDefSeq=\"1\" Name=\"Start\" Type=\"S\" TransType=\"N\"/>\n"
         "    <ActDef ActDefSeq=\"2\" Name=\"Review\" Type=\"P\" TransType=\"N\" CmpltOpt=\"A\"/>\n"
         "    <ActDef ActDefSeq=\"3\" Name=\"Notify\" Type=\"M\" TransType=\"N\" FileData1=\"" + Attr(mail) + "\"/>\n"
         "    <ActDef ActDefSeq=\"4\" Name=\"Run probe\" Type=\"G\" TransType=\"N\">\n"
         "      <ActAppDefList>\n"
         "        <ActAppDef ActDefSeq=\"4\" ActAppDefSeq=\"1\" InitOption=\"S\" ProcAppDefSeq=\"1\" AppID=\"0\"/>\n"
         "      </ActAppDefList>\n"
         "    </ActDef>\n"
         "    <ActDef ActDefSeq=\"5\" Name=\"Record\" Type=\"Q\" TransType=\"N\" FileData1=\"" + Attr(sqlInfo) + "\"/>\n"
         "    <ActDef ActDefSeq=\"6\" Name=\"End\" Type=\"E\" TransType=\"N\"/>\n"
         "    <TransDef TransDefSeq=\"1\" Name=\"t1\" FromNode=\"1\" ToNode=\"2\" Type=\"N\" EvalOrder=\"1\"/>\n"
         "    <TransDef TransDefSeq=\"2\" Name=\"t2\" FromNode=\"2\" ToNode=\"3\" Type=\"N\" EvalOrder=\"1\"/>\n"
         "    <TransDef TransDefSeq=\"3\" Name=\"t3\" FromNode=\"3\" ToNode=\"4\" Type=\"N\" EvalOrder=\"1\"/>\n"
         "    <TransDef TransDefSeq=\"4\" Name=\"t4\" FromNode=\"4\" ToNode=\"5\" Type=\"N\" EvalOrder=\"1\"/>\n"
         "    <TransDef TransDefSeq=\"5\" Name=\"t5\" FromNode=\"5\" ToNode=\"6\" Type=\"N\" EvalOrder=\"1\"/>\n"
         "    <ProcAppDef ProcAppDefSeq=\"1\" Type=\"E\" AppID=\"0\" OrgAppID=\"0\" Name=\"probe\" InvokedMethod=\"" +
         std::string(kProgram) + "\"/>\n"
         "    <PrtcpDef ActDefSeq=\"2\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" + n.ann + "\"/>\n"
         "    <PrtcpDef ActDefSeq=\"3\" PrtcpDefSeq=\"1\" Kind=\"T\" Type=\"U\" AssignRule=\"A\" Prtcp=\"" + n.ann +
         "\"/>\n"
         "    <ParamDefList>\n"
         "      <ParamDef ActDefSeq=\"4\" ParamDefSeq=\"1\" InOutType=\"I\" RlvntDataDefSeq=\"1\" "
         "RlvntDataDefName=\"note\" DispOrder=\"1\"/>\n"
         "      <ParamDef ActDefSeq=\"4\" ParamDefSeq=\"2\" InOutType=\"I\" RlvntDataDefSeq=\"2\" "
         "RlvntDataDefName=\"amount\" DispOrder=\"2\"/>\n"
         "    </ParamDefList>\n"
         "    <RlvntDataDefList>\n"
         "      <RlvntDataDef RlvntDataDefSeq=\"1\" RlvntDataDefName=\"note\" Scope=\"I\" ValueType=\"S\" Value=\"" +
         Attr(kNote) + "\"/>\n"
         "      <RlvntDataDef RlvntDataDefSeq=\"2\" RlvntDataDefName=\"amount\" Scope=\"I\" ValueType=\"N\" "
         "Value=\"42\"/>\n"
         "    </RlvntDataDefList>\n"
         "  </ProcDef>\n</ProcessDefinition>\n";
}

struct Identity {
  std::string svr, usr, session;
};

// A reply: acknowledgement, protocol string and the numbers of the message.
struct Reply {
  int ack = -1;
  std::string proto;
  std::vector<std::uint32_t> numbers;
};

class EngineAutoTcpTest : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    sink_ = std::make_unique<qztest::SmtpSinkProcess>(4);
    ASSERT_GT(sink_->port(), 0);
    // The shared server table is rewritten while the server starts. The
    // lock is taken before the session is opened: a long wait for it would
    // outlast the adapter's hold on an idle session.
    DbRowsLock svrRows("svr_rows");
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    DeleteRows();
    Fixture();
    PrepareProgramDir();
    StartServer();
  }

  void TearDown() override {
    qztest::KillUntilGone([this] { return SerdProcesses(); });
    if (IsSkipped()) return;
    const std::string out = Output();
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    DeleteRows();
    qztest::ExpectExec(conn_, "drop table if exists " + N().table);
  }

  void Exec(const std::string& sql) { qztest::Exec(conn_, sql); }
  std::string One(const std::string& sql) { return qztest::One(conn_, sql); }

  void DeleteRows() {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    for (const char* t : {"procs", "rlvntdata", "fldrlist", "fldrmemberlist", "id", "auditinfo", "procdef", "actdef", "transdef",
                          "procappdef", "actappdef", "conddef", "eventdef", "actloopdef", "excptdef", "prtcpdef",
                          "paramdef", "rlvntdatadef", "respgrpdef", "respdef", "mdatadef", "cpdef", "act", "trans",
                          "procapp", "actapp", "cond", "excpt", "prtcp", "param", "mdata", "cp", "respgrp", "resp",
                          "event", "actloop", "witem", "witemapp", "deadline", "attach", "cmnt"}) {
      qztest::ExpectExec(conn_, std::string("delete from ") + t + " where svrid = " + s);
    }
    qztest::ExpectExec(conn_, "delete from usrsession where memberid = '" + n.ann + "'");
    qztest::ExpectExec(conn_, "delete from member where memberid = '" + n.ann + "'");
  }

  // Ann, with an address, holds a session and every right on folder 13;
  // the SQL activity's table.
  void Fixture() {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    Exec("insert into member (memberid, name, type, loginid, state, svrid, email) values ('" + n.ann +
         "', 'Ann', 'U', 'uann" + n.ann + "', 'N', " + s + ", 'Ann@Example.com')");
    Exec("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" + n.ann +
         "', 'DESKTOP', '" + n.key + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, name) values (" + s + ", " + D(kFldr) +
         ", 'D', 'N', 'f13')");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(kFldr) + ", '" +
         n.ann + "', 'U', " +
         D(AUTHID_ITEM_CREATE | AUTHID_ITEM_INITIATE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_VIEW | AUTHID_ITEM_COMPLETE) +
         ")");
    Exec("drop table if exists " + n.table);
    Exec("create table " + n.table + " (procid integer, note varchar(100), amount numeric(12, 2))");
  }

  // server.ini: the adapter's channel, the sink as mail server, the agent
  // directory; the probe in that directory under the name the definition
  // calls.
  void PrepareProgramDir() {
    port_ = static_cast<std::uint16_t>(qztest::FreeLoopbackPort());
    home_ = AdapterEnv::ProgramDir() + "/home";
    agentDir_ = dir_.file("agent");
    fs::create_directories(agentDir_);
    qztest::WriteFile(dir_.file("server.ini"),
                      "[SERVER]\nHOME=" + home_ + "\nTEMP=" + dir_.path() + "/tmp\n[DBIPC]\nUseSocket=TRUE\n"
                      "publicpipe=" + serdtest::AdapterPortOf(AdapterEnv::ProgramDir()) +
                          "\n[Notify]\nProtocol=TCP\n[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" +
                          D(static_cast<unsigned long>(sink_->port())) + "\nMailActivityRetryMaxCount=0\n"
                          "[AGENT]\nAgentDir=" + agentDir_ + "\n[system]\nEXEC_AGENT_TIMEOUT=60\n");
    fs::create_directories(dir_.file("dat"));
    fs::create_directories(dir_.file("tmp"));
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"})
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    qztest::WriteFile(dir_.file("dat/login.dat"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/login.dat"));
    qztest::WriteFile(dir_.file("dat/qzcipher.key"), qztest::ReadFile(AdapterEnv::ProgramDir() + "/dat/qzcipher.key"));
    ASSERT_EQ(chmod(dir_.file("dat/qzcipher.key").c_str(), 0600), 0);
    fs::create_directories(home_ + "/system");
    if (!fs::exists(home_ + "/system/qzsystem.ini")) qztest::WriteFile(home_ + "/system/qzsystem.ini", "");
  }

  // The probe under the name the definition calls (a copy: links are
  // refused).
  std::string Probe() {
    const std::string path = agentDir_ + "/" + kProgram;
    fs::copy_file(qztest::BinDir() + "/agent_probe", path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Starts the server with this server's row alone in table svr (the
  // caller holds the table's lock until the server answers).
  void StartServer() {
    Exec("delete from svr");
    Exec("insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid) values ('" + N().svr +
         "', 'Test server', '127.0.0.1', " + D(listener_.base()) + ", 0, 'M', '" + N().svr + "')");
    pid_t pid = fork();
    if (pid == 0) {
      setenv("CORVANE", dir_.path().c_str(), 1);
      setenv("CORVANEDIR", dir_.path().c_str(), 1);
      int log = open(dir_.file("serd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      const std::string exe = qztest::BinDir() + "/qzserd";
      const std::string port = std::to_string(port_);
      execl(exe.c_str(), exe.c_str(), "-s", port.c_str(), "-m", "7100", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Output();
    // Ready once a request with a wrong session is answered.
    ASSERT_TRUE(qztest::WaitFor([&] { return Complete({N().svr, N().ann, "none"}, 1, 1, 1).ack == 3101; }, 30s))
        << Output();
  }

  static bool IsSerd(pid_t pid) { return qztest::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "qzserd\n"; }
  std::vector<pid_t> SerdProcesses() {
    std::vector<pid_t> out;
    for (pid_t p : qztest::Descendants())
      if (IsSerd(p)) out.push_back(p);
    return out;
  }
  std::string Output() { return qztest::ReadFile(dir_.file("serd.out")); }

  Identity Ann() const { return {N().svr, N().ann, N().key}; }

  static Reply Read(CNetMng& net, int nNumbers) {
    Reply r;
    r.ack = net.GetAck(0);
    if (net.RealRecvData() != 0) return r;
    char proto[64] = "";
    if (net.GetLPSBYTE(proto, sizeof proto) != 0) return r;
    r.proto = proto;
    for (int i = 0; r.ack == 0 && i < nNumbers; ++i) {
      std::uint32_t v = 0;
      if (net.GetULONG(&v) == 0) r.numbers.push_back(v);
    }
    return r;
  }

  // 96100: creates the instance of the definition and starts it; no work
  // items sent back.
  Reply Create(const Identity& id, std::uint32_t defID) {
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    if (!net) return {};
    net->SendCommand(96100);
    net->SendLPSBYTE(id.session.c_str());
    net->SendLPSBYTE(id.usr.c_str());
    net->SendLPSBYTE(id.svr.c_str());
    net->SendLPSBYTE(id.svr.c_str());  // definition server
    net->SendULONG(defID);
    net->SendLPSBYTE("automatic steps");
    net->SendULONG('F');
    net->SendULONG('F');
    net->SendLPSBYTE("");
    for (std::uint32_t v : {0u, 0u, 0u, kFldr, 0u}) net->SendULONG(v);
    for (int i = 0; i < 4; ++i) net->SendLPSBYTE("");
    for (std::uint32_t v : {1u, 0u, 0u, 0u}) net->SendULONG(v);  // start, do not send the items
    net->SendLPULONG(0, nullptr);
    for (int i = 0; i < 3; ++i) net->SendULONG(0);
    net->SendLPSBYTE("");
    net->RealSendData();
    Reply r = Read(*net, 1);
    net->SocketClose();
    return r;
  }

  // 96160: completes the work item at once.
  Reply Complete(const Identity& id, std::uint32_t procID, std::uint32_t actSeq, std::uint32_t witemSeq) {
    auto net = serdtest::Connect(port_, "127.0.0.1", 120);
    if (!net) return {};
    net->SendCommand(96160);
    net->SendLPSBYTE(id.session.c_str());
    net->SendLPSBYTE(id.usr.c_str());
    net->SendLPSBYTE(id.svr.c_str());
    for (std::uint32_t v : {100u, 0u, procID, actSeq, witemSeq, 0u, 1u, 0u, 0u}) net->SendULONG(v);
    net->SendLPULONG(0, nullptr);
    net->SendULONG(0);
    net->SendULONG(0);
    net->SendLPULONG(0, nullptr);
    for (int i = 0; i < 3; ++i) net->SendULONG(0);
    net->SendLPSBYTE("");
    net->SendULONG(0);
    net->SendULONG(0);
    net->RealSendData();
    Reply r = Read(*net, 0);
    net->SocketClose();
    return r;
  }

  // 96140: registers the definition in folder 13; its id.
  std::uint32_t Register(const Identity& id) {
    const std::string doc = dir_.file("def.xml");
    qztest::WriteFile(doc, Definition());
    qztest::WriteFile(dir_.file("flow"), "flow diagram bytes");
    qztest::WriteFile(dir_.file("meta"), "meta-data bytes");
    using serdtcp::S;
    using serdtcp::U;
    const serdtcp::Reply r = serdtcp::Engine(
        port_, 96140, serdtcp::Identity{id.svr, id.usr, id.session},
        {S(id.svr), U(kFldr), U(0), U(0), U(1), U(1), S("<IDs><ID>1</ID></IDs>"), U(1)}, dir_.path(),
        {{false, doc}, {false, dir_.file("flow")}, {false, dir_.file("meta")}}, "c");
    EXPECT_EQ(r.ack, 0) << Output();
    return r.numbers.empty() ? 0 : r.numbers[0];
  }

  // A started instance with Ann's open work item: process, activity, item.
  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> NewInstance(std::uint32_t defID) {
    const Reply r = Create(Ann(), defID);
    EXPECT_EQ(r.ack, 0) << Output();
    if (r.numbers.empty()) return {0, 0, 0};
    const std::string v = One("select actseq || '|' || witemseq from witem" + Where(r.numbers[0]) +
                              " and state = 'I'");
    const std::size_t bar = v.find('|');
    if (bar == std::string::npos) return {r.numbers[0], 0, 0};
    return {r.numbers[0], static_cast<std::uint32_t>(std::stoul(v.substr(0, bar))),
            static_cast<std::uint32_t>(std::stoul(v.substr(bar + 1)))};
  }

  std::string Where(std::uint32_t proc) { return " where svrid = '" + N().svr + "' and procid = " + D(proc); }
  std::string ProcState(std::uint32_t proc) { return One("select state from procs" + Where(proc)); }
  // "actseq state" of every activity, in order.
  std::string ActStates(std::uint32_t proc) {
    return One("select string_agg(actseq || state, ' ' order by actseq) from act" + Where(proc));
  }
  // The activities in the order they completed (audit rows).
  std::string Completions(std::uint32_t proc) {
    return One("select string_agg(actseq::text, ' ' order by execseq) from auditinfo" + Where(proc) +
               " and objtype = 'A' and event = 'C'");
  }
  std::string Rows() {
    return One("select coalesce(string_agg(procid || '|' || note || '|' || amount, ';' order by procid), '') from " +
               N().table);
  }

  CDConnection conn_;
  qztest::TempDir dir_;
  NotyListener listener_;
  std::unique_ptr<qztest::SmtpSinkProcess> sink_;
  std::uint16_t port_ = 0;
  std::string home_, agentDir_;
};

// The main road: created and started, the instance waits at Ann's work
// item with nothing sent, run or written; her completion routes through the
// mail, the agent program and the SQL statements to the end. The sink holds
// the one mail with its headers and body, the probe its exact arguments
// (the note one argument, no shell), the table the rows the statements
// wrote with the values quoted in; every activity and the instance are
// completed.
TEST_F(EngineAutoTcpTest, MailAgentAndSqlRunInTurn) {
  const std::uint32_t defID = Register(Ann());
  ASSERT_NE(defID, 0u) << Output();
  const std::string probe = Probe();
  const auto [proc, act, item] = NewInstance(defID);
  ASSERT_NE(item, 0u) << Output();
  EXPECT_EQ(act, 2u);
  EXPECT_EQ(ProcState(proc), "R");
  EXPECT_EQ(sink_->Session(1), "");
  EXPECT_FALSE(fs::exists(probe + ".out"));
  EXPECT_EQ(Rows(), "");

  const Reply done = Complete(Ann(), proc, act, item);
  ASSERT_EQ(done.ack, 0) << Output();
  EXPECT_EQ(ProcState(proc), "C") << Output();
  EXPECT_EQ(ActStates(proc), "1C 2C 3C 4C 5C 6C");

  // The activities completed in the order of the flow.
  EXPECT_EQ(Completions(proc), "2 3 4 5");

  // The one mail: sender, subject with the process id, To from the
  // information file and the 'T' recipient, Reply-To; the body "Note: "
  // and the note, base64 as sent.
  const std::string p = D(proc);
  EXPECT_EQ(WithoutBoundary(sink_->Message(1)),
            "From: flow@example.com\r\n"
            "Subject: Order " + p + " reviewed\r\n"
            "To: ops@example.com;ann@example.com\r\n"
            "Reply-To: desk@example.com\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=BOUNDARY\r\n"
            "\r\n"
            "--BOUNDARY\r\n"
            "Content-Type: text/html; charset=us-ascii\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "Tm90ZTogTydOZWlsICYgY287ICQodG91Y2ggeCk=\r\n"  // Note: O'Neil & co; $(touch x)
            "\r\n"
            "--BOUNDARY--\r\n"
            "\r\n");
  EXPECT_EQ(sink_->Recipients(1), "ops@example.com;ann@example.com");
  EXPECT_EQ(sink_->Session(2), "");

  // One argument per variable, the note whole and never seen by a shell.
  EXPECT_EQ(qztest::ReadFile(probe + ".out"), probe + "\n[" + std::string(kNote) + "]\n[42]\n");
  EXPECT_FALSE(fs::exists(agentDir_ + "/x"));
  EXPECT_FALSE(fs::exists(dir_.file("x")));

  // Both statements ran, the note quoted into the first.
  EXPECT_EQ(Rows(), p + "|" + kNote + "|43.00");
}

// A failing step in the middle: the agent program is missing (4040) or
// cannot start (its interpreter is missing: 4041). Ann's completion stands
// (answered 0, her item completed) and so does the mail sent before the
// agent; the agent activity and the instance are in their error state with
// the code in the activity's error audit row; the SQL activity never ran.
TEST_F(EngineAutoTcpTest, AgentFailureLeavesTheInstanceInError) {
  const std::uint32_t defID = Register(Ann());
  ASSERT_NE(defID, 0u) << Output();
  const std::string program = agentDir_ + "/" + kProgram;
  struct Case {
    const char* name;
    bool script;  // a script whose interpreter is missing, else no file
    std::uint32_t code;
  } cases[] = {
      {"missing", false, QZ_ERROR_AGENT_EXE_NAME},
      {"cannot start", true, QZ_ERROR_AGENT_EXECUTE},
  };
  int session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(program);
    if (c.script) {
      qztest::WriteFile(program, "#!/no/such/interpreter\n");
      ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }
    const auto [proc, act, item] = NewInstance(defID);
    ASSERT_NE(item, 0u) << Output();
    EXPECT_EQ(Complete(Ann(), proc, act, item).ack, 0) << Output();
    EXPECT_EQ(ProcState(proc), "E");
    EXPECT_EQ(ActStates(proc), "1C 2C 3C 4E 5N 6N");
    EXPECT_EQ(One("select state || errflag from witem" + Where(proc)), "CF");
    EXPECT_EQ(Completions(proc), "2 3");
    EXPECT_EQ(One("select actseq || ':' || eventerrcode from auditinfo" + Where(proc) +
                  " and objtype = 'A' and event = 'E'"),
              "4:" + D(c.code));
    const std::string message = sink_->Message(++session);
    EXPECT_EQ(message.substr(0, message.find("Reply-To:")),
              "From: flow@example.com\r\nSubject: Order " + D(proc) + " reviewed\r\n"
              "To: ops@example.com;ann@example.com\r\n");
    EXPECT_FALSE(fs::exists(program + ".out"));
    EXPECT_EQ(Rows(), "");
  }
  EXPECT_EQ(sink_->Session(session + 1), "");
}

// The last step fails: the SQL activity's second statement breaks a check
// of its table, so the row its first statement inserted goes with the
// rollback. The mail and the agent program before it stand; the SQL
// activity and the instance are in their error state.
TEST_F(EngineAutoTcpTest, SqlFailureKeepsNoRowOfTheActivity) {
  Exec("alter table " + N().table + " add constraint " + N().table + "_cap check (amount < 43)");
  const std::uint32_t defID = Register(Ann());
  ASSERT_NE(defID, 0u) << Output();
  const std::string probe = Probe();
  const auto [proc, act, item] = NewInstance(defID);
  ASSERT_NE(item, 0u) << Output();
  EXPECT_EQ(Complete(Ann(), proc, act, item).ack, 0) << Output();
  EXPECT_EQ(ProcState(proc), "E");
  EXPECT_EQ(ActStates(proc), "1C 2C 3C 4C 5E 6N");
  EXPECT_EQ(Completions(proc), "2 3 4");
  // The adapter's code of a check violation: 20000 + 2290.
  EXPECT_EQ(One("select actseq || ':' || eventerrcode from auditinfo" + Where(proc) +
                " and objtype = 'A' and event = 'E'"),
            "5:22290");
  const std::string message = sink_->Message(1);
  EXPECT_NE(message.find("\r\nSubject: Order " + D(proc) + " reviewed\r\n"), std::string::npos) << message;
  EXPECT_EQ(qztest::ReadFile(probe + ".out"), probe + "\n[" + std::string(kNote) + "]\n[42]\n");
  EXPECT_EQ(Rows(), "");
}

}  // namespace
