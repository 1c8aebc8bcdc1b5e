/*
 * Gives the client its shared helpers: reading attributes out of a session text, moving XML
 * between memory and files, building small lists, and running queries whose result arrives in a
 * file. GetSessionInfo reads through CQZSACookie and then checks the named server against the list
 * that SASetAllowedServers installs, the one piece of state shared between threads here. The
 * GetQueryResult functions chain a call that fills a file with ReadXMLFromFile, which loads and
 * deletes it. Buffers handed out through a pointer argument come from VyMalloc and pass to the
 * caller. Exceptions are turned into error codes in the functions that catch them, so a caller has
 * to look at the return value.
 */
#include "client/sa_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzutcdatetime.h"
#include "common/runtime/qzutf8.h"
#include "common/runtime/string_crypt.h"

namespace {

// The servers the host allows, "address:port" each; empty allows all.
std::mutex g_allowedMutex;
std::vector<std::string> g_allowed;

bool Allowed(const char* address, long port) {
  std::lock_guard<std::mutex> lock(g_allowedMutex);
  if (g_allowed.empty()) return true;
  const std::string want = std::string(address) + ":" + std::to_string(port);
  for (const std::string& a : g_allowed)
    if (a == want) return true;
  return false;
}

// The characters that can belong to an attribute name; GetValue uses this to tell a whole name
// from the tail of a longer one.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '.';
}

}  // namespace

void CQZSACookie::SetString(const char* s) {
  // A null leaves the cookie as it was; one that never received a text stays unheld, and GetValue
  // then answers 1.
  if (s == nullptr) return;
  m_szString = s;
  m_bHeld = true;
}

// Returns 1 when the attribute is absent and E_INVALIDSESSIONINFO when its value does not fit.
// GetSessionInfo relies on the difference: the first is tolerated, the second ends the call.
// pValue is written only on success.
std::uint32_t CQZSACookie::GetValue(const char* pKey, char* pValue, ULONG ulSize) const {
  if (!m_bHeld || pKey == nullptr || *pKey == '\0' || pValue == nullptr) return 1;
  const std::string& t = m_szString;
  const std::size_t keyLen = std::strlen(pKey);
  // A rejected match moves the search on by one character. Looking for IP in SHIP="a" IP="b", the
  // first hit follows an H and is skipped, and the second yields b.
  for (std::size_t at = t.find(pKey); at != std::string::npos; at = t.find(pKey, at + 1)) {
    // The whole attribute name: not part of a longer name, followed by '='
    // (blanks allowed around it) and a double quote.
    if (at > 0 && IsNameChar(t[at - 1])) continue;
    std::size_t p = at + keyLen;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    // This also rejects a longer name that merely begins with the key: for KEY in KEYS="x", the
    // next character is S, not an equals sign.
    if (p >= t.size() || t[p] != '=') continue;
    ++p;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    if (p >= t.size() || t[p] != '"') continue;
    const std::size_t open = p + 1;
    const std::size_t close = t.find('"', open);
    if (close == std::string::npos) return 1;
    const std::size_t n = close - open;
    // A value as long as the buffer is refused because the terminator needs a byte: a size of 51
    // takes at most 50 characters. Nothing is ever cut short.
    if (n >= ulSize) return E_INVALIDSESSIONINFO;
    std::memcpy(pValue, t.data() + open, n);
    pValue[n] = '\0';
    return 0;
  }
  return 1;
}

