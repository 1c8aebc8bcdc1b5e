// SIGPIPE: a write to a socket or FIFO whose reader has gone must fail with
// EPIPE and come back as an error code, never end the process.
//
// Daemons ignore the signal for the whole process once at start-up
// (QZIgnoreSigPipe). Library code that writes where it cannot ask for
// MSG_NOSIGNAL (FIFOs, the TLS library's socket writes) holds a
// CSigPipeGuard around the write instead, so that it is safe in any program.
#pragma once

#include <signal.h>

// Sets SIGPIPE to be ignored in the whole process.
void QZIgnoreSigPipe();

// Blocks SIGPIPE on the calling thread while the guard lives. A SIGPIPE that
// the guarded writes raised (pending on leaving, not before) is taken back
// before the thread's signal mask is restored, so it is never delivered.
class CSigPipeGuard {
 public:
  CSigPipeGuard();
  ~CSigPipeGuard();
  CSigPipeGuard(const CSigPipeGuard&) = delete;
  CSigPipeGuard& operator=(const CSigPipeGuard&) = delete;

 private:
  sigset_t old_;
  bool wasPending_ = false;
};
