/*
 * Drives the HTTP client over real connections to scripted local peers, then compares the recorded
 * requests, return codes, delivered bodies and files on disk with literal expectations. Most tests
 * start an HttpPeer whose handler picks the reply, send through a CQZWireTransfer, and read back
 * what the peer received. Results arrive as buffers or path strings owned by the test, so they are
 * freed through Take or VyFree, and saved files are unlinked by hand. Snapshots of the client
 * temporary directory show that refused answers leave nothing behind. Settings read once per
 * process are tested by running this program again as a child.
 */
#include "common/net/wire_transfer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/net/http_testing.h"
#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"

namespace {

using httptest::HttpPeer;
using httptest::Reply;
using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

// Requests are compared with this text literally, so it must equal the delimiter the client
// writes. Answers built here announce it themselves in their boundary parameter.
const std::string kBoundary = "MIME_boundary_F84482F7-4B3D-4087-82FC-AAA5AB4488A6";

// No Content-Length is given, so the body ends where the connection does. The false lets the
// exchange finish; the time-out test passes true to leave the client waiting.
Reply Ok(const std::string& body) { return {"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body, false}; }

// Takes a result buffer of the memory wrappers.
std::string Take(char* p) {
  // Null becomes "<null>" so that a table can tell a missing result from text. The copy is made
  // before the buffer is freed and stops at the first zero byte, so this suits text results only.
  std::string s = p ? p : "<null>";
  VyFree(p);
  return s;
}

// True for whatever stat can reach, directories included; any stat failure counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Names in the calling thread's client temporary directory.
std::set<std::string> TempNames() {
  char dir[257];
  // A set makes two snapshots comparable whatever order readdir returns. The entries "." and ".."
  // are in both snapshots and cancel out.
  std::set<std::string> names;
  if (GetClientTempPath(sizeof dir, dir) != 0) return names;
  DIR* d = ::opendir(dir);
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) names.insert(std::string(dir) + e->d_name);
  ::closedir(d);
  return names;
}

std::string Gzip(const std::string& text) {
  TempDir dir;
  WriteFile(dir.file("plain"), text);
  // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
  // function returning a string. The result is read before dir goes out of scope.
  EXPECT_EQ(file_compress(dir.file("plain").c_str(), dir.file("plain.gz").c_str()), 0u);
  return ReadFile(dir.file("plain.gz"));
}

// A multipart answer in the layout the servers use.
std::string MimeAnswer(const std::vector<std::pair<std::string, std::string>>& parts) {
  // This second header block lies inside the HTTP body. The outer Content-Type names no boundary,
  // so the client has to take it from here.
  std::string body = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + kBoundary +
                     "; type=text;xml; start=\"<wfileid0>\"\r\nContent-Description: test\r\n\r\n";
  for (const auto& [id, content] : parts) {
    // The blank line after the Content-ID starts the content, and the CR LF CR LF behind the
    // content belongs to the framing: the tests expect saved parts without it.
    body += "--" + kBoundary + "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Transfer-Encoding: binary\r\n" +
            "Content-ID: " + id + "\r\n\r\n" + content + "\r\n\r\n";
  }
  // The two trailing hyphens mark the last delimiter. An answer without them is expected to fail,
  // as the "no closing" case shows.
  body += "--" + kBoundary + "--\r\n";
  return "HTTP/1.0 200 OK\r\nContent-Type: Multipart/Related\r\n\r\n" + body;
}

}  // namespace

TEST(WireTransfer, PostSendsTheRequestByteForByte) {
  HttpPeer peer([](const std::string&) { return Ok("<ok/>"); });
  const std::string host = "127.0.0.1:" + std::to_string(peer.port());
  struct Case {
    const char* action;  // null: the form without an action
    std::string soapLine;
  } cases[] = {{"A", "SOAPAction: \"A\"\r\n"}, {nullptr, "SOAPAction: \"\"\r\n"}};
  for (const auto& c : cases) {
    CQZWireTransfer wt;
    char* result = nullptr;
    // The two calls are different overloads. The one without an action still has to send the
    // header, with an empty quoted value.
    const std::uint32_t rc = c.action ? wt.PostDataToURI(peer.url("/svc").c_str(), c.action, "<a/>", &result, 0, 0, nullptr)
                                      : wt.PostDataToURI(peer.url("/svc").c_str(), "<a/>", &result, 0, 0, nullptr);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(Take(result), "<ok/>");
    EXPECT_EQ(wt.GetSSLConnect(), 0);
  }
  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The whole request is compared, so an added, missing or reordered header fails the test.
    // Content-Length is 4 for the four bytes of "<a/>", and no authorisation line appears because
    // no credentials were set.
    EXPECT_EQ(reqs[i], "POST /svc HTTP/1.0\r\nHost: " + host + "\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n" +
                           cases[i].soapLine + "\r\n<a/>");
  }
}

