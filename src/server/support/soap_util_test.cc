#include "server/support/soap_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/net/http_testing.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

using httptest::HttpPeer;
using httptest::Reply;
using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

const std::string kB = "MIME_boundary_F84482F7-4B3D-4087-82FC-AAA5AB4488A6";
const std::string kEnvelopeStart =
    "<?xml version=\"1.0\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n"
    "<SOAP-ENV:Header>\n";

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Writes a message with body() into a fresh object and returns the file's bytes.
template <typename F>
std::string Message(F body) {
  CSOAPUtil soap(0);
  EXPECT_EQ(soap.OpenFile(), 0u);
  body(soap);
  EXPECT_EQ(soap.CloseFile(), 0u);
  char path[257];
  soap.GetFilePath(path);
  return ReadFile(path);
}

std::string MimeReply(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + kB + "; type=text;xml\r\n\r\n";
  for (const auto& [id, content] : parts)
    body += "--" + kB + "\r\nContent-ID: " + id + "\r\n\r\n" + content + "\r\n\r\n";
  return "HTTP/1.0 200 OK\r\n\r\n" + body + "--" + kB + "--\r\n";
}

}  // namespace

TEST(SoapUtil, ForwardingMessageGoldenBytes) {
  TempDir dir;
  WriteFile(dir.file("first.bin"), std::string("\x00\x01\r\n", 4));
  WriteFile(dir.file("b.dat"), "second");
  std::string path;
  {
    CSOAPUtil soap(0);
    ASSERT_EQ(soap.OpenMIMEFile(), 0u);
    ASSERT_EQ(soap.StartSOAPHeaderMsg(11), 0u);
    ASSERT_EQ(soap.AddMsgCommon("<Request responsetype=\"MIME\"/>"), 0u);
    ASSERT_EQ(soap.StartSOAPBodyMsg("engineSendDumpFile"), 0u);
    ASSERT_EQ(soap.AddMsg(eAscii, "ServerID", "SRV0000002"), 0u);
    ASSERT_EQ(soap.AddMsg(eAscii, "CommandID", 55912UL), 0u);
    ASSERT_EQ(soap.AddMsgFileID("InputParamFile"), 0u);
    ASSERT_EQ(soap.AddMsgFileID("Other"), 0u);
    ASSERT_EQ(soap.AddMsgFileIDByFilePath("Named", dir.file("b.dat").c_str()), 0u);
    ASSERT_EQ(soap.EndSOAPMsg(), 0u);
    ASSERT_EQ(soap.AddFileContent(dir.file("first.bin").c_str(), 0), 0u);
    ASSERT_EQ(soap.AddFileContent(dir.file("b.dat").c_str(), 0), 0u);
    ASSERT_EQ(soap.AddFileContent(dir.file("b.dat").c_str(), 1), 0u);
    ASSERT_EQ(soap.CloseMIMEFile(), 0u);
    char p[257];
    soap.GetFilePath(p);
    path = p;
    const std::string part = "--" + kB +
                             "\r\nContent-Type: \"application/octet-stream\"\r\nContent-Transfer-Encoding: "
                             "binary\r\nContent-ID: ";
    EXPECT_EQ(ReadFile(path),
              "MIME-Version: 1.0\r\n"
              "Content-Type: Multipart/Related; boundary=" + kB + "; type=text;xml; start=\"<wfileid0>\"\r\n"
              "Content-Description: Call Corvane server by SOAP protocol\r\n\r\n"
              "--" + kB + "\r\n"
              "Content-Type: text/xml; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: binary\r\n"
              "Content-ID: <wfileid0>\r\n\r\n" +
              kEnvelopeStart +
              "<Request responsetype=\"MIME\"/>"
              "</SOAP-ENV:Header><SOAP-ENV:Body><engineSendDumpFile>\n"
              "<ServerID>SRV0000002</ServerID>\n"
              "<CommandID>55912</CommandID>\n"
              "<InputParamFile href=\"cid:wfileid1\"/>\r\n"
              "<Other href=\"cid:wfileid2\"/>\r\n"
              "<Named href=\"cid:b.dat\"/>\r\n"
              "</engineSendDumpFile></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n\r\n" +
              part + "<wfileid1>\r\n\r\n" + std::string("\x00\x01\r\n", 4) + "\r\n\r\n" +
              part + "<wfileid2>\r\n\r\nsecond\r\n\r\n" +
              part + "<b.dat>\r\n\r\nsecond\r\n\r\n" +
              "--" + kB + "--\r\n");
  }
  EXPECT_FALSE(Exists(path)) << "the message file goes with its object";
}

