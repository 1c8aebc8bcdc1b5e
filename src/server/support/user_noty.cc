/*
 * Sends notices to lists of user machines over TCP or UDP, with the protocol setting deciding in
 * suSendNotyWithPort. A send copies the payload into an order and hands it to the matching _Thread
 * function, which builds a packet of header and payload, goes through the targets in the caller's
 * thread and frees the order. TCP sends share a process-wide record of targets that failed
 * recently, so that a dead machine does not hold up one notice after another; UDP keeps no such
 * record and repeats a failed sendto. Both number their headers from one counter.
 */
#include "server/support/user_noty.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/workflow_noty.h"
#include "server/support/qzlog.h"
#include "server/support/server_info.h"

namespace {

constexpr const char* kDebugFlag = "_DEBUG_QZSUT";
// Bound of a TCP connect and send to a user's machine.
constexpr int kTcpSendSeconds = 10;

std::mutex g_countMutex;
ULONG g_ulSendCnt = 0;

// TCP targets (address and port) whose notice could not be delivered: a
// member's machine without a listener refuses every notice, and each try
// costs two connects, a pause between them and error lines. Such a target
// is not tried again for kUnreachableSeconds; a notice to it in that time
// fails at once and quietly. A refusal is no error: it is told as one
// information line per target and interval. At most kUnreachableKept targets are kept.
constexpr int kUnreachableSeconds = 10;
constexpr std::size_t kUnreachableKept = 4096;
std::mutex g_unreachableMutex;
// Callers hold g_unreachableMutex for as long as they use the returned map. The map is never
// destroyed, so a thread still sending while the process exits finds it intact.
std::unordered_map<std::string, std::chrono::steady_clock::time_point>& Unreachable() {
  static auto* targets = new std::unordered_map<std::string, std::chrono::steady_clock::time_point>;
  return *targets;
}

// The port is part of the key, so a failure on one port does not block another port of the same
// machine.
std::string TargetKey(const char* ip, UWORD port) { return std::string(ip) + ":" + std::to_string(port); }

// True while the target's last failure is recent.
bool RecentlyUnreachable(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_unreachableMutex);
  auto& targets = Unreachable();
  auto it = targets.find(key);
  if (it == targets.end()) return false;
  // A target that failed at second 0 is skipped at 9.9 and tried again at 10. The steady clock
  // keeps this interval free of changes to the system time.
  if (std::chrono::steady_clock::now() - it->second < std::chrono::seconds(kUnreachableSeconds)) return true;
  targets.erase(it);
  return false;
}

