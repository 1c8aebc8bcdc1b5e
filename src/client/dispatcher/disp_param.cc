#include "client/dispatcher/disp_param.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/sa_log.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzutcdatetime.h"

namespace {

constexpr long kMissing = 19000;
constexpr long kConversion = 19851;
constexpr long kNoMemory = 2000;

bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

char* NewText(std::size_t size) { return static_cast<char*>(VyMalloc(static_cast<ULONG>(size))); }

// An output entry of type nType with a new value of n bytes; false without
// memory (the value null).
bool NewEntry(tagParamInfo& Param, int nType, std::size_t n) {
  Param.szName = nullptr;
  Param.nType = nType;
  Param.szValue = NewText(n);
  return Param.szValue != nullptr;
}

}  // namespace

void CDispUtil::GetData(const tagParamInfo& Param, char*& szParam, bool bCopy) {
  if (!bCopy) {
    szParam = Param.szValue;
    return;
  }
  szParam = nullptr;
  if (Empty(Param.szValue)) return;
  const std::size_t n = std::strlen(Param.szValue);
  char* copy = NewText(n + 1);
  if (copy != nullptr) std::memcpy(copy, Param.szValue, n + 1);
  szParam = copy;
}

long CDispUtil::GetData(const tagParamInfo& Param, long& lParam) { return String2Long(Param.szValue, &lParam); }

long CDispUtil::GetDataBool(const tagParamInfo& Param, bool& fParam) {
  return String2Bool(Param.szValue, &fParam);
}

long CDispUtil::GetData(const tagParamInfo& Param, double& dParam) { return String2Date(Param.szValue, &dParam); }

void CDispUtil::GetData(const tagParamInfo& Param, int& nParam) {
  nParam = Param.szValue == nullptr ? 0 : static_cast<int>(static_cast<signed char>(Param.szValue[0]));
}

void CDispUtil::GetData(const tagParamInfo& Param, char& nParam) {
  nParam = Param.szValue == nullptr ? '\0' : Param.szValue[0];
}

long CDispUtil::String2Long(const char* szString, long* plParam) {
  if (Empty(szString) || plParam == nullptr) return kMissing;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(szString);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint32_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10u + static_cast<std::uint32_t>(*p - '0');
  if (negative) v = 0u - v;
  *plParam = static_cast<long>(static_cast<std::int32_t>(v));
  return 0;
}

long CDispUtil::String2Bool(const char* szString, bool* pbParam) {
  if (Empty(szString) || pbParam == nullptr) return kMissing;
  *pbParam = strcasecmp(szString, "TRUE") == 0 || std::strcmp(szString, "1") == 0;
  return 0;
}

long CDispUtil::String2Date(const char* szString, double* pdParam) {
  if (Empty(szString) || pdParam == nullptr) return kMissing;
  try {
    CUTCOleDateTime dt;
    dt.ParseUTCDateTime(szString);
    // A text that names no moment leaves the value as it was and the status
    // invalid: refused, never passed on as the zero date (an open range).
    if (dt.GetStatus() != CUTCOleDateTime::valid) return kConversion;
    *pdParam = static_cast<double>(dt);
    return 0;
  } catch (...) {
    return kConversion;
  }
}

long CDispUtil::MakeParam(char* szValue, tagParamInfo& Param, bool bCopy) {
  Param.szName = nullptr;
  Param.nType = kText;
  if (!bCopy || szValue == nullptr) {
    Param.szValue = szValue;
    return 0;
  }
  const std::size_t n = std::strlen(szValue);
  Param.szValue = NewText(n + 1);
  if (Param.szValue == nullptr) return kNoMemory;
  std::memcpy(Param.szValue, szValue, n + 1);
  return 0;
}

long CDispUtil::MakeParam(long lValue, tagParamInfo& Param) {
  if (!NewEntry(Param, kNumber, 64)) return kNoMemory;
  std::snprintf(Param.szValue, 64, "%lu", static_cast<unsigned long>(static_cast<std::uint32_t>(lValue)));
  return 0;
}

long CDispUtil::MakeParam(int nValue, tagParamInfo& Param) {
  if (!NewEntry(Param, kNumber, 64)) return kNoMemory;
  Param.szValue[0] = static_cast<char>(nValue);
  return 0;
}

long CDispUtil::MakeParamBool(bool fValue, tagParamInfo& Param) {
  if (!NewEntry(Param, kBool, 32)) return kNoMemory;
  std::snprintf(Param.szValue, 32, "%s", fValue ? "true" : "false");
  return 0;
}