TEST(SoapUtil, ElementsAndEncodings) {
  struct Case {
    const char* name;
    std::string (*write)();
    std::string expected;
  } cases[] = {
      {"utf8 escapes", [] { return Message([](CSOAPUtil& s) { s.AddMsg(eUTF8, "v", "q\"&<>\n\r'%d"); }); },
       "<v>q&quot;&amp;&lt;&gt;&#x0a;&#x0d;'%d</v>\n"},
      {"ascii unchanged", [] { return Message([](CSOAPUtil& s) { s.AddMsg(eAscii, "v", "a&b<c>%s"); }); },
       "<v>a&b<c>%s</v>\n"},
      {"other encodings are utf8", [] {
         return Message([](CSOAPUtil& s) { s.AddMsg(static_cast<QgSOAPEncodeEnum>(7), "v", "<"); });
       },
       "<v>&lt;</v>\n"},
      {"null values", [] {
         return Message([](CSOAPUtil& s) {
           s.AddMsg(eUTF8, "a", static_cast<const char*>(nullptr));
           s.AddMsg(eAscii, "b", static_cast<const char*>(nullptr));
           s.AddMsgCDATA(eUTF8, "c", nullptr);
         });
       },
       "<a></a>\n<b></b>\n<c></c>\n"},
      {"char and number", [] {
         return Message([](CSOAPUtil& s) {
           s.AddMsg(eAscii, "c", 'Y');
           s.AddMsg(eAscii, "n", 4294967295UL);
         });
       },
       "<c>Y</c>\n<n>4294967295</n>\n"},
      {"cdata", [] {
         return Message([](CSOAPUtil& s) {
           s.AddMsgCDATA(eUTF8, "c", " <x>&amp; ");
           s.AddMsgCDATA(eAscii, "d", "a]]>b");
         });
       },
       "<c><![CDATA[ <x>&amp; ]]></c>\n<d><![CDATA[a]]]]><![CDATA[>b]]></d>\n"},
      {"plain request", [] { return Message([](CSOAPUtil& s) { s.StartSOAPMsg("M", 1); s.EndSOAPMsg(); }); },
       kEnvelopeStart +
           "<Version>1.0</Version>\n<WfTransport></WfTransport>\n<Request ResponseRequired=\"Yes\"/>\n"
           "</SOAP-ENV:Header><SOAP-ENV:Body><M>\n</M></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n\r\n"},
      {"no response required", [] { return Message([](CSOAPUtil& s) { s.StartSOAPMsg("M", 0); }); },
       kEnvelopeStart +
           "<Version>1.0</Version>\n<WfTransport></WfTransport>\n<Request/>\n"
           "</SOAP-ENV:Header><SOAP-ENV:Body><M>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.write(), c.expected) << c.name;
}

TEST(SoapUtil, CallsWithoutAnOpenFile) {
  CSOAPUtil soap(0);
  EXPECT_EQ(soap.AddMsg(eAscii, "a", "b"), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
  EXPECT_EQ(soap.AddMsgFileID("f"), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
  EXPECT_EQ(soap.EndSOAPMsg(), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
  EXPECT_EQ(soap.AddSessionInfo(), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
  EXPECT_EQ(soap.CloseFile(), static_cast<std::uint32_t>(QZ_CANNOT_CLOSE_FILE));
  EXPECT_EQ(soap.CloseMIMEFile(), static_cast<std::uint32_t>(QZ_CANNOT_CLOSE_FILE));
  ASSERT_EQ(soap.OpenFile(), 0u);
  EXPECT_EQ(soap.OpenFile(), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
  EXPECT_EQ(soap.AddSessionInfo(), static_cast<std::uint32_t>(QZ_ERROR_NO_SESSION_INFO));
  TempDir dir;
  EXPECT_EQ(soap.AddFileContent(dir.file("missing").c_str(), 0), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
  // The missing file used no number: the next part is still wfileid0.
  WriteFile(dir.file("x"), "x");
  EXPECT_EQ(soap.AddFileContent(dir.file("x").c_str(), 0), 0u);
  ASSERT_EQ(soap.CloseFile(), 0u);
  char path[257];
  soap.GetFilePath(path);
  EXPECT_NE(ReadFile(path).find("Content-ID: <wfileid0>"), std::string::npos);
  ULONG count = 9;
  EXPECT_EQ(soap.GetMIMEPartCount(&count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(soap.GetMIMEPartFilePath(0, path), static_cast<std::uint32_t>(QZ_ERROR_SOAP_INVALID_PART_INDEX));
}

#ifdef QZ_FAULT_INJECTION

// A write of the message file that fails spoils it: later writing does
// nothing, closing reports it, and the file is never posted.
TEST(SoapUtil, AFailedWriteIsKeptAndTheMessageNeverPosted) {
  TempDir dir;
  WriteFile(dir.file("part.bin"), std::string(10000, 'p'));
  for (unsigned n = 1; n <= 4; ++n) {
    CSOAPUtil soap(0);
    ASSERT_EQ(soap.OpenMIMEFile(), 0u);
    std::uint32_t rcs[3];
    {
      QZFaultScope fault(QZFault::kWrite, n);
      rcs[0] = soap.StartSOAPMsg("M", 0);
      rcs[1] = soap.AddMsg(eAscii, "a", "value");
      rcs[2] = soap.AddFileContent(dir.file("part.bin").c_str(), 0);
      EXPECT_TRUE(fault.Fired()) << n;
    }
    bool failed = false;
    for (std::uint32_t rc : rcs) {
      if (failed) {
        EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE)) << n;
      }
      failed = failed || rc != 0;
    }
    EXPECT_TRUE(failed) << n;
    EXPECT_EQ(soap.EndSOAPMsg(), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE)) << n;
    EXPECT_EQ(soap.CloseMIMEFile(), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE)) << n;
    // Refused before any connection is tried (port 1 would refuse it).
    EXPECT_EQ(soap.PostFileToURI("http://127.0.0.1:1/soap", 0), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE))
        << n;
    // A new message file starts clean.
    ASSERT_EQ(soap.OpenFile(), 0u);
    EXPECT_EQ(soap.AddMsg(eAscii, "a", "b"), 0u);
    EXPECT_EQ(soap.CloseFile(), 0u);
  }
}

#endif

TEST(SoapUtil, RepliesOfPlainAndMultipartPosts) {
  struct Case {
    const char* name;
    std::string answer;
    int mime;
    std::uint32_t rc;
    std::string reply;  // text kept after the post
    ULONG parts;
  } cases[] = {
      {"plain", "HTTP/1.0 200 OK\r\n\r\n<ok/>", 0, 0, "<ok/>", 0},
      {"plain empty", "HTTP/1.0 200 OK\r\n\r\n", 0, QZ_ERROR_SOAP_EMPTY_REPLY, "<null>", 0},
      {"plain fault", "HTTP/1.0 200 OK\r\n\r\n<x><SOAP-ENV:Fault>bad</SOAP-ENV:Fault></x>", 0, QZ_ERROR_SOAP_FAULT,
       "<x><SOAP-ENV:Fault>bad</SOAP-ENV:Fault></x>", 0},
      {"plain short fault", "HTTP/1.0 200 OK\r\n\r\n<SOAP:Fault>", 0, QZ_ERROR_SOAP_FAULT, "<SOAP:Fault>", 0},
      {"http error", "HTTP/1.0 500 Internal Server Error\r\n\r\n", 0, WT_HTTP_500_INTERNAL_SERVER_ERROR, "<null>", 0},
      {"mime 9 bytes", MimeReply({{"<wfileid0>", "123456789"}, {"<wfileid1>", "f"}}), 1, QZ_ERROR_SOAP_EMPTY_REPLY,
       "123456789", 0},
      {"mime 10 bytes", MimeReply({{"<wfileid0>", "1234567890"}, {"<wfileid1>", "f"}}), 1, 0, "1234567890", 2},
      {"mime fault", MimeReply({{"<wfileid0>", "<SOAP-ENV:Fault>x</SOAP-ENV:Fault>"}}), 1, QZ_ERROR_SOAP_FAULT,
       "<SOAP-ENV:Fault>x</SOAP-ENV:Fault>", 0},
      {"not mime", "HTTP/1.0 200 OK\r\n\r\n<Envelope>ok</Envelope>", 1, 0, "<Envelope>ok</Envelope>", 1},
  };
  for (const auto& c : cases) {
    HttpPeer peer([&](const std::string&) { return Reply{c.answer, false}; });
    CSOAPUtil soap(0);
    ASSERT_EQ(soap.OpenFile(), 0u);
    ASSERT_EQ(soap.StartSOAPMsg("M", 1), 0u);
    ASSERT_EQ(soap.EndSOAPMsg(), 0u);  // left open: the post closes it
    EXPECT_EQ(soap.PostFileToURI(peer.url("/soap").c_str(), "urn:act", c.mime), c.rc) << c.name;
    const char* reply = soap.GetCallbackSoapMsg();
    EXPECT_EQ(std::string(reply ? reply : "<null>"), c.reply) << c.name;
    ULONG count = 99;
    soap.GetMIMEPartCount(&count);
    EXPECT_EQ(count, c.parts) << c.name;
    char path[256];
    for (ULONG i = 0; i < count; ++i) {
      ASSERT_EQ(soap.GetMIMEPartFilePath(i, path), 0u);
      EXPECT_TRUE(Exists(path));
      ::unlink(path);
    }
    EXPECT_EQ(soap.GetMIMEPartFilePath(count, path), static_cast<std::uint32_t>(QZ_ERROR_SOAP_INVALID_PART_INDEX));
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0].find("\r\nSOAPAction: \"urn:act\"\r\n\r\n" + kEnvelopeStart), std::string::npos) << c.name;
  }

  // Text posts, and an https address (any case) that is only ever TLS.
  HttpPeer peer([](const std::string&) { return Reply{"HTTP/1.0 200 OK\r\n\r\n<r>fine</r>", false}; });
  CSOAPUtil soap(0);
  EXPECT_EQ(soap.PostDataToURI(peer.url("/t").c_str(), "<m/>", 0), 0u);
  EXPECT_STREQ(soap.GetCallbackSoapMsg(), "<r>fine</r>");
  EXPECT_EQ(soap.PostDataToURI(peer.url("/t", "127.0.0.1", "HTTPS").c_str(), "<m/>", 0),
            static_cast<std::uint32_t>(WT_TLS_FAILED));
  EXPECT_EQ(soap.GetCallbackSoapMsg(), nullptr);
  const auto reqs = peer.requests();
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].substr(reqs[0].size() - 4), "<m/>");
  for (std::size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].find("<m/>"), std::string::npos);
}