// Records the outcome of a connect. Success removes the target, so an earlier failure stops
// counting at once; failure starts a new interval.
void NoteUnreachable(const std::string& key, bool failed) {
  std::lock_guard<std::mutex> lock(g_unreachableMutex);
  auto& targets = Unreachable();
  if (!failed) {
    targets.erase(key);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // At the limit, expired entries go first. If 4096 recent ones remain, the whole map is dropped;
  // the cost is that those targets are tried again, while memory use stays bounded.
  if (targets.size() >= kUnreachableKept) {
    for (auto it = targets.begin(); it != targets.end();) {
      it = now - it->second < std::chrono::seconds(kUnreachableSeconds) ? std::next(it) : targets.erase(it);
    }
    if (targets.size() >= kUnreachableKept) targets.clear();
  }
  targets[key] = now;
}

// True for the first of the threads that found the target without a
// listener within kUnreachableSeconds (notices sent at the same moment all
// fail, one of them says so).
bool FirstToTellUnreachable(const std::string& key) {
  static std::mutex told_mutex;
  static auto* told = new std::unordered_map<std::string, std::chrono::steady_clock::time_point>;
  std::lock_guard<std::mutex> lock(told_mutex);
  const auto now = std::chrono::steady_clock::now();
  auto it = told->find(key);
  if (it != told->end() && now - it->second < std::chrono::seconds(kUnreachableSeconds)) return false;
  // Clearing the map can at worst repeat an information line early.
  if (told->size() >= kUnreachableKept) told->clear();
  (*told)[key] = now;
  return true;
}

// Numbers start at 1 and are shared by TCP and UDP sends of this process.
ULONG NextSendCount() {
  std::lock_guard<std::mutex> lock(g_countMutex);
  return ++g_ulSendCnt;
}

const std::string& ProtocolSetting() {
  // Read once per process, so a changed setting takes effect after a restart.
  static const std::string p = [] {
    char buf[129] = "";
    jzGetPrivateProfileString("Notify", "Protocol", "TCP", buf, sizeof buf, GetServerIniPath());
    return std::string(buf);
  }();
  return p;
}

// Stamps the header with the current time and takes a new send number, so each call yields a
// different header even for the same order.
void FillHeader(VY_NOTYHEADER* h, const VY_NOTY_TPARAM* p) {
  std::memset(h, 0, sizeof *h);
  // Three bytes, so the terminator is copied too and szMagic can be printed as a string.
  std::memcpy(h->szMagic, "QZ", 3);
  h->tSendTime = std::time(nullptr);
  h->ulSendCnt = NextSendCount();
  h->vyID.ulSupID = static_cast<std::int32_t>(::getppid());
  h->vyID.ulID = static_cast<std::int32_t>(::getpid());
  std::memcpy(h->szVersion, p->szVersion, sizeof h->szVersion);
  std::memcpy(h->szType, p->szType, sizeof h->szType);
  h->ulMesgLen = p->ulDataLen;
}

void DebugHeader(const char* tag, const VY_NOTYHEADER& h, const char* ip) {
  xDBG(1, __FILE__, __LINE__, "Notify(%s) : szMagic = %s\n", tag, h.szMagic);
  // The precision bounds the read, since MakeOrder copies up to 2 characters here and 16 of the
  // type without adding a terminator.
  xDBG(1, __FILE__, __LINE__, "Notify(%s) : szVersion = %.2s\n", tag, h.szVersion);
  xDBG(1, __FILE__, __LINE__, "Notify(%s) : szType = %.16s\n", tag, h.szType);
  xDBG(1, __FILE__, __LINE__, "Notify(%s) : tSendTime = %d\n", tag, static_cast<int>(h.tSendTime));
  xDBG(1, __FILE__, __LINE__, "Notify(%s) : ulSendCnt = %d\n", tag, static_cast<int>(h.ulSendCnt));
  xDBG(1, __FILE__, __LINE__, "Notify(%s) : vyID(%ld, %ld)\n", tag, static_cast<long>(h.vyID.ulSupID),
       static_cast<long>(h.vyID.ulID));
  xDBG(1, __FILE__, __LINE__, "Notify(%s) : User IP => %s\n", tag, ip);
}

// The target's address, or false for a text that is no dotted IPv4 address.
bool TargetAddress(const VY_USERIP& target, UWORD port, sockaddr_in* addr) {
  char ip[sizeof target.szUserIP];
  std::memcpy(ip, target.szUserIP, sizeof ip);
  // The last byte is forced to zero in a copy, so inet_pton cannot read past the field when the
  // caller filled it completely.
  ip[sizeof ip - 1] = '\0';
  std::memset(addr, 0, sizeof *addr);
  addr->sin_family = AF_INET;
  addr->sin_port = htons(port);
  return inet_pton(AF_INET, ip, &addr->sin_addr) == 1;
}

// TargetAddress for one target of a send: a bad address is logged and
// leaves QZ_INVALID_USER_IP in *rc.
bool TargetAddress(const VY_USERIP& target, UWORD port, sockaddr_in* addr, std::uint32_t* rc) {
  // On success *rc is left untouched, so the send loops can pass their running result.
  if (TargetAddress(target, port, addr)) return true;
  *rc = QZ_INVALID_USER_IP;
  xERR(__FILE__, __LINE__, "%d = %s\n", *rc, QZErrorName(*rc));
  return false;
}

// Frees the payload copy and the order, but not lpUserIP, which belongs to the caller.
void FreeOrder(LPVY_NOTY_TPARAM p) {
  if (p == nullptr) return;
  VyFree(p->vpData);
  VyFree(p);
}

// The work order of a send, with a copy of the payload.
std::uint32_t MakeOrder(UWORD kind, UWORD uwPort, const char* szVersion, const char* szType, UWORD uwRepeatCnt,
                        UWORD uwUserIPCnt, const VY_USERIP* lpUserIP, ULONG ulDataLen, const void* vpData,
                        LPVY_NOTY_TPARAM* ppOrder) {
  auto* p = static_cast<LPVY_NOTY_TPARAM>(VyMalloc(sizeof(VY_NOTY_TPARAM)));
  if (p == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, QZErrorName(QZ_INSUFFICIENT_MEMORY));
    return QZ_INSUFFICIENT_MEMORY;
  }
  p->uwPort = uwPort;
  if (szVersion) std::strncpy(p->szVersion, szVersion, 2);
  if (szType) std::strncpy(p->szType, szType, 16);
  p->uwProtKind = kind;
  p->uwRepeatCnt = uwRepeatCnt;
  p->uwUserIPCnt = uwUserIPCnt;
  // The target list is borrowed, not copied, so it must stay valid until the send returns.
  p->lpUserIP = lpUserIP;
  // A null payload counts as length 0 whatever length was passed, so the later copies have nothing
  // to read.
  p->ulDataLen = vpData ? ulDataLen : 0;
  if (p->ulDataLen > 0) {
    p->vpData = VyMalloc(p->ulDataLen);
    if (p->vpData == nullptr) {
      VyFree(p);
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, QZErrorName(QZ_INSUFFICIENT_MEMORY));
      return QZ_INSUFFICIENT_MEMORY;
    }
    std::memcpy(p->vpData, vpData, p->ulDataLen);
  }
  *ppOrder = p;
  return 0;
}