// A null output pointer skips that field. The buffer sizes are fixed by the table below, not
// passed in, so a caller must supply at least 51, 11, 11, 256 and 16 bytes for key, user, server,
// address and encoding.
std::uint32_t CSAUtil::GetSessionInfo(const char* szSessionInfoXML, char* pszKey, char* pszUserID,
                                      char* pszServerID, char* pszServerIP, long* plPort, bool* pfMime,
                                      char* pszEncoding) {
  if (szSessionInfoXML == nullptr || *szSessionInfoXML == '\0') return E_INVALIDSESSIONINFO;
  try {
    CQZSACookie cookie;
    cookie.SetString(szSessionInfoXML);
    struct Field {
      const char* name;
      char* out;
      ULONG size;
    } fields[] = {{"KEY", pszKey, 51},
                  {"USERID", pszUserID, 11},
                  {"SERVERID", pszServerID, 11},
                  {"IP", pszServerIP, 256},
                  {"ENCODING", pszEncoding, 16}};
    for (const Field& f : fields) {
      if (f.out == nullptr) continue;
      // Only an overlong value fails here. A missing attribute leaves the caller's buffer
      // untouched, so the caller has to set it to an empty string beforehand.
      if (cookie.GetValue(f.name, f.out, f.size) == E_INVALIDSESSIONINFO) return E_INVALIDSESSIONINFO;
    }
    char text[128] = "";
    long port = 0;
    // A missing PORT leaves 0, and so does one that does not start with a number.
    if (cookie.GetValue("PORT", text, sizeof text) == 0) port = std::strtol(text, nullptr, 10);
    if (plPort != nullptr) *plPort = port;
    if (pfMime != nullptr) {
      text[0] = '\0';
      cookie.GetValue("RCOMPRESS", text, sizeof text);
      *pfMime = strcasecmp(text, "TRUE") == 0;
    }
    // A text naming a server the host has not allowed is refused before
    // anything connects.
    char ip[256] = "";
    // The address is read again into a local buffer because pszServerIP may be null. The check
    // comes after the outputs have been filled, so they count only when the function returns 0.
    if (cookie.GetValue("IP", ip, sizeof ip) == E_INVALIDSESSIONINFO) return E_INVALIDSESSIONINFO;
    if (!Allowed(ip, port)) return E_INVALIDSESSIONINFO;
    return 0;
  } catch (const std::bad_alloc&) {
    return E_INSUFFICIENTMEMORY;
  } catch (...) {
    return E_SA_EXCEPTION;
  }
}

