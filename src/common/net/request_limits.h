// Bounds on what a client can make a server hold before it has shown a
// session. A server reads each request whole (its session is inside it), so
// until a service has checked the session every byte, every connection and
// every second of waiting is spent on a stranger. The bounds:
//
// server.ini [System]         default      what it bounds
//   MaxConnections            1000         connections served at once by the
//                                          thread-per-connection accept loop;
//                                          one more is answered 1331 and closed
//   MaxRequestBytes           33554432     the request message of one
//                                          connection (bytes); a longer one is
//                                          answered 2111 and closed
//   MaxBufferedRequestBytes   268435456    request bytes held by all
//                                          connections together beyond the
//                                          first 65536 of each; a request that
//                                          would pass it is answered 1331 and
//                                          closed
//   MaxReceivedFileBytes      1073741824   a file received after a request; a
//                                          longer one is refused (2111), the
//                                          part received deleted and the
//                                          connection closed
//   RequestTimeout            600          seconds a connection may keep its
//                                          thread waiting for the client, in
//                                          total over all its reads and
//                                          writes; then they fail with 1299
//   RequestArrivalTimeout     30           seconds from the accept within
//                                          which the connection's first
//                                          request message must have come
//                                          whole; until then every wait is
//                                          cut to what is left (1299)
//   MaxConnectionsPerAddress  256          connections of one client address
//                                          served at once; one more is
//                                          answered 1331 and closed, logged
//                                          once a minute per address
//
// The bounds apply to the connection a thread serves inside a
// CQNetInboundScope (the server's command dispatcher opens one for each
// accepted connection); connections a server opens itself, and every
// client, are not bounded by them. Each connection's first 65536 bytes are
// outside the shared budget, so that small requests (logins, session checks)
// are served while large ones wait; MaxConnections bounds those.
#pragma once

#include <cstdint>

struct QNetRequestLimits {
  std::uint32_t ulMaxConnections = 1000;
  std::uint32_t ulMaxRequestBytes = 33554432;
  std::uint64_t ullMaxBufferedBytes = 268435456;
  std::uint64_t ullMaxFileBytes = 1073741824;
  std::uint32_t ulRequestTimeout = 600;  // seconds
  std::uint32_t ulRequestArrivalTimeout = 30;  // seconds
  std::uint32_t ulMaxConnectionsPerAddress = 256;
};

// Request bytes of each connection outside the shared budget.
constexpr std::uint32_t kQNetUnbudgetedRequestBytes = 65536;

// The limits of the process: server.ini [System] read on first use (values
// out of range are kept to the nearest allowed one: MaxConnections 1 to
// 100000, MaxRequestBytes 65536 to 100000000, MaxBufferedRequestBytes 0 to
// 2^40, MaxReceivedFileBytes 1 to 2^42, RequestTimeout and
// RequestArrivalTimeout 1 to 86400, MaxConnectionsPerAddress 1 to 100000).
const QNetRequestLimits& QNetGetRequestLimits();
// Replaces the process's limits (for tests; before the first connection).
void QNetSetRequestLimits(const QNetRequestLimits& limits);
// The limits for the settings in the INI file, with the defaults and ranges above.
QNetRequestLimits QNetReadRequestLimits(const char* lpszIniPath);

// Marks the calling thread as serving the accepted connection fd for the
// scope's life: the bounds apply to fd on this thread and its waiting time
// starts to count. A scope for the fd the thread already serves changes
// nothing.
class CQNetInboundScope {
 public:
  explicit CQNetInboundScope(int fd);
  ~CQNetInboundScope();
  CQNetInboundScope(const CQNetInboundScope&) = delete;
  CQNetInboundScope& operator=(const CQNetInboundScope&) = delete;

 private:
  bool m_bOwner = false;
};

// True when fd is the connection the calling thread serves in a scope.
bool QNetIsInbound(int fd);
// The connection fd is being closed: when it is the thread's inbound one,
// the bounds no longer apply to that descriptor number (a socket the
// thread opens next may get it).
void QNetInboundClosed(int fd);
// For a wait on fd: *pTimeoutMs cut to what is left of the connection's
// waiting time when fd is the thread's inbound connection. False when none
// is left (the wait must not start).
bool QNetInboundWaitAllowed(int fd, int* pTimeoutMs);
// Counts ms waited on fd against the connection's waiting time.
void QNetInboundWaited(int fd, std::int64_t ms);
// The first request message of the connection fd has come whole: its
// arrival deadline no longer applies.
void QNetInboundRequestArrived(int fd);

// The shared budget of request bytes: takes n bytes of it (false, taking
// nothing, when that would pass MaxBufferedRequestBytes), gives n back, and
// tells what is taken now.
bool QNetTakeRequestBytes(std::uint64_t n);
void QNetGiveRequestBytes(std::uint64_t n);
std::uint64_t QNetRequestBytesTaken();

// Answers a connection that passed a bound: the four-byte acknowledgement
// code, written only when the socket takes it at once, then closes it.
void QNetRefuseConnection(int fd, std::uint32_t code);