// The base port: the caller's, else this server's own.
std::uint32_t BasePort(UWORD uwPort, UWORD* pPort) {
  if (uwPort != 0) {
    *pPort = uwPort;
    return 0;
  }
  SERVERINFO me;
  std::uint32_t rc = GetMyServerInfo(&me);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", rc);
    return rc;
  }
  *pPort = static_cast<UWORD>(me.ulServerPort);
  return 0;
}

bool SendAll(int fd, const unsigned char* data, std::size_t len) {
  while (len > 0) {
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return instead of a
    // SIGPIPE, which would end the process by default.
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may accept just part of the data; of 1000 bytes with 600 taken, the next round sends
    // the remaining 400. A send that times out returns -1 with EAGAIN and ends the loop as a
    // failure.
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

int NewTcpSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // Bounds connect and send to a machine that does not answer.
    struct timeval tv {kTcpSendSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  // May be negative, which the caller has to check.
  return fd;
}

}  // namespace

void uGetProtocolType(char* pszProtocol) {
  if (pszProtocol == nullptr) return;
  // The buffer must hold 128 bytes; a longer setting is cut to 127 characters.
  std::snprintf(pszProtocol, 128, "%s", ProtocolSetting().c_str());
}

std::uint32_t suSendNotyWithPort(UWORD uwThreadFlag, UWORD uwPort, const char* szVersion, const char* szType,
                                 UWORD uwRepeatCnt, UWORD uwUserIPCnt, const VY_USERIP* lpUserIP, ULONG ulDataLen,
                                 const void* vpData) {
  char protocol[128];
  uGetProtocolType(protocol);
  // Anything other than "UDP", in any letter case, goes by TCP, including an unknown word.
  if (strcasecmp(protocol, "UDP") == 0)
    return suSendNotyByUDPWithPort(uwThreadFlag, uwPort, szVersion, szType, uwRepeatCnt, uwUserIPCnt, lpUserIP,
                                   ulDataLen, vpData);
  return suSendNotyByTCPWithPort(uwThreadFlag, uwPort, szVersion, szType, uwUserIPCnt, lpUserIP, ulDataLen, vpData);
}

std::uint32_t suSendNotyByTCPWithPort(UWORD, UWORD uwPort, const char* szVersion, const char* szType,
                                      UWORD uwUserIPCnt, const VY_USERIP* lpUserIP, ULONG ulDataLen,
                                      const void* vpData) {
  LPVY_NOTY_TPARAM order = nullptr;
  std::uint32_t rc =
      MakeOrder(QZ_NOTY_TCP, uwPort, szVersion, szType, 0, uwUserIPCnt, lpUserIP, ulDataLen, vpData, &order);
  // From here the order belongs to the called function, which frees it on its error paths as well.
  return rc ? rc : uSendNotyByTCP_Thread(order);
}

std::uint32_t suSendNotyByUDPWithPort(UWORD, UWORD uwPort, const char* szVersion, const char* szType,
                                      UWORD uwRepeatCnt, UWORD uwUserIPCnt, const VY_USERIP* lpUserIP,
                                      ULONG ulDataLen, const void* vpData) {
  LPVY_NOTY_TPARAM order = nullptr;
  std::uint32_t rc =
      MakeOrder(QZ_NOTY_UDP, uwPort, szVersion, szType, uwRepeatCnt, uwUserIPCnt, lpUserIP, ulDataLen, vpData, &order);
  return rc ? rc : uSendNotyByUDP_Thread(order);
}

std::uint32_t uSendNotyByTCP_Thread(LPVY_NOTY_TPARAM p) {
  if (p == nullptr) return QZ_INVALID_VALUE;
  bool debug = GetDebugFlag(kDebugFlag) != 0;
  UWORD base = 0;
  std::uint32_t rc = BasePort(p->uwPort, &base);
  if (rc != 0) {
    FreeOrder(p);
    return rc;
  }
  // The offset keeps TCP notices on a port apart from the server's base port.
  UWORD port = static_cast<UWORD>(base + QZ_NOTY_TCP_PORT_OFFSET);
  if (p->uwUserIPCnt == 0 || p->lpUserIP == nullptr) {
    // No targets: nothing is sent to anyone.
    if (debug) xDBG(1, __FILE__, __LINE__, "Notify(TA) : no user IP, nothing sent\n");
    FreeOrder(p);
    return 0;
  }
  VY_NOTYHEADER header;
  // One header serves all targets of a TCP send, so they all get the same send number and time.
  // The UDP send fills a new one per target.
  FillHeader(&header, p);
  ULONG total = VY_NOTYHEADER_SIZE + p->ulDataLen;
  auto* packet = static_cast<unsigned char*>(VyMalloc(total));
  if (packet == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, QZErrorName(QZ_INSUFFICIENT_MEMORY));
    FreeOrder(p);
    return QZ_INSUFFICIENT_MEMORY;
  }
  csNotyHeaderMakeString(&header, packet);
  // The payload follows directly after the fixed-size header, and ulMesgLen in the header tells
  // its length.
  if (p->ulDataLen) std::memcpy(packet + VY_NOTYHEADER_SIZE, p->vpData, p->ulDataLen);
  if (debug) {
    xDBG(1, __FILE__, __LINE__, ">> Send TCP notify <<\n");
    xDBG(1, __FILE__, __LINE__, "Notify(TA) : uwPort = %d\n", port);
  }
  for (UWORD i = 0; i < p->uwUserIPCnt; ++i) {
    const VY_USERIP& target = p->lpUserIP[i];
    if (debug) DebugHeader("TA", header, target.szUserIP);
    sockaddr_in addr;
    if (!TargetAddress(target, port, &addr, &rc)) continue;
    const std::string key = TargetKey(target.szUserIP, port);
    // Checked before a socket is made, so a known dead target costs neither a connect nor the
    // pause.
    if (RecentlyUnreachable(key)) {
      if (debug) xDBG(1, __FILE__, __LINE__, "(TCP) [%s] refused within %d s, not tried\n", target.szUserIP,
                      kUnreachableSeconds);
      rc = static_cast<std::uint32_t>(-1);
      continue;
    }
    int fd = NewTcpSocket();
    if (fd < 0) {
      rc = QZ_ERROR_INVALID_SOCKET;
      xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
      xERR(__FILE__, __LINE__, "socket(AF_INET, SOCK_STREAM, 0) error !!\n");
      continue;
    }
    // A blocking connect stopped by SO_SNDTIMEO fails with EINPROGRESS on Linux. errno is examined
    // in the very next statement, before logging or close can change it.
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // A machine that did not answer within the bound is not tried again
    // at once: the retry would only wait as long once more. A refusal (no
    // listener yet, a listener restarting) is tried once more.
    const bool waitedOut = !connected && (errno == EINPROGRESS || errno == EAGAIN || errno == ETIMEDOUT);
    if (!connected && !waitedOut) {
      if (debug) xDBG(1, __FILE__, __LINE__, "Retry connection. [%s]\n", target.szUserIP);
      ::close(fd);
      // A socket whose connect failed is not reused; the second attempt gets a new one.
      fd = NewTcpSocket();
      if (fd >= 0) {
        ::usleep(100 * 1000);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      }
    }
    // Noted after the last attempt, so a listener that came up during the 100 ms pause is not
    // recorded as dead.
    NoteUnreachable(key, !connected);
    if (!connected && !waitedOut) {
      // Nobody listens there (the member runs no client that takes
      // notices): a normal case, told once per target and interval.
      if (FirstToTellUnreachable(key)) {
        xINFO(__FILE__, __LINE__,
              "No notification listener at [%s] port %d: notice not sent (not tried again for %d s)\n",
              target.szUserIP, static_cast<int>(port), kUnreachableSeconds);
      }
      rc = static_cast<std::uint32_t>(-1);
    } else if (!connected) {
      // This branch is reached when the first connect ran into the time limit. It is logged as an
      // error, unlike a refusal.
      xERR(__FILE__, __LINE__, "Connection Error !! [%s]\n", target.szUserIP);
      rc = static_cast<std::uint32_t>(-1);
    } else {
      if (debug) xDBG(1, __FILE__, __LINE__, "(TCP) Success[%s]\n", target.szUserIP);
      rc = SendAll(fd, packet, total) ? 0u : static_cast<std::uint32_t>(QZ_ERROR_INVALID_SOCKET);
    }
    // fd is negative when the socket for the second attempt could not be made.
    if (fd >= 0) ::close(fd);
  }
  VyFree(packet);
  FreeOrder(p);
  return rc;
}

