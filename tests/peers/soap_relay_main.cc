// Test peer: the web address of a server of the cluster, relaying to that
// server's qzserd. The SOAP login of a fellow server ("TavikLogin") becomes
// a login 10100 (SALogin) on the qzserd with the login id and password it carries,
// answered with the session text of that login; a forwarded request
// ("engineSendDumpFile") becomes the command it names (60800, or the folder
// service's 55230, 55912, 55420 and 55105) on the qzserd
// through SASOAPSendDumpFile with the session of its "SessionInfoXML", its
// "ServerID" and its dump file, and the command's reply dump file is
// answered as the reply's second MIME part. Relayed engine commands (96657
// and 96502 downloads, 96504 demolition) become that engine command on the
// qzserd the same way, and
// "engineStartProcess" becomes command 96501 with the values of its
// elements and its MIME parts as the command's files; the result dump the
// command answers goes back as the second MIME part. A finished or dead
// sub-process's "engineCompleteActivity" and "engineSetDeadMarkActivity"
// become the engine commands 96583 and 96584 of the qzserd with the session
// of the message, its elements and its MIME parts as the command's files;
// the command's answer is the response's Result. A failure of the qzserd
// for the other requests is answered with a SOAP fault that names its code.
//
// With QZT_RELAY_KEEP naming a directory, the dump file of each relayed
// data command is kept there as "<command>-<n>.dmp" (n counts from 1).
//
// A forwarded request's answer comes without its file part while the file
// "relay.onepart" exists in the relay's working directory.
//
// Usage: soap_relay <port file> <qzserd port>
// It listens on 127.0.0.1 on a port the system picks, writes the port into
// the port file, and serves until it is killed, its parent (the test) is
// gone, or it has been idle for ten minutes: a test under load may go
// longer than a minute between two requests to it. Each
// request line "relay: <method> = <code>" goes to standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/qzsa.h"
#include "common/net/netmng.h"
#include "common/net/qzcomp.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"

#include "peer_files.h"
#include "soap_frame.h"

namespace {

using qzpeer::ReadAll;
using qzpeer::WriteAll;

using qzpeer::Element;
using qzpeer::Envelope;
using qzpeer::kB;
std::uint32_t g_serdPort = 0;

// Value of the attribute name="..." in a session text.
std::string Attribute(const std::string& text, const std::string& name) {
  const std::string mark = " " + name + "=\"";
  const std::size_t a = text.find(mark);
  if (a == std::string::npos) return "";
  const std::size_t from = a + mark.size();
  const std::size_t b = text.find('"', from);
  return b == std::string::npos ? "" : text.substr(from, b - from);
}

std::string Fault(const std::string& why) { return qzpeer::Fault("relay", "Server", why); }

// A framer connected to the qzserd, or false.
bool Connect(CNetMng* net) { return net->SocketConnect("127.0.0.1", g_serdPort) == 0; }

std::string Login(const std::string& body) {
  char session[SA_SESSION_TEXT_SIZE] = "", member[SA_ID_SIZE] = "", result[SA_PATH_SIZE] = "";
  const std::uint32_t rc = SALogin("127.0.0.1", g_serdPort, Element(body, "LoginID").c_str(),
                                   Element(body, "Password").c_str(), 0, 88, "", session, member, result);
  if (result[0] != '\0' && rc == 0) ::unlink(result);
  std::fprintf(stderr, "relay: login = %u\n", rc);
  if (rc == 10061) return Fault("qzserd refused the connection");
  if (rc != 0) {
    return "HTTP/1.0 200 OK\r\n\r\n" +
           Envelope("<TavikLoginResponse><Result>" + std::to_string(rc) + "</Result></TavikLoginResponse>");
  }
  if (session[0] == '\0') return Fault("no session text");
  return "HTTP/1.0 200 OK\r\n\r\n" +
         Envelope("<TavikLoginResponse><SessionInfoXML>" + std::string(session) +
                  "</SessionInfoXML></TavikLoginResponse>");
}

// Sends the command with the session and the server id and the dump file
// (compressed); the reply dump file into `answer`. 0 or the code that
// failed.
std::uint32_t RunCommand(std::uint32_t code, const std::string& key, const std::string& user,
                         const std::string& serverId, const std::string& dump, const std::string& answer) {
  char received[SA_PATH_SIZE] = "";
  const std::uint32_t rc = SASOAPSendDumpFile("127.0.0.1", g_serdPort, key.c_str(), user.c_str(), serverId.c_str(),
                                              code, dump.c_str(), received);
  if (rc != 0) return rc;
  const bool moved = ::rename(received, answer.c_str()) == 0;
  if (!moved) ::unlink(received);
  return moved ? 0 : 1000;
}

using qzpeer::MimeAnswer;

// The text of an element as the SOAP writer escaped it, unescaped.
std::string Unescape(const std::string& in) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    bool done = false;
    for (const auto& e : kEntities) {
      const std::size_t n = std::strlen(e.entity);
      if (in.compare(i, n, e.entity) == 0) {
        out += e.c;
        i += n;
        done = true;
        break;
      }
    }
    if (!done) out += in[i++];
  }
  return out;
}

