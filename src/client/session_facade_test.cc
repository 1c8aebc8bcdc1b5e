// The session layer without a server: the SOAP message in golden bytes
// (plain envelope, MIME request with a file part and a file list), replies
// read under each rule, secrets scrambled whole, TLS to an https address,
// the operations that never reach the host; the facade's own codes, its
// exception guard and its start banner under 16 threads; the TCP logins'
// refusals as one table (code, log message, nothing sent).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/dispatcher/sa_settings.h"
#include "client/sa_log.h"
#include "client/session.h"
#include "client/session_catalogue.h"
#include "client/session_soap.h"
#include "client/session_tcp.h"
#include "client/soap_message.h"
#include "common/net/http_testing.h"
#include "common/net/wire_transfer_params.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"
#include "server/support/xml_util.h"
#include "support/qztest.h"
#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/TransService.hpp>
#include "support/recording_peer.h"

namespace {

using qztest::PeerMessage;
using qztest::PeerStr;
using qztest::PeerU32;
using qztest::RecordingPeer;

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\">"
                          "<SOAP-ENV:Header><Version>1.0</Version><WfTransport/><Request ResponseRequired=\"Yes\"";

std::string Reply(const std::string& inner) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"><SOAP-ENV:Body>" +
         inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}
std::string MimeReply(const std::string& inner) {
  const std::string b = QZ_WT_MIME_BOUNDARY;
  return "HTTP/1.0 200 OK\r\nContent-Type: Multipart/Related\r\n\r\nMIME-Version: 1.0\r\nContent-Type: "
         "Multipart/Related; boundary=" + b + "; type=text/xml\r\n\r\n--" + b +
         "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-ID: <MIMEENTRYPOINT>\r\n\r\n<?xml version=\"1.0\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"x\"><SOAP-ENV:Body>" + inner +
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n\r\n--" + b + "--\r\n";
}
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0, at;
  while ((at = text.find('\n', from)) != std::string::npos) {
    out.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return out;
}
std::string BodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// A key file of the test's own for the scrambled kind.
class KeyFile {
 public:
  KeyFile() {
    mkdir(dir_.file("dat").c_str(), 0700);
    qztest::WriteFile(dir_.file("dat/qzcipher.key"),
                      "[Cipher]\nSTRINGKEY=000102030405060708090a0b0c0d0e0f\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n");
    chmod(dir_.file("dat/qzcipher.key").c_str(), 0600);
    QZSetCipherKeyFile(dir_.file("dat/qzcipher.key").c_str());
  }
  ~KeyFile() { QZSetCipherKeyFile(nullptr); }

 private:
  qztest::TempDir dir_;
};

