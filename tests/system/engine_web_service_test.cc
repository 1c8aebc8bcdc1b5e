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
#include "support/peer_process.h"
#include "support/qztest.h"
#include "engine_activity_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the direct web-service activity end to end and then checks its two value conversions on
// their own. A test stores an application document whose endpoint is a Peer's URL, adds an
// instance with variables and parameter mappings, and runs the service activity. It then compares
// the return code, the variables left in the database and the request the Peer wrote to disk. The
// application must name a Peer that is already listening, because its port becomes part of the
// stored URL. The last test sends no request and calls the engine's conversion methods directly.
constexpr const char* kSvrID = "0000004402";
constexpr const char* kUsrID = "U000004402";

// The peer speaks plain HTTP, or HTTPS with the certificate and key given
// (PEM files).
class Peer {
 public:
  // Initializers run in declaration order, and Args receives prefix_, so prefix_ must stay
  // declared ahead of process_. The port file and the request files are both built from name, so
  // two peers in one directory need different names.
  explicit Peer(const std::string& dir, const std::string& name = "outside", const std::string& cert = "",
                const std::string& key = "")
      : prefix_(dir + "/" + name + "-req"),
        tls_(!cert.empty()),
        process_("outside_system", Args(dir + "/" + name + ".port", prefix_, cert, key),
                 Removed(dir + "/" + name + ".port"), "outside_system") {}
  int port() const { return process_.port(); }
  std::string Url(const std::string& path) const {
    // The HTTPS form must say localhost, because the test certificate carries that DNS name and
    // not the IP address. The plain form can use the loopback address directly.
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port()) + path;
  }
  // Requests are numbered from 1. An empty string means that no such file exists, which
  // HttpsIsVerified takes as proof that the peer was never served a request.
  std::string Request(int n) const {
    const std::string path = prefix_ + "." + std::to_string(n);
    return fs::exists(path) ? qztest::ReadFile(path) : std::string();
  }

 private:
  static std::vector<std::string> Args(const std::string& portFile, const std::string& prefix, const std::string& cert,
                                       const std::string& key) {
    std::vector<std::string> args = {portFile, prefix, "l", "p", "K-"};
    // The certificate and key go in as a pair, chosen by the certificate alone, so a caller that
    // gives one must give both.
    if (!cert.empty()) args.insert(args.end(), {cert, key});
    return args;
  }
  // Runs while the arguments for process_ are evaluated, so a port file left under this name is
  // gone before the process object is constructed and cannot be taken for the new peer's port.
  // Removing a file that does not exist is no error.
  static std::string Removed(const std::string& portFile) {
    fs::remove(portFile);
    return portFile;
  }

  std::string prefix_;
  bool tls_;
  qztest::PeerProcess process_;
};

class EngineWebServiceTest : public EngineActivityTest {
 protected:
  EngineWebServiceTest() : EngineActivityTest("qzt_websvc_", kSvrID, kUsrID) {}

  void SetUp() override {
    // The skip returns from SetUp before any schema or process exists, and peer_ is still null
    // then.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    // A fatal failure inside a helper only returns from that helper; the wrapper makes SetUp stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(PrepareSchema());
    ASSERT_NO_FATAL_FAILURE(Launch(""));
    peer_ = std::make_unique<Peer>(dir_.path());
    ASSERT_NE(peer_->port(), 0);
  }
  void StopPeers() override { peer_.reset(); }

