/*
 * Keeps a write to a closed pipe from ending the process, either by ignoring SIGPIPE everywhere or
 * by blocking it on one thread and consuming what the guarded writes left pending.
 */
#include "common/net/sigpipe_guard.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace {

bool SigPipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

void QZIgnoreSigPipe() { signal(SIGPIPE, SIG_IGN); }

CSigPipeGuard::CSigPipeGuard() {
  wasPending_ = SigPipePending();
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old_);
}

CSigPipeGuard::~CSigPipeGuard() {
  if (!wasPending_ && SigPipePending()) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    timespec zero{0, 0};
    // The zero timeout only polls, so the destructor cannot hang if the signal is already gone.
    while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}
