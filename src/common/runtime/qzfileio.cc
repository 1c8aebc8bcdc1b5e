/*
 * Loops raw descriptor calls until the whole buffer is moved, and lets tests trigger a full disk
 * through an injected write fault.
 */
#include "common/runtime/qzfileio.h"

#include <unistd.h>

#include <cerrno>

#include "common/runtime/fault_inject.h"

bool QZWriteFull(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  if (QZFaultHit(QZFault::kWrite)) {
    // A full disk as tests see it: part of the bytes, then the failure.
    if (n / 2 > 0 && ::write(fd, p, n / 2) < 0) return false;
    // Set after the partial write so the caller finds the full-disk cause in errno, as after a
    // real failure.
    errno = ENOSPC;
    return false;
  }
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since repeating a write without progress could loop forever.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool QZFileWrite(std::FILE* fp, const void* data, std::size_t n) {
  if (n == 0) return true;
  if (QZFaultHit(QZFault::kWrite)) {
    std::fwrite(data, 1, n / 2, fp);
    errno = ENOSPC;
    return false;
  }
  return std::fwrite(data, 1, n, fp) == n;
}

ssize_t QZReadFull(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    // An interrupted read moved nothing, so it is repeated from the same offset.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}