long CDispUtil::MakeParam(double fValue, tagParamInfo& Param) {
  if (!NewEntry(Param, kDate, 64)) return kNoMemory;
  try {
    CUTCOleDateTime dt;
    dt = fValue;
    std::snprintf(Param.szValue, 64, "%s", static_cast<const char*>(dt.FormatUTC()));
    return 0;
  } catch (...) {
    return kConversion;
  }
}

void CDispUtil::FreeParams(tagParamInfo* pParams, long count) {
  if (pParams == nullptr) return;
  for (long i = 0; i < count; ++i) {
    VyFree(pParams[i].szName);
    VyFree(pParams[i].szValue);
  }
  VyFree(pParams);
}

CDispOutputs::CDispOutputs(long count)
    : m_pParams(count > 0 ? static_cast<tagParamInfo*>(VyMalloc(static_cast<ULONG>(sizeof(tagParamInfo) * count)))
                          : nullptr),
      m_lCount(count > 0 ? count : 0) {
  if (count > 0 && m_pParams == nullptr) m_fFailed = true;
}

CDispOutputs::~CDispOutputs() { CDispUtil::FreeParams(m_pParams, m_lCount); }

void CDispOutputs::Text(long i, char* szValue) {
  if (!Slot(i)) {
    VyFree(szValue);
    return;
  }
  CDispUtil::MakeParam(szValue, m_pParams[i], false);
}

void CDispOutputs::Number(long i, long lValue) {
  if (Slot(i) && CDispUtil::MakeParam(lValue, m_pParams[i]) != 0) m_fFailed = true;
}

void CDispOutputs::Char(long i, int nValue) {
  if (Slot(i) && CDispUtil::MakeParam(nValue, m_pParams[i]) != 0) m_fFailed = true;
}

void CDispOutputs::Bool(long i, bool fValue) {
  if (Slot(i) && CDispUtil::MakeParamBool(fValue, m_pParams[i]) != 0) m_fFailed = true;
}

void CDispOutputs::Date(long i, double dValue) {
  if (Slot(i) && CDispUtil::MakeParam(dValue, m_pParams[i]) != 0) m_fFailed = true;
}

long CDispOutputs::Hand(long* plOutParamCount, tagParamInfo** ppOutParams) {
  if (m_fFailed) {
    SA_ERR("Out of memory\n");
    return 19033;
  }
  if (plOutParamCount == nullptr || ppOutParams == nullptr) return 19000;
  *plOutParamCount = m_lCount;
  *ppOutParams = m_pParams;
  m_pParams = nullptr;
  m_lCount = 0;
  return 0;
}

long SAHandNone(long rc, long* plOutParamCount, tagParamInfo** ppOutParams) {
  if (rc != 0) return rc;
  if (plOutParamCount != nullptr) *plOutParamCount = 0;
  if (ppOutParams != nullptr) *ppOutParams = nullptr;
  return 0;
}

long SAHandText(long rc, char* szText, long* plOutParamCount, tagParamInfo** ppOutParams, long lAccepted) {
  if (SAFreeIf(rc != 0 && rc != lAccepted, szText)) return rc;
  return SAHandTextAnyCode(rc, szText, plOutParamCount, ppOutParams);
}

long SAHandTextAnyCode(long rc, char* szText, long* plOutParamCount, tagParamInfo** ppOutParams) {
  CDispOutputs out(1);
  out.Text(0, szText);
  const long h = out.Hand(plOutParamCount, ppOutParams);
  return h != 0 ? h : rc;
}

long SAHandTexts(long rc, char* szFirst, char* szSecond, long* plOutParamCount, tagParamInfo** ppOutParams) {
  if (SAFreeIf(rc != 0, szFirst, szSecond)) return rc;
  CDispOutputs out(2);
  out.Text(0, szFirst);
  out.Text(1, szSecond);
  return out.Hand(plOutParamCount, ppOutParams);
}

long SAHandCodeAndText(long rc, long lAccepted, char* szText, long* plOutParamCount, tagParamInfo** ppOutParams) {
  if (SAFreeIf(rc != 0 && rc != lAccepted, szText)) return rc;
  CDispOutputs out(2);
  out.Number(0, rc);
  out.Text(1, szText);
  return out.Hand(plOutParamCount, ppOutParams);
}
