// CNetMng: the framer of the TCP command protocol. A request or a reply is
// composed as a sequence of typed items in one buffer and written as one
// message; the peer's message is read whole and its items taken out in the
// same order. Files travel after the message on the same connection.
//
// Request: "%5d" command code (5 characters), ULONG length (4 + payload),
//          ULONG compress flag, payload.
// Reply:   ULONG length (4 + payload), ULONG compress flag, payload.
// All integers are big-endian. Before a reply the system's servers write a
// four-byte acknowledgement code (SendAck / GetAck).
//
// The first item that fails to go into the message (out of memory, or an
// item larger than a message) is kept: later items append nothing and
// return that failure, and RealSendData returns it and writes nothing, so
// the peer never gets a message with an item missing or cut. A call refused
// for its arguments before anything is appended (SendSessionInfo without a
// key) leaves the message as it was.
#pragma once

#include <cstdint>

#include "common/net/jxsocket.h"

// Sizes of the session block's fields.
constexpr std::uint32_t kSessionKeySize = 51;
constexpr std::uint32_t kSessionUserSize = 11;
// The command a client sends to ask whether a server is shutting down.
constexpr std::uint32_t kShutdownProbeCommand = 10130;
// Largest message body accepted from a peer.
constexpr std::uint32_t kNetMngMaxMessage = 100000000;

class CNetMng {
 public:
  // A client framer (SocketConnect comes next).
  CNetMng();
  // A server framer on an accepted socket (copied into the framer's record).
  explicit CNetMng(const _jxsocket* pAccepted);
  // Frees the buffers and the record; does not close the socket.
  ~CNetMng();
  CNetMng(const CNetMng&) = delete;
  CNetMng& operator=(const CNetMng&) = delete;

  // Composing and sending ------------------------------------------------------
  void SetCompressOption(int bCompress);
  // Makes the message a request with this command code; first, once. 2000.
  std::uint32_t SendCommand(std::uint32_t ulCode);
  std::uint32_t SendSBYTE(char c);
  std::uint32_t SendUWORD(std::uint16_t uw);
  std::uint32_t SendULONG(std::uint32_t ul);
  // ULONG n and n bytes including the terminator; null or "" is ULONG 0.
  std::uint32_t SendLPSBYTE(const char* lpsz);
  // ULONG count, ULONG size, the bytes; count 0 or no data is ULONG 0.
  std::uint32_t SendData(const void* pData, std::uint32_t ulSize, std::uint32_t ulCount);
  // The array is turned to wire order in place and sent as a counted block.
  std::uint32_t SendLPULONG(std::uint32_t ulCount, std::uint32_t* pArray);
  std::uint32_t SendLPUWORD(std::uint32_t ulCount, std::uint16_t* pArray);
  // 51 bytes of session key and 11 of user id (zero-padded); 1225 for null.
  std::uint32_t SendSessionInfo(const char* lpszKey, const char* lpszUser);
  // Appends the code as a ULONG; returns the code, or the append error.
  std::uint32_t SendSAAck(std::uint32_t ulCode);
  // Appends size bytes to the send buffer. 2000, or the failure kept.
  std::uint32_t AssignData(std::uint32_t ulSize, const void* pBytes);
  // Completes and writes the message; the buffer is released on success.
  // The failure kept from an append is returned and nothing is written.
  std::uint32_t RealSendData();
  // Writes the four-byte acknowledgement; returns code, or the write error.
  int SendAck(int code);
  std::uint32_t SendFile(const char* lpszPath);
  std::uint32_t SendFileCompress(const char* lpszPath);
  std::uint32_t SendFileWithOption(const char* lpszPath);
  std::uint32_t SendFileDontCareCompress(const char* lpszPath);

