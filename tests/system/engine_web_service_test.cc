// The direct web-service activity on the real adapter and PostgreSQL
// against the outside-system peer in its own process: the request it
// receives (the filled template, text/xml, the SOAP action), both value
// conversions, a SOAP fault (in a 200 or a 500 answer) whose variables stay
// committed while the activity fails with 4063, and HTTPS against a test
// authority made at run time (certificate and host name verified).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSvrID = "0000004402";
constexpr const char* kUsrID = "U000004402";

const char* const kTables[] = {"procs", "act", "actapp", "param", "rlvntdata", "drlvntdataval", "grlvntdata",
                               "grdauditinfo", "auditinfo", "id", "procapp", "rlvntdatadef", "member", "procdef",
                               "witem", "witemapp", "appcheckout", "attach"};

// The peer speaks plain HTTP, or HTTPS with the certificate and key given
// (PEM files).
class Peer {
 public:
  explicit Peer(const std::string& dir, const std::string& name = "outside", const std::string& cert = "",
                const std::string& key = "")
      : prefix_(dir + "/" + name + "-req"), tls_(!cert.empty()) {
    const std::string portFile = dir + "/" + name + ".port";
    fs::remove(portFile);
    const std::string program = qztest::BinDir() + "/outside_system";
    pid_ = ::fork();
    if (pid_ == 0) {
      if (tls_) {
        ::execl(program.c_str(), "outside_system", portFile.c_str(), prefix_.c_str(), "l", "p", "K-", cert.c_str(),
                key.c_str(), static_cast<char*>(nullptr));
      } else {
        ::execl(program.c_str(), "outside_system", portFile.c_str(), prefix_.c_str(), "l", "p", "K-",
                static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      port_ = std::atoi(qztest::ReadFile(portFile).c_str());
      if (port_ == 0) std::this_thread::sleep_for(50ms);
    }
  }
  ~Peer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + path;
  }
  std::string Request(int n) const {
    const std::string path = prefix_ + "." + std::to_string(n);
    return fs::exists(path) ? qztest::ReadFile(path) : std::string();
  }

 private:
  std::string prefix_;
  bool tls_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class EngineWebServiceTest : public AdapterDaemonTest {
 protected:
  EngineWebServiceTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_websvc_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : kTables) Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    Exec("INSERT INTO " + In("member") + " (memberid, name, deptname, loginid) VALUES ('" + kUsrID +
         "', 'Ada', 'Sales', 'ada')");
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    fs::remove_all(dir_.file("home"));
    fs::create_directories(dir_.file("tmp"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[system]\nNUM_DB_CONNECTION=4\n",
                 {"-c", "4"});
    peer_ = std::make_unique<Peer>(dir_.path());
    ASSERT_NE(peer_->port(), 0);
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    peer_.reset();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }

  // Instance `proc`: service activity 1 with application `app` and the
  // variables and parameters given.
  void Instance(ULONG proc, ULONG app) {
    const std::string p = std::to_string(proc), s = "'" + std::string(kSvrID) + "'";
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, creator) VALUES (" + s + ", " + p +
         ", 'p', 'R', '" + kUsrID + "')");
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state) VALUES (" + s + ", " + p +
         ", 1, 'ws', 'O', 'R')");
    Exec("INSERT INTO " + In("actapp") + " (svrid, procid, actseq, actappseq, appid) VALUES (" + s + ", " + p +
         ", 1, 1, " + std::to_string(app) + ")");
  }
  void Var(ULONG proc, int seq, const char* name, const char* type, const char* value) {
    Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) "
         "VALUES ('" + kSvrID + "', " + std::to_string(proc) + ", " + std::to_string(seq) + ", 'I', '" + type +
         "', '" + name + "', " + (value != nullptr ? "'" + std::string(value) + "'" : std::string("NULL")) + ")");
  }
  void Param(ULONG proc, int seq, const char* inout, int var, const char* to) {
    Exec("INSERT INTO " + In("param") + " (svrid, procid, actseq, paramseq, inouttype, rlvntdataseq, todataname) "
         "VALUES ('" + kSvrID + "', " + std::to_string(proc) + ", 1, " + std::to_string(seq) + ", '" + inout + "', " +
         std::to_string(var) + ", '" + to + "')");
  }
  // The application's document, stored compressed as registration keeps it.
  void App(ULONG app, const std::string& path, const Peer* peer = nullptr) {
    if (peer == nullptr) peer = peer_.get();
    char file[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eApp_File, kSvrID, app, 0, file);
    fs::create_directories(fs::path(file).parent_path());
    const std::string plain = dir_.file("tmp/app.xml");
    qztest::WriteFile(
        plain,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<App><webservice endpointurl=\"" + peer->Url(path) +
            "\" soapaction=\"urn:quote#Get\"/><template><![CDATA[<soapenv:Envelope "
            "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><q:Get xmlns:q=\"urn:quote\">"
            "<customer/><due/><active/><code/><empty/></q:Get></soapenv:Body></soapenv:Envelope>]]></template>"
            "<parameter name=\"customer\" type=\"string\"/><parameter name=\"due\" type=\"dateTime\"/>"
            "<parameter name=\"active\" type=\"boolean\"/><parameter name=\"code\" type=\"byte\"/>"
            "<parameter name=\"empty\" type=\"string\"/>"
            "<parameter name=\"total\" type=\"decimal\"/><parameter name=\"flag\" type=\"boolean\"/>"
            "<parameter name=\"when\" type=\"date\"/><parameter name=\"letter\" type=\"byte\"/>"
            "<parameter name=\"faultcode\" type=\"string\"/><parameter name=\"faultstring\" type=\"string\"/>"
            "</App>\n");
    ASSERT_EQ(file_compress(plain.c_str(), file), 0u) << file;
    fs::remove(plain);
  }
  std::uint32_t Run(ULONG proc) {
    CQZEng eng(&id_);
    std::uint32_t rc = eng.Start(1, 1, 0);
    EXPECT_EQ(rc, 0u);
    VY_PROCARG arg{};
    arg.ulProcID = static_cast<std::uint32_t>(proc);
    arg.ulActSeq = 1;
    if (rc == 0) rc = eng.wInvokeService(300, &arg);
    const std::uint32_t end = eng.End(rc, 1, 1, -1);
    return rc != 0 ? rc : end;
  }
  std::string Values(ULONG proc) {
    return ProbeRows("SELECT rlvntdataname, coalesce(value, '') FROM " + In("rlvntdata") +
                     " WHERE procid = " + std::to_string(proc) + " ORDER BY rlvntdataseq");
  }

  std::string schema_;
  VY_CONNDATA id_;
  std::unique_ptr<Peer> peer_;
};

