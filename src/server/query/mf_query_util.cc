// Small utilities of the list builders: bounded and allocating copies, a
// growing item array, temporary XML files, PATH attributes, record-set
// names, id-pair lists, path separators and UTC date texts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzutcdatetime.h"
#include "common/runtime/qzutf8.h"
#include "server/query/mf_query.h"
#include "server/query/mf_query_internal.h"
#include "server/support/qzlog.h"
#include "server/support/xml_util.h"

using namespace qzquery::mf;  // NOLINT

// Returns the copied length and gives the caller a new block to release with VyFree. A result of 0
// means that *ppszDest was not changed, be it for a null or empty source or for lack of memory.
ULONG CMFQuery::SAStrCpy(char** ppszDest, const char* szSource) {
  if (ppszDest == nullptr || IsEmpty(szSource)) return 0;
  const std::size_t n = std::strlen(szSource);
  char* copy = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (copy == nullptr) {
    Fail(QZ_INSUFFICIENT_MEMORY);
    return 0;
  }
  std::memcpy(copy, szSource, n + 1);
  *ppszDest = copy;
  return static_cast<ULONG>(n);
}

// ulCapacity counts characters without the terminator, so szDest needs ulCapacity + 1 bytes. With
// a capacity of 10, a source of 13 characters is cut to 10 and the terminator goes to szDest[10].
// An empty source leaves the old text in place.
ULONG CMFQuery::SAStrCpy(char* szDest, std::size_t ulCapacity, const char* szSource) {
  if (szDest == nullptr || IsEmpty(szSource)) return 0;
  const std::size_t n = strnlen(szSource, ulCapacity);
  std::memcpy(szDest, szSource, n);
  szDest[n] = '\0';
  return static_cast<ULONG>(n);
}

// ulCount is the number of items including the new one. For ulCount 3 and items of 8 bytes, 24
// bytes are allocated, the 16 old ones copied and the new item put at offset 16. On failure the
// old list remains valid and in the caller's hands.
std::uint32_t CMFQuery::CopyItem2List(ULONG ulCount, const void* pItem, std::size_t ulItemSize, void** ppList) {
  if (ulCount == 0 || pItem == nullptr || ulItemSize == 0 || ppList == nullptr) return Fail(E_INVALIDARGUMENT);
  const unsigned long long bytes = static_cast<unsigned long long>(ulCount) * ulItemSize;
  // The product is checked in 64 bits, because the cast to ULONG below could otherwise shorten it
  // and yield a block that is too small.
  if (bytes > 0xFFFFFFFFull) return Fail(QZ_INSUFFICIENT_MEMORY);
  char* list = static_cast<char*>(VyMalloc(static_cast<ULONG>(bytes)));
  if (list == nullptr) return Fail(QZ_INSUFFICIENT_MEMORY);
  if (*ppList != nullptr && ulCount > 1) std::memcpy(list, *ppList, (ulCount - 1) * ulItemSize);
  std::memcpy(list + (ulCount - 1) * ulItemSize, pItem, ulItemSize);
  // The old list is released after the item has been copied, so pItem may point into that list.
  VyFree(*ppList);
  *ppList = list;
  return 0;
}

