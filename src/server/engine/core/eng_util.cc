/*
 * Implements the engine's shared helpers on caller-owned data, reporting failures as return codes
 * and mostly with an xERR line. The address functions build on one splitter, Entries:
 * uFilteringEmailAddr rebuilds a list in place, and uGetEmailAddrDifferenceOfSet runs it on a copy
 * before comparing. Functions that return a new text assemble it in a std::string or coder first
 * and hand over a VyMalloc block only when it is complete. Record-set access goes through the
 * current row: uGetFieldULong parses what uGetFieldText delivers, whereas uSetSvrIDAndProcID moves
 * the cursor through all rows.
 */
#include "server/engine/core/eng_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/runtime/base64_coder.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/support/xml_util.h"

namespace {

// Passing a null pointer for %s, or adding one to a std::string, is undefined, so log texts go
// through this.
const char* OrNull(const char* s) { return s != nullptr ? s : "NULL"; }

// A name that stays one path component: not empty, no '/', no "..".
bool IsPlainComponent(const char* s) {
  return s != nullptr && *s != '\0' && std::strchr(s, '/') == nullptr && std::strstr(s, "..") == nullptr;
}

// The ';'-separated entries of a text (empty entries included).
std::vector<std::string> Entries(const char* text) {
  // There is always at least one entry: a null or empty text gives one empty entry, "a;" gives "a"
  // and "", and "a;;b" gives three. Callers have to deal with the empty ones themselves.
  std::vector<std::string> out;
  std::string s = text != nullptr ? text : "";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = s.find(';', start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string TrimBlanks(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  // A non-blank character is known to exist here, so the second search cannot fail. For " a b "
  // the first is at 1 and the last at 3, giving three characters, "a b".
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool HasLetter(const std::string& s) {
  // The loop variable is unsigned because isalpha is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  for (unsigned char c : s) {
    if (std::isalpha(c)) return true;
  }
  return false;
}

// Both lists are cut to this length before comparison, so two addresses that differ only after the
// first 100 characters count as equal.
constexpr std::size_t kMaxAddress = 100;

}  // namespace

std::uint32_t uCopyFile(const char* szSrc, const char* szDest) {
  // A null name gets the code of a file that cannot be opened, without calling QZCopyFile.
  const std::uint32_t rc = (szSrc == nullptr || szDest == nullptr) ? QZ_CANNOT_OPEN_FILE : QZCopyFile(szSrc, szDest);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZCopyFile(%s,%s) = %d\n", OrNull(szSrc), OrNull(szDest), static_cast<int>(rc));
  } else {
    QZENG_DBG("uCopyFile(%s, %s) = %d\n", szSrc, szDest, 0);
  }
  return rc;
}

// Takes over the array: after the call the caller's pointer must not be used again. The record-set
// file goes first and independently, so it is deleted even when there is no array; ulCount is then
// ignored. Results of the single deletions are not passed on.
std::uint32_t uDeleteWFile(const char* szRSWFile, ULONG ulCount, VY_WFILE* lpWFile) {
  if (szRSWFile != nullptr && *szRSWFile != '\0') uUnlink(szRSWFile);
  if (lpWFile == nullptr) return 0;
  for (ULONG i = 0; i < ulCount; ++i) {
    if (lpWFile[i].szFileName[0] != '\0') uUnlink(lpWFile[i].szFileName);
  }
  VyFree(lpWFile);
  return 0;
}

std::uint32_t uGetWFInterfaceFilePath(const char* szSvrID, ULONG ulProcID, ULONG ulActSeq, const char* szName,
                                      char* szURL, char* szLocalPath) {
  QZENG_DBG("uGetWFInterfaceFilePath() START\n");
  // Emptying the outputs before the first check means that every failure return leaves them empty.
  if (szURL != nullptr) szURL[0] = '\0';
  if (szLocalPath != nullptr) szLocalPath[0] = '\0';
  // The server id is tested separately because, unlike the name, it may be empty; a null id is
  // refused.
  if (!IsPlainComponent(szName) || szSvrID == nullptr || std::strchr(szSvrID, '/') != nullptr ||
      std::strstr(szSvrID, "..") != nullptr) {
    xERR(__FILE__, __LINE__, "Invalid file name of an interface data file [%s], server id [%s]\n",
         szName != nullptr ? szName : "", szSvrID != nullptr ? szSvrID : "");
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    return QZ_INVALID_VALUE;
  }
  char baseURL[QZ_WFIF_DIR_SIZE];
  char basePath[QZ_WFIF_DIR_SIZE];
  uGetWFInterfaceDir(baseURL, basePath);
  char a[8] = {0};
  char b[4] = {0};
  // The id "ABCDEFGHIJ" gives a = "ABCDEFG" and b = "HIJ"; characters after the tenth are not
  // used. An id of seven characters or fewer leaves b empty, and the length test keeps the offset
  // 7 from pointing beyond a short id.
  std::snprintf(a, sizeof a, "%.7s", szSvrID);
  std::snprintf(b, sizeof b, "%.3s", std::strlen(szSvrID) > 7 ? szSvrID + 7 : "");
  // Spreads the files over at most 500 directories per server: process 1234 goes to directory 234,
  // and the full number stays in the file name, so processes 234 and 1234 do not collide.
  const ULONG p = ulProcID % 500;
  char url[QZ_WFIF_PATH_SIZE];
  char path[QZ_WFIF_PATH_SIZE];
  // The base is placed directly before the server part, so a configured base must bring its own
  // trailing '/'. With base "/data/wf/", the id above, process 1234, activity 5 and name "x" the
  // local path is "/data/wf/ABCDEFG/HIJ/234/1234.5.x".
  const int nu = std::snprintf(url, sizeof url, "%s%s/%s/%lu/%lu.%lu.%s", baseURL, a, b, p, ulProcID, ulActSeq, szName);
  const int np = std::snprintf(path, sizeof path, "%s%s%c%s%c%lu%c%lu.%lu.%s", basePath, a, '/', b, '/', p, '/',
                               ulProcID, ulActSeq, szName);
  // snprintf returns the length it would have needed, so a result as large as the buffer means a
  // cut path. A cut path would name a different file, hence neither output is filled unless both
  // fit.
  if (nu < 0 || np < 0 || static_cast<std::size_t>(nu) >= sizeof url || static_cast<std::size_t>(np) >= sizeof path) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    return QZ_INVALID_VALUE;
  }
  if (szURL != nullptr) std::memcpy(szURL, url, static_cast<std::size_t>(nu) + 1);
  if (szLocalPath != nullptr) std::memcpy(szLocalPath, path, static_cast<std::size_t>(np) + 1);
  return 0;
}

