// Interface activities end to end across processes: the engine driver
// (tests/peers/engine_driver_main.cc) calls the outside system over HTTP
// (tests/peers/outside_system_main.cc) through the real adapter, the
// callback record commits with the call, and a report from another driver
// process completes the activity and routes the instance onward. Each
// instance is written row by row into a schema of this test that the
// adapter's sessions see first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/string_crypt.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/engine/core/after_commit.h"
#include "server/support/file_store.h"
#include "server/support/server_info.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"
#include "blank_rs_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSvrID = "0000001001";
constexpr const char* kUsrID = "0000000041";
constexpr const char* kLogin = "eai-account";
constexpr const char* kPassword = "Pw-of-the-EAI-7731";
constexpr ULONG kFldrID = 31;

const char* const kTables[] = {"procs",    "act",         "trans",     "actloop", "prtcp",  "witem",  "event",
                               "deadline", "member",      "fldrlist",      "fldrmemberlist", "fldrmanagerlist", "id",   "rlvntdata",
                               "attach",   "cond",        "excpt",     "usrgrpprtcp", "auditinfo", "param",    "cbdata",      "va_svr"};

// The parameter schemas of the EAI activity: customer, amount and a fixed
// note go out, status and score come back, the due date goes both ways.
// Both roots are named "parameters", so a variable's outside name is the
// same path below it either way ("parameters/due").
constexpr const char kInputSchema[] =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<xsd:element name=\"parameters\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"customer\" type=\"xsd:string\"/><xsd:element name=\"amount\" type=\"xsd:int\"/>"
    "<xsd:element name=\"note\" type=\"xsd:string\"/><xsd:element name=\"due\" type=\"xsd:dateTime\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>";
constexpr const char kOutputSchema[] =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<xsd:element name=\"parameters\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"status\" type=\"xsd:string\"/><xsd:element name=\"score\" type=\"xsd:int\"/>"
    "<xsd:element name=\"due\" type=\"xsd:dateTime\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>";

// Escapes a text for an XML attribute value.
std::string Attr(const std::string& s) { return qztest::XmlAttr(s); }

struct DriverRun {
  int exitCode = -1;
  std::vector<std::string> calls;  // "rc[ result]" per call
  std::vector<std::string> ends;   // rc per request
  std::string output;
  std::string Call() const { return calls.empty() ? "<no call>" : calls[0]; }
};

// The outside systems' HTTP endpoint, its own process.
class OutsideSystem {
 public:
  OutsideSystem(const std::string& dir, const std::string& key) : prefix_(dir + "/req") {
    const std::string portFile = dir + "/outside.port";
    fs::remove(portFile);
    const std::string program = qztest::BinDir() + "/outside_system";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(program.c_str(), "outside_system", portFile.c_str(), prefix_.c_str(), kLogin, kPassword, key.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      port_ = std::atoi(qztest::ReadFile(portFile).c_str());
      if (port_ == 0) std::this_thread::sleep_for(50ms);
    }
  }
  ~OutsideSystem() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Request n (1, 2, ...) as it arrived, "" when there was none.
  std::string Request(int n) const {
    const std::string path = prefix_ + "." + std::to_string(n);
    return fs::exists(path) ? qztest::ReadFile(path) : std::string();
  }

