// Heap blocks handed to callers of the network layer. The blocks follow the
// system's allocation rules (zero-filled, at most 100,000,000 bytes, null for
// 0 bytes) and are released with free() semantics.
#pragma once

#include <cstdlib>
#include <cstring>

namespace qznet_mem {

constexpr std::size_t kMaxBlock = 100000000;

inline void* Alloc(std::size_t n) {
  if (n == 0 || n > kMaxBlock) return nullptr;
  return std::calloc(1, n);
}

// Grows a block from oldSize to oldSize + increase; the old block stays valid
// when null is returned.
inline void* Grow(void* p, std::size_t oldSize, std::size_t increase) {
  if (p == nullptr) return Alloc(increase);
  if (increase > kMaxBlock || oldSize > kMaxBlock - increase) return nullptr;
  std::size_t n = oldSize + increase;
  if (n == 0) return nullptr;
  return std::realloc(p, n);
}

inline void Free(void* p) { std::free(p); }

}  // namespace qznet_mem
