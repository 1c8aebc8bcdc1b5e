// Fault injection for tests: counters that make the Nth allocation of the
// memory wrappers (VyMalloc, VyRealloc) or the Nth write of the write
// wrappers (QZWriteFull, QZFileWrite, QNetWriteStream) fail, or the Nth
// transport call of the client's session facade throw, so that tests reach
// the out-of-memory, short-write and exception paths of the code above them.
//
// The counters exist only in builds with QZ_FAULT_INJECTION defined (the
// test build: CMake option QZ_FAULT_INJECTION, on with QZ_SANITIZE). In any
// other build QZFaultHit is a constant false and the wrappers carry no check.
//
// Counters belong to the calling thread: a test arms its own thread, and the
// peer threads of a socket test never consume its count.
#pragma once

enum class QZFault {
  kAlloc,  // VyMalloc, VyRealloc: the call returns null
  kWrite,  // QZWriteFull, QZFileWrite, QNetWriteStream: half the bytes go
           // out, then the write fails (ENOSPC for files, EPIPE for sockets)
  kThrow,  // the transport call of a client session facade throws
};

#ifdef QZ_FAULT_INJECTION

// Arms the thread's counter: the nth call from now fails (1: the next one);
// 0 disarms it. Arming also restarts the count of calls seen.
void QZFaultFailNth(QZFault kind, unsigned n);
// Counts one call of the kind; true when it is the call that must fail (the
// counter is disarmed by it).
bool QZFaultHit(QZFault kind);
// Calls of the kind counted on this thread since it was last armed.
unsigned QZFaultCalls(QZFault kind);

// Arms a counter for a scope and disarms it at the end.
class QZFaultScope {
 public:
  QZFaultScope(QZFault kind, unsigned n) : kind_(kind) { QZFaultFailNth(kind, n); }
  ~QZFaultScope() { QZFaultFailNth(kind_, 0); }
  QZFaultScope(const QZFaultScope&) = delete;
  QZFaultScope& operator=(const QZFaultScope&) = delete;
  // True once the armed call came and failed.
  bool Fired() const;

 private:
  QZFault kind_;
};

#else

inline constexpr bool QZFaultHit(QZFault) { return false; }

#endif
