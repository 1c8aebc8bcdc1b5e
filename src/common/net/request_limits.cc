/*
 * Reads the process's limits once and applies them through a record per thread of the connection
 * it serves and one byte counter shared by all threads. CQNetInboundScope fills the record; a
 * caller asks QNetInboundWaitAllowed before a wait and reports the time to QNetInboundWaited after
 * it, as nothing else uses up the waiting time. Bytes taken from the counter are not tied to a
 * connection, so the taker must give back the same number.
 */
#include "common/net/request_limits.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "common/net/net_settings.h"
#include "common/runtime/byte_order.h"
#include "common/runtime/qzpath.h"

namespace {

std::once_flag g_limitsOnce;
QNetRequestLimits g_limits;

// What the shared budget holds now.
std::atomic<std::uint64_t> g_taken{0};

// The connection the thread serves and what is left of its waiting time.
struct Inbound {
  int fd = -1;
  std::int64_t leftMs = 0;
  // Until the first request message has come whole: when it must have.
  bool arrived = true;
  std::chrono::steady_clock::time_point arrivalDeadline;
};
// One record per thread needs no lock, but a descriptor counts as inbound only on the thread that
// opened the scope.
thread_local Inbound t_inbound;

void LoadOnce() {
  std::call_once(g_limitsOnce, [] { g_limits = QNetReadRequestLimits(GetServerIniPath()); });
}

}  // namespace

QNetRequestLimits QNetReadRequestLimits(const char* lpszIniPath) {
  const std::string ini = lpszIniPath != nullptr ? lpszIniPath : "";
  // The defaults come from the struct's initialisers, so they are kept in one place. The upper
  // bounds of the narrowed values fit 32 bits.
  const QNetRequestLimits d;
  QNetRequestLimits l;
  l.ulMaxConnections =
      static_cast<std::uint32_t>(qznet::IniNumber(ini, "System", "MaxConnections", d.ulMaxConnections, 1, 100000));
  l.ulMaxRequestBytes = static_cast<std::uint32_t>(
      qznet::IniNumber(ini, "System", "MaxRequestBytes", d.ulMaxRequestBytes, kQNetUnbudgetedRequestBytes, 100000000));
  l.ullMaxBufferedBytes =
      qznet::IniNumber(ini, "System", "MaxBufferedRequestBytes", d.ullMaxBufferedBytes, 0, 1ULL << 40);
  l.ullMaxFileBytes = qznet::IniNumber(ini, "System", "MaxReceivedFileBytes", d.ullMaxFileBytes, 1, 1ULL << 42);
  l.ulRequestTimeout =
      static_cast<std::uint32_t>(qznet::IniNumber(ini, "System", "RequestTimeout", d.ulRequestTimeout, 1, 86400));
  l.ulRequestArrivalTimeout = static_cast<std::uint32_t>(
      qznet::IniNumber(ini, "System", "RequestArrivalTimeout", d.ulRequestArrivalTimeout, 1, 86400));
  l.ulMaxConnectionsPerAddress = static_cast<std::uint32_t>(
      qznet::IniNumber(ini, "System", "MaxConnectionsPerAddress", d.ulMaxConnectionsPerAddress, 1, 100000));
  return l;
}

const QNetRequestLimits& QNetGetRequestLimits() {
  LoadOnce();
  return g_limits;
}

void QNetSetRequestLimits(const QNetRequestLimits& limits) {
  // Uses up the one-time load first; otherwise the next QNetGetRequestLimits would overwrite these
  // limits with those of server.ini.
  LoadOnce();
  g_limits = limits;
}

CQNetInboundScope::CQNetInboundScope(int fd) {
  // A nested scope for the same fd does not become owner, so its destructor leaves the outer
  // scope's record and remaining time alone.
  if (fd <= 0 || t_inbound.fd == fd) return;
  m_bOwner = true;
  t_inbound.fd = fd;
  t_inbound.leftMs = static_cast<std::int64_t>(QNetGetRequestLimits().ulRequestTimeout) * 1000;
  t_inbound.arrived = false;
  t_inbound.arrivalDeadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(QNetGetRequestLimits().ulRequestArrivalTimeout);
}

CQNetInboundScope::~CQNetInboundScope() {
  if (m_bOwner) t_inbound = Inbound{};
}

bool QNetIsInbound(int fd) { return fd > 0 && t_inbound.fd == fd; }

void QNetInboundClosed(int fd) {
  if (QNetIsInbound(fd)) t_inbound.fd = -1;
}

bool QNetInboundWaitAllowed(int fd, int* pTimeoutMs) {
  if (!QNetIsInbound(fd)) return true;
  std::int64_t left = t_inbound.leftMs;
  if (!t_inbound.arrived) {
    // A client that trickles its request holds a connection of the server:
    // it has a short while to send it whole.
    const auto toArrival = std::chrono::duration_cast<std::chrono::milliseconds>(t_inbound.arrivalDeadline -
                                                                                 std::chrono::steady_clock::now());
    left = std::min<std::int64_t>(left, toArrival.count());
  }
  if (left <= 0) return false;
  // A negative time-out, a wait without end, is cut as well. With 600000 ms left in total but
  // 20000 to the arrival deadline, -1 becomes 20000 while 5000 stays.
  if (*pTimeoutMs < 0 || *pTimeoutMs > left) *pTimeoutMs = static_cast<int>(left);
  return true;
}

void QNetInboundRequestArrived(int fd) {
  if (QNetIsInbound(fd)) t_inbound.arrived = true;
}

void QNetInboundWaited(int fd, std::int64_t ms) {
  // A negative duration is dropped, so it cannot add waiting time.
  if (QNetIsInbound(fd)) t_inbound.leftMs -= ms > 0 ? ms : 0;
}

bool QNetTakeRequestBytes(std::uint64_t n) {
  const std::uint64_t cap = QNetGetRequestLimits().ullMaxBufferedBytes;
  std::uint64_t now = g_taken.load();
  do {
    // Compared this way because now + n could wrap. With cap 100 and 70 taken, 40 is refused (70 >
    // 60) and 30 is granted. A failed exchange reloads now, and the test is repeated.
    if (n > cap || now > cap - n) return false;
  } while (!g_taken.compare_exchange_weak(now, now + n));
  return true;
}

void QNetGiveRequestBytes(std::uint64_t n) { g_taken.fetch_sub(n); }

std::uint64_t QNetRequestBytesTaken() { return g_taken.load(); }

void QNetRefuseConnection(int fd, std::uint32_t code) {
  if (fd <= 0) return;
  unsigned char ack[4];
  QZPutBE32(ack, code);
  // A client that does not read is not waited for.
  ssize_t sent = ::send(fd, ack, sizeof ack, MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)sent;
  // Cleared before the close, after which the number may be given to another socket.
  QNetInboundClosed(fd);
  ::close(fd);
}