// Puts the generated file name into szPath, which the caller needs in order to read or remove the
// file later. A null text creates an empty file.
std::uint32_t CMFQuery::SaveXML(const char* szText, char* szPath) {
  if (szPath == nullptr) return Fail(E_INVALIDARGUMENT);
  return Guard([&]() -> std::uint32_t {
    if (std::uint32_t rc = GetClientTempFileName("_qzent", nullptr, szPath); rc != 0) return Fail(rc);
    const int fd = open(szPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return FailWhy(QZ_CANNOT_CREATE_FILE, "Cannot create [%s]\n", szPath);
    bool ok = true;
    if (szText != nullptr) ok = QZWriteFull(fd, szText, std::strlen(szText));
    // A write error may be reported only on closing, so a failed close counts as a failed write.
    if (close(fd) != 0) ok = false;
    if (!ok) return FailWhy(QZ_CANNOT_WRITE_FILE, "Cannot write [%s]\n", szPath);
    return 0;
  });
}

// Hands the caller a block to release with VyFree. With a null ppszText the file is still read in
// full, which makes the call a readability check. With bDelete the file is removed after a failed
// read too, but not when stat already fails.
std::uint32_t CMFQuery::ReadXMLFromFile(const char* szPath, char** ppszText, bool bDelete) {
  if (IsEmpty(szPath)) return Fail(E_INVALIDFILENAME);
  return Guard([&]() -> std::uint32_t {
    struct stat st;
    if (stat(szPath, &st) != 0) return Fail(E_FILENOTFOUND);
    std::uint32_t rc = 0;
    const int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      rc = E_FILEOPENERROR;
    } else {
      struct stat opened;
      // The size is taken from the open descriptor, so it belongs to the file being read even if
      // the path has been given to another file since the stat above.
      if (fstat(fd, &opened) != 0) {
        rc = E_FILEOPENERROR;
      } else if (opened.st_size == 0) {
        rc = E_INVALIDFILESIZE;
      } else if (static_cast<unsigned long long>(opened.st_size) + 5 > kVyMaxBlockSize) {
        rc = E_INSUFFICIENTMEMORY;
      } else {
        const std::size_t size = static_cast<std::size_t>(opened.st_size);
        // The five extra bytes are zeroed along with the rest and terminate the text.
        char* text = static_cast<char*>(VyMalloc(static_cast<ULONG>(size + 5)));
        if (text == nullptr) {
          rc = E_INSUFFICIENTMEMORY;
        } else {
          std::memset(text, 0, size + 5);
          std::size_t got = 0;
          // read may deliver less than requested or be interrupted by a signal, so it is repeated
          // until the size is reached. A file that ends early fails the comparison after the loop.
          while (got < size) {
            const ssize_t n = read(fd, text + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
          }
          if (got != size) {
            VyFree(text);
            rc = E_FILEOPENERROR;
          } else if (ppszText != nullptr) {
            *ppszText = text;
          } else {
            VyFree(text);
          }
        }
      }
      close(fd);
    }
    if (bDelete) unlink(szPath);
    if (rc != 0) Fail(rc);
    return rc;
  });
}

// Collects the quoted value after each PATH into one block of slots of QZ_MF_PATH_SLOT bytes,
// which the caller releases. If no usable value is found the call returns 0 and leaves both
// outputs unchanged, so the caller should set them beforehand.
std::uint32_t CMFQuery::GetFilePaths(const char* szText, char** ppPaths, ULONG* pulCount) {
  return Guard([&]() -> std::uint32_t {
    if (szText == nullptr || ppPaths == nullptr || pulCount == nullptr) return 0;
    ULONG slots = 10;
    char* paths = static_cast<char*>(VyMalloc(static_cast<ULONG>(slots * QZ_MF_PATH_SLOT)));
    if (paths == nullptr) return Fail(QZ_INSUFFICIENT_MEMORY);
    ULONG count = 0;
    const char* p = szText;
    while ((p = std::strstr(p, "PATH")) != nullptr) {
      const char* open = std::strchr(p + 4, '"');
      const char* close = open ? std::strchr(open + 1, '"') : nullptr;
      if (close == nullptr) break;
      // Moving past the closing quote before any continue guarantees progress and keeps a PATH
      // inside a value from being matched.
      p = close + 1;
      if (close == open + 1) continue;
      const std::string value(open + 1, close);
      UWORD* units = nullptr;
      if (UTF8ToUni(value.c_str(), &units) != 0) {
        VyFree(paths);
        return Fail(QZ_INSUFFICIENT_MEMORY);
      }
      if (units == nullptr) continue;
      ULONG n = 0;
      while (n < 255 && units[n] != 0) ++n;
      units[n] = 0;  // at most 255 characters
      if (count == slots) {
        // The last argument is the number of bytes to add, not the new total: 10 slots become 20,
        // in step with the slots += 10 below.
        char* grown = static_cast<char*>(
            VyRealloc(paths, static_cast<ULONG>(slots * QZ_MF_PATH_SLOT), static_cast<ULONG>(10 * QZ_MF_PATH_SLOT)));
        if (grown == nullptr) {
          VyFree(units);
          VyFree(paths);
          return Fail(QZ_INSUFFICIENT_MEMORY);
        }
        paths = grown;
        slots += 10;
      }
      char* slot = paths + count * QZ_MF_PATH_SLOT;
      const std::uint32_t rc =
          CXMLUtil::XMLCh2LPSBYTE(reinterpret_cast<const XMLCh*>(units), slot, static_cast<int>(QZ_MF_PATH_SLOT));
      VyFree(units);
      // Without a count increase the next value simply overwrites this slot.
      if (rc != 0 || slot[0] == '\0') continue;
      ++count;
    }
    if (count == 0) {
      VyFree(paths);
      return 0;
    }
    char* exact = static_cast<char*>(VyMalloc(static_cast<ULONG>(count * QZ_MF_PATH_SLOT)));
    if (exact == nullptr) {
      VyFree(paths);
      return Fail(QZ_INSUFFICIENT_MEMORY);
    }
    std::memcpy(exact, paths, count * QZ_MF_PATH_SLOT);
    VyFree(paths);
    *ppPaths = exact;
    *pulCount = count;
    return 0;
  });
}

std::uint32_t CMFQuery::GetRecordSetName(const char* szXML, char** ppszName) {
  return Guard([&]() -> std::uint32_t {
    if (szXML == nullptr || ppszName == nullptr) return Fail(E_INVALIDARGUMENT);
    const char* set = std::strstr(szXML, "RECORDSET");
    // Offset 8 is the final T of RECORDSET, so the search cannot find the RECORD within that same
    // word. In <RECORDSET><RECORD NAME=" A "> the first quoted value after the second match gives
    // A.
    const char* record = set ? std::strstr(set + 8, "RECORD") : nullptr;
    const char* open = record ? std::strchr(record, '"') : nullptr;
    const char* close = open ? std::strchr(open + 1, '"') : nullptr;
    if (close == nullptr) return Fail(E_INVALIDARGUMENT);
    std::string name(open + 1, close);
    const std::size_t first = name.find_first_not_of(" \t\r\n");
    // A name of nothing but blanks becomes an empty string and is still returned as a success.
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
    char* copy = static_cast<char*>(VyMalloc(static_cast<ULONG>(name.size() + 1)));
    if (copy == nullptr) return Fail(QZ_INSUFFICIENT_MEMORY);
    std::memcpy(copy, name.c_str(), name.size() + 1);
    *ppszName = copy;
    return 0;
  });
}

// Works in place and returns the length of the path, whether or not anything was replaced.
ULONG CMFQuery::ReplacePATHSEP(char* szPath) {
  if (szPath == nullptr) return 0;
  ULONG n = 0;
  for (char* p = szPath; *p; ++p, ++n) {
    if (*p == '\\') *p = '/';
  }
  return n;
}

void CMFQuery::MakeNewIDXML(ULONG ulCount, const VY_DUAL_IDSTR* pPairs, char** ppszText) {
  if (ulCount == 0 || pPairs == nullptr || ppszText == nullptr) return;
  // A pair takes at most 39 characters, 19 of markup and two ids of 10, and the list tags with the
  // terminator take 18. The text therefore fits, and at cannot run past capacity. There is no
  // return code: on failure *ppszText just stays unchanged.
  const std::size_t capacity = static_cast<std::size_t>(ulCount) * 128 + 20;
  if (capacity > kVyMaxBlockSize) return;
  char* text = static_cast<char*>(VyMalloc(static_cast<ULONG>(capacity)));
  if (text == nullptr) {
    Fail(QZ_INSUFFICIENT_MEMORY);
    return;
  }
  std::size_t at = static_cast<std::size_t>(std::snprintf(text, capacity, "<IDLIST>"));
  for (ULONG i = 0; i < ulCount; ++i) {
    at += static_cast<std::size_t>(std::snprintf(text + at, capacity - at, "<ID OLD=\"%.10s\" NEW=\"%.10s\"/>",
                                                 pPairs[i].szOldID, pPairs[i].szNewID));
  }
  std::snprintf(text + at, capacity - at, "</IDLIST>");
  *ppszText = text;
}

// *pDate is written only once the text has been parsed as a valid date, so a refused text leaves
// the caller's value in place.
std::uint32_t CMFQuery::MakeDate(const char* szDate, DATE* pDate) {
  if (szDate == nullptr || pDate == nullptr) return Fail(E_INVALIDARGUMENT);
  return Guard([&]() -> std::uint32_t {
    CUTCOleDateTime dt;
    dt.ParseUTCDateTime(szDate);
    if (dt.GetStatus() != CQZOleDateTime::valid) {
      return FailWhy(E_INVALIDARGUMENT, "[%.40s] is no date\n", szDate);
    }
    *pDate = dt.m_dt;
    return 0;
  });
}

// szText must have room for QZ_MF_DATE_SIZE bytes, since the function takes no size. If formatting
// yields no text, the result is an empty string.
std::uint32_t CMFQuery::MakeDateString(DATE dtDate, char* szText) {
  if (szText == nullptr) return Fail(E_INVALIDARGUMENT);
  return Guard([&]() -> std::uint32_t {
    CUTCOleDateTime dt(dtDate);
    dt.CheckRange();
    const CQZString text = dt.FormatUTC("%Y/%m/%d %H:%M:%S");
    std::snprintf(szText, QZ_MF_DATE_SIZE, "%s", static_cast<const char*>(text) ? static_cast<const char*>(text) : "");
    return 0;
  });
}