// szFilePath is an output: it receives the generated name, and the file then belongs to the
// caller. A null string produces an empty file.
std::uint32_t CSAUtil::SaveXML(const char* szString, char* szFilePath) {
  if (szFilePath == nullptr) return E_INVALIDARGUMENT;
  try {
    std::uint32_t rc = GetClientTempFileName("_qzsautil1", nullptr, szFilePath);
    if (rc != 0) return QZ_CANNOT_CREATE_FILE;
    // O_NOFOLLOW makes the open fail if a symbolic link stands at the generated name, so nothing
    // is written through it.
    int fd = ::open(szFilePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return QZ_CANNOT_CREATE_FILE;
    const std::size_t n = szString != nullptr ? std::strlen(szString) : 0;
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop goes on from what is done. A failure
    // removes the partial file.
    while (done < n) {
      ssize_t w = ::write(fd, szString + done, n - done);
      if (w <= 0) {
        ::close(fd);
        ::unlink(szFilePath);
        return QZ_CANNOT_CREATE_FILE;
      }
      done += static_cast<std::size_t>(w);
    }
    ::close(fd);
    return 0;
  } catch (...) {
    return E_SA_EXCEPTION;
  }
}

// On success the caller owns the buffer in ppszXML; on an error it is left as it was. An empty
// file counts as an error, E_INVALIDFILESIZE.
std::uint32_t CSAUtil::ReadXMLFromFile(const char* szXMLFilePath, char** ppszXML, bool fIsDelete) {
  if (szXMLFilePath == nullptr || *szXMLFilePath == '\0') return E_INVALIDFILENAME;
  if (ppszXML == nullptr) return E_INVALIDARGUMENT;
  try {
    struct stat st {};
    if (::stat(szXMLFilePath, &st) != 0) return E_FILENOTFOUND;
    std::uint32_t rc = 0;
    int fd = ::open(szXMLFilePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      rc = E_FILEOPENERROR;
    } else {
      struct stat fst {};
      // Type and size are taken from the open descriptor, so they describe the very file being
      // read even if the name has been given to another one since the stat above.
      if (::fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
        rc = E_FILEOPENERROR;
      } else if (fst.st_size == 0) {
        rc = E_INVALIDFILESIZE;
      } else {
        const std::size_t size = static_cast<std::size_t>(fst.st_size);
        char* buf = static_cast<char*>(VyMalloc(static_cast<ULONG>(size + 5)));
        if (buf == nullptr) {
          rc = E_INSUFFICIENTMEMORY;
        } else {
          // The zeroed bytes past the content terminate the text, also when the read loop stops
          // early.
          std::memset(buf, 0, size + 5);
          std::size_t done = 0;
          while (done < size) {
            ssize_t r = ::read(fd, buf + done, size - done);
            if (r <= 0) break;
            done += static_cast<std::size_t>(r);
          }
          *ppszXML = buf;
        }
      }
      ::close(fd);
    }
    // Deletion does not depend on the result: a file that could not be opened or read is removed
    // too, so a temporary result does not stay behind.
    if (fIsDelete) ::unlink(szXMLFilePath);
    return rc;
  } catch (...) {
    return E_SA_EXCEPTION;
  }
}

long CSAUtil::GetDelimiter(const char* szString, char Delimiter) {
  long n = 0;
  for (const char* p = szString; p != nullptr && *p != '\0'; ++p) n += *p == Delimiter ? 1 : 0;
  return n;
}

// Changes the path in place and returns its length, not the number of replacements: "a\b" becomes
// "a/b" and gives 3.
long CSAUtil::ReplacePATHSEP(char* pszFilePath) {
  if (pszFilePath == nullptr) return 0;
  long n = 0;
  for (char* p = pszFilePath; *p != '\0'; ++p, ++n)
    if (*p == '\\') *p = '/';
  return n;
}

// Returns the length without the terminator. A result of 0 has two meanings for the destination:
// an empty or null source leaves it unchanged, while a failed allocation sets it to null.
long CSAUtil::SAStrCpy(char** pszDestination, const char* szSource) {
  if (pszDestination == nullptr || szSource == nullptr || *szSource == '\0') return 0;
  const std::size_t n = std::strlen(szSource);
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (p == nullptr) {
    SA_ERR("Out of memory\n");
    *pszDestination = nullptr;
    return 0;
  }
  std::memcpy(p, szSource, n + 1);
  *pszDestination = p;
  return static_cast<long>(n);
}

// Grows a list by one item and returns a new block; lIndex is the new item count, starting at 1.
// The old list is freed only on success. After a null return it still belongs to the caller, who
// must therefore not overwrite the old pointer before testing the result.
void* CSAUtil::CopyItem2List(long lIndex, const void* pData, long lSize, void* pList) {
  if (lIndex <= 0 || lSize <= 0) return nullptr;
  const std::size_t size = static_cast<std::size_t>(lSize);
  char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(static_cast<std::size_t>(lIndex) * size)));
  if (out == nullptr) {
    SA_LOGErr("%s(%d): ERR> CSAUtil::CopyItem2List out of memory\n", QZSourceName(__FILE__), __LINE__);
    return nullptr;
  }
  // With lIndex 3 and lSize 256, the two old items fill bytes 0 to 511 and the new one starts at
  // offset 512.
  if (pList != nullptr && lIndex > 1) std::memcpy(out, pList, static_cast<std::size_t>(lIndex - 1) * size);
  if (pData != nullptr) std::memcpy(out + static_cast<std::size_t>(lIndex - 1) * size, pData, size);
  VyFree(pList);
  return out;
}

std::uint32_t CSAUtil::MakeNewIDXML(unsigned long ulCount, const VY_DUAL_IDSTR* pDualIDStr, char** pszNewID) {
  if (pDualIDStr == nullptr && ulCount > 0) return 0;
  if (pszNewID == nullptr) return 0;
  // An entry takes at most 40 characters, 20 of them for the two ids, so 128 each is ample. The
  // extra 20 bytes hold the opening and closing tags, 17 characters, and the terminator, which is
  // all that a count of 0 needs. Longer markup in the loop has to stay within this.
  const std::size_t size = ulCount * 128 + 20;
  char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(size)));
  if (out == nullptr) {
    SA_LOGErr("%s(%d): ERR> CSAUtil::MakeNewIDXML out of memory\n", QZSourceName(__FILE__), __LINE__);
    return E_INSUFFICIENTMEMORY;
  }
  std::size_t at = static_cast<std::size_t>(std::snprintf(out, size, "<IDLIST>"));
  for (unsigned long i = 0; i < ulCount && at < size; ++i) {
    char oldID[11], newID[11];
    // The precision stops reading after 10 characters, so an id field that is filled completely
    // needs no terminator of its own.
    std::snprintf(oldID, sizeof oldID, "%.*s", 10, pDualIDStr[i].szOldID);
    std::snprintf(newID, sizeof newID, "%.*s", 10, pDualIDStr[i].szNewID);
    at += static_cast<std::size_t>(std::snprintf(out + at, size - at, "\t<ID OLD=\"%s\" NEW=\"%s\"/>", oldID, newID));
  }
  if (at < size) std::snprintf(out + at, size - at, "</IDLIST>");
  *pszNewID = out;
  return 0;
}

