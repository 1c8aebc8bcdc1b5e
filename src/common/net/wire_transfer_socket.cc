/*
 * Carries out one HTTP/1.0 exchange per call over a fresh IPv4 connection, plain or TLS, and
 * delivers the answer in memory, in a temporary file or as saved MIME parts. HTTPCommand and
 * HTTPCommandByFile fill a Request for Exchange, which adds up the body length, connects, sends
 * header, body and attachments, and then reads the answer. Connection owns the socket and bounds
 * its waits by the time-out, while AnswerReader holds the window of bytes that the parsing
 * functions share and move along. Proxy and login settings have to be made before the exchange
 * they should affect.
 */
#include "common/runtime/qzfileio.h"
#include "common/net/wire_transfer_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <mutex>

#include "common/net/qzcomp.h"
#include "common/net/qznetlog.h"
#include "common/net/sigpipe_guard.h"
#include "common/runtime/base64_coder.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/switch_files.h"

namespace {

// Size of Recv's stack buffer and so the most that one receive can add to the window.
constexpr std::size_t kReadChunk = 4000;
// Largest piece given to one send call; the file loops in Exchange use it as their buffer size
// too, so a block read from disk goes out as one piece.
constexpr std::size_t kSendChunk = 4096;
// A MIME answer with more parts than this is refused.
constexpr std::size_t kMaxParts = 1000;

// Numbers the MIME answers of the process. The number becomes part of the saved files' names, so
// that two answers read by the same thread do not share names.
std::atomic<unsigned long> g_answerCounter{0};
std::atomic<int> g_sendRequestEx{0};

int LoadTimeout() {
  static std::once_flag once;
  static int seconds = kWTDefaultTimeout;
  // The ini file is read once per process, and threads arriving meanwhile wait for the result. A
  // later change of the setting has no effect on a running process.
  std::call_once(once, [] {
    char buf[20] = "";
    jzGetPrivateProfileString("AGENT", "HTTPTimeout", "", buf, sizeof buf, GetServerIniPath());
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(buf, &end, 10);
    // Accepts 1 second to one day; "", "0", "-5" and "90000" keep the default, while "30s" gives
    // 30 because only the leading number counts. The upper bound also keeps the product timeout_ *
    // 1000 in Wait within an int (86,400,000 at most).
    if (end != buf && errno == 0 && v > 0 && v <= 86400) seconds = static_cast<int>(v);
  });
  return seconds;
}

bool DebugOn() { return WorkDirSwitchOn("_DEBUG_QZNETAPI"); }

// "DBG1 <tid> <file>(<line>): <date time> <title> [<first line>]"
void DebugFirstLine(int line, const char* title, const char* text, std::size_t len) {
  if (!DebugOn()) return;
  // Stops at the first line end, so the header lines after it, the Authorization line among them,
  // stay out of the log. The text needs no terminating zero, since the count is passed to the
  // format.
  std::size_t n = 0;
  while (n < len && n < 1023 && text[n] != '\r' && text[n] != '\n') ++n;
  std::time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  QZConsole("DBG1 %lu %s(%d): %d/%02d/%02d %02d:%02d:%02d %s [%.*s]\n",
            static_cast<unsigned long>(pthread_self()), QZSourceName(__FILE__), line, t.tm_year + 1900, t.tm_mon + 1,
            t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, title, static_cast<int>(n), text);
}

void SendMarker(const char* step) {
  QZConsole("HTTP Request:%s\r\n", step);
}

bool HasLineBreak(const char* s) { return s != nullptr && std::strpbrk(s, "\r\n") != nullptr; }

std::string Base64(const std::string& text) {
  Base64Coder coder;
  coder.Encode(text.data(), static_cast<long>(text.size()));
  std::string out(coder.EncodedMessage() ? coder.EncodedMessage() : "");
  std::string clean;
  // A line break from the coder would end the header line early, so breaks are dropped. For
  // "user:pw" the result is "dXNlcjpwdw==".
  for (char c : out)
    if (c != '\r' && c != '\n') clean.push_back(c);
  return clean;
}

// Outcome of one receive.
enum class Got { kData, kEnd, kError, kTimeout };

// One TCP connection, optionally secured with TLS; every wait is bounded by
// the time-out.
class Connection {
 public:
  explicit Connection(int timeout) : timeout_(timeout) {}
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Returns 0 with a connected and, if asked, secured socket, else a code. Call it once per
  // object, as fd_ is overwritten without closing an earlier descriptor. The socket is
  // non-blocking, which is why the later calls pair each attempt with a Wait.
  std::uint32_t Open(const std::string& host, unsigned port, bool tls) {
    if (host.empty()) return WT_NO_SERVER_NAME;
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (std::isdigit(static_cast<unsigned char>(host[0]))) {
      if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return WT_INVALID_IP_ADDRESS;
    } else {
      struct addrinfo hints {};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      struct addrinfo* res = nullptr;
      if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        __error("%s(%d): getaddrinfo(%s) failed\n", __FILE__, __LINE__, host.c_str());
        return WT_UNKNOWN_HOST;
      }
      // The cast holds because the hints ask for AF_INET only. The first address of the list is
      // the one used; the others are not tried.
      sa.sin_addr = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr;
      freeaddrinfo(res);
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return WT_SOCKET_CREATE_FAILED;
    int rc = ::connect(fd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && errno == EINPROGRESS) {
      int err = 0;
      socklen_t len = sizeof err;
      // Being writable only means that the attempt has ended. SO_ERROR tells how: a refused
      // connection also wakes the poll, but leaves ECONNREFUSED in err.
      if (Wait(POLLOUT) && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        rc = 0;
      } else {
        // err is still 0 when the wait itself failed, so ETIMEDOUT is put in its place for the log
        // line below.
        errno = err != 0 ? err : ETIMEDOUT;
      }
    }
    if (rc != 0) {
      char addr[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &sa.sin_addr, addr, sizeof addr);
      __error("%s(%d): connect(%s, %d) = %d\n", __FILE__, __LINE__, addr, static_cast<int>(port), errno);
      Close();
      return WT_CONNECT_FAILED;
    }
    if (tls) {
      const std::uint32_t t = StartTls(host);
      if (t != 0) {
        Close();
        return t;
      }
    }
    // A request goes out in pieces (headers, envelope, each part) and its
    // last piece is mostly short: left to Nagle's rule it would wait for the
    // peer's delayed acknowledgement of the piece before, some 40 ms. The
    // pieces are corked into full segments instead, and the cork is pulled
    // when the answer is read.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return 0;
  }