TEST(SoapMessage, PlainEnvelopeInGoldenBytes) {
  CSOAPMessage m("http://127.0.0.1:1/soap", "TavikGetProcesses", 0, 1);
  EXPECT_EQ(m.AddParameter("SessionInfoXML", "<SESSIONINFO KEY=\"k\" IP=\"a&b\"/>", kSoapText), 0);
  EXPECT_EQ(m.AddParameter("FilterXML", "<F v=\"]]>\">x&amp;<</F>", kSoapCDATA), 0);
  EXPECT_EQ(m.AddParameter("ServerPort", -1L), 0);
  EXPECT_EQ(m.AddParameter("Empty", nullptr, kSoapCDATA), 0);
  EXPECT_EQ(m.AddParameter("Sql", "a\vb", kSoapBase64), 0);
  EXPECT_EQ(m.AddParameter("EmpNo", "M\xfcller", kSoapUTF8), 0);
  EXPECT_EQ(m.AddParameter("", "x", kSoapText), 1);
  EXPECT_EQ(m.Envelope(),
            kHead + " responsetype=\"MIME\"/></SOAP-ENV:Header><SOAP-ENV:Body><TavikGetProcesses>"
                    "<SessionInfoXML>&lt;SESSIONINFO KEY=\"k\" IP=\"a&amp;b\"/&gt;</SessionInfoXML>"
                    "<FilterXML><![CDATA[<F v=\"]]]]><![CDATA[>\">x&amp;<</F>]]></FilterXML>"
                    "<ServerPort>4294967295</ServerPort><Empty/><Sql>YQti</Sql><EmpNo>M\xc3\xbcller</EmpNo>"
                    "</TavikGetProcesses></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  // Parsed as the host parses it, every text arrives unchanged.
  CXMLUtil xml;
  ASSERT_EQ(xml.InitParser(), 0u);
  ASSERT_EQ(xml.LoadXML(m.Envelope().c_str(), false), 0u);
  auto text = [&](const char* tag) {
    XMLCh* n = xercesc::XMLString::transcode(tag);
    const xercesc::DOMNode* e = xml.GetParser()->getDocument()->getElementsByTagName(n)->item(0);
    xercesc::XMLString::release(&n);
    xercesc::TranscodeToStr t(e->getTextContent(), "UTF-8");
    return std::string(reinterpret_cast<const char*>(t.str()), t.length());
  };
  EXPECT_EQ(text("SessionInfoXML"), "<SESSIONINFO KEY=\"k\" IP=\"a&b\"/>");
  EXPECT_EQ(text("FilterXML"), "<F v=\"]]>\">x&amp;<</F>");
}

// A MIME request with a file part and a file list: the multipart body,
// its entry point the envelope, the files as parts after it.
TEST(SoapMessage, MimeRequestWithFilePartsInGoldenBytes) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("a.txt"), "alpha");
  qztest::WriteFile(dir.file("b.txt"), "bravo");
  httptest::HttpPeer peer([](const std::string&) { return httptest::Reply{Reply("<R/>")}; });
  CSOAPMessage m(peer.url("/soap").c_str(), "TavikCompleteWorkitem", 1, 0);
  m.AddParameter("SignFilePath", dir.file("a.txt").c_str(), kSoapFile);
  const std::string list = "<FILES><FILE PATH=\"" + dir.file("b.txt") + "\"/><FILE PATH=\"\"/><FILE PATH=\"" +
                           dir.file("a.txt") + "\"/></FILES>";
  m.AddParameter("AttachFiles", list.c_str(), kSoapFiles);
  m.AddParameter("NoFile", "", kSoapFile);
  ASSERT_EQ(m.Send(), 0);
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string b = QZ_WT_MIME_BOUNDARY;
  auto part = [&](const char* id, const char* bytes) {
    return "\r\n\r\n--" + b + "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Transfer-Encoding: binary\r\n" +
           "Content-ID: <" + id + ">\r\n\r\n" + bytes;
  };
  const std::string expected =
      "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + b +
      "; type=text/xml; start=\"<MIMEENTRYPOINT>\"\r\n\r\n--" + b +
      "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Transfer-Encoding: binary\r\n"
      "Content-ID: <MIMEENTRYPOINT>\r\n\r\n" + kHead +
      "/></SOAP-ENV:Header><SOAP-ENV:Body><TavikCompleteWorkitem><SignFilePath href=\"cid:SignFilePath\"/>"
      "<AttachFiles><MIMEFile href=\"cid:AttachFiles1\"/><MIMEFile href=\"cid:AttachFiles2\"/></AttachFiles>"
      "<NoFile/></TavikCompleteWorkitem></SOAP-ENV:Body></SOAP-ENV:Envelope>" +
      part("SignFilePath", "alpha") + part("AttachFiles1", "bravo") + part("AttachFiles2", "alpha") + "\r\n\r\n--" + b +
      "--";
  EXPECT_EQ(BodyOf(peer.requests()[0]), expected);
  EXPECT_NE(peer.requests()[0].find("Content-Type: text/xml"), std::string::npos);
  // The file list is released after Send: a second Send carries no part.
  ASSERT_EQ(m.Send(), 0);
  EXPECT_EQ(peer.requests()[1].find("AttachFiles1>"), std::string::npos);
  EXPECT_EQ(BodyOf(peer.requests()[1]).find("\r\n\r\n--" + b + "\r\nContent-Type"), BodyOf(peer.requests()[1]).find("\r\n\r\n--" + b));
}

