/*
 * Loads a table of reserved words and their SQL expansions from a file, gzipped or plain, and
 * replaces the words in statement text. The first InitializeQuery of the process reads and parses
 * the file under a mutex and publishes the table; later objects only point to it. AddSQLFunc gives
 * an object a copy of its own before changing it, so the shared table stays constant.
 * SubstituteReservedWord needs a loaded, non-empty table.
 */
#include "server/dbadapter/rsqlfunc.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/runtime/qzerror.h"
#include "server/dbadapter/adapter_log.h"

namespace {

// A substitution file is a few kilobytes; anything near this size is not one.
constexpr std::size_t kMaxSQLFuncFileSize = 100'000'000;

// The process-wide table: made once, never freed.
std::mutex g_SQLFuncMutex;
// Null means that no load was tried yet. After the first try it is set even if that failed, and
// the two variables below keep the outcome for later callers.
const std::vector<VY_SQLFUNC>* g_lpSQLFunc = nullptr;
std::uint32_t g_ulSQLFuncLoadResult = 0;
std::string g_szSQLFuncLoadError;

// Keeps at most 100 characters and the terminating zero; a longer source is cut without a message.
void CopyField(char (&target)[101], const char* source, std::size_t length) {
  if (length > sizeof(target) - 1) length = sizeof(target) - 1;
  std::memcpy(target, source, length);
  target[length] = '\0';
}

// Gunzips the whole file into text (a file that is not gzip passes through
// unchanged, as the runtime's decompression does).
std::uint32_t ReadGzipFile(const std::string& path, std::string* text) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return QZ_CANNOT_OPEN_FILE;
  char buffer[16384];
  std::uint32_t result = 0;
  for (;;) {
    int n = gzread(gz, buffer, sizeof(buffer));
    if (n < 0) {
      result = QZ_UNCOMPRESS_FAILED;
      break;
    }
    if (n == 0) break;
    // Checked before appending and against the unpacked size, so a small file that unpacks to a
    // huge one is stopped too.
    if (text->size() + static_cast<std::size_t>(n) > kMaxSQLFuncFileSize) {
      result = QZ_INSUFFICIENT_MEMORY;
      break;
    }
    text->append(buffer, static_cast<std::size_t>(n));
  }
  gzclose(gz);
  return result;
}