  // 0 or WT_SEND_FAILED.
  std::uint32_t Send(const void* bytes, std::size_t n) {
    Cork(true);
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
      const std::size_t chunk = n < kSendChunk ? n : kSendChunk;
      long done;
      if (ssl_ != nullptr) {
        // SSL_write takes no MSG_NOSIGNAL flag, so the TLS branch holds a guard around the call
        // where the plain branch passes the flag to send.
        CSigPipeGuard guard;
        // SSL_get_error also looks at the thread's error queue; an old entry left there would make
        // a mere request to wait look like a failure.
        ERR_clear_error();
        const int r = SSL_write(ssl_, p, static_cast<int>(chunk));
        if (r > 0) {
          done = r;
        } else if (!WaitTls(r)) {
          return WT_SEND_FAILED;
        } else {
          // p and n have not moved, so the next turn repeats the call with the same bytes and
          // length, as SSL_write demands after it asked to wait.
          continue;
        }
      } else {
        const ssize_t r = ::send(fd_, p, chunk, MSG_NOSIGNAL);
        if (r > 0) {
          done = r;
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          if (!Wait(POLLOUT)) return WT_SEND_FAILED;
          continue;
        } else {
          return WT_SEND_FAILED;
        }
      }
      // A send may take fewer bytes than offered; the loop goes on from the first byte not taken.
      p += done;
      n -= static_cast<std::size_t>(done);
    }
    return 0;
  }

  // Appends at most max bytes to out.
  Got Recv(std::string& out, std::size_t max) {
    // The tail of the request may still be held by the cork. It has to leave before the wait for
    // an answer, or the server would be waiting for it in turn.
    Cork(false);
    char buf[kReadChunk];
    if (max > sizeof buf) max = sizeof buf;
    for (;;) {
      if (ssl_ != nullptr) {
        CSigPipeGuard guard;
        ERR_clear_error();
        const int r = SSL_read(ssl_, buf, static_cast<int>(max));
        if (r > 0) {
          out.append(buf, static_cast<std::size_t>(r));
          return Got::kData;
        }
        const int e = SSL_get_error(ssl_, r);
        // This is the orderly end of a TLS stream. With SSL_OP_IGNORE_UNEXPECTED_EOF set in
        // StartTls, a server that closes without notice ends up here too instead of under kError.
        if (e == SSL_ERROR_ZERO_RETURN) return Got::kEnd;
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          // A TLS read may first need to write, for example during a key update, so the library's
          // wish decides which event to wait for.
          if (!Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return Got::kTimeout;
          continue;
        }
        return Got::kError;
      }
      const ssize_t r = ::recv(fd_, buf, max, 0);
      if (r > 0) {
        out.append(buf, static_cast<std::size_t>(r));
        return Got::kData;
      }
      if (r == 0) return Got::kEnd;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (!Wait(POLLIN)) return Got::kTimeout;
        continue;
      }
      return Got::kError;
    }
  }

  // May be called repeatedly, and the destructor does so after a failed Open: each handle is reset
  // once released. SSL_set_fd leaves the descriptor with its caller, so freeing the TLS object
  // does not close it and it needs a close of its own.
  void Close() {
    if (ssl_ != nullptr) {
      CSigPipeGuard guard;
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (ctx_ != nullptr) {
      SSL_CTX_free(ctx_);
      ctx_ = nullptr;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    corked_ = false;
  }

 private:
  // Holds sent bytes back until a full segment is filled (on), or sends
  // what is held at once (off).
  void Cork(bool on) {
    // Sends come in many small calls; remembering the state spares a system call for each of them.
    if (corked_ == on || fd_ < 0) return;
    const int value = on ? 1 : 0;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
    corked_ = on;
  }

  // True when the descriptor is ready for events within the time-out.
  bool Wait(short events) {
    struct pollfd p = {fd_, events, 0};
    for (;;) {
      // The time-out covers one wait, not the exchange: with 60 seconds, a server that sends a
      // byte every 50 seconds never reaches it. A signal starts the wait afresh at full length.
      const int r = ::poll(&p, 1, timeout_ * 1000);
      // Also true when poll reports an error or a hang-up; the socket call that follows then
      // returns the actual failure.
      if (r > 0) return true;
      if (r == 0) return false;
      if (errno != EINTR) return false;
    }
  }

  // After a TLS call returned r <= 0: waits as the library asks; false when
  // the call failed for good or the wait timed out.
  bool WaitTls(int r) {
    // Has to run right after the failed call on the same thread, with no other TLS call between,
    // because it judges by that call's state.
    const int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ) return Wait(POLLIN);
    if (e == SSL_ERROR_WANT_WRITE) return Wait(POLLOUT);
    return false;
  }

  // Sets up the context, ties the TLS object to fd_ and performs the handshake. On failure ctx_
  // and ssl_ may stay set; Open releases them through Close.
  std::uint32_t StartTls(const std::string& host) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) return WT_TLS_FAILED;
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // With no callback given, the library's own verdict stands, and a certificate that fails the
    // check ends the handshake.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    // HTTP/1.0 answers end when the server closes; many close without notice.
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The trusted authorities come from the default locations of the installed OpenSSL library.
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1) return WT_TLS_FAILED;
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return WT_TLS_FAILED;
    struct in_addr ip;
    // The certificate is matched against the host as the caller gave it. An address has to match
    // an IP entry of the certificate, and the server name extension carries names only, so the two
    // kinds of host are set up differently.
    if (inet_pton(AF_INET, host.c_str(), &ip) == 1) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) != 1) return WT_TLS_FAILED;
    } else {
      if (SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1 || SSL_set1_host(ssl_, host.c_str()) != 1)
        return WT_TLS_FAILED;
    }
    // The socket does not block, so SSL_connect returns whenever it needs the peer, and the loop
    // waits and calls it again until the handshake is done.
    for (;;) {
      CSigPipeGuard guard;
      ERR_clear_error();
      const int r = SSL_connect(ssl_);
      if (r == 1) break;
      if (!WaitTls(r)) {
        // Tells a refused certificate from a lost or timed-out connection, so that the log line
        // can name the reason.
        const long verify = SSL_get_verify_result(ssl_);
        __error("%s(%d): TLS handshake with %s failed: %s\n", __FILE__, __LINE__, host.c_str(),
                verify != X509_V_OK ? X509_verify_cert_error_string(verify) : "no secure connection");
        return WT_TLS_FAILED;
      }
    }
    // The verify result is X509_V_OK as well when the peer presented no certificate, hence the
    // second test.
    if (SSL_get_verify_result(ssl_) != X509_V_OK || SSL_get0_peer_certificate(ssl_) == nullptr)
      return WT_TLS_FAILED;
    return 0;
  }

  int timeout_;
  int fd_ = -1;
  bool corked_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