// Replies read under each rule: delivered reads with a fault code, success
// does not, the web-service login reads its login id from a faulted MIME
// reply; results come from the parsed reply, never from text inside
// another element.
TEST(SoapSession, RepliesUnderEachRule) {
  EXPECT_EQ(qztest::RunInChild([] {
  KeyFile keys;
  std::string next;
  httptest::HttpPeer peer([&](const std::string&) { return httptest::Reply{next}; });
  SetURI(peer.url("/soap").c_str());
  CQZSessionSOAP soap;
  char* out = nullptr;
  char* login = nullptr;

  next = Reply("<TavikGetProcessesResponse><ResultXML><![CDATA[<RS a=\"]]]]><![CDATA[>\"/>]]></ResultXML>"
               "</TavikGetProcessesResponse><SOAP-ENV:Fault><faultcode>1001</faultcode></SOAP-ENV:Fault>");
  EXPECT_EQ(soap.GetProcesses("<S/>", "<F/>", &out), 1001);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "<RS a=\"]]>\"/>");
  VyFree(out);
  out = nullptr;

  next = Reply("<R><SessionInfoXML>&lt;SESSIONINFO KEY=\"x\"/&gt;</SessionInfoXML></R>"
               "<SOAP-ENV:Fault><faultcode>3104</faultcode></SOAP-ENV:Fault>");
  EXPECT_EQ(soap.LoginBySSO("127.0.0.1", 1, "10.0.0.1", "NT", "D\\u", false, &out), 3104);
  EXPECT_EQ(out, nullptr) << "rule success: nothing read with a fault code";

  next = MimeReply("<R><SessionInfoXML/><LoginID>qzcc_ann</LoginID></R>"
                   "<SOAP-ENV:Fault><faultcode>3103</faultcode></SOAP-ENV:Fault>");
  EXPECT_EQ(soap.LoginByWebService("127.0.0.1", 1, "EMAIL", "a@b", &out, &login), 3103);
  ASSERT_NE(login, nullptr);
  EXPECT_STREQ(login, "qzcc_ann");
  EXPECT_STREQ(out, "");
  VyFree(out);
  VyFree(login);
  out = nullptr;

  // A text holding "<SessionInfoXML>" answers nothing; the element does.
  next = Reply("<R><Note><![CDATA[<SessionInfoXML>fake</SessionInfoXML>]]></Note><Other>&lt;SessionInfoXML&gt;fake"
               "</Other><SessionInfoXML>\n  &lt;SESSIONINFO KEY=\"k\"/&gt; \t</SessionInfoXML></R>");
  EXPECT_EQ(soap.Login("127.0.0.1", 1, "ann", "pw", false, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "<SESSIONINFO KEY=\"k\"/>");
  VyFree(out);
  out = reinterpret_cast<char*>(&soap);

  // A reply without the element: 0 and a null text.
  next = Reply("<R/>");
  EXPECT_EQ(soap.GetProcesses("<S/>", "<F/>", &out), 0);
  EXPECT_EQ(out, nullptr);
  // A reply that is not XML is an error, nothing read.
  next = "HTTP/1.0 200 OK\r\n\r\nnot xml <";
  out = nullptr;
  EXPECT_EQ(soap.GetProcesses("<S/>", "<F/>", &out), QZ_ERROR_XML_PARSE);
  EXPECT_EQ(out, nullptr);
  // A MIME reply with a fault: the code from Send, rule delivered reads nothing more than the envelope holds.
  next = MimeReply("<R><ServerVersion>9.1</ServerVersion></R><SOAP-ENV:Fault><faultcode>6007</faultcode></SOAP-ENV:Fault>");
  EXPECT_EQ(soap.GetServerVersion("<S/>", &out), 6007);
  EXPECT_EQ(out, nullptr);
  // No SOAP address set: the HTTP layer's code, nothing read.
  SetURI("x");
  EXPECT_NE(soap.GetProcesses("<S/>", "<F/>", &out), 0);
  }),
            0);
}

