// The session layer without a server: the SOAP message in golden bytes
// (plain envelope, MIME request with a file part and a file list), replies
// read under each rule, secrets scrambled whole, TLS to an https address,
// the operations that never reach the host; the facade's own codes, its
// exception guard and its start banner under 16 threads; the TCP logins'
// refusals as one table (code, log message, nothing sent).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/capi.h"
#include "client/dispatcher/sa_settings.h"
#include "client/sa_log.h"
#include "client/session.h"
#include "client/session_catalogue.h"
#include "client/session_soap.h"
#include "client/session_tcp.h"
#include "client/soap_message.h"
#include "common/net/http_testing.h"
#include "common/net/qzcomp.h"
#include "common/net/wire_transfer_params.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzutcdatetime.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"
#include "server/support/xml_util.h"
#include "support/client_temp_test.h"
#include "support/qztest.h"
#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/TransService.hpp>
#include "support/recording_peer.h"

namespace {

using qztest::PeerMessage;
using qztest::PeerStr;
using qztest::PeerU32;
using qztest::RecordingPeer;

const std::string kHead = "<?xml version=\"1.0\"?>"
                          "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\">"
                          "\t<SOAP-ENV:Header>\t\t<Version>1.0</Version>\t\t<WfTransport/>\t\t"
                          "<Request ResponseRequired=\"Yes\"";
// Between the header's end and the operation element, and after it.
const std::string kBodyOpen = "/></SOAP-ENV:Header>\t<SOAP-ENV:Body>";
const std::string kTail = "\t</SOAP-ENV:Body></SOAP-ENV:Envelope>";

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
// A MIME reply: the envelope around inner, then the file parts (id, bytes)
// with their bytes as given.
std::string MimeFilesReply(const std::string& inner, const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string b = QZ_WT_MIME_BOUNDARY;
  std::string out = "HTTP/1.0 200 OK\r\nContent-Type: Multipart/Related\r\n\r\nMIME-Version: 1.0\r\nContent-Type: "
                    "Multipart/Related; boundary=" + b + "; type=text/xml\r\n\r\n--" + b +
                    "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-ID: <MIMEENTRYPOINT>\r\n\r\n"
                    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"x\"><SOAP-ENV:Body>" + inner +
                    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  for (const auto& [id, bytes] : files)
    out += "\r\n\r\n--" + b + "\r\nContent-Type: application/octet-stream\r\nContent-ID: <" + id + ">\r\n\r\n" +
           bytes;
  return out + "\r\n\r\n--" + b + "--\r\n";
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

// The bytes gunzipped (empty when they do not uncompress).
std::string Gunzip(const std::string& bytes) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("z.gz"), bytes);
  if (file_uncompress(dir.file("z.gz").c_str(), dir.file("z").c_str()) != 0) return "<not gzip>";
  return qztest::ReadFile(dir.file("z"));
}
std::string Gzip(const std::string& bytes) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("z"), bytes);
  EXPECT_EQ(file_compress(dir.file("z").c_str(), dir.file("z.gz").c_str()), 0u);
  return qztest::ReadFile(dir.file("z.gz"));
}

TEST(SoapMessage, EnvelopeWithoutParametersInGoldenBytes) {
  CSOAPMessage plain("http://127.0.0.1:1/soap", "TavikCheckShutdownProcess", 0, 0);
  EXPECT_EQ(plain.Body(), kHead + kBodyOpen + "<TavikCheckShutdownProcess></TavikCheckShutdownProcess>" + kTail);
  // A MIME request without file parts: the closing boundary right after the envelope.
  CSOAPMessage mime("HTTPS://127.0.0.1:1/soap", "TavikX", 1, 1);
  const std::string b = QZ_WT_MIME_BOUNDARY;
  EXPECT_EQ(mime.Body(), "MIME-Version: 1.0 \r\nContent-Type: Multipart/Related; boundary=" + b +
                             "; type=text/xml; start=\"<MIMEENTRYPOINT>\"\r\nContent-Description: Corvane MIME SOAP "
                             "Message\r\n\r\n--" + b +
                             "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Transfer-Encoding: binary\r\n"
                             "Content-ID: <MIMEENTRYPOINT>\r\n\r\n" + kHead + " responsetype=\"MIME\"" + kBodyOpen +
                             "<TavikX></TavikX>" + kTail + "\r\n\r\n--" + b + "--");
}

