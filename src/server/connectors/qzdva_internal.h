// Shared pieces of the document vault adapter's sources.
#pragma once

#include <cstddef>

// Holds ptMutexDVA (initialised once per process) for its lifetime.
class DVALock {
 public:
  DVALock();
  ~DVALock();
  DVALock(const DVALock&) = delete;
  DVALock& operator=(const DVALock&) = delete;
};

// Copies src (null as "") into dst of size bytes; false, with dst
// untouched, when it does not fit.
bool DVACopy(char* dst, std::size_t size, const char* src);

// Drops the process's server cache (tests that start from an empty cache).
void DVAResetCacheForTest();