// Reads an answer through a window over the connection.
class AnswerReader {
 public:
  // Only a reference is kept, so the connection must outlive the reader; Exchange declares the two
  // in that order.
  AnswerReader(Connection& c) : conn_(c) {}
  // Reads more bytes: Got::kData, kEnd, kError, kTimeout. Also refuses
  // answers beyond the size limit (kError with tooLarge set).
  Got Fill() {
    // Once the end was seen, further calls answer at once without touching the socket, which lets
    // callers probe again freely.
    if (ended_) return Got::kEnd;
    const std::size_t before = buf.size();
    const Got g = conn_.Recv(buf, kReadChunk);
    if (g == Got::kEnd) ended_ = true;
    // Counts every received byte, the header and what Compact has dropped included. An answer
    // streamed to a file therefore meets the limit although its window stays small.
    total_ += buf.size() - before;
    if (total_ > kWTMaxFileAnswer) {
      tooLarge = true;
      return Got::kError;
    }
    return g;
  }
  bool Ended() const { return ended_; }
  // Drops what lies before pos to keep the window small.
  void Compact() {
    // Moves the unread bytes to the front. Positions found earlier, such as those from Find, no
    // longer fit afterwards.
    if (pos > 0) {
      buf.erase(0, pos);
      pos = 0;
    }
  }
  // Makes at least n bytes available from pos, unless the answer ends first.
  Got Need(std::size_t n) {
    // On a result other than kData the window is shorter than n. Callers that ignore the result
    // compare with std::string::compare, which copes with a short window and reports a mismatch.
    while (buf.size() - pos < n) {
      const Got g = Fill();
      if (g != Got::kData) return g;
    }
    return Got::kData;
  }
  // Finds text from pos, reading while it is absent and at most limit bytes
  // are kept. npos when the answer ended, failed or the limit passed.
  std::size_t Find(const std::string& text, std::size_t limit, Got* last) {
    std::size_t from = pos;
    for (;;) {
      // The search comes before the limit test, so text that is already in the window is found
      // however large the window is.
      const std::size_t k = buf.find(text, from);
      if (k != std::string::npos) return k;
      if (buf.size() - pos > limit) {
        *last = Got::kError;
        return std::string::npos;
      }
      // Goes back far enough to catch text split between two reads. With 4000 bytes searched for
      // CR LF CR LF, the next search starts at 3997, because the last three bytes may be its
      // beginning.
      from = buf.size() >= text.size() ? buf.size() - text.size() + 1 : pos;
      if (from < pos) from = pos;
      *last = Fill();
      if (*last != Got::kData) {
        // A read refused for the size limit has still added its bytes to the window, so one last
        // look is taken.
        const std::size_t k2 = buf.find(text, pos);
        if (k2 != std::string::npos) return k2;
        return std::string::npos;
      }
    }
  }

  // The shared window: bytes before pos are used up, bytes from pos on are unread. The parsing
  // functions change both directly and must keep pos within buf.size(), or the subtraction
  // buf.size() - pos would wrap around.
  std::string buf;
  std::size_t pos = 0;
  bool tooLarge = false;

 private:
  Connection& conn_;
  bool ended_ = false;
  unsigned long long total_ = 0;
};

// Status code from the three characters at offset 9 of the answer; -1 when unreadable.
int StatusOf(const std::string& header) {
  // In "HTTP/1.1 404 Not Found" the version takes offsets 0 to 7 and a blank offset 8, so offsets
  // 9 to 11 build 4, 40, 404. The value -1 is below the bounds both callers test, so it does not
  // count as an error status.
  if (header.size() < 12) return -1;
  int v = 0;
  for (int i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(header[i]))) return -1;
    v = v * 10 + (header[i] - '0');
  }
  return v;
}

void CopyBounded(char* out, std::size_t cap, const std::string& s) {
  std::snprintf(out, cap, "%s", s.c_str());
}

// The request path's extension: from its last '.', when that lies after the
// last '/', is not the first character and no '?' follows it. Only simple
// characters are kept in it.
std::string ExtensionOf(const char* path) {
  if (path == nullptr) return "";
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  // "/svc/report.asmx" gives ".asmx"; "/v1.2/report" gives nothing because its dot lies before the
  // last slash, and "/a.aspx?id=1" gives nothing because of the question mark.
  if (dot == nullptr || dot == path || (slash != nullptr && dot < slash) || std::strchr(dot, '?') != nullptr)
    return "";
  std::string ext;
  for (const char* p = dot; *p && ext.size() < 16; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '.' || *p == '_' || *p == '-') ext.push_back(*p);
  }
  // A dot with nothing usable after it is no extension.
  return ext.size() > 1 ? ext : "";
}

// A part id as one file-name component: letters, digits, '.', '_' and '-'
// kept, anything else (path separators included) turned into '_'.
std::string SafeIdText(const std::string& id) {
  // Only the text between the first '<' and the last '>' counts: "<part 1/a>" becomes "part_1_a",
  // and an id without brackets becomes empty.
  std::string text = id;
  const std::size_t lt = text.find('<'), gt = text.rfind('>');
  if (lt != std::string::npos && gt != std::string::npos && gt > lt) {
    text = text.substr(lt + 1, gt - lt - 1);
  } else {
    text.clear();
  }
  for (char& c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) c = '_';
  }
  return text;
}


// Unlinks the part files of an answer that failed and forgets them.
void DropParts(std::vector<WT_MIME_PART>& parts) {
  // Relies on each entry naming the file that is on disk at that moment, so a step that replaces a
  // part's file has to update the entry.
  for (const WT_MIME_PART& p : parts) ::unlink(p.szFileName);
  parts.clear();
}

void Record(std::vector<WT_MIME_PART>& parts, const std::string& id, const std::string& path) {
  WT_MIME_PART part;
  CopyBounded(part.szID, sizeof part.szID, id);
  CopyBounded(part.szFileName, sizeof part.szFileName, path);
  parts.push_back(part);
}

// Reads to the end of the HTTP header. 0 with *end at its CR LF CR LF, else
// the code for what went wrong.
// The Content-Length an answer's header announces, or -1 when it names none
// (the body then ends with the connection).
long long ContentLengthOf(const std::string& buf, std::size_t headerEnd) {
  // The leading CR LF ties the match to the start of a line, so a header such as
  // "X-Content-Length:" is passed over.
  static constexpr char kName[] = "\r\ncontent-length:";
  const std::size_t n = sizeof kName - 1;
  for (std::size_t i = 0; i + n <= headerEnd; ++i) {
    if (strncasecmp(buf.c_str() + i, kName, n) != 0) continue;
    std::size_t p = i + n;
    while (p < headerEnd && (buf[p] == ' ' || buf[p] == '\t')) ++p;
    long long v = 0;
    bool digits = false;
    // Digits are taken only while v is below 2 to the 50th, about 1.1e15, so the next step stays
    // near 1.1e16 and cannot overflow a long long.
    while (p < headerEnd && buf[p] >= '0' && buf[p] <= '9' && v < (1LL << 50)) {
      v = v * 10 + (buf[p++] - '0');
      digits = true;
    }
    // The first Content-Length line decides, even when it holds no digits.
    return digits ? v : -1;
  }
  return -1;
}