// Reads an engine command's answer: acknowledgement, then "UC", the number
// 1 and the result dump (compressed) into `answer`. 0 or the code that
// failed.
std::uint32_t ReadDumpAnswer(CNetMng& net, const std::string& answer) {
  const int ack = net.GetAck(0);
  if (ack != 0) return static_cast<std::uint32_t>(ack);
  char* proto = nullptr;
  std::uint32_t one = 0;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = net.GetLPSBYTE(&proto);
  if (rc == 0 && (proto == nullptr || std::strcmp(proto, "UC") != 0)) rc = 2;
  VyFree(proto);
  if (rc == 0) rc = net.GetULONG(&one);
  if (rc == 0) rc = net.GetFileUnCompress(answer.c_str());
  return rc;
}

// A relayed engine command (96657, 96502, 96504) on the qzserd through
// SASOAPSendDumpFile: the session of the message, its server id and the
// dump file; the result dump goes back as it is.
std::string ForwardEngineCommand(const std::string& body, const std::string& command, const std::string& dump) {
  const std::string session = Element(body, "SessionInfoXML");
  char in[257], answer[257];
  GetClientTempFileName("_relay", nullptr, in);
  GetClientTempFileName("_relay", nullptr, answer);
  if (!WriteAll(in, dump)) return Fault("cannot save the dump file");
  const std::uint32_t rc = RunCommand(static_cast<std::uint32_t>(std::strtoul(command.c_str(), nullptr, 10)),
                                      Attribute(session, "KEY"), Attribute(session, "USERID"),
                                      Element(body, "ServerID"), in, answer);
  ::unlink(in);
  std::fprintf(stderr, "relay: %s = %u\n", command.c_str(), rc);
  const std::string bytes = ReadAll(answer);
  ::unlink(answer);
  if (rc != 0) return Fault(command + " failed with " + std::to_string(rc));
  return MimeAnswer("engineSendDumpFile", bytes);
}

