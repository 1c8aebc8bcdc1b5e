#include "client/capi.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"

namespace {

// The last server reached, written and read as one unit.
std::mutex g_lastServerMutex;
char g_szAddress[256] = "";
ULONG g_ulPort = 0;

// Acknowledgements after which outputs still follow.
bool AckCarriesOutputs(std::uint32_t ack, ULONG ulCommand) {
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

}  // namespace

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
  char address[256];
  std::snprintf(address, sizeof address, "%s", szIP);
  std::uint32_t rc = m_pNetMng->SocketConnect(address, ulPort);
  if (rc != 0) return rc;
  m_bConnected = true;
  std::lock_guard<std::mutex> lock(g_lastServerMutex);
  std::memcpy(g_szAddress, address, sizeof g_szAddress);
  g_ulPort = ulPort;
  return 0;
}

void CCapi::GetLastServer(char* pszAddress, ULONG ulSize, ULONG* pulPort) {
  std::lock_guard<std::mutex> lock(g_lastServerMutex);
  if (pszAddress != nullptr && ulSize > 0) std::snprintf(pszAddress, ulSize, "%s", g_szAddress);
  if (pulPort != nullptr) *pulPort = g_ulPort;
}

std::uint32_t CCapi::addInputParam(const char* pszValue, int isFile) {
  return m_pInputParam->addParam(pszValue, isFile == 1 ? 1 : 0);
}
std::uint32_t CCapi::addInputParam(ULONG ulValue) { return m_pInputParam->addParam(ulValue); }
std::uint32_t CCapi::addInputParam(const ULONG* pValues, ULONG ulCount) {
  return m_pInputParam->addParam(pValues, ulCount);
}
std::uint32_t CCapi::addInputParam(const char* pBytes, ULONG ulCount) {
  return m_pInputParam->addParam(pBytes, ulCount);
}

std::uint32_t CCapi::SendInputs() {
  CNetMng& net = *m_pNetMng;
  net.SetCompressOption(1);
  std::uint32_t rc = net.SendCommand(m_ulCommandID);
  for (ULONG i = 0; rc == 0 && i < m_pInputParam->getParamCount(); ++i) {
    const PARAMSTRUCT& p = *m_pInputParam->getParam(i);
    switch (p.cType) {
      case 'S':
        rc = net.SendLPSBYTE(p.bHasValue ? p.value.c_str() : nullptr);
        break;
      case 'U':
        rc = net.SendULONG(p.ulValue);
        break;
      case 'A': {
        std::vector<std::uint32_t> copy(p.values.begin(), p.values.end());
        rc = net.SendLPULONG(copy.empty() ? 0 : static_cast<std::uint32_t>(copy.size()),
                             copy.empty() ? nullptr : copy.data());
        break;
      }
      case 'B':
        rc = net.SendData(p.bHasValue ? p.value.data() : nullptr, p.ulArrayCount, p.ulArrayCount);
        break;
      case 'F':
        rc = net.SendULONG(p.bHasValue && !p.value.empty() ? 1 : 0);
        break;
      default:
        break;
    }
  }
  if (rc == 0) rc = net.RealSendData();
  for (ULONG i = 0; rc == 0 && i < m_pInputParam->getParamCount(); ++i) {
    const PARAMSTRUCT& p = *m_pInputParam->getParam(i);
    if (p.cType != 'F' || !p.bHasValue || p.value.empty()) continue;
    rc = m_bSendCompress ? net.SendFileDontCareCompress(p.value.c_str()) : net.SendFile(p.value.c_str());
  }
  return rc;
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
          std::vector<ULONG> copy(values, values + count);
          rc = m_pOutputParam->addParam(copy.data(), static_cast<ULONG>(count));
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
      case 'C':
      case 'F':
      case 'R':
      case 'Y': {
        char path[257] = "";
        rc = GetClientTempFileName("_qzsa1", nullptr, path);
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

std::uint32_t CCapi::sendAndRecv() {
  if (!m_bConnected) return QZ_ERROR_INVALID_SOCKET;
  CNetMng& net = *m_pNetMng;
  std::uint32_t rc = SendInputs();
  std::uint32_t ack = 0;
  if (rc == 0) {
    ack = static_cast<std::uint32_t>(net.GetAck(1));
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
  return m_pOutputParam->getParamValue(ulIndex, pulValue);
}

std::uint32_t CCapi::getOutParamValue(ULONG ulIndex, char* pszBuffer, ULONG ulSize) const {
  const char* value = nullptr;
  std::uint32_t rc = m_pOutputParam->getParamValue(ulIndex, &value);
  if (rc != 0) return rc;
  if (pszBuffer != nullptr && ulSize > 0) std::snprintf(pszBuffer, ulSize, "%s", value != nullptr ? value : "");
  return 0;
}