std::uint32_t ReadHeader(AnswerReader& in, std::size_t* end, bool mime) {
  Got last = Got::kData;
  *end = in.Find("\r\n\r\n", kWTMaxHeaderBytes, &last);
  if (*end != std::string::npos) return 0;
  // A MIME caller gets one code for every failure here; a one-body caller can tell a time-out and
  // an answer without a single byte from the rest.
  if (mime) return WT_RECEIVE_FAILED;
  if (last == Got::kTimeout) return QZ_ERROR_TIMEOUT;
  if (last == Got::kEnd && in.buf.empty()) return WT_NO_ANSWER_DATA;
  return WT_RECEIVE_FAILED;
}

// The body of a one-body answer, after its header, in memory or in a file.
// An error status keeps its body (bounded) in *errorAnswer for the caller to
// look into, and still gives the status's code.
std::uint32_t ReadOneBody(AnswerReader& in, const char* requestPath, char** ppResult, int bIsPath,
                          std::string* errorAnswer) {
  char fileName[257] = "";
  // From here on fd tells the two modes apart: 0 or more means the body goes to the file, -1 that
  // it stays in the window.
  int fd = -1;
  if (bIsPath) {
    const std::string ext = ExtensionOf(requestPath);
    if (GetClientTempFileName("_qzsoap", ext.c_str(), fileName) != 0) return WT_TEMP_FILE_CREATE_FAILED;
    fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return WT_TEMP_FILE_CREATE_FAILED;
  }
  // The temporary file exists before the first byte is read, so each error return up to the final
  // close has to pass through here, or the file would be left behind.
  auto fail = [&](std::uint32_t code) {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(fileName);
    }
    return code;
  };
  std::size_t end = 0;
  std::uint32_t rc = ReadHeader(in, &end, false);
  if (rc != 0) return fail(rc);
  const int status = StatusOf(in.buf);
  if (status >= 400) {
    DebugFirstLine(__LINE__, "HTTP Response Error", in.buf.data(), in.buf.size());
    in.pos = end + 4;
    // The read stops at the bound, the end or a failure, whichever comes first; an error text that
    // arrived only in part is still kept.
    while (in.buf.size() - in.pos < kWTMaxErrorAnswer && in.Fill() == Got::kData) {
    }
    errorAnswer->assign(in.buf, in.pos, kWTMaxErrorAnswer);
    // Status 404 becomes 18304 and 500 becomes 18400. Numbers from 600 on have no code of their
    // own.
    return fail(status < 600 ? static_cast<std::uint32_t>(status + 17900) : WT_RECEIVE_FAILED);
  }
  // A body cut short of the length the header announced is no answer.
  const long long announced = ContentLengthOf(in.buf, end);
  unsigned long long received = 0;
  in.pos = end + 4;
  for (;;) {
    if (fd >= 0) {
      // The first turn writes the body bytes that came along with the header. Each window is
      // written and dropped before the next read, so a large answer needs little memory.
      if (!QZWriteFull(fd, in.buf.data() + in.pos, in.buf.size() - in.pos)) return fail(WT_FILE_WRITE_FAILED);
      received += in.buf.size() - in.pos;
      in.pos = in.buf.size();
      in.Compact();
    } else if (in.buf.size() - in.pos >= kWTMaxMemoryAnswer) {
      return fail(WT_OUT_OF_MEMORY);
    }
    const Got g = in.Fill();
    if (g == Got::kData) continue;
    if (g == Got::kEnd) break;
    if (in.tooLarge) return fail(WT_ANSWER_TOO_LARGE);
    return fail(g == Got::kTimeout ? static_cast<std::uint32_t>(QZ_ERROR_TIMEOUT) : WT_RECEIVE_FAILED);
  }
  if (fd < 0) received = in.buf.size() - in.pos;
  // Only a shortfall is refused: with 500 announced, 480 bytes fail and 520 are kept whole.
  // Without an announced length the close of the connection is all there is to go by.
  if (announced >= 0 && received < static_cast<unsigned long long>(announced)) {
    DebugFirstLine(__LINE__, "HTTP Response Cut Short", in.buf.data(), in.buf.size());
    return fail(WT_RECEIVE_FAILED);
  }
  DebugFirstLine(__LINE__, "HTTP Response Completed", in.buf.data(), in.buf.size());
  if (fd >= 0) {
    // A write error may be reported only at close, so the result counts. The descriptor must not
    // be closed a second time, which is why this path does not use fail.
    if (::close(fd) != 0) {
      ::unlink(fileName);
      return WT_FILE_CLOSE_FAILED;
    }
    char* copy = QZStrDup(fileName);
    if (copy == nullptr) {
      ::unlink(fileName);
      return WT_OUT_OF_MEMORY;
    }
    if (ppResult != nullptr) {
      *ppResult = copy;
    } else {
      VyFree(copy);
    }
    return 0;
  }
  const std::size_t n = in.buf.size() - in.pos;
  // An empty body is a success that leaves *ppResult null, as Exchange has set it, so callers must
  // expect 0 together with a null pointer.
  if (n == 0 || ppResult == nullptr) return 0;
  char* body = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (body == nullptr) return WT_OUT_OF_MEMORY;
  std::memcpy(body, in.buf.data() + in.pos, n);
  *ppResult = body;
  return 0;
}

// Saves the content of one part, from the read position up to the next
// delimiter (without the CR LF CR LF, or CR LF, before it), into path. The
// read position is left at the delimiter.
bool SavePart(AnswerReader& in, const std::string& delim, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    __error("%s(%d): qgCreate(%s) = %d\n", __FILE__, __LINE__, path.c_str(), errno);
    return false;
  }
  // Bytes that may belong to the delimiter or the line ends before it stay
  // unwritten until the next read shows what they are.
  const std::size_t keep = delim.size() + 8;
  for (;;) {
    const std::size_t k = in.buf.find(delim, in.pos);
    if (k != std::string::npos) {
      std::size_t stop = k;
      // The bounds keep the comparison inside this part, so an empty part does not look at bytes
      // that belong to its header.
      if (stop >= in.pos + 4 && in.buf.compare(stop - 4, 4, "\r\n\r\n") == 0) {
        stop -= 4;
      } else if (stop >= in.pos + 2 && in.buf.compare(stop - 2, 2, "\r\n") == 0) {
        stop -= 2;
      }
      const bool ok = QZWriteFull(fd, in.buf.data() + in.pos, stop - in.pos);
      in.pos = k;
      // close stands first so that it runs even when the write failed.
      return ::close(fd) == 0 && ok;
    }
    if (in.buf.size() - in.pos > keep) {
      const std::size_t n = in.buf.size() - in.pos - keep;
      if (!QZWriteFull(fd, in.buf.data() + in.pos, n)) break;
      in.pos += n;
      in.Compact();
    }
    // An answer that ends before the next delimiter is a failure; the caller removes the
    // incomplete file.
    if (in.Fill() != Got::kData) break;
  }
  ::close(fd);
  return false;
}

