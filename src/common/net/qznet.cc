/*
 * Moves byte streams and whole files over TCP sockets with bounded waits. Opening resolves the
 * host and connects under the time-out; all stream traffic then goes through QNetReadStream and
 * QNetWriteStream, which transfer exactly the requested count or return an error. The file
 * functions build on these two: a sender writes a mode word and then either a size with raw bytes
 * or gzip chunks, and QNetRecvFile reads the same layout back. The time-out is shared by the whole
 * process, as is the listener that QNetGetData keeps between calls under its own mutex.
 */
#include "common/net/qznet.h"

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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/net/qzcomp.h"
#include "common/net/qznetlog.h"
#include "common/net/request_limits.h"
#include "common/runtime/byte_order.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/switch_files.h"

namespace {

constexpr const char* kDebugFlagFile = "_DEBUG_QZNETAPI";
// Tries after the first one, so a peer that keeps refusing is tried six times with five pauses in
// between.
constexpr int kOpenRetries = 5;
constexpr int kOpenRetryPauseSeconds = 2;

// The pause between two tries of QNetOpen. The test build (fault injection
// compiled in) takes it from QZ_TEST_NET_RETRY_PAUSE_MS when set, read once
// per process: a test of a peer that is down then sees the same tries and
// the same failure without waiting ten seconds for them. Other builds keep
// the fixed pause.
std::chrono::milliseconds OpenRetryPause() {
#ifdef QZ_FAULT_INJECTION
  static const long ms = [] {
    const char* env = std::getenv("QZ_TEST_NET_RETRY_PAUSE_MS");
    if (env == nullptr || *env == '\0') return -1L;
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    // Accepts a plain number from 0 to 60000 and nothing after it: "250" gives 250 ms, while "10x"
    // stops the parse at the x and gives -1, which selects the fixed pause.
    return (end != nullptr && *end == '\0' && v >= 0 && v <= 60000) ? v : -1L;
  }();
  if (ms >= 0) return std::chrono::milliseconds(ms);
#endif
  return std::chrono::seconds(kOpenRetryPauseSeconds);
}

// Seconds, or -1 while nobody has set a value. The first successful _QNetOpen replaces -1 with the
// default.
std::atomic<int> g_timeout{-1};

// The value in milliseconds, as poll expects it. A setting of 0 makes poll return at once instead
// of waiting.
int TimeoutMs() {
  int t = g_timeout.load();
  return (t < 0 ? kQNetDefaultTimeout : t) * 1000;
}

bool DebugOn() { return WorkDirSwitchOn(kDebugFlagFile); }

unsigned long ThreadId() { return static_cast<unsigned long>(pthread_self()); }

// Waits until the descriptor is ready for events; 0, 1299 on time-out, or
// errno. The connection a server thread serves also runs out of its total
// waiting time (request_limits.h).
std::uint32_t WaitReady(int fd, short events) {
  struct pollfd p = {fd, events, 0};
  for (;;) {
    // Fetched again on each round because QNetInboundWaitAllowed gets its address and can adjust
    // it for this one wait.
    int timeout = TimeoutMs();
    if (!QNetInboundWaitAllowed(fd, &timeout)) return QZ_ERROR_TIMEOUT;
    const auto start = std::chrono::steady_clock::now();
    int r = poll(&p, 1, timeout);
    // Saved at once, because the calls that follow may change errno before it is examined.
    const int err = errno;
    QNetInboundWaited(
        fd, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // Also reached when poll reports an error or hang-up on the descriptor; the caller's next
    // recv, send or SO_ERROR query then yields the actual cause.
    if (r > 0) return 0;
    if (r == 0) return QZ_ERROR_TIMEOUT;
    if (err != EINTR) return static_cast<std::uint32_t>(err);
  }
}

// Sends four bytes with the most significant first: 10 travels as 00 00 00 0A.
std::uint32_t WriteULong(_jxsocket* pSocket, std::uint32_t v) {
  unsigned char b[4];
  QZPutBE32(b, v);
  return QNetWriteStream(pSocket, b, 4);
}

// Counterpart of WriteULong. *v is assigned only on success, so callers must test the result
// before using it.
std::uint32_t ReadULong(_jxsocket* pSocket, std::uint32_t* v) {
  unsigned char b[4];
  std::uint32_t rc = QNetReadStream(pSocket, b, 4);
  if (rc == 0) *v = QZGetBE32(b);
  return rc;
}

bool FileExists(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0;
}

// Copies n bytes from the socket to the descriptor in pieces of 4096.
std::uint32_t CopyToFile(_jxsocket* pSocket, int fd, std::uint32_t n) {
  unsigned char buf[kQNetPiece];
  // For n = 10000 the pieces are 4096, 4096 and 1808. With n = 0 nothing is read, which matters
  // because QNetReadStream treats a zero-length read as an error.
  while (n > 0) {
    std::uint32_t piece = n < kQNetPiece ? n : kQNetPiece;
    std::uint32_t rc = QNetReadStream(pSocket, buf, piece);
    if (rc != 0) return rc;
    if (!QZWriteFull(fd, buf, piece)) return QZ_CANNOT_WRITE_FILE;
    n -= piece;
  }
  return 0;
}

// Bytes of one received file against its limit.
struct FileBudget {
  std::uint64_t left;
  // Takes n bytes; false when the file would pass its limit.
  bool Take(std::uint64_t n) {
    // Compared before subtracting, since left is unsigned and would wrap round. With 100 left,
    // Take(100) succeeds and leaves 0, and a following Take(1) is refused.
    if (n > left) return false;
    left -= n;
    return true;
  }
};

// Parses a five-character chunk length: leading blanks, an optional minus
// sign, digits and nothing else. False for any other text.
bool ParseChunkLength(const char text[5], long* n) {
  int i = 0;
  while (i < 5 && text[i] == ' ') ++i;
  bool negative = false;
  if (i < 5 && text[i] == '-') {
    negative = true;
    ++i;
  }
  // Nothing but blanks, or a minus sign in the last place, leaves no digit to read.
  if (i == 5) return false;
  long v = 0;
  // Five characters hold at most 99999, so v cannot overflow. "   10" gives 10 and "   -1" gives
  // -1, while "1 000" is refused because blanks may only lead.
  for (; i < 5; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *n = negative ? -v : v;
  return true;
}

// How a chunk stream ended. Only kAbort lets QNetRecvFile start over; after kFailed the position
// in the stream is no longer known to be good.
enum class ChunkEnd { kDone, kAbort, kFailed };

// The mode-2 chunk loop. kAbort: the sender gave up (-1) and sends the file
// again; kFailed: *rc holds the error (2111 when the file passes its limit).
ChunkEnd RecvChunks(_jxsocket* pSocket, int fd, FileBudget budget, std::uint32_t* rc) {
  // The size equals the largest length accepted below, so a chunk that passes the range check
  // always fits.
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kQZCompBlock]);
  for (;;) {
    char head[5];
    *rc = QNetReadStream(pSocket, head, 5);
    if (*rc != 0) return ChunkEnd::kFailed;
    long n = 0;
    // Lengths run from -1 to 16384. "16385" or "   -2" ends the transfer before any content is
    // read into the buffer.
    if (!ParseChunkLength(head, &n) || n < -1 || n > static_cast<long>(kQZCompBlock)) {
      *rc = QZ_COMPRESS_FAILED;
      return ChunkEnd::kFailed;
    }
    if (n == 0) return ChunkEnd::kDone;
    if (n == -1) {
      *rc = QZ_COMPRESS_FAILED;
      return ChunkEnd::kAbort;
    }
    // Charged before the chunk is read, so data past the limit is neither received nor written.
    if (!budget.Take(static_cast<std::uint64_t>(n))) {
      *rc = QZ_TOO_LARGE_PACKET;
      return ChunkEnd::kFailed;
    }
    *rc = QNetReadStream(pSocket, buf.get(), static_cast<std::uint32_t>(n));
    if (*rc != 0) return ChunkEnd::kFailed;
    if (!QZWriteFull(fd, buf.get(), static_cast<std::size_t>(n))) {
      *rc = QZ_CANNOT_WRITE_FILE;
      return ChunkEnd::kFailed;
    }
  }
}

// Resolves host into an IPv4 address; 0 or a non-zero failure code.
std::uint32_t ResolveHost(const char* host, struct in_addr* addr) {
  // A leading digit selects the dotted form with no name lookup, so a host name that begins with a
  // digit is refused with EINVAL.
  if (host != nullptr && host[0] >= '0' && host[0] <= '9') {
    if (inet_pton(AF_INET, host, addr) != 1) {
      // inet_pton does not set errno for malformed text, and SocketError takes its message and
      // result from errno.
      errno = EINVAL;
      SocketError("QNetOpen(inet_addr)");
      return EINVAL;
    }
    return 0;
  }
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (host == nullptr || getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
    // getaddrinfo reports through its own codes, so errno is given a fitting value for
    // SocketError.
    errno = EHOSTUNREACH;
    SocketError("QNetOpen(gethostbyname)");
    return EHOSTUNREACH;
  }
  *addr = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr;
  // The address was copied out just before; res must not be used after this.
  freeaddrinfo(res);
  return 0;
}

// Connects a fresh descriptor, waiting at most the time-out; 0 or errno.
int ConnectWithTimeout(int fd, const struct sockaddr_in& sa) {
  // A blocking connect would wait as long as the system likes. In non-blocking mode it returns
  // EINPROGRESS and WaitReady bounds the wait.
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = 0;
  if (connect(fd, reinterpret_cast<const struct sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) {
      rc = errno;
    } else {
      std::uint32_t w = WaitReady(fd, POLLOUT);
      if (w == QZ_ERROR_TIMEOUT) {
        // Translated to the errno form, because QNetOpen and QNetPutData look for ETIMEDOUT when
        // they decide whether to try again.
        rc = ETIMEDOUT;
      } else if (w != 0) {
        rc = static_cast<int>(w);
      } else {
        socklen_t len = sizeof rc;
        // A writable socket only means that the attempt is over. SO_ERROR tells how: 0 for
        // connected, or a code such as ECONNREFUSED.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &rc, &len) != 0) rc = errno;
      }
    }
  }
  // The original mode comes back on success and failure alike. The stream functions ask for
  // non-blocking behaviour per call with MSG_DONTWAIT and do not depend on it.
  fcntl(fd, F_SETFL, flags);
  return rc;
}

// Guards the listener and its port, which must change together: g_getDataPort names the port that
// the open listener was made for.
std::mutex g_getDataMutex;
_jxsocket g_getDataListener;
std::uint32_t g_getDataPort = 0;

}  // namespace

