/*
 * Collects the small services the server code leans on: bounded and blank-padded string copies,
 * growing arrays, hexadecimal text, temporary and compressed files, the host's name, debug
 * switches and per-thread logs. Growing buffers come from VyMalloc and VyRealloc and pass to the
 * caller, with the caller's pointer and count changed only once the allocation has succeeded. The
 * debug switches are refreshed by uInitEngDBG, while the log directory and the keep-files switch
 * are read once per process and then stay fixed.
 */
#include "server/dbo/server_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

// Atomic, so that uInitEngDBG can store new values while other threads read them.
std::atomic<UWORD> g_uwEngDBG{0};
std::atomic<UWORD> g_uwTraceErr{0};

namespace {

// The caller passes its own file and line, so the log names the place where the allocation failed.
void LogNoMemory(const char* file, int line) {
  xERR(file, line, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
}

// True for anything stat can reach, directories included; an error of any kind counts as absent.
bool FileExists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

// server.ini [System] THREAD_LOG_DIR, read once.
const std::string& ThreadLogDir() {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [] {
    char buf[257] = "";
    jzGetPrivateProfileString("System", "THREAD_LOG_DIR", "", buf, sizeof buf, GetServerIniPath());
    // Trailing slashes go because GetLiveLogFileName adds its own; a lone "/" is kept, since an
    // empty text means that logging is off.
    dir = buf;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  });
  return dir;
}

// Only the low four bits count, so a caller can pass a whole byte to get its second digit.
char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

unsigned char HexValue(char c) {
  const int code = static_cast<unsigned char>(c);
  // '0'..'9' are codes 48..57 and give 0..9; 'A'..'F' are 65..70 and give 10..15.
  return static_cast<unsigned char>(code <= 64 ? code - 48 : code - 55);
}

}  // namespace

// Strings -------------------------------------------------------------------

char* qxlstrncpy(char* dest, const char* src, UWORD uwSize) {
  // uwSize counts the terminator, and at 0 not even that is written. With size 4, "abcdef" becomes
  // "abc" and the result is dest + 3, the place of the terminator, where a caller can go on
  // appending.
  if (uwSize == 0) return dest;
  size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < uwSize && src[n] != '\0') {
      dest[n] = src[n];
      ++n;
    }
  }
  dest[n] = '\0';
  return dest + n;
}

// Makes a fixed-width field: with uwLen 5, "ab" becomes "ab" and three blanks, and a longer text
// is cut. szID needs uwLen + 1 bytes, and a null source gives all blanks.
std::uint32_t qxstrnbcpy(char* szID, const char* szSStr, UWORD uwLen) {
  std::memset(szID, ' ', uwLen);
  szID[uwLen] = '\0';
  if (szSStr != nullptr) {
    const size_t n = std::min<size_t>(uwLen, std::strlen(szSStr));
    std::memcpy(szID, szSStr, n);
  }
  return 0;
}

// Removes blanks at the end only; leading and inner ones stay, so "a b  " becomes "a b".
void qxTrim(char* lpszBuffer) {
  if (lpszBuffer == nullptr) return;
  // The end of the last character that is not a blank.
  char* keep = lpszBuffer;
  for (char* p = lpszBuffer; *p != '\0';) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // A byte in this range forms one character with the byte after it, so a second byte is never
    // judged as a blank. The test of p[1] keeps a lone lead byte at the end from carrying the walk
    // past the terminator.
    if (c >= 161 && c <= 253 && p[1] != '\0') {
      p += 2;
      keep = p;
    } else {
      ++p;
      if (c != ' ') keep = p;
    }
  }
  *keep = '\0';
}

// Removes blanks, tabs and newlines everywhere. It works in place because the write position never
// gets ahead of the read position.
void _sk_pack_string(char* szInOutBuf) {
  if (szInOutBuf == nullptr) return;
  char* out = szInOutBuf;
  for (const char* p = szInOutBuf; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n') *out++ = *p;
  }
  *out = '\0';
}

namespace {

// Copies Str2 into Str1 with the ASCII letters from..from+25 turned into
// those from to on; other bytes stay as they are.
std::uint32_t CopyShifted(char* Str1, const char* Str2, char from, char to) {
  // Each byte is read before its place is written, so both arguments may be the same buffer, as in
  // xjFindSubject.
  size_t i = 0;
  for (; Str2[i] != '\0'; ++i) {
    const char c = Str2[i];
    Str1[i] = (c >= from && c <= from + 25) ? static_cast<char>(c - from + to) : c;
  }
  Str1[i] = '\0';
  return 0;
}

}  // namespace