  // Receiving --------------------------------------------------------------------
  // Reads one message (from the length word on) into the receive buffer.
  // On a connection a server serves (request_limits.h) a message longer than
  // MaxRequestBytes is answered with acknowledgement 2111
  // (QZ_TOO_LARGE_PACKET), one that would pass the shared budget of request
  // bytes with 1331 (QZ_SERVER_BUSY), and the connection is closed; the code
  // is returned.
  std::uint32_t RealRecvData();
  std::uint32_t GetSBYTE(char* pc);
  std::uint32_t GetUWORD(std::uint16_t* puw);
  std::uint32_t GetULONG(std::uint32_t* pul);
  // A new zero-terminated copy (VyFree); null for an empty string.
  std::uint32_t GetLPSBYTE(char** ppsz);
  // Into a caller's buffer of ulCapacity bytes: a longer string is cut to
  // ulCapacity - 1 characters; the cursor always passes the whole item.
  std::uint32_t GetLPSBYTE(char* lpszBuffer, std::uint32_t ulCapacity);
  // A new block (VyFree), null for count 0.
  std::uint32_t GetData(void** ppData, std::uint32_t* pulCount);
  std::uint32_t GetLPULONG(std::uint32_t** ppArray, std::uint32_t* pulCount);
  std::uint32_t GetLPUWORD(std::uint16_t** ppArray, std::uint32_t* pulCount);
  // The raw 62-byte session block into buffers of 51 and 11 bytes.
  std::uint32_t GetSessionInfo(char* lpszKey, char* lpszUser);
  // Two strings into buffers of 51 and 11 bytes.
  std::uint32_t GetSASessionInfo(char* lpszKey, char* lpszUser);
  // Copies n bytes at the cursor; 1102 when fewer remain.
  std::uint32_t ReadData(void* pDest, std::uint32_t n);
  // Reads the acknowledgement: the peer's code, or the read error. With
  // uwProbe set a failed read asks the server whether it shuts down (1330).
  int GetAck(std::uint16_t uwProbe);
  // A file after the message into lpszPath (made with mode 0600), of at most
  // ullMaxBytes (0: no limit of the caller's). On a connection a server
  // serves (request_limits.h) MaxReceivedFileBytes holds as well. A file
  // that passes its limit gives 2111 (QZ_TOO_LARGE_PACKET) with the rest of
  // it unread: after any failed file the caller answers and closes the
  // connection, whose stream cannot be read on.
  std::uint32_t GetFile(const char* lpszPath, std::uint64_t ullMaxBytes = 0);
  std::uint32_t GetFileUnCompress(const char* lpszPath, std::uint64_t ullMaxBytes = 0);
  std::uint32_t GetFileWithOption(const char* lpszPath, std::uint64_t ullMaxBytes = 0);

  // Connection -----------------------------------------------------------------------
  // 0, 10054 reset, 10061 refused, or the error of the open.
  std::uint32_t SocketConnect(const char* lpszHost, std::uint32_t ulPort);
  std::uint32_t SocketClose();
  // Asks the recorded server (command 10130) whether it is shutting down:
  // its acknowledgement (1330 while it shuts down), or the failure.
  std::uint32_t CheckServerShutdownProcess();
  int SSLFree();

  std::uint32_t WriteStream(const void* pBytes, std::uint32_t n);
  std::uint32_t ReadStream(void* pBytes, std::uint32_t n, std::uint16_t uwProbe);

  _jxsocket* m_pSocket = nullptr;
  _jxsocket* m_pOrgSocket = nullptr;
  std::uint16_t m_uwIsSocket = 0;
  unsigned char* m_vpSData = nullptr;
  std::uint32_t m_ulSDataLen = 0;
  unsigned char* m_vpRData = nullptr;
  std::uint32_t m_ulRDataIdx = 0;
  std::uint32_t m_ulTotalReadSize = 0;
  std::uint16_t m_uwIsCommand = 0;
  int m_bCompress = 0;
  int m_bSocketConnect = 0;
  char m_szServerIP[256] = {};
  std::uint32_t m_ulServerPort = 0;

 private:
  void InitBuffers();
  // Grows the message by n bytes; *ppAt is where they go. 2000, or the
  // failure kept.
  std::uint32_t Extend(std::uint32_t n, unsigned char** ppAt);
  // Keeps rc as the message's failure (while one is composed); returns rc.
  std::uint32_t Keep(std::uint32_t rc);
  // Frees the receive buffer and gives its bytes back to the shared budget.
  void FreeReceive();
  // Answers the request with the code and closes the connection; the code.
  std::uint32_t RefuseRequest(std::uint32_t code);
  // The limit of a received file: the caller's (0: none), and on a server's
  // connection at most MaxReceivedFileBytes.
  std::uint64_t FileLimit(std::uint64_t ullMaxBytes) const;
  std::uint32_t Remaining() const { return m_ulTotalReadSize - m_ulRDataIdx; }

  // First failed append of the message being composed; 0 while none.
  std::uint32_t m_ulSendError = 0;
  // Bytes of the receive buffer taken from the shared budget of requests.
  std::uint64_t m_ullBudgetTaken = 0;
};
