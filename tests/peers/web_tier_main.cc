// Test peer: the web tier the client components fetch their version
// lists, install scripts, package descriptors and modules from, with
// answers scripted per path.
//
// Usage: web_tier <dir> [--tls <authority file>]
//
// Files. Everything lives in <dir> (qztest::DirPeer makes it):
//   <dir>/port      the port on 127.0.0.1, written (whole, by a rename) once
//                   the peer listens;
//   <dir>/site/...  what is served: "GET /cm/list.xml" answers the bytes of
//                   <dir>/site/cm/list.xml (the query after "?" is not part
//                   of the file name; a path with a ".." segment or a file
//                   that is not there is a 404);
//   <dir>/script    optional answers per path, read again at each request;
//   <dir>/received  the record of every request.
//
// The script: one line per path, "<path> <answer> <answer> ...". The path
// is the request target as sent ("/cm/a.dll", "/x?y=1"), or it without its
// query. The n-th request of that path takes the n-th answer, the last one
// repeated for the requests after it; the count starts again whenever the
// script's content changes. A path without a line is answered "200".
// An answer is a status and options joined by "+":
//   200            the file, with its Content-Length (404 when it is missing)
//   401 404 407 500 (or any other status from 100 to 599 but 200) a short
//                  text body "status <code>\n" with its Content-Length;
//                  401 carries WWW-Authenticate: Basic realm="qz" and 407
//                  Proxy-Authenticate: Basic realm="qz"
//   +nolength      no Content-Length; the body ends at the close
//   +short         the Content-Length of the whole body, and only the first
//                  half of it (rounded down) before the close
//   +wait=<name>   before the answer, wait until <dir>/<name> exists
//   +pause=<ms>    before the answer, wait that long
//   +midwait=<name> send the header and the first half of the body, then
//                  wait until <dir>/<name> exists, then the rest
//   +midpause=<ms> the same with a time
// Every wait is bounded: a file wait and a pause end after 60 s at most, and
// the answer then goes on as if the file had come. Example:
//   /cm/list.xml 401 200
//   /cm/a.dll 200+midwait=go
//   /cm/b.dll 500 200+short
//
// The record, appended whole per request (a request's lines never mix with
// another's):
//   REQ <method> <target>
//   HDR <header line as received>      one per header line, in order
//   BODY <hex of the body>             only when a body came
//   ANS <status> <answer as scripted>  e.g. "ANS 200 200+short", "ANS 404 404",
//                                      "ANS 404 200" (a file that is not there)
// and, once the answer has been sent (or the client went away), a line
// "END <target> <body bytes sent>". The ANS line is there before any wait
// of the answer begins, so a test can wait for it to know the client is
// being held. A request whose header does not end within 64 KiB, or whose
// Content-Length passes 16 MiB, is answered 400 and not recorded; a body
// comes only with a Content-Length (any method is served alike).
//
// With --tls it answers over TLS only, with a certificate for "localhost"
// from a test authority made at start, whose certificate (PEM) it writes
// into the authority file before the port file; a handshake that fails is
// recorded as a line "TLS refused".
//
// Each connection is served on a thread of its own; one request per
// connection ("Connection: close"). Reads and writes of a connection wait at
// most 30 s. The peer ends when killed, when its parent is gone, or after
// ten minutes without a connection.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/net/http_testing.h"
#include "http_request.h"
#include "peer_files.h"
#include "peer_frame.h"