std::uint32_t CSAUtil::TransUTF8ToChar(const char* pszFromUTF8, char** ppszToChar) {
  if (pszFromUTF8 == nullptr || *pszFromUTF8 == '\0' || ppszToChar == nullptr) return E_INVALIDARGUMENT;
  try {
    UWORD* wide = nullptr;
    if (UTF8ToUni(pszFromUTF8, &wide) != 0 || wide == nullptr) {
      VyFree(wide);
      return 3000;
    }
    // The local code page is UTF-8: the text goes back from UTF-16, three
    // bytes at most a unit.
    const ULONG units = UniLength(wide);
    // Three bytes a unit is enough for surrogate pairs as well: a pair is two units, allowing 6
    // bytes, and takes 4 in UTF-8. The added byte is for the terminator.
    const ULONG size = units * 3 + 1;
    char* out = static_cast<char*>(VyMalloc(size));
    if (out == nullptr) {
      VyFree(wide);
      return E_INSUFFICIENTMEMORY;
    }
    UniToUTF8Buf(wide, out, size);
    VyFree(wide);
    *ppszToChar = out;
    return 0;
  } catch (...) {
    return E_SA_EXCEPTION;
  }
}

// Returns one block of SA_PATH_ENTRY bytes for each path. When no path is found the result is
// still 0 and both outputs stay untouched, so the caller must set them to null and 0 first.
std::uint32_t CSAUtil::GetFilePaths(const char* szFilePathXML, char** pszPathArray, long* plCount) {
  if (szFilePathXML == nullptr || pszPathArray == nullptr || plCount == nullptr) return E_INSUFFICIENTMEMORY;
  try {
    std::vector<std::string> paths;
    // This is a text scan, not an XML parse: after each "PATH" the next quoted string is taken as
    // the value, and empty values are dropped.
    for (const char* p = std::strstr(szFilePathXML, "PATH"); p != nullptr; p = std::strstr(p, "PATH")) {
      const char* open = std::strchr(p, '"');
      if (open == nullptr) break;
      const char* close = std::strchr(open + 1, '"');
      if (close == nullptr) break;
      // The limit of 255 leaves the last byte of a 256-byte entry for the terminator. The same
      // limit is applied again after the conversion below, which may change the length.
      std::string value(open + 1, std::min<std::size_t>(static_cast<std::size_t>(close - open - 1), 255));
      if (!value.empty()) {
        char* local = nullptr;
        // If the conversion fails, the bytes are kept as they were read, so the path still appears
        // in the list.
        if (TransUTF8ToChar(value.c_str(), &local) == 0) {
          value.assign(local, strnlen(local, 255));
          VyFree(local);
        }
        paths.push_back(value);
      }
      // Going on behind the closing quote keeps a value that itself contains "PATH" from being
      // taken for another attribute.
      p = close + 1;
    }
    if (paths.empty()) return 0;
    char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(paths.size() * SA_PATH_ENTRY)));
    if (out == nullptr) return E_INSUFFICIENTMEMORY;
    // The zero fill supplies the terminators, since the copy below moves only the characters. The
    // path with index 2 starts at offset 512.
    std::memset(out, 0, paths.size() * SA_PATH_ENTRY);
    for (std::size_t i = 0; i < paths.size(); ++i) std::memcpy(out + i * SA_PATH_ENTRY, paths[i].data(), paths[i].size());
    *pszPathArray = out;
    *plCount = static_cast<long>(paths.size());
    return 0;
  } catch (...) {
    return E_INSUFFICIENTMEMORY;
  }
}