// A name holding '/' is a path; any other name lies in dat/ of the program directory.
std::string ResolvePath(const char* lpszFileName) {
  // A relative name with a slash, such as "./x.dat", is thus taken from the working directory.
  if (lpszFileName && std::strchr(lpszFileName, '/')) return lpszFileName;
  return GetSQLFuncFilePath(lpszFileName);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string GetSQLFuncLoadErrorText() {
  std::lock_guard<std::mutex> lock(g_SQLFuncMutex);
  return g_szSQLFuncLoadError;
}

std::string GetSQLFuncFilePath(const char* lpszFileName) {
  return AdapterBinDir() + "/dat/" + (lpszFileName ? lpszFileName : "");
}

// Reads entries of the form #define WORD "expansion", where the quoted part may stand on a later
// line. Entries are appended to lpTable, which is not cleared. Text that fits no rule ends the
// parse, yet the entries before it stay and the result is 0; only a failed allocation gives an
// error code.
std::uint32_t ParseSQLFuncText(const std::string& text, const char* lpszPath, std::vector<VY_SQLFUNC>* lpTable) {
  static constexpr char kDefine[] = "#define";
  constexpr std::size_t kDefineLen = sizeof(kDefine) - 1;
  const std::size_t n = text.size();
  std::size_t i = 0;
  bool bPending = false;  // a word was read and waits for its expansion
  VY_SQLFUNC entry{};
  while (i < n) {
    char c = text[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
    } else if (text.compare(i, kDefineLen, kDefine) == 0 && i + kDefineLen < n &&
               (text[i + kDefineLen] == ' ' || text[i + kDefineLen] == '\t')) {
      i += kDefineLen;
      while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
      std::size_t start = i;
      // The word ends at the next blank or tab (consumed); a line end or the
      // end of the text ends it too.
      while (i < n && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') ++i;
      // A second #define before any quoted text overwrites the waiting word, which then gets no
      // entry.
      entry = VY_SQLFUNC{};
      CopyField(entry.szReservedWord, text.data() + start, i - start);
      // Measured on the stored copy, so that it fits the word even when CopyField cut it.
      entry.ulReservedWordLen = static_cast<std::uint32_t>(std::strlen(entry.szReservedWord));
      bPending = true;
      if (i < n) ++i;
    } else if (c == '"' && bPending) {
      std::string expansion;
      std::size_t j = i + 1;
      bool bClosed = false;
      while (j < n) {
        // Only \" is an escape; any other backslash is kept as it is. Slashes and line ends inside
        // the quotes belong to the expansion.
        if (text[j] == '\\' && j + 1 < n && text[j + 1] == '"') {
          expansion += '"';
          j += 2;
        } else if (text[j] == '"') {
          bClosed = true;
          ++j;
          break;
        } else {
          expansion += text[j++];
        }
      }
      if (!bClosed) break;
      CopyField(entry.szSQLFunc, expansion.data(), expansion.size());
      try {
        lpTable->push_back(entry);
      } catch (const std::bad_alloc&) {
        RDB_ERR("%d = %s\n", QZ_INSUFFICIENT_MEMORY, QZErrorName(QZ_INSUFFICIENT_MEMORY));
        return QZ_INSUFFICIENT_MEMORY;
      }
      bPending = false;
      i = j;
    } else {
      std::printf("Invaid data file. [%s]\n", lpszPath ? lpszPath : "");
      std::fflush(stdout);
      break;
    }
  }
  return 0;
}

// The result code is dropped here; a further InitializeQuery returns the stored one, and
// GetSQLFuncLoadErrorText gives the text.
CQZSQLFunc::CQZSQLFunc(const char* lpszFileName) { InitializeQuery(lpszFileName); }

std::uint32_t CQZSQLFunc::InitializeQuery(const char* lpszFileName) {
  // One load per process: the first caller reads while the others wait, so
  // the file is never read twice.
  std::lock_guard<std::mutex> lock(g_SQLFuncMutex);
  // The file name counts only for the first caller. A failed load is not tried again: each later
  // call returns the same code.
  if (g_lpSQLFunc == nullptr) {
    std::uint32_t result = ReadSQLFuncFromFile(lpszFileName);
    if (result != 0) {
      RDB_ERR("Fail to read SQLFunc.dat file (%d)\n", result);
      std::string path = ResolvePath(lpszFileName);
      g_szSQLFuncLoadError =
          (result == QZ_NO_SUCH_FILE ? "File(" + path + ") not found" : "Cannot read SQL function file " + path) +
          " (" + std::to_string(result) + ")";
    }
    g_lpSQLFunc = new std::vector<VY_SQLFUNC>(std::move(m_own));  // published for good
    g_ulSQLFuncLoadResult = result;
  }
  // Drops what the move left behind, and also any entries added to this object earlier, since it
  // now uses the shared table.
  m_own.clear();
  m_lpShared = g_lpSQLFunc;
  m_bLoaded = true;
  return g_ulSQLFuncLoadResult;
}

// Fills this object's own table, not the shared one. InitializeQuery calls it with g_SQLFuncMutex
// held, so it must not lock that mutex itself: std::mutex is not recursive.
std::uint32_t CQZSQLFunc::ReadSQLFuncFromFile(const char* lpszFileName) {
  std::string path = ResolvePath(lpszFileName);
  // A file that exists but may not be read is reported as QZ_NO_SUCH_FILE as well.
  if (access(path.c_str(), R_OK) != 0) {
    RDB_ERR("%d = %s\n", QZ_NO_SUCH_FILE, QZErrorName(QZ_NO_SUCH_FILE));
    RDB_ERR("File(%s) not found (%d)\n", path.c_str(), QZ_NO_SUCH_FILE);
    return QZ_NO_SUCH_FILE;
  }
  RDB_INFO("Loading %s ...\n", path.c_str());
  std::string text;
  std::uint32_t result = ReadGzipFile(path, &text);
  if (result == QZ_CANNOT_OPEN_FILE) {
    RDB_ERR("%d = %s\n", result, QZErrorName(result));
    RDB_ERR("I can't open %s file\n", path.c_str());
    return result;
  }
  if (result == QZ_INSUFFICIENT_MEMORY) {
    RDB_ERR("%d = %s\n", result, QZErrorName(result));
    RDB_ERR("Insufficient memory. (%d)\n", result);
    return result;
  }
  // The other codes of ReadGzipFile are handled above, so this is QZ_UNCOMPRESS_FAILED.
  if (result != 0) {
    RDB_ERR("file decryption err. (%d)\n", result);
    return result;
  }
  if (text.empty()) {
    RDB_ERR("%d = %s\n", QZ_CANNOT_READ_FILE, QZErrorName(QZ_CANNOT_READ_FILE));
    RDB_ERR("read(%d,...) err. (%d)\n", -1, QZ_CANNOT_READ_FILE);
    return QZ_CANNOT_READ_FILE;
  }
  // The earlier returns leave the object's table as it was; from here on the old entries are gone,
  // even if the parse fails.
  m_lpShared = nullptr;
  m_own.clear();
  result = ParseSQLFuncText(text, path.c_str(), &m_own);
  if (result != 0) return result;
  m_bLoaded = true;
  RDB_INFO("Loading %s SUCCESS\n", path.c_str());
  return 0;
}

// The length in entry is ignored and computed anew from the copied word. strnlen keeps the read
// inside the arrays if a field has no terminating zero.
std::uint32_t CQZSQLFunc::AddSQLFunc(const VY_SQLFUNC& entry) {
  VY_SQLFUNC copy{};
  CopyField(copy.szReservedWord, entry.szReservedWord, strnlen(entry.szReservedWord, sizeof(entry.szReservedWord)));
  CopyField(copy.szSQLFunc, entry.szSQLFunc, strnlen(entry.szSQLFunc, sizeof(entry.szSQLFunc)));
  copy.ulReservedWordLen = static_cast<std::uint32_t>(std::strlen(copy.szReservedWord));
  try {
    if (m_lpShared) {
      // Copied before the pointer is reset, so a failed allocation here leaves the object on the
      // shared table.
      m_own = *m_lpShared;
      m_lpShared = nullptr;
    }
    m_own.push_back(copy);
  } catch (const std::bad_alloc&) {
    RDB_ERR("%d = %s\n", QZ_INSUFFICIENT_MEMORY, QZErrorName(QZ_INSUFFICIENT_MEMORY));
    return QZ_INSUFFICIENT_MEMORY;
  }
  m_bLoaded = true;
  return 0;
}

// Entries are applied in table order, so a later one also sees the expansions of earlier ones:
// with A to B and then B to C, "A" ends as "C"; in the reverse order it ends as "B". Matching is
// by exact substring, case included. For null or empty text the result is 0 and *lpResult is left
// untouched.
std::uint32_t CQZSQLFunc::SubstituteReservedWord(const char* lpszText, std::string* lpResult) const {
  if (!m_bLoaded || Table().empty()) {
    RDB_ERR("%d = %s : I haven't read the SQL function definitions.\n", QZ_NO_SUCH_ENTRY,
            QZErrorName(QZ_NO_SUCH_ENTRY));
    return QZ_NO_SUCH_ENTRY;
  }
  if (lpszText == nullptr || *lpszText == '\0') return 0;
  std::string text(lpszText);
  for (const VY_SQLFUNC& entry : Table()) {
    // An empty word would be found at every position, and the loop below would insert its
    // expansion without end.
    if (entry.ulReservedWordLen == 0) continue;
    const std::size_t expansionLen = std::strlen(entry.szSQLFunc);
    std::size_t pos = text.find(entry.szReservedWord, 0, entry.ulReservedWordLen);
    while (pos != std::string::npos) {
      text.replace(pos, entry.ulReservedWordLen, entry.szSQLFunc, expansionLen);
      // Going on behind the expansion keeps an entry whose expansion holds its own word, such as X
      // to "f(X)", from being replaced forever.
      pos = text.find(entry.szReservedWord, pos + expansionLen, entry.ulReservedWordLen);
    }
  }
  *lpResult = std::move(text);
  return 0;
}