void uFilteringEmailAddr(char* szList) {
  if (szList == nullptr || *szList == '\0') return;
  std::string kept;
  for (const std::string& e : Entries(szList)) {
    // Entries without a letter cannot be usable addresses here; this also drops the empty entries
    // that Entries produces. "a@x;;12;b@x" becomes "a@x;b@x".
    if (!HasLetter(e)) continue;
    if (!kept.empty()) kept += ';';
    kept += e;
  }
  // The result is never longer than the list.
  std::memcpy(szList, kept.c_str(), kept.size() + 1);
}

// Adds to whatever pcxDiff already holds and does not clear it. For the old list "a@x; b@x;123"
// and the new list "a@x" it appends " b@x;": 123 has no letter, a@x is present, and the blank
// before b@x is ignored in the comparison but kept in the output. An address that occurs twice in
// the old list is appended twice.
std::uint32_t uGetEmailAddrDifferenceOfSet(CXStr* pcxOld, CXStr* pcxNew, CXStr* pcxDiff) {
  QZENG_DBG("uGetEmailAddrDifferenceOfSet() START\n");
  const char* oldText = pcxOld != nullptr ? pcxOld->GetAscii() : nullptr;
  if (oldText != nullptr && *oldText != '\0' && pcxDiff != nullptr) {
    // Filtering writes into its argument, so it works on a copy and the caller's old list stays as
    // it was.
    std::string filtered = oldText;
    uFilteringEmailAddr(filtered.data());
    // The filter shortens the text but not the std::string around it; without this the empty()
    // test below would look at the old length.
    filtered.resize(std::strlen(filtered.c_str()));
    std::vector<std::string> present;
    for (const std::string& e : Entries(pcxNew != nullptr ? pcxNew->GetAscii() : nullptr)) {
      std::string a = TrimBlanks(e.substr(0, kMaxAddress));
      if (!a.empty()) present.push_back(a);
    }
    // Splitting an empty text still yields one empty entry, which would be appended as a lone ";".
    if (!filtered.empty()) {
      for (const std::string& e : Entries(filtered.c_str())) {
        const std::string entry = e.substr(0, kMaxAddress);
        const std::string address = TrimBlanks(entry);
        bool found = false;
        for (const std::string& p : present) found = found || p == address;
        if (found) continue;
        *pcxDiff += entry.c_str();
        *pcxDiff += ";";
      }
    }
  }
  QZENG_DBG("uGetEmailAddrDifferenceOfSet() = %d END\n", 0);
  return 0;
}