// Every parameter kind with an empty, a plain and a hostile value.
TEST(SoapMessage, ParameterKindsInGoldenBytes) {
  EXPECT_EQ(qztest::RunInChild([] {
    KeyFile keys;
    struct Case {
      const char* what;
      std::function<long(CSOAPMessage&)> add;
      std::string element;  // "" when nothing is appended
      long rc = 0;
    };
    const std::string hostile = "a<b>&\"c\"\r\n]]>";
    const std::vector<Case> cases = {
        {"text empty", [](CSOAPMessage& m) { return m.AddParameter("T", "", kSoapText); }, "<T/>"},
        {"text null", [](CSOAPMessage& m) { return m.AddParameter("T", nullptr, kSoapText); }, "<T/>"},
        {"text plain", [](CSOAPMessage& m) { return m.AddParameter("T", "abc 1", kSoapText); }, "<T>abc 1</T>"},
        {"text hostile", [&](CSOAPMessage& m) { return m.AddParameter("T", hostile.c_str(), kSoapText); },
         "<T>a&lt;b&gt;&amp;&quot;c&quot;&#xD;\n]]&gt;</T>"},
        {"unknown kind as text", [&](CSOAPMessage& m) { return m.AddParameter("T", "<x>", 77); }, "<T>&lt;x&gt;</T>"},
        {"scrambled empty", [](CSOAPMessage& m) { return m.AddParameter("P", "", kSoapScrambled); }, "<P/>"},
        {"CDATA empty", [](CSOAPMessage& m) { return m.AddParameter("C", "", kSoapCDATA); }, "<C/>"},
        {"CDATA plain", [](CSOAPMessage& m) { return m.AddParameter("C", "<R a=\"1\"/>&", kSoapCDATA); },
         "<C><![CDATA[<R a=\"1\"/>&]]></C>"},
        {"CDATA hostile", [](CSOAPMessage& m) { return m.AddParameter("C", "x]]><Injected/>", kSoapCDATA); },
         "<C><![CDATA[x]]]]><![CDATA[><Injected/>]]></C>"},
        {"file empty", [](CSOAPMessage& m) { return m.AddParameter("F", "", kSoapFile); }, "<F/>"},
        {"files empty", [](CSOAPMessage& m) { return m.AddParameter("L", "", kSoapFiles); }, "<L/>"},
        {"files not XML", [](CSOAPMessage& m) { return m.AddParameter("L", "<FILES", kSoapFiles); }, "<L></L>"},
        {"files without a path", [](CSOAPMessage& m) { return m.AddParameter("L", "<FILES/>", kSoapFiles); },
         "<L></L>"},
        {"Base64 empty", [](CSOAPMessage& m) { return m.AddParameter("B", "", kSoapBase64); }, "<B/>"},
        {"Base64 plain", [](CSOAPMessage& m) { return m.AddParameter("B", "select 1", kSoapBase64); },
         "<B>c2VsZWN0IDE=</B>"},
        {"Base64 hostile", [](CSOAPMessage& m) { return m.AddParameter("B", "a\vb</B>", kSoapBase64); },
         "<B>YQtiPC9CPg==</B>"},
        {"UTF-8 empty", [](CSOAPMessage& m) { return m.AddParameter("U", "", kSoapUTF8); }, "<U/>"},
        {"UTF-8 Latin-1", [](CSOAPMessage& m) { return m.AddParameter("U", "M\xfcller&", kSoapUTF8); },
         "<U>M\xc3\xbcller&amp;</U>"},
        {"UTF-8 already", [](CSOAPMessage& m) { return m.AddParameter("U", "M\xc3\xbcller", kSoapUTF8); },
         "<U>M\xc3\xbcller</U>"},
        {"long -1", [](CSOAPMessage& m) { return m.AddParameter("N", -1L); }, "<N>4294967295</N>"},
        {"long 0", [](CSOAPMessage& m) { return m.AddParameter("N", 0L); }, "<N>0</N>"},
        {"BOOL true", [](CSOAPMessage& m) { return m.AddParameter("O", true); }, "<O>TRUE</O>"},
        {"BOOL false", [](CSOAPMessage& m) { return m.AddParameter("O", false); }, "<O>FALSE</O>"},
        {"char", [](CSOAPMessage& m) { return m.AddParameter("H", 'S'); }, "<H>S</H>"},
        {"char hostile", [](CSOAPMessage& m) { return m.AddParameter("H", '<'); }, "<H>&lt;</H>"},
        {"text without a name", [](CSOAPMessage& m) { return m.AddParameter("", "x", kSoapText); }, "", 1},
        {"BOOL without a name", [](CSOAPMessage& m) { return m.AddParameter(nullptr, true); }, "", 1},
        {"long without a name", [](CSOAPMessage& m) { return m.AddParameter("", 5L); }, "", 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      CSOAPMessage m("http://127.0.0.1:1/soap", "M", 0, 0);
      EXPECT_EQ(c.add(m), c.rc);
      EXPECT_EQ(m.Envelope(), kHead + kBodyOpen + "<M>" + c.element + "</M>" + kTail);
    }
    // Scrambled: the long digit form that DecryptString reverses, never the text.
    CSOAPMessage m("http://127.0.0.1:1/soap", "M", 0, 0);
    ASSERT_EQ(m.AddParameter("P", hostile.c_str(), kSoapScrambled), 0);
    const std::string e = m.Envelope();
    const std::size_t a = e.find("<P>") + 3;
    const std::string digits = e.substr(a, e.find("</P>") - a);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    char plain[QZ_CRYPT_TEXT_SIZE] = "";
    ASSERT_EQ(DecryptString(digits.c_str(), plain), 0u);
    EXPECT_EQ(std::string(plain), hostile);
    // Parsed as the host parses it, every text arrives unchanged.
    CSOAPMessage t("http://127.0.0.1:1/soap", "M", 0, 0);
    t.AddParameter("T", hostile.c_str(), kSoapText);
    // (XML turns CR LF inside CDATA into LF, so the CDATA value holds none.)
    const std::string noCR = "a<b>&\"c\"\n]]>x";
    t.AddParameter("C", noCR.c_str(), kSoapCDATA);
    CXMLUtil xml;
    ASSERT_EQ(xml.InitParser(), 0u);
    ASSERT_EQ(xml.LoadXML(t.Envelope().c_str(), false), 0u);
    auto text = [&](const char* tag) {
      XMLCh* n = xercesc::XMLString::transcode(tag);
      const xercesc::DOMNode* el = xml.GetParser()->getDocument()->getElementsByTagName(n)->item(0);
      xercesc::XMLString::release(&n);
      xercesc::TranscodeToStr tr(el->getTextContent(), "UTF-8");
      return std::string(reinterpret_cast<const char*>(tr.str()), tr.length());
    };
    EXPECT_EQ(text("T"), hostile);
    EXPECT_EQ(text("C"), noCR);
  }),
            0);
}

// A date parameter is the local moment as UTC, under several zones; a
// date result is read in both forms and held as local time.
TEST(SoapMessage, DatesUnderSeveralZones) {
  struct Zone {
    const char* tz;
    const char* midnight;  // 2024-03-01 00:00 local, in UTC
  };
  for (const Zone& z : {Zone{"UTC", "2024/03/01 00:00:00"}, Zone{"America/New_York", "2024/03/01 05:00:00"},
                        Zone{"Asia/Tokyo", "2024/02/29 15:00:00"}, Zone{"Asia/Kolkata", "2024/02/29 18:30:00"}}) {
    SCOPED_TRACE(z.tz);
    EXPECT_EQ(qztest::RunInChild([&] {
                ::setenv("TZ", z.tz, 1);
                ::tzset();
                const double local = static_cast<double>(CUTCOleDateTime(2024, 3, 1, 0, 0, 0));
                CSOAPMessage m("http://127.0.0.1:1/soap", "M", 0, 0);
                m.AddParameter("FromDate", local);
                m.AddParameter("ToDate", 1e12);  // no representable moment
                EXPECT_EQ(m.Envelope(), kHead + kBodyOpen + "<M><FromDate>" + z.midnight + "</FromDate><ToDate></ToDate></M>" + kTail);
                // The same moment read back in both forms.
                std::string dashed = z.midnight;
                for (char& c : dashed)
                  if (c == '/') c = '-';
                httptest::HttpPeer peer([&](const std::string&) {
                  return httptest::Reply{Reply(std::string("<R><A>") + z.midnight + "</A><B> " + dashed +
                                               " </B><C>yesterday</C></R>")};
                });
                CSOAPMessage r(peer.url("/soap").c_str(), "M", 0, 0);
                ASSERT_EQ(r.Send(), 0);
                double a = -1, b = -1, c = -1, d = -1;
                r.GetParameter("A", &a);
                r.GetParameter("B", &b);
                r.GetParameter("C", &c);
                r.GetParameter("Missing", &d);
                EXPECT_DOUBLE_EQ(a, local);
                EXPECT_DOUBLE_EQ(b, local);
                EXPECT_EQ(c, 0);
                EXPECT_EQ(d, 0);
              }),
              0);
  }
}

// A MIME request with a file part and a file list with a gap: the
// multipart body, its entry point the envelope, the files as gzip parts
// after it in the order added, numbered by their place in the list.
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
  const std::string partHead = "\r\n\r\n--" + b +
                               "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Transfer-Encoding: binary\r\n"
                               "Content-ID: <";
  const std::string body = BodyOf(peer.requests()[0]);
  const std::string envelope =
      "MIME-Version: 1.0 \r\nContent-Type: Multipart/Related; boundary=" + b +
      "; type=text/xml; start=\"<MIMEENTRYPOINT>\"\r\nContent-Description: Corvane MIME SOAP Message" + partHead +
      "MIMEENTRYPOINT>\r\n\r\n" + kHead + kBodyOpen +
      "<TavikCompleteWorkitem><SignFilePath href=\"cid:SignFilePath\"/>"
      "<AttachFiles><MIMEFile href=\"cid:AttachFiles1\"/><MIMEFile href=\"cid:AttachFiles3\"/></AttachFiles>"
      "<NoFile/></TavikCompleteWorkitem>" + kTail;
  ASSERT_EQ(body.substr(0, envelope.size()), envelope);
  // The parts: header, gzip bytes; then the closing boundary.
  std::vector<std::pair<std::string, std::string>> parts;
  std::size_t at = envelope.size();
  while (body.compare(at, partHead.size(), partHead) == 0) {
    const std::size_t idEnd = body.find(">\r\n\r\n", at + partHead.size());
    ASSERT_NE(idEnd, std::string::npos);
    const std::string id = body.substr(at + partHead.size(), idEnd - at - partHead.size());
    const std::size_t next = body.find("\r\n\r\n--" + b, idEnd + 5);
    ASSERT_NE(next, std::string::npos);
    parts.emplace_back(id, Gunzip(body.substr(idEnd + 5, next - idEnd - 5)));
    at = next;
  }
  EXPECT_EQ(body.substr(at), "\r\n\r\n--" + b + "--");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"SignFilePath", "alpha"}, {"AttachFiles1", "bravo"}, {"AttachFiles3", "alpha"}};
  EXPECT_EQ(parts, expected);
  const std::string request = peer.requests()[0];
  EXPECT_NE(request.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  // The compressed copies went with Send; a second Send carries no part.
  ASSERT_EQ(m.Send(), 0);
  EXPECT_EQ(peer.requests()[1].find("AttachFiles1>"), std::string::npos);
  // A file that cannot be read fails the message: nothing is posted.
  CSOAPMessage missing(peer.url("/soap").c_str(), "TavikX", 1, 0);
  EXPECT_EQ(missing.AddParameter("F", dir.file("none.txt").c_str(), kSoapFile), WT_FILE_OPEN_FAILED);
  EXPECT_EQ(missing.Send(), WT_FILE_OPEN_FAILED);
  EXPECT_EQ(peer.requests().size(), 2u);
}

