// The client command table and its one generic exchange. A row per command
// says what the command sends and what its entry copies out: the code, the
// entry's name, the input letters in wire order, the result letters by
// position, the acknowledgements other than 0 after which results are still
// copied, the extensions of received files, the compression form of the
// request object. Every SA<Op> entry is a thin typed function that puts its
// arguments into SAInput items, runs its row through SARunCommand and copies
// the outputs it names.
//
// Input letters as in CSParam (S U A B D G F L), with three forms more: a
// group in parentheses repeats as often as the last U before it says, a
// lower-case 's' is a text sent only when the U before it is not 0, and 'R'
// is an F item whose file is required (a missing path is refused). A and L
// items carry the count of the U before them; L slots end within their 256
// bytes; an empty L list sends nothing. The
// exchange checks the given items against the letters before it connects:
// an entry and its row never disagree on the wire.
#pragma once

#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "client/capi.h"
#include "client/sa_records.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qztypes.h"

// An entry's body with its exceptions kept inside the library: no memory
// is QZ_INSUFFICIENT_MEMORY, any other exception E_SA_EXCEPTION.
template <class F>
std::uint32_t SAGuard(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  } catch (...) {
    return E_SA_EXCEPTION;
  }
}

// One input item.
struct SAInput {
  char cLetter = 0;
  const char* pszText = nullptr;         // S text, F path, L entries, B bytes
  ULONG ulValue = 0;                     // U value; A, B, D, G, L count
  const ULONG* pulValues = nullptr;      // A
  const VY_MIXED_ID* pMixed = nullptr;   // D
  const VY_PRJOBJ* pObjLoc = nullptr;    // G
};
inline SAInput SAText(const char* s) { return SAInput{'S', s}; }
inline SAInput SANumber(ULONG v) { return SAInput{'U', nullptr, v}; }
inline SAInput SAFile(const char* path) { return SAInput{'F', path}; }
inline SAInput SAFiles(const char* entries, ULONG count) { return SAInput{'L', entries, count}; }
inline SAInput SABytes(const char* bytes, ULONG count) { return SAInput{'B', bytes, count}; }
inline SAInput SANumbers(const ULONG* values, ULONG count) { return SAInput{'A', nullptr, count, values}; }
inline SAInput SAMixedIDs(const VY_MIXED_ID* r, ULONG count) { return SAInput{'D', nullptr, count, nullptr, r}; }
inline SAInput SAObjLocs(const VY_PRJOBJ* r, ULONG count) {
  return SAInput{'G', nullptr, count, nullptr, nullptr, r};
}

// In resultAcks: results are copied whatever the acknowledgement (a reply
// without results leaves the outputs as they were).
constexpr std::uint32_t kSAAckAlways = 0xFFFFFFFFu;

struct SACommandRow {
  // The command code; 0 for an entry that sends the code its caller gives.
  ULONG ulCode;
  const char* pszEntry;
  const char* pszInputs;
  // Results by position (S, U, A, B, E, G, I, F for any file, '*' for what
  // repeats by a count read before it); documentation of the copy.
  const char* pszResults;
  // Acknowledgements other than 0 after which the entry copies results.
  std::array<std::uint32_t, 3> resultAcks;
  // Extensions of the received files, in order (null ends the list).
  std::array<const char*, 3> extNames;
  bool bSendCompress;
  bool bRecvUncompress;
};

// The whole table; one row per command entry.
std::span<const SACommandRow> SACommandTable();
// The row of an entry by name; null when there is none.
const SACommandRow* SAFindCommand(const char* pszEntry);

// Whether the items match the letters (groups and optional texts as above).
bool SAInputsMatch(const char* pszLetters, std::span<const SAInput> inputs);

// One run of a row: the request object made with the row's compression
// form (or the caller's), the items checked against the letters
// (E_INVALIDARGUMENT when they do not match, nothing connected), the
// connect (its code, nothing sent), the code (the row's, or ulCode for a
// row of code 0) with the items, the reply. Received files that the entry
// does not Keep are deleted with the object, on every path.
class SAExchange {
 public:
  explicit SAExchange(const SACommandRow& row) : SAExchange(row, row.bSendCompress, row.bRecvUncompress) {}
  SAExchange(const SACommandRow& row, bool bSendCompress, bool bRecvUncompress);
  ~SAExchange();
  SAExchange(const SAExchange&) = delete;
  SAExchange& operator=(const SAExchange&) = delete;

  // The result of sendAndRecv, or the check's or the connect's code.
  std::uint32_t Run(const char* pszAddress, ULONG ulPort, std::span<const SAInput> inputs, ULONG ulCode = 0);
  // Whether the entry copies results: 0, or one of the row's
  // acknowledgements.
  bool Copy() const { return m_bCopy; }
  CCapi& capi() { return m_capi; }
  // Whether the connect of the last Run succeeded.
  bool Connected() const { return m_bConnected; }
  // The server of the last Run, as the caller named it.
  const std::string& Address() const { return m_address; }
  ULONG Port() const { return m_ulPort; }
  // Output by position as text, number or path into a caller's buffer of
  // ulSize bytes (1105 when it does not fit, 1230 past the end).
  std::uint32_t Text(ULONG ulIndex, char* pszBuffer, ULONG ulSize) const;
  std::uint32_t Number(ULONG ulIndex, ULONG* pulValue) const;
  // The path of a received file output; "" for an absent file. Kept files
  // stay for the caller.
  std::string Path(ULONG ulIndex) const;
  void Keep(ULONG ulIndex);

 private:
  const SACommandRow& m_row;
  CCapi m_capi;
  bool m_bCopy = false;
  bool m_bConnected = false;
  std::string m_address;
  ULONG m_ulPort = 0;
  std::vector<ULONG> m_kept;
};