// Releases the texts only; the record itself stays with the caller. A text member added to
// VY_MAILDATA later must join this list, or it will leak.
void uFreeVyMailData(VY_MAILDATA* lpMail) {
  if (lpMail == nullptr) return;
  for (char** p : {&lpMail->szTo, &lpMail->szCC, &lpMail->szReturnAddr, &lpMail->szSender, &lpMail->szSubject,
                   &lpMail->szBody, &lpMail->szApplication, &lpMail->szSendAttach, &lpMail->szSendCmnt,
                   &lpMail->szSkipEmptyAddr}) {
    VyFree(*p);
    *p = nullptr;
  }
}

// Meant for a single parameter value, not a whole URL, because ':' and '/' are encoded too: "a
// b/c" becomes "a%20b%2fc". The percent sign is in the set as well, so encoding a text twice turns
// "%20" into "%2520".
std::uint32_t uEncodingURLForGetMethod(const char* szSrc, char** lppResult) {
  if (szSrc == nullptr || *szSrc == '\0') return 0;
  static const char kEncoded[] = "~`!@#$%^&* ()_-+={}[]|\\:;\"'<>,.?/";
  static_assert(sizeof kEncoded - 1 == 33, "33 characters are encoded");
  std::string out;
  for (const char* s = szSrc; *s != '\0'; ++s) {
    if (std::strchr(kEncoded, *s) != nullptr) {
      // Room for '%', two digits and the terminator.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned>(static_cast<unsigned char>(*s)));
      out += hex;
    } else {
      out += *s;
    }
  }
  char* block = static_cast<char*>(VyMalloc(static_cast<ULONG>(out.size() + 1)));
  if (block == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memcpy(block, out.c_str(), out.size() + 1);
  *lppResult = block;
  return 0;
}

// The default argument is evaluated where the call is written, so the log shows the member
// function's own line instead of one in this helper. The trace lines depend on g_uwEngDBG, the
// error line does not. eng is used unchecked and must not be null.
std::uint32_t TracedExecute(CQZEng* eng, const char* fn, const QZQueryID& query, const std::vector<std::string>& values,
                            std::source_location at) {
  const char* file = at.file_name();
  const int line = static_cast<int>(at.line());
  if (g_uwEngDBG) xDBGEX(g_uwEngDBG, file, line, eng->GetLogProcID(), "%s() START\n", fn);
  const std::string param = JoinParams(values);
  const std::uint32_t rc = eng->wDBExecute(query, param.c_str(), nullptr, nullptr);
  if (rc != 0) xERREX(file, line, eng->GetLogProcID(), "wDBExecute() = %d\n", static_cast<int>(rc));
  if (g_uwEngDBG) xDBGEX(g_uwEngDBG, file, line, eng->GetLogProcID(), "%s() = %d END\n", fn, static_cast<int>(rc));
  return rc;
}

// Each character is looked at once, so the '&' of an entity just written is not escaped again. A
// text that already contains entities is escaped once more: "&lt;" becomes "&amp;lt;".
std::string XmlEscaped(const std::string& s, bool bApostrophe) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'':
        if (bApostrophe) {
          out += "&apos;";
          break;
        }
        // An apostrophe that is not to be escaped is copied like an ordinary character.
        [[fallthrough]];
      default: out += c;
    }
  }
  return out;
}