// The HTTP request line and headers, with and without a proxy and server
// authorisation; server credentials only over https.
TEST(SoapMessage, HttpRequestHeadersInGoldenBytes) {
  EXPECT_EQ(qztest::RunInChild([] {
    httptest::HttpPeer peer([](const std::string&) { return httptest::Reply{Reply("<R/>")}; });
    auto head = [&](std::size_t i) {
      const std::string r = peer.requests().at(i);
      return r.substr(0, r.find("\r\n\r\n") + 4);
    };
    const std::string url = peer.url("/soap");
    const std::string host = url.substr(7, url.find("/soap") - 7);
    auto send = [&](const std::string& to) {
      CSOAPMessage m(to.c_str(), "TavikX", 0, 0);
      return m.Send();
    };
    ASSERT_EQ(send(url), 0);
    const std::string length = std::to_string(kHead.size() + kBodyOpen.size() + 17 + kTail.size());
    EXPECT_EQ(head(0), "POST /soap HTTP/1.0\r\nHost: " + host + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                           length + "\r\nSOAPAction: \"\"\r\n\r\n");
    // Server credentials with an http address: left out.
    SetServerAuthorization("srv-user", "srv-secret");
    ASSERT_EQ(send(url), 0);
    EXPECT_EQ(head(1), head(0));
    // Through a proxy, with proxy credentials.
    SetServerAuthorization("", "");
    SetProxyServer("127.0.0.1");
    SetProxyPort(static_cast<long>(peer.port()));
    SetProxyAuthorization("px", "px-pw");
    ASSERT_EQ(send("http://soap.example:8080/api"), 0);
    EXPECT_EQ(head(2), "POST http://soap.example:8080/api HTTP/1.0\r\nHost: soap.example:8080\r\nContent-Type: "
                       "text/xml\r\nContent-Length: " + length +
                           "\r\nProxy-Authorization: Basic cHg6cHgtcHc=\r\nSOAPAction: \"\"\r\n\r\n");
    SetProxyServer("");
    SetProxyAuthorization("", "");
  }),
            0);
  // Over verified TLS the server credentials go as Basic authorisation.
  EXPECT_EQ(qztest::RunInChild([] {
    httptest::TestPki pki;
    qztest::TempDir dir;
    qztest::WriteFile(dir.file("ca.pem"), pki.CaPem());
    ::setenv("SSL_CERT_FILE", dir.file("ca.pem").c_str(), 1);
    SSL_CTX* good = pki.ServerContext("localhost");
    {
      httptest::HttpPeer peer([](const std::string&) { return httptest::Reply{Reply("<R/>")}; }, good);
      SetServerAuthorization("srv-user", "srv-secret");
      CSOAPMessage m(peer.url("/soap", "localhost", "https").c_str(), "TavikX", 0, 0);
      ASSERT_EQ(m.Send(), 0);
      ASSERT_EQ(peer.requests().size(), 1u);
      EXPECT_NE(peer.requests()[0].find("\r\nAuthorization: Basic c3J2LXVzZXI6c3J2LXNlY3JldA==\r\n"), std::string::npos);
    }
    SSL_CTX_free(good);
  }),
            0);
}

