#include "client/sa_command.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "common/runtime/qzerror.h"

namespace {

using A = std::array<std::uint32_t, 3>;
using X = std::array<const char*, 3>;
constexpr A kNone{0, 0, 0};
constexpr A kLoginAcks{3108, 3112, 3104};
constexpr X kNoExt{nullptr, nullptr, nullptr};

// The session head that every DB-procedure and queue command starts with.
#define SESSION "SS"

const SACommandRow kRows[] = {
    // Login service (object code 10).
    {10100, "SALogin", "SUSSUUS", "SSFFF", kLoginAcks, kNoExt, true, true},
    {10131, "SALoginWeb", "SUSSSUUS", "SSFFF", kLoginAcks, kNoExt, true, true},
    {10131, "SALoginWeb2", "SUSSSUUS", "SSFFF", kLoginAcks, kNoExt, true, true},
    {10133, "SALoginSSO", "SUSSSUS", "SSFFF", kLoginAcks, kNoExt, true, true},
    {10134, "SAGetKerberosSSOSessionXML", "SUSSUUS", "BUSFFF", kLoginAcks, kNoExt, true, true},
    {10135, "SALoginWebDevice", "SUSSSSUUS", "SSFFF", kLoginAcks, kNoExt, true, true},
    {10101, "SALogout", "SSU(F)", "", kNone, kNoExt, true, true},
    {10103, "SACheckPassword", "SSS", "", kNone, kNoExt, true, true},
    {10110, "SAChangePassword", "SSS", "", kNone, kNoExt, true, true},
    {10114, "SALoginByWebService", "SUSS", "SS", A{3103, 0, 0}, kNoExt, true, true},
    {10130, "SACheckShutdownProcess", "S", "", kNone, kNoExt, true, true},
    {10132, "SAGetKerberosSSOTicket", "SUS", "B", kNone, kNoExt, true, true},
    {10129, "SAGetAllWebFiles", "U", "UU**", kNone, kNoExt, true, true},
    {10147, "SAAddWebFiles", "SSU(S)(F)", "", kNone, kNoExt, true, true},
    {10149, "SADelWebFiles", "SSU(S)", "", kNone, kNoExt, true, true},
    {10151, "SAGetWebFiles", "SSU(S)", "U**", kNone, kNoExt, true, true},
    // Queue service and DB-procedure service (object codes 40 and 60).
    {40100, "SAErrorLogProcess", SESSION "F", "", kNone, kNoExt, true, true},
    {60102, "SARecordSetProcess", SESSION "SF", "", kNone, kNoExt, true, true},
    {60200, "SAOleDBSqlProcess", SESSION "SSUS", "UF", kNone, kNoExt, true, true},
    {60203, "SAOleDBStoredProcess", SESSION "SF", "F", kNone, kNoExt, true, true},
    {60500, "SATestOleDBConnection", SESSION "S", "", kNone, kNoExt, true, true},
    {60501, "SADeleteQueueErrorLog", SESSION "F", "", kNone, kNoExt, true, true},
    {60712, "SASvrSqlProcessSetPaginationByFilter", SESSION "UUS", "U", kNone, kNoExt, true, true},
    {60712, "SASvrSqlProcessSetPaginationByFilter/page", SESSION "UUSUUUS", "SUUUF", kNone, kNoExt, true, true},
    {60714, "SASvrSqlProcessGetPagination", SESSION "SUUU", "UUUF", kNone, kNoExt, true, true},
    {60750, "SAGetSurrogaters", SESSION, "F", kNone, kNoExt, true, true},
    {60752, "SASvrSqlProcess", SESSION "SUSSUSU", "UF", kNone, kNoExt, true, true},
    {60754, "SASvrSqlProcessByFilter", SESSION "USUS", "UF", kNone, kNoExt, true, true},
    {60802, "SADBProcMultiSQL", SESSION "U(SUSUUSUs)", "*", kNone, kNoExt, true, true},
    {60810, "SAProcessVistrelSQL", SESSION "SSSSS", "F", kNone, kNoExt, true, true},
    // A forwarded request's dump file under the forwarded command's code.
    {0, "SASOAPSendDumpFile", SESSION "SF", "UF", kNone, kNoExt, true, true},
    // The folder service (object code 55) and the engine service (96).
#include "client/sa_catalogue_rows.inc"
};

#undef SESSION

// A counted item agrees with its data: an A or L item carries the count of
// the U before it, a count above 0 comes with its data, and every 256-byte
// slot of an L item ends within its slot.
bool CountedItemFits(const SAInput& in, ULONG lastU) {
  switch (in.cLetter) {
    case 'A':
      return in.ulValue == lastU && (in.ulValue == 0 || in.pulValues != nullptr);
    case 'L':
      if (in.ulValue != lastU) return false;
      if (in.ulValue == 0) return true;
      if (in.pszText == nullptr) return false;
      for (ULONG i = 0; i < in.ulValue; ++i)
        if (std::memchr(in.pszText + static_cast<std::size_t>(i) * SA_PATH_ENTRY, '\0', SA_PATH_ENTRY) == nullptr)
          return false;
      return true;
    case 'D':
      return in.ulValue == 0 || in.pMixed != nullptr;
    case 'G':
      return in.ulValue == 0 || in.pObjLoc != nullptr;
    default:
      return true;
  }
}

// Matches letters[at..] (up to the closing ')' when inGroup) against the
// inputs from *pos; lastU is the last number seen.
bool Match(const char* letters, std::size_t* at, std::span<const SAInput> inputs, std::size_t* pos, ULONG* lastU,
           bool inGroup) {
  while (letters[*at] != '\0') {
    const char c = letters[*at];
    if (c == ')') {
      if (!inGroup) return false;
      ++*at;
      return true;
    }
    if (c == '(') {
      const ULONG times = *lastU;
      const std::size_t open = *at + 1;
      std::size_t end = open;
      // Zero times still has to find the group's end.
      {
        int depth = 1;
        while (letters[end] != '\0' && depth > 0) {
          if (letters[end] == '(') ++depth;
          if (letters[end] == ')') --depth;
          ++end;
        }
        if (depth != 0) return false;
      }
      for (ULONG i = 0; i < times; ++i) {
        std::size_t inner = open;
        if (!Match(letters, &inner, inputs, pos, lastU, true)) return false;
      }
      *at = end;
      continue;
    }
    if (c == 's') {
      ++*at;
      if (*lastU == 0) continue;
      if (*pos >= inputs.size() || inputs[*pos].cLetter != 'S') return false;
      ++*pos;
      continue;
    }
    if (c == 'R') {
      // A file the command cannot go without: refused before any connect,
      // since the server would wait for a body that never comes.
      if (*pos >= inputs.size() || inputs[*pos].cLetter != 'F') return false;
      const char* path = inputs[*pos].pszText;
      if (path == nullptr || *path == '\0') return false;
      ++*pos;
      ++*at;
      continue;
    }
    if (*pos >= inputs.size() || inputs[*pos].cLetter != c) return false;
    if (!CountedItemFits(inputs[*pos], *lastU)) return false;
    if (c == 'U') *lastU = inputs[*pos].ulValue;
    ++*pos;
    ++*at;
  }
  return !inGroup;
}

}  // namespace