std::string Forward(const std::string& body) {
  const std::string head = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + kB;
  if (body.compare(0, head.size(), head) != 0) return Fault("not a multipart request");
  const std::string session = Element(body, "SessionInfoXML");
  const std::string key = Attribute(session, "KEY");
  const std::string user = Attribute(session, "USERID");
  const std::string serverId = Element(body, "ServerID");
  const std::string command = Element(body, "CommandID");
  if (key.empty() || user.empty()) return Fault("no session");
  const bool engineCommand = command == "96657" || command == "96502" || command == "96504";
  // A forwarded query (60800), folder read (55230), catalogue query
  // (55912) or work-item list (55420) of the folder service.
  const bool dataCommand = command == "60800" || command == "55230" || command == "55912" || command == "55420" ||
                           command == "55105" || command == "55730" || command == "55731" || command == "55732";
  if (!dataCommand && !engineCommand) return Fault("command " + command + " is not relayed");
  std::string dump;
  if (const std::string wrong = qzpeer::FilePart(body, &dump); !wrong.empty()) return Fault(wrong);

  if (engineCommand) return ForwardEngineCommand(body, command, dump);
  if (const char* keep = std::getenv("QZT_RELAY_KEEP"); keep != nullptr && keep[0] != '\0') {
    // The test reads the dump files the servers forwarded, in their order.
    static unsigned kept = 0;
    WriteAll(std::string(keep) + "/" + command + "-" + std::to_string(++kept) + ".dmp", dump);
  }
  char in[257], answer[257], zip[257];
  GetClientTempFileName("_relay", nullptr, in);
  GetClientTempFileName("_relay", nullptr, answer);
  if (!WriteAll(in, dump)) return Fault("cannot save the dump file");
  const std::uint32_t rc = RunCommand(static_cast<std::uint32_t>(std::strtoul(command.c_str(), nullptr, 10)), key,
                                      user, serverId, in, answer);
  ::unlink(in);
  std::fprintf(stderr, "relay: %s = %u\n", command.c_str(), rc);
  if (rc != 0) {
    ::unlink(answer);
    return Fault(command + " failed with " + std::to_string(rc));
  }
  // A test that made the file "relay.onepart" in the relay's directory
  // gets the answer without its file part (a reply of one MIME part).
  if (::access("relay.onepart", F_OK) == 0) {
    ::unlink(answer);
    const std::string mime = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + kB +
                             "; type=text/xml\r\n\r\n--" + kB +
                             "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-ID: <wfileid0>\r\n\r\n" +
                             Envelope("<engineSendDumpFileResponse><Result>0</Result></engineSendDumpFileResponse>") +
                             "\r\n\r\n--" + kB + "--\r\n";
    return "HTTP/1.0 200 OK\r\nContent-Type: Multipart/Related\r\n\r\n" + mime;
  }
  GetClientTempFileName("_relay", ".zip", zip);
  const bool zipped = file_compress(answer, zip) == 0;
  ::unlink(answer);
  if (!zipped) return Fault("cannot compress the answer");
  const std::string gz = ReadAll(zip);
  ::unlink(zip);
  return MimeAnswer("engineSendDumpFile", gz);
}

// The part numbers the element's href attributes name ("cid:wfileidN"),
// in order, within the first <tag ...> up to its end ("/>" for an empty
// element, "</tag>" for a list).
std::vector<int> PartRefs(const std::string& body, const std::string& tag) {
  std::vector<int> out;
  const std::size_t a = body.find("<" + tag);
  if (a == std::string::npos) return out;
  const std::size_t selfEnd = body.find("/>", a), listEnd = body.find("</" + tag + ">", a);
  const std::size_t gt = body.find('>', a);
  const bool list = gt != std::string::npos && body[gt - 1] != '/';
  const std::size_t end = list ? listEnd : selfEnd;
  if (end == std::string::npos) return out;
  const std::string mark = "href=\"cid:wfileid";
  for (std::size_t at = body.find(mark, a); at != std::string::npos && at < end; at = body.find(mark, at + 1)) {
    out.push_back(std::atoi(body.c_str() + at + mark.size()));
  }
  return out;
}

// The bytes of MIME part n, or false when there is none.
bool Part(const std::string& body, int n, std::string* out) {
  const std::string head = "Content-ID: <wfileid" + std::to_string(n) + ">\r\n\r\n";
  const std::size_t a = body.find(head);
  if (a == std::string::npos) return false;
  const std::size_t from = a + head.size();
  const std::size_t b = body.find("\r\n\r\n--" + kB, from);
  if (b == std::string::npos) return false;
  *out = body.substr(from, b - from);
  return true;
}

