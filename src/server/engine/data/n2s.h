// A number and its decimal text, for the parameter texts of catalogue
// queries: CN2S(ulProcID).GetStr().
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CN2S {
 public:
  // Keeps the number and its text ("%lu", at most ten digits) in a new
  // 11-byte buffer of the memory wrappers.
  explicit CN2S(ULONG ulNum);
  ~CN2S() { Free(); }
  CN2S(const CN2S&) = delete;
  CN2S& operator=(const CN2S&) = delete;

  // The text, owned by the object (null after Free).
  const char* GetStr() const { return m_pszStr; }
  // Frees the text; a second call does nothing.
  void Free();

 private:
  ULONG m_ulNum;
  char* m_pszStr;
};