// Secrets travel whole in the long scrambled form (up to 256 characters;
// longer: 19036, nothing sent); the external passwords of UpdateSSO too.
// The operations that never reach the host.
TEST(SoapSession, SecretsScrambledWholeAndFixedCodes) {
  EXPECT_EQ(qztest::RunInChild([] {
  KeyFile keys;
  httptest::HttpPeer peer([](const std::string&) { return httptest::Reply{Reply("<R/>")}; });
  SetURI(peer.url("/soap").c_str());
  CQZSessionSOAP soap;
  const std::string longPw(256, 'p');
  const std::string oldPw = "old-secret-" + std::string(30, 'o');
  ASSERT_EQ(soap.ChangePassword("qzcc_ann", oldPw.c_str(), longPw.c_str()), 0);
  ASSERT_EQ(soap.UpdateSSO("<S/>", "QZCAT", "SVR", "ext-user", "ext-old-pw", "ext-new-pw"), 0);
  ASSERT_EQ(soap.CheckUserPassword("<S/>", ""), 0);
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  auto element = [](const std::string& r, const std::string& tag) {
    const std::size_t a = r.find("<" + tag + ">");
    if (a == std::string::npos) return std::string("<missing>");
    return r.substr(a + tag.size() + 2, r.find("</" + tag + ">") - a - tag.size() - 2);
  };
  auto plain = [](const std::string& digits) {
    char out[QZ_CRYPT_TEXT_SIZE] = "";
    EXPECT_EQ(DecryptString(digits.c_str(), out), 0u);
    return std::string(out);
  };
  EXPECT_EQ(element(requests[0], "NewPassword").size(), 768u);
  EXPECT_EQ(plain(element(requests[0], "NewPassword")), longPw);
  EXPECT_EQ(plain(element(requests[0], "OldPassword")), oldPw);
  EXPECT_EQ(requests[0].find("old-secret"), std::string::npos);
  EXPECT_EQ(plain(element(requests[1], "OldPassword")), "ext-old-pw");
  EXPECT_EQ(plain(element(requests[1], "NewPassword")), "ext-new-pw");
  EXPECT_EQ(requests[1].find("ext-new-pw"), std::string::npos);
  EXPECT_NE(requests[1].find("<ServerID>SVR</ServerID><MemberID>ext-user</MemberID><OldPassword>"), std::string::npos);
  EXPECT_NE(requests[2].find("<Password/>"), std::string::npos) << "an empty secret is an empty element";
  // Too long: refused before anything is sent.
  EXPECT_EQ(soap.ChangePassword("qzcc_ann", "x", std::string(257, 'p').c_str()), E_PASSWORD_TOO_LONG);
  EXPECT_EQ(soap.CheckUserPassword("<S/>", std::string(300, 'p').c_str()), E_PASSWORD_TOO_LONG);
  char* session = reinterpret_cast<char*>(&soap);
  EXPECT_EQ(soap.LoginByPKI("127.0.0.1", 1, "ann", "CN=ann", false, &session), E_NOT_AVAILABLE_OVER_TCP);
  EXPECT_EQ(soap.LoginByPKIWeb("127.0.0.1", 1, "10.0.0.1", "ann", "CN=ann", false, &session),
            E_NOT_AVAILABLE_OVER_TCP);
  EXPECT_EQ(session, reinterpret_cast<char*>(&soap));
  EXPECT_EQ(soap.SetEnvironment("1.2.3.4", 5), 0);
  EXPECT_EQ(soap.UpdateKerberosPreference("<S/>", "u"), QZ_NOT_KERBEROS_SSO_USER);
  EXPECT_EQ(soap.LoginBySSO(nullptr, 0, nullptr, "kerberos", nullptr, false, nullptr), QZ_CANNOT_LOGIN_KERBEROS);
  EXPECT_EQ(peer.requests().size(), 3u) << "none of these reaches the host";
  }),
            0);
}