std::uint32_t qxUpperChar(char* Str1, const char* Str2) { return CopyShifted(Str1, Str2, 'a', 'A'); }

std::uint32_t qxLowerChar(char* Str1, const char* Str2) { return CopyShifted(Str1, Str2, 'A', 'a'); }

// Appends to a text that grows on the heap. *lpulLen is its length without the terminator and must
// match *lppDest; it is ignored while *lppDest is null. On failure both stay as they were, so the
// old text is still the caller's to free.
std::uint32_t qxStrcat(char** lppDest, ULONG* lpulLen, const char* szSrc) {
  if (szSrc == nullptr) return 0;
  const ULONG add = static_cast<ULONG>(std::strlen(szSrc));
  if (*lppDest == nullptr) {
    char* block = static_cast<char*>(VyMalloc(add + 1));
    if (block == nullptr) {
      LogNoMemory(__FILE__, __LINE__);
      return QZ_INSUFFICIENT_MEMORY;
    }
    std::memcpy(block, szSrc, add + 1);
    *lppDest = block;
    *lpulLen = add;
    return 0;
  }
  char* block = static_cast<char*>(VyRealloc(*lppDest, *lpulLen, add + 1));
  if (block == nullptr) {
    LogNoMemory(__FILE__, __LINE__);
    return QZ_INSUFFICIENT_MEMORY;
  }
  // Starts at the old terminator and copies the new one along: length 3 plus "de" writes bytes 3
  // to 5 and leaves length 5.
  std::memcpy(block + *lpulLen, szSrc, add + 1);
  *lppDest = block;
  *lpulLen += add;
  return 0;
}

// The argument list must end with a null char pointer, which is what stops the loop. After a
// failure the pieces already appended remain.
std::uint32_t qxStrcatEx(char** lppDest, ULONG* lpulLen, const char* szFirst, ...) {
  va_list ap;
  va_start(ap, szFirst);
  std::uint32_t rc = 0;
  for (const char* s = szFirst; s != nullptr; s = va_arg(ap, const char*)) {
    rc = qxStrcat(lppDest, lpulLen, s);
    if (rc) break;
  }
  va_end(ap);
  return rc;
}

// Tells whether the query occurs in the target, ignoring ASCII case and all blanks, tabs and
// newlines: "b C" is found in "abcd". Both texts are compared by their first 1023 bytes only.
int xjFindSubject(const char* szparamTgtSubject, const char* szparamQuySubject) {
  if (szparamQuySubject == nullptr || szparamQuySubject[0] == '\0') return 1;
  char target[1024];
  char query[1024];
  qxlstrncpy(target, szparamTgtSubject != nullptr ? szparamTgtSubject : "", sizeof target);
  qxlstrncpy(query, szparamQuySubject, sizeof query);
  for (char* s : {target, query}) {
    qxTrim(s);
    qxUpperChar(s, s);
    _sk_pack_string(s);
  }
  // A query that was given but holds nothing except white space matches nothing, unlike a null or
  // empty one, which matches everything.
  if (query[0] == '\0') return 0;
  return std::strstr(target, query) != nullptr ? 1 : 0;
}

// Right-aligned to five places, so 42 has three blanks before it. The buffer belongs to the thread
// and its next call overwrites it, so two results can't be used in one expression.
const char* i2str(UWORD uwNumber) {
  thread_local char buf[16];
  std::snprintf(buf, sizeof buf, "%5d", static_cast<int>(uwNumber));
  return buf;
}

// Arrays and numbers --------------------------------------------------------

std::uint32_t qxPtrIncrement(ULONG ulElementSize, void** lppArray, ULONG* lpulCount) {
  void* block = *lppArray == nullptr ? VyMalloc(ulElementSize)
                                     : VyRealloc(*lppArray, *lpulCount * ulElementSize, ulElementSize);
  if (block == nullptr) {
    LogNoMemory(__FILE__, __LINE__);
    return QZ_INSUFFICIENT_MEMORY;
  }
  const ULONG old = *lppArray == nullptr ? 0 : *lpulCount;
  // The new element starts zero-filled, like a fresh VyMalloc block.
  std::memset(static_cast<char*>(block) + old * ulElementSize, 0, ulElementSize);
  *lpulCount = old + 1;
  *lppArray = block;
  return 0;
}