void uConvertBRtoReturn(char* szText) {
  if (szText == nullptr) return;
  // Reading and writing share one buffer. Four characters become two, so the write position never
  // overtakes the read position: "a<BR>b" shrinks from six characters to four.
  char* w = szText;
  for (const char* r = szText; *r != '\0';) {
    if (std::strncmp(r, "<BR>", 4) == 0) {
      *w++ = '\r';
      *w++ = '\n';
      r += 4;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
}

std::uint32_t uGetDefaultValueOfArray(const char* szValue, char* szDefault) {
  QZENG_DBG("uGetDefaultValueOfArray() START\n");
  std::uint32_t rc = 0;
  const char* value = szValue != nullptr ? szValue : "";
  szDefault[0] = '\0';
  const char* mark = std::strstr(value, ")=[");
  if (mark != nullptr) {
    const char* start = mark + 3;
    // The last bracket is taken, so the default may contain ']' itself: "v(2)=[a]b]" gives "a]b".
    // The search starts behind the mark, so a bracket before it does not count.
    const char* end = std::strrchr(start, ']');
    if (end == nullptr) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_NOT_VALID_CHAR, "QZ_ERROR_NOT_VALID_CHAR");
      rc = QZ_ERROR_NOT_VALID_CHAR;
    } else {
      std::memcpy(szDefault, start, static_cast<std::size_t>(end - start));
      szDefault[end - start] = '\0';
    }
  }
  QZENG_DBG("uGetDefaultValueOfArray() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t uXOREncrypt(const char* szText, char** lppResult) {
  *lppResult = nullptr;
  if (szText == nullptr || *szText == '\0') return 0;
  QZCipherKeys keys;
  std::uint32_t rc = QZGetCipherKeys(&keys);
  // Keys can be read successfully and still lack the link key; that case gets its own failure code
  // so both share the exit below.
  if (rc == 0 && !keys.bHasLinkKey) rc = QZ_ERROR_CIPHER_FAILURE;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%d = %s\n", static_cast<int>(rc), QZErrorName(rc));
    xERR(__FILE__, __LINE__, "The installation key file names no link key (LINKKEY)\n");
    std::memset(&keys, 0, sizeof keys);
    return rc;
  }
  // The length is taken from the source, since a byte equal to its key byte turns into zero and
  // strlen on the mixed text would stop there.
  const std::size_t n = std::strlen(szText);
  std::string mixed(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    // The key position repeats with the key's length, so byte 6 meets key byte 0 again under a
    // six-byte key. Applying the same step to the result restores the text.
    mixed[i] = static_cast<char>(static_cast<unsigned char>(szText[i]) ^ keys.abLinkKey[i % sizeof keys.abLinkKey]);
  }
  std::memset(&keys, 0, sizeof keys);
  Base64Coder coder;
  coder.Encode(mixed.data(), static_cast<long>(n));
  const long len = coder.GetEncodedDataLength();
  char* block = static_cast<char*>(VyMalloc(static_cast<ULONG>(len + 1)));
  if (block == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  // The coder's length is used for the copy and the terminator is added separately, so nothing
  // here relies on the coder having ended its text with one.
  std::memcpy(block, coder.EncodedMessage(), static_cast<std::size_t>(len));
  block[len] = '\0';
  *lppResult = block;
  return 0;
}

// The two tables are indexed by the distance from the first code of their range: 18304 minus 18300
// picks entry 4, the 404 text. Their sizes, 18 and 6, must match the range limits when an entry is
// added.
void uPrintLogOfWebError(std::uint32_t errCode) {
  static const char* const k4xx[] = {
      "HTTP Error 400: Bad Request\n",          "HTTP Error 401: Unauthorized\n",
      "HTTP Error 402: Payment Required\n",     "HTTP Error 403: Forbidden\n",
      "HTTP Error 404: Not Found\n",            "HTTP Error 405: Method Not Allowed\n",
      "HTTP Error 406: Not Acceptable\n",       "HTTP Error 407: Proxy Authentication Required\n",
      "HTTP Error 408: Request Time-out\n",     "HTTP Error 409: Conflict\n",
      "HTTP Error 410: Gone\n",                 "HTTP Error 411: Length Required\n",
      "HTTP Error 412: Precondition Failed\n",  "HTTP Error 413: Request Entity Too Large\n",
      "HTTP Error 414: Request-URI Too Large\n", "HTTP Error 415: Unsupported Media Type\n",
      "HTTP Error 416: Requested range not satisfiable\n", "HTTP Error 417: Expectation Failed\n"};
  static const char* const k5xx[] = {
      "HTTP Error 500: Internal Server Error\n", "HTTP Error 501: Not Implemented\n",
      "HTTP Error 502: Bad Gateway\n",           "HTTP Error 503: Service Unavailable\n",
      "HTTP Error 504: Gateway Time-out\n",      "HTTP Error 505: HTTP Version not supported\n"};
  const int code = static_cast<int>(errCode);
  if (errCode >= 12001 && errCode <= 12157) {
    xERR(__FILE__, __LINE__, "%s, Error %d, see the list of internet-client error codes (12001-12157)\n",
         "uPrintLogOfWebError()", code);
  } else if (errCode >= 18300 && errCode <= 18317) {
    xERR(__FILE__, __LINE__, "%s", k4xx[errCode - 18300]);
  } else if (errCode >= 18400 && errCode <= 18405) {
    xERR(__FILE__, __LINE__, "%s", k5xx[errCode - 18400]);
  } else if (errCode >= 17900) {
    xERR(__FILE__, __LINE__, "Web Error %d - 17900 => HTTP Error %d\n", code, code - 17900);
  } else {
    xERR(__FILE__, __LINE__, "Unknown Web Error %d\n", code);
  }
}

void SaveLogFileForErrorOnMailActivity(const char* szErrorMsg, const VY_MAILDATA* lpMail) {
  char path[QZ_MAILACT_LOG_PATH_SIZE];
  uGetLogFileForErrorOnMailActivity(path);
  // Append mode places each write at the current end of the file, also when other processes have
  // the log open.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A log that cannot be opened must not disturb the mail activity, so the failure stays silent.
  if (fd < 0) return;
  const std::time_t now = std::time(nullptr);
  // localtime_r fills this local record; plain localtime would share one buffer among threads. Its
  // year counts from 1900 and its month from 0, hence the additions below.
  std::tm local{};
  localtime_r(&now, &local);
  char when[80];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const std::string mail = std::string("From=") + OrNull(lpMail ? lpMail->szSender : nullptr) +
                           ",To=" + OrNull(lpMail ? lpMail->szTo : nullptr) +
                           ",Cc=" + OrNull(lpMail ? lpMail->szCC : nullptr) +
                           ",Subject=[" + OrNull(lpMail ? lpMail->szSubject : nullptr) + "]";
  const std::string line = std::string(when) + " " + OrNull(szErrorMsg) + "," + mail + "\n";
  // One write per line, so that lines of threads and processes never mix.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t w = ::write(fd, line.data() + done, line.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
}

int compareOrder(const void* a, const void* b) {
  const UWORD x = static_cast<const VY_TR_ACTION*>(a)->uwOrder;
  const UWORD y = static_cast<const VY_TR_ACTION*>(b)->uwOrder;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Compares instead of subtracting, because an unsigned difference wraps: 0 minus 4294967295 gives
// 1 and would order the smaller id last.
int fnLIDSCompare(const void* a, const void* b) {
  const std::uint32_t x = static_cast<const VY_SORT_GRLVNT*>(a)->ulGRlvntDataID;
  const std::uint32_t y = static_cast<const VY_SORT_GRLVNT*>(b)->ulGRlvntDataID;
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::uint32_t QSortTransAction(VY_TR_ACTION* lpActions, ULONG ulCount) {
  // qsort promises no order among equal elements, so actions with the same uwOrder may end up in
  // either order.
  if (lpActions != nullptr && ulCount > 1) std::qsort(lpActions, ulCount, sizeof(VY_TR_ACTION), compareOrder);
  return 0;
}

// Moves the caller's cursor: after success it stands behind the last row. A failure stops at once,
// and the rows handled before it keep their new values.
std::uint32_t uSetSvrIDAndProcID(CEData* lpcEData, const char* szSvrID, ULONG ulProcID) {
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr || rs->GetRecordCount() == 0) return 0;
  std::uint32_t rc = rs->MoveFirst();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcEData->GetDRecordSet()->MoveFirst() = %d\n", static_cast<int>(rc));
    return rc;
  }
  const CN2S procID(ulProcID);
  while (!rs->GetEOF()) {
    // Rows to be added stay marked as added; other rows take the values
    // without a change mark.
    const int bAdded = rs->GetCurrentStatus() == qgEditAdd ? 1 : 0;
    rc = lpcEData->FillData("SvrID", szSvrID != nullptr ? szSvrID : "", bAdded);
    if (rc == 0) rc = lpcEData->FillData("ProcID", procID.GetStr(), bAdded);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "lpcEData->FillData() = %d\n", static_cast<int>(rc));
      return rc;
    }
    rc = rs->MoveNext();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "lpcEData->GetDRecordSet()->MoveNext() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  return 0;
}