// The parent activity's completion (96583) or dead mark (96584) on the
// qzserd, with the session of the message: each file group announced in
// the message and sent compressed after it, as the engine command layer
// reads them. 0 or the code that failed.
std::string ParentActivity(const std::string& body, const std::string& method) {
  const bool complete = method == "engineCompleteActivity";
  const std::string session = Element(body, "SessionInfoXML");
  const std::string key = Attribute(session, "KEY"), user = Attribute(session, "USERID");
  if (key.empty() || user.empty()) return Fault("no session");
  auto number = [&](const char* tag) {
    return static_cast<std::uint32_t>(std::strtoul(Element(body, tag).c_str(), nullptr, 10));
  };
  // The files of each group, saved under temporary names.
  std::vector<std::string> saved;
  struct Cleanup {
    std::vector<std::string>* files;
    ~Cleanup() {
      for (const std::string& f : *files) ::unlink(f.c_str());
    }
  } cleanup{&saved};
  auto save = [&](const std::vector<int>& refs, std::vector<std::string>* paths) {
    for (int n : refs) {
      std::string bytes;
      char path[257];
      GetClientTempFileName("_relay", nullptr, path);
      saved.emplace_back(path);
      if (!Part(body, n, &bytes) || !WriteAll(path, bytes)) return false;
      paths->emplace_back(path);
    }
    return true;
  };
  std::vector<std::string> cmnt, attRS, att, varRS, apps;
  if (complete && (!save(PartRefs(body, "CommentRSXMLFile"), &cmnt) || !save(PartRefs(body, "AttachRSXMLFile"), &attRS) ||
                   !save(PartRefs(body, "AttachFiles"), &att) || !save(PartRefs(body, "RelevantDataRSXMLFile"), &varRS) ||
                   !save(PartRefs(body, "RelevantDataFiles"), &apps))) {
    return Fault("a referenced part is missing");
  }
  CNetMng net;
  if (!Connect(&net)) return Fault("qzserd refused the connection");
  const std::uint32_t code = complete ? 96583 : 96584;
  net.SendCommand(code);
  net.SendLPSBYTE(key.c_str());
  net.SendLPSBYTE(user.c_str());
  net.SendLPSBYTE(Element(body, "ServerID").c_str());
  net.SendULONG(number("ProcessID"));
  net.SendULONG(number("ActivitySequence"));
  std::vector<std::string> files;
  if (complete) {
    net.SendULONG(cmnt.empty() ? 0 : 1);
    net.SendULONG(attRS.empty() ? 0 : 1);
    net.SendULONG(static_cast<std::uint32_t>(att.size()));
    net.SendULONG(varRS.empty() ? 0 : 1);
    net.SendULONG(static_cast<std::uint32_t>(apps.size()));
    for (const auto* group : {&cmnt, &attRS, &att, &varRS, &apps}) files.insert(files.end(), group->begin(), group->end());
  }
  std::uint32_t rc = net.RealSendData();
  // A refusal may come before the files are read: the acknowledgement
  // already sent is what counts.
  for (std::size_t i = 0; rc == 0 && i < files.size(); ++i) rc = net.SendFileCompress(files[i].c_str());
  const int ack = net.GetAck(0);
  net.SocketClose();
  const std::uint32_t result = ack != 0 ? static_cast<std::uint32_t>(ack) : rc;
  std::fprintf(stderr, "relay: %s = %u\n", method.c_str(), result);
  // The command's answer (or the exchange's failure) goes back as the
  // Result.
  return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" +
         Envelope("<" + method + "Response><Result>" + std::to_string(result) + "</Result></" + method + "Response>");
}

