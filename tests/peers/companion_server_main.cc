// Test peer: the companion servers of the connectors on loopback, one kind
// per process: the form server (75501-75516: a reply block without an
// acknowledgement, message type 2 or 0), the web-service application server
// (75601-75612: acknowledgement first) or the EJB bridge (75002, 75003: the
// account items, a compressed file, acknowledgement, a compressed answer).
// It records every request it receives, byte for byte.
//
// Usage: companion_server <dir> <form|core|ejb> [option...]
//   --type T          (form) message type of the replies (default 2)
//   --error CODE      (form) answer with an error reply of this code
//   --short           (form, core 75606) the reply block short: (form) it
//                     ends before the message type, (75506, 75606) before
//                     the last count
//   --gzip            (form) reply files in gzip mode instead of plain
//   --files N         (form 75506) number of returned files (default A + 1)
//   --ack CODE        (core, ejb) acknowledgement of every request (ejb: the
//                     content of <dir>/ack, while that file is there)
// (ejb) While <dir>/answer exists its content is the answer to an invoke,
// also after a bean's error (18001-18049).
// (core 75606, form 75506) Files in <dir> override, while they exist:
//   pvmap   lines "old<TAB>new": the variables document received, its
//           change marks taken out and each old text replaced by its new
//           one, is the returned variables document (the service's work
//           done on loopback)
//   info    the returned attachment index info, as it is (empty: none)
//   ra, rf  (core) returned attachments and file variables;
//           rf (form) returned file variables
//   ack     (core) the acknowledgement; error (form) an error reply code
//   hold    (core 75606) before the acknowledgement, the stand-in writes
//           <dir>/holding and waits until hold is gone (at most 30 s)
//   --ra N, --rf N    (core 75606) returned attachments and file variables
//   --port N          listen on this port (default: one the system picks)
// It listens on 127.0.0.1 on a port the system picks, writes the port into
// <dir>/port, and serves until it is killed or idle for a minute.
// (form) It also writes its information file <dir>/.bas.port ("IP=" and
// the address, then "PORT=" and the port, a line each) and ends when it
// finds <dir>/.bas.shutdown (looked for once a second), after recording
// "SHUTDOWN <hex of the file's content>" and removing the file.
//
// The record <dir>/received gets, per request, the lines
//   REQ <hex of the request block, command code included>
//   FILE <mode> <hex of the file's content, uncompressed>
//   FILEERR <code>      (the connection ended inside a file)
//   ACK <code>          (core and ejb)
// written before the answer goes out.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/net/qznet.h"

#include "peer_frame.h"

namespace {

using qzpeer::Hex;
using qzpeer::ReadAll;
using qzpeer::WriteAll;

std::string g_dir, g_kind;
int g_type = 2;
long g_error = -1;
bool g_short = false, g_gzip = false;
long g_files = -1;
int g_ack = 0;
int g_port = 0;
unsigned g_ra = 1, g_rf = 1;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The variables document as the stand-in's service returns it.
std::string MappedVariables(const std::string& received) {
  // The service returns its own rows: the marks of what was sent go.
  std::string out;
  for (std::size_t at = 0; at < received.size();) {
    bool mark = false;
    for (const char* m : {" DIRTY=\"M\"", " DIRTY=\"T\"", " DIRTY=\"A\""}) {
      if (received.compare(at, std::strlen(m), m) == 0) {
        at += std::strlen(m);
        mark = true;
        break;
      }
    }
    if (!mark) out += received[at++];
  }
  const std::string map = ReadAll(g_dir + "/pvmap");
  std::size_t at = 0;
  while (at < map.size()) {
    std::size_t end = map.find('\n', at);
    if (end == std::string::npos) end = map.size();
    const std::string line = map.substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string from = line.substr(0, tab), to = line.substr(tab + 1);
    for (std::size_t p = out.find(from); !from.empty() && p != std::string::npos; p = out.find(from, p + to.size())) {
      out.replace(p, from.size(), to);
    }
  }
  return out;
}

// A number from a file of the directory while it exists, else the default.
long Override(const char* name, long def) {
  const std::string path = g_dir + "/" + name;
  return Exists(path) ? std::atol(ReadAll(path).c_str()) : def;
}

class Conn : public qzpeer::FramedConn {
 public:
  using FramedConn::FramedConn;

  void Serve();