// An https address: verified TLS with the host's certificate; an
// unverifiable one fails before any secret is sent.
TEST(SoapSession, HttpsIsVerifiedTls) {
  EXPECT_EQ(qztest::RunInChild([] {
              KeyFile keys;
              httptest::TestPki pki;
              qztest::TempDir dir;
              qztest::WriteFile(dir.file("ca.pem"), pki.CaPem());
              ::setenv("SSL_CERT_FILE", dir.file("ca.pem").c_str(), 1);
              SSL_CTX* good = pki.ServerContext("localhost");
              SSL_CTX* self = pki.ServerContext("localhost", true);
              {
                httptest::HttpPeer peer(
                    [](const std::string&) {
                      return httptest::Reply{Reply("<R><SessionInfoXML>&lt;S/&gt;</SessionInfoXML></R>")};
                    },
                    good);
                SetURI(peer.url("/soap", "localhost", "https").c_str());
                CQZSessionSOAP soap;
                char* out = nullptr;
                EXPECT_EQ(soap.Login("127.0.0.1", 1, "ann", "tls-secret", false, &out), 0);
                ASSERT_NE(out, nullptr);
                EXPECT_STREQ(out, "<S/>");
                VyFree(out);
              }
              {
                httptest::HttpPeer peer([](const std::string&) { return httptest::Reply{Reply("<R/>")}; }, self);
                SetURI(peer.url("/soap", "localhost", "https").c_str());
                CQZSessionSOAP soap;
                char* out = nullptr;
                EXPECT_EQ(soap.Login("127.0.0.1", 1, "ann", "tls-secret", false, &out), WT_TLS_FAILED);
                EXPECT_EQ(out, nullptr);
                for (const std::string& r : peer.requests()) EXPECT_EQ(r.find("Password"), std::string::npos);
              }
              SSL_CTX_free(good);
              SSL_CTX_free(self);
            }),
            0);
}

// The facade: protocol 3 gives 19990 and sends nothing; a transport that
// throws gives 19851 and the next call works; the session key and the
// password never reach a line.
TEST(SessionFacade, OwnCodesAndExceptionGuard) {
  EXPECT_EQ(qztest::RunInChild([] {
              char userDir[64];
              ASSERT_GT(_GetTempPath(sizeof userDir, userDir), 0);
              const std::string logFile = std::string(userDir) + "/qzsa.log";
              const bool had = access(logFile.c_str(), F_OK) == 0;
              if (!had) qztest::WriteFile(logFile, "");
              const std::size_t before = qztest::ReadFile(logFile).size();
              RecordingPeer peer({});
              const std::string session = "<SESSIONINFO KEY=\"secret-key-1\" USERID=\"QZLM000001\" IP=\"127.0.0.1\" "
                                          "PORT=\"" + std::to_string(peer.port()) + "\"/>";
              CQZSession facade;
              char* out = nullptr;
              g_nProtocol.store(3);
              EXPECT_EQ(facade.Login("127.0.0.1", static_cast<long>(peer.port()), "ann", "pw-secret", false, &out),
                        E_NO_TRANSPORT);
              EXPECT_EQ(facade.GetProcesses(session.c_str(), "<F/>", &out), E_NO_TRANSPORT);
              EXPECT_EQ(out, nullptr);
              SetProtocol(3);
              EXPECT_EQ(GetProtocol(), 3) << "the setter keeps a damaged value as it is";
              SetProtocol(1);
              EXPECT_EQ(GetProtocol(), 1);
              {
                QZFaultScope fault(QZFault::kThrow, 1);
                EXPECT_EQ(facade.Logout(session.c_str()), E_SA_EXCEPTION);
                EXPECT_TRUE(fault.Fired());
              }
              EXPECT_EQ(facade.Logout(""), E_INVALIDSESSIONINFO) << "the next call runs normally";
              EXPECT_EQ(facade.Logout(nullptr), E_INVALIDSESSIONINFO);
              EXPECT_EQ(peer.Connections(), 0);
              EXPECT_EQ(CQZSession::EncryptString(nullptr, nullptr), E_INVALIDARGUMENT);
              const std::string lines = qztest::ReadFile(logFile).substr(before);
              EXPECT_NE(lines.find("protocol=3, Login(127.0.0.1, " + std::to_string(peer.port()) + ", ann, 0) = 19990"),
                        std::string::npos)
                  << lines;
              EXPECT_NE(lines.find("protocol=1, Logout(<SESSIONINFO KEY=\"NOT NULL\" USERID=\"QZLM000001\""),
                        std::string::npos)
                  << lines;
              EXPECT_NE(lines.find(") = 19851"), std::string::npos) << lines;
              EXPECT_NE(lines.find("Logout(NULL) = 19852"), std::string::npos) << lines;
              EXPECT_EQ(lines.find("secret-key-1"), std::string::npos) << lines;
              EXPECT_EQ(lines.find("pw-secret"), std::string::npos) << lines;
              if (!had) unlink(logFile.c_str());
            }),
            0);
}