// The buffer is emptied before the lookup, so a failure never leaves an older value in it. With a
// null buffer or size 0 the call still tells by its code whether the field exists.
std::uint32_t uGetFieldText(CEData* lpcEData, const char* szFieldName, char* szOut, std::size_t ulSize) {
  if (szOut != nullptr && ulSize > 0) szOut[0] = '\0';
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  CDField* field = rs != nullptr && rs->GetFields() != nullptr && szFieldName != nullptr
                       ? rs->GetFields()->GetItem(szFieldName)
                       : nullptr;
  if (field == nullptr) return QZ_ERROR_INVALID_FIELD_NAME;
  const char* value = field->GetValue();
  if (szOut != nullptr && ulSize > 0) std::snprintf(szOut, ulSize, "%s", value != nullptr ? value : "");
  return 0;
}

std::uint32_t uGetFieldULong(CEData* lpcEData, const char* szFieldName, ULONG* lpulValue) {
  *lpulValue = 0;
  char text[32];
  const std::uint32_t rc = uGetFieldText(lpcEData, szFieldName, text, sizeof text);
  if (rc != 0) return rc;
  // Trailing blanks, as padded values have, are removed; a leading blank is not and counts as a
  // mismatch. A value of blanks only gives 0 without an error.
  std::size_t len = std::strlen(text);
  while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
  if (len == 0) return 0;
  unsigned long long value = 0;
  for (std::size_t i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return QZ_ERROR_TYPE_MISMATCH;
    value = value * 10 + static_cast<unsigned long long>(text[i] - '0');
    // Testing after each digit keeps the 64-bit value from overflowing: it is at most 4294967295
    // before the next digit, so at most 42949672959 after it. "4294967296" fails at its last
    // digit, and the output keeps the 0 set at the start.
    if (value > 0xFFFFFFFFull) return QZ_ERROR_TYPE_MISMATCH;
  }
  *lpulValue = static_cast<ULONG>(value);
  return 0;
}