std::uint32_t qxPtrCombine(ULONG ulElementSize, void** lppArray, ULONG* lpulCount, const void* lpSrc,
                           ULONG ulSrcCount) {
  if (lpSrc == nullptr || ulSrcCount == 0) return 0;
  // As in qxPtrIncrement, the count of a null array is taken as 0, whatever it holds.
  const ULONG old = *lppArray == nullptr ? 0 : *lpulCount;
  void* block = *lppArray == nullptr ? VyMalloc(ulSrcCount * ulElementSize)
                                     : VyRealloc(*lppArray, old * ulElementSize, ulSrcCount * ulElementSize);
  if (block == nullptr) {
    LogNoMemory(__FILE__, __LINE__);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memcpy(static_cast<char*>(block) + old * ulElementSize, lpSrc, ulSrcCount * ulElementSize);
  *lppArray = block;
  *lpulCount = old + ulSrcCount;
  return 0;
}

int qxfnULONGCompare(const void* x, const void* y) {
  // Compares instead of subtracting, since an unsigned difference squeezed into an int could have
  // the wrong sign.
  const ULONG a = *static_cast<const ULONG*>(x);
  const ULONG b = *static_cast<const ULONG*>(y);
  return a < b ? -1 : (a > b ? 1 : 0);
}

void qxSortArrayOfULONG(ULONG* lpLong, ULONG ulCount) {
  if (lpLong != nullptr && ulCount > 1) std::qsort(lpLong, ulCount, sizeof(ULONG), qxfnULONGCompare);
}

ULONG qxMakeNumber(const void* lpData, UWORD uwSize) {
  return static_cast<ULONG>(QZGetBEN(lpData, uwSize));
}

void qxConv10to256(void* lpBuffer, int len, ULONG ulNo) { QZPutBEN(lpBuffer, len, ulNo); }

// Gives the first and last month that year x has within a span of months. For 2023/11 to 2025/2
// the results are 11 and 12 for 2023, 1 and 12 for 2024, and 1 and 2 for 2025.
void xjGet_wz(UWORD x, UWORD s_year, UWORD s_mon, UWORD e_year, UWORD e_mon, UWORD* w, UWORD* z) {
  *w = x == s_year ? s_mon : 1;
  *z = x == e_year ? e_mon : 12;
}

time_t qxGetTime() { return std::time(nullptr); }

std::uint32_t uhexBinaryEncode(const void* pvData, ULONG ulSize, char** ppszEncodedString, ULONG* pulEncodedSize) {
  *ppszEncodedString = nullptr;
  if (pulEncodedSize != nullptr) *pulEncodedSize = 0;
  if (pvData == nullptr || ulSize == 0) return 0;
  // Two digits per byte and the terminator, which the reported size leaves out.
  char* out = static_cast<char*>(VyMalloc(2 * ulSize + 1));
  if (out == nullptr) {
    LogNoMemory(__FILE__, __LINE__);
    return QZ_INSUFFICIENT_MEMORY;
  }
  // Unsigned bytes keep the shift from bringing in sign bits; 0x9C gives '9' and then 'C'.
  const unsigned char* in = static_cast<const unsigned char*>(pvData);
  for (ULONG i = 0; i < ulSize; ++i) {
    out[2 * i] = HexDigit(in[i] >> 4);
    out[2 * i + 1] = HexDigit(in[i]);
  }
  out[2 * ulSize] = '\0';
  *ppszEncodedString = out;
  if (pulEncodedSize != nullptr) *pulEncodedSize = 2 * ulSize;
  return 0;
}

std::uint32_t uhexBinaryDecode(const char* pszData, ULONG ulSize, unsigned char** ppDecoded, ULONG* pulDecodedSize) {
  *ppDecoded = nullptr;
  if (pulDecodedSize != nullptr) *pulDecodedSize = 0;
  if (pszData == nullptr || ulSize / 2 == 0) return 0;
  // An odd last digit is dropped, so five digits give two bytes. The result is plain bytes without
  // a terminator.
  const ULONG n = ulSize / 2;
  unsigned char* out = static_cast<unsigned char*>(VyMalloc(n));
  if (out == nullptr) {
    LogNoMemory(__FILE__, __LINE__);
    return QZ_INSUFFICIENT_MEMORY;
  }
  for (ULONG i = 0; i < n; ++i) {
    // "4F" gives (4 << 4) + 15 = 79.
    out[i] = static_cast<unsigned char>((HexValue(pszData[2 * i]) << 4) + HexValue(pszData[2 * i + 1]));
  }
  *ppDecoded = out;
  if (pulDecodedSize != nullptr) *pulDecodedSize = n;
  return 0;
}

// Files ---------------------------------------------------------------------

std::uint32_t qxGetTmpFileName(char* szFileName) { return GetServerTempFileName("_qzsut2", szFileName); }

// Opens a file whose name is the same for the same prefix and ID, so a later call can find it
// again: oFlag 1 goes on at its end, any other value empties it. szFileName, when given, needs
// QZ_TEMP_NAME_SIZE bytes and is filled only on success.
int qxOpenTmpFile(const char* szPrefix, const VY_ID* lpID, int oFlag, char* szFileName) {
  char dir[QZ_TEMP_NAME_SIZE] = "";
  GetServerTempPath(dir);
  sk_mkdir(dir, 0755);
  char name[QZ_TEMP_NAME_SIZE];
  const char* prefix = szPrefix != nullptr ? szPrefix : "";
  int n;
  if (lpID != nullptr) {
    n = std::snprintf(name, sizeof name, "%s%c%s%lu%lu", dir, '/', prefix, static_cast<ULONG>(lpID->ulSupID),
                      static_cast<ULONG>(lpID->ulID));
  } else {
    n = std::snprintf(name, sizeof name, "%s%c%s0", dir, '/', prefix);
  }
  // A name cut short could belong to another file, so it is refused before anything is opened.
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return -1;
  const int flags = O_RDWR | O_CREAT | (oFlag == 1 ? O_APPEND : O_TRUNC);
  const int fd = ::open(name, flags, 0644);
  if (fd >= 0 && szFileName != nullptr) qxlstrncpy(szFileName, name, static_cast<UWORD>(QZ_TEMP_NAME_SIZE));
  return fd;
}

std::uint32_t qxWriteToFile(int hFile, const void* lpData, ULONG ulSize) {
  return QZWriteFull(hFile, lpData, ulSize) ? 0u : static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE);
}

