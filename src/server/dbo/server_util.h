// Small helpers shared by the engine, the folder service, the daemons and the
// table helpers: bounded and blank-padded copies, trimming, growable heap
// strings and arrays, hexadecimal text, temporary files and whole-file
// writes, the engine's debug and trace switches and its per-thread log.
//
// Results are 0 on success or a code of qzerrors.def; what the helpers
// allocate comes from VyMalloc and belongs to the caller (VyFree).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "common/net/named_pipe.h"
#include "common/runtime/qztypes.h"

// Engine debug switch: 1 while "_DEBUG_QZENG" exists in the program
// directory (as of the last uInitEngDBG), else 0. Engine code passes it as
// the level of its debug lines.
extern std::atomic<UWORD> g_uwEngDBG;
// Engine trace switch: 1 while "trace.err" exists in the program directory.
extern std::atomic<UWORD> g_uwTraceErr;

// Strings -------------------------------------------------------------------

// Copies at most uwSize - 1 characters and always terminates (uwSize 0
// writes nothing); returns the terminator's address (dest for uwSize 0).
char* qxlstrncpy(char* dest, const char* src, UWORD uwSize);
// A fixed-width field: uwLen blanks and a terminator, then the first
// min(uwLen, strlen) characters of the source over the blanks. szID holds
// uwLen + 1 bytes. 0.
std::uint32_t qxstrnbcpy(char* szID, const char* szSStr, UWORD uwLen);
// Removes trailing blanks (character 32) in place; a byte 161..253 starts a
// two-byte character whose second byte is kept with it.
void qxTrim(char* lpszBuffer);
// Removes every blank, tab and line feed in place.
void _sk_pack_string(char* szInOutBuf);
// Copies Str2 into Str1 with a-z raised (or A-Z lowered); Str1 may be Str2. 0.
std::uint32_t qxUpperChar(char* Str1, const char* Str2);
std::uint32_t qxLowerChar(char* Str1, const char* Str2);
// Appends szSrc to the growable heap string (*lppDest, *lpulLen); a null
// source changes nothing. 0, or 2000 with the string unchanged.
std::uint32_t qxStrcat(char** lppDest, ULONG* lpulLen, const char* szSrc);
// qxStrcat of each text up to a null argument; the first failure stops.
std::uint32_t qxStrcatEx(char** lppDest, ULONG* lpulLen, const char* szFirst, ...);
// 1 when the query occurs in the target, compared without regard to ASCII
// case and white space (each text at most 1023 characters); an empty query
// gives 1, a query of white space only 0.
int xjFindSubject(const char* szparamTgtSubject, const char* szparamQuySubject);
// The number as "%5d" in a buffer of the calling thread, overwritten by its
// next call.
const char* i2str(UWORD uwNumber);

// Arrays and numbers --------------------------------------------------------

// Grows the growable array (*lppArray, *lpulCount) of ulElementSize-byte
// elements by one zero-filled element. 0, or 2000 with array and count
// unchanged.
std::uint32_t qxPtrIncrement(ULONG ulElementSize, void** lppArray, ULONG* lpulCount);
// Appends ulSrcCount elements of lpSrc. 0, or 2000 with array and count
// unchanged; a null source or a count of 0 changes nothing.
std::uint32_t qxPtrCombine(ULONG ulElementSize, void** lppArray, ULONG* lpulCount, const void* lpSrc,
                           ULONG ulSrcCount);
// Sorts in increasing order.
void qxSortArrayOfULONG(ULONG* lpLong, ULONG ulCount);
// Order of two ULONG values for qsort: negative, 0 or positive.
int qxfnULONGCompare(const void* x, const void* y);
// The unsigned big-endian number of uwSize bytes (at most 8 are significant).
ULONG qxMakeNumber(const void* lpData, UWORD uwSize);
// Writes ulNo into len bytes, most significant first; higher bits that do
// not fit are dropped.
void qxConv10to256(void* lpBuffer, int len, ULONG ulNo);
// The months of year x inside the period (s_year, s_mon) .. (e_year, e_mon):
// first *w, last *z.
void xjGet_wz(UWORD x, UWORD s_year, UWORD s_mon, UWORD e_year, UWORD e_mon, UWORD* w, UWORD* z);
// The current time.
time_t qxGetTime();
// Two upper-case hexadecimal characters per byte, high half first, in a new
// terminated block; null and size 0 for no data. 0 or 2000. The size
// pointer may be null.
std::uint32_t uhexBinaryEncode(const void* pvData, ULONG ulSize, char** ppszEncodedString, ULONG* pulEncodedSize);
// The bytes of pairs of hexadecimal characters ('0'-'9', 'A'-'F'; an odd
// last character is ignored) in a new block; null and 0 for no data. 0 or 2000.
std::uint32_t uhexBinaryDecode(const char* pszData, ULONG ulSize, unsigned char** ppDecoded,
                               ULONG* pulDecodedSize);

// Files ---------------------------------------------------------------------

// A new server temporary file name with the prefix "_qzsut2" (257 bytes).
std::uint32_t qxGetTmpFileName(char* szFileName);
// Opens "<temp dir>/<prefix><supid><id>" (or "<prefix>0" without an id)
// read-write, creating; oFlag 1 appends, other values truncate; mode 0644.
// The name goes into szFileName (257 bytes) when given. The descriptor, or -1.
int qxOpenTmpFile(const char* szPrefix, const VY_ID* lpID, int oFlag, char* szFileName);
// 0 when every byte was written, else 1003.
std::uint32_t qxWriteToFile(int hFile, const void* lpData, ULONG ulSize);
// 0 when exactly ulSize bytes were read, else 1002.
std::uint32_t qxReadFromFile(int hFile, void* lpData, ULONG ulSize);
// Closes the descriptor; the result of close.
int qxCloseTmpFile(int Handle);
// Writes the bytes to the path (directories created), gzip-compressed when
// uwCompress is not 0. 0, 1000, 1003 or the compression's code.
std::uint32_t qxWriteToFileByName(const char* szPathName, const void* lpData, ULONG ulSize, UWORD uwCompress);
// Deletes the file: the result of unlink (0 or -1); nothing is deleted, and
// 0 returned, while "notdeltmp.dbg" existed in the working directory at the
// process's first call.
int uUnlink(const char* szFileName);
// The first entry of the host database: its name into szServerName and its
// first IPv4 address "%u.%u.%u.%u" into szServerAddr (each 257 bytes, either
// may be null). 0, or 1 when there is none.
std::uint32_t qxGetMyServerName(char* szServerName, char* szServerAddr);

// Switches, logs and reports -----------------------------------------------

// Sets g_uwTraceErr and g_uwEngDBG by whether "trace.err" and
// "_DEBUG_QZENG" exist in the program directory.
void uInitEngDBG();
// Does nothing.
void uInitTraceErr();
// "<dir>/Engine<pid>_<tid>.log" into the buffer (257 bytes) when server.ini
// [System] THREAD_LOG_DIR is set; otherwise the buffer is left as it is. 0.
std::uint32_t GetLiveLogFileName(char* pszLogFileName);
// 1 when server.ini [System] THREAD_LOG_DIR is set, else 0.
int IsThreadLoggingTurnedOn();
// Appends the local time and the message to the thread's engine log; 0
// without one, 1001 when it cannot be opened.
std::uint32_t SaveCallStack(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
// Prints a framed report of a failed call to standard output.
void uDisplayErrorCode(const char* szStr1, std::uint32_t ErrCode, const char* szStr2, const char* szFileName,
                       UWORD uwLine);
