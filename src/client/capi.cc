#include "client/capi.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "client/alternative_servers.h"
#include "common/net/netmng.h"
#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"

namespace {

// The last server reached, written and read as one unit.
std::mutex g_lastServerMutex;
char g_szAddress[256] = "";
ULONG g_ulPort = 0;

// A text field of a record: the zero-terminated text within its width,
// zero-filled after it.
void PutText(unsigned char* out, const char* field, std::size_t width) {
  std::size_t n = strnlen(field, width - 1);
  std::memcpy(out, field, n);
  std::memset(out + n, 0, width - n);
}
void GetText(char* field, const unsigned char* in, std::size_t width) {
  std::memcpy(field, in, width);
  field[width - 1] = '\0';
}

// Wire forms of the records (numbers big-endian, pad bytes zero).
void Encode(const VY_MIXED_ID& r, unsigned char* out) {
  PutText(out, r.szID, 11);
  out[11] = 0;
  QZPutBE32(out + 12, r.ulID);
}
void Encode(const VY_PRJOBJ& r, unsigned char* out) {
  const char* ids[3] = {r.szSvrID, r.szPrjFldrSvrID, r.szFldrSvrID};
  const std::uint32_t nums[3] = {r.ulItemID, r.ulPrjFldrID, r.ulFldrID};
  for (int i = 0; i < 3; ++i) {
    PutText(out + 16 * i, ids[i], 11);
    out[16 * i + 11] = 0;
    QZPutBE32(out + 16 * i + 12, nums[i]);
  }
}
void Decode(const unsigned char* in, VY_PRJOBJ* r) {
  char* ids[3] = {r->szSvrID, r->szPrjFldrSvrID, r->szFldrSvrID};
  std::uint32_t* nums[3] = {&r->ulItemID, &r->ulPrjFldrID, &r->ulFldrID};
  for (int i = 0; i < 3; ++i) {
    GetText(ids[i], in + 16 * i, 11);
    *nums[i] = QZGetBE32(in + 16 * i + 12);
  }
  r->cPad1 = r->cPad2 = r->cPad3 = 0;
}
void Decode(const unsigned char* in, VY_DUAL_IDSTR* r) {
  GetText(r->szOldID, in, 11);
  GetText(r->szNewID, in + 11, 11);
}
void Decode(const unsigned char* in, VY_DUAL_IDNUM* r) {
  r->ulOldID = QZGetBE32(in);
  r->ulNewID = QZGetBE32(in + 4);
}

// Records of an input item as one counted block: ULONG count, ULONG size
// and the records; ULONG 0 alone without records.
template <class R>
std::uint32_t SendRecords(CNetMng& net, const std::vector<R>& records, ULONG ulCount) {
  if (ulCount == 0 || records.size() != ulCount) return net.SendData(nullptr, 0, 0);
  std::vector<unsigned char> bytes(records.size() * sizeof(R));
  for (std::size_t i = 0; i < records.size(); ++i) Encode(records[i], bytes.data() + i * sizeof(R));
  return net.SendData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(ulCount));
}

// The text of a 256-byte path entry.
std::string Entry(const std::string& entries, ULONG ulIndex) {
  const char* at = entries.data() + static_cast<std::size_t>(ulIndex) * SA_PATH_ENTRY;
  return std::string(at, strnlen(at, SA_PATH_ENTRY));
}

// The stored output vector of a record letter.
std::vector<VY_PRJOBJ>& Field(PARAMSTRUCT& p, VY_PRJOBJ*) { return p.objLocs; }
std::vector<VY_DUAL_IDSTR>& Field(PARAMSTRUCT& p, VY_DUAL_IDSTR*) { return p.dualIDStrs; }
std::vector<VY_DUAL_IDNUM>& Field(PARAMSTRUCT& p, VY_DUAL_IDNUM*) { return p.dualIDNums; }

// Size of a record on the wire.
template <class R>
constexpr std::uint32_t WireSize() {
  return sizeof(R);
}

// A new copy of n elements for a caller (VyMalloc); null when out of memory.
template <class T>
T* NewCopy(const T* data, std::size_t n) {
  T* out = static_cast<T*>(VyMalloc(static_cast<ULONG>(n * sizeof(T))));
  if (out != nullptr && n > 0) std::memcpy(out, data, n * sizeof(T));
  return out;
}

}  // namespace