// Succeeds only when all ulSize bytes arrive. A short read is continued and an interrupted one
// repeated, while the end of the file before that point counts as an error.
std::uint32_t qxReadFromFile(int hFile, void* lpData, ULONG ulSize) {
  char* p = static_cast<char*>(lpData);
  ULONG done = 0;
  while (done < ulSize) {
    const ssize_t n = ::read(hFile, p + done, ulSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return QZ_CANNOT_READ_FILE;
    done += static_cast<ULONG>(n);
  }
  return 0;
}

int qxCloseTmpFile(int Handle) { return ::close(Handle); }

// Without compression the data goes straight to szPathName. With it, the plain data goes to a
// temporary file first, because file_compress works from one path to another.
std::uint32_t qxWriteToFileByName(const char* szPathName, const void* lpData, ULONG ulSize, UWORD uwCompress) {
  char target[QZ_TEMP_NAME_SIZE] = "";
  const char* path = szPathName;
  if (uwCompress) {
    qxGetTmpFileName(target);
    path = target;
  } else {
    PreMakeDir(szPathName);
  }
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_CREATE_FILE, "QZ_CANNOT_CREATE_FILE");
    return QZ_CANNOT_CREATE_FILE;
  }
  // The descriptor is closed before the result is looked at, so it is released on both paths and
  // the file is no longer open when file_compress reads it.
  std::uint32_t rc = qxWriteToFile(fd, lpData, ulSize);
  ::close(fd);
  if (rc) {
    // Only the temporary file is removed; a partly written target of the plain case stays.
    if (uwCompress) uUnlink(target);
    return rc;
  }
  if (uwCompress) {
    PreMakeDir(szPathName);
    rc = file_compress(target, szPathName);
    uUnlink(target);
    if (rc) xERR(__FILE__, __LINE__, "file_compress() = %d\n", static_cast<int>(rc));
  }
  return rc;
}