TEST_F(EngineWebServiceTest, RequestAndReplyConversions) {
  App(7, "/ws");
  Instance(100, 7);
  Var(100, 1, "customer", "S", "Ada & Sons <7>");
  Var(100, 2, "due", "D", "2024/05/06 07:08:09");
  Var(100, 3, "active", "N", "2");
  Var(100, 4, "code", "S", "A");
  Var(100, 5, "nothing", "S", nullptr);
  Var(100, 6, "total", "S", "");
  Var(100, 7, "flag", "N", "");
  Var(100, 8, "when", "D", "");
  Var(100, 9, "letter", "S", "");
  Param(100, 1, "I", 1, "customer");
  Param(100, 2, "I", 2, "due");
  Param(100, 3, "I", 3, "active");
  Param(100, 4, "I", 4, "code");
  Param(100, 5, "I", 5, "empty");
  Param(100, 6, "I", 1, "unknown");  // no parameter of that name: not sent
  Param(100, 7, "O", 6, "total");
  Param(100, 8, "O", 7, "flag");
  Param(100, 9, "O", 8, "when");
  Param(100, 10, "O", 9, "letter");
  ASSERT_EQ(Run(100), 0u) << Output();
  const std::string request = peer_->Request(1);
  const std::size_t split = request.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << request;
  const std::string header = request.substr(0, split), body = request.substr(split + 4);
  EXPECT_EQ(body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
            "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
            "<q:Get xmlns:q=\"urn:quote\"><customer>Ada &amp; Sons &lt;7&gt;</customer>"
            "<due>2024-05-06T07:08:09.000Z</due><active>true</active><code>65</code><empty/></q:Get>"
            "</soapenv:Body></soapenv:Envelope>");
  EXPECT_EQ(header, "POST /ws HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer_->port()) +
                        "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nSOAPAction: \"urn:quote#Get\"");
  EXPECT_EQ(Values(100),
            "customer|Ada & Sons <7>;due|2024/05/06 07:08:09;active|2;code|A;nothing|;total|42.5;flag|1;"
            "when|2024/05/06 00:00:00;letter|A");
}