 private:
  std::string prefix_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class EngineInterface : public AdapterDaemonTest {
 protected:
  EngineInterface() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_if_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    Exec("INSERT INTO " + In("member") + " (memberid, name, type, state, deptid) VALUES ('" + kUsrID +
         "', 'Ada', 'U', 'N', 'D1')");
    Exec("INSERT INTO " + In("fldrlist") + " (svrid, fldrid, type, name, prjid) VALUES ('" + kSvrID + "', " +
         std::to_string(kFldrID) + ", 'F', 'f', 0)");
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    fs::create_directories(dir_.file("home/queue"));
    fs::create_directories(dir_.file("tmp"));
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if ((name.rfind("qz", 0) == 0 && name.find(".log") != std::string::npos) || name.rfind("req.", 0) == 0 ||
          name.rfind("driver.", 0) == 0) {
        fs::remove(e.path());
      }
    }
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n[system]\nNUM_DB_CONNECTION=8\nLEAVE_LOG_FILE=" +
                     dir_.file("qz.log") + "\n[BIS]\nRETRY_GET_CBDATA=0\n",
                 {"-c", "8"});
    // This server's record, once server.ini names the program's home.
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Interface Test");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = 7001;
    me.Type = 'M';
    ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
    WriteBlankFiles();
    peer_ = std::make_unique<OutsideSystem>(dir_.path(), "KEY-");
    ASSERT_NE(peer_->port(), 0);
    char cipher[QZ_CRYPT_TEXT_SIZE] = "";
    ASSERT_EQ(EncryptLongString(kPassword, cipher), 0u);
    Exec("INSERT INTO " + In("va_svr") + " (svrid, name, svctype, url, loginid, passwd) VALUES ('0000000077', " +
         "'eai01', 'EAI', '" + peer_->Url("/eai") + "', '" + kLogin + "', '" + cipher + "')");
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    peer_.reset();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }

  void WriteBlankFiles() { qztest::WriteBlankRSFiles(kTables); }
  // An instance whose activity 1 is a running interface activity followed
  // by a wait activity.
  void Instance(ULONG proc) {
    const std::string p = std::to_string(proc);
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, instfldrid, archivefldrid, creator) VALUES ('" +
         kSvrID + "', " + p + ", 'p', 'R', " + std::to_string(kFldrID) + ", " + std::to_string(kFldrID) + ", '" +
         kUsrID + "')");
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) " +
         "VALUES ('" + kSvrID + "', " + p + ", 1, 'call', 'I', 'R', 'R', 'A', 'N'), ('" + kSvrID + "', " + p +
         ", 2, 'wait', 'W', 'N', 'N', 'A', 'N')");
    Exec("INSERT INTO " + In("trans") + " (svrid, procid, transseq, type, state, fromnode, tonode, loopcnt) " +
         "VALUES ('" + kSvrID + "', " + p + ", 1, 'N', 'N', 1, 2, 0)");
  }
  // A variable of the instance.
  void Var(ULONG proc, ULONG seq, const char* name, const char* type, const char* value) {
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, value, " +
         "rlvntdataname) VALUES ('" + kSvrID + "', " + std::to_string(proc) + ", " + std::to_string(seq) + ", 'I', '" +
         type + "', " + (value ? "'" + std::string(value) + "'" : std::string("NULL")) + ", '" + name + "')");
  }
  // A parameter of activity 1: the variable it reads or fills (0: the
  // constant), its direction and the name it carries outside.
  void Param(ULONG proc, ULONG seq, const char* inout, ULONG var, const char* toName, const char* constant = "") {
    Exec("INSERT INTO " + In("param") + " (svrid, procid, actseq, paramseq, inouttype, rlvntdataseq, todataname, " +
         "const) VALUES ('" + kSvrID + "', " + std::to_string(proc) + ", 1, " + std::to_string(seq) + ", '" + inout +
         "', " + std::to_string(var) + ", '" + toName + "', '" + constant + "')");
  }
  // The activity information file of activity 1, stored compressed as the
  // flow keeps it.
  void ActInfo(ULONG proc, const std::string& element) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eAct_InfoFile, kSvrID, proc, 1, path);
    MakeDirByType(eAct_InfoFile, kSvrID, proc);
    const std::string plain = dir_.file("tmp/actinfo.xml");
    qztest::WriteFile(plain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ActInfo>" + element + "</ActInfo>\n");
    ASSERT_EQ(file_compress(plain.c_str(), path), 0u) << path;
    fs::remove(plain);
  }
  // The EAI instance: variables, parameters and settings.
  void EAIInstance(ULONG proc) {
    Instance(proc);
    Var(proc, 1, "customer", "S", "Ada & Sons <7>");
    Var(proc, 2, "amount", "N", "1250");
    Var(proc, 3, "status", "S", "open");
    Var(proc, 4, "score", "N", "0");
    Var(proc, 5, "due", "D", "2024/01/15 10:20:30");
    Var(proc, 6, "FaultCode", "S", nullptr);
    Var(proc, 7, "FaultString", "S", nullptr);
    Var(proc, 8, "untouched", "S", "kept");
    Param(proc, 1, "I", 1, "parameters/customer");
    Param(proc, 2, "I", 2, "parameters/amount");
    Param(proc, 3, "I", 0, "parameters/note", "fixed");
    Param(proc, 4, "O", 3, "parameters/status");
    Param(proc, 5, "O", 4, "parameters/score");
    Param(proc, 6, "B", 5, "parameters/due");
    Param(proc, 7, "O", 6, "FaultCode");
    Param(proc, 8, "O", 7, "FaultString");
    ActInfo(proc, "<EAIInterface ServerName=\"eai01\" ServiceName=\"CreditCheck\" "
                  "CallbackAddress=\"http://127.0.0.1:7001/callback\" Parameters=\"" +
                      Attr(std::string("<inputparameters>") + kInputSchema + "</inputparameters><outputparameters>" +
                           kOutputSchema + "</outputparameters>") +
                      "\"/>");
  }

  DriverRun Driver(const std::vector<std::string>& args) {
    static int n = 0;
    const std::string file = dir_.file("driver." + std::to_string(n++) + ".out");
    std::vector<std::string> argv = {qztest::BinDir() + "/engine_driver", "-s", kSvrID, "-u", kUsrID};
    argv.insert(argv.end(), args.begin(), args.end());
    DriverRun r;
    const int status = qztest::RunAndWait(argv, file);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = qztest::ReadFile(file);
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("call ", 0) == 0) r.calls.push_back(line.substr(5));
      if (line.rfind("end ", 0) == 0) r.ends.push_back(line.substr(4));
    }
    return r;
  }
  // A reply of the outside system for a report, as a file the driver reads.
  std::string ReplyFile(const std::string& body) {
    static int n = 0;
    const std::string path = dir_.file("tmp/reply." + std::to_string(n++) + ".xml");
    qztest::WriteFile(path, body);
    return path;
  }

  std::string Acts(ULONG proc) {
    return ProbeRows("SELECT actseq, state FROM " + In("act") + " WHERE procid = " + std::to_string(proc) +
                     " ORDER BY actseq");
  }
  std::string Vars(ULONG proc) {
    return ProbeRows("SELECT rlvntdataname, value FROM " + In("rlvntdata") + " WHERE procid = " +
                     std::to_string(proc) + " ORDER BY rlvntdataseq");
  }
  std::string Callbacks() {
    return ProbeRows("SELECT procid, actseq, providerid, callbackid FROM " + In("cbdata") +
                     " ORDER BY procid, actseq");
  }
  std::string Logs() {
    std::string log;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if ((name.rfind("qz", 0) == 0 && name.find(".log") != std::string::npos) || name.rfind("driver.", 0) == 0) {
        log += qztest::ReadFile(e.path());
      }
    }
    return log + Output();
  }

  std::string schema_;
  std::unique_ptr<OutsideSystem> peer_;
};

