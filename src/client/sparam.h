// The typed item list of a client request: the inputs of a command in the
// order they are sent, and the outputs of its reply in the order received.
// Letters: 'S' a text (may be absent), 'U' a 32-bit number, 'A' an array of
// numbers, 'B' a block of bytes, 'D' VY_MIXED_ID records, 'G' VY_PRJOBJ
// records, 'I' VY_DUAL_IDSTR records, 'E' VY_DUAL_IDNUM records, 'F' one
// file path (an entry without a path: no file), 'L' a list of file paths to
// send in 256-byte entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/sa_records.h"
#include "common/runtime/qztypes.h"

// The count of the (text, isFile, count) form that means one file, not a
// list.
constexpr ULONG kSAOneFile = static_cast<ULONG>(-1);

// One item.
typedef struct _PARAMSTRUCT {
  char cType = 0;
  bool bHasValue = false;                 // S, F: a text was given (null: none)
  std::string value;                      // S text, F path, B bytes, L count x 256 bytes
  ULONG ulValue = 0;                      // U number
  std::vector<ULONG> values;              // A numbers
  std::vector<VY_MIXED_ID> mixedIDs;      // D
  std::vector<VY_DUAL_IDSTR> dualIDStrs;  // I
  std::vector<VY_DUAL_IDNUM> dualIDNums;  // E
  std::vector<VY_PRJOBJ> objLocs;         // G
  ULONG ulArrayCount = 0;                 // A, B, D, E, G, I, L count
} PARAMSTRUCT;

class CSParam {
 public:
  CSParam() = default;
  virtual ~CSParam() = default;
  CSParam(const CSParam&) = delete;
  CSParam& operator=(const CSParam&) = delete;

  // Append one item, copying the value; 0 or QZ_INSUFFICIENT_MEMORY. A null
  // array stores the count without values.
  std::uint32_t addParam(ULONG ulValue);                                    // U
  std::uint32_t addParam(const ULONG* pValues, ULONG ulCount);              // A
  std::uint32_t addParam(const char* pBytes, ULONG ulCount);                // B
  std::uint32_t addParam(const VY_MIXED_ID* pRecords, ULONG ulCount);       // D
  std::uint32_t addParam(const VY_DUAL_IDSTR* pRecords, ULONG ulCount);     // I
  std::uint32_t addParam(const VY_DUAL_IDNUM* pRecords, ULONG ulCount);     // E
  std::uint32_t addParam(const VY_PRJOBJ* pRecords, ULONG ulCount);         // G
  // isFile other than 1: S; 1 with ulCount kSAOneFile: F; 1 with another
  // count: L, ulCount entries of 256 bytes (0 entries: 2000). A null value
  // stores no value.
  std::uint32_t addParam(const char* pszValue, int isFile, ULONG ulCount);
  std::uint32_t addParam(const char* pszValue, int isFile) { return addParam(pszValue, isFile, kSAOneFile); }

  ULONG getParamCount() const { return static_cast<ULONG>(m_params.size()); }
  // The entry at a position; null past the end.
  const PARAMSTRUCT* getParam(ULONG ulIndex) const;
  // The entry's text (S, F; null for an entry without one) or number (U);
  // QZ_OUT_OF_RANGE past the end (the text pointer then null).
  std::uint32_t getParamValue(ULONG ulIndex, const char** ppszValue) const;
  std::uint32_t getParamValue(ULONG ulIndex, ULONG* pulValue) const;
  std::uint32_t getParamValue(ULONG ulIndex, const PARAMSTRUCT** ppEntry) const;

 private:
  std::uint32_t Add(PARAMSTRUCT&& p);
  // An entry of the type and count, filled by fill, added; 2000 when memory
  // runs out on the way.
  template <class Fill>
  std::uint32_t AddMade(char cType, ULONG ulCount, Fill&& fill);
  template <class R>
  std::uint32_t AddRecords(char cType, const R* pRecords, ULONG ulCount, std::vector<R> PARAMSTRUCT::*field);
  std::vector<PARAMSTRUCT> m_params;
};