TEST_F(EngineWebServiceTest, FaultKeepsFaultVariables) {
  // A fault in a 200 answer and in a 500 answer alike; a 500 answer that
  // holds no fault is the status's failure and changes nothing.
  const struct Case {
    const char* path;
    std::uint32_t rc;
    const char* values;
  } cases[] = {
      {"/ws-fault", QZ_ERROR_INVOKE_WEBSERVICE, "fc|Server;fs|quote unavailable;total|old"},
      {"/ws-fault500", QZ_ERROR_INVOKE_WEBSERVICE, "fc|Client;fs|no such customer;total|old"},
      {"/ws-500", WT_HTTP_500_INTERNAL_SERVER_ERROR, "fc|;fs|;total|old"},
  };
  ULONG proc = 200, app = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    App(app, c.path);
    Instance(proc, app);
    Var(proc, 1, "fc", "S", "");
    Var(proc, 2, "fs", "S", "");
    Var(proc, 3, "total", "S", "old");
    Param(proc, 1, "O", 1, "faultcode");
    Param(proc, 2, "O", 2, "faultstring");
    Param(proc, 3, "O", 3, "total");
    EXPECT_EQ(Run(proc), c.rc);
    EXPECT_EQ(Values(proc), c.values);
    ++proc;
    ++app;
  }
}

// A test authority, a server certificate for "localhost" and one for
// another host, made with the openssl tool; "" when that failed.
std::string MakeTestPki(const std::string& dir) {
  const std::string script =
      "cd '" + dir + "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj '/CN=qz test authority' "
      "-keyout ca.key -out ca.pem && "
      "for h in localhost other.example; do "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj \"/CN=$h\" -addext "
      "\"subjectAltName=DNS:$h\" -keyout $h.key -out $h.csr && "
      "openssl x509 -req -in $h.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -copy_extensions copy "
      "-out $h.pem || exit 1; done; "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj '/CN=qz other authority' "
      "-keyout other-ca.key -out other-ca.pem";
  return std::system(("(" + script + ") >pki.log 2>&1").c_str()) == 0 ? dir : std::string();
}