// Replies read under each kind: plain and MIME, with and without faults,
// parts, a part that does not uncompress; texts, numbers, BOOLs, files.
TEST(SoapMessage, RepliesReadUnderEachKind) {
  char userDir[256];
  ASSERT_GT(_GetTempPath(sizeof userDir, userDir), 0);
  const auto lock = qztest::LockUserLogs();
  std::vector<std::string> made;
  for (const char* f : {"/qzsa.log", "/qzsa-error.log"}) {
    const std::string path = std::string(userDir) + f;
    if (access(path.c_str(), F_OK) != 0) {
      qztest::WriteFile(path, "");
      made.push_back(path);
    }
  }
  EXPECT_EQ(qztest::RunInChild([] {
    std::string next;
    httptest::HttpPeer peer([&](const std::string&) { return httptest::Reply{next}; });
    const std::string url = peer.url("/soap");
    const std::string b = QZ_WT_MIME_BOUNDARY;
    const auto mime = &MimeFilesReply;
    auto text = [](CSOAPMessage& m, const char* name) {
      char* v = nullptr;
      m.GetParameter(name, &v, kSoapText);
      std::string s = v != nullptr ? std::string("[") + v + "]" : "<none>";
      VyFree(v);
      return s;
    };

    // Plain, no fault: every result form.
    next = Reply("<R><A>  <![CDATA[x y]]>  </A><B></B><C/><N> 42 </N><M>-7</M><T>true</T><F>TRUE1</F>"
                 "<E>&lt;X a=&quot;1&quot;&gt;&amp;</E><Inner><A>deep</A></Inner>"
                 "<Q><![CDATA[a]]]]><![CDATA[>b]]></Q></R>");
    {
      CSOAPMessage m(url.c_str(), "M", 0, 0);
      ASSERT_EQ(m.Send(), 0);
      EXPECT_EQ(m.GetErrorCode(), 0);
      EXPECT_EQ(text(m, "A"), "[x y]");
      EXPECT_EQ(text(m, "B"), "[]");
      EXPECT_EQ(text(m, "C"), "[]");
      EXPECT_EQ(text(m, "Absent"), "<none>");
      EXPECT_EQ(text(m, "E"), "[<X a=\"1\">&]");
      EXPECT_EQ(text(m, "Q"), "[a]]>b]");
      long n = -1, mm = -1, absent = -1;
      m.GetParameter("N", &n);
      m.GetParameter("M", &mm);
      m.GetParameter("Absent", &absent);
      EXPECT_EQ(n, 42);
      EXPECT_EQ(mm, -7);
      EXPECT_EQ(absent, 0);
      bool t = false, f = true, none = true;
      m.GetParameter("T", &t);
      m.GetParameter("F", &f);
      m.GetParameter("Absent", &none);
      EXPECT_TRUE(t);
      EXPECT_FALSE(f);
      EXPECT_FALSE(none);
      char* out = nullptr;
      EXPECT_EQ(m.GetParameter("", &out, kSoapText), 1);
      EXPECT_EQ(m.GetParameter("A", &out, kSoapFile), 1) << "no reference";
      EXPECT_EQ(out, nullptr);
    }
    // Plain with a fault: Send 0, the code, the values readable.
    next = Reply("<R><SessionInfoXML>s</SessionInfoXML></R><SOAP-ENV:Fault><faultcode>3101</faultcode>"
                 "<faultstring>secret-in-reply</faultstring></SOAP-ENV:Fault>");
    {
      CSOAPMessage m(url.c_str(), "M", 0, 0);
      ASSERT_EQ(m.Send(), 0);
      EXPECT_EQ(m.GetErrorCode(), 3101);
      EXPECT_EQ(text(m, "SessionInfoXML"), "[s]");
    }
    // The fault is logged with its code and method only, never with the reply.
    {
      char logDir[256];
      ASSERT_GT(_GetTempPath(sizeof logDir, logDir), 0);
      for (const char* f : {"/qzsa.log", "/qzsa-error.log"})
        EXPECT_EQ(qztest::ReadFile(std::string(logDir) + f).find("secret-in-reply"), std::string::npos) << f;
    }
    // MIME with parts: file and file-list results, a list naming a missing part.
    next = mime("<R><F href=\"cid:F\"/><L><MIMEFile href=\"cid:L1\"/><MIMEFile href=\"cid:L2\"/></L>"
                "<Bad><MIMEFile href=\"cid:L1\"/><MIMEFile href=\"cid:Gone\"/></Bad><G href=\"cid:Gone\"/></R>",
                {{"F", Gzip("file-f")}, {"L1", Gzip("file-l1")}, {"L2", Gzip("")}});
    {
      CSOAPMessage m(url.c_str(), "M", 0, 1);
      ASSERT_EQ(m.Send(), 0);
      EXPECT_EQ(m.GetErrorCode(), 0);
      EXPECT_EQ(m.GetMIMEPartCount(), 3);
      char* f = nullptr;
      ASSERT_EQ(m.GetParameter("F", &f, kSoapFile), 0);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(qztest::ReadFile(f), "file-f");
      char tmp[256];
      ASSERT_GT(_GetTempPath(sizeof tmp, tmp), 0);
      EXPECT_EQ(std::string(f).rfind(tmp, 0), 0u) << "a client temporary name: " << f;
      EXPECT_EQ(std::string(f).find("/F"), std::string::npos) << "the content id chose no path";
      char* l = nullptr;
      ASSERT_EQ(m.GetParameter("L", &l, kSoapFiles), 0);
      std::vector<std::string> paths;
      ASSERT_TRUE(SOAPFilePaths(l, &paths));
      ASSERT_EQ(paths.size(), 2u);
      EXPECT_EQ(qztest::ReadFile(paths[0]), "file-l1");
      EXPECT_EQ(qztest::ReadFile(paths[1]), "");
      char* bad = nullptr;
      EXPECT_EQ(m.GetParameter("Bad", &bad, kSoapFiles), WT_MIME_INVALID_PART_ID);
      ASSERT_TRUE(SOAPFilePaths(bad, &paths));
      EXPECT_EQ(paths.size(), 1u) << "the list built so far, closed";
      char* g = reinterpret_cast<char*>(&m);
      EXPECT_EQ(m.GetParameter("G", &g, kSoapFile), WT_MIME_INVALID_PART_ID);
      EXPECT_EQ(g, reinterpret_cast<char*>(&m)) << "untouched";
      char* absent = reinterpret_cast<char*>(&m);
      EXPECT_EQ(m.GetParameter("Absent", &absent, kSoapFiles), 0);
      EXPECT_EQ(absent, reinterpret_cast<char*>(&m)) << "untouched";
      for (char* p : {f, l, bad}) VyFree(p);
      // The received parts stay and are the caller's.
      EXPECT_EQ(access(paths[0].c_str(), F_OK), 0);
    }
    // MIME with a fault in the envelope: the code from Send, nothing readable (also for 0).
    for (const char* code : {"6007", "0"}) {
      SCOPED_TRACE(code);
      next = mime(std::string("<R><V>9</V></R><SOAP-ENV:Fault><faultcode>") + code + "</faultcode></SOAP-ENV:Fault>", {});
      CSOAPMessage m(url.c_str(), "M", 0, 1);
      EXPECT_EQ(m.Send(), std::atol(code));
      EXPECT_EQ(m.GetErrorCode(), std::atol(code));
      EXPECT_EQ(text(m, "V"), "<none>");
      long v = -1;
      m.GetParameter("V", &v);
      EXPECT_EQ(v, 0);
    }
    // MIME without the envelope part, and with a part that does not uncompress.
    next = "HTTP/1.0 200 OK\r\nContent-Type: Multipart/Related\r\n\r\nMIME-Version: 1.0\r\nContent-Type: "
           "Multipart/Related; boundary=" + b + "; type=text/xml\r\n\r\n--" + b + "--\r\n";
    {
      CSOAPMessage m(url.c_str(), "M", 0, 1);
      EXPECT_NE(m.Send(), 0);
    }
    next = mime("<R/>", {{"F", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "broken deflate"}});
    {
      CSOAPMessage m(url.c_str(), "M", 0, 1);
      EXPECT_EQ(m.Send(), QZ_UNCOMPRESS_FAILED);
    }
  }),
            0);
  for (const std::string& path : made) ::unlink(path.c_str());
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

// The client temporary files a request leaves ("_qzsoap" copies).
std::set<std::string> RequestCopies() {
  char dir[256];
  std::set<std::string> out;
  if (_GetTempPath(sizeof dir, dir) <= 0) return out;
  DIR* d = ::opendir(dir);
  if (d == nullptr) return out;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("_qzsoap", 0) == 0) out.insert(name);
  }
  ::closedir(d);
  return out;
}