// The EAI call posts the filled request with the adapter's account, the
// callback record commits with it, and the adapter's report from another
// process fills the output variables (the zone of a dateTime moved to UTC),
// removes the record and routes on to the wait activity.
TEST_F(EngineInterface, EAICallAndCompletionWithValues) {
  EAIInstance(100);
  const DriverRun call = Driver({"CallEAI", "100", "1"});
  ASSERT_EQ(call.Call(), "0") << call.output << Output();
  EXPECT_EQ(call.ends, std::vector<std::string>{"0"});
  EXPECT_EQ(Callbacks(), "100|1|170|KEY-1");

  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\t"
      "<soapenv:Body>\t<ns1:invoke xmlns:ns1=\"http://eai.adapter/vyweb/wsdl\">\t<ns1:_InputFlow>\t"
      "<ns1:serviceName>CreditCheck</ns1:serviceName>\t<ns1:invokeType>async</ns1:invokeType>\t"
      "<ns1:env_vars>\t<ns1:callerID>127.0.0.1:7001</ns1:callerID>\t"
      "<ns1:callbackAddress>http://127.0.0.1:7001/callback</ns1:callbackAddress>\t</ns1:env_vars>\t"
      "<ns1:parameters><customer>Ada &amp; Sons &lt;7&gt;</customer><amount>1250</amount><note>fixed</note>"
      "<due>2024-01-15T10:20:30</due></ns1:parameters>\t</ns1:_InputFlow>\t</ns1:invoke>\t</soapenv:Body>\t"
      "</soapenv:Envelope>";
  const std::string request = peer_->Request(1);
  const std::size_t split = request.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << request;
  EXPECT_EQ(request.substr(split + 4), body);
  // Basic authorisation with the account of the adapter's entry, the
  // password deciphered only for the call.
  EXPECT_EQ(request.substr(0, split + 4),
            "POST /eai HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer_->port()) +
                "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nAuthorization: Basic ZWFpLWFjY291bnQ6UHctb2YtdGhlLUVBSS03NzMx\r\nSOAPAction: \"\"\r\n\r\n");

  const std::string reply = ReplyFile(
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><result>"
      "<status>approved</status><score>87</score><due>2024-02-01T09:00:00+02:00</due><extra>ignored</extra>"
      "</result></soapenv:Body></soapenv:Envelope>");
  const DriverRun report = Driver({"CompleteByEAI", "170", "KEY-1", reply});
  ASSERT_EQ(report.Call(), "0") << report.output << Output();
  EXPECT_EQ(Acts(100), "1|C;2|R");
  EXPECT_EQ(Vars(100),
            "customer|Ada & Sons <7>;amount|1250;status|approved;score|87;due|2024/02/01 07:00:00;FaultCode|-;"
            "FaultString|-;untouched|kept");
  EXPECT_EQ(Callbacks(), "");
  // A second report of the same key finds no record.
  const DriverRun again = Driver({"CompleteByEAI", "170", "KEY-1", reply});
  EXPECT_EQ(again.Call(), std::to_string(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY));
  EXPECT_EQ(Acts(100), "1|C;2|R");
  // Neither the adapter's password nor its cipher text is written anywhere.
  EXPECT_EQ(Logs().find(kPassword), std::string::npos);
}