// Sixteen threads construct their first facades at the same moment: the
// banner is written once, and every construction initialises the library.
TEST(SessionFacade, BannerOnceUnderSixteenThreads) {
  // The per-user log is shared with the other test processes of the
  // machine, which may make or remove it meanwhile: the check runs again in
  // a new child then.
  int rc = 1;
  for (int attempt = 0; attempt < 3 && rc != 0; ++attempt) rc = qztest::RunInChild([] {
              char userDir[64];
              ASSERT_GT(_GetTempPath(sizeof userDir, userDir), 0);
              const std::string logFile = std::string(userDir) + "/qzsa.log";
              const bool had = access(logFile.c_str(), F_OK) == 0;
              if (!had) qztest::WriteFile(logFile, "");
              std::barrier start(16);
              std::vector<std::thread> threads;
              std::vector<unsigned long> ids(16);
              for (int i = 0; i < 16; ++i)
                threads.emplace_back([&, i] {
                  ids[static_cast<std::size_t>(i)] = SAThreadId();
                  start.arrive_and_wait();
                  CQZSession facade;
                  EXPECT_TRUE(g_fInitialized.load());
                });
              for (std::thread& t : threads) t.join();
              const std::set<unsigned long> ours(ids.begin(), ids.end());
              int banners = 0, protocolLines = 0;
              for (const std::string& line : SplitLines(qztest::ReadFile(logFile))) {
                const unsigned long tid = std::strtoul(line.c_str(), nullptr, 10);
                if (ours.count(tid) == 0) continue;
                if (line.find("--------------- start --------------") != std::string::npos) ++banners;
                if (line.find("protocol: 1 for tcp, 2 for soap") != std::string::npos) ++protocolLines;
              }
              EXPECT_EQ(banners, 1);
              EXPECT_EQ(protocolLines, 1);
              if (!had) unlink(logFile.c_str());
            });
  EXPECT_EQ(rc, 0);
}

