#include "server/engine/data/n2s.h"

#include <cstdio>

#include "common/runtime/qzmemory.h"

CN2S::CN2S(ULONG ulNum) : m_ulNum(ulNum), m_pszStr(static_cast<char*>(VyMalloc(11))) {
  // Only the low 32 bits are an id; ten digits always fit.
  if (m_pszStr != nullptr) std::snprintf(m_pszStr, 11, "%lu", static_cast<ULONG>(m_ulNum & 0xFFFFFFFFUL));
}

void CN2S::Free() {
  VyFree(m_pszStr);
  m_pszStr = nullptr;
}