// A MIME multipart answer: every part saved to a client temporary file and
// recorded with its Content-ID; parts after the first are then uncompressed.
std::uint32_t ReadMIMEAnswer(AnswerReader& in, std::vector<WT_MIME_PART>& parts) {
  // Only the list is emptied. The files of an earlier answer stay on disk for whoever asked for
  // their paths.
  parts.clear();
  const unsigned long answer = ++g_answerCounter;
  std::size_t end = 0;
  std::uint32_t rc = ReadHeader(in, &end, true);
  if (rc != 0) return rc;
  // Stricter than the one-body case, which accepts everything below 400: here 201 or 302 fails as
  // well.
  if (StatusOf(in.buf) > 200) {
    DebugFirstLine(__LINE__, "HTTP Response Error", in.buf.data(), in.buf.size());
    return WT_MIME_HTTP_STATUS;
  }
  in.pos = end + 4;
  static const std::string kPlainMime = "MIME";
  static const std::string kOwnMime = "QZ_MIME-Version: 1.0";
  // Enough bytes to tell the two openings apart from other content. An answer that ends sooner is
  // let through; being too short to match, it is saved as a single part unless it starts with
  // "MIME".
  const Got first = in.Need(kOwnMime.size());
  if (first == Got::kTimeout || first == Got::kError) return in.tooLarge ? WT_ANSWER_TOO_LARGE : WT_RECEIVE_FAILED;

  if (in.buf.compare(in.pos, kPlainMime.size(), kPlainMime) != 0 &&
      in.buf.compare(in.pos, kOwnMime.size(), kOwnMime) != 0) {
    // Not multipart: the whole body is one part.
    char name[257];
    if (GetClientTempFileName("_qzsoap", nullptr, name) != 0) return WT_FILE_WRITE_FAILED;
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return WT_FILE_WRITE_FAILED;
    for (;;) {
      const bool ok = QZWriteFull(fd, in.buf.data() + in.pos, in.buf.size() - in.pos);
      // The window is marked as used even after a failed write; the failure is carried by ok,
      // which skips the next read.
      in.pos = in.buf.size();
      in.Compact();
      const Got g = ok ? in.Fill() : Got::kError;
      if (g == Got::kData) continue;
      if (g == Got::kEnd && ::close(fd) == 0) break;
      // After kEnd the close was already tried in the line above, so only the other outcomes close
      // here.
      if (g != Got::kEnd) ::close(fd);
      ::unlink(name);
      return in.tooLarge ? WT_ANSWER_TOO_LARGE : WT_FILE_WRITE_FAILED;
    }
    // The caller finds this content at index 0 or under the id "NOT MIME". The return below skips
    // the uncompression.
    Record(parts, "NOT MIME", name);
    DebugFirstLine(__LINE__, "HTTP Response Completed", "NOT MIME", 8);
    return 0;
  }

  // The MIME header block and its boundary.
  Got last = Got::kData;
  const std::size_t mimeEnd = in.Find("\r\n\r\n", kWTMaxHeaderBytes, &last);
  if (mimeEnd == std::string::npos) return WT_MIME_NO_HEADER;
  const std::string mimeHeader = in.buf.substr(in.pos, mimeEnd - in.pos);
  const std::size_t b = mimeHeader.find("boundary=");
  const std::size_t semi = b == std::string::npos ? b : mimeHeader.find(';', b);
  // The boundary has to be followed by a semicolon: "boundary=abc; type=x" gives "abc". If the
  // next semicolon stands on a later line, the text up to it holds a line break and is refused
  // below.
  if (semi == std::string::npos) return WT_MIME_NO_BOUNDARY;
  const std::string boundary = mimeHeader.substr(b + 9, semi - b - 9);
  if (boundary.empty() || boundary.size() > 200 || boundary.find_first_of("\r\n") != std::string::npos)
    return WT_MIME_NO_BOUNDARY;
  const std::string delim = "--" + boundary;
  const std::string closing = delim + "--";
  in.pos = mimeEnd + 4;

  char dir[257];
  if (GetClientTempPath(sizeof dir, dir) != 0) return WT_MIME_SAVE_FAILED;
  char stem[128];
  // Process, thread and answer number together keep the names of concurrent answers apart in the
  // shared directory.
  std::snprintf(stem, sizeof stem, "_qzwt_%lx_%lx_%lx", static_cast<unsigned long>(::getpid()),
                static_cast<unsigned long>(pthread_self()), answer);
  const std::string prefix = std::string(dir) + stem;
  // Leaves room for ".zip" and the terminating zero, and keeps the length computed for the id
  // further down from wrapping below zero.
  if (prefix.size() + 4 >= kWTPartTextMax) return WT_MIME_SAVE_FAILED;

  for (;;) {
    // Each turn starts with the read position at a delimiter; dropping what came before frees the
    // part already saved.
    in.Compact();
    const std::size_t blockEnd = in.Find("\r\n\r\n", kWTMaxHeaderBytes, &last);
    if (blockEnd == std::string::npos) {
      in.Need(closing.size());
      // Reached when no blank line follows any more. A message that holds only the closing
      // delimiter ends here with an empty list and counts as a success.
      if (!in.tooLarge && in.buf.compare(in.pos, closing.size(), closing) == 0) break;
      __error("%s(%d): The boundary string does not start with '--' [%s], error %d\n", __FILE__, __LINE__,
              boundary.c_str(), static_cast<int>(WT_MIME_SAVE_FAILED));
      DropParts(parts);
      return in.tooLarge ? WT_ANSWER_TOO_LARGE : WT_MIME_SAVE_FAILED;
    }
    const std::string block = in.buf.substr(in.pos, blockEnd - in.pos);
    if (block.compare(0, delim.size(), delim) != 0) {
      __error("%s(%d): The boundary string does not start with '--' [%s], error %d\n", __FILE__, __LINE__,
              boundary.c_str(), static_cast<int>(WT_MIME_SAVE_FAILED));
      DropParts(parts);
      return WT_MIME_SAVE_FAILED;
    }
    const std::size_t idAt = block.find("Content-ID: ");
    if (idAt == std::string::npos) {
      DropParts(parts);
      return WT_MIME_NO_CONTENT_ID;
    }
    const std::size_t idEnd = block.find("\r\n", idAt);
    // The angle brackets stay in the recorded id: "Content-ID: <env>" is stored as "<env>", and
    // GetMIMEPartFilePathByID has to be asked for exactly that text.
    const std::string id = block.substr(idAt + 12, idEnd == std::string::npos ? std::string::npos : idEnd - idAt - 12)
                               .substr(0, kWTPartTextMax - 1);
    in.pos = blockEnd + 4;
    if (parts.size() >= kMaxParts) {
      DropParts(parts);
      return WT_MIME_SAVE_FAILED;
    }
    // The id comes from the server, so only its cleaned form enters the path, cut so that prefix,
    // id and ".zip" fit into kWTPartTextMax with the terminator. The id "<env>" gives a name
    // ending in "env.zip".
    const std::string path = prefix + SafeIdText(id).substr(0, kWTPartTextMax - 1 - prefix.size() - 4) + ".zip";
    __debug("%s(%d): SaveMIMEFile(contentid=%s, boundary=%s, count=%d) begins\n", __FILE__, __LINE__, id.c_str(),
            boundary.c_str(), static_cast<int>(parts.size()));
    const bool saved = SavePart(in, delim, path);
    __debug("%s(%d): SaveMIMEFile(contentid=%s, boundary=%s, count=%d) = %d (BOOL)\n", __FILE__, __LINE__,
            id.c_str(), boundary.c_str(), static_cast<int>(parts.size()), saved ? 1 : 0);
    if (!saved) {
      ::unlink(path.c_str());
      __error("%s(%d): SaveMIMEFile() = %d\n", __FILE__, __LINE__, static_cast<int>(WT_MIME_SAVE_FAILED));
      DropParts(parts);
      return in.tooLarge ? WT_ANSWER_TOO_LARGE : WT_MIME_SAVE_FAILED;
    }
    Record(parts, id, path);
    // SavePart stopped at a delimiter; the two bytes after it show whether it is the closing one.
    // Since the closing text begins with the delimiter, this test has to come before the next part
    // is read.
    in.Need(closing.size());
    if (in.buf.compare(in.pos, closing.size(), closing) == 0) break;
  }
  // The status line has left the window by now, so a length of 0 logs empty brackets.
  DebugFirstLine(__LINE__, "HTTP Response Completed", in.buf.data(), 0);

  // Attachments travel gzip-compressed: each part after the envelope is
  // uncompressed beside its ".zip" file, which is then removed.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string zip = parts[i].szFileName;
    std::string plain = zip.substr(0, zip.rfind('.'));
    if (file_uncompress(zip.c_str(), plain.c_str()) != 0) {
      DropParts(parts);
      return QZ_UNCOMPRESS_FAILED;
    }
    ::unlink(zip.c_str());
    // Until this point the entry names the ".zip" file, so that DropParts removes it when the
    // uncompression fails.
    CopyBounded(parts[i].szFileName, sizeof parts[i].szFileName, plain);
  }
  return 0;
}

}  // namespace