std::uint32_t CSAUtil::MakeDateString(double Date, char* szTime) {
  if (szTime == nullptr) return E_INVALIDARGUMENT;
  try {
    CUTCOleDateTime when(Date);
    const CQZString text = when.FormatUTC("%Y/%m/%d %H:%M:%S");
    // szTime must have room for 20 bytes: "2024/01/31 08:05:09" has 19 characters, plus the
    // terminator. If formatting yields a null pointer, the result is an empty string.
    std::snprintf(szTime, 20, "%s", static_cast<const char*>(text) != nullptr ? static_cast<const char*>(text) : "");
    return 0;
  } catch (...) {
    return E_SA_EXCEPTION;
  }
}

std::uint32_t CSAUtil::MakeDate(const char* szTime, double* pDate) {
  if (szTime == nullptr || pDate == nullptr) return E_INVALIDARGUMENT;
  try {
    CUTCOleDateTime when;
    when.ParseUTCDateTime(szTime);
    *pDate = static_cast<double>(when);
    return 0;
  } catch (...) {
    return E_SA_EXCEPTION;
  }
}

std::uint32_t CSAUtil::GetQueryResultFile(const char* szAddress, long lPort, const char* pszKey,
                                          const char* pszUserID, const char* pszTargetServerID, long nQueryID,
                                          const char* pszQueryString, const char* szColumns, bool fIsArchive,
                                          const char* pszRecordSetInfo, bool fCompressed, char* szFilePath) {
  if (pszRecordSetInfo == nullptr || pszQueryString == nullptr || szFilePath == nullptr) return E_INVALIDARGUMENT;
  try {
    unsigned long affected = 0;
    // The call needs somewhere to put its count, but the value goes no further than this function;
    // the caller gets the result code and the file path.
    return SASvrSqlProcess(szAddress, static_cast<unsigned long>(lPort), pszKey, pszUserID, pszTargetServerID,
                           static_cast<unsigned long>(nQueryID), pszQueryString, szColumns, 88, pszRecordSetInfo,
                           fIsArchive ? 1 : 0, &affected, szFilePath);
  } catch (...) {
    return E_SA_EXCEPTION;
  }
}

std::uint32_t CSAUtil::GetQueryResult(const char* szAddress, long lPort, const char* szKey, const char* szUserID,
                                      const char* szTargetServerID, long nQueryID, const char* szQueryString,
                                      const char* szColumns, bool fIsArchive, const char* szRecordSetInfo,
                                      char** ppResultXML) {
  if (szRecordSetInfo == nullptr || ppResultXML == nullptr) return E_INVALIDARGUMENT;
  char file[SA_PATH_SIZE] = "";
  // A null query string is replaced by an empty one because GetQueryResultFile refuses null with
  // E_INVALIDARGUMENT.
  std::uint32_t rc = GetQueryResultFile(szAddress, lPort, szKey, szUserID, szTargetServerID, nQueryID,
                                        szQueryString != nullptr ? szQueryString : "", szColumns, fIsArchive,
                                        szRecordSetInfo, true, file);
  if (rc != 0) return rc;
  // The file is only a stopover: passing true deletes it after loading, even if loading fails, and
  // the caller is left with the buffer alone.
  return ReadXMLFromFile(file, ppResultXML, true);
}

std::uint32_t CSAUtil::GetQueryResultFileByFilter(const char* pszAddress, ULONG ulPort, const char* pszSessionKey,
                                                  const char* pszUserID, ULONG ulFilterKind,
                                                  const char* pszFilterXML, ULONG ulRecordSetType,
                                                  const char* pszRecordSetInfo, char* szRSFile) {
  if (pszRecordSetInfo == nullptr || szRSFile == nullptr) return E_INVALIDARGUMENT;
  try {
    ULONG affected = 0;
    return SASvrSqlProcessByFilter(pszAddress, ulPort, pszSessionKey, pszUserID, ulFilterKind, pszFilterXML,
                                   ulRecordSetType, pszRecordSetInfo, &affected, szRSFile);
  } catch (...) {
    return E_SA_EXCEPTION;
  }
}