// A fault report fills only the two fault variables and still completes the
// activity; a fault without its code leaves FaultCode empty (stored as NULL).
TEST_F(EngineInterface, EAIFaultReports) {
  struct Case {
    ULONG proc;
    std::string fault;
    std::string vars;
  } cases[] = {
      {110, "<faultCode>Server</faultCode><faultMessage>timeout</faultMessage>",
       "customer|Ada & Sons <7>;amount|1250;status|open;score|0;due|2024/01/15 10:20:30;FaultCode|Server;"
       "FaultString|timeout;untouched|kept"},
      {111, "<faultMessage>no route</faultMessage>",
       "customer|Ada & Sons <7>;amount|1250;status|open;score|0;due|2024/01/15 10:20:30;FaultCode|-;"
       "FaultString|no route;untouched|kept"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    EAIInstance(c.proc);
    ASSERT_EQ(Driver({"CallEAI", std::to_string(c.proc), "1"}).Call(), "0") << Output();
    const std::string key = "KEY-" + std::to_string(++n);
    const std::string reply = ReplyFile("<Envelope><Body><Fault>" + c.fault +
                                        "<status>approved</status></Fault></Body></Envelope>");
    const DriverRun report = Driver({"CompleteByEAI", "170", key, reply});
    EXPECT_EQ(report.Call(), "0") << report.output << Output();
    EXPECT_EQ(Acts(c.proc), "1|C;2|R");
    EXPECT_EQ(Vars(c.proc), c.vars);
  }
  EXPECT_EQ(Callbacks(), "");
}

// Failing calls register nothing and leave the activity running: the
// adapter refuses the account, answers a fault, or is not there; the
// adapter's entry is missing.
TEST_F(EngineInterface, EAICallFailures) {
  struct Case {
    const char* what;
    std::string update;  // of the adapter's entry
  } cases[] = {
      {"wrong password", "passwd = NULL"},
      {"fault", "url = '" + peer_->Url("/eai-fault") + "'"},
      {"nobody listening", "url = 'http://127.0.0.1:1/eai'"},
      {"no entry", "name = 'another'"},
  };
  ULONG proc = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("UPDATE " + In("va_svr") + " SET " + c.update);
    EAIInstance(++proc);
    const DriverRun call = Driver({"CallEAI", std::to_string(proc), "1"});
    EXPECT_NE(call.Call(), "0") << call.output;
    EXPECT_NE(call.ends, std::vector<std::string>{"0"});
    EXPECT_EQ(Acts(proc), "1|R;2|N");
  }
  EXPECT_EQ(Callbacks(), "");
}