// "engineStartProcess" as command 96501 on the qzserd with the session of
// the message: its elements as the items, its record-set parts and file
// lists as the command's files (compressed), in the command's order.
std::string StartProcess(const std::string& body) {
  const std::string session = Element(body, "SessionInfoXML");
  const std::string key = Attribute(session, "KEY"), user = Attribute(session, "USERID");
  if (key.empty() || user.empty()) return Fault("no session");
  auto text = [&](const char* tag) { return Unescape(Element(body, tag)); };
  auto number = [&](const char* tag) {
    return static_cast<std::uint32_t>(std::strtoul(Element(body, tag).c_str(), nullptr, 10));
  };
  auto letter = [&](const char* tag) {
    const std::string v = Element(body, tag);
    return static_cast<std::uint32_t>(v.empty() ? 0 : static_cast<unsigned char>(v[0]));
  };
  std::vector<std::string> saved;
  struct Cleanup {
    std::vector<std::string>* files;
    ~Cleanup() {
      for (const std::string& f : *files) ::unlink(f.c_str());
    }
  } cleanup{&saved};
  auto save = [&](const std::vector<int>& refs, std::vector<std::string>* paths) {
    for (int n : refs) {
      std::string bytes;
      char path[257];
      GetClientTempFileName("_relay", nullptr, path);
      saved.emplace_back(path);
      if (!Part(body, n, &bytes) || !WriteAll(path, bytes)) return false;
      paths->emplace_back(path);
    }
    return true;
  };
  std::vector<std::string> cmnt, attRS, att, varRS, apps;
  if (!save(PartRefs(body, "CommentRSXMLFile"), &cmnt) || !save(PartRefs(body, "AttachRSXMLFile"), &attRS) ||
      !save(PartRefs(body, "AttachFiles"), &att) || !save(PartRefs(body, "RelevantDataRSXMLFile"), &varRS) ||
      !save(PartRefs(body, "RelevantDataFiles"), &apps)) {
    return Fault("a referenced part is missing");
  }
  char answer[257];
  GetClientTempFileName("_relay", nullptr, answer);
  saved.emplace_back(answer);
  std::uint32_t rc = 1;
  CNetMng net;
  if (Connect(&net)) {
    net.SendCommand(96501);
    net.SendLPSBYTE(key.c_str());
    net.SendLPSBYTE(user.c_str());
    net.SendLPSBYTE(Element(body, "DefinitionServerID").c_str());
    net.SendLPSBYTE(text("DefinitionServerID").c_str());
    net.SendULONG(number("DefinitionID"));
    net.SendLPSBYTE(text("ProcessName").c_str());
    net.SendULONG(letter("Urgent"));
    net.SendULONG(letter("UsePassword"));
    net.SendLPSBYTE(text("ParentServerURI").c_str());
    net.SendLPSBYTE(text("ParentServerID").c_str());
    net.SendULONG(number("ParentProcessID"));
    net.SendULONG(number("ParentActivitySequence"));
    net.SendULONG(letter("ParentActivityType"));
    net.SendULONG(number("InstanceFolderID"));
    net.SendULONG(number("ArchiveFolderID"));
    net.SendLPSBYTE(text("Creator").c_str());
    net.SendLPSBYTE(text("Description").c_str());
    net.SendLPSBYTE(text("StartActivityName").c_str());
    net.SendULONG(cmnt.empty() ? 0 : 1);
    net.SendULONG(attRS.empty() ? 0 : 1);
    net.SendULONG(static_cast<std::uint32_t>(att.size()));
    net.SendULONG(varRS.empty() ? 0 : 1);
    net.SendULONG(static_cast<std::uint32_t>(apps.size()));
    rc = net.RealSendData();
    std::vector<std::string> files;
    for (const auto* group : {&cmnt, &attRS, &att, &varRS, &apps})
      files.insert(files.end(), group->begin(), group->end());
    // A refusal may come before the files are read.
    for (std::size_t i = 0; rc == 0 && i < files.size(); ++i) {
      if (net.SendFileCompress(files[i].c_str()) != 0) break;
    }
    if (rc == 0) rc = ReadDumpAnswer(net, answer);
    net.SocketClose();
  }
  std::fprintf(stderr, "relay: engineStartProcess = %u\n", rc);
  if (rc != 0) return Fault("engineStartProcess failed with " + std::to_string(rc));
  return MimeAnswer("engineStartProcess", ReadAll(answer));
}


}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: soap_relay <port file> <qzserd port>\n");
    return 2;
  }
  g_serdPort = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const pid_t parent = ::getppid();
  return qzpeer::ServeHttp(
      qzpeer::ListenOnPortFile(argv[1]), 30,
      [parent](int idleSeconds) { return ::getppid() == parent && idleSeconds < 600; },
      [](const std::string& header, const std::string& body) {
        if (header.compare(0, 5, "POST ") != 0) return std::string("HTTP/1.0 400 Bad Request\r\n\r\n");
        if (body.find("<TavikLogin>") != std::string::npos) return Login(body);
        if (body.find("<engineSendDumpFile>") != std::string::npos) return Forward(body);
        if (body.find("<engineStartProcess>") != std::string::npos) return StartProcess(body);
        if (body.find("<engineCompleteActivity>") != std::string::npos) {
          return ParentActivity(body, "engineCompleteActivity");
        }
        if (body.find("<engineSetDeadMarkActivity>") != std::string::npos) {
          return ParentActivity(body, "engineSetDeadMarkActivity");
        }
        return Fault("unknown method");
      });
}