std::uint32_t CSAUtil::GetQueryResultByFilter(const char* pszAddress, ULONG ulPort, const char* pszSessionKey,
                                              const char* pszUserID, ULONG ulFilterKind, const char* pszFilterXML,
                                              ULONG ulRecordSetType, const char* pszRecordSetInfo,
                                              char** ppResultXML) {
  if (pszRecordSetInfo == nullptr || ppResultXML == nullptr) return E_INVALIDARGUMENT;
  char file[SA_PATH_SIZE] = "";
  // Works in the same two steps as GetQueryResult: the result goes to a local file name first, and
  // the file is loaded only when the query returned 0.
  std::uint32_t rc = GetQueryResultFileByFilter(pszAddress, ulPort, pszSessionKey, pszUserID, ulFilterKind,
                                                pszFilterXML, ulRecordSetType, pszRecordSetInfo, file);
  if (rc != 0) return rc;
  return ReadXMLFromFile(file, ppResultXML, true);
}

// Replaces the whole list; a null or empty text clears it, which allows every server again. The
// text "a:1;;b:2;" gives two entries, as empty items are dropped. Items are stored exactly as
// written, blanks included, and have to equal the "address:port" form that Allowed builds.
extern "C" std::uint32_t SASetAllowedServers(const char* pszServers) {
  try {
    std::vector<std::string> list;
    for (const char* p = pszServers; p != nullptr && *p != '\0';) {
      const char* end = std::strchr(p, ';');
      std::string item = end != nullptr ? std::string(p, end) : std::string(p);
      if (!item.empty()) list.push_back(std::move(item));
      if (end == nullptr) break;
      p = end + 1;
    }
    // The list is complete before the lock is taken, so a failed allocation leaves the old one in
    // force. After the swap the old entries are freed once the lock has been released, because
    // list was declared before it.
    std::lock_guard<std::mutex> lock(g_allowedMutex);
    g_allowed.swap(list);
    return 0;
  } catch (...) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}

std::uint32_t NSCopyFile(EWFileType eType, const char* szHost, ULONG ulPort, const char* szUserID,
                         const char* szPath) {
  char target[257] = "";
  GetClientSettingsFileName(eType, szHost, ulPort, szUserID, target);
  // Success is judged by the name: target starts empty and is still empty if no settings file name
  // was produced.
  if (target[0] == '\0') return QZ_CANNOT_CREATE_FILE;
  PreMakeDir(target);
  if (szPath != nullptr && *szPath != '\0') return QZCopyFile(szPath, target);
  // Without a source path the target is created, or emptied if it already exists.
  int fd = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) ::close(fd);
  return 0;
}

ULONG GetOrgVersion(ULONG, ULONG) { return 0; }
ULONG SetOrgVersion(ULONG, ULONG) { return 1; }

// Does nothing for other codes, so it can be called after each encryption without a test first.
void SALogCipherFailure(std::uint32_t rc) {
  if (rc != QZ_ERROR_CIPHER_FAILURE) return;
  const std::string path = QZCipherKeyFilePath();
  QZCipherKeys keys;
  std::string why;
  // The key file is read again just to learn the reason for the failure. If this read succeeds, no
  // reason is given, and a general message with the path takes its place.
  if (QZReadCipherKeyFile(path.c_str(), &keys, &why) == 0) why = "cipher key file " + path + " cannot be used";
  std::memset(&keys, 0, sizeof keys);
  const char* env = std::getenv("CORVANE");
  SA_ERR("%s: no secret can be enciphered (CORVANE = %s; it must name the program directory that holds "
         "dat/qzcipher.key, the installation's key file, mode 0600) = %u\n",
         why.c_str(), env != nullptr ? env : "not set", rc);
}

// The result code is passed on unchanged; the logging is a side effect. SAEncipherShort does the
// same around EncryptString.
std::uint32_t SAEncipher(const char* pszText, char* pszOut) {
  const std::uint32_t rc = EncryptLongString(pszText, pszOut);
  SALogCipherFailure(rc);
  return rc;
}

std::uint32_t SAEncipherShort(const char* pszText, char* pszOut) {
  const std::uint32_t rc = EncryptString(pszText, pszOut);
  SALogCipherFailure(rc);
  return rc;
}
