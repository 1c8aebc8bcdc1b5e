// Test peer: a server of the cluster seen from its web address. It answers
// the SOAP login of a fellow server, and a forwarded request
// ("engineSendDumpFile") by reading the dump file it carries and answering
// with a dump file of its own as the reply's second MIME part.
//
// A posted "engineCompleteActivity" or "engineSetDeadMarkActivity" is kept
// in "<port file>.request" and answered with success.
//
// Usage: soap_peer <port file> <login id> <password> <session text>
//                  <unique server id> <command id>
// It listens on 127.0.0.1 on a port the system picks, writes the port into
// the port file, and serves until it is killed or idle for a minute.
//
// The forwarded dump file must hold a ULONG n, a string s and a file F; the
// answer holds n + 1, "echo:" s and F again, gzip-compressed as the servers
// send attachments. Anything unexpected is answered with a SOAP fault.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/qzpath.h"
#include "server/support/forward_dump_file.h"

#include "http_request.h"
#include "peer_files.h"

namespace {

using qzpeer::ReadAll;
using qzpeer::WriteAll;

const std::string kB = "MIME_boundary_F84482F7-4B3D-4087-82FC-AAA5AB4488A6";

struct Expect {
  std::string login, password, session, serverId, commandId;
};

// Text of the first <tag>...</tag>, or "<none>".
std::string Element(const std::string& body, const std::string& tag) {
  const std::size_t a = body.find("<" + tag + ">");
  if (a == std::string::npos) return "<none>";
  const std::size_t from = a + tag.size() + 2;
  const std::size_t b = body.find("</" + tag + ">", from);
  return b == std::string::npos ? "<none>" : body.substr(from, b - from);
}

std::string Envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Body>" + inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string Fault(const std::string& why) {
  std::fprintf(stderr, "soap_peer: fault: %s\n", why.c_str());
  return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" +
         Envelope("<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>" + why +
                  "</faultstring></SOAP-ENV:Fault>");
}

std::string Login(const std::string& body, const Expect& e) {
  if (Element(body, "LoginID") != e.login || Element(body, "Password") != e.password ||
      Element(body, "ForceLogin") != "True")
    return "HTTP/1.0 200 OK\r\n\r\n" + Envelope("<TavikLoginResponse><Result>3101</Result></TavikLoginResponse>");
  return "HTTP/1.0 200 OK\r\n\r\n" +
         Envelope("<TavikLoginResponse><SessionInfoXML>" + e.session + "</SessionInfoXML></TavikLoginResponse>");
}

