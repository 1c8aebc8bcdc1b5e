// The typed item list of a client request: the inputs of a command in the
// order they are sent, and the outputs of its reply in the order received.
// Letters: 'S' a text (may be absent), 'U' a 32-bit number, 'A' an array of
// numbers, 'B' a block of bytes, 'F' one file path (an entry without a path:
// no file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"

// One item.
typedef struct _PARAMSTRUCT {
  char cType = 0;
  bool bHasValue = false;       // S, F: a text was given (null: none)
  std::string value;            // S text, F path, B bytes
  ULONG ulValue = 0;            // U number
  std::vector<ULONG> values;    // A numbers
  ULONG ulArrayCount = 0;       // A, B count
} PARAMSTRUCT;

class CSParam {
 public:
  CSParam() = default;
  virtual ~CSParam() = default;
  CSParam(const CSParam&) = delete;
  CSParam& operator=(const CSParam&) = delete;

  // Append one item, copying the value; 0 or QZ_INSUFFICIENT_MEMORY.
  std::uint32_t addParam(ULONG ulValue);                                    // U
  std::uint32_t addParam(const ULONG* pValues, ULONG ulCount);              // A
  std::uint32_t addParam(const char* pBytes, ULONG ulCount);                // B
  // isFile other than 1: S; 1: F. A null value stores no value.
  std::uint32_t addParam(const char* pszValue, int isFile);

  ULONG getParamCount() const { return static_cast<ULONG>(m_params.size()); }
  // The entry at a position; null past the end.
  const PARAMSTRUCT* getParam(ULONG ulIndex) const;
  // The entry's text (S, F; null for an entry without one) or number (U);
  // QZ_OUT_OF_RANGE past the end (the text pointer then null).
  std::uint32_t getParamValue(ULONG ulIndex, const char** ppszValue) const;
  std::uint32_t getParamValue(ULONG ulIndex, ULONG* pulValue) const;

 private:
  std::uint32_t Add(PARAMSTRUCT&& p);
  std::vector<PARAMSTRUCT> m_params;
};