// Request ------------------------------------------------------------------------

struct CQZWireTransferSocket::Request {
  std::string method;
  std::string host;  // as written in the URI, with ":port"
  std::string path;
  std::string contentTypeLine;
  bool sendSoapAction = false;
  std::string soapAction;
  // The raw pointers are borrowed from the caller for the length of one Exchange. A non-null file
  // selects the file body, and data is then not sent.
  const char* data = nullptr;  // memory body
  std::size_t dataLength = 0;
  const char* file = nullptr;  // file body
  CQZWireTransferParams* params = nullptr;
  const char* user = nullptr;
  const char* password = nullptr;
};

// Construction and settings --------------------------------------------------------

CQZWireTransferSocket::CQZWireTransferSocket() { LoadTimeout(); }

CQZWireTransferSocket::CQZWireTransferSocket(int bSSLConnect) : m_bSSLConnect(bSSLConnect != 0) {
  LoadTimeout();
}

CQZWireTransferSocket::CQZWireTransferSocket(const char* pszProxyIP, ULONG ulProxyPort, int bSSLConnect)
    : m_bSSLConnect(bSSLConnect != 0) {
  LoadTimeout();
  if (pszProxyIP != nullptr) {
    m_szProxyIP = std::string(pszProxyIP).substr(0, kWTPartTextMax - 1);
    m_ulProxyPort = ulProxyPort;
    m_bProxyUsed = true;
  }
}

CQZWireTransferSocket::~CQZWireTransferSocket() = default;

void CQZWireTransferSocket::SetProxyInfo(const char* pszProxyIP, ULONG ulProxyPort) {
  // A null or empty name leaves the present proxy in place, so this call cannot switch a proxy
  // off.
  if (pszProxyIP == nullptr || *pszProxyIP == '\0') return;
  m_szProxyIP = std::string(pszProxyIP).substr(0, kWTPartTextMax - 1);
  m_ulProxyPort = ulProxyPort;
  m_bProxyUsed = true;
}

void CQZWireTransferSocket::GetProxyInfo(char* pszProxyIP, ULONG* pulProxyPort) const {
  // The caller's buffer must hold kWTPartTextMax bytes, whatever the length of the name.
  if (pszProxyIP != nullptr) CopyBounded(pszProxyIP, kWTPartTextMax, m_szProxyIP);
  if (pulProxyPort != nullptr) *pulProxyPort = m_ulProxyPort;
}

void CQZWireTransferSocket::SetServerAuthorization(const char* pszUserName, const char* pszPassword) {
  // Name and password are taken separately, and an empty one keeps the earlier value; a new name
  // given without a password is therefore used with the old password.
  if (pszUserName != nullptr && *pszUserName) m_szServerAuthUserName = pszUserName;
  if (pszPassword != nullptr && *pszPassword) m_szServerAuthPassword = pszPassword;
}

void CQZWireTransferSocket::SetProxyAuthorization(const char* pszUserName, const char* pszPassword) {
  if (pszUserName != nullptr && *pszUserName) m_szProxyAuthUserName = pszUserName;
  if (pszPassword != nullptr && *pszPassword) m_szProxyAuthPassword = pszPassword;
}

std::uint32_t CQZWireTransferSocket::GetMIMEPartCount(ULONG* plCount) const {
  *plCount = static_cast<ULONG>(m_MIMEPart.size());
  return 0;
}

std::uint32_t CQZWireTransferSocket::GetMIMEPartFilePath(ULONG lIndex, char* pszMIMEPartFilePath) const {
  // Part indexes start at 0 here, unlike the 1-based indexes of CQZWireTransferParams.
  if (lIndex >= m_MIMEPart.size()) return WT_MIME_INVALID_PART_INDEX;
  std::snprintf(pszMIMEPartFilePath, kWTPartTextMax, "%s", m_MIMEPart[lIndex].szFileName);
  return 0;
}

