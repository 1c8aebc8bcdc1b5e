// The socket layer: every TCP connection of the system is opened, read,
// written and closed here, and files travel after a framed message in one of
// two modes (1 plain, 2 gzip chunks). IPv4 only, no SSL on this platform.
//
// Every read, write, connect and accept waits at most the process-wide
// time-out (QNetSetTimeout; 120 seconds unless set) and then gives 1299.
#pragma once

#include <cstdint>

#include "common/net/jxsocket.h"

// File mode words.
constexpr std::uint32_t kQNetFileModePlain = 1;
constexpr std::uint32_t kQNetFileModeGzip = 2;
// A plain length announcing segments, and a segment length abandoning them.
constexpr std::uint32_t kQNetSegmented = 0xFFFFFFFEu;
constexpr std::uint32_t kQNetSegmentAbort = 0xFFFFFFFFu;
// Largest piece of a read or write system call.
constexpr std::uint32_t kQNetPiece = 4096;
constexpr int kQNetDefaultTimeout = 120;

// Connection ------------------------------------------------------------------

int QNetInit();
void QNetExit();
// One connect attempt; 0 or the error number (the record's s is -1 on failure).
std::uint32_t _QNetOpen(const char* host, std::uint32_t port, _jxsocket* pSocket);
// Connects, retrying up to 5 more times 2 seconds apart unless the first
// attempt timed out (110).
std::uint32_t QNetOpen(const char* host, std::uint32_t port, _jxsocket* pSocket);
// Closes the socket and zeroes s; 0 for a record without socket.
std::uint32_t QNetClose(_jxsocket* pSocket);
// Closes the descriptor and returns close()'s result; s is left unchanged.
int QNetCloseSocket(_jxsocket* pSocket);
void AbortSocket(_jxsocket* pSocket);
void ERROR_OUT(const char* message);
int DumpNetLog(_jxsocket* pSocket, int mode, int length);

// Sends small writes at once (an acknowledgement followed by a reply must
// not wait for the peer's delayed ACK). Done by every open; servers call it
// on accepted sockets (the framer's accepted-socket constructor does).
void QNetSetNoDelay(_jxsocket* pSocket);

// The time-out of every wait of the layer, in seconds (process-wide).
void QNetSetTimeout(int seconds);
int QNetGetTimeout();

// Streams ------------------------------------------------------------------------

// Exactly n bytes. 0, 1101 peer closed, 1104 n is 0, 1299 time-out, 4007 no
// socket, or the error number of the failed receive.
std::uint32_t QNetReadStream(_jxsocket* pSocket, void* buffer, std::uint32_t n);
// Exactly n bytes. 0, 1100 nothing accepted, 1103 n is 0, 1299, 4007, or the
// error number of the failed send.
std::uint32_t QNetWriteStream(_jxsocket* pSocket, const void* bytes, std::uint32_t n);

// Files ----------------------------------------------------------------------------

// Mode 1: ULONG 1, ULONG size, the bytes. 6003, 1005, 1002 or the write error.
std::uint32_t QNetSendFile(_jxsocket* pSocket, const char* path);
// Mode 2 (gzip chunks), falling back to mode 1 when compression fails.
std::uint32_t QNetSendFileWithCompress(_jxsocket* pSocket, const char* path);
// Mode 2; a file that already is gzip goes unchanged.
std::uint32_t QNetSendFileDontCareCompress(_jxsocket* pSocket, const char* path);
// Older form: ULONG size and the bytes, no mode word.
std::uint32_t QNetSendFileCompress(_jxsocket* pSocket, const char* path);
// No limit on the size of a received file.
constexpr std::uint64_t kQNetNoFileLimit = ~std::uint64_t{0};
// Times a sender may abort a file and start it again.
constexpr int kQNetMaxFileRestarts = 4;

// Receives one file in either mode into path (made with mode 0600 when it
// does not exist). 1000, 1003, 6012 (bad chunk length, or more restarts
// than kQNetMaxFileRestarts), 2111 (QZ_TOO_LARGE_PACKET) when the file
// passes ullMaxBytes (a plain file is refused before any of it is read; the
// rest of it is left unread on the socket), or the read error; the partial
// file is deleted on every failure.
std::uint32_t QNetRecvFile(_jxsocket* pSocket, const char* path, std::uint64_t ullMaxBytes = kQNetNoFileLimit);
// The mode-2 chunk loop into an open descriptor: 0, 6012, 1003 or the read error.
std::uint32_t _QNetRecvFileCompressMode(_jxsocket* pSocket, int fd);
std::uint32_t QNetRecvFileUncompress(_jxsocket* pSocket, const char* path);
// Receives into a temporary file and gunzips it into path (plain files pass
// through; path made with mode 0600); 6013 when that fails, 2111 when the
// file received, or what it unpacks to, passes ullMaxBytes.
std::uint32_t QNetRecvFileWithUnCompress(_jxsocket* pSocket, const char* path,
                                         std::uint64_t ullMaxBytes = kQNetNoFileLimit);
// Size of a file, 0 when it cannot be examined.
std::uint32_t MyFileLength(const char* path);
// gzip / gunzip between files: 6003, 6012 / 6013 (target removed), 0.
std::uint32_t QZCompressFile(const char* source, const char* target);
std::uint32_t QZUncompressFile(const char* source, const char* target);

// Errors and logs -----------------------------------------------------------------

// Prints the message of the current errno with the label and returns errno.
int SocketError(const char* label);
// Appends the message to "netmsg.log" in the current directory.
void DumpNetLog2(const char* message);

// One-shot data over TCP on port + 11 -----------------------------------------------

// Sends n bytes to host (local host name when null) on port + 11; 110 when
// the connection fails.
std::uint32_t QNetPutData(const char* host, std::uint32_t port, const void* bytes, std::uint16_t n);
// Accepts one connection on port + 11 and reads its data into buffer;
// *pCapacity in: buffer size, out: data length. 1105 when the data is longer.
std::uint32_t QNetGetData(std::uint32_t port, void* buffer, std::uint32_t* pCapacity);