// The TCP logins' refusals: the code and the log message, no connection.
TEST(SessionTCP, LoginRefusalsAsOneTable) {
  EXPECT_EQ(qztest::RunInChild([] {
              qztest::TempDir dir;
              SASetLogPath(dir.path().c_str());
              RecordingPeer peer({});
              const long port = static_cast<long>(peer.port());
              const std::string p = std::to_string(port);
              CQZSessionTCP tcp;
              const std::string id100(100, 'i'), id101(101, 'i'), pw256(256, 'p'), pw257(257, 'p');
              struct Case {
                const char* name;
                std::function<long(char**)> call;
                long rc;
                const char* message;  // the last log message, or null when none is written
              };
              const std::vector<Case> cases = {
                  {"port 0", [&](char** s) { return tcp.Login("127.0.0.1", 0, "ann", "pw", false, s); },
                   E_INVALIDARGUMENT, "lServerPort = 0\n"},
                  {"no address", [&](char** s) { return tcp.Login("", port, "ann", "pw", false, s); },
                   E_INVALIDARGUMENT, "szServerIP = NULL or empty\n"},
                  {"no login id", [&](char** s) { return tcp.LoginWeb("127.0.0.1", port, "1.2.3.4", nullptr, "pw", false, s); },
                   E_INVALIDARGUMENT, "szLoginID = NULL or empty\n"},
                  {"no password", [&](char** s) { return tcp.Login("127.0.0.1", port, "ann", "", false, s); },
                   E_INVALIDARGUMENT, "szPassword = NULL or empty\n"},
                  {"no device",
                   [&](char** s) { return tcp.LoginWebDevice("127.0.0.1", port, "1.2.3.4", "ann", "pw", "", false, s); },
                   E_INVALIDARGUMENT, "szDevice = NULL or empty\n"},
                  {"no browser", [&](char** s) { return tcp.LoginWeb("127.0.0.1", port, nullptr, "ann", "pw", false, s); },
                   E_INVALIDARGUMENT, "szBrowserIP = NULL or empty\n"},
                  {"no result", [&](char**) { return tcp.Login("127.0.0.1", port, "ann", "pw", false, nullptr); },
                   E_INVALIDARGUMENT, "ppszSessionInfoXML = NULL\n"},
                  {"login id of 101", [&](char** s) { return tcp.Login("127.0.0.1", port, id101.c_str(), "pw", false, s); },
                   E_LOGINID_TOO_LONG, nullptr},
                  {"password of 257", [&](char** s) { return tcp.Login("127.0.0.1", port, id100.c_str(), pw257.c_str(), false, s); },
                   E_PASSWORD_TOO_LONG, nullptr},
                  {"employee number of 101",
                   [&](char** s) {
                     char* l = nullptr;
                     return tcp.LoginByWebService("127.0.0.1", port, "EMAIL", id101.c_str(), s, &l);
                   },
                   E_LOGINID_TOO_LONG, nullptr},
                  {"category of 11",
                   [&](char** s) {
                     char* l = nullptr;
                     return tcp.LoginByWebService("127.0.0.1", port, "CATEGORY-11", "e", s, &l);
                   },
                   E_INVALIDARGUMENT, nullptr},
                  {"no login id pointer",
                   [&](char** s) { return tcp.LoginByWebService("127.0.0.1", port, "EMAIL", "e", s, nullptr); },
                   E_INVALIDARGUMENT, "pszLoginID = NULL\n"},
                  {"kerberos", [&](char**) { return tcp.LoginBySSO(nullptr, 0, nullptr, "kerberos", nullptr, false, nullptr); },
                   QZ_CANNOT_LOGIN_KERBEROS, nullptr},
                  {"no category", [&](char** s) { return tcp.LoginBySSO("127.0.0.1", port, "1.2.3.4", nullptr, "sid", false, s); },
                   E_INVALIDARGUMENT, "szCategory = NULL\n"},
                  {"no identity", [&](char** s) { return tcp.LoginBySSO("127.0.0.1", port, "1.2.3.4", "NT", "", false, s); },
                   E_INVALIDARGUMENT, "szSID = NULL or empty\n"},
                  {"SPNEGO password of 257",
                   [&](char** s) {
                     const std::string key = "ann\v" + pw257;
                     return tcp.LoginBySSO("127.0.0.1", port, "1.2.3.4", "spnego", key.c_str(), false, s);
                   },
                   E_PASSWORD_TOO_LONG, nullptr},
                  {"no subject", [&](char** s) { return tcp.LoginByPKI("127.0.0.1", port, "ann", nullptr, false, s); },
                   E_INVALIDARGUMENT, "szDN = NULL or empty\n"},
                  {"script", [&](char** s) { return tcp.LoginByPKIWeb("127.0.0.1", port, "1.2.3.4", "script", "CN=x", false, s); },
                   QZ_NO_SUCH_USER, nullptr},
                  {"logout, empty", [&](char**) { return tcp.Logout(""); }, E_INVALIDSESSIONINFO, nullptr},
                  {"logout, no port",
                   [&](char**) { return tcp.Logout("<SESSIONINFO KEY=\"k\" USERID=\"QZLM000001\" IP=\"127.0.0.1\"/>"); },
                   E_NO_SERVER_PORT, nullptr},
                  {"logout, no address",
                   [&](char**) { return tcp.Logout(("<SESSIONINFO KEY=\"k\" USERID=\"QZLM000001\" PORT=\"" + p + "\"/>").c_str()); },
                   E_NO_SERVER_ADDRESS, nullptr},
                  {"logout, a member id longer than its field",
                   [&](char**) {
                     return tcp.Logout(("<SESSIONINFO KEY=\"k\" USERID=\"QZLM0000011\" IP=\"127.0.0.1\" PORT=\"" + p + "\"/>").c_str());
                   },
                   E_INVALIDSESSIONINFO, nullptr},
                  {"encrypt, no text", [&](char**) { char d[49]; return tcp.EncryptString("", d); }, E_INVALIDARGUMENT,
                   "szOld = NULL or empty\n"},
                  {"encrypt, no output", [&](char**) { return tcp.EncryptString("x", nullptr); }, E_INVALIDARGUMENT,
                   "szNew = NULL\n"},
              };
              for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                const std::string logBefore = qztest::ReadFile(dir.file("qzsa.log"));
                char* session = nullptr;
                EXPECT_EQ(c.call(&session), c.rc);
                const std::string log = qztest::ReadFile(dir.file("qzsa.log"));
                if (c.message != nullptr) {
                  ASSERT_GE(log.size(), std::strlen(c.message));
                  EXPECT_EQ(log.substr(log.size() - std::strlen(c.message)), c.message);
                  EXPECT_NE(log.find("ERR  "), std::string::npos);
                } else {
                  EXPECT_EQ(log, logBefore) << "no log line";
                }
                if (std::string(c.name) == "script") {
                  ASSERT_NE(session, nullptr) << "the session result was made";
                  EXPECT_STREQ(session, "");
                }
                VyFree(session);
              }
              EXPECT_EQ(peer.Connections(), 0) << "no refusal connects";
              // A KEY holding "IP" keeps the right address: the logout
              // reaches the server the IP attribute names.
              RecordingPeer server({{PeerU32(0) + PeerMessage(PeerStr("")), 0}});
              const std::string tricky = "<SESSIONINFO KEY=\"IP=127.0.0.9 PORT=1\" USERID=\"QZLM000001\" IP=\"127.0.0.1\" PORT=\"" +
                                         std::to_string(server.port()) + "\"/>";
              EXPECT_EQ(tcp.Logout(tricky.c_str()), 0);
              ASSERT_EQ(server.Requests().size(), 1u);
              EXPECT_EQ(server.Requests()[0].message.substr(0, 5), "10101");
            }),
            0);
}

}  // namespace