int QNetInit() { return 0; }
void QNetExit() {}
// Does nothing, so a socket stays open after a failed read or write and its owner still has to
// call QNetClose.
void AbortSocket(_jxsocket*) {}
void ERROR_OUT(const char*) {}
int DumpNetLog(_jxsocket*, int mode, int) { return mode; }

void QNetSetNoDelay(_jxsocket* pSocket) {
  if (pSocket == nullptr || pSocket->s <= 0) return;
  int on = 1;
  setsockopt(pSocket->s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Any negative value selects the default, so once this has been called the unset state -1 does not
// return.
void QNetSetTimeout(int seconds) { g_timeout.store(seconds < 0 ? kQNetDefaultTimeout : seconds); }
// Gives -1 as long as no time-out was set and no connection was opened.
int QNetGetTimeout() { return g_timeout.load(); }

// Prints a text for the current errno and returns that errno, so callers can log and return in one
// expression. It must run before any other call that could change errno. The case numbers are
// Linux errno values, for example 104 for ECONNRESET; others are printed as a number.
int SocketError(const char* label) {
  int err = errno;
  const char* l = label ? label : "";
  const char* fmt = nullptr;
  switch (err) {
    case 12: fmt = "%s : Insufficient user memory  is  available."; break;
    case 13: fmt = "%s : Permission to create a socket of the specified type or protocol is denied."; break;
    case 24: fmt = "%s : The per-process descriptor table  is full."; break;
    case 63: fmt = "%s : There were insufficient STREAMSresources available to complete the operation."; break;
    case 97: fmt = "%s :  The specified address family is not supported by the protocol family."; break;
    case 98: fmt = "%s : Address already in use."; break;
    case 100: fmt = "%s : Network is down."; break;
    case 101: fmt = "%s : Network is unreachable."; break;
    case 102: fmt = "%s : Network dropped connection on reset."; break;
    case 103: fmt = "%s : Software caused connection abort."; break;
    case 104: fmt = "%s : Connection reset by peer."; break;
    case 105: fmt = "%s : No buffer space available."; break;
    case 108: fmt = "%s : Can't send after socket shutdown."; break;
    case 110: fmt = "%s : Connection timed out."; break;
    case 111: fmt = "%s : Connection refused."; break;
    case 112: fmt = "%s : Host is down."; break;
    case 113: fmt = "%s : No route to host."; break;
    default: break;
  }
  if (fmt != nullptr) {
    QZConsole(fmt, l);
  } else {
    QZConsole("WINSOCK ERROR (#%d) in %s.", err, l);
  }
  QZConsole("\n");
  return err;
}

void DumpNetLog2(const char* message) {
  // The name is relative, so the log goes to the current working directory. Append mode puts each
  // message at the end, also with several writers.
  int fd = open("netmsg.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return;
  if (message != nullptr) {
    ssize_t ignored = write(fd, message, std::strlen(message));
    (void)ignored;
  }
  close(fd);
}

// One connection attempt. pSocket->s receives the descriptor only after the connect succeeded; on
// failure the descriptor is closed here and s stays -1, which QNetClose accepts.
std::uint32_t _QNetOpen(const char* host, std::uint32_t port, _jxsocket* pSocket) {
  if (pSocket == nullptr) return QZ_ERROR_INVALID_SOCKET;
  pSocket->s = -1;
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  std::uint32_t rc = ResolveHost(host, &sa.sin_addr);
  if (rc != 0) return rc;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return static_cast<std::uint32_t>(SocketError("QNetOpen(socket)"));
  int err = ConnectWithTimeout(fd, sa);
  if (err != 0) {
    // The code arrives as a return value, and errno may have changed since, so it is put back for
    // SocketError.
    errno = err;
    SocketError("QNetOpen(connect)");
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, dotted, sizeof dotted);
    __error("%s(%d): connect(%s, %d) = %d\n", __FILE__, __LINE__, dotted, static_cast<int>(port),
            err);
    close(fd);
    return static_cast<std::uint32_t>(err);
  }
  pSocket->s = fd;
  pSocket->bSSL = 0;
  QNetSetNoDelay(pSocket);
  int expected = -1;
  // Succeeds only while the value is still -1, so a time-out set earlier is kept and the message
  // appears once even when several threads open connections together.
  if (g_timeout.compare_exchange_strong(expected, kQNetDefaultTimeout)) {
    QZConsole("timeout set to %d seconds (default)\n", kQNetDefaultTimeout);
  }
  return 0;
}

std::uint32_t QNetOpen(const char* host, std::uint32_t port, _jxsocket* pSocket) {
  std::uint32_t rc = _QNetOpen(host, port, pSocket);
  // A time-out on the first try has already used up the full wait, so it is returned without
  // further tries. Quick failures such as a refused connection go on to the loop, whose last code
  // is the result.
  if (rc == 0 || rc == ETIMEDOUT) return rc;
  for (int i = 0; i < kOpenRetries; ++i) {
    std::this_thread::sleep_for(OpenRetryPause());
    rc = _QNetOpen(host, port, pSocket);
    if (rc == 0) return 0;
  }
  return rc;
}

std::uint32_t QNetClose(_jxsocket* pSocket) {
  if (pSocket == nullptr || pSocket->s == 0) return 0;
  // Negative marks an open that failed: there is no descriptor to close, only the state to reset.
  // Because every path ends with s = 0, a second call simply returns 0.
  if (pSocket->s < 0) {
    pSocket->s = 0;
    return 0;
  }
  // Reported before the close, since another thread may be given the same descriptor number as
  // soon as it is free.
  QNetInboundClosed(pSocket->s);
  int rc = close(pSocket->s);
  pSocket->s = 0;
  if (rc != 0) return static_cast<std::uint32_t>(SocketError("QNetClose(closesocket)"));
  return 0;
}

// Unlike QNetClose this leaves the old number in pSocket->s, prints nothing and returns the result
// of close, or -1 when no socket is open. The caller must not use or close pSocket again
// afterwards.
int QNetCloseSocket(_jxsocket* pSocket) {
  if (pSocket == nullptr || pSocket->s <= 0) return -1;
  QNetInboundClosed(pSocket->s);
  return close(pSocket->s);
}

// Returns 0 only when all n bytes have arrived. After an error the buffer may hold a first part of
// them, and the count is not reported, so the stream cannot be resumed. A length of 0 is an error,
// so callers with optional data test for it first.
std::uint32_t QNetReadStream(_jxsocket* pSocket, void* buffer, std::uint32_t n) {
  if (n == 0) return QZ_NET_ZERO_LENGTH_READ;
  if (pSocket == nullptr || pSocket->s <= 0) return QZ_ERROR_INVALID_SOCKET;
  bool debug = DebugOn();
  auto* p = static_cast<unsigned char*>(buffer);
  std::uint32_t remaining = n;
  while (remaining > 0) {
    std::uint32_t piece = remaining < kQNetPiece ? remaining : kQNetPiece;
    if (debug) {
      QZConsole("DBG1 %lu %s(%d): SSL NOT COMPILED, recv(s = %d,buf,%u)\n", ThreadId(), QZSourceName(__FILE__),
                __LINE__, pSocket->s, piece);
    }
    // Take what is there; wait (bounded) only when nothing is.
    ssize_t r = recv(pSocket->s, p, piece, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::uint32_t w = WaitReady(pSocket->s, POLLIN);
      if (w != 0) {
        AbortSocket(pSocket);
        return w;
      }
      // Nothing was received, so p and remaining still describe the same piece.
      continue;
    }
    if (debug) {
      QZConsole("DBG1 %lu %s(%d): SSL NOT COMPILED, recv(s = %d,buf,%u) = %d\n", ThreadId(), QZSourceName(__FILE__),
                __LINE__, pSocket->s, piece, static_cast<int>(r));
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      AbortSocket(pSocket);
      return static_cast<std::uint32_t>(SocketError("QNetReadStream(recv)"));
    }
    // The peer closed its side in an orderly way. Bytes are still owed at this point, so it counts
    // as an error even before the first one.
    if (r == 0) {
      AbortSocket(pSocket);
      return QZ_NET_PEER_CLOSED;
    }
    // recv may deliver less than asked: of 5 bytes it can return 3, and the next round asks for
    // the other 2.
    p += r;
    remaining -= static_cast<std::uint32_t>(r);
  }
  return 0;
}

// Mirror of QNetReadStream: 0 means that all n bytes were handed to the system, not that the peer
// has read them. After an error an unknown part may already have been sent.
std::uint32_t QNetWriteStream(_jxsocket* pSocket, const void* bytes, std::uint32_t n) {
  if (n == 0) return QZ_NET_ZERO_LENGTH_WRITE;
  if (pSocket == nullptr || pSocket->s <= 0) return QZ_ERROR_INVALID_SOCKET;
  if (QZFaultHit(QZFault::kWrite)) {
    // A peer gone midway as tests see it: part of the bytes, then EPIPE.
    ssize_t sent = n / 2 > 0 ? send(pSocket->s, bytes, n / 2, MSG_NOSIGNAL) : 0;
    (void)sent;  // the failure below stands either way
    errno = EPIPE;
    AbortSocket(pSocket);
    return static_cast<std::uint32_t>(SocketError("QNetWriteStream(send)"));
  }
  bool debug = DebugOn();
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::uint32_t remaining = n;
  while (remaining > 0) {
    std::uint32_t piece = remaining < kQNetPiece ? remaining : kQNetPiece;
    if (debug) {
      QZConsole("DBG1 %lu %s(%d): SSL not compiled, SSL_write(ssl,buf,%u)\n", ThreadId(), QZSourceName(__FILE__),
                __LINE__, piece);
    }
    // MSG_NOSIGNAL: a peer that went away is an error code, not a signal.
    // A full send queue is waited for (bounded), never blocked on.
    ssize_t r = send(pSocket->s, p, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::uint32_t w = WaitReady(pSocket->s, POLLOUT);
      if (w != 0) {
        AbortSocket(pSocket);
        return w;
      }
      continue;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      AbortSocket(pSocket);
      return static_cast<std::uint32_t>(SocketError("QNetWriteStream(send)"));
    }
    if (r == 0) {
      AbortSocket(pSocket);
      return QZ_NET_NOTHING_WRITTEN;
    }
    // A nearly full send queue may take only part of a piece; the next round continues from the
    // first byte not taken.
    p += r;
    remaining -= static_cast<std::uint32_t>(r);
  }
  return 0;
}

// Sends the mode word, the size and then the raw bytes. An empty file is just the eight header
// bytes. A path that cannot be opened fails before anything is written.
std::uint32_t QNetSendFile(_jxsocket* pSocket, const char* path) {
  int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return QZ_NO_SUCH_FILE;
  struct stat st;
  // The size travels as a ULONG below the segment marker.
  if (fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size >= static_cast<off_t>(kQNetSegmented)) {
    close(fd);
    return QZ_CANNOT_GET_FILE_SIZE;
  }
  std::uint32_t size = static_cast<std::uint32_t>(st.st_size);
  unsigned char head[8];
  QZPutBE32(head, kQNetFileModePlain);
  QZPutBE32(head + 4, size);
  std::uint32_t rc = QNetWriteStream(pSocket, head, sizeof head);
  unsigned char buf[kQNetPiece];
  // The announced size rules the loop, so bytes appended to the file meanwhile are not sent.
  while (rc == 0 && size > 0) {
    std::uint32_t piece = size < kQNetPiece ? size : kQNetPiece;
    // A short read means that the file no longer holds the announced size, and the transfer ends
    // with an error.
    if (read(fd, buf, piece) != static_cast<ssize_t>(piece)) {
      rc = QZ_CANNOT_READ_FILE;
      break;
    }
    rc = QNetWriteStream(pSocket, buf, piece);
    size -= piece;
  }
  close(fd);
  return rc;
}

// Compresses while sending, so no total size goes ahead: the mode word is followed directly by
// chunks. The existence test comes first so that a missing file puts nothing on the connection.
std::uint32_t QNetSendFileWithCompress(_jxsocket* pSocket, const char* path) {
  if (!FileExists(path)) return QZ_NO_SUCH_FILE;
  std::uint32_t rc = WriteULong(pSocket, kQNetFileModeGzip);
  if (rc != 0) return rc;
  rc = file_compress_And_Send(path, pSocket, QNetWriteStream);
  // QNetSendFile starts with a mode word of its own, which is what QNetRecvFile reads next after
  // an abort chunk.
  if (rc == QZ_COMPRESS_FAILED) rc = QNetSendFile(pSocket, path);
  return rc;
}

// Works like QNetSendFileWithCompress but passes on a file that already has a gzip header as it
// is. The receiver sees the same mode word and chunk layout in both cases.
std::uint32_t QNetSendFileDontCareCompress(_jxsocket* pSocket, const char* path) {
  if (!FileExists(path)) return QZ_NO_SUCH_FILE;
  std::uint32_t rc = WriteULong(pSocket, kQNetFileModeGzip);
  if (rc != 0) return rc;
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return QZ_CANNOT_OPEN_FILE;
  bool isGzip = file_check_header(in) == 1;
  // The header check moved the read position, and both senders need the file from its first byte.
  std::rewind(in);
  rc = isGzip ? send_compressed_file(in, pSocket, QNetWriteStream)
              : file_compress_And_Send_Ex(path, pSocket, QNetWriteStream, in);
  std::fclose(in);
  if (rc == QZ_COMPRESS_FAILED) rc = QNetSendFile(pSocket, path);
  return rc;
}

// Sends a size word and the file's bytes just as they are, with no compression and no mode word.
// QNetRecvFile expects a mode word first and therefore cannot read this layout.
std::uint32_t QNetSendFileCompress(_jxsocket* pSocket, const char* path) {
  int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return QZ_CANNOT_OPEN_FILE;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size > static_cast<off_t>(0xFFFFFFFFu)) {
    close(fd);
    return QZ_CANNOT_GET_FILE_SIZE;
  }
  std::uint32_t size = static_cast<std::uint32_t>(st.st_size);
  std::uint32_t rc = WriteULong(pSocket, size);
  unsigned char buf[kQNetPiece];
  while (rc == 0 && size > 0) {
    std::uint32_t piece = size < kQNetPiece ? size : kQNetPiece;
    if (read(fd, buf, piece) != static_cast<ssize_t>(piece)) {
      rc = QZ_CANNOT_READ_FILE;
      break;
    }
    rc = QNetWriteStream(pSocket, buf, piece);
    size -= piece;
  }
  close(fd);
  return rc;
}

std::uint32_t _QNetRecvFileCompressMode(_jxsocket* pSocket, int fd) {
  std::uint32_t rc = 0;
  // The way the stream ended is dropped and only rc counts: an abort chunk comes back as
  // QZ_COMPRESS_FAILED, and there is no restart. The mode word must have been read already.
  RecvChunks(pSocket, fd, FileBudget{kQNetNoFileLimit}, &rc);
  return rc;
}

std::uint32_t QNetRecvFile(_jxsocket* pSocket, const char* path, std::uint64_t ullMaxBytes) {
  if (path == nullptr) return QZ_CANNOT_CREATE_FILE;
  // A sender starts a file again after an abort; one that never stops
  // aborting is not followed for ever.
  for (int attempt = 0; attempt <= kQNetMaxFileRestarts; ++attempt) {
    // Opened anew on each attempt, so nothing of an aborted one remains. The mode 0600 applies
    // when the file is created.
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return QZ_CANNOT_CREATE_FILE;
    // Each unsuccessful end goes through here, so no partial file stays behind under path.
    auto fail = [&](std::uint32_t rc) {
      close(fd);
      unlink(path);
      return rc;
    };
    // close can report a write error that was held back until then, so the file counts as received
    // only after it succeeds.
    auto finish = [&]() -> std::uint32_t {
      if (close(fd) != 0) {
        unlink(path);
        return QZ_CANNOT_WRITE_FILE;
      }
      return 0;
    };
    // Each attempt gets the full limit again, since the bytes of an aborted one were thrown away.
    FileBudget budget{ullMaxBytes};
    std::uint32_t mode = 0;
    std::uint32_t rc = ReadULong(pSocket, &mode);
    if (rc != 0) return fail(rc);
    if (mode == kQNetFileModeGzip) {
      ChunkEnd end = RecvChunks(pSocket, fd, budget, &rc);
      if (end == ChunkEnd::kDone) return finish();
      // Called for its cleanup, which an abort needs as well before the next attempt opens the
      // file again.
      fail(rc);
      if (end == ChunkEnd::kAbort) continue;
      return rc;
    }
    std::uint32_t length = 0;
    rc = ReadULong(pSocket, &length);
    if (rc != 0) return fail(rc);
    // An ordinary length is the whole file in one run; the marker value announces segments with a
    // length word each.
    if (length != kQNetSegmented) {
      // Refused before a byte of it is read.
      if (!budget.Take(length)) return fail(QZ_TOO_LARGE_PACKET);
      rc = CopyToFile(pSocket, fd, length);
      return rc == 0 ? finish() : fail(rc);
    }
    bool restart = false;
    // Segments of 100 and 50 bytes followed by a 0 word make a file of 150 bytes. The budget is
    // charged for each segment before it is read and runs on across them.
    for (;;) {
      std::uint32_t segment = 0;
      rc = ReadULong(pSocket, &segment);
      if (rc != 0) return fail(rc);
      if (segment == 0) return finish();
      if (segment == kQNetSegmentAbort) {
        restart = true;
        break;
      }
      if (!budget.Take(segment)) return fail(QZ_TOO_LARGE_PACKET);
      rc = CopyToFile(pSocket, fd, segment);
      if (rc != 0) return fail(rc);
    }
    if (restart) fail(0);
  }
  return QZ_COMPRESS_FAILED;
}

std::uint32_t QNetRecvFileUncompress(_jxsocket* pSocket, const char* path) {
  return QNetRecvFile(pSocket, path);
}

// Receives into a temporary file first and unpacks from there to path. file_uncompress copies a
// source that is not gzip, so a file sent in plain mode ends up at path too. The temporary file is
// removed whether or not the transfer worked.
std::uint32_t QNetRecvFileWithUnCompress(_jxsocket* pSocket, const char* path, std::uint64_t ullMaxBytes) {
  char name[kQZTempPathMax] = "";
  if (GetClientTempFileName("_qznet", nullptr, name) != 0) return QZ_CANNOT_CREATE_FILE;
  std::string temp = name;
  std::uint32_t rc = QNetRecvFile(pSocket, temp.c_str(), ullMaxBytes);
  if (rc == 0) {
    // What the packed file unpacks to is held to the same limit.
    const long cap = ullMaxBytes < static_cast<std::uint64_t>(kQZUncompressMaxBytes) ? static_cast<long>(ullMaxBytes)
                                                                                     : kQZUncompressMaxBytes;
    rc = file_uncompress(temp.c_str(), path, cap, 0600);
    // Only the size limit keeps its own code; other unpacking failures are reported as one.
    if (rc != 0 && rc != QZ_TOO_LARGE_PACKET) rc = QZ_UNCOMPRESS_FAILED;
  }
  unlink(temp.c_str());
  return rc;
}

// Returns 0 for a missing file as well as for an empty one, so the result cannot tell them apart.
std::uint32_t MyFileLength(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 0;
  return static_cast<std::uint32_t>(st.st_size);
}

std::uint32_t QZCompressFile(const char* source, const char* target) {
  if (!FileExists(source)) return QZ_NO_SUCH_FILE;
  if (file_compress(source, target) != 0) {
    // A target that was begun before the failure is removed, so the caller finds either a complete
    // file or none.
    if (FileExists(target)) unlink(target);
    return QZ_COMPRESS_FAILED;
  }
  return 0;
}

std::uint32_t QZUncompressFile(const char* source, const char* target) {
  if (!FileExists(source)) return QZ_NO_SUCH_FILE;
  if (file_uncompress(source, target) != 0) {
    if (FileExists(target)) unlink(target);
    return QZ_UNCOMPRESS_FAILED;
  }
  return 0;
}

// Sends one message of up to 65535 bytes over a connection of its own. The connection goes to port
// + 11, the same offset that QNetGetData listens on; a null host means this machine.
std::uint32_t QNetPutData(const char* host, std::uint32_t port, const void* bytes,
                          std::uint16_t n) {
  char local[33] = "";
  if (host == nullptr) {
    gethostname(local, 32);
    // gethostname may leave a cut name without its end, so the last byte is set explicitly.
    local[32] = '\0';
    host = local;
  }
  const auto start = std::chrono::steady_clock::now();
  _jxsocket sock;
  for (;;) {
    std::uint32_t rc = _QNetOpen(host, port + 11, &sock);
    if (rc == 0 || rc == EISCONN) break;
    // Failures that another try is not expected to cure end the loop at once. The caller gets
    // ETIMEDOUT for these and for the 15-second limit alike.
    bool fatal = rc == ENETUNREACH || rc == EINVAL || rc == ENOTSOCK || rc == EADDRNOTAVAIL ||
                 rc == ETIMEDOUT || rc == ECONNREFUSED;
    // The clock is looked at only between attempts, so one that is already running may carry the
    // total beyond 15 seconds.
    if (fatal || std::chrono::steady_clock::now() - start > std::chrono::seconds(15)) {
      if (!fatal) {
        __error("%s(%d): connect(%s, %d) = %d\n", __FILE__, __LINE__, host,
                static_cast<int>(port + 11), static_cast<int>(rc));
      }
      return ETIMEDOUT;
    }
    // EAGAIN waits a second; other passing failures are tried again after a
    // short pause rather than in a tight loop.
    std::this_thread::sleep_for(rc == EAGAIN ? std::chrono::milliseconds(1000)
                                             : std::chrono::milliseconds(100));
  }
  unsigned char head[4] = {};
  // The length fills the first two bytes, most significant first, and the other two stay zero: n =
  // 258 is sent as 01 02 00 00.
  QZPutBE16(head, n);
  std::uint32_t rc = QNetWriteStream(&sock, head, 4);
  // An empty message is the header alone, because QNetWriteStream rejects a length of 0.
  if (rc == 0 && n > 0) rc = QNetWriteStream(&sock, bytes, n);
  QNetClose(&sock);
  return rc;
}

// Receives one QNetPutData message. On entry *pCapacity is the size of the buffer; on success it
// becomes the message length, and on failure it keeps its value. The mutex is held through the
// waiting too, so concurrent calls take turns.
std::uint32_t QNetGetData(std::uint32_t port, void* buffer, std::uint32_t* pCapacity) {
  std::lock_guard<std::mutex> lock(g_getDataMutex);
  if (g_getDataListener.s > 0 && g_getDataPort != port) QNetClose(&g_getDataListener);
  // The listener stays open after a call, so peers that connect between two calls wait in its
  // queue instead of being refused.
  if (g_getDataListener.s <= 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return static_cast<std::uint32_t>(SocketError("QNetGetData(socket)"));
    int on = 1;
    // Allows binding again while earlier connections on the port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<std::uint16_t>(port + 11));
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 8000) != 0) {
      int err = SocketError("QNetGetData(bind)");
      close(fd);
      return static_cast<std::uint32_t>(err);
    }
    g_getDataListener.s = fd;
    g_getDataPort = port;
  }
  std::uint32_t rc = WaitReady(g_getDataListener.s, POLLIN);
  if (rc != 0) return rc;
  _jxsocket conn;
  conn.s = accept4(g_getDataListener.s, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn.s < 0) {
    conn.s = 0;
    // Called before the listener is closed, because closing could overwrite errno. With the
    // listener gone, the next call builds a new one.
    int err = SocketError("QNetGetData(accept)");
    QNetClose(&g_getDataListener);
    return static_cast<std::uint32_t>(err);
  }
  unsigned char head[4];
  rc = QNetReadStream(&conn, head, 4);
  if (rc == 0) {
    std::uint32_t len = QZGetBE16(head);
    // Checked before any content is read, so a message too long for the buffer is dropped whole
    // when the connection is closed below.
    if (len > *pCapacity) {
      rc = QZ_NET_DATA_TOO_LONG;
    } else {
      if (len > 0) rc = QNetReadStream(&conn, buffer, len);
      if (rc == 0) *pCapacity = len;
    }
  }
  QNetClose(&conn);
  return rc;
}
