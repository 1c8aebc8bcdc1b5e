#include "common/net/netmng.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/net/qznet.h"
#include "common/net/qznetlog.h"
#include "common/net/request_limits.h"
#include "common/runtime/byte_order.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

namespace {

// Receive buffers grow in steps as the body arrives, so a length word alone
// never makes the framer reserve memory for data the peer has not sent.
constexpr std::uint32_t kRecvFirstStep = 65536;
constexpr std::size_t kHostKept = 254;

// "ERR  <thread> <file>(<line>): " and the message, on the console.
void PrintErr(int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void PrintErr(int line, const char* fmt, ...) {
  QZConsole("ERR  %lu %s(%d): ", static_cast<unsigned long>(pthread_self()), QZSourceName(__FILE__), line);
  va_list ap;
  va_start(ap, fmt);
  QZConsoleV(fmt, ap);
  va_end(ap);
}

}  // namespace

void CNetMng::InitBuffers() {
  m_vpSData = static_cast<unsigned char*>(VyMalloc(8));
  m_ulSDataLen = m_vpSData ? 8 : 0;
  // Without its first block the framer can compose nothing.
  m_ulSendError = m_vpSData ? 0u : static_cast<std::uint32_t>(QZ_INSUFFICIENT_MEMORY);
  m_vpRData = nullptr;
  m_ulRDataIdx = 0;
  m_ulTotalReadSize = 0;
  m_uwIsCommand = 0;
  m_bCompress = 0;
  m_bSocketConnect = 0;
  m_szServerIP[0] = '\0';
  m_ulServerPort = 0;
}

CNetMng::CNetMng() {
  m_pSocket = new _jxsocket;
  m_uwIsSocket = 0;
  InitBuffers();
}

CNetMng::CNetMng(const _jxsocket* pAccepted) {
  m_pSocket = new _jxsocket;
  if (pAccepted != nullptr) *m_pSocket = *pAccepted;
  QNetSetNoDelay(m_pSocket);
  m_uwIsSocket = 1;
  InitBuffers();
}

CNetMng::~CNetMng() {
  VyFree(m_vpSData);
  FreeReceive();
  delete m_pSocket;
}

void CNetMng::FreeReceive() {
  VyFree(m_vpRData);
  m_vpRData = nullptr;
  m_ulRDataIdx = 0;
  m_ulTotalReadSize = 0;
  if (m_ullBudgetTaken != 0) QNetGiveRequestBytes(m_ullBudgetTaken);
  m_ullBudgetTaken = 0;
}

std::uint32_t CNetMng::RefuseRequest(std::uint32_t code) {
  PrintErr(__LINE__, "CNetMng::RealRecvData() err. (%d)\n", static_cast<int>(code));
  QNetRefuseConnection(m_pSocket->s, code);
  m_pSocket->s = 0;
  return code;
}

void CNetMng::SetCompressOption(int bCompress) { m_bCompress = bCompress; }

std::uint32_t CNetMng::Keep(std::uint32_t rc) {
  // Only a message being composed can be spoilt; once sent, the framer has
  // none (and a later RealSendData writes the lone zero length).
  if (m_vpSData != nullptr && m_ulSendError == 0) m_ulSendError = rc;
  return rc;
}

std::uint32_t CNetMng::Extend(std::uint32_t n, unsigned char** ppAt) {
  *ppAt = nullptr;
  // A failed append spoils the message: nothing more goes into it.
  if (m_ulSendError != 0) return m_ulSendError;
  // Without a buffer the message was already sent: items appended now would
  // have no header to go with them.
  if (m_vpSData == nullptr) {
    PrintErr(__LINE__, "CNetMng::AssignData() err. (%d)\n", QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  if (n > 0) {
    void* p = VyRealloc(m_vpSData, m_ulSDataLen, n);
    if (p == nullptr) {
      PrintErr(__LINE__, "CNetMng::AssignData() err. (%d)\n", QZ_INSUFFICIENT_MEMORY);
      return Keep(QZ_INSUFFICIENT_MEMORY);
    }
    m_vpSData = static_cast<unsigned char*>(p);
  }
  *ppAt = m_vpSData + m_ulSDataLen;
  m_ulSDataLen += n;
  return 0;
}

std::uint32_t CNetMng::AssignData(std::uint32_t ulSize, const void* pBytes) {
  unsigned char* at = nullptr;
  std::uint32_t rc = Extend(ulSize, &at);
  if (rc == 0 && ulSize > 0) std::memcpy(at, pBytes, ulSize);
  return rc;
}

std::uint32_t CNetMng::SendCommand(std::uint32_t ulCode) {
  unsigned char* at = nullptr;
  std::uint32_t rc = Extend(5, &at);
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::SendCommand() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  std::memset(at, 0, 5);
  char text[16];
  std::snprintf(text, sizeof text, "%5u", ulCode);
  std::memcpy(m_vpSData, text, 5);  // five characters, no terminator
  m_uwIsCommand = 1;
  return 0;
}

std::uint32_t CNetMng::SendSBYTE(char c) { return AssignData(1, &c); }

std::uint32_t CNetMng::SendUWORD(std::uint16_t uw) {
  unsigned char b[2];
  QZPutBE16(b, uw);
  return AssignData(2, b);
}

std::uint32_t CNetMng::SendULONG(std::uint32_t ul) {
  unsigned char b[4];
  QZPutBE32(b, ul);
  return AssignData(4, b);
}

std::uint32_t CNetMng::SendLPSBYTE(const char* lpsz) {
  if (lpsz == nullptr || *lpsz == '\0') return SendULONG(0);
  std::size_t len = std::strlen(lpsz);
  if (len >= kNetMngMaxMessage) return Keep(QZ_INSUFFICIENT_MEMORY);
  // Length and text grow the message together: both or neither.
  std::uint32_t n = static_cast<std::uint32_t>(len) + 1;
  unsigned char* at = nullptr;
  std::uint32_t rc = Extend(4 + n, &at);
  if (rc != 0) return rc;
  QZPutBE32(at, n);
  std::memcpy(at + 4, lpsz, n);
  return 0;
}

std::uint32_t CNetMng::SendData(const void* pData, std::uint32_t ulSize, std::uint32_t ulCount) {
  if (ulCount == 0 || pData == nullptr) return SendULONG(0);
  if (ulSize > kNetMngMaxMessage) return Keep(QZ_INSUFFICIENT_MEMORY);
  unsigned char* at = nullptr;
  std::uint32_t rc = Extend(8 + ulSize, &at);
  if (rc != 0) return rc;
  QZPutBE32(at, ulCount);
  QZPutBE32(at + 4, ulSize);
  if (ulSize > 0) std::memcpy(at + 8, pData, ulSize);
  return 0;
}

std::uint32_t CNetMng::SendLPULONG(std::uint32_t ulCount, std::uint32_t* pArray) {
  if (ulCount == 0 || pArray == nullptr) return SendULONG(0);
  if (ulCount > kNetMngMaxMessage / 4) return Keep(QZ_INSUFFICIENT_MEMORY);
  for (std::uint32_t i = 0; i < ulCount; ++i) {
    QZPutBE32(&pArray[i], pArray[i]);
  }
  return SendData(pArray, ulCount * 4, ulCount);
}

std::uint32_t CNetMng::SendLPUWORD(std::uint32_t ulCount, std::uint16_t* pArray) {
  if (ulCount == 0 || pArray == nullptr) return SendULONG(0);
  if (ulCount > kNetMngMaxMessage / 2) return Keep(QZ_INSUFFICIENT_MEMORY);
  for (std::uint32_t i = 0; i < ulCount; ++i) {
    QZPutBE16(&pArray[i], pArray[i]);
  }
  return SendData(pArray, ulCount * 2, ulCount);
}

std::uint32_t CNetMng::SendSessionInfo(const char* lpszKey, const char* lpszUser) {
  if (lpszKey == nullptr || lpszUser == nullptr) {
    PrintErr(__LINE__, "CNetMng::SendSessionInfo() err. (%d)\n", QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  // Fixed fields: copy at most their size, zero-fill the rest.
  unsigned char block[kSessionKeySize + kSessionUserSize] = {};
  std::memcpy(block, lpszKey, strnlen(lpszKey, kSessionKeySize));
  std::memcpy(block + kSessionKeySize, lpszUser, strnlen(lpszUser, kSessionUserSize));
  return AssignData(sizeof block, block);
}

std::uint32_t CNetMng::SendSAAck(std::uint32_t ulCode) {
  std::uint32_t rc = SendULONG(ulCode);
  return rc != 0 ? rc : ulCode;
}

std::uint32_t CNetMng::WriteStream(const void* pBytes, std::uint32_t n) {
  if (m_pSocket->s == 0) return QZ_ERROR_INVALID_SOCKET;
  int off = 0;
  if (setsockopt(m_pSocket->s, SOL_SOCKET, SO_OOBINLINE, &off, sizeof off) != 0) {
    PrintErr(__LINE__, "invalid socket : connection may be closed .....\n");
    QNetClose(m_pSocket);
    return QZ_ERROR_INVALID_SOCKET;
  }
  std::uint32_t rc = QNetWriteStream(m_pSocket, pBytes, n);
  if (rc != 0) QNetClose(m_pSocket);
  return rc;
}

std::uint32_t CNetMng::RealSendData() {
  try {
    std::uint32_t rc;
    if (m_ulSendError != 0) {
      // An item failed to go in: the message would not be the one composed.
      PrintErr(__LINE__, "CNetMng::RealSendData() err. (%d)\n", static_cast<int>(m_ulSendError));
      return m_ulSendError;
    }
    if (m_vpSData != nullptr && m_ulSDataLen != 0) {
      if (m_uwIsCommand) {
        QZPutBE32(m_vpSData + 5, m_ulSDataLen - 9);
        QZPutBE32(m_vpSData + 9, static_cast<std::uint32_t>(m_bCompress));
      } else {
        QZPutBE32(m_vpSData, m_ulSDataLen - 4);
        QZPutBE32(m_vpSData + 4, static_cast<std::uint32_t>(m_bCompress));
      }
      rc = WriteStream(m_vpSData, m_ulSDataLen);
    } else {
      unsigned char zero[4] = {};
      rc = WriteStream(zero, 4);
    }
    if (rc != 0) {
      PrintErr(__LINE__, "CNetMng::RealSendData() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    VyFree(m_vpSData);
    m_vpSData = nullptr;
    m_ulSDataLen = 0;
    return 0;
  } catch (...) {
    __error("%s(%d): unhandled exception\n", __FILE__, __LINE__);
    return QZ_NET_NOTHING_WRITTEN;
  }
}

int CNetMng::SendAck(int code) {
  unsigned char b[4];
  QZPutBE32(b, static_cast<std::uint32_t>(code));
  std::uint32_t rc = WriteStream(b, 4);
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::SendAck() err. (%d)\n", static_cast<int>(rc));
    return static_cast<int>(rc);
  }
  return code;
}

std::uint32_t CNetMng::SendFile(const char* lpszPath) {
  std::uint32_t rc = QNetSendFile(m_pSocket, lpszPath);
  if (rc != 0) PrintErr(__LINE__, "CNetMng::SendFile() err. (%d)\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CNetMng::SendFileCompress(const char* lpszPath) {
  std::uint32_t rc = QNetSendFileWithCompress(m_pSocket, lpszPath);
  if (rc != 0) PrintErr(__LINE__, "CNetMng::SendFileCompress() err. (%d)\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CNetMng::SendFileWithOption(const char* lpszPath) {
  return m_bCompress ? SendFileCompress(lpszPath) : SendFile(lpszPath);
}

std::uint32_t CNetMng::SendFileDontCareCompress(const char* lpszPath) {
  std::uint32_t rc = QNetSendFileDontCareCompress(m_pSocket, lpszPath);
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::SendFileDontCareCompress() err. (%d)\n", static_cast<int>(rc));
  }
  return rc;
}

std::uint32_t CNetMng::ReadStream(void* pBytes, std::uint32_t n, std::uint16_t uwProbe) {
  if (m_pSocket->s == 0) return QZ_ERROR_INVALID_SOCKET;
  std::uint32_t rc = QNetReadStream(m_pSocket, pBytes, n);
  if (rc == 0) return 0;
  QNetClose(m_pSocket);
  if (uwProbe && m_szServerIP[0] != '\0') {
    if (CheckServerShutdownProcess() == QZ_SERVER_SHUTTING_DOWN) return QZ_SERVER_SHUTTING_DOWN;
  }
  return rc;
}

std::uint32_t CNetMng::RealRecvData() {
  FreeReceive();
  unsigned char head[4];
  std::uint32_t rc = ReadStream(head, 4, 1);
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::RealRecvData() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  std::uint32_t total = QZGetBE32(head);
  const bool inbound = QNetIsInbound(m_pSocket->s);
  // A length word of 0 is a message without a body (the shutdown probe of
  // a client's request layer is one, and so is the lone length word a
  // framer writes once its message went out): no buffer, the compress
  // option unchanged, and every item read gives 1102, so that each service
  // answers it as it answers a request without the items it needs. A
  // request that is no message of the frame (a body too short for the
  // compress flag every body starts with, or a length beyond the largest
  // message there is) is malformed: its connection is closed without a
  // byte, as a code without a service is, whatever the service would have
  // answered.
  const bool bodyTooShort = total > 0 && total < 4;
  if (inbound && (bodyTooShort || total > kNetMngMaxMessage)) {
    QNetClose(m_pSocket);
    PrintErr(__LINE__, "CNetMng::RealRecvData() err. (%d)\n", bodyTooShort ? QZ_NET_SHORT_MESSAGE : QZ_TOO_LARGE_PACKET);
    return bodyTooShort ? QZ_NET_SHORT_MESSAGE : QZ_TOO_LARGE_PACKET;
  }
  if (total == 0) {
    QNetInboundRequestArrived(m_pSocket->s);
    return 0;
  }
  // A request a server reads is bounded before its session is known: by
  // its own size, and beyond the first steps by the budget all connections
  // share (request_limits.h). The client is told why, then the connection
  // is closed: the rest of the stream cannot be trusted any more.
  if (inbound && total > QNetGetRequestLimits().ulMaxRequestBytes) return RefuseRequest(QZ_TOO_LARGE_PACKET);
  if (total > kNetMngMaxMessage) {
    QNetClose(m_pSocket);
    PrintErr(__LINE__, "CNetMng::RealRecvData() err. (%d)\n", QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::uint32_t capacity = total < kRecvFirstStep ? total : kRecvFirstStep;
  auto* buf = static_cast<unsigned char*>(VyMalloc(capacity));
  if (buf == nullptr) {
    QNetClose(m_pSocket);
    PrintErr(__LINE__, "CNetMng::RealRecvData() err. (%d)\n", QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::uint32_t got = 0;
  while (got < total) {
    if (got == capacity) {
      std::uint32_t next = capacity > total / 2 ? total : capacity * 2;
      if (inbound) {
        // The buffer grows only as far as the bytes have come, and only
        // with the budget's leave.
        const std::uint64_t grow = next - std::max(capacity, kQNetUnbudgetedRequestBytes);
        if (next > kQNetUnbudgetedRequestBytes && !QNetTakeRequestBytes(grow)) {
          VyFree(buf);
          FreeReceive();
          return RefuseRequest(QZ_SERVER_BUSY);
        }
        if (next > kQNetUnbudgetedRequestBytes) m_ullBudgetTaken += grow;
      }
      void* p = VyRealloc(buf, capacity, next - capacity);
      if (p == nullptr) {
        VyFree(buf);
        FreeReceive();
        QNetClose(m_pSocket);
        PrintErr(__LINE__, "CNetMng::RealRecvData() err. (%d)\n", QZ_INSUFFICIENT_MEMORY);
        return QZ_INSUFFICIENT_MEMORY;
      }
      buf = static_cast<unsigned char*>(p);
      capacity = next;
    }
    rc = ReadStream(buf + got, capacity - got, 1);
    if (rc != 0) {
      VyFree(buf);
      FreeReceive();
      PrintErr(__LINE__, "CNetMng::RealRecvData() err. (%d)\n", static_cast<int>(rc));
      return rc;
    }
    got = capacity;
  }
  m_vpRData = buf;
  m_ulTotalReadSize = total;
  // The request has come whole: from here on only RequestTimeout applies.
  QNetInboundRequestArrived(m_pSocket->s);
  if (total < 4) {
    PrintErr(__LINE__, "CNetMng::RealRecvData() err. (%d)\n", QZ_NET_SHORT_MESSAGE);
    return QZ_NET_SHORT_MESSAGE;
  }
  m_bCompress = static_cast<int>(QZGetBE32(buf));
  m_ulRDataIdx = 4;
  return 0;
}

std::uint32_t CNetMng::ReadData(void* pDest, std::uint32_t n) {
  if (n > Remaining()) return QZ_NET_SHORT_MESSAGE;
  if (n > 0) std::memcpy(pDest, m_vpRData + m_ulRDataIdx, n);
  m_ulRDataIdx += n;
  return 0;
}

std::uint32_t CNetMng::GetSBYTE(char* pc) {
  std::uint32_t rc = ReadData(pc, 1);
  if (rc != 0) PrintErr(__LINE__, "CNetMng::GetSBYTE() err. (%d)\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CNetMng::GetUWORD(std::uint16_t* puw) {
  unsigned char b[2];
  std::uint32_t rc = ReadData(b, 2);
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::GetUWORD() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  *puw = QZGetBE16(b);
  return 0;
}

std::uint32_t CNetMng::GetULONG(std::uint32_t* pul) {
  unsigned char b[4];
  std::uint32_t rc = ReadData(b, 4);
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::GetULONG() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  *pul = QZGetBE32(b);
  return 0;
}

std::uint32_t CNetMng::GetLPSBYTE(char** ppsz) {
  *ppsz = nullptr;
  std::uint32_t n = 0;
  std::uint32_t rc = GetULONG(&n);
  if (rc == 0 && n > 0) {
    if (n > Remaining()) {
      rc = QZ_NET_SHORT_MESSAGE;
    } else {
      char* p = static_cast<char*>(VyMalloc(static_cast<std::size_t>(n) + 1));
      if (p == nullptr) {
        rc = QZ_INSUFFICIENT_MEMORY;
      } else {
        ReadData(p, n);
        *ppsz = p;
      }
    }
  }
  if (rc != 0) PrintErr(__LINE__, "CNetMng::GetLPSBYTE() err. (%d)\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CNetMng::GetLPSBYTE(char* lpszBuffer, std::uint32_t ulCapacity) {
  std::uint32_t n = 0;
  std::uint32_t rc = GetULONG(&n);
  if (rc == 0 && n > Remaining()) rc = QZ_NET_SHORT_MESSAGE;
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::GetLPSBYTE() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  if (ulCapacity > 0) {
    std::uint32_t copy = n < ulCapacity - 1 ? n : ulCapacity - 1;
    std::memcpy(lpszBuffer, m_vpRData + m_ulRDataIdx, copy);
    lpszBuffer[copy] = '\0';
  }
  m_ulRDataIdx += n;
  return 0;
}

std::uint32_t CNetMng::GetData(void** ppData, std::uint32_t* pulCount) {
  *ppData = nullptr;
  std::uint32_t count = 0;
  std::uint32_t size = 0;
  std::uint32_t rc = GetULONG(&count);
  if (rc == 0 && count != 0) {
    rc = GetULONG(&size);
    // The size is checked against what arrived before anything is allocated.
    if (rc == 0 && size > Remaining()) rc = QZ_NET_SHORT_MESSAGE;
    if (rc == 0) {
      void* p = VyMalloc(size);
      if (p == nullptr) {
        rc = QZ_INSUFFICIENT_MEMORY;
      } else {
        ReadData(p, size);
        *ppData = p;
      }
    }
  }
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::GetData() err. (%d)", static_cast<int>(rc));
    return rc;
  }
  *pulCount = count;
  return 0;
}

std::uint32_t CNetMng::GetLPULONG(std::uint32_t** ppArray, std::uint32_t* pulCount) {
  *ppArray = nullptr;
  std::uint32_t count = 0;
  std::uint32_t rc = GetULONG(&count);
  if (rc == 0 && count != 0) {
    std::uint32_t size = 0;
    rc = GetULONG(&size);
    // The block must hold exactly count elements.
    if (rc == 0 && (size > Remaining() || size % 4 != 0 || size / 4 != count)) {
      rc = QZ_NET_SHORT_MESSAGE;
    }
    if (rc == 0) {
      auto* p = static_cast<std::uint32_t*>(VyMalloc(size));
      if (p == nullptr) {
        rc = QZ_INSUFFICIENT_MEMORY;
      } else {
        for (std::uint32_t i = 0; i < count; ++i) {
          p[i] = QZGetBE32(m_vpRData + m_ulRDataIdx + 4 * i);
        }
        m_ulRDataIdx += size;
        *ppArray = p;
      }
    }
  }
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::GetLPULONG() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  *pulCount = count;
  return 0;
}

std::uint32_t CNetMng::GetLPUWORD(std::uint16_t** ppArray, std::uint32_t* pulCount) {
  *ppArray = nullptr;
  std::uint32_t count = 0;
  std::uint32_t rc = GetULONG(&count);
  if (rc == 0 && count != 0) {
    std::uint32_t size = 0;
    rc = GetULONG(&size);
    if (rc == 0 && (size > Remaining() || size % 2 != 0 || size / 2 != count)) {
      rc = QZ_NET_SHORT_MESSAGE;
    }
    if (rc == 0) {
      auto* p = static_cast<std::uint16_t*>(VyMalloc(size));
      if (p == nullptr) {
        rc = QZ_INSUFFICIENT_MEMORY;
      } else {
        const unsigned char* q = m_vpRData + m_ulRDataIdx;
        for (std::uint32_t i = 0; i < count; ++i) {
          p[i] = QZGetBE16(q + 2 * i);
        }
        m_ulRDataIdx += size;
        *ppArray = p;
      }
    }
  }
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::GetLPUWORD() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  *pulCount = count;
  return 0;
}

std::uint32_t CNetMng::GetSessionInfo(char* lpszKey, char* lpszUser) {
  // Both fields or neither.
  std::uint32_t rc = 0;
  if (kSessionKeySize + kSessionUserSize > Remaining()) rc = QZ_NET_SHORT_MESSAGE;
  if (rc == 0) rc = ReadData(lpszKey, kSessionKeySize);
  if (rc == 0) rc = ReadData(lpszUser, kSessionUserSize);
  if (rc != 0) PrintErr(__LINE__, "CNetMng::GetSessionInfo() err. (%d)\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CNetMng::GetSASessionInfo(char* lpszKey, char* lpszUser) {
  std::uint32_t rc = GetLPSBYTE(lpszKey, kSessionKeySize);
  if (rc == 0) rc = GetLPSBYTE(lpszUser, kSessionUserSize);
  if (rc != 0) PrintErr(__LINE__, "CNetMng::GetSessionInfo() err. (%d)\n", static_cast<int>(rc));
  return rc;
}

int CNetMng::GetAck(std::uint16_t uwProbe) {
  unsigned char b[4];
  std::uint32_t rc = ReadStream(b, 4, uwProbe);
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::GetAck() err. (%d)\n", static_cast<int>(rc));
    return static_cast<int>(rc);
  }
  return static_cast<int>(QZGetBE32(b));
}

std::uint64_t CNetMng::FileLimit(std::uint64_t ullMaxBytes) const {
  std::uint64_t limit = ullMaxBytes != 0 ? ullMaxBytes : kQNetNoFileLimit;
  if (QNetIsInbound(m_pSocket->s)) limit = std::min(limit, QNetGetRequestLimits().ullMaxFileBytes);
  return limit;
}

std::uint32_t CNetMng::GetFile(const char* lpszPath, std::uint64_t ullMaxBytes) {
  std::uint32_t rc = QNetRecvFile(m_pSocket, lpszPath, FileLimit(ullMaxBytes));
  if (rc != 0) PrintErr(__LINE__, "CNetMng::GetFile() err. (%d)\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CNetMng::GetFileUnCompress(const char* lpszPath, std::uint64_t ullMaxBytes) {
  std::uint32_t rc = QNetRecvFileWithUnCompress(m_pSocket, lpszPath, FileLimit(ullMaxBytes));
  if (rc != 0) {
    PrintErr(__LINE__, "CNetMng::GetFileUnCompress() err. (%d)\n", static_cast<int>(rc));
  }
  return rc;
}

std::uint32_t CNetMng::GetFileWithOption(const char* lpszPath, std::uint64_t ullMaxBytes) {
  return m_bCompress ? GetFileUnCompress(lpszPath, ullMaxBytes) : GetFile(lpszPath, ullMaxBytes);
}

std::uint32_t CNetMng::SocketConnect(const char* lpszHost, std::uint32_t ulPort) {
  std::uint32_t rc = QNetOpen(lpszHost, ulPort, m_pSocket);
  if (rc != 0) {
    PrintErr(__LINE__, "QNetOpen(%s,%lu) = %d\n", lpszHost ? lpszHost : "NULL",
             static_cast<unsigned long>(ulPort), static_cast<int>(rc));
    *m_pSocket = _jxsocket{};
    if (rc == ECONNRESET) return QZ_NET_CONNECTION_RESET;
    if (rc == ECONNREFUSED) return QZ_NET_CONNECTION_REFUSED;
    return rc;
  }
  std::size_t len = strnlen(lpszHost, kHostKept);
  std::memcpy(m_szServerIP, lpszHost, len);
  m_szServerIP[len] = '\0';
  m_ulServerPort = ulPort;
  m_uwIsSocket = 1;
  return 0;
}

std::uint32_t CNetMng::SocketClose() {
  std::uint32_t rc = 0;
  if (m_uwIsSocket) rc = QNetClose(m_pSocket);
  m_pSocket->s = 0;
  m_uwIsSocket = 0;
  return rc;
}

std::uint32_t CNetMng::CheckServerShutdownProcess() {
  if (m_szServerIP[0] == '\0') return 0;
  std::uint32_t rc = QNetOpen(m_szServerIP, m_ulServerPort, m_pSocket);
  if (rc != 0) {
    *m_pSocket = _jxsocket{};
    return rc;
  }
  unsigned char probe[9];
  char text[16];
  std::snprintf(text, sizeof text, "%5u", kShutdownProbeCommand);
  std::memcpy(probe, text, 5);
  QZPutBE32(probe + 5, 0);
  rc = QNetWriteStream(m_pSocket, probe, sizeof probe);
  if (rc == 0) {
    unsigned char ack[4];
    rc = QNetReadStream(m_pSocket, ack, 4);
    if (rc == 0) rc = QZGetBE32(ack);
  }
  QNetClose(m_pSocket);
  return rc;
}

int CNetMng::SSLFree() { return m_pSocket->bSSL; }