bool CCapi::AckCarriesOutputs(std::uint32_t ack, ULONG ulCommand) {
  switch (ack) {
    case 0:
    case 3104:
    case 3108:
    case 3112:
    case 4030:
    case 4092:
    case 4093:
    case 5903:
    case 5904:
    case 17103:
      return true;
    case 3103:
      return ulCommand == 10114;
    default:
      return false;
  }
}

CCapi::CCapi() : CCapi(true, true) {}

CCapi::CCapi(bool bSendCompress, bool bRecvUncompress)
    : m_pInputParam(std::make_unique<CSParam>()),
      m_pOutputParam(std::make_unique<CSParam>()),
      m_pNetMng(std::make_unique<CNetMng>()),
      m_bSendCompress(bSendCompress),
      m_bRecvUncompress(bRecvUncompress) {}

CCapi::~CCapi() {
  if (m_bConnected) m_pNetMng->SocketClose();
}

std::uint32_t CCapi::setConnInfo(const char* szIP, ULONG ulPort) {
  if (ulPort == 0) return E_NO_SERVER_PORT;
  if (szIP == nullptr || szIP[0] == '\0') return E_NO_SERVER_ADDRESS;
  // An address longer than its field is refused, never cut to another one.
  if (std::strlen(szIP) >= sizeof g_szAddress) return QZ_NET_DATA_TOO_LONG;
  char address[256];
  std::snprintf(address, sizeof address, "%s", szIP);
  char reached[256];
  std::memcpy(reached, address, sizeof reached);
  ULONG reachedPort = ulPort;
  std::uint32_t rc = m_pServer != nullptr
                         ? m_pServer->Connect(*m_pNetMng, address, ulPort, reached, &reachedPort)
                         : m_pNetMng->SocketConnect(address, static_cast<std::uint32_t>(ulPort));
  if (rc != 0) return rc;
  m_bConnected = true;
  std::lock_guard<std::mutex> lock(g_lastServerMutex);
  std::memcpy(g_szAddress, reached, sizeof g_szAddress);
  g_ulPort = reachedPort;
  return 0;
}

std::uint32_t CCapi::setAlternative(ULONG ulAvailableCount, const char* pszServerIPs, const char* pszServerPorts) {
  if (m_pServer == nullptr) {
    try {
      m_pServer = std::make_unique<CCserver>(ulAvailableCount);
    } catch (const std::bad_alloc&) {
      return QZ_INSUFFICIENT_MEMORY;
    }
  }
  return m_pServer->setAlternative(pszServerIPs, pszServerPorts);
}

void CCapi::GetLastServer(char* pszAddress, ULONG ulSize, ULONG* pulPort) {
  std::lock_guard<std::mutex> lock(g_lastServerMutex);
  if (pszAddress != nullptr && ulSize > 0) std::snprintf(pszAddress, ulSize, "%s", g_szAddress);
  if (pulPort != nullptr) *pulPort = g_ulPort;
}

std::uint32_t CCapi::addInputParam(const char* pszValue, int isFile) {
  return m_pInputParam->addParam(pszValue, isFile == 1 ? 1 : 0);
}
std::uint32_t CCapi::addInputParam(const char* pszValue, int isFile, ULONG ulCount) {
  return isFile == 1 ? m_pInputParam->addParam(pszValue, 1, ulCount) : m_pInputParam->addParam(pszValue, 0);
}
std::uint32_t CCapi::addInputParam(ULONG ulValue) { return m_pInputParam->addParam(ulValue); }
std::uint32_t CCapi::addInputParam(const ULONG* pValues, ULONG ulCount) {
  return m_pInputParam->addParam(pValues, ulCount);
}
std::uint32_t CCapi::addInputParam(const char* pBytes, ULONG ulCount) {
  return m_pInputParam->addParam(pBytes, ulCount);
}
std::uint32_t CCapi::addInputParam(const VY_MIXED_ID* pRecords, ULONG ulCount) {
  return m_pInputParam->addParam(pRecords, ulCount);
}
std::uint32_t CCapi::addInputParam(const VY_PRJOBJ* pRecords, ULONG ulCount) {
  return m_pInputParam->addParam(pRecords, ulCount);
}