namespace {

// The password login's request in golden bytes: 10100 with the address,
// the port, the login id, the password as given, the mode, type 'X' and the
// record set "QZUsers"; a refused login leaves the empty session result.
TEST(SessionTCP, LoginRequestInGoldenBytes) {
  // In a child: the failed login writes its error line, and the line
  // writers decide once per process whether their files exist.
  EXPECT_EQ(qztest::RunInChild([] {
  qztest::RecordingPeer peer({{qztest::PeerU32(QZ_INVALID_LOGIN), 0}});
  CQZSessionTCP tcp;
  char* session = nullptr;
  EXPECT_EQ(tcp.Login("127.0.0.1", static_cast<long>(peer.port()), "qzcc_ann", "pw", true, &session),
            QZ_INVALID_LOGIN);
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(session, "");
  VyFree(session);
  const auto r = peer.Requests();
  ASSERT_EQ(r.size(), 1u);
  using qztest::PeerStr;
  using qztest::PeerU32;
  const std::string items = PeerStr("127.0.0.1") + PeerU32(peer.port()) + PeerStr("qzcc_ann") + PeerStr("pw") +
                            PeerU32(1) + PeerU32('X') + PeerStr("QZUsers");
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex("10100" + PeerU32(static_cast<std::uint32_t>(items.size() + 4)) +
                                                   PeerU32(1) + items));
  }),
            0);
}

}  // namespace

namespace {

// The library's settings keep their old value for a missing, empty or
// over-long argument; the protocol takes only 1 and 2.
TEST(SessionSettings, SettersRefuseWhatDoesNotFit) {
  // In a child: a proxy once set stays for the process.
  EXPECT_EQ(qztest::RunInChild([] {
  SetURI("http://127.0.0.1:1/soap");
  SetURI(std::string(1024, 'h').c_str());
  SetURI("");
  SetURI(nullptr);
  EXPECT_EQ(SAGetSoapSettings().url, "http://127.0.0.1:1/soap");
  SetURI(std::string(1023, 'h').c_str());
  EXPECT_EQ(SAGetSoapSettings().url.size(), 1023u);
  SetProxyPort(-1);
  SetProxyPort(0);
  EXPECT_EQ(SAGetSoapSettings().proxyPort, 80);
  SetProxyServer(std::string(30, 'p').c_str());
  EXPECT_EQ(SAGetSoapSettings().proxyAddress, "");
  SetProxyServer(std::string(29, 'p').c_str());
  EXPECT_EQ(SAGetSoapSettings().proxyAddress, std::string(29, 'p'));
  SetProtocol(2);
  SetProtocol(7);
  EXPECT_EQ(GetProtocol(), 2);
  SetProtocol(1);
  }),
            0);
}

}  // namespace