std::uint32_t uSendNotyByUDP_Thread(LPVY_NOTY_TPARAM p) {
  if (p == nullptr) return QZ_INVALID_VALUE;
  bool debug = GetDebugFlag(kDebugFlag) != 0;
  UWORD base = 0;
  std::uint32_t rc = BasePort(p->uwPort, &base);
  // A payload of exactly QZ_NOTY_UDP_MAX_PAYLOAD is refused too. The check comes before any socket
  // or packet is made.
  if (rc == 0 && p->ulDataLen >= QZ_NOTY_UDP_MAX_PAYLOAD) {
    rc = QZ_TOO_LARGE_PACKET;
    xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
  }
  // A list that is present but has a count of 0 is an error here, whereas a null list is a plain
  // send to nobody that returns 0. The TCP send returns 0 for both.
  if (rc == 0 && p->uwUserIPCnt == 0 && p->lpUserIP != nullptr) {
    rc = QZ_INVALID_USER_IP;
    xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
  }
  if (rc != 0 || p->uwUserIPCnt == 0 || p->lpUserIP == nullptr) {
    // No targets: nothing is sent, and never a broadcast to the whole network.
    if (rc == 0 && debug) xDBG(1, __FILE__, __LINE__, "Notify(A) : no user IP, nothing sent\n");
    FreeOrder(p);
    return rc;
  }
  UWORD port = static_cast<UWORD>(base + QZ_NOTY_UDP_PORT_OFFSET);
  if (debug) {
    xDBG(1, __FILE__, __LINE__, ">> Send UDP notify <<\n");
    xDBG(1, __FILE__, __LINE__, "Notify(A) : uwPort = %d\n", port);
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    rc = QZ_ERROR_INVALID_SOCKET;
    xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
    xERR(__FILE__, __LINE__, "socket(AF_INET, SOCK_DGRAM, 0) error !!\n");
    FreeOrder(p);
    return rc;
  }
  ULONG total = VY_NOTYHEADER_SIZE + p->ulDataLen;
  auto* packet = static_cast<unsigned char*>(VyMalloc(total));
  if (packet == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, QZErrorName(QZ_INSUFFICIENT_MEMORY));
    ::close(fd);
    FreeOrder(p);
    return QZ_INSUFFICIENT_MEMORY;
  }
  // The payload is copied once, behind the space for the header; the loop rewrites just the header
  // part for each target.
  if (p->ulDataLen) std::memcpy(packet + VY_NOTYHEADER_SIZE, p->vpData, p->ulDataLen);
  for (UWORD i = 0; i < p->uwUserIPCnt; ++i) {
    const VY_USERIP& target = p->lpUserIP[i];
    VY_NOTYHEADER header;
    // Filled inside the loop, so every target's datagram has its own send number and time. Repeats
    // to one target carry the same header.
    FillHeader(&header, p);
    csNotyHeaderMakeString(&header, packet);
    if (debug) DebugHeader("A", header, target.szUserIP);
    sockaddr_in addr;
    if (!TargetAddress(target, port, &addr, &rc)) continue;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      ssize_t n = ::sendto(fd, packet, total, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // A datagram goes out whole or not at all, so any other result is a failure. Success means
      // that the system accepted it, not that it arrived.
      if (n == static_cast<ssize_t>(total)) {
        if (debug) xDBG(1, __FILE__, __LINE__, "(UDP) Success[%s]\n", target.szUserIP);
        break;
      }
      rc = QZ_ERROR_INVALID_SOCKET;
      xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
      xERR(__FILE__, __LINE__, "User IP => %s, uwRepeatCnt = %d, sendto() error !!\n", target.szUserIP, attempt);
      // The pause falls between attempts and not after the last, so a target that keeps failing
      // costs two seconds of the caller's time.
      if (attempt < 3) ::sleep(1);
    }
  }
  VyFree(packet);
  ::close(fd);
  FreeOrder(p);
  return rc;
}