namespace {

std::string g_dir;
std::mutex g_lock;           // the record and the script state
std::string g_script;        // the script's content the counts belong to
std::map<std::string, unsigned> g_counts;  // requests per script path

constexpr int kMaxWaitMs = 60000;

void RecordLines(const std::string& lines) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (FILE* f = std::fopen((g_dir + "/received").c_str(), "ab")) {
    std::fwrite(lines.data(), 1, lines.size(), f);
    std::fclose(f);
  }
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

// The answer the script gives the request (and counts it); "200" when no
// line names the target or its path.
std::string ScriptedAnswer(const std::string& target, const std::string& path) {
  std::lock_guard<std::mutex> hold(g_lock);
  const std::string script = qzpeer::ReadAll(g_dir + "/script");
  if (script != g_script) {
    g_script = script;
    g_counts.clear();
  }
  std::map<std::string, std::vector<std::string>> lines;
  for (const std::string& raw : Split(script, '\n')) {
    std::vector<std::string> words;
    for (std::string& w : Split(raw, ' ')) {
      while (!w.empty() && (w.back() == '\r' || w.back() == '\t')) w.pop_back();
      if (!w.empty()) words.push_back(w);
    }
    if (words.size() >= 2) lines[words[0]] = std::vector<std::string>(words.begin() + 1, words.end());
  }
  auto it = lines.find(target);
  if (it == lines.end()) it = lines.find(path);
  if (it == lines.end()) return "200";
  const unsigned n = g_counts[it->first]++;
  return it->second[n < it->second.size() ? n : it->second.size() - 1];
}

// Waits until the file exists or the time has passed (both bounded).
void WaitForFile(const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxWaitMs);
  const std::string file = g_dir + "/" + name;
  while (::access(file.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
void Pause(const std::string& ms) {
  long n = std::strtol(ms.c_str(), nullptr, 10);
  if (n < 0) n = 0;
  if (n > kMaxWaitMs) n = kMaxWaitMs;
  std::this_thread::sleep_for(std::chrono::milliseconds(n));
}

const char* Reason(int code) {
  switch (code) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The file under site/ the path names; false when the path leaves it or
// the file is not there.
bool SiteFile(const std::string& path, std::string* bytes) {
  if (path.empty() || path[0] != '/') return false;
  for (const std::string& part : Split(path.substr(1), '/'))
    if (part == "..") return false;
  const std::string file = g_dir + "/site" + path;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *bytes = qzpeer::ReadAll(file);
  return true;
}

struct Link {
  int fd;
  SSL* ssl;
  ssize_t Recv(char* buf, std::size_t size) const {
    return ssl != nullptr ? SSL_read(ssl, buf, static_cast<int>(size)) : ::recv(fd, buf, size, 0);
  }
  // The count of bytes sent (less than asked when the client went away).
  std::size_t Send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ssl != nullptr ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                                       : ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }
};

void Exchange(const Link& link) {
  std::string header, body;
  if (!qzpeer::ReadRequestWith([&link](char* buf, std::size_t size) { return link.Recv(buf, size); }, &header,
                               &body, false)) {
    link.Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::vector<std::string> headerLines = Split(header, '\n');
  std::string requestLine = headerLines[0];
  if (!requestLine.empty() && requestLine.back() == '\r') requestLine.pop_back();
  const std::vector<std::string> words = Split(requestLine, ' ');
  const std::string method = words[0];
  const std::string target = words.size() > 1 ? words[1] : "";
  const std::string path = target.substr(0, target.find('?'));

  const std::string answer = ScriptedAnswer(target, path);
  std::string record = "REQ " + method + " " + target + "\n";
  for (std::size_t i = 1; i < headerLines.size(); ++i) {
    std::string line = headerLines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    record += "HDR " + line + "\n";
  }
  if (!body.empty()) record += "BODY " + qzpeer::Hex(body) + "\n";

  const std::vector<std::string> options = Split(answer, '+');
  int code = std::atoi(options[0].c_str());
  if (code < 100 || code > 599) code = 500;
  std::string content;
  if (code == 200 && !SiteFile(path, &content)) code = 404;
  if (code != 200) content = "status " + std::to_string(code) + "\n";
  record += "ANS " + std::to_string(code) + " " + answer + "\n";
  RecordLines(record);

  bool noLength = false, shortBody = false;
  std::string midWait, midPause;
  for (std::size_t i = 1; i < options.size(); ++i) {
    const std::string& o = options[i];
    if (o == "nolength") noLength = true;
    else if (o == "short") shortBody = true;
    else if (o.rfind("wait=", 0) == 0) WaitForFile(o.substr(5));
    else if (o.rfind("pause=", 0) == 0) Pause(o.substr(6));
    else if (o.rfind("midwait=", 0) == 0) midWait = o.substr(8);
    else if (o.rfind("midpause=", 0) == 0) midPause = o.substr(9);
  }
  std::string extra;
  if (code == 401) extra = "WWW-Authenticate: Basic realm=\"qz\"\r\n";
  if (code == 407) extra = "Proxy-Authenticate: Basic realm=\"qz\"\r\n";
  const bool xml = path.size() > 4 && path.compare(path.size() - 4, 4, ".xml") == 0;
  std::string head = "HTTP/1.1 " + std::to_string(code) + " " + Reason(code) + "\r\n" + extra +
                     "Content-Type: " + (xml ? "text/xml" : "application/octet-stream") + "\r\n";
  if (!noLength) head += "Content-Length: " + std::to_string(content.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  const std::size_t half = content.size() / 2;
  const std::string first = content.substr(0, half);
  const std::string rest = shortBody ? std::string() : content.substr(half);
  std::size_t sent = link.Send(head + first);
  if (sent == head.size() + first.size()) {
    if (!midWait.empty()) WaitForFile(midWait);
    if (!midPause.empty()) Pause(midPause);
    sent += link.Send(rest);
  }
  RecordLines("END " + target + " " + std::to_string(sent > head.size() ? sent - head.size() : 0) + "\n");
}

void Serve(int c, SSL_CTX* ctx) {
  struct timeval tv = {30, 0};
  ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (ctx == nullptr) {
    Exchange(Link{c, nullptr});
  } else {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      Exchange(Link{c, ssl});
      SSL_shutdown(ssl);
    } else {
      RecordLines("TLS refused\n");
    }
    SSL_free(ssl);
  }
  ::shutdown(c, SHUT_WR);
  ::close(c);
}

}  // namespace

int main(int argc, char** argv) {
  const char* authority = nullptr;
  bool usage = argc < 2;
  for (int i = 2; !usage && i < argc; i += 2) {
    if (i + 1 >= argc) usage = true;
    else if (std::strcmp(argv[i], "--tls") == 0) authority = argv[i + 1];
    else usage = true;
  }
  if (usage) {
    std::fprintf(stderr, "usage: web_tier <dir> [--tls <authority file>]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  g_dir = argv[1];
  ::mkdir((g_dir + "/site").c_str(), 0700);
  std::unique_ptr<httptest::TestPki> pki;
  SSL_CTX* ctx = nullptr;
  if (authority != nullptr) {
    pki = std::make_unique<httptest::TestPki>();
    if (!qzpeer::WriteAll(authority, pki->CaPem())) return 1;
    ctx = pki->ServerContext("localhost");
    if (ctx == nullptr) return 1;
  }
  return qzpeer::ServeWhileParent(qzpeer::ListenLoopback(g_dir, 0),
                                  [ctx](int c) { std::thread([c, ctx] { Serve(c, ctx); }).detach(); });
}