int uUnlink(const char* szFileName) {
  static std::once_flag once;
  static bool keep = false;
  // The name is relative, so the file is looked for in the working directory at the first call.
  // While the switch is on, calls report success and the files stay for inspection.
  std::call_once(once, [] { keep = FileExists("notdeltmp.dbg"); });
  if (keep) return 0;
  return ::unlink(szFileName);
}

// Reports the first entry of the host database. Each output may be null and otherwise needs 257
// bytes; the result is 1 when no entry can be read.
std::uint32_t qxGetMyServerName(char* szServerName, char* szServerAddr) {
  // The host database keeps one read position per process.
  static std::mutex hostMutex;
  std::lock_guard<std::mutex> lock(hostMutex);
  ::sethostent(0);
  struct hostent entry;
  struct hostent* result = nullptr;
  char buf[4096];
  int herr = 0;
  const int rc = ::gethostent_r(&entry, buf, sizeof buf, &result, &herr);
  std::uint32_t out = 1;
  if (rc == 0 && result != nullptr) {
    // The entry's pointers lead into buf, so the texts must be copied out before returning.
    if (szServerName != nullptr) qxlstrncpy(szServerName, result->h_name, 257);
    // An entry that is not IPv4 leaves szServerAddr as it was, and the call still returns 0.
    if (szServerAddr != nullptr && result->h_addrtype == AF_INET && result->h_addr_list[0] != nullptr) {
      const unsigned char* a = reinterpret_cast<const unsigned char*>(result->h_addr_list[0]);
      std::snprintf(szServerAddr, 257, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    }
    out = 0;
  }
  ::endhostent();
  return out;
}

// Switches, logs and reports -----------------------------------------------

// Runs at every command: each switch file is looked for at each call.
void uInitEngDBG() {
  g_uwTraceErr = GetDebugFlag("trace.err") != 0 ? 1 : 0;
  // Both switches are reduced to 1 or 0 whatever GetDebugFlag returns.
  g_uwEngDBG = GetDebugFlag("_DEBUG_QZENG") != 0 ? 1 : 0;
}

void uInitTraceErr() {}

std::uint32_t GetLiveLogFileName(char* pszLogFileName) {
  const std::string& dir = ThreadLogDir();
  // Without a directory the buffer is not touched, so the caller has to empty it first, as
  // SaveCallStack does. Process and thread numbers in the name keep threads from writing into each
  // other's file.
  if (!dir.empty()) {
    std::snprintf(pszLogFileName, 257, "%s%cEngine%lu_%lu.log", dir.c_str(), '/', static_cast<ULONG>(::getpid()),
                  static_cast<ULONG>(::pthread_self()));
  }
  return 0;
}

int IsThreadLoggingTurnedOn() { return ThreadLogDir().empty() ? 0 : 1; }

std::uint32_t SaveCallStack(const char* pszFormat, ...) {
  char name[257] = "";
  GetLiveLogFileName(name);
  if (name[0] == '\0') return 0;
  // Opened for appending and closed again at each call, so earlier entries stay and no handle is
  // kept per thread.
  FILE* fp = std::fopen(name, "a");
  if (fp == nullptr) return QZ_CANNOT_OPEN_FILE;
  const time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  std::fprintf(fp, "%04d-%02d-%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
               t.tm_sec);
  va_list ap;
  va_start(ap, pszFormat);
  std::vfprintf(fp, pszFormat, ap);
  va_end(ap);
  std::fclose(fp);
  return 0;
}

void uDisplayErrorCode(const char* szStr1, std::uint32_t ErrCode, const char* szStr2, const char* szFileName,
                       UWORD uwLine) {
  std::printf("****************************\n");
  std::printf(" In Function : %s [%s(%d)]\n", szStr1 != nullptr ? szStr1 : "", szFileName != nullptr ? szFileName : "",
              static_cast<int>(uwLine));
  std::printf(" errCode = %d\n", static_cast<int>(ErrCode));
  std::printf(" Msg     = %s\n", szStr2 != nullptr ? szStr2 : "");
  std::printf("****************************\n");
  // Output to a pipe or file is buffered, and flushing brings the report out even if the process
  // ends abnormally soon after.
  std::fflush(stdout);
}