std::string Forward(const std::string& body, const Expect& e) {
  const std::string head = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + kB +
                           "; type=text;xml; start=\"<wfileid0>\"\r\n";
  if (body.compare(0, head.size(), head) != 0) return Fault("not a multipart request");
  for (const std::string& piece : {std::string("<Request responsetype=\"MIME\"/>"),
                                   "<SessionInfoXML>" + e.session + "</SessionInfoXML>\n",
                                   "<ServerID>" + e.serverId + "</ServerID>\n",
                                   "<CommandID>" + e.commandId + "</CommandID>\n",
                                   std::string("<InputParamFile href=\"cid:wfileid1\"/>\r\n")}) {
    if (body.find(piece) == std::string::npos) return Fault("missing " + piece);
  }
  const std::string partHead = "Content-ID: <wfileid1>\r\n\r\n";
  const std::size_t a = body.find(partHead);
  if (a == std::string::npos) return Fault("no file part");
  const std::size_t from = a + partHead.size();
  const std::size_t b = body.find("\r\n\r\n--" + kB + "--\r\n", from);
  if (b == std::string::npos) return Fault("file part not closed");

  char in[257], answer[257], item[257], zip[257];
  GetClientTempFileName("_peer", nullptr, in);
  if (!WriteAll(in, body.substr(from, b - from))) return Fault("cannot save the dump file");
  CDUMPFILE request(0);
  ULONG n = 0;
  char text[256];
  if (request.Open(in) != 0 || request.ReadULONG(&n) != 0 || request.ReadLPSBYTE(text, sizeof text) != 0 ||
      request.ReadFile(item) != 0 || request.Close() != 0) {
    ::unlink(in);
    return Fault("unreadable dump file");
  }
  ::unlink(in);
  CDUMPFILE reply(0);
  const std::string echo = std::string("echo:") + text;
  if (reply.Open() != 0 || reply.WriteULONG(n + 1) != 0 || reply.WriteLPSBYTE(echo.c_str()) != 0 ||
      reply.WriteFile(item) != 0 || reply.Close() != 0) {
    ::unlink(item);
    return Fault("cannot write the answer");
  }
  ::unlink(item);
  std::snprintf(answer, sizeof answer, "%s", reply.GetDumpFileName());
  GetClientTempFileName("_peer", ".zip", zip);
  if (file_compress(answer, zip) != 0) return Fault("cannot compress the answer");
  const std::string gz = ReadAll(zip);
  ::unlink(zip);

  std::string mime = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + kB +
                     "; type=text/xml\r\n\r\n";
  mime += "--" + kB + "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-ID: <wfileid0>\r\n\r\n" +
          Envelope("<engineSendDumpFileResponse><Result>0</Result><OutputParamFile href=\"cid:wfileid1\"/>"
                   "</engineSendDumpFileResponse>") +
          "\r\n\r\n";
  mime += "--" + kB + "\r\nContent-Type: application/octet-stream\r\nContent-ID: <wfileid1>\r\n\r\n" + gz +
          "\r\n\r\n--" + kB + "--\r\n";
  return "HTTP/1.0 200 OK\r\nContent-Type: Multipart/Related\r\n\r\n" + mime;
}

// A completion or dead mark posted by a server whose sub-process finished
// or died: the request body is kept byte for byte in the capture file for the test to read, and
// answered with an empty success.
std::string Capture(const std::string& body, const std::string& file, const std::string& method) {
  if (!WriteAll(file + ".tmp", body) || std::rename((file + ".tmp").c_str(), file.c_str()) != 0) {
    return Fault("cannot keep the request");
  }
  return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" +
         Envelope("<" + method + "Response><Result>0</Result></" + method + "Response>");
}

using qzpeer::ReadRequest;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: soap_peer <port file> <login> <password> <session> <server id> <command id>\n");
    return 2;
  }
  const Expect e{argv[2], argv[3], argv[4], argv[5], argv[6]};
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0)
    return 1;
  const std::string portFile = argv[1];
  if (!WriteAll(portFile + ".tmp", std::to_string(ntohs(sa.sin_port))) ||
      std::rename((portFile + ".tmp").c_str(), portFile.c_str()) != 0)
    return 1;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return 0;  // idle: the test has gone
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    struct timeval tv = {10, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string header, body, answer;
    if (!ReadRequest(c, &header, &body) || header.compare(0, 5, "POST ") != 0 ||
        header.find("\r\nContent-Type: text/xml") == std::string::npos ||
        header.find("\r\nSOAPAction: ") == std::string::npos) {
      answer = "HTTP/1.0 400 Bad Request\r\n\r\n";
    } else if (body.find("<TavikLogin>") != std::string::npos) {
      answer = Login(body, e);
    } else if (body.find("<engineSendDumpFile>") != std::string::npos) {
      answer = Forward(body, e);
    } else if (body.find("<engineCompleteActivity>") != std::string::npos) {
      answer = Capture(body, portFile + ".request", "engineCompleteActivity");
    } else if (body.find("<engineSetDeadMarkActivity>") != std::string::npos) {
      answer = Capture(body, portFile + ".request", "engineSetDeadMarkActivity");
    } else {
      answer = Fault("unknown method");
    }
    std::size_t done = 0;
    while (done < answer.size()) {
      const ssize_t n = ::send(c, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(c);
  }
}