std::uint32_t CCapi::setExtName(const char* pszExtName) {
  const char* ext = pszExtName != nullptr ? pszExtName : "";
  if (std::strlen(ext) >= SA_PATH_ENTRY) return QZ_NET_DATA_TOO_LONG;
  try {
    m_extNames.emplace_back(ext);
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
  return 0;
}

const char* CCapi::getExtName(ULONG ulIndex) const {
  return ulIndex < m_extNames.size() ? m_extNames[ulIndex].c_str() : nullptr;
}

std::uint32_t CCapi::SendInputs(bool* pbSent) {
  CNetMng& net = *m_pNetMng;
  *pbSent = false;
  net.SetCompressOption(1);
  std::uint32_t rc = net.SendCommand(static_cast<std::uint32_t>(m_ulCommandID));
  for (ULONG i = 0; rc == 0 && i < m_pInputParam->getParamCount(); ++i) {
    const PARAMSTRUCT& p = *m_pInputParam->getParam(i);
    switch (p.cType) {
      case 'S':
        rc = net.SendLPSBYTE(p.bHasValue ? p.value.c_str() : nullptr);
        break;
      case 'U':
        rc = net.SendULONG(static_cast<std::uint32_t>(p.ulValue));
        break;
      case 'A': {
        std::vector<std::uint32_t> copy(p.values.begin(), p.values.end());
        rc = net.SendLPULONG(copy.empty() ? 0 : static_cast<std::uint32_t>(copy.size()),
                             copy.empty() ? nullptr : copy.data());
        break;
      }
      case 'B':
        rc = net.SendData(p.bHasValue ? p.value.data() : nullptr, static_cast<std::uint32_t>(p.ulArrayCount),
                          static_cast<std::uint32_t>(p.ulArrayCount));
        break;
      case 'D':
        rc = SendRecords(net, p.mixedIDs, p.ulArrayCount);
        break;
      case 'G':
        rc = SendRecords(net, p.objLocs, p.ulArrayCount);
        break;
      case 'F':
        rc = net.SendULONG(p.bHasValue && !p.value.empty() ? 1 : 0);
        break;
      default:
        break;
    }
  }
  if (rc == 0) rc = net.RealSendData();
  *pbSent = rc == 0;
  for (ULONG i = 0; rc == 0 && i < m_pInputParam->getParamCount(); ++i) {
    const PARAMSTRUCT& p = *m_pInputParam->getParam(i);
    if (p.cType == 'F' && p.bHasValue && !p.value.empty()) {
      rc = m_bSendCompress ? net.SendFileDontCareCompress(p.value.c_str()) : net.SendFile(p.value.c_str());
    } else if (p.cType == 'L' && p.bHasValue) {
      for (ULONG e = 0; rc == 0 && e < p.ulArrayCount; ++e)
        rc = net.SendFileDontCareCompress(Entry(p.value, e).c_str());
    }
  }
  return rc;
}

std::uint32_t CCapi::NextReceivePath(char* pszPath) {
  const std::size_t counter = m_received.size();
  if (counter > 0 && !m_extNames.empty()) {
    // The previous file's name with its extension replaced (or cut when the
    // list has no entry here); a name without a dot, or one that would land
    // on a file received before, takes a new temporary name instead.
    const std::string& prev = m_received.back();
    const std::size_t slash = prev.rfind('/');
    const std::size_t dot = prev.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      std::string name = prev.substr(0, dot) + (counter < m_extNames.size() ? m_extNames[counter] : "");
      bool taken = false;
      for (const std::string& r : m_received) taken = taken || r == name;
      if (!taken && name.size() < 257) {
        std::memcpy(pszPath, name.c_str(), name.size() + 1);
        return 0;
      }
    }
  }
  const char* ext = counter < m_extNames.size() ? m_extNames[counter].c_str() : nullptr;
  return GetClientTempFileName("_qzsa1", ext, pszPath);
}

template <class R>
std::uint32_t CCapi::ReadRecords(char cLetter) {
  CNetMng& net = *m_pNetMng;
  std::uint32_t count = 0;
  std::uint32_t rc = net.GetULONG(&count);
  PARAMSTRUCT p;
  p.cType = cLetter;
  if (rc == 0 && count != 0) {
    std::uint32_t size = 0;
    rc = net.GetULONG(&size);
    // The block is exactly count records, and has arrived, before anything
    // is allocated for it.
    const std::uint64_t want = static_cast<std::uint64_t>(count) * WireSize<R>();
    if (rc == 0 && (size != want || size > net.m_ulTotalReadSize - net.m_ulRDataIdx)) rc = QZ_NET_SHORT_MESSAGE;
    if (rc != 0) return rc;
    try {
      std::vector<unsigned char> bytes(size);
      rc = net.ReadData(bytes.data(), size);
      if (rc != 0) return rc;
      std::vector<R>& out = Field(p, static_cast<R*>(nullptr));
      out.resize(count);
      for (std::uint32_t i = 0; i < count; ++i) Decode(bytes.data() + static_cast<std::size_t>(i) * sizeof(R), &out[i]);
    } catch (const std::bad_alloc&) {
      return QZ_INSUFFICIENT_MEMORY;
    }
  }
  if (rc != 0) return rc;
  p.ulArrayCount = count;
  switch (cLetter) {
    case 'G':
      return m_pOutputParam->addParam(p.objLocs.empty() ? nullptr : p.objLocs.data(), count);
    case 'I':
      return m_pOutputParam->addParam(p.dualIDStrs.empty() ? nullptr : p.dualIDStrs.data(), count);
    default:
      return m_pOutputParam->addParam(p.dualIDNums.empty() ? nullptr : p.dualIDNums.data(), count);
  }
}