// The calls that create an instance in another workflow engine: XMLS (100)
// and BizTalk (160) answer the key; for NEON (110) the engine's state is
// probed first and the key is made from the request as sent, whose
// reserved words were replaced. A stopped NEON engine is refused.
TEST_F(EngineInterface, CreateInstanceCalls) {
  const std::string scheme =
      "<KeyScheme><Key><EventName>Start</EventName><Name>K</Name><KeyEvent><EventName>Start</EventName>"
      "<XPath>Order/Id</XPath></KeyEvent></Key></KeyScheme>";
  const std::string message =
      "<soap:Envelope><soap:Body><Callback><EngineName>E&amp;1</EngineName><ProcessName>P</ProcessName><Events>"
      "<Event><Name>Start</Name><Data><![CDATA[<Order><Id>$$ProcID-$$ActSeq</Id></Order>]]></Data></Event>"
      "</Events></Callback></soap:Body></soap:Envelope>";
  struct Case {
    ULONG provider;
    const char* path;
    ULONG proc;
    std::string rc;
    std::string callback;  // the record, "" for none
  } cases[] = {
      {100, "/wf", 130, "0", "130|1|100|KEY-1"},
      {160, "/wf", 131, "0", "131|1|160|KEY-2"},
      {110, "/neon", 132, "0", "132|1|110|E&1.P.K[132-1]"},
      {110, "/neon-down", 133, std::to_string(QZ_ERROR_SERVER_NO_ACTIVE), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    Instance(c.proc);
    ActInfo(c.proc, "<WFInterface URI=\"" + peer_->Url(c.path) + "\" RequestMsg=\"" + Attr(message) +
                        "\" Keys=\"" + Attr(scheme) + "\"/>");
    const DriverRun call = Driver({"CallCreateInst", std::to_string(c.provider), std::to_string(c.proc), "1"});
    EXPECT_EQ(call.Call(), c.rc) << call.output << Output();
    EXPECT_EQ(ProbeRows("SELECT procid, actseq, providerid, callbackid FROM " + In("cbdata") + " WHERE procid = " +
                        std::to_string(c.proc)),
              c.callback);
  }
  // The request went out with its reserved words replaced.
  EXPECT_NE(peer_->Request(1).find("<Id>130-1</Id>"), std::string::npos) << peer_->Request(1);
  // The NEON state probe names the engine, its text escaped once.
  EXPECT_NE(peer_->Request(3).find("CheckNEONEngineState.Request"), std::string::npos) << peer_->Request(3);
  EXPECT_NE(peer_->Request(3).find("<Name>E&amp;1</Name>"), std::string::npos) << peer_->Request(3);
}

// Another system reports values for a callback it registered: the last
// value of a name wins, variables not named keep theirs, and the activity
// completes and routes on; its record is only read.
TEST_F(EngineInterface, CompletionByOtherSystem) {
  Instance(140);
  Var(140, 1, "status", "S", "open");
  Var(140, 2, "note", "S", "before");
  Var(140, 3, "untouched", "S", "kept");
  Param(140, 1, "O", 1, "status");
  Param(140, 2, "O", 2, "note");
  ActInfo(140, "<WFInterface URI=\"" + peer_->Url("/wf") + "\" RequestMsg=\"go\" Keys=\"\"/>");
  ASSERT_EQ(Driver({"CallCreateInst", "100", "140", "1"}).Call(), "0") << Logs();
  ASSERT_EQ(Callbacks(), "140|1|100|KEY-1");
  const DriverRun report =
      Driver({"CompleteByOtherSystem", "100", "KEY-1", "status=first", "note=<n&1>", "status=done", "other=x"});
  ASSERT_EQ(report.Call(), "0") << report.output << Output();
  EXPECT_EQ(Acts(140), "1|C;2|R");
  EXPECT_EQ(Vars(140), "status|done;note|<n&1>;untouched|kept");
  EXPECT_EQ(Callbacks(), "140|1|100|KEY-1");
  // A second report finds the activity completed: refused, nothing changes.
  const DriverRun again = Driver({"CompleteByOtherSystem", "100", "KEY-1", "status=late"});
  EXPECT_EQ(again.Call(), std::to_string(QZ_ERROR_ALREADY_PROCESS_ACT)) << again.output;
  EXPECT_EQ(Vars(140), "status|done;note|<n&1>;untouched|kept");
}

}  // namespace