std::uint32_t CQZWireTransferSocket::GetMIMEPartFilePathByID(const char* pszID, char* pszMIMEPartFilePath) const {
  for (const WT_MIME_PART& part : m_MIMEPart) {
    // The whole id is compared, case and angle brackets included; of two parts with the same id
    // the first wins.
    if (pszID != nullptr && std::strcmp(part.szID, pszID) == 0) {
      std::snprintf(pszMIMEPartFilePath, kWTPartTextMax, "%s", part.szFileName);
      return 0;
    }
  }
  __error("%s(%d): GetMIMEPartFilePathByID() = %d (WT_MIME_INVALID_PART_ID)\n", __FILE__, __LINE__,
          static_cast<int>(WT_MIME_INVALID_PART_ID));
  return WT_MIME_INVALID_PART_ID;
}

std::uint32_t CQZWireTransferSocket::FindHeader(const char* pHeaderData, const char* pHeader, const char* /*pToken*/,
                                                char** ppFinded) {
  try {
    *ppFinded = nullptr;
    char* match = InStr(0, pHeaderData, pHeader, 0, 0);
    if (match == nullptr) return 0;
    // The value is what follows the first blank of the match, or "" when there is none. The caller
    // owns the copy and releases it with VyFree.
    const char* blank = std::strchr(match, ' ');
    *ppFinded = QZStrDup(blank ? blank + 1 : "");
    VyFree(match);
    return 0;
  } catch (...) {
    return WT_SOCKET_EXCEPTION;
  }
}

// Exchanges ------------------------------------------------------------------------

std::string CQZWireTransferSocket::BuildHeader(const Request& req, unsigned long long contentLength,
                                               const char* szUserName, const char* szpassword) const {
  std::string h = req.method + " ";
  h += m_bProxyUsed ? "http://" + req.host + req.path : req.path;
  // Version 1.0 asks for an answer without chunked encoding that ends with the connection, and the
  // reading functions depend on both.
  h += " HTTP/1.0\r\n";
  h += "Host: " + req.host + "\r\n";
  h += req.contentTypeLine + "\r\n";
  h += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  std::string user = m_szServerAuthUserName, password = m_szServerAuthPassword;
  // The login stored in the object wins as a pair. The login of the call is used only when no user
  // name is stored.
  if (user.empty()) {
    user = szUserName ? szUserName : "";
    password = szpassword ? szpassword : "";
  }
  if (!user.empty()) {
    h += "Authorization: Basic " + Base64(password.empty() ? user + ":" : user + ":" + password) + "\r\n";
  }
  if (m_bProxyUsed && !m_szProxyAuthUserName.empty()) {
    const std::string& pu = m_szProxyAuthUserName;
    const std::string& pp = m_szProxyAuthPassword;
    h += "Proxy-Authorization: Basic " + Base64(pp.empty() ? pu + ":" : pu + ":" + pp) + "\r\n";
  }
  if (req.sendSoapAction) h += "SOAPAction: \"" + req.soapAction + "\"\r\n";
  h += "\r\n";
  return h;
}

std::uint32_t CQZWireTransferSocket::HTTPCommand(const char* szCommand, const char* szURIServerName,
                                                 const char* szURIFileName, const char* szData, char** ppResult,
                                                 int bIsPath, int /*bConnected*/, const char* szcontenttype,
                                                 const char* szSoapAction, const char* szUserName,
                                                 const char* szpassword, int bMIMEResponse,
                                                 CQZWireTransferParams* pParams, int bUseSoapAction) {
  try {
    Request req;
    req.method = szCommand ? szCommand : "POST";
    req.host = szURIServerName ? szURIServerName : "";
    req.path = szURIFileName ? szURIFileName : "";
    req.contentTypeLine = szcontenttype ? szcontenttype : "Content-Type: text/xml";
    // With bUseSoapAction the line is sent even for an empty action, as SOAPAction: "".
    req.sendSoapAction = (szSoapAction != nullptr && *szSoapAction) || bUseSoapAction;
    req.soapAction = szSoapAction ? szSoapAction : "";
    req.data = szData;
    req.dataLength = szData ? std::strlen(szData) : 0;
    req.params = pParams;
    req.user = szUserName;
    req.password = szpassword;
    return Exchange(req, ppResult, bIsPath, bMIMEResponse);
  } catch (...) {
    return WT_SOCKET_EXCEPTION;
  }
}

std::uint32_t CQZWireTransferSocket::HTTPCommandByFile(const char* szCommand, const char* szURIServerName,
                                                       const char* szURIFileName, const char* szFile,
                                                       char** ppResult, int bIsPath, int /*bConnected*/,
                                                       const char* /*szcontenttype*/, const char* szSoapAction,
                                                       int bMIMEResponse, CQZWireTransferParams* pParams) {
  try {
    Request req;
    req.method = szCommand ? szCommand : "POST";
    req.host = szURIServerName ? szURIServerName : "";
    req.path = szURIFileName ? szURIFileName : "";
    req.contentTypeLine = "Content-Type: text/xml";
    req.sendSoapAction = true;
    req.soapAction = szSoapAction ? szSoapAction : "";
    // Null becomes "" because a null file would select the memory body. The empty path then fails
    // the stat in Exchange with WT_FILE_OPEN_FAILED.
    req.file = szFile ? szFile : "";
    req.params = pParams;
    return Exchange(req, ppResult, bIsPath, bMIMEResponse);
  } catch (...) {
    return WT_SOCKET_EXCEPTION;
  }
}