std::uint32_t CCapi::ReadOutputs(const char* pszLetters) {
  CNetMng& net = *m_pNetMng;
  std::uint32_t rc = 0;
  for (const char* c = pszLetters; rc == 0 && *c != '\0'; ++c) {
    switch (*c) {
      case 'S': {
        char* text = nullptr;
        rc = net.GetLPSBYTE(&text);
        if (rc == 0) rc = m_pOutputParam->addParam(text, 0);
        VyFree(text);
        break;
      }
      case 'U': {
        std::uint32_t v = 0;
        rc = net.GetULONG(&v);
        if (rc == 0) rc = m_pOutputParam->addParam(static_cast<ULONG>(v));
        break;
      }
      case 'A': {
        std::uint32_t* values = nullptr;
        std::uint32_t count = 0;
        rc = net.GetLPULONG(&values, &count);
        if (rc == 0) {
          try {
            std::vector<ULONG> copy(values, values + (values != nullptr ? count : 0));
            rc = m_pOutputParam->addParam(copy.empty() ? nullptr : copy.data(), static_cast<ULONG>(count));
          } catch (const std::bad_alloc&) {
            rc = QZ_INSUFFICIENT_MEMORY;
          }
        }
        VyFree(values);
        break;
      }
      case 'B': {
        void* bytes = nullptr;
        std::uint32_t count = 0;
        rc = net.GetData(&bytes, &count);
        if (rc == 0) rc = m_pOutputParam->addParam(static_cast<const char*>(bytes), static_cast<ULONG>(count));
        VyFree(bytes);
        break;
      }
      case 'E':
        rc = ReadRecords<VY_DUAL_IDNUM>('E');
        break;
      case 'G':
        rc = ReadRecords<VY_PRJOBJ>('G');
        break;
      case 'I':
        rc = ReadRecords<VY_DUAL_IDSTR>('I');
        break;
      case 'C':
      case 'F':
      case 'R':
      case 'Y': {
        char path[257] = "";
        rc = NextReceivePath(path);
        if (rc == 0) {
          try {
            m_received.emplace_back(path);
          } catch (const std::bad_alloc&) {
            rc = QZ_INSUFFICIENT_MEMORY;
          }
        }
        if (rc == 0) rc = m_bRecvUncompress ? net.GetFileUnCompress(path) : net.GetFile(path);
        if (rc == 0) rc = m_pOutputParam->addParam(path, 1);
        break;
      }
      case 'N':
        rc = m_pOutputParam->addParam(nullptr, 1);
        break;
      default:
        break;
    }
  }
  return rc;
}

namespace {
thread_local long t_lastAck = -1;
}  // namespace

long CCapi::LastAckOnThread() { return t_lastAck; }

std::uint32_t CCapi::sendAndRecv() {
  t_lastAck = -1;
  if (!m_bConnected) return QZ_ERROR_INVALID_SOCKET;
  CNetMng& net = *m_pNetMng;
  m_received.clear();
  bool sent = false;
  std::uint32_t rc = SendInputs(&sent);
  std::uint32_t ack = 0;
  if (rc != 0 && sent) {
    // A server may refuse a request before it reads its files: its
    // acknowledgement, when one came, is the answer.
    const int refusal = net.GetAck(0);
    if (refusal > 0 && refusal < 100000) {
      ack = static_cast<std::uint32_t>(refusal);
      t_lastAck = static_cast<long>(ack);
    }
  }
  if (rc == 0) {
    const int got = net.GetAck(1);
    ack = static_cast<std::uint32_t>(got);
    if (got >= 0) t_lastAck = got;
    if (AckCarriesOutputs(ack, m_ulCommandID)) {
      rc = net.RealRecvData();
      char* letters = nullptr;
      if (rc == 0) rc = net.GetLPSBYTE(&letters);
      if (rc == 0 && letters != nullptr) rc = ReadOutputs(letters);
      VyFree(letters);
    }
  }
  net.SocketClose();
  m_bConnected = false;
  return ack != 0 ? ack : rc;
}