  // Instance `proc`: service activity 1 with application `app`.
  void Instance(ULONG proc, ULONG app) { EngineActivityTest::Instance(proc, app, "ws"); }
  // The application's document, stored compressed as registration keeps it.
  void App(ULONG app, const std::string& path, const Peer* peer = nullptr) {
    // Null selects the fixture's plain HTTP peer; the HTTPS test passes its own peers.
    if (peer == nullptr) peer = peer_.get();
    StoreApp(
        app,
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
  }
  std::uint32_t Run(ULONG proc) { return RunService(proc, 300); }

  std::unique_ptr<Peer> peer_;
};

TEST_F(EngineWebServiceTest, RequestAndReplyConversions) {
  App(7, "/ws");
  Instance(100, 7);
  Var(100, 1, "customer", "S", "Ada & Sons <7>");
  Var(100, 2, "due", "D", "2024/05/06 07:08:09");
  Var(100, 3, "active", "N", "2");
  Var(100, 4, "code", "S", "A");
  // A null value, not an empty string. It is mapped to the parameter "empty", whose element must
  // stay as the template has it, <empty/>.
  Var(100, 5, "nothing", "S", nullptr);
  Var(100, 6, "total", "S", "");
  Var(100, 7, "flag", "N", "");
  Var(100, 8, "when", "D", "");
  Var(100, 9, "letter", "S", "");
  // The fourth argument is the variable's number and the last the parameter's name. The two names
  // may differ: variable 5 is "nothing" but feeds "empty".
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
  // The first blank line ends the header. The split leaves out the header's last line break, so
  // the expected header below has none either, and adding 4 skips both line breaks.
  const std::size_t split = request.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << request;
  const std::string header = request.substr(0, split), body = request.substr(split + 4);
  EXPECT_EQ(body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
            "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
            "<q:Get xmlns:q=\"urn:quote\"><customer>Ada &amp; Sons &lt;7&gt;</customer>"
            "<due>2024-05-06T07:08:09.000Z</due><active>true</active><code>65</code><empty/></q:Get>"
            "</soapenv:Body></soapenv:Envelope>");
  // The length is taken from the body as received, so this checks that Content-Length agrees with
  // what was sent after escaping, where "&" has become "&amp;".
  EXPECT_EQ(header, "POST /ws HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer_->port()) +
                        "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nSOAPAction: \"urn:quote#Get\"");
  // Input variables keep their own form and are not overwritten by the text sent: active is still
  // 2 although "true" went out. The date in the reply is stored with a midnight time.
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
  // Each case gets a new process and application number, so rows left by one case cannot satisfy
  // the next.
  ULONG proc = 200, app = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    App(app, c.path);
    Instance(proc, app);
    // The empty start values and "old" show what was written: after /ws-500 all three must be as
    // they were, while a fault fills the first two and leaves total alone.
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
  // A for loop returns the status of its last command and the script goes on after it, so "|| exit
  // 1" is needed to keep a failure for one host from being hidden. The host name is in double
  // quotes so that the shell expands $h. Signing drops a request's extensions unless they are
  // copied, and without -copy_extensions the certificates would lack the subjectAltName.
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
  // This certificate is signed by the same authority as the good one, so only the host name can
  // make the connection fail.
  const Peer wrongHost(dir_.path(), "wrong", pki + "/other.example.pem", pki + "/other.example.key");
  ASSERT_NE(good.port(), 0);
  ASSERT_NE(wrongHost.port(), 0);
  const char* old = std::getenv("SSL_CERT_FILE");
  // A copy is kept because setenv may invalidate the pointer from getenv; afterwards old is only
  // compared with null.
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
    // The good peer serves two cases, so the next unseen number is asked for. The first case finds
    // request 1 and raises the count to 1; the third looks for request 2 and must find nothing.
    // Asking for request 1 again would wrongly show the refused connection as served.
    const std::string seen = c.peer->Request(served[c.peer] + 1);
    if (!seen.empty()) ++served[c.peer];
    EXPECT_EQ(!seen.empty(), c.served) << seen;
    if (c.served) {
      EXPECT_NE(seen.find("<customer>Ada</customer>"), std::string::npos) << seen;
    }
    ++proc;
    ++app;
  }
  // An unset variable is restored as unset, not as empty.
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
  // The process number set here is what "$$ProcID" expands to, giving "proc 300" in the table.
  VY_PROCARG arg{};
  arg.ulProcID = 300;
  arg.ulActSeq = 1;
  // The variable type matters as much as the schema type: the same date text converts from a 'D'
  // variable but is a mismatch from an 'S' one. For boolean, a nonzero number is true, while the
  // text "yes" is false. For hexBinary, "Hi" is the bytes 48 and 69, so "4869".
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
    // Starts null so that the rows without a wanted text can show that none was handed out.
    // Otherwise the caller owns the text and frees it.
    char* out = nullptr;
    EXPECT_EQ(eng.wSendTypeConversionForWebService(&arg, 1, c.vtype, c.value, c.type, &out), c.rc);
    if (c.want == nullptr) {
      EXPECT_EQ(out, nullptr);
    } else {
      EXPECT_STREQ(out, c.want);
    }
    VyFree(out);
  }
  // The result also follows the variable type: boolean "TRUE" becomes 1 in an 'N' variable, while
  // "true" stays text in an 'S' one. The Base64Binary row expects an empty Value, neither the
  // decoded text nor the marker "unchanged".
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
    // The marker tells a value left alone from one that was cleared: the empty date must fail and
    // leave it in place.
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