TEST_F(EngineWebServiceTest, HttpsIsVerified) {
  const std::string pki = MakeTestPki(dir_.path());
  ASSERT_FALSE(pki.empty()) << qztest::ReadFile(dir_.file("pki.log"));
  const Peer good(dir_.path(), "good", pki + "/localhost.pem", pki + "/localhost.key");
  const Peer wrongHost(dir_.path(), "wrong", pki + "/other.example.pem", pki + "/other.example.key");
  ASSERT_NE(good.port(), 0);
  ASSERT_NE(wrongHost.port(), 0);
  const char* old = std::getenv("SSL_CERT_FILE");
  const std::string saved = old != nullptr ? old : "";
  const struct Case {
    const char* name;
    const Peer* peer;
    const char* trusted;  // the authority file the client trusts
    std::uint32_t rc;
    bool served;
  } cases[] = {
      {"the test authority", &good, "ca.pem", 0, true},
      {"a certificate for another host", &wrongHost, "ca.pem", WT_TLS_FAILED, false},
      {"an authority not trusted", &good, "other-ca.pem", WT_TLS_FAILED, false},
  };
  std::map<const Peer*, int> served;  // requests each peer has seen
  ULONG proc = 400, app = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("SSL_CERT_FILE", (pki + "/" + c.trusted).c_str(), 1);
    App(app, "/ws", c.peer);
    Instance(proc, app);
    Var(proc, 1, "customer", "S", "Ada");
    Var(proc, 2, "total", "S", "old");
    Param(proc, 1, "I", 1, "customer");
    Param(proc, 2, "O", 2, "total");
    EXPECT_EQ(Run(proc), c.rc) << Output();
    EXPECT_EQ(Values(proc), c.rc == 0 ? "customer|Ada;total|42.5" : "customer|Ada;total|old");
    const std::string seen = c.peer->Request(served[c.peer] + 1);
    if (!seen.empty()) ++served[c.peer];
    EXPECT_EQ(!seen.empty(), c.served) << seen;
    if (c.served) {
      EXPECT_NE(seen.find("<customer>Ada</customer>"), std::string::npos) << seen;
    }
    ++proc;
    ++app;
  }
  if (old != nullptr) {
    ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace

namespace {

// Both conversions one value at a time on a real instance: variable to
// SOAP text by schema and variable type, SOAP text to the variable's row.
TEST_F(EngineWebServiceTest, ConversionTables) {
  Instance(300, 7);
  Var(300, 1, "v", "S", "");
  Exec("INSERT INTO " + In("attach") + " (svrid, procid, attachseq, mapid, filename) VALUES ('" +
       std::string(kSvrID) + "', 300, 1, 1, 'a.txt')");
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u);
  VY_PROCARG arg{};
  arg.ulProcID = 300;
  arg.ulActSeq = 1;
  const struct Send {
    const char* type;
    char vtype;
    const char* value;
    std::uint32_t rc;
    const char* want;  // nullptr: no text
  } sends[] = {
      {"string", 'S', "", 0, nullptr},
      {"Base64Binary", 'S', "Hello", 0, "SGVsbG8="},
      {"hexBinary", 'S', "Hi", 0, "4869"},
      {"boolean", 'N', "0", 0, "false"},
      {"boolean", 'N', "2", 0, "true"},
      {"BOOLEAN", 'S', "TRUE", 0, "true"},
      {"boolean", 'S', "yes", 0, "false"},
      {"byte", 'N', "65", 0, "65"},
      {"byte", 'S', "A", 0, "65"},
      {"dateTime", 'D', "2024/05/06 07:08:09", 0, "2024-05-06T07:08:09.000Z"},
      {"dateTime", 'D', "2024-05-06 07:08:09", 0, "2024-05-06T07:08:09.000Z"},
      {"dateTime", 'D', "tomorrow", QZ_ERROR_TYPE_MISMATCH, nullptr},
      {"dateTime", 'S', "2024/05/06 07:08:09", QZ_ERROR_TYPE_MISMATCH, nullptr},
      {"anyURI", 'S', "proc $$ProcID", 0, "proc 300"},
      // Only the process's own attachments are read.
      {"string", 'S', "$$Attachment[/etc/passwd]", QZ_INVALID_VALUE, nullptr},
  };
  for (const Send& c : sends) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    char* out = nullptr;
    EXPECT_EQ(eng.wSendTypeConversionForWebService(&arg, 1, c.vtype, c.value, c.type, &out), c.rc);
    if (c.want == nullptr) {
      EXPECT_EQ(out, nullptr);
    } else {
      EXPECT_STREQ(out, c.want);
    }
    VyFree(out);
  }
  const struct Get {
    const char* type;
    char vtype;
    const char* reply;
    std::uint32_t rc;
    const char* want;
  } gets[] = {
      {"boolean", 'N', "TRUE", 0, "1"},
      {"boolean", 'N', "no", 0, "0"},
      {"boolean", 'S', "true", 0, "true"},
      {"byte", 'S', "65", 0, "A"},
      {"date", 'D', "2024-05-06", 0, "2024/05/06 00:00:00"},
      {"date", 'D', "", QZ_ERROR_TYPE_MISMATCH, "unchanged"},
      {"decimal", 'N', "12.75", 0, "12.75"},
      {"Base64Binary", 'S', "SGVsbG8=", 0, ""},
  };
  CEData row(&eng, "RlvntData");
  for (const Get& c : gets) {
    SCOPED_TRACE(std::string(c.type) + " " + c.reply);
    ASSERT_EQ(row.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATA_FOR_EAI, kSvrID, "0", "0", kSvrID, "0", "0", nullptr), 0u);
    ASSERT_EQ(row.GetDRecordSet()->AddNew(), 0u);
    ASSERT_EQ(row.FillData("Value", "unchanged", 1), 0u);
    EXPECT_EQ(eng.wGetTypeConversionForWebService(&arg, c.type, c.reply, c.vtype, &row), c.rc);
    char* value = nullptr;
    ASSERT_EQ(row.GetFData("Value", &value), 0u);
    EXPECT_STREQ(value, c.want);
    VyFree(value);
  }
  EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
}

}  // namespace