std::uint32_t CCapi::getOutParamValue(ULONG ulIndex, ULONG* pulValue) const {
  if (pulValue == nullptr) return E_INVALIDARGUMENT;
  return m_pOutputParam->getParamValue(ulIndex, pulValue);
}

std::uint32_t CCapi::getOutParamValue(ULONG ulIndex, char* pszBuffer, ULONG ulSize) const {
  const char* value = nullptr;
  std::uint32_t rc = m_pOutputParam->getParamValue(ulIndex, &value);
  if (rc != 0) return rc;
  if (pszBuffer == nullptr || ulSize == 0) return E_INVALIDARGUMENT;
  const std::size_t n = value != nullptr ? std::strlen(value) : 0;
  if (n >= ulSize) return QZ_NET_DATA_TOO_LONG;
  if (n > 0) std::memcpy(pszBuffer, value, n);
  pszBuffer[n] = '\0';
  return 0;
}

std::uint32_t CCapi::getOutParamValue(ULONG ulIndex, char** ppszText) const {
  if (ppszText == nullptr) return E_INVALIDARGUMENT;
  const char* value = nullptr;
  std::uint32_t rc = m_pOutputParam->getParamValue(ulIndex, &value);
  *ppszText = nullptr;
  if (rc != 0 || value == nullptr) return rc;
  *ppszText = NewCopy(value, std::strlen(value) + 1);
  return *ppszText == nullptr ? static_cast<std::uint32_t>(QZ_INSUFFICIENT_MEMORY) : 0u;
}

namespace {
// The records (or bytes) of an output item of type cLetter in a new buffer
// with their count; nothing handed for an item of another type or with none.
template <class R, class Records>
std::uint32_t RecordsOut(const PARAMSTRUCT* p, char cLetter, const Records& records, R** ppRecords,
                         ULONG* pulCount) {
  if (ppRecords == nullptr || pulCount == nullptr) return E_INVALIDARGUMENT;
  if (p == nullptr) return QZ_OUT_OF_RANGE;
  if (p->cType != cLetter) return 0;
  *pulCount = static_cast<ULONG>(records.size());
  if (records.empty()) return 0;
  R* out = NewCopy(records.data(), records.size());
  if (out == nullptr) return QZ_INSUFFICIENT_MEMORY;
  *ppRecords = out;
  return 0;
}
}  // namespace

std::uint32_t CCapi::getOutParamValue(ULONG ulIndex, char** ppBytes, ULONG* pulCount) const {
  const PARAMSTRUCT* p = m_pOutputParam->getParam(ulIndex);
  return RecordsOut(p, 'B', p != nullptr ? p->value : std::string{}, ppBytes, pulCount);
}

std::uint32_t CCapi::getOutParamValue(ULONG ulIndex, ULONG** ppValues, ULONG* pulCount) const {
  const PARAMSTRUCT* p = m_pOutputParam->getParam(ulIndex);
  return RecordsOut(p, 'A', p != nullptr ? p->values : std::vector<ULONG>{}, ppValues, pulCount);
}

std::uint32_t CCapi::getOutParamValue(ULONG ulIndex, VY_PRJOBJ** ppRecords, ULONG* pulCount) const {
  const PARAMSTRUCT* p = m_pOutputParam->getParam(ulIndex);
  return RecordsOut(p, 'G', p != nullptr ? p->objLocs : std::vector<VY_PRJOBJ>{}, ppRecords, pulCount);
}
std::uint32_t CCapi::getOutParamValue(ULONG ulIndex, VY_DUAL_IDSTR** ppRecords, ULONG* pulCount) const {
  const PARAMSTRUCT* p = m_pOutputParam->getParam(ulIndex);
  return RecordsOut(p, 'I', p != nullptr ? p->dualIDStrs : std::vector<VY_DUAL_IDSTR>{}, ppRecords, pulCount);
}
std::uint32_t CCapi::getOutParamValue(ULONG ulIndex, VY_DUAL_IDNUM** ppRecords, ULONG* pulCount) const {
  const PARAMSTRUCT* p = m_pOutputParam->getParam(ulIndex);
  return RecordsOut(p, 'E', p != nullptr ? p->dualIDNums : std::vector<VY_DUAL_IDNUM>{}, ppRecords, pulCount);
}
