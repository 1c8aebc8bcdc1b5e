/*
 * The constructor starts a thread that walks the answers in order and takes one loopback
 * connection for each. Serve reads the request message, then as many file bodies as the answer
 * names, writes the scripted bytes and stores the request once the client has closed. Requests()
 * and the destructor both join that thread, so they block until the script is used up or a wait
 * for a client runs out. The free functions below build request and reply bytes for comparison or
 * scripting, and count files by name prefix.
 */
#include "support/recording_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qztest {

namespace {

// Appends n bytes behind what out already holds. On an early end or a timeout the bytes that did
// arrive stay in out, so a request that broke off still shows how far it got.
bool ReadN(int fd, std::string* out, std::size_t n) {
  std::size_t at = out->size();
  out->resize(at + n);
  while (n > 0) {
    ssize_t got = read(fd, out->data() + at, n);
    if (got <= 0) {
      out->resize(at);
      return false;
    }
    at += static_cast<std::size_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The bytes go through unsigned char because a plain char of 0x80 or more could be sign-extended
// and spoil the higher bits. The bytes 00 00 01 02 give 258. The caller must have at + 4 bytes in
// s.
std::uint32_t Word(const std::string& s, std::size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data() + at);
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::string Gunzip(const std::string& gz) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "<inflate init failed>";
  std::string out;
  char buf[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : out + "<bad gzip>";
}

// One file body: mode word, then plain (length, bytes) or compressed
// (five-character chunk lengths, chunks, a chunk of 0).
bool ReadBody(int fd, RecordingPeer::Body* body) {
  std::string w;
  if (!ReadN(fd, &w, 4)) return false;
  body->mode = Word(w, 0);
  if (body->mode == 1) {
    std::string len;
    if (!ReadN(fd, &len, 4)) return false;
    // The length word stays at the front of raw and the data is read in behind it, which is why
    // content starts at offset 4.
    body->raw = len;
    if (!ReadN(fd, &body->raw, Word(len, 0))) return false;
    body->content = body->raw.substr(4);
    return true;
  }
  if (body->mode != 2) return false;
  std::string gz;
  for (;;) {
    std::string head;
    if (!ReadN(fd, &head, 5)) return false;
    body->raw += head;
    // The five characters are decimal text, so "   12" announces 12 bytes. The closing length is
    // kept in raw but adds nothing to gz.
    const long n = std::strtol(head.c_str(), nullptr, 10);
    if (n <= 0) break;
    std::string chunk;
    if (!ReadN(fd, &chunk, static_cast<std::size_t>(n))) return false;
    body->raw += chunk;
    gz += chunk;
  }
  body->content = Gunzip(gz);
  return true;
}

}  // namespace

RecordingPeer::RecordingPeer(std::vector<Answer> answers) : answers_(std::move(answers)) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in a is still 0, so the kernel picks a free one and getsockname reads it back.
  bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listen(fd_, 16);
  thread_ = std::thread([this] { Serve(); });
}

RecordingPeer::~RecordingPeer() {
  if (thread_.joinable()) thread_.join();
  close(fd_);
}

void RecordingPeer::Serve() {
  for (const Answer& answer : answers_) {
    pollfd p{fd_, POLLIN, 0};
    // With no client for 30 seconds the thread ends, and Requests() then returns fewer entries
    // than there are answers.
    if (poll(&p, 1, 30000) != 1) return;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    timeval tv{30, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Request r;
    // Five code characters and the length word at offset 5 make nine bytes. The length includes
    // the compress word: 10 bytes of items are announced as 14.
    if (ReadN(c, &r.message, 9)) {
      ReadN(c, &r.message, Word(r.message, 5));
      for (int i = 0; i < answer.files; ++i) {
        Body b;
        if (!ReadBody(c, &b)) break;
        r.bodies.push_back(std::move(b));
      }
    }
    (void)!write(c, answer.bytes.data(), answer.bytes.size());
    // Only the sending side ends here, so the client sees the end of the answer while its
    // remaining bytes can still be read; closing with unread input could reset the connection.
    shutdown(c, SHUT_WR);
    // Let the client read the whole answer before the close.
    char sink[256];
    while (read(c, sink, sizeof sink) > 0) {
    }
    close(c);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(r));
    ++taken_;
  }
}

std::vector<RecordingPeer::Request> RecordingPeer::Requests() {
  if (thread_.joinable()) thread_.join();
  return requests_;
}

// Does not wait, and counts a connection only after its client has closed.
int RecordingPeer::Connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

std::string PeerU32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
std::string PeerStr(const std::string& s) {
  // An empty text is a bare zero word without a terminator, while "ab" is sent as length 3, the
  // two letters and a zero byte.
  return s.empty() ? PeerU32(0) : PeerU32(static_cast<std::uint32_t>(s.size() + 1)) + s + '\0';
}
std::string PeerMessage(const std::string& payload) {
  return PeerU32(static_cast<std::uint32_t>(4 + payload.size())) + PeerU32(0) + payload;
}
std::string PeerPlainFile(const std::string& content) {
  return PeerU32(1) + PeerU32(static_cast<std::uint32_t>(content.size())) + content;
}

std::string PeerRequest(std::uint32_t code, const std::string& items) {
  char head[6];
  std::snprintf(head, sizeof head, "%5u", code);
  return std::string(head, 5) + PeerU32(static_cast<std::uint32_t>(4 + items.size())) + PeerU32(1) + items;
}

std::string PeerSession(std::uint32_t port) {
  return "<SESSIONINFO KEY=\"key-1\" USERID=\"QZLM000001\" SERVERID=\"QZSVR00001\" IP=\"127.0.0.1\" PORT=\"" +
         std::to_string(port) + "\"/>";
}

std::string PeerPathsXML(const std::vector<std::string>& paths) {
  std::string x = "<FILES>";
  for (const std::string& p : paths) x += "<FILE PATH=\"" + p + "\"/>";
  return x + "</FILES>";
}

int CountFilesWithPrefix(const std::string& dir, const char* prefix) {
  int n = 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = dir + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      n += CountFilesWithPrefix(full, prefix);
    else if (name.rfind(prefix, 0) == 0)
      ++n;
  }
  ::closedir(d);
  return n;
}

int CountOwnFilesWithPrefix(const std::string& dir, const char* prefix) {
  char own[96];
  // The process id is in hex, so prefix "up" and process 255 give "up_ff_". The last underscore
  // keeps process 0xff1 from matching.
  std::snprintf(own, sizeof own, "%s_%lx_", prefix, static_cast<unsigned long>(::getpid()));
  return CountFilesWithPrefix(dir, own);
}

}  // namespace qztest