 private:
  // Sends a file of this content: plain or gzip mode.
  void SendContent(const std::string& content, bool gzip) {
    const std::string path = g_dir + "/out." + std::to_string(::getpid());
    WriteAll(path, content);
    if (gzip) {
      net_->SendFileCompress(path.c_str());
    } else {
      net_->SendFile(path.c_str());
    }
    ::unlink(path.c_str());
  }
  std::string Gzipped(const std::string& content) {
    const std::string plain = g_dir + "/gz.in", gz = g_dir + "/gz.out";
    WriteAll(plain, content);
    QZCompressFile(plain.c_str(), gz.c_str());
    std::string out = ReadAll(gz);
    ::unlink(plain.c_str());
    ::unlink(gz.c_str());
    return out;
  }
  void ServeForm();
  void ServeCore();
  void ServeEjb();
};

void Conn::Serve() {
  if (!ReadMessage()) return;
  if (code_ == kShutdownProbeCommand) {
    net_->SendAck(0);
    return;
  }
  Record("REQ " + Hex(msg_));
  if (g_kind == "form") return ServeForm();
  if (g_kind == "core") return ServeCore();
  return ServeEjb();
}

// Form server: the request's sequence id and type, items and files, then the
// reply block (sequence id, type, items), then the reply files.
void Conn::ServeForm() {
  std::uint32_t seq = 0;
  char type = 0;
  if (!Ulong(&seq) || !Sbyte(&type)) return;
  std::string a, b, c;
  std::uint32_t count = 0;
  int sent = 0;
  switch (code_) {
    case 75501: case 75502: Text(&a); sent = 1; break;
    case 75503: case 75504: sent = 1; break;
    case 75505: break;
    case 75506: Text(&a); Text(&b); Text(&c); Ulong(&count); sent = static_cast<int>(count) + 2; break;
    case 75511: case 75512: case 75515: sent = 2; break;
    case 75513: sent = 1; break;
    case 75514: sent = 2; break;
    case 75516: sent = 3; break;
    default: break;
  }
  std::vector<std::string> files;
  for (int i = 0; i < sent; ++i) {
    std::string f;
    if (!File(&f, false)) return;
    files.push_back(f);
  }
  net_->SendULONG(seq + 1000);
  if (g_short && code_ != 75506) {
    // A block that ends before the message type.
    net_->RealSendData();
    return;
  }
  const long error = Override("error", g_error);
  if (error >= 0) {
    net_->SendSBYTE(0);
    net_->SendULONG(static_cast<std::uint32_t>(error));
    net_->SendLPSBYTE("form server refused the request");
    net_->RealSendData();
    return;
  }
  net_->SendSBYTE(static_cast<char>(g_type));
  std::vector<std::string> out;
  const std::string tag = std::to_string(code_);
  switch (code_) {
    case 75504: case 75505: out = {"<result code=\"" + tag + "\"/>"}; break;
    case 75511: case 75515:
      out = {"bound(" + (files.size() > 1 ? files[0] + "|" + files[1] : std::string()) + ")"};
      break;
    case 75512: out = {"<xml-from>" + (files.empty() ? std::string() : files[0]) + "</xml-from>"}; break;
    case 75513: case 75514:
      net_->SendLPSBYTE("http://forms.invalid/publish?id=1");
      out = {"<data code=\"" + tag + "\"/>"};
      break;
    case 75516:
      out = {"bound(" + files[0] + "|" + files[1] + ")", "<result-xml>" + files[2] + "</result-xml>"};
      break;
    case 75506: {
      const bool mapped = Exists(g_dir + "/pvmap");
      const std::string info = Exists(g_dir + "/info") ? ReadAll(g_dir + "/info") : c.empty() ? "" : c + "-back";
      net_->SendLPSBYTE(info.empty() ? nullptr : info.c_str());
      const long n = Exists(g_dir + "/rf")      ? Override("rf", 0) + static_cast<long>(count)
                     : g_files >= 0             ? g_files
                                                : static_cast<long>(count) + 1;
      if (!g_short) net_->SendULONG(static_cast<std::uint32_t>(n));
      net_->RealSendData();
      if (g_short) return;
      // Returned files are gzip streams; the attachments come back last.
      for (long i = 0; i < n; ++i) {
        const long att = i - (n - static_cast<long>(count));
        const std::string body =
            att >= 0 ? "returned attachment " + std::to_string(att) + ": " + files[static_cast<std::size_t>(att)]
                     : "file variable " + std::to_string(i);
        SendContent(Gzipped(body), g_gzip);
      }
      SendContent(mapped ? MappedVariables(files[count]) : "<pv>" + files[count] + "</pv>", g_gzip);
      return;
    }
    default: break;
  }
  net_->RealSendData();
  if (g_type != 2) return;
  for (const auto& o : out) SendContent(o, g_gzip);
}

// Web-service application server: items, files, acknowledgement, reply.
void Conn::ServeCore() {
  std::string sid, info;
  std::uint32_t app = 0, target = 0, na = 0, nf = 0;
  int sent = 0;
  Text(&sid);
  switch (code_) {
    case 75601: case 75602: Ulong(&app); sent = 1; break;
    case 75603: case 75604: case 75609: case 75610: case 75611: case 75612: Ulong(&app); break;
    case 75605: break;
    case 75606: Ulong(&app); Text(&info); Ulong(&na); Ulong(&nf); sent = static_cast<int>(na + nf) + 3; break;
    case 75607: Ulong(&app); Ulong(&target); break;
    case 75608: sent = 1; break;
    default: break;
  }
  std::vector<std::string> files;
  for (int i = 0; i < sent; ++i) {
    std::string f;
    if (!File(&f, false)) return;
    files.push_back(f);
  }
  if (code_ == 75606 && Exists(g_dir + "/hold")) {
    WriteAll(g_dir + "/holding", "");
    for (int i = 0; i < 300 && Exists(g_dir + "/hold"); ++i) ::usleep(100000);
    ::unlink((g_dir + "/holding").c_str());
  }
  const int ack = static_cast<int>(Override("ack", g_ack));
  Ack(ack);
  if (ack != 0) return;
  switch (code_) {
    case 75604: case 75605: case 75608: case 75609: case 75610: case 75611: case 75612:
      SendContent("<core code=\"" + std::to_string(code_) + "\" app=\"" + std::to_string(app) + "\"/>", false);
      return;
    case 75606: {
      const bool mapped = Exists(g_dir + "/pvmap");
      const std::string back = Exists(g_dir + "/info") ? ReadAll(g_dir + "/info") : info.empty() ? "" : info + "-back";
      const auto ra = static_cast<unsigned>(Override("ra", g_ra)), rf = static_cast<unsigned>(Override("rf", g_rf));
      net_->SendLPSBYTE(back.empty() ? nullptr : back.c_str());
      net_->SendULONG(ra);
      if (!g_short) net_->SendULONG(rf);
      net_->RealSendData();
      if (g_short) return;
      for (unsigned i = 0; i < ra; ++i) SendContent("ret-att-" + std::to_string(i), false);
      for (unsigned i = 0; i < rf; ++i) SendContent("ret-pv-" + std::to_string(i), true);
      SendContent(mapped ? MappedVariables(files[na + nf]) : "<pv-back/>", false);
      return;
    }
    default: return;
  }
}

// EJB bridge: login id and password, the compressed request file,
// acknowledgement, the compressed answer file.
void Conn::ServeEjb() {
  std::string login, passwd, file;
  Text(&login);
  Text(&passwd);
  if (!File(&file, false)) return;
  // A file "ack" in the directory overrides --ack while it exists.
  const std::string ackFile = ReadAll(g_dir + "/ack");
  const int ack = ackFile.empty() ? g_ack : std::atoi(ackFile.c_str());
  // A file "answer" in the directory is the result of an invoke while it
  // exists, sent after a success and after a bean's error (18001-18049).
  const std::string answerFile = code_ == 75003 ? ReadAll(g_dir + "/answer") : std::string();
  Ack(ack);
  const bool beanError = ack >= 18001 && ack <= 18049;
  if (ack != 0 && !(beanError && !answerFile.empty())) return;
  const std::string answer = code_ == 75002       ? "<methods account=\"" + login + "\"><method name=\"run\"/></methods>"
                             : !answerFile.empty() ? answerFile
                                                   : "<invoked account=\"" + login + "\">" +
                                                         std::to_string(file.size()) + "</invoked>";
  SendContent(answer, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: companion_server <dir> <form|core|ejb> [option...]\n");
    return 2;
  }
  g_dir = argv[1];
  g_kind = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    const char* val = i + 1 < argc ? argv[i + 1] : "0";
    if (opt == "--short") {
      g_short = true;
    } else if (opt == "--gzip") {
      g_gzip = true;
    } else if (opt == "--type") {
      g_type = std::atoi(val), ++i;
    } else if (opt == "--error") {
      g_error = std::atol(val), ++i;
    } else if (opt == "--files") {
      g_files = std::atol(val), ++i;
    } else if (opt == "--ack") {
      g_ack = std::atoi(val), ++i;
    } else if (opt == "--port") {
      g_port = std::atoi(val), ++i;
    } else if (opt == "--ra") {
      g_ra = static_cast<unsigned>(std::atoi(val)), ++i;
    } else if (opt == "--rf") {
      g_rf = static_cast<unsigned>(std::atoi(val)), ++i;
    } else {
      std::fprintf(stderr, "companion_server: unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  QNetSetTimeout(10);
  const int fd = qzpeer::ListenLoopback(g_dir, g_port);
  if (g_kind != "form" || fd < 0) {
    return qzpeer::ServeUntilIdle(fd, [](int c) { Conn(g_dir, c).Serve(); });
  }
  const std::string info = "IP=127.0.0.1\nPORT=" + ReadAll(g_dir + "/port") + "\n";
  if (!WriteAll(g_dir + "/.bas.port.tmp", info) ||
      std::rename((g_dir + "/.bas.port.tmp").c_str(), (g_dir + "/.bas.port").c_str()) != 0) {
    return 1;
  }
  const std::string request = g_dir + "/.bas.shutdown";
  for (int idle = 0; idle < 60;) {
    if (Exists(request)) {
      qzpeer::Record(g_dir, "SHUTDOWN " + Hex(ReadAll(request)));
      std::remove(request.c_str());
      return 0;
    }
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) {
      ++idle;
      continue;
    }
    idle = 0;
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) Conn(g_dir, c).Serve();
  }
  return 0;
}