TEST(WireTransfer, BasicAuthorisationAndAttachmentParts) {
  TempDir dir;
  WriteFile(dir.file("doc.xml"), std::string(3000, 'x') + "<end/>");
  std::string zipCopy;
  HttpPeer peer([&](const std::string&) { return Ok("done"); });
  {
    // Held by pointer so that the list can be destroyed in the middle of the test, while the file
    // names it used are still being checked.
    auto params = std::make_unique<CQZWireTransferParams>();
    ASSERT_EQ(params->Add("t1", "text part", kWTPartText, 0), 0);
    ASSERT_EQ(params->Add("f1", dir.file("doc.xml").c_str(), kWTPartFile, 1), 0);
    const char* zip = nullptr;
    // Parts are numbered from 1, so 2 is the file part. Its data is a path to the compressed copy
    // made by Add, not the path that was passed in.
    ASSERT_EQ(params->GetData(2, &zip), 0);
    // The bytes are kept now because the compressed file disappears with the list, and the
    // expected request further down needs them.
    zipCopy = ReadFile(zip);
    EXPECT_EQ(zipCopy.compare(0, 2, "\x1f\x8b"), 0) << "the file part travels gzip-compressed";

    CQZWireTransfer wt;
    wt.SetServerAuthorization("user", "pa:ss");
    char* result = nullptr;
    ASSERT_EQ(wt.PostDataToURI(peer.url("/x").c_str(), "Act", "BODY", &result, 0, 0, params.get()), 0u);
    EXPECT_EQ(Take(result), "done");
    // The list's compressed copy goes with the list; the source stays.
    const std::string zipPath = zip;
    // zip was handed out by the list, so the path had to be copied into zipPath before this line
    // destroys its owner.
    params.reset();
    EXPECT_FALSE(Exists(zipPath));
    EXPECT_TRUE(Exists(dir.file("doc.xml")));
  }
  // Each part opens with its own CR LF CR LF. The same text therefore separates the main body from
  // the first part and one part from the next.
  const std::string head = "\r\n\r\n--" + kBoundary +
                           "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Transfer-Encoding: binary\r\nContent-ID: ";
  // The ids given as t1 and f1 go out in angle brackets. The closing delimiter ends in two hyphens
  // with no line end after it, which matters for the length.
  const std::string body = "BODY" + head + "<t1>\r\n\r\ntext part" + head + "<f1>\r\n\r\n" + zipCopy + "\r\n\r\n--" +
                           kBoundary + "--";
  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Content-Length covers the main body, both parts and all delimiters. The credentials are user,
  // colon and password in Base64; the colon inside the password is passed through unchanged.
  EXPECT_EQ(reqs[0], "POST /x HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                         "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\nSOAPAction: \"Act\"\r\n\r\n" + body);

  // Credentials of the call apply when the object has none, and no
  // Authorization header goes out without a user.
  CQZWireTransfer plain;
  char* result = nullptr;
  ASSERT_EQ(plain.PostDataToURIWithAuth(peer.url("/a").c_str(), "d", &result, 0, 0, "callu", "callp"), 0u);
  VyFree(result);
  ASSERT_EQ(plain.PostDataToURIWithAuth(peer.url("/b").c_str(), "d", &result, 0, 0, "", "pw"), 0u);
  VyFree(result);
  // The peer keeps every request it has received, so index 0 is still the attachment request and
  // the two calls above are at 1 and 2.
  const auto all = peer.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NE(all[1].find("\r\nAuthorization: Basic Y2FsbHU6Y2FsbHA=\r\n"), std::string::npos);
  EXPECT_EQ(all[2].find("Authorization"), std::string::npos);
}