std::uint32_t CQZWireTransferSocket::Exchange(const Request& req, char** ppResult, int bIsPath, int bMIMEResponse) {
  // Cleared before the first possible return, so that the caller sees no stale pointer or earlier
  // error text on failure.
  if (ppResult != nullptr) *ppResult = nullptr;
  m_errorAnswer.clear();
  if (req.host.empty()) return WT_NO_SERVER_NAME;
  // Texts that go into header lines must not start lines of their own.
  if (HasLineBreak(req.host.c_str()) || HasLineBreak(req.path.c_str()) ||
      req.path.find_first_of(" \t") != std::string::npos)
    return QZ_INVALID_URI;
  if (HasLineBreak(req.soapAction.c_str()) || HasLineBreak(req.contentTypeLine.c_str())) return QZ_INVALID_VALUE;

  // Body length: data or file, then every part's header and data, then the
  // closing delimiter.
  unsigned long long bodyLength = req.dataLength;
  unsigned long long fileSize = 0;
  if (req.file != nullptr) {
    struct stat st;
    if (::stat(req.file, &st) != 0 || !S_ISREG(st.st_mode)) return WT_FILE_OPEN_FAILED;
    fileSize = static_cast<unsigned long long>(st.st_size);
    bodyLength = fileSize;
  }
  long partCount = 0;
  if (req.params != nullptr) req.params->GetSize(&partCount);
  std::vector<long> partSizes;
  for (int i = 1; i <= partCount; ++i) {
    const char* head = nullptr;
    int type = -1;
    long size = 0;
    req.params->GetDataType(i, &type);
    // GetMIMEBoundary fails for a part without an id, so such a part stops the request before a
    // connection is made.
    if ((type != kWTPartFile && type != kWTPartText) || req.params->GetMIMEBoundary(i, &head) != 0) {
      SendMarker("InvalidDataType");
      return WT_SEND_FAILED;
    }
    req.params->GetDataSize(i, &size);
    if (size < 0) {
      SendMarker("Open");
      return WT_FILE_OPEN_FAILED;
    }
    // Kept for the sending loop, which must send exactly as many bytes as were counted here.
    partSizes.push_back(size);
    bodyLength += std::strlen(head) + static_cast<unsigned long long>(size);
  }
  // A body of 100 bytes with one text part of 20 bytes and a part header of 200 gives 100 + 200 +
  // 20 + 58 = 378.
  if (partCount > 0) bodyLength += kWTMimeClosingLength;

  // Where to connect: the proxy, else the host with an optional ":port".
  const bool tls = m_bSSLConnect;
  std::string connectHost = req.host;
  unsigned port = tls ? 443 : 80;
  if (m_bProxyUsed) {
    if (tls) {
      __error("%s(%d): TLS through a proxy is not offered [%s]\n", __FILE__, __LINE__, req.host.c_str());
      return WT_TLS_FAILED;
    }
    connectHost = m_szProxyIP;
    port = static_cast<unsigned>(m_ulProxyPort);
  } else {
    // "srv:8080" connects to "srv" on port 8080, while the Host line keeps the full text. "srv:",
    // "srv:80x" and "srv:70000" are refused.
    const std::size_t colon = req.host.find(':');
    if (colon != std::string::npos) {
      connectHost = req.host.substr(0, colon);
      const std::string digits = req.host.substr(colon + 1);
      char* end = nullptr;
      const unsigned long p = std::strtoul(digits.c_str(), &end, 10);
      if (digits.empty() || *end != '\0' || p == 0 || p > 65535) return WT_CONNECT_FAILED;
      port = static_cast<unsigned>(p);
    }
  }

  // Opened only after the request was checked and measured, so a bad parameter costs no
  // connection. The destructor closes it on each return below.
  Connection conn(LoadTimeout());
  std::uint32_t rc = conn.Open(connectHost, port, tls);
  if (rc != 0) return rc;

  const std::string header = BuildHeader(req, bodyLength, req.user, req.password);
  DebugFirstLine(__LINE__, "HTTP Request", header.data(), header.size());
  if (req.file == nullptr) {
    std::string out = header;
    if (req.data != nullptr) out.append(req.data, req.dataLength);
    if (conn.Send(out.data(), out.size()) != 0) {
      SendMarker("HTTPCommand");
      return WT_SEND_FAILED;
    }
  } else {
    if (conn.Send(header.data(), header.size()) != 0) {
      SendMarker("HTTPCommand");
      return WT_SEND_FAILED;
    }
    const int fd = ::open(req.file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      SendMarker("Open");
      return WT_FILE_OPEN_FAILED;
    }
    char buf[kSendChunk];
    unsigned long long left = fileSize;  // exactly the announced size of the file
    while (left > 0) {
      const ssize_t n = ::read(fd, buf, left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf);
      // A read of 0 means that the file has shrunk since it was measured. The announced length can
      // no longer be met, so the exchange is given up.
      if (n <= 0) {
        ::close(fd);
        SendMarker("SendFile");
        return WT_FILE_READ_FAILED;
      }
      if (conn.Send(buf, static_cast<std::size_t>(n)) != 0) {
        ::close(fd);
        SendMarker("SendFile");
        return WT_SEND_FAILED;
      }
      left -= static_cast<unsigned long long>(n);
    }
    ::close(fd);
  }

  for (int i = 1; i <= partCount; ++i) {
    const char* head = nullptr;
    const char* data = nullptr;
    int type = 0;
    req.params->GetMIMEBoundary(i, &head);
    req.params->GetData(i, &data);
    req.params->GetDataType(i, &type);
    // Order and texts must match the counting loop above; the header text was built and cached
    // there, so its length is the one counted.
    if (conn.Send(head, std::strlen(head)) != 0) {
      SendMarker("MIMEBoundary");
      return WT_SEND_FAILED;
    }
    if (type == kWTPartText) {
      // strlen agrees with the size that was counted, because Add takes the text as a C string and
      // it holds no inner zero.
      if (conn.Send(data, std::strlen(data)) != 0) {
        SendMarker("Data");
        return WT_SEND_FAILED;
      }
      continue;
    }
    const int fd = ::open(data, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      SendMarker("Open");
      return WT_FILE_OPEN_FAILED;
    }
    // Bytes added to the file after it was measured are left out, since they would overrun the
    // Content-Length already sent.
    unsigned long long left = static_cast<unsigned long long>(partSizes[static_cast<std::size_t>(i - 1)]);
    char buf[kSendChunk];
    while (left > 0) {
      const ssize_t n = ::read(fd, buf, left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf);
      if (n <= 0 || conn.Send(buf, static_cast<std::size_t>(n)) != 0) {
        ::close(fd);
        SendMarker("SendFile");
        return n <= 0 ? WT_FILE_READ_FAILED : WT_SEND_FAILED;
      }
      left -= static_cast<unsigned long long>(n);
    }
    ::close(fd);
  }
  if (partCount > 0 && conn.Send(kWTMimeClosing, kWTMimeClosingLength) != 0) {
    SendMarker("MIME_BOUNDARY_END");
    return WT_SEND_FAILED;
  }

  AnswerReader in(conn);
  // A MIME answer leaves *ppResult null and fills m_MIMEPart; a one-body answer leaves the part
  // list of an earlier exchange as it is.
  return bMIMEResponse ? ReadMIMEAnswer(in, m_MIMEPart) : ReadOneBody(in, req.path.c_str(), ppResult, bIsPath, &m_errorAnswer);
}

// Process set-up ---------------------------------------------------------------------

std::uint32_t WTInit() { return 0; }
std::uint32_t WTUnInit() { return 0; }
std::uint32_t WTSSLInit() { return 0; }
std::uint32_t WTSSLUnInit() { return 0; }
void SetSendRequestEx(int bValue) { g_sendRequestEx = bValue; }
// Gives the time-out in seconds, reading the setting if no socket object has done so yet.
int WTGetTimeout() { return LoadTimeout(); }
