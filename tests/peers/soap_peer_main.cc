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

#include "peer_files.h"
#include "soap_frame.h"

namespace {

using qzpeer::ReadAll;
using qzpeer::WriteAll;

using qzpeer::Envelope;
using qzpeer::kB;

struct Expect {
  std::string login, password, session, serverId, commandId;
};

// Text of the first <tag>...</tag>, or "<none>".
std::string Element(const std::string& body, const std::string& tag) { return qzpeer::Element(body, tag, "<none>"); }

std::string Fault(const std::string& why) { return qzpeer::Fault("soap_peer", "Client", why); }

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
  std::string dump;
  if (const std::string wrong = qzpeer::FilePart(body, &dump); !wrong.empty()) return Fault(wrong);

  char in[257], answer[257], item[257], zip[257];
  GetClientTempFileName("_peer", nullptr, in);
  if (!WriteAll(in, dump)) return Fault("cannot save the dump file");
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

  return qzpeer::MimeAnswer("engineSendDumpFile", gz);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: soap_peer <port file> <login> <password> <session> <server id> <command id>\n");
    return 2;
  }
  const Expect e{argv[2], argv[3], argv[4], argv[5], argv[6]};
  const std::string portFile = argv[1];
  return qzpeer::ServeHttp(
      qzpeer::ListenOnPortFile(portFile), 10, [](int idleSeconds) { return idleSeconds < 60; },
      [&](const std::string& header, const std::string& body) {
        if (header.compare(0, 5, "POST ") != 0 || header.find("\r\nContent-Type: text/xml") == std::string::npos ||
            header.find("\r\nSOAPAction: ") == std::string::npos) {
          return std::string("HTTP/1.0 400 Bad Request\r\n\r\n");
        }
        if (body.find("<TavikLogin>") != std::string::npos) return Login(body, e);
        if (body.find("<engineSendDumpFile>") != std::string::npos) return Forward(body, e);
        if (body.find("<engineCompleteActivity>") != std::string::npos) {
          return Capture(body, portFile + ".request", "engineCompleteActivity");
        }
        if (body.find("<engineSetDeadMarkActivity>") != std::string::npos) {
          return Capture(body, portFile + ".request", "engineSetDeadMarkActivity");
        }
        return Fault("unknown method");
      });
}
