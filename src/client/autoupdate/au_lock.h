// A small process-wide lock of the auto-update components for sections that
// last a few instructions (the location split, the protected-mode answer).
// Built on std::atomic_flag alone, so that it serves both the Linux build
// and the Windows libraries, whose tool chain has no std::mutex.
#pragma once

#include <atomic>

namespace qzau {

class AuSpinLock {
 public:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

class AuLockHold {
 public:
  explicit AuLockHold(AuSpinLock& lock) : lock_(lock) { lock_.lock(); }
  ~AuLockHold() { lock_.unlock(); }
  AuLockHold(const AuLockHold&) = delete;
  AuLockHold& operator=(const AuLockHold&) = delete;

 private:
  AuSpinLock& lock_;
};

}  // namespace qzau