// The rows' own steps against a peer answering by method: query handles
// in and out, the user settings file of the web logins, the decoded
// ticket, both system settings forms and their refusals, the XML of the
// users file form, reason numbers, variable files, letters, dates, BOOLs,
// file lists; no request copy is left behind.
TEST(SoapSession, RowStepsAgainstAPeer) {
  EXPECT_EQ(qztest::RunInChild([] {
  KeyFile keys;
  qztest::TempDir dir;
  ::setenv("HOME", dir.path().c_str(), 1);
  std::map<std::string, std::string> answer;  // method -> reply
  httptest::HttpPeer peer([&](const std::string& request) {
    for (const auto& [method, reply] : answer)
      if (request.find("<" + method + ">") != std::string::npos) return httptest::Reply{reply};
    return httptest::Reply{Reply("<R/>")};
  });
  SetURI(peer.url("/soap").c_str());
  const std::set<std::string> copiesBefore = RequestCopies();
  CQZSessionSOAP soap;
  // The file parts go gzipped, as the server sends them.
  auto mime = [](const std::string& inner, std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [id, bytes] : files) bytes = Gzip(bytes);
    return MimeFilesReply(inner, files);
  };
  auto last = [&] { return peer.requests().back(); };
  auto take = [](char*& p) {
    std::string s = p != nullptr ? p : "<none>";
    VyFree(p);
    p = nullptr;
    return s;
  };

  // Paged lists: the handle's text goes out and is replaced by the reply's, or by none.
  answer["TavikGetWorkitemsEx"] = Reply("<R><QueryHandle>h2</QueryHandle><TotalPageCount>3</TotalPageCount>"
                                        "<CurrentRecordCount>10</CurrentRecordCount><ResultXML>&lt;RS/&gt;</ResultXML></R>");
  // The caller's copy of its handle, replaced (and released) by the reply's.
  char* handle = static_cast<char*>(VyMalloc(3));
  std::memcpy(handle, "h1", 3);
  long pages = 0, records = 0;
  char* result = nullptr;
  ASSERT_EQ(soap.GetWorkitemsEx("<S/>", "<F/>", &handle, 10, 2, &pages, &records, &result), 0);
  EXPECT_NE(last().find("<FilterXML><![CDATA[<F/>]]></FilterXML><QueryHandle>h1</QueryHandle><ItemCountInPage>10"
                        "</ItemCountInPage><RequestPageIndex>2</RequestPageIndex>"),
            std::string::npos);
  EXPECT_EQ(take(handle), "h2");
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(records, 10);
  EXPECT_EQ(take(result), "<RS/>");
  answer["TavikGetWorkitemsEx"] = Reply("<R><TotalPageCount>1</TotalPageCount></R>");
  ASSERT_EQ(soap.GetWorkitemsEx("<S/>", "<F/>", &handle, 10, 1, &pages, &records, &result), 0);
  EXPECT_NE(last().find("<QueryHandle/>"), std::string::npos);
  EXPECT_EQ(handle, nullptr) << "a reply without a handle leaves none";
  // The users file form: the XML into a client temporary file, its path returned.
  answer["TavikGetUsersEx"] = Reply("<R><QueryHandle>u1</QueryHandle><ResultXML>&lt;QZUsers/&gt;</ResultXML></R>");
  ASSERT_EQ(soap.GetUsersExFile("<S/>", "<F/>", &handle, 5, 1, true, &pages, &records, &result), 0);
  EXPECT_NE(last().find("<RequestXML>TRUE</RequestXML>"), std::string::npos);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(qztest::ReadFile(result), "<QZUsers/>");
  ::unlink(result);
  take(result);
  take(handle);

  // The web login over MIME: session, user id, the received settings file, stored for the user.
  answer["TavikLoginWebMIME"] = mime("<R><SessionInfoXML>&lt;S/&gt;</SessionInfoXML><UserID>QZLM000007</UserID>"
                                     "<UserINIFilePath href=\"cid:UserINIFilePath\"/></R>",
                                     {{"UserINIFilePath", "[User]\nx=1\n"}});
  char *s = nullptr, *user = nullptr, *ini = nullptr, *sys = reinterpret_cast<char*>(&soap);
  ASSERT_EQ(soap.LoginWebMIME("127.0.0.1", 1, "10.0.0.9", "ann", "web-secret", true, &s, &user, &ini, &sys), 0);
  EXPECT_EQ(last().find("web-secret"), std::string::npos) << "the password travels scrambled";
  EXPECT_NE(last().find("<ForceLogin>TRUE</ForceLogin>"), std::string::npos);
  EXPECT_EQ(take(s), "<S/>");
  EXPECT_EQ(take(user), "QZLM000007");
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(qztest::ReadFile(ini), "[User]\nx=1\n") << "the received file stays";
  EXPECT_EQ(sys, reinterpret_cast<char*>(&soap)) << "the system settings output is not set";
  char stored[257] = "";
  GetClientSettingsFileName(eUserIni_File, "127.0.0.1", 1, "QZLM000007", stored);
  EXPECT_EQ(qztest::ReadFile(stored), "[User]\nx=1\n");
  ::unlink(ini);
  take(ini);
  // A reply naming a user id that is a path stores nothing.
  answer["TavikLoginWebMIME"] = mime("<R><SessionInfoXML>x</SessionInfoXML><UserID>../evil</UserID>"
                                     "<UserINIFilePath href=\"cid:U\"/></R>", {{"U", "bad"}});
  ASSERT_EQ(soap.LoginWeb("127.0.0.1", 1, "10.0.0.9", "ann", "pw", false, &s), 0);
  EXPECT_EQ(take(s), "x");
  EXPECT_NE(last().find("<ForceLogin>FALSE</ForceLogin>"), std::string::npos);
  EXPECT_NE(access((dir.path() + "/evil.ini").c_str(), F_OK), 0);

  // The Kerberos ticket: decoded into a buffer, its length the decoded bytes; a fault leaves both.
  answer["TavikGetKerberosTicket"] = Reply("<R><KerberosTicket>AAECA/8=</KerberosTicket>"
                                           "<KerberosTicketLength>99</KerberosTicketLength></R>");
  char* ticket = nullptr;
  long length = 0;
  ASSERT_EQ(soap.GetKerberosSSOTicket("127.0.0.1", 1, "HTTP/web@REALM", &ticket, &length), 0);
  ASSERT_EQ(length, 5);
  EXPECT_EQ(std::string(ticket, 5), std::string("\x00\x01\x02\x03\xff", 5));
  VyFree(ticket);
  ticket = nullptr;
  length = -1;
  answer["TavikGetKerberosTicket"] = Reply("<R><KerberosTicket>AAEC</KerberosTicket></R><SOAP-ENV:Fault><faultcode>"
                                           "3117</faultcode></SOAP-ENV:Fault>");
  EXPECT_EQ(soap.GetKerberosSSOTicket("127.0.0.1", 1, "p", &ticket, &length), 3117);
  EXPECT_EQ(ticket, nullptr);
  EXPECT_EQ(length, -1);

  // System settings by user id: refused ids send nothing; both files stored.
  const std::size_t sent = peer.requests().size();
  char *u = nullptr, *y = nullptr;
  for (const char* bad : {"", "QZLM0000001", "a/b", "a\\b", "..", "x..y"})
    EXPECT_EQ(soap.GetSystemFilePathEx(bad, &u, &y), E_INVALIDARGUMENT) << bad;
  EXPECT_EQ(soap.GetSystemFilePathEx(nullptr, &u, &y), E_INVALIDARGUMENT);
  EXPECT_EQ(peer.requests().size(), sent);
  answer["TavikGetSystemFilePathEx"] = mime("<R><UserIniFilePath href=\"cid:a\"/><SystemIniFilePath href=\"cid:b\"/></R>",
                                            {{"a", "user-ini"}, {"b", "system-ini"}});
  ASSERT_EQ(soap.GetSystemFilePathEx("QZLM000008", &u, &y), 0);
  EXPECT_NE(last().find("<TavikGetSystemFilePathEx><UserID>QZLM000008</UserID></TavikGetSystemFilePathEx>"),
            std::string::npos);
  EXPECT_EQ(qztest::ReadFile(u), "user-ini");
  EXPECT_EQ(qztest::ReadFile(y), "system-ini");
  // No session names a server: the copies are those of the server reached last.
  char lastHost[256] = "";
  ULONG lastPort = 0;
  CCapi::GetLastServer(lastHost, sizeof lastHost, &lastPort);
  GetClientSettingsFileName(eUserIni_File, lastHost, lastPort, "QZLM000008", stored);
  EXPECT_EQ(qztest::ReadFile(stored), "user-ini");
  GetClientSettingsFileName(eSysIni_File, lastHost, lastPort, "QZLM000008", stored);
  EXPECT_EQ(qztest::ReadFile(stored), "system-ini");
  ::unlink(u);
  ::unlink(y);
  take(u);
  take(y);
  // By session: the session's user, the stored paths returned, the received files removed.
  EXPECT_EQ(soap.GetSystemFilePath("", &u, &y), E_INVALIDSESSIONINFO);
  answer["TavikDownloadSystemFiles"] = mime("<R><UserIniFilePath href=\"cid:a\"/></R>", {{"a", "user-ini-2"}});
  ASSERT_EQ(soap.GetSystemFilePath("<SESSIONINFO KEY=\"k\" USERID=\"QZLM000009\" IP=\"10.0.0.5\" PORT=\"7201\"/>", &u, &y),
            0);
  GetClientSettingsFileName(eUserIni_File, "10.0.0.5", 7201, "QZLM000009", stored);
  EXPECT_EQ(take(u), stored);
  EXPECT_EQ(qztest::ReadFile(stored), "user-ini-2");
  EXPECT_EQ(y, nullptr) << "a file that did not arrive";

  // Check-outs: the reason number is the fault code.
  for (long code : {0L, 4030L}) {
    answer["TavikCheckOutOrg"] = Reply(code == 0 ? "<R/>" : "<R/><SOAP-ENV:Fault><faultcode>4030</faultcode></SOAP-ENV:Fault>");
    long reason = -1;
    char* rs = nullptr;
    EXPECT_EQ(soap.CheckOutOrg("<S/>", true, "D01", &rs, &reason), code);
    EXPECT_EQ(reason, code);
    EXPECT_EQ(rs, nullptr);
  }
  answer["TavikCheckOutUserGroup"] = Reply("<R><ResultXML>&lt;QZUserGroups/&gt;</ResultXML></R><SOAP-ENV:Fault>"
                                           "<faultcode>4030</faultcode></SOAP-ENV:Fault>");
  long reason = 0;
  EXPECT_EQ(soap.CheckOutUserGroup("<S/>", "S1", "G1", "USERGROUP", false, &result, &reason), 4030);
  EXPECT_EQ(reason, 4030);
  EXPECT_EQ(take(result), "<QZUserGroups/>");

  // Letters, dates, BOOLs.
  ASSERT_EQ(soap.ChangeProcessState("<S/>", "S1", 7, 'S'), 0);
  EXPECT_NE(last().find("<ProcessID>7</ProcessID><ProcessState>S</ProcessState></TavikChangeProcessState>"),
            std::string::npos);
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  const double from = static_cast<double>(CUTCOleDateTime(2024, 3, 1, 0, 0, 0));
  ASSERT_EQ(soap.GetCalendars("<S/>", from, 0.0, &result), 0);
  EXPECT_NE(last().find("<FromDate>2024/02/29 15:00:00</FromDate>"), std::string::npos);
  answer["TavikGetCurrentServerTime"] = Reply("<R><CurrentServerTime>2024-02-29 15:00:00</CurrentServerTime></R>");
  double now = 0;
  ASSERT_EQ(soap.GetCurrentServerTime("<S/>", &now), 0);
  EXPECT_DOUBLE_EQ(now, from);
  answer["TavikIsFeatureEnabled"] = Reply("<R><Enabled>true</Enabled></R>");
  bool enabled = false;
  ASSERT_EQ(soap.IsFeatureEnabled("<S/>", "127.0.0.1", 1, "ann", "PKI", &enabled), 0);
  EXPECT_TRUE(enabled);

  // Variable files: the flag chooses the received file or an empty text.
  answer["TavikGetRelevantDataFileWithScope"] = mime("<R><ExistFileFlag>0</ExistFileFlag></R>", {});
  ASSERT_EQ(soap.GetRelevantDataFileWithScope("<S/>", "S1", 7, "I", "v", "1", &result), 0);
  EXPECT_EQ(take(result), "");
  answer["TavikGetGlobalRelevantDataFile"] =
      mime("<R><ExistFileFlag>1</ExistFileFlag><DataFilePath href=\"cid:d\"/></R>", {{"d", "variable-bytes"}});
  ASSERT_EQ(soap.GetGlobalRelevantDataFile("<S/>", "S1", "v", "1", &result), 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(qztest::ReadFile(result), "variable-bytes");
  ::unlink(result);
  take(result);

  // Applications: the text form and the file-list form.
  answer["TavikDownloadApplication"] = Reply("<R><FilePath>/srv/app1.fom</FilePath><CheckOutUserID>bob</CheckOutUserID></R>");
  char* holder = nullptr;
  ASSERT_EQ(soap.DownloadApplication("<S/>", "S1", 7, 1, 1, 1, 3, 0, 'R', 'F', 'O', 0, false, true, ".fom", &result,
                                     &holder), 0);
  EXPECT_NE(last().find("<State>R</State><Type>F</Type><InitOption>O</InitOption>"), std::string::npos);
  EXPECT_EQ(take(result), "/srv/app1.fom");
  EXPECT_EQ(take(holder), "bob");
  answer["TavikDownloadApplicationEx"] = mime("<R><FilePath><MIMEFile href=\"cid:FilePath1\"/></FilePath></R>",
                                              {{"FilePath1", "form"}});
  ASSERT_EQ(soap.DownloadApplicationEx("<S/>", "S1", 7, 1, 1, 1, 3, 0, 'R', 'F', 'O', 0, false, false, ".fom",
                                       &result, &holder), 0);
  std::vector<std::string> paths;
  ASSERT_TRUE(SOAPFilePaths(result, &paths));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(qztest::ReadFile(paths[0]), "form");
  ::unlink(paths[0].c_str());
  take(result);
  EXPECT_EQ(holder, nullptr);

  // A MIME request with two variable files and no attachment files.
  qztest::WriteFile(dir.file("v1"), "one");
  qztest::WriteFile(dir.file("v2"), "two");
  const std::string vars = "<FILES><FILE PATH=\"" + dir.file("v1") + "\"/><FILE PATH=\"" + dir.file("v2") + "\"/></FILES>";
  long pid = 0;
  ASSERT_EQ(soap.CreateProcessInstance("<S/>", "S1", 3, "p", "d", true, false, 0, 0, false, true, false, "", "",
                                       "<V/>", vars.c_str(), "", "", &pid, &result), 0);
  EXPECT_NE(last().find("<VariableFileNames><MIMEFile href=\"cid:VariableFileNames1\"/><MIMEFile href=\"cid:"
                        "VariableFileNames2\"/></VariableFileNames><AttachXML/><AttachFileNames/>"),
            std::string::npos);
  EXPECT_NE(last().find("Content-ID: <VariableFileNames2>"), std::string::npos);
  EXPECT_NE(last().find("<Urgent>TRUE</Urgent><UsePassword>FALSE</UsePassword>"), std::string::npos);
  // A file that cannot be read: nothing posted.
  const std::size_t before = peer.requests().size();
  EXPECT_EQ(soap.AddAppDefinition("<S/>", "<RS/>", dir.file("missing").c_str(), "", &pid), WT_FILE_OPEN_FAILED);
  EXPECT_EQ(peer.requests().size(), before);
  EXPECT_EQ(RequestCopies(), copiesBefore) << "no request copy is left behind";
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
              qztest::UserLogMark userLog;
              ASSERT_NO_FATAL_FAILURE(qztest::MarkUserLog("qzsa.log", &userLog));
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
              const std::string lines = qztest::ReadFile(userLog.path).substr(userLog.from);
              EXPECT_NE(lines.find("protocol=3, Login(127.0.0.1) = 19990"),
                        std::string::npos)
                  << lines;
              EXPECT_NE(lines.find("protocol=1, Logout(<SESSIONINFO KEY=\"NOT NULL\" USERID=\"QZLM000001\""),
                        std::string::npos)
                  << lines;
              EXPECT_NE(lines.find(") = 19851"), std::string::npos) << lines;
              EXPECT_NE(lines.find("Logout(NULL) = 19852"), std::string::npos) << lines;
              EXPECT_EQ(lines.find("secret-key-1"), std::string::npos) << lines;
              EXPECT_EQ(lines.find("pw-secret"), std::string::npos) << lines;
              if (userLog.made) unlink(userLog.path.c_str());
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
              // Only the lines written from here on count: an older line of
              // another process may carry a thread id the kernel gave again.
              qztest::UserLogMark userLog;
              ASSERT_NO_FATAL_FAILURE(qztest::MarkUserLog("qzsa.log", &userLog));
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
              const std::string text = qztest::ReadFile(userLog.path);
              const std::string written = text.size() >= userLog.from ? text.substr(userLog.from) : text;
              for (const std::string& line : SplitLines(written)) {
                const unsigned long tid = std::strtoul(line.c_str(), nullptr, 10);
                if (ours.count(tid) == 0) continue;
                if (line.find("--------------- start --------------") != std::string::npos) ++banners;
                if (line.find("protocol: 1 for tcp, 2 for soap") != std::string::npos) ++protocolLines;
              }
              EXPECT_EQ(banners, 1);
              EXPECT_EQ(protocolLines, 1);
              if (userLog.made) unlink(userLog.path.c_str());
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
// the port, the login id, the password enciphered under the installation's
// key (the 48 digits of "pw" under the test's key), the mode, type 'X' and
// the record set "QZUsers"; a refused login leaves the empty session result.
TEST(SessionTCP, LoginRequestInGoldenBytes) {
  // In a child: the failed login writes its error line, and the line
  // writers decide once per process whether their files exist.
  EXPECT_EQ(qztest::RunInChild([] {
  KeyFile key;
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
  const std::string items = PeerStr("127.0.0.1") + PeerU32(peer.port()) + PeerStr("qzcc_ann") +
                            PeerStr("241183206222133219212119098033231213078116094175") + PeerU32(1) + PeerU32('X') +
                            PeerStr("QZUsers");
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex("10100" + PeerU32(static_cast<std::uint32_t>(items.size() + 4)) +
                                                   PeerU32(1) + items));
  }),
            0);
}

}  // namespace

namespace {

// Every request that carries a password or another secret, as the peer
// records it: the secret never stands in it, its enciphered digits do (the
// command layer sends them as they come); a SPNEGO identity goes as its
// login id, the character 11 and the enciphered password, byte for byte;
// a SPNEGO identity without the character 11 and another category's
// identity go unchanged.
TEST(SessionTCP, EverySecretGoesEnciphered) {
  EXPECT_EQ(qztest::RunInChild([] {
  KeyFile key;
  using qztest::PeerStr;
  using qztest::PeerU32;
  const auto enc = [](const char* secret) {
    char t[QZ_CRYPT_TEXT_SIZE] = "";
    EXPECT_EQ(EncryptLongString(secret, t), 0u);
    return std::string(t);
  };
  struct Case {
    const char* what;
    const char* command;
    std::vector<std::string> secrets;  // what the request must not hold
    std::string carried;               // what it must hold
    std::function<long(const std::string& session, std::uint32_t port, char** out)> call;
  };
  const std::vector<Case> cases = {
      {"desktop login", "10100", {"pw-desk-1"}, PeerStr(enc("pw-desk-1")),
       [](const std::string&, std::uint32_t port, char** out) {
         CQZSessionTCP tcp;
         return tcp.Login("127.0.0.1", port, "qzcc_ann", "pw-desk-1", false, out);
       }},
      {"web login", "10131", {"pw-web-1"}, PeerStr(enc("pw-web-1")),
       [](const std::string&, std::uint32_t port, char** out) {
         CQZSessionTCP tcp;
         return tcp.LoginWeb("127.0.0.1", port, "10.0.0.1", "qzcc_ann", "pw-web-1", false, out);
       }},
      {"device login", "10135", {"pw-dev-1"}, PeerStr(enc("pw-dev-1")) + PeerStr("TABLET"),
       [](const std::string&, std::uint32_t port, char** out) {
         CQZSessionTCP tcp;
         return tcp.LoginWebDevice("127.0.0.1", port, "10.0.0.1", "qzcc_ann", "pw-dev-1", "TABLET", false, out);
       }},
      {"web login with files", "10131", {"pw-mime-1"}, PeerStr(enc("pw-mime-1")),
       [](const std::string&, std::uint32_t port, char** out) {
         CQZSessionTCP tcp;
         char *user = nullptr, *ini = nullptr, *sys = nullptr;
         const long rc = tcp.LoginWebMIME("127.0.0.1", port, "10.0.0.1", "qzcc_ann", "pw-mime-1", false, out, &user,
                                          &ini, &sys);
         VyFree(user);
         VyFree(ini);
         VyFree(sys);
         return rc;
       }},
      {"SPNEGO identity", "10133", {"pw-sso-1"},
       PeerStr("SPNEGO") + PeerStr(std::string("u1\v") + "251031068007037126234179242209102108168086113218"),
       [](const std::string&, std::uint32_t port, char** out) {
         CQZSessionTCP tcp;
         return tcp.LoginBySSO("127.0.0.1", port, "10.0.0.1", "SPNEGO", "u1\vpw-sso-1", false, out);
       }},
      {"SPNEGO identity split at its first character 11", "10133", {"pw\vtail"},
       PeerStr("spnego") + PeerStr("u1\v" + enc("pw\vtail")),
       [](const std::string&, std::uint32_t port, char** out) {
         CQZSessionTCP tcp;
         return tcp.LoginBySSO("127.0.0.1", port, "10.0.0.1", "spnego", "u1\vpw\vtail", false, out);
       }},
      {"SPNEGO identity without a password part", "10133", {}, PeerStr("SPNEGO") + PeerStr("u1-only"),
       [](const std::string&, std::uint32_t port, char** out) {
         CQZSessionTCP tcp;
         return tcp.LoginBySSO("127.0.0.1", port, "10.0.0.1", "SPNEGO", "u1-only", false, out);
       }},
      {"NT identity", "10133", {}, PeerStr("NT") + PeerStr("D\\u\vx"),
       [](const std::string&, std::uint32_t port, char** out) {
         CQZSessionTCP tcp;
         return tcp.LoginBySSO("127.0.0.1", port, "10.0.0.1", "NT", "D\\u\vx", false, out);
       }},
      {"password check", "10103", {"pw-check-1"}, PeerStr(enc("pw-check-1")),
       [](const std::string& session, std::uint32_t, char**) {
         CQZSessionTCP tcp;
         return tcp.CheckUserPassword(session.c_str(), "pw-check-1");
       }},
      // Sent to the server reached last: the password check's.
      {"password change", "10110", {"pw-old-1", "pw-new-1"}, PeerStr(enc("pw-old-1")) + PeerStr(enc("pw-new-1")),
       [](const std::string&, std::uint32_t, char**) {
         CQZSessionTCP tcp;
         return tcp.ChangePassword("qzcc_ann", "pw-old-1", "pw-new-1");
       }},
      {"LDAP synchronisation", "55900", {"pw-dn-1"}, PeerStr(enc("pw-dn-1")),
       [](const std::string& session, std::uint32_t, char**) {
         CQZSessionTCP tcp;
         return tcp.SynchronizeLDAP(session.c_str(), "PKG1", "pw-dn-1");
       }},
      {"LDAP objects", "55906", {"pw-bind-1"}, PeerStr(enc("pw-bind-1")),
       [](const std::string& session, std::uint32_t, char** out) {
         CQZSessionTCP tcp;
         return tcp.GetLDAPObjects(session.c_str(), "ldap.example", 389, "cn=admin", "pw-bind-1", "dc=x", out);
       }},
      {"document-management login", "55801", {"pw-edms-old", "pw-edms-new"},
       PeerStr(enc("pw-edms-old")) + PeerStr(enc("pw-edms-new")),
       [](const std::string& session, std::uint32_t, char**) {
         CQZSessionTCP tcp;
         return tcp.UpdateSSO(session.c_str(), "EDMS", "DM1", "dmuser", "pw-edms-old", "pw-edms-new");
       }},
  };
  std::vector<qztest::RecordingPeer::Answer> answers(cases.size(), {PeerU32(QZ_INVALID_LOGIN), 0});
  qztest::RecordingPeer peer(answers);
  const std::string session = qztest::PeerSession(peer.port());
  for (const Case& c : cases) {
    char* out = nullptr;
    EXPECT_NE(c.call(session, peer.port(), &out), 0) << c.what;
    VyFree(out);
  }
  const auto r = peer.Requests();
  ASSERT_EQ(r.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r[i].message.substr(0, 5), c.command);
    for (const std::string& secret : c.secrets) EXPECT_EQ(r[i].message.find(secret), std::string::npos);
    EXPECT_NE(r[i].message.find(c.carried), std::string::npos) << qztest::Hex(r[i].message);
  }
  }),
            0);
}

// Without a usable key file of the installation nothing that needs the
// key is sent: the local encryption, a password login and a scrambled SOAP
// parameter answer 8602, and each writes one error line naming the key
// file the library looked for and what is wrong with it.
TEST(SessionTCP, NoKeyFileNamesTheFileLookedFor) {
  EXPECT_EQ(qztest::RunInChild([] {
  qztest::TempDir dir;
  SASetLogPath(dir.path().c_str());
  mkdir(dir.file("dat").c_str(), 0700);
  const std::string keyFile = dir.file("dat/qzcipher.key");
  QZSetCipherKeyFile(keyFile.c_str());
  qztest::RecordingPeer peer({});
  const long port = static_cast<long>(peer.port());
  struct State {
    const char* what;
    std::function<void()> make;
    std::string why;
  };
  const std::vector<State> states = {
      {"no file", [] {}, "cipher key file " + keyFile + " is missing"},
      {"open to others",
       [&] {
         qztest::WriteFile(keyFile, "[Cipher]\nSTRINGKEY=000102030405060708090a0b0c0d0e0f\n"
                                    "LOGINKEY=0102030405060708090a0b0c0d0e0f10\n");
         chmod(keyFile.c_str(), 0644);
       },
       "cipher key file " + keyFile + " must be a regular file of user " + std::to_string(geteuid()) +
           " with mode 0600 or stricter"},
  };
  struct Call {
    const char* what;
    std::function<long()> call;
  };
  const std::vector<Call> calls = {
      {"EncryptString",
       [] {
         char out[QZ_CRYPT_TEXT_SIZE] = "";
         return CQZSession::EncryptString("secret", out);
       }},
      {"TCP login",
       [&] {
         CQZSessionTCP tcp;
         char* s = nullptr;
         const long rc = tcp.Login("127.0.0.1", port, "ann", "pw", false, &s);
         VyFree(s);
         return rc;
       }},
      {"scrambled SOAP parameter",
       [] {
         CSOAPMessage m("http://127.0.0.1:1/soap", "TavikLogin", 0, 0);
         m.AddParameter("Password", "pw", kSoapScrambled);
         return m.Send();
       }},
  };
  for (const State& st : states) {
    st.make();
    QZReloadCipherKeys();
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(st.what) + ", " + c.what);
      const std::size_t before = qztest::ReadFile(dir.file("qzsa.log")).size();
      EXPECT_EQ(c.call(), static_cast<long>(QZ_ERROR_CIPHER_FAILURE));
      const std::string log = qztest::ReadFile(dir.file("qzsa.log")).substr(before);
      EXPECT_NE(log.find(st.why + ": no secret can be enciphered"), std::string::npos) << log;
      EXPECT_EQ(log.find("STRINGKEY"), std::string::npos);
      EXPECT_EQ(log.find("0001020304"), std::string::npos);
    }
  }
  EXPECT_EQ(peer.Connections(), 0) << "nothing was sent";
  QZSetCipherKeyFile(nullptr);
  }),
            0);
}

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