std::span<const SACommandRow> SACommandTable() { return kRows; }

const SACommandRow* SAFindCommand(const char* pszEntry) {
  if (pszEntry == nullptr) return nullptr;
  for (const SACommandRow& r : kRows)
    if (std::strcmp(r.pszEntry, pszEntry) == 0) return &r;
  return nullptr;
}

bool SAInputsMatch(const char* pszLetters, std::span<const SAInput> inputs) {
  std::size_t at = 0, pos = 0;
  ULONG lastU = 0;
  return Match(pszLetters, &at, inputs, &pos, &lastU, false) && pos == inputs.size();
}

SAExchange::SAExchange(const SACommandRow& row, bool bSendCompress, bool bRecvUncompress)
    : m_row(row), m_capi(bSendCompress, bRecvUncompress) {}

SAExchange::~SAExchange() {
  for (ULONG i = 0; i < m_capi.getOutParamCount(); ++i) {
    const PARAMSTRUCT* p = m_capi.getOutParam(i);
    if (p->cType != 'F' || !p->bHasValue || p->value.empty()) continue;
    bool kept = false;
    for (ULONG k : m_kept) kept = kept || k == i;
    if (!kept) ::unlink(p->value.c_str());
  }
}

std::uint32_t SAExchange::Run(const char* pszAddress, ULONG ulPort, std::span<const SAInput> inputs, ULONG ulCode) {
  m_bCopy = false;
  m_address = pszAddress != nullptr ? pszAddress : "";
  m_ulPort = ulPort;
  if (!SAInputsMatch(m_row.pszInputs, inputs)) return E_INVALIDARGUMENT;
  const ULONG code = m_row.ulCode != 0 ? m_row.ulCode : ulCode;
  if (code < 10000 || code > 99999) return E_INVALIDARGUMENT;
  std::uint32_t rc = m_capi.setConnInfo(pszAddress, ulPort);
  if (rc != 0) return rc;
  m_bConnected = true;
  m_capi.setCommand(code);
  for (const SAInput& in : inputs) {
    switch (in.cLetter) {
      case 'S':
        rc = m_capi.addInputParam(in.pszText, 0);
        break;
      case 'U':
        rc = m_capi.addInputParam(in.ulValue);
        break;
      case 'F':
        rc = m_capi.addInputParam(in.pszText, 1);
        break;
      case 'L':
        // An empty list puts nothing into the message and sends no body.
        rc = in.ulValue == 0 ? 0 : m_capi.addInputParam(in.pszText, 1, in.ulValue);
        break;
      case 'B':
        rc = m_capi.addInputParam(in.pszText, in.ulValue);
        break;
      case 'A':
        rc = m_capi.addInputParam(in.pulValues, in.ulValue);
        break;
      case 'D':
        rc = m_capi.addInputParam(in.pMixed, in.ulValue);
        break;
      case 'G':
        rc = m_capi.addInputParam(in.pObjLoc, in.ulValue);
        break;
      default:
        rc = E_INVALIDARGUMENT;
    }
    if (rc != 0) return rc;
  }
  for (const char* ext : m_row.extNames) {
    if (ext == nullptr) break;
    if ((rc = m_capi.setExtName(ext)) != 0) return rc;
  }
  rc = m_capi.sendAndRecv();
  m_bCopy = rc == 0;
  for (std::uint32_t a : m_row.resultAcks) m_bCopy = m_bCopy || (a != 0 && rc == a) || a == kSAAckAlways;
  return rc;
}

std::uint32_t SAExchange::Text(ULONG ulIndex, char* pszBuffer, ULONG ulSize) const {
  return m_capi.getOutParamValue(ulIndex, pszBuffer, ulSize);
}

std::uint32_t SAExchange::Number(ULONG ulIndex, ULONG* pulValue) const {
  return m_capi.getOutParamValue(ulIndex, pulValue);
}

std::string SAExchange::Path(ULONG ulIndex) const {
  const PARAMSTRUCT* p = m_capi.getOutParam(ulIndex);
  return p != nullptr && p->cType == 'F' && p->bHasValue ? p->value : std::string();
}

void SAExchange::Keep(ULONG ulIndex) {
  try {
    m_kept.push_back(ulIndex);
  } catch (const std::bad_alloc&) {
    // Not kept: the file goes with the exchange.
  }
}