TEST(WireTransfer, ProxyGetsTheAbsoluteTargetAndItsOwnCredentials) {
  HttpPeer proxy([](const std::string&) { return Ok("via proxy"); });
  // The connection goes to the local peer, so nothing has to listen at h.example; that name
  // appears only in the request text.
  CQZWireTransfer wt("127.0.0.1", proxy.port(), 0);
  EXPECT_EQ(wt.IsProxyUsed(), 1);
  // A user with an empty password is still sent: "px:" encodes to cHg6. It travels in
  // Proxy-Authorization, and no Authorization line appears since no server credentials were set.
  wt.SetProxyAuthorization("px", "");
  char* result = nullptr;
  ASSERT_EQ(wt.PostDataToURI("http://h.example:8080/svc", "A", "<a/>", &result, 0, 0, nullptr), 0u);
  EXPECT_EQ(Take(result), "via proxy");
  const auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0],
            "POST http://h.example:8080/svc HTTP/1.0\r\nHost: h.example:8080\r\nContent-Type: text/xml\r\n"
            "Content-Length: 4\r\nProxy-Authorization: Basic cHg6\r\nSOAPAction: \"A\"\r\n\r\n<a/>");
  // TLS is never given up for a proxy: an https URI through it fails clearly.
  EXPECT_EQ(wt.PostDataToURI("https://h.example/svc", "<a/>", &result, 0, 0, nullptr),
            static_cast<std::uint32_t>(WT_TLS_FAILED));
  // Still 1: the refused https call handed the proxy no further request.
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(WireTransfer, StatusCodesAndBodies) {
  // A status below 400 delivers the body, an empty one as null; 400 to 599 gives an error code, a
  // null result and the body through GetErrorAnswer. Chunked framing is delivered as received.
  // X-Content-Length must not pass for Content-Length: it says 10 for a 5-byte body, so a loose
  // match would end in WT_RECEIVE_FAILED. The 100000-byte header exceeds kWTMaxHeaderBytes
  // (65536).
  struct Case {
    std::string answer;
    std::uint32_t rc;
    std::string body;
    std::string errorAnswer;  // the body kept beside an error status
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\nhello", 0, "hello", ""},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\nmoved", 0, "moved", ""},
      {"HTTP/1.0 200 OK\r\n\r\n", 0, "<null>", ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 0, "5\r\nhello\r\n0\r\n\r\n", ""},
      {"HTTP/1.0 400 Bad Request\r\n\r\nno", WT_HTTP_400_BAD_REQUEST, "<null>", "no"},
      {"HTTP/1.0 401 Unauthorized\r\n\r\nno", WT_HTTP_401_UNAUTHORIZED, "<null>", "no"},
      {"HTTP/1.0 404 Not Found\r\n\r\nno", WT_HTTP_404_NOT_FOUND, "<null>", "no"},
      {"HTTP/1.0 500 Internal Server Error\r\n\r\nno", WT_HTTP_500_INTERNAL_SERVER_ERROR, "<null>", "no"},
      {"HTTP/1.0 599 Odd\r\n\r\nno", 18499, "<null>", "no"},
      {"HTTP/1.0 200 OK\r\nheader without end", WT_RECEIVE_FAILED, "<null>", ""},
      {"", WT_NO_ANSWER_DATA, "<null>", ""},
      // The announced length: a body cut short is refused, a whole one read.
      {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhello", WT_RECEIVE_FAILED, "<null>", ""},
      {"HTTP/1.0 200 OK\r\ncontent-length:  5\r\n\r\nhello", 0, "hello", ""},
      {"HTTP/1.0 200 OK\r\nX-Content-Length: 10\r\n\r\nhello", 0, "hello", ""},
      {"HTTP/1.0 200 OK\r\n" + std::string(100000, 'h'), WT_RECEIVE_FAILED, "<null>", ""},
  };
  for (const auto& c : cases) {
    // Each case has its own peer and client, so an error answer kept from one row cannot satisfy
    // the next.
    HttpPeer peer([&](const std::string&) { return Reply{c.answer, false}; });
    CQZWireTransfer wt;
    char* result = nullptr;
    // Only the first 40 characters of the answer go into the failure message, as one row is about
    // 100 kB long.
    EXPECT_EQ(wt.PostDataToURI(peer.url("/s").c_str(), "<a/>", &result, 0, 0, nullptr), c.rc) << c.answer.substr(0, 40);
    EXPECT_EQ(Take(result), c.body) << c.answer.substr(0, 40);
    EXPECT_EQ(wt.GetErrorAnswer(), c.errorAnswer) << c.answer.substr(0, 40);
  }
  {
    // A SOAP fault with status 500: the status's code, the fault beside it;
    // the next exchange forgets it.
    const std::string fault = "<Envelope><Body><Fault><faultcode>Server</faultcode></Fault></Body></Envelope>";
    HttpPeer peer([&](const std::string& r) {
      return r.find("/fault") != std::string::npos
                 ? Reply{"HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\n\r\n" + fault, false}
                 : Ok("<fine/>");
    });
    // One client serves both exchanges on purpose; a fresh object would start with an empty error
    // answer and prove nothing about clearing it.
    CQZWireTransfer wt;
    char* result = nullptr;
    EXPECT_EQ(wt.PostDataToURI(peer.url("/fault").c_str(), "A", "<a/>", &result, 0, 0, nullptr),
              static_cast<std::uint32_t>(WT_HTTP_500_INTERNAL_SERVER_ERROR));
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(wt.GetErrorAnswer(), fault);
    ASSERT_EQ(wt.PostDataToURI(peer.url("/ok").c_str(), "A", "<a/>", &result, 0, 0, nullptr), 0u);
    EXPECT_EQ(Take(result), "<fine/>");
    EXPECT_EQ(wt.GetErrorAnswer(), "");
  }

  // Saved to a file: the extension follows the request path; a refused
  // answer leaves no file behind.
  HttpPeer peer([](const std::string& r) {
    return r.find("/bad") != std::string::npos ? Reply{"HTTP/1.0 404 Not Found\r\n\r\ngone", false}
                                               : Ok("<saved/>");
  });
  CQZWireTransfer wt;
  char* path = nullptr;
  // The third argument asks for a path instead of the body. The string and the file are both the
  // caller's: Take frees the string, and the file is unlinked below.
  ASSERT_EQ(wt.GetPageByURI(peer.url("/dir/page.xml").c_str(), &path, 1, 0, 0), 0u);
  const std::string saved = Take(path);
  EXPECT_EQ(saved.substr(saved.size() - 4), ".xml");
  EXPECT_EQ(ReadFile(saved), "<saved/>");
  ::unlink(saved.c_str());
  // Taken after the saved file was unlinked. That file lives under the same name again for the
  // POST below and is removed before the second snapshot, so the sets can be equal.
  const auto before = TempNames();
  EXPECT_EQ(wt.PostFileToURI(peer.url("/bad").c_str(), saved.c_str(), &path, 1, 0, nullptr),
            static_cast<std::uint32_t>(WT_FILE_OPEN_FAILED));  // the body file is gone
  WriteFile(saved, "<q/>");
  EXPECT_EQ(wt.PostFileToURI(peer.url("/bad").c_str(), saved.c_str(), &path, 1, 0, nullptr),
            static_cast<std::uint32_t>(WT_HTTP_404_NOT_FOUND));
  // Take received the pointer by value, so path still held the freed address before the two
  // failing calls. Null here shows that a failure clears the output.
  EXPECT_EQ(path, nullptr);
  ::unlink(saved.c_str());
  EXPECT_EQ(TempNames(), before);
  const auto reqs = peer.requests();
  // Two, not three: the POST whose body file was missing failed without sending a request.
  ASSERT_EQ(reqs.size(), 2u);
  // The GET announces a zero length and carries no SOAPAction. The POST from a file below sends
  // that header even though no action was given.
  EXPECT_EQ(reqs[0].substr(0, reqs[0].find("\r\n\r\n")),
            "GET /dir/page.xml HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                "\r\nContent-Type: text/xml\r\nContent-Length: 0");
  EXPECT_EQ(reqs[1], "POST /bad HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                         "\r\nContent-Type: text/xml\r\nContent-Length: 4\r\nSOAPAction: \"\"\r\n\r\n<q/>");
}

TEST(WireTransfer, AddressesThatLeadNowhere) {
  // A port that nobody listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so sin_port is 0 and bind lets the system choose a free port; getsockname
  // then reports it. The socket never listens and is closed, so a connection to that port is
  // refused.
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(probe, reinterpret_cast<struct sockaddr*>(&sa), &len);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/x";
  ::close(probe);

  // The code tells how far the address got: no slash after the host or a blank in the path is an
  // invalid URI, a missing "//" means no server name, and a dotted number with 999 is a bad
  // address instead of an unknown host. The .invalid domain is reserved and never resolves. Port
  // 99999 is above 65535 and is reported as a failed connect.
  struct Case {
    const char* uri;
    std::uint32_t rc;
  } cases[] = {
      {nullptr, QZ_INVALID_URI},
      {"http://h", QZ_INVALID_URI},
      {"h/x", WT_NO_SERVER_NAME},
      {"http:/h/x", WT_NO_SERVER_NAME},
      {"http://999.1.2.3/x", WT_INVALID_IP_ADDRESS},
      {"http://no-such-host.invalid/x", WT_UNKNOWN_HOST},
      {"http://127.0.0.1:99999/x", WT_CONNECT_FAILED},
      {closed.c_str(), WT_CONNECT_FAILED},
      {"http://127.0.0.1:1/x y", QZ_INVALID_URI},
  };
  for (const auto& c : cases) {
    CQZWireTransfer wt;
    char* result = nullptr;
    EXPECT_EQ(wt.PostDataToURI(c.uri, "<a/>", &result, 0, 0, nullptr), c.rc) << (c.uri ? c.uri : "null");
    EXPECT_EQ(result, nullptr);
  }
  CQZWireTransfer wt;
  char* result = nullptr;
  // A line break in the action would end the SOAPAction line and start another header, so the call
  // must refuse the value itself.
  EXPECT_EQ(wt.PostDataToURI("http://127.0.0.1:1/x", "A\r\nX-Injected: 1", "<a/>", &result, 0, 0, nullptr),
            static_cast<std::uint32_t>(QZ_INVALID_VALUE));
}

TEST(WireTransfer, MultipartAnswerIsSavedPartByPart) {
  const std::string attachment = std::string(20000, 'a') + "\r\n--MIME_boundary" + std::string(5000, 'z');
  // The first part is the envelope and goes uncompressed; the later ones are gzip files, as the
  // client expects of attachments. The third id holds slashes and a blank to test how file names
  // are formed.
  const std::string answer = MimeAnswer({{"<wfileid0>", "<env>reply</env>"},
                                         {"<wfileid1>", Gzip(attachment)},
                                         {"<../../evil name>", Gzip("x")}});
  HttpPeer peer([&](const std::string&) { return Reply{answer, false}; });
  CQZWireTransfer wt;
  ASSERT_EQ(wt.PostDataToURIReceiveMIMEResponse(peer.url("/m").c_str(), "act", "<q/>", 0, nullptr), 0u);
  ULONG count = 0;
  ASSERT_EQ(wt.GetMIMEPartCount(&count), 0u);
  ASSERT_EQ(count, 3u);
  // The lookups take no buffer length, so each buffer must have the full kWTPartTextMax bytes.
  char p0[kWTPartTextMax], p1[kWTPartTextMax], p2[kWTPartTextMax], byId[kWTPartTextMax];
  ASSERT_EQ(wt.GetMIMEPartFilePath(0, p0), 0u);
  ASSERT_EQ(wt.GetMIMEPartFilePath(1, p1), 0u);
  ASSERT_EQ(wt.GetMIMEPartFilePath(2, p2), 0u);
  // With three parts the valid indexes are 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(wt.GetMIMEPartFilePath(3, byId), static_cast<std::uint32_t>(WT_MIME_INVALID_PART_INDEX));
  EXPECT_EQ(std::string(p0).substr(std::string(p0).size() - 4), ".zip");  // the envelope keeps its name
  EXPECT_EQ(ReadFile(p0), "<env>reply</env>");
  // The attachment arrives compressed and is saved unpacked. The recorded path names the unpacked
  // file, and the next check makes sure its ".zip" source is gone.
  EXPECT_EQ(ReadFile(p1), attachment);
  EXPECT_FALSE(Exists(std::string(p1) + ".zip"));
  EXPECT_EQ(ReadFile(p2), "x");
  // A peer's id never takes a part file out of the temporary directory.
  const std::string d0 = std::string(p0).substr(0, std::string(p0).rfind('/'));
  EXPECT_EQ(std::string(p2).substr(0, std::string(p2).rfind('/')), d0);
  // d0.size() + 1 skips the directory and its slash, leaving the six characters of the fixed
  // prefix that every saved name is expected to start with.
  EXPECT_EQ(std::string(p2).substr(d0.size() + 1, 6), "_qzwt_");

  ASSERT_EQ(wt.GetMIMEPartFilePathByID("<wfileid1>", byId), 0u);
  EXPECT_STREQ(byId, p1);
  EXPECT_EQ(wt.GetMIMEPartFilePathByID("wfileid1", byId), static_cast<std::uint32_t>(WT_MIME_INVALID_PART_ID));
  // The client's destructor leaves part files on disk, so the test has to remove them.
  for (const char* p : {p0, p1, p2}) ::unlink(p);

  // An answer that is not multipart is one part named "NOT MIME".
  HttpPeer plain([](const std::string&) { return Ok("<?xml version=\"1.0\"?><r/>"); });
  CQZWireTransfer wt2;
  ASSERT_EQ(wt2.PostDataToURIReceiveMIMEResponse(plain.url("/m").c_str(), "<q/>", 0, nullptr), 0u);
  ASSERT_EQ(wt2.GetMIMEPartCount(&count), 0u);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(wt2.GetMIMEPartFilePathByID("NOT MIME", byId), 0u);
  EXPECT_EQ(ReadFile(byId), "<?xml version=\"1.0\"?><r/>");
  ::unlink(byId);
}

TEST(WireTransfer, HostileMultipartAnswersFailCleanly) {
  const std::string ok = MimeAnswer({{"<wfileid0>", "<env/>"}});
  // The first blank line in the answer ends the HTTP header; adding 4 keeps it, so the text
  // appended in the cases begins the body.
  const std::string bodyStart = ok.substr(0, ok.find("\r\n\r\n") + 4);
  // The semicolon after the boundary is needed: the "boundary without ;" case expects
  // WT_MIME_NO_BOUNDARY when it is absent.
  const std::string mimeStart = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + kBoundary + "; x\r\n\r\n";
  const std::string delim = "--" + kBoundary;
  const std::string truncatedGzip = Gzip(std::string(5000, 'q')).substr(0, 40);
  // Multipart answers are judged more strictly than one-body ones: 201 is refused like 500, and an
  // empty answer is WT_RECEIVE_FAILED instead of WT_NO_ANSWER_DATA. The runs of 70000 characters
  // exceed the 65536-byte header limit in the HTTP, MIME and part headers in turn. The damaged
  // gzip data is in the second part because the first is saved without unpacking.
  struct Case {
    std::string name;
    std::string answer;
    std::uint32_t rc;
  } cases[] = {
      {"status", "HTTP/1.0 500 Oops\r\n\r\nMIME-Version: 1.0", WT_MIME_HTTP_STATUS},
      {"status 201", "HTTP/1.0 201 Created\r\n\r\nMIME-Version: 1.0", WT_MIME_HTTP_STATUS},
      {"no header end", "HTTP/1.0 200 OK\r\n" + std::string(70000, 'h'), WT_RECEIVE_FAILED},
      {"nothing", "", WT_RECEIVE_FAILED},
      {"no mime header end", bodyStart + "MIME-Version: 1.0\r\n" + std::string(70000, 'm'), WT_MIME_NO_HEADER},
      {"no boundary", bodyStart + "MIME-Version: 1.0\r\nContent-Type: x\r\n\r\n" + delim, WT_MIME_NO_BOUNDARY},
      {"boundary without ;", bodyStart + "MIME-Version: 1.0\r\nboundary=" + kBoundary + "\r\n\r\n", WT_MIME_NO_BOUNDARY},
      {"no content id", bodyStart + mimeStart + delim + "\r\nContent-Type: a\r\n\r\nxx\r\n\r\n" + delim + "--",
       WT_MIME_NO_CONTENT_ID},
      {"cut in a part", bodyStart + mimeStart + delim + "\r\nContent-ID: <a>\r\n\r\n" + std::string(9000, 'c'),
       WT_MIME_SAVE_FAILED},
      {"no closing", bodyStart + mimeStart + delim + "\r\nContent-ID: <a>\r\n\r\nabc\r\n\r\n" + delim + "\r\n",
       WT_MIME_SAVE_FAILED},
      {"endless part header",
       bodyStart + mimeStart + delim + "\r\nContent-ID: <a>\r\n" + std::string(70000, 'p'), WT_MIME_SAVE_FAILED},
      {"junk instead of delimiter", bodyStart + mimeStart + "garbage\r\nContent-ID: <a>\r\n\r\nabc\r\n\r\n" + delim + "--",
       WT_MIME_SAVE_FAILED},
      {"damaged attachment",
       bodyStart + mimeStart + delim + "\r\nContent-ID: <e>\r\n\r\nenv\r\n\r\n" + delim +
           "\r\nContent-ID: <b>\r\n\r\n" + truncatedGzip + "\r\n\r\n" + delim + "--",
       QZ_UNCOMPRESS_FAILED},
  };
  const auto before = TempNames();
  for (const auto& c : cases) {
    HttpPeer peer([&](const std::string&) { return Reply{c.answer, false}; });
    CQZWireTransfer wt;
    EXPECT_EQ(wt.PostDataToURIReceiveMIMEResponse(peer.url("/m").c_str(), "<q/>", 0, nullptr), c.rc) << c.name;
    // Preset to 99 so that the zero expected below must come from the call. Parts saved before the
    // failure must not stay recorded either.
    ULONG count = 99;
    wt.GetMIMEPartCount(&count);
    EXPECT_EQ(count, 0u) << c.name;
  }
  EXPECT_EQ(TempNames(), before) << "a failed answer leaves no part files";
}

TEST(WireTransfer, FindHeaderGivesTheLowerCasedValue) {
  // The value runs from the first blank after the match to the end of the text, not of the line.
  // For "Content-Type: Text/XML" with its CR LF, the result is "text/xml" with the CR LF still
  // attached.
  struct Case {
    const char* header;
    const char* name;
    std::string value;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Type: Text/XML\r\n", "content-type", "text/xml\r\n"},
      {"Content-ID: <A>", "CONTENT-ID:", "<a>"},
      {"Content-Type: x", "Content-Length", "<null>"},
      {nullptr, "x", "<null>"},
  };
  for (const auto& c : cases) {
    // A non-null start value proves that FindHeader writes null itself when the header is absent
    // or the text is null. Without that write, Take would read and free this bogus address.
    char* found = reinterpret_cast<char*>(1);
    EXPECT_EQ(CQZWireTransferSocket::FindHeader(c.header, c.name, nullptr, &found), 0u);
    EXPECT_EQ(Take(found), c.value) << c.name;
  }
}

TEST(WireTransferParams, ListOfParts) {
  TempDir dir;
  WriteFile(dir.file("a.txt"), "12345");
  CQZWireTransferParams params;
  // Compression is asked for, so the missing file is noticed in Add. The call returns -1 and the
  // list stays empty.
  EXPECT_EQ(params.Add("gone", dir.file("missing").c_str(), kWTPartFile, 1), -1);
  long n = -1;
  params.GetSize(&n);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(params.Add("a", dir.file("a.txt").c_str(), kWTPartFile, 0), 0);
  // An empty id is accepted. Such a part has data and a size but no MIME header: GetMIMEBoundary
  // returns -1 for it and the header size is 0.
  ASSERT_EQ(params.Add("", "text", kWTPartText, 0), 0);
  params.GetSize(&n);
  EXPECT_EQ(n, 2);
  long size = 0;
  ASSERT_EQ(params.GetDataSize(1, &size), 0);
  EXPECT_EQ(size, 5);
  ASSERT_EQ(params.GetDataSize(2, &size), 0);
  EXPECT_EQ(size, 4);
  const char* head = nullptr;
  ASSERT_EQ(params.GetMIMEBoundary(1, &head), 0);
  EXPECT_EQ(std::string(head), "\r\n\r\n--" + kBoundary +
                                   "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Transfer-Encoding: "
                                   "binary\r\nContent-ID: <a>\r\n\r\n");
  EXPECT_EQ(params.GetMIMEBoundarySize(1, &size), 0);
  EXPECT_EQ(size, static_cast<long>(std::strlen(head)));
  EXPECT_EQ(params.GetMIMEBoundary(2, &head), -1);  // no id
  params.GetMIMEBoundarySize(2, &size);
  EXPECT_EQ(size, 0);
  // With two parts numbered from 1, these are the values just below and just above the range, and
  // a negative one.
  for (int bad : {0, 3, -1}) {
    const char* p = nullptr;
    int t = 0;
    EXPECT_EQ(params.GetData(bad, &p), -1);
    EXPECT_EQ(params.GetDataType(bad, &t), -1);
    EXPECT_EQ(params.GetContentID(bad, &p), -1);
    EXPECT_EQ(params.GetDataSize(bad, &size), -1);
  }
  ::unlink(dir.file("a.txt").c_str());
  // The size is looked up at the time of the call. The index is still valid, so the call returns 0
  // and reports the vanished file as size -1.
  ASSERT_EQ(params.GetDataSize(1, &size), 0);
  EXPECT_EQ(size, -1);
  // A request whose part file went away fails before anything is sent.
  HttpPeer peer([](const std::string&) { return Ok("x"); });
  CQZWireTransfer wt;
  char* result = nullptr;
  CQZWireTransferParams one;
  // The file is already deleted, yet with compression off Add is expected to record it, unlike the
  // "gone" entry above. The error then has to come from the request.
  one.Add("a", dir.file("a.txt").c_str(), kWTPartFile, 0);
  EXPECT_EQ(wt.PostDataToURI(peer.url("/p").c_str(), "d", &result, 0, 0, &one),
            static_cast<std::uint32_t>(WT_FILE_OPEN_FAILED));
  // Attachments must be opened before the request goes out, because Content-Length in the header
  // already includes them.
  EXPECT_TRUE(peer.requests().empty());
}

TEST(WireTransfer, HttpsIsVerifiedTlsOrAClearError) {
  httptest::TestPki pki;
  TempDir dir;
  WriteFile(dir.file("ca.pem"), pki.CaPem());
  // The contexts belong to the test. The peers using them live in the inner block, so they are
  // destroyed before the contexts are freed at the end.
  SSL_CTX* good = pki.ServerContext("localhost");
  SSL_CTX* selfSigned = pki.ServerContext("localhost", true);
  SSL_CTX* otherName = pki.ServerContext("other.example");
  {
    // The test authority is trusted through the library's standard variable
    // for the trusted-authority file.
    const char* old = std::getenv("SSL_CERT_FILE");
    // Copied because setenv may invalidate the text getenv returned; later, old is only compared
    // with null.
    const std::string saved = old ? old : "";
    ::setenv("SSL_CERT_FILE", dir.file("ca.pem").c_str(), 1);

    HttpPeer secure([](const std::string&) { return Ok("secret answer"); }, good);
    CQZWireTransfer wt;
    char* result = nullptr;
    // The upper-case scheme must be recognised, and it must switch the client to TLS although the
    // object was created without it.
    ASSERT_EQ(wt.PostDataToURI(secure.url("/s", "localhost", "HTTPS").c_str(), "A", "<a/>", &result, 0, 0, nullptr), 0u);
    EXPECT_EQ(Take(result), "secret answer");
    EXPECT_EQ(wt.GetSSLConnect(), 1);
    ASSERT_EQ(secure.requests().size(), 1u);
    EXPECT_EQ(secure.requests()[0].substr(0, 17), "POST /s HTTP/1.0\r");

    // Each peer breaks one condition: an issuer that is not trusted, a certificate for another
    // name, a certificate for localhost reached by its address, and a server that speaks no TLS at
    // all.
    struct Case {
      const char* name;
      SSL_CTX* ctx;
      const char* host;
    } cases[] = {
        {"self-signed", selfSigned, "localhost"},
        {"other host name", otherName, "localhost"},
        {"address not in certificate", good, "127.0.0.1"},
        {"plain server", nullptr, "localhost"},
    };
    for (const auto& c : cases) {
      HttpPeer peer([](const std::string&) { return Ok("leak"); }, c.ctx);
      EXPECT_EQ(wt.PostDataToURI(peer.url("/s", c.host, "https").c_str(), "A", "<password/>", &result, 0, 0, nullptr),
                static_cast<std::uint32_t>(WT_TLS_FAILED))
          << c.name;
      EXPECT_EQ(result, nullptr);
      // Whatever a peer did record is searched for the body text, so the check also covers the
      // plain server, which can read the bytes sent to it.
      for (const std::string& r : peer.requests()) EXPECT_EQ(r.find("password"), std::string::npos) << c.name;
    }
    // The environment is shared by the whole process, so the earlier state is restored, including
    // the state of not being set.
    if (old) {
      ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }
  SSL_CTX_free(good);
  SSL_CTX_free(selfSigned);
  SSL_CTX_free(otherName);
}

// The time-out is read once per process, so these cases run in a fresh copy
// of this program with its own server.ini.
TEST(WireTransferTimeoutChild, Runs) {
  // Set only by TimeoutSetting below. In an ordinary run of the whole program the variable is
  // missing and the test skips itself.
  const char* mode = std::getenv("QZ_WT_TIMEOUT_CHILD");
  if (mode == nullptr) GTEST_SKIP() << "run by WireTransfer.TimeoutSetting";
  // Every mode but "1" stands for an unusable setting (empty, zero or not a number) and must give
  // the default of 60.
  if (std::string(mode) != "1") {
    EXPECT_EQ(WTGetTimeout(), 60) << "HTTPTimeout=" << mode;
    return;
  }
  EXPECT_EQ(WTGetTimeout(), 1);
  // The reply has no Content-Length and true keeps it from ending, so the client waits for more
  // after "partial" until the one-second limit. The text received so far must not be delivered.
  HttpPeer peer([](const std::string&) { return Reply{"HTTP/1.0 200 OK\r\n\r\npartial", true}; });
  CQZWireTransfer wt;
  char* result = nullptr;
  EXPECT_EQ(wt.PostDataToURI(peer.url("/slow").c_str(), "<a/>", &result, 0, 0, nullptr),
            static_cast<std::uint32_t>(QZ_ERROR_TIMEOUT));
  EXPECT_EQ(result, nullptr);
}

TEST(WireTransfer, TimeoutSetting) {
  for (const char* value : {"1", "", "0", "abc"}) {
    TempDir dir;
    WriteFile(dir.file("server.ini"), std::string("[AGENT]\nHTTPTimeout=") + value + "\n");
    // Replacing the child's program image gives a process that has not yet read the time-out. If
    // execl fails, exit code 127 makes the check below fail; otherwise the code is the result of
    // the filtered test run.
    const int rc = qztest::RunInChild([&] {
      ::setenv("CORVANE", dir.path().c_str(), 1);
      ::setenv("QZ_WT_TIMEOUT_CHILD", *value ? value : "empty", 1);
      ::execl("/proc/self/exe", "wire_transfer_test", "--gtest_filter=WireTransferTimeoutChild.*",
              static_cast<char*>(nullptr));
      ::_exit(127);
    });
    EXPECT_EQ(rc, 0) << value;
  }
}
