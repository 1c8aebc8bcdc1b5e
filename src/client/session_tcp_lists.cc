// The TCP list operations that page, count, run numbered queries and list
// by filter, and the calendar, queue-error, password and server-time
// operations. The families are tables: a paged list is its filter kind and
// record-set name, a numbered query its id, parameter builder, target server,
// archive flag and record-set name, a list by filter its command and names;
// one send path serves each family.
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_common.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"  // QZ_MAX_LONG_STRING

namespace {

constexpr unsigned long kPageTimeOut = 30;
constexpr std::size_t kHandleBuffer = 260;
constexpr std::size_t kPathBuffer = 260;
constexpr char kSep = '\x0b';

using namespace qzsessiontcp;

std::uint32_t ReadSession(const char* text, Session* s) {
  const std::uint32_t rc = qzsessiontcp::ReadSessionFields(text, s);
  if (rc != 0) SA_ERR("CSAUtil::GetSessionInfo() = %u\n", rc);
  return rc;
}

// A new zero-filled buffer of n bytes holding the text (cut to n - 1).
char* NewText(std::size_t n, const char* text) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(n)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, n);
  std::snprintf(p, n, "%s", text != nullptr ? text : "");
  return p;
}

// --- Paged lists -----------------------------------------------------------

// How the first page is asked for: the DB-procedure service with a filter
// kind, or the folder service's work-item paging.
enum class Start { kByFilterKind, kWorkitems };

struct PagedList {
  const char* name;
  Start start;
  unsigned long kind;
  const char* recordSet;
};

constexpr PagedList kProcesses{"GetProcessesExFile", Start::kByFilterKind, 10, "QZProcesses"};
constexpr PagedList kProcDefs{"GetProcessDefinitionsExFile", Start::kByFilterKind, 50, "QZProcessDefinitions"};
constexpr PagedList kUsers{"GetUsersExFile", Start::kByFilterKind, 60, "QZUsers"};
constexpr PagedList kGRelData{"GetGlobalRelevantDataCollectionExFile", Start::kByFilterKind, 80, "QZGRelData"};
constexpr PagedList kGRelAudits{"GetGlobalRelevantDataHistoryExFile", Start::kByFilterKind, 90, "QZGRelAudits"};
constexpr PagedList kParticipants{"GetParticipantsEx", Start::kByFilterKind, 110, "QZGroupParticipants"};
constexpr PagedList kWorkitems{"GetWorkitemsExFile", Start::kWorkitems, 0, "QZWorkitems"};

// One page: the first (no handle or an empty one) or the one the handle and
// page number name. On success *pszPageFile holds the received file and
// *newHandle the handle to hand back.
std::uint32_t FetchPage(const PagedList& l, const Session& s, const char* szFilterXML, const char* pszHandle,
                        long lItemCountInPage, long lRequestPageIndex, bool fRequestXML, unsigned long* pulTotal,
                        unsigned long* pulRecords, char* pszPageFile, std::string* newHandle) {
  unsigned long current = 0;
  const unsigned long port = static_cast<unsigned long>(s.port);
  if (!Given(pszHandle)) {
    char handle[SA_HANDLE_SIZE + 4] = {};
    const unsigned long type = fRequestXML ? 'X' : 'R';
    std::uint32_t rc = 0;
    if (l.start == Start::kWorkitems) {
      unsigned long total = 0;
      rc = SAGetWorkitemsSetPaginationByFilter(s.ip, port, s.key, s.user, 0, szFilterXML != nullptr ? szFilterXML : "",
                                               lItemCountInPage, kPageTimeOut, type, l.recordSet, handle, &current,
                                               pulTotal, pulRecords, pszPageFile, &total);
    } else {
      rc = SASvrSqlProcessSetPaginationByFilter(s.ip, port, s.key, s.user, 0, l.kind, szFilterXML,
                                                static_cast<unsigned long>(lItemCountInPage), kPageTimeOut, type,
                                                l.recordSet, handle, &current, pulTotal, pulRecords, pszPageFile);
    }
    if (rc == 0) newHandle->assign(handle, strnlen(handle, kHandleBuffer - 1));
    return rc;
  }
  // The handle text, copied before the caller's buffer is replaced.
  const std::string handle(pszHandle, strnlen(pszHandle, kHandleBuffer - 1));
  const std::uint32_t rc =
      SASvrSqlProcessGetPagination(s.ip, port, s.key, s.user, handle.c_str(), static_cast<unsigned long>(lRequestPageIndex),
                                   kPageTimeOut, &current, pulTotal, pulRecords, pszPageFile);
  if (rc == 0) *newHandle = handle;
  return rc;
}

// What a paged call hands back as its result: the page file's path, or its
// text.
enum class PageResult { kPath, kText };

// The steps after the argument checks: session text, counts zeroed, the page
// asked for, then the new handle and the result stored together; a failure
// before that leaves the caller's handle and result as they were.
long RunPage(const PagedList& l, PageResult form, bool fZeroRecords, const char* szSessionInfoXML,
             const char* szFilterXML, char** ppszQueryHandle, long lItemCountInPage, long lRequestPageIndex,
             bool fRequestXML, long* plTotalPageCount, long* plCurrentRecordCount, char** ppszResult) {
  Session s;
  std::uint32_t rc = ReadSession(szSessionInfoXML, &s);
  if (rc != 0) return rc;
  if (plTotalPageCount != nullptr) *plTotalPageCount = 0;
  if (fZeroRecords && plCurrentRecordCount != nullptr) *plCurrentRecordCount = 0;
  unsigned long total = 0, records = 0;
  char page[kPathBuffer + 4] = {};
  std::string handle;
  rc = FetchPage(l, s, szFilterXML, *ppszQueryHandle, lItemCountInPage, lRequestPageIndex, fRequestXML, &total,
                 &records, page, &handle);
  if (rc != 0) return rc;
  char* newHandle = NewText(kHandleBuffer, handle.c_str());
  char* result = nullptr;
  if (newHandle != nullptr) {
    if (form == PageResult::kPath) {
      result = NewText(kPathBuffer, page);
      if (result == nullptr) rc = E_INSUFFICIENTMEMORY;
    }
  } else {
    rc = E_INSUFFICIENTMEMORY;
  }
  if (rc != 0) {
    // The page cannot be handed over: the caller keeps the old handle and
    // no file is left behind.
    VyFree(newHandle);
    if (page[0] != '\0') ::unlink(page);
    return rc;
  }
  if (plTotalPageCount != nullptr) *plTotalPageCount = static_cast<long>(total);
  if (plCurrentRecordCount != nullptr) *plCurrentRecordCount = static_cast<long>(records);
  VyFree(*ppszQueryHandle);
  *ppszQueryHandle = newHandle;
  if (form == PageResult::kPath) {
    *ppszResult = result;
    return 0;
  }
  return CSAUtil::ReadXMLFromFile(page, ppszResult, true);
}

// A paged operation of the DB-procedure service with its argument checks and
// error line.
long PagedOperation(const PagedList& l, PageResult form, bool fZeroRecords, const char* handleMsg,
                    const char* resultMsg, const char* szSessionInfoXML, const char* szFilterXML,
                    char** ppszQueryHandle, long lItemCountInPage, long lRequestPageIndex, bool fRequestXML,
                    long* plTotalPageCount, long* plCurrentRecordCount, char** ppszResult) {
  long rc = 0;
  Trapped(&rc, [&] {
    const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                            {szFilterXML, Must::kGiven, "szFilterXML", E_INVALIDFILTERXML}};
    rc = FirstFailed(checks);
    if (rc == 0) {
      if (ppszQueryHandle == nullptr) {
        SA_ERR("%s = NULL\n", handleMsg);
        rc = E_INVALIDARGUMENT;
      } else if (ppszResult == nullptr) {
        SA_ERR("%s = NULL\n", resultMsg);
        rc = E_INVALIDARGUMENT;
      } else {
        rc = RunPage(l, form, fZeroRecords, szSessionInfoXML, szFilterXML, ppszQueryHandle, lItemCountInPage,
                     lRequestPageIndex, fRequestXML, plTotalPageCount, plCurrentRecordCount, ppszResult);
      }
    }
  });
  // The definitions' XML form has no flag of its own to print.
  const bool printFlag = !(form == PageResult::kText && l.kind == kProcDefs.kind);
  if (rc != 0 && printFlag)
    error("%s(%d): %s(%s, %s, %ld, %ld, %d) = %ld\n", QZSourceName(__FILE__), __LINE__, l.name,
          Hidden(szSessionInfoXML), Nil(szFilterXML), lItemCountInPage, lRequestPageIndex, fRequestXML ? 1 : 0, rc);
  else if (rc != 0)
    error("%s(%d): %s(%s, %s, %ld, %ld) = %ld\n", QZSourceName(__FILE__), __LINE__, l.name, Hidden(szSessionInfoXML),
          Nil(szFilterXML), lItemCountInPage, lRequestPageIndex, rc);
  return rc;
}

// An XML form that goes through its File form: the page's text, the file
// gone.
template <class FileForm>
long ThroughFileForm(const char* name, FileForm fileForm, const char* szSessionInfoXML, const char* szFilterXML,
                     char** ppszQueryHandle, long lItemCountInPage, long lRequestPageIndex, long* plTotalPageCount,
                     long* plCurrentRecordCount, char** ppszResultXML) {
  long rc = 0;
  Operation(&rc, {{ppszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}}, [&] {
    char* path = nullptr;
    rc = fileForm(szSessionInfoXML, szFilterXML, ppszQueryHandle, lItemCountInPage, lRequestPageIndex, true,
                  plTotalPageCount, plCurrentRecordCount, &path);
    if (rc == 0 && path != nullptr) rc = CSAUtil::ReadXMLFromFile(path, ppszResultXML, true);
    VyFree(path);
  });
  return Failed(rc, "%s(%s, %s, %ld, %ld)", name, Hidden(szSessionInfoXML), Nil(szFilterXML), lItemCountInPage,
                lRequestPageIndex);
}

// The work-item paging: no filter test, the handle required.
long WorkitemPage(PageResult form, const char* name, const char* szSessionInfoXML, const char* szFilterXML,
                  char** pszQueryHandle, long lItemCountInPage, long lRequestPageIndex, bool fRequestXML,
                  long* plTotalpageCount, long* plCurrentRecordCount, char** pszResultXML) {
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {pszQueryHandle, Must::kSet, "ppszQueryHandle", E_INVALIDARGUMENT},
                          {pszResultXML, Must::kSet, "pszResultXML", E_INVALIDARGUMENT}};
  long rc = 0;
  Operation(&rc, checks, [&] {
    rc =
        RunPage(kWorkitems, form, form == PageResult::kPath, szSessionInfoXML, szFilterXML, pszQueryHandle,
                lItemCountInPage, lRequestPageIndex, fRequestXML, plTotalpageCount, plCurrentRecordCount, pszResultXML);
  });
  if (rc != 0) {
    if (form == PageResult::kPath)
      error("%s(%d): %s(%s, %s, %ld, %ld, %d) = %ld\n", QZSourceName(__FILE__), __LINE__, name,
            Hidden(szSessionInfoXML), Nil(szFilterXML), lItemCountInPage, lRequestPageIndex, fRequestXML ? 1 : 0, rc);
    else
      error("%s(%d): %s(%s, %s, %ld, %ld) = %ld\n", QZSourceName(__FILE__), __LINE__, name, Hidden(szSessionInfoXML),
            Nil(szFilterXML), lItemCountInPage, lRequestPageIndex, rc);
  }
  return rc;
}

// The API names GetTotalRecordCount counts, with the list each names.
struct CountedList {
  const char* apiName;
  const PagedList* list;
};
constexpr CountedList kCountedLists[] = {
    {"TavikGetProcessesExFile", &kProcesses},
    {"TavikGetProcessDefinitionsExFile", &kProcDefs},
    {"TavikGetGlobalRelevantDataCollectionExFile", &kGRelData},
    {"TavikGetGlobalRelevantDataHistoryExFile", &kGRelAudits},
    {"TavikGetWorkitemsExFile", &kWorkitems},
    {"TavikGetUsersExFile", &kUsers},
    {"TavikGetParticipantsEx", &kParticipants},
};

// --- Lists by numbered query ---------------------------------------------

// A query text: the values joined by character 11; false when a value holds
// the separator itself, which would add or shift parameters.
class QueryText {
 public:
  QueryText& Text(const char* v) {
    const std::string value = v != nullptr ? v : "";
    if (value.find(kSep) != std::string::npos) m_ok = false;
    Join(value);
    return *this;
  }
  QueryText& Number(long v) {
    Join(std::to_string(static_cast<std::uint32_t>(v)));
    return *this;
  }
  const std::string& text() const { return m_text; }
  bool ok() const { return m_ok; }

 private:
  void Join(const std::string& v) {
    if (m_count++ > 0) m_text += kSep;
    m_text += v;
  }
  std::string m_text;
  std::size_t m_count = 0;
  bool m_ok = true;
};

// One numbered query as an operation builds it.
struct NumberedQuery {
  long id = 0;
  QueryText params;
  std::string target;
  bool archive = false;
  const char* recordSet = "";
};

// The frame of a numbered-query operation: checks, session text, the query
// built from the session, 60752, the text handed back; line is the error
// line's text (without the code).
template <class Build>
long RunNumbered(const char* resultMsg, const char* szSessionInfoXML, char** ppszResult, Build build,
                 const std::string& line) {
  long rc = 0;
  Trapped(&rc, [&] {
    rc = FirstFailed({{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}});
    if (rc == 0) {
      if (ppszResult == nullptr) {
        SA_ERR("%s = NULL\n", resultMsg != nullptr ? resultMsg : "ppszResultXML");
        rc = E_INVALIDARGUMENT;
      } else {
        Session s;
        rc = ReadSession(szSessionInfoXML, &s);
        if (rc == 0) {
          NumberedQuery q;
          build(s, q);
          rc = FirstFailed(
              {{[&] { return !q.params.ok(); }, "a parameter holds the separator character 11\n", E_INVALIDARGUMENT}});
          if (rc == 0) {
            rc = CSAUtil::GetQueryResult(s.ip, s.port, s.key, s.user, q.target.c_str(), q.id, q.params.text().c_str(),
                                         "", q.archive, q.recordSet, ppszResult);
          }
        }
      }
    }
  });
  return Failed(rc, "%s", line.c_str());
}

std::string Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* fmt, ...) {
  char buf[8192];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// --- Lists by filter -------------------------------------------------------

// The checks of a list by filter, in order; the filter is optional only for
// GetFolders.
long FilterListChecks(const char* szSessionInfoXML, const char* szFilterXML, bool fFilterRequired,
                      const void* pResult, const char* resultMsg) {
  if (const long failed = FirstFailed({{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}))
    return failed;
  if (const long failed = FirstFailed({{[&] { return fFilterRequired && !Given(szFilterXML); },
                                        "szFilterXML = NULL or empty\n", E_INVALIDFILTERXML}}))
    return failed;
  if (pResult == nullptr) {
    SA_ERR("%s = NULL\n", resultMsg);
    return E_INVALIDARGUMENT;
  }
  return 0;
}

// What a list by filter sends.
enum class FilterCommand { kGroups, kOrgInfo, kNested, kFolders };
struct FilterList {
  const char* name;
  FilterCommand command;
  unsigned long kind;
  const char* recordSet;
  const char* childRecordSet;
  unsigned long orgKind;
};
constexpr FilterList kGroups{"GetGroups", FilterCommand::kGroups, 0, "", "", 0};
constexpr FilterList kDepartments{"GetDepartments", FilterCommand::kOrgInfo, 70, "QZDepartments", "", 2};
constexpr FilterList kDepartmentsMIME{"GetDepartmentsMIME", FilterCommand::kOrgInfo, 70, "QZDepartments", "", 2};
constexpr FilterList kOrgUsers{"GetUsers", FilterCommand::kOrgInfo, 60, "QZUsers", "", 1};
constexpr FilterList kOrgUsersMIME{"GetUsersMIME", FilterCommand::kOrgInfo, 60, "QZUsers", "", 1};
constexpr FilterList kDefinitions{"GetProcessDefinitions", FilterCommand::kNested, 50, "QZProcessDefinitions",
                                  "QZRelDataDefinitions", 0};
constexpr FilterList kFolders{"GetFolders", FilterCommand::kNested, 40, "QZFolders", "QZProcessDefinitions", 0};
constexpr FilterList kFoldersMIME{"GetFoldersMIME", FilterCommand::kFolders, 0, "QZFolders", "", 0};

// One list by filter into the received file's path.
std::uint32_t SendFilterList(const FilterList& l, const Session& s, const char* szFilterXML, bool fUncompress,
                             char* path) {
  const unsigned long port = static_cast<unsigned long>(s.port);
  const char* filter = szFilterXML != nullptr ? szFilterXML : "";
  switch (l.command) {
    case FilterCommand::kGroups:
      return SAGetGroups(s.ip, port, s.key, s.user, filter, 'X', path);
    case FilterCommand::kOrgInfo:
      return SAGetOrgInfo(s.ip, port, s.key, s.user, l.kind, filter, 'X', l.recordSet, l.orgKind, path);
    case FilterCommand::kNested:
      return SAProcNestedXML(s.ip, port, s.key, s.user, fUncompress ? 1 : 0, l.kind, filter, 'X', l.recordSet,
                             l.childRecordSet, path);
    case FilterCommand::kFolders:
      return SAGetFolders(s.ip, port, s.key, s.user, 0, fUncompress ? 1 : 0, filter, 'X', l.recordSet, path);
  }
  return E_INVALIDARGUMENT;
}

// A list by filter handed back as text (the file gone).
long FilterListText(const FilterList& l, const char* szSessionInfoXML, const char* szFilterXML,
                    char** pszResultXML) {
  long rc = 0;
  Trapped(&rc, [&] {
    const bool required = &l != &kFolders;
    rc = FilterListChecks(szSessionInfoXML, szFilterXML, required, pszResultXML, "ppszResultXML");
    if (rc == 0) {
      Session s;
      rc = ReadSession(szSessionInfoXML, &s);
      if (rc == 0) {
        // The folder list keeps a compressed reply as received when the
        // session asks for compressed replies.
        const bool uncompress = &l == &kFolders ? !s.rcompress : true;
        char path[kPathBuffer + 4] = {};
        rc = SendFilterList(l, s, szFilterXML, uncompress, path);
        if (rc == 0)
          rc = CSAUtil::ReadXMLFromFile(path, pszResultXML, true);
        else if (path[0] != '\0')
          ::unlink(path);
      }
    }
  });
  return Failed(rc, "%s(%s, %s)", l.name, Hidden(szSessionInfoXML), Nil(szFilterXML));
}

// A list by filter handed back as the path of the received file.
long FilterListPath(const FilterList& l, const char* szSessionInfoXML, const char* szFilterXML, bool fCompressed,
                    char** ppszFilePath) {
  long rc = 0;
  Trapped(&rc, [&] {
    rc = FilterListChecks(szSessionInfoXML, szFilterXML, true, ppszFilePath, "ppszFilePath");
    if (rc == 0) {
      Session s;
      rc = ReadSession(szSessionInfoXML, &s);
      if (rc == 0) {
        // Only the folder list passes the flag on; the others always
        // receive an uncompressed file.
        const bool uncompress = l.command == FilterCommand::kFolders ? !fCompressed : true;
        char path[kPathBuffer + 4] = {};
        rc = SendFilterList(l, s, szFilterXML, uncompress, path);
        if (rc == 0) {
          char* out = NewText(kPathBuffer, path);
          if (out == nullptr) {
            SA_ERR("Out of memory\n");
            rc = QZ_INSUFFICIENT_MEMORY;
          } else {
            *ppszFilePath = out;
          }
        } else if (path[0] != '\0') {
          ::unlink(path);
        }
      }
    }
  });
  return Failed(rc, "%s(%s, %s, %d)", l.name, Hidden(szSessionInfoXML), Nil(szFilterXML), fCompressed ? 1 : 0);
}

// --- Calendars, queue errors, password, server time ------------------------

// The UTC text of a range bound; 0 is open.
std::string Bound(double date, const char* open) {
  if (date == 0) return open;
  char text[24] = {};
  CSAUtil::MakeDateString(date, text);
  return text;
}
std::string FromText(double date) { return Bound(date, "1900/01/01 00:00:00"); }
std::string ToText(double date) { return Bound(date, "9999/01/01 00:00:00"); }

// The checks of a session operation with one required pointer.
long SessionAndPointer(const char* szSessionInfoXML, const void* p, const char* msg) {
  if (const long failed = FirstFailed({{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}))
    return failed;
  if (p == nullptr) {
    SA_ERR("%s\n", msg);
    return E_INVALIDARGUMENT;
  }
  return 0;
}

// A session operation that sends one command: checks, session text, the
// command, the error line.
template <class Send>
long RunCommand(const char* szSessionInfoXML, Send send, const std::string& line) {
  long rc = 0;
  Operation(&rc, {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}, [&] {
    Session s;
    rc = ReadSession(szSessionInfoXML, &s);
    if (rc == 0) rc = send(s);
  });
  return Failed(rc, "%s", line.c_str());
}

long ServerTime(const char* name, const char* szSessionInfoXML, double* pdwCurrentServerTime) {
  long rc = 0;
  Trapped(&rc, [&] {
    rc = SessionAndPointer(szSessionInfoXML, pdwCurrentServerTime, "pdwCurrentServerTime = NULL");
    if (rc == 0) {
      Session s;
      rc = ReadSession(szSessionInfoXML, &s);
      if (rc == 0) {
        *pdwCurrentServerTime = 0;
        char text[20] = {};
        rc = SAGetServerTime(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, text);
        double when = 0;
        if (rc == 0) rc = CSAUtil::MakeDate(text, &when);
        if (rc == 0) *pdwCurrentServerTime = when;
      }
    }
  });
  return Failed(rc, "%s(%s)", name, Hidden(szSessionInfoXML));
}

// A calendar list by query id over a date range.
template <class Params>
long CalendarList(const char* szSessionInfoXML, char** ppszResult, const char* msg, long id, const char* recordSet,
                  Params params, const std::string& line) {
  long rc = 0;
  try {
    rc = SessionAndPointer(szSessionInfoXML, ppszResult, msg);
  } catch (...) {
    rc = E_SA_EXCEPTION;
  }
  if (rc != 0) {
    error("%s(%d): %s = %ld\n", QZSourceName(__FILE__), __LINE__, line.c_str(), rc);
    return rc;
  }
  return RunNumbered(nullptr, szSessionInfoXML, ppszResult,
                     [&](const Session& s, NumberedQuery& q) {
                       q.id = id;
                       q.recordSet = recordSet;
                       params(s, q.params);
                     },
                     line);
}

}  // namespace

// --- Paged lists -----------------------------------------------------------

long CQZSessionTCP::GetProcessesExFile(const char* szSessionInfoXML, const char* szFilterXML,
                                       char** ppszQueryHandle, long lItemCountInPage, long lRequestPageIndex,
                                       bool fRequestXML, long* plTotalPageCount, long* plCurrentRecordCount,
                                       char** ppszResultXML) {
  return PagedOperation(kProcesses, PageResult::kPath, true, "ppszQueryHandle", "ppszResultXML", szSessionInfoXML,
                        szFilterXML, ppszQueryHandle, lItemCountInPage, lRequestPageIndex, fRequestXML,
                        plTotalPageCount, plCurrentRecordCount, ppszResultXML);
}

long CQZSessionTCP::GetProcessesEx(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                                   long lItemCountInPage, long lRequestPageIndex, long* plTotalPageCount,
                                   long* plCurrentRecordCount, char** ppszResultXML) {
  return ThroughFileForm(
      "GetProcessesEx",
      [this](auto... a) { return GetProcessesExFile(a...); }, szSessionInfoXML, szFilterXML, ppszQueryHandle,
      lItemCountInPage, lRequestPageIndex, plTotalPageCount, plCurrentRecordCount, ppszResultXML);
}

long CQZSessionTCP::GetProcessDefinitionsExFile(const char* szSessionInfoXML, const char* szFilterXML,
                                                char** ppszQueryHandle, long lItemCountInPage,
                                                long lRequestPageIndex, bool fRequestXML, long* plTotalPageCount,
                                                long* plCurrentRecordCount, char** ppszResultXML) {
  return PagedOperation(kProcDefs, PageResult::kPath, true, "ppszQueryHandle", "ppszResultXML", szSessionInfoXML,
                        szFilterXML, ppszQueryHandle, lItemCountInPage, lRequestPageIndex, fRequestXML,
                        plTotalPageCount, plCurrentRecordCount, ppszResultXML);
}

long CQZSessionTCP::GetProcessDefinitionsEx(const char* szSessionInfoXML, const char* szFilterXML,
                                            char** ppszQueryHandle, long lItemCountInPage, long lRequestPageIndex,
                                            long* plTotalPageCount, long* plCurrentRecordCount,
                                            char** ppszResultXML) {
  PagedList l = kProcDefs;
  l.name = "GetProcessDefinitionsEx";
  return PagedOperation(l, PageResult::kText, false, "ppszQueryHandle", "ppszResultXML", szSessionInfoXML,
                        szFilterXML, ppszQueryHandle, lItemCountInPage, lRequestPageIndex, true, plTotalPageCount,
                        plCurrentRecordCount, ppszResultXML);
}

long CQZSessionTCP::GetUsersExFile(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                                   long lItemCountInPage, long lRequestPageIndex, bool fRequestXML,
                                   long* plTotalPageCount, long* plCurrentRecordCount, char** ppszResultXML) {
  return PagedOperation(kUsers, PageResult::kPath, true, "ppszQueryHandle", "ppszResultXML", szSessionInfoXML,
                        szFilterXML, ppszQueryHandle, lItemCountInPage, lRequestPageIndex, fRequestXML,
                        plTotalPageCount, plCurrentRecordCount, ppszResultXML);
}

long CQZSessionTCP::GetUsersEx(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                               long lItemCountInPage, long lRequestPageIndex, long* plTotalPageCount,
                               long* plCurrentRecordCount, char** ppszResultXML) {
  return ThroughFileForm(
      "GetUsersEx", [this](auto... a) { return GetUsersExFile(a...); }, szSessionInfoXML, szFilterXML,
      ppszQueryHandle, lItemCountInPage, lRequestPageIndex, plTotalPageCount, plCurrentRecordCount, ppszResultXML);
}

long CQZSessionTCP::GetGlobalRelevantDataCollectionExFile(const char* szSessionInfoXML, const char* szFilterXML,
                                                          char** ppszQueryHandle, long lItemCountInPage,
                                                          long lRequestPageIndex, bool fRequestXML,
                                                          long* plTotalPageCount, long* plCurrentRecordCount,
                                                          char** ppszResultXMLFile) {
  return PagedOperation(kGRelData, PageResult::kPath, true, "ppszQueryHandle", "ppszResultXMLFile",
                        szSessionInfoXML, szFilterXML, ppszQueryHandle, lItemCountInPage, lRequestPageIndex,
                        fRequestXML, plTotalPageCount, plCurrentRecordCount, ppszResultXMLFile);
}

long CQZSessionTCP::GetGlobalRelevantDataCollectionEx(const char* szSessionInfoXML, const char* szFilterXML,
                                                      char** ppszQueryHandle, long lItemCountInPage,
                                                      long lRequestPageIndex, long* plTotalPageCount,
                                                      long* plCurrentRecordCount, char** ppszResultXML) {
  return ThroughFileForm(
      "GetGlobalRelevantDataCollectionEx",
      [this](auto... a) { return GetGlobalRelevantDataCollectionExFile(a...); }, szSessionInfoXML, szFilterXML,
      ppszQueryHandle, lItemCountInPage, lRequestPageIndex, plTotalPageCount, plCurrentRecordCount, ppszResultXML);
}

long CQZSessionTCP::GetGlobalRelevantDataHistoryExFile(const char* szSessionInfoXML, const char* szFilterXML,
                                                       char** pszQueryHandle, long lItemCountInPage,
                                                       long lRequestPageIndex, bool fRequestXML,
                                                       long* plTotalPageCount, long* plCurrentRecordCount,
                                                       char** pszResultXMLFile) {
  return PagedOperation(kGRelAudits, PageResult::kPath, true, "pszQueryHandle", "pszResultXMLFile",
                        szSessionInfoXML, szFilterXML, pszQueryHandle, lItemCountInPage, lRequestPageIndex,
                        fRequestXML, plTotalPageCount, plCurrentRecordCount, pszResultXMLFile);
}

long CQZSessionTCP::GetGlobalRelevantDataHistoryEx(const char* szSessionInfoXML, const char* szFilterXML,
                                                   char** pszQueryHandle, long lItemCountInPage,
                                                   long lRequestPageIndex, long* plTotalPageCount,
                                                   long* plCurrentRecordCount, char** pszResultXML) {
  return ThroughFileForm(
      "GetGlobalRelevantDataHistoryEx",
      [this](auto... a) { return GetGlobalRelevantDataHistoryExFile(a...); }, szSessionInfoXML, szFilterXML,
      pszQueryHandle, lItemCountInPage, lRequestPageIndex, plTotalPageCount, plCurrentRecordCount, pszResultXML);
}

long CQZSessionTCP::GetParticipantsEx(const char* szSessionInfoXML, const char* szFilterXML, char** ppszQueryHandle,
                                      long lItemCountInPage, long lRequestPageIndex, bool fRequestXML,
                                      long* plTotalPageCount, long* plCurrentRecordCount, char** ppszResultXML) {
  return PagedOperation(kParticipants, PageResult::kText, true, "ppszQueryHandle", "ppszResultXML",
                        szSessionInfoXML, szFilterXML, ppszQueryHandle, lItemCountInPage, lRequestPageIndex,
                        fRequestXML, plTotalPageCount, plCurrentRecordCount, ppszResultXML);
}

long CQZSessionTCP::GetWorkitemsExFile(const char* szSessionInfoXML, const char* szFilterXML, char** pszQueryHandle,
                                       long lItemCountInPage, long lRequestPageIndex, bool fRequestXML,
                                       long* plTotalpageCount, long* plCurrentRecordCount, char** pszResultXML) {
  return WorkitemPage(PageResult::kPath, "GetWorkitemsExFile", szSessionInfoXML, szFilterXML, pszQueryHandle,
                      lItemCountInPage, lRequestPageIndex, fRequestXML, plTotalpageCount, plCurrentRecordCount,
                      pszResultXML);
}

long CQZSessionTCP::GetWorkitemsEx(const char* szSessionInfoXML, const char* szFilterXML, char** pszQueryHandle,
                                   long lItemCountInPage, long lRequestPageIndex, long* plTotalpageCount,
                                   long* plCurrentRecordCount, char** pszResultXML) {
  return WorkitemPage(PageResult::kText, "GetWorkitemsEx", szSessionInfoXML, szFilterXML, pszQueryHandle,
                      lItemCountInPage, lRequestPageIndex, true, plTotalpageCount, plCurrentRecordCount,
                      pszResultXML);
}

long CQZSessionTCP::GetTotalRecordCount(const char* szSessionInfoXML, const char* szFuncName,
                                        const char* szFilterXML, long* plTotalRecordCount) {
  long rc = 0;
  try {
    const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                            {szFuncName, Must::kGiven, "szFuncName", E_INVALIDARGUMENT},
                            {szFilterXML, Must::kGiven, "szFilterXML", E_INVALIDFILTERXML},
                            {plTotalRecordCount, Must::kSet, "plTotalRecordCount", E_INVALIDARGUMENT}};
    rc = FirstFailed(checks);
    if (rc == 0) {
      Session s;
      rc = ReadSession(szSessionInfoXML, &s);
      unsigned long total = 0;
      if (rc == 0) {
        const PagedList* list = nullptr;
        for (const CountedList& c : kCountedLists)
          if (std::strcmp(c.apiName, szFuncName) == 0) list = c.list;
        if (list == nullptr) {
          // An unknown name ends the call at once.
          SA_ERR("szFuncName = [%s]\n", szFuncName);
          return E_INVALIDARGUMENT;
        }
        const unsigned long port = static_cast<unsigned long>(s.port);
        if (list->start == Start::kWorkitems) {
          char handle[SA_HANDLE_SIZE + 4] = {};
          char file[kPathBuffer + 4] = {};
          unsigned long a = 0, b = 0, c = 0;
          rc = SAGetWorkitemsSetPaginationByFilter(s.ip, port, s.key, s.user, 1, szFilterXML, 0, 0, 0, "", handle,
                                                   &a, &b, &c, file, &total);
        } else {
          rc = SASvrSqlProcessSetPaginationByFilter(s.ip, port, s.key, s.user, 1, list->kind, szFilterXML, 0, 0, 0,
                                                    "", nullptr, nullptr, nullptr, &total, nullptr);
        }
      }
      *plTotalRecordCount = rc == 0 ? static_cast<long>(total) : 0;
    }
  } catch (...) {
    SA_ERR("Exception error occurred.\n");
    rc = E_SA_EXCEPTION;
  }
  return Failed(rc, "GetTotalRecordCount(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szFuncName), Nil(szFilterXML));
}

// --- Lists by numbered query ---------------------------------------------

long CQZSessionTCP::GetSubProcesses(const char* szSessionInfoXML, const char* szTargetServerID,
                                    const char* szParentServerID, long lParentProcessID,
                                    long lParentActivitySequence, bool fIsArchive, char** pszResultXML) {
  return RunNumbered(
      "pszResultXML", szSessionInfoXML, pszResultXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1056;
        q.params.Text(szTargetServerID).Number(lParentProcessID).Number(lParentActivitySequence);
        q.target = szTargetServerID != nullptr ? szTargetServerID : "";
        q.archive = fIsArchive;
        q.recordSet = "QZProcesses";
      },
      Line("GetSubProcesses(%s, %s, %s, %ld, %ld, %d)", Hidden(szSessionInfoXML), Nil(szTargetServerID),
           Nil(szParentServerID), lParentProcessID, lParentActivitySequence, fIsArchive ? 1 : 0));
}

long CQZSessionTCP::GetTransitions(const char* szSessionInfoXML, const char* szProcServerID, long lProcessID,
                                   bool fIsArchive, char** ppszXMLRecordSet) {
  return RunNumbered(
      "ppszXMLRecordSet", szSessionInfoXML, ppszXMLRecordSet,
      [&](const Session& s, NumberedQuery& q) {
        q.id = 1067;
        q.params.Text(s.server).Number(lProcessID);
        q.target = szProcServerID != nullptr ? szProcServerID : "";
        q.archive = fIsArchive;
        q.recordSet = "QZTransitions";
      },
      Line("GetTransitions(%s, %s, %ld, %d)", Hidden(szSessionInfoXML), Nil(szProcServerID), lProcessID,
           fIsArchive ? 1 : 0));
}

long CQZSessionTCP::GetApplications(const char* szSessionInfoXML, const char* szAppServerID, long lProcessID,
                                    long lActivitySequence, long lWorkitemSequence, bool fIsArchive,
                                    char** pszResultXML) {
  return RunNumbered(
      "pszResultXML", szSessionInfoXML, pszResultXML,
      [&](const Session& s, NumberedQuery& q) {
        const std::string server(szAppServerID != nullptr ? szAppServerID : "",
                                 szAppServerID != nullptr ? strnlen(szAppServerID, 10) : 0);
        q.target = server;
        q.archive = fIsArchive;
        q.recordSet = "QZApplications";
        q.params.Text(server.c_str()).Number(lProcessID);
        if (lWorkitemSequence != 0) {
          q.params.Number(lWorkitemSequence);
          if (fIsArchive) {
            q.id = 1524;
          } else {
            q.id = 1523;
            q.params.Text(s.user);
          }
        } else if (lActivitySequence != 0) {
          q.id = 1038;
          q.params.Number(lActivitySequence);
        } else {
          q.id = 1070;
          q.target.clear();
        }
      },
      Line("GetApplications(%s, %s, %ld, %ld, %ld, %d)", Hidden(szSessionInfoXML), Nil(szAppServerID), lProcessID,
           lActivitySequence, lWorkitemSequence, fIsArchive ? 1 : 0));
}

long CQZSessionTCP::GetFormWebAppData(const char* szSessionInfoXML, const char* szProcessServerID,
                                      char** ppszResultXML) {
  return RunNumbered(
      "ppszResultXML", szSessionInfoXML, ppszResultXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1522;
        q.recordSet = "QZFORMWebAppData";
      },
      Line("GetFormWebAppData(%s, %s)", Hidden(szSessionInfoXML), Nil(szProcessServerID)));
}

long CQZSessionTCP::GetFormWSDLData(const char* szSessionInfoXML, const char* szProcessServerID,
                                    char** ppszResultXML) {
  return RunNumbered(
      "ppszResultXML", szSessionInfoXML, ppszResultXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1520;
        q.recordSet = "QZFORMWSDLData";
      },
      Line("GetFormWSDLData(%s, %s)", Hidden(szSessionInfoXML), Nil(szProcessServerID)));
}

long CQZSessionTCP::GetUserSigns(const char* szSessionInfoXML, const char* szSignUserID, char** ppszResultXML) {
  return RunNumbered(
      "ppszResultXML", szSessionInfoXML, ppszResultXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1081;
        q.params.Text(szSignUserID);
        q.recordSet = "QZUserSigns";
      },
      Line("GetUserSigns(%s, %s)", Hidden(szSessionInfoXML), Nil(szSignUserID)));
}

long CQZSessionTCP::GetAudits(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                              bool fIsArchive, char** ppszResultXML) {
  return RunNumbered(
      "ppszResultXML", szSessionInfoXML, ppszResultXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1048;
        q.params.Text(szProcessServerID).Number(lProcessID).Text(szProcessServerID).Number(lProcessID);
        q.target = szProcessServerID != nullptr ? szProcessServerID : "";
        q.archive = fIsArchive;
        q.recordSet = "QZAudits";
      },
      Line("GetAudits(%s, %s, %ld, %d)", Hidden(szSessionInfoXML), Nil(szProcessServerID), lProcessID,
           fIsArchive ? 1 : 0));
}

long CQZSessionTCP::GetWorkitemSigns(const char* szSessionInfoXML, const char* szWorkitemServerID, long lProcessID,
                                     long lWorkitemSequence, char** ppszResultXML) {
  return RunNumbered(
      "ppszResultXML", szSessionInfoXML, ppszResultXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1039;
        q.params.Text(szWorkitemServerID).Number(lProcessID);
        q.recordSet = "QZSigns";
      },
      Line("GetWorkitemSigns(%s, %s, %ld, %ld)", Hidden(szSessionInfoXML), Nil(szWorkitemServerID), lProcessID,
           lWorkitemSequence));
}

long CQZSessionTCP::GetCalendarHead(const char* szSessionInfoXML, const char* szMemberID, char** ppszCalHeadRSXML) {
  return RunNumbered(
      "ppszCalHeadRSXML", szSessionInfoXML, ppszCalHeadRSXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1158;
        q.params.Text(szMemberID);
        q.recordSet = "QZCalHeads";
      },
      Line("GetCalendarHead(%s, %s)", Hidden(szSessionInfoXML), Nil(szMemberID)));
}

long CQZSessionTCP::GetFolderMembers(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                                     char** ppszResultXML) {
  return RunNumbered(
      "ppszResultXML", szSessionInfoXML, ppszResultXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1042;
        q.params.Text(szFolderServerID).Number(lFolderID).Text("%");
        q.recordSet = "QZFolderMembers";
      },
      Line("GetFolderMembers(%s, %s, %ld)", Hidden(szSessionInfoXML), Nil(szFolderServerID), lFolderID));
}

long CQZSessionTCP::GetServers(const char* szSessionInfoXML, char** pszResultXML) {
  return RunNumbered(
      "pszResultXML", szSessionInfoXML, pszResultXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1036;
        q.recordSet = "QZServers";
      },
      Line("GetServers(%s)", Hidden(szSessionInfoXML)));
}

long CQZSessionTCP::GetJobTitles(const char* szSessionInfoXML, char** pszResultXML) {
  return RunNumbered(
      "pszResultXML", szSessionInfoXML, pszResultXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1035;
        q.recordSet = "QZJobTitles";
      },
      Line("GetJobTitles(%s)", Hidden(szSessionInfoXML)));
}

long CQZSessionTCP::GetWorkitemResponses(const char* szSessionInfoXML, const char* szWorkitemServerID,
                                         long lProcessID, long lWorkitemSequence, char** pszResultXML) {
  return RunNumbered(
      "pszResultXML", szSessionInfoXML, pszResultXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1068;
        q.params.Text(szWorkitemServerID).Number(lProcessID).Number(lWorkitemSequence);
        q.recordSet = "QZResponses";
      },
      Line("GetWorkitemResponses(%s, %s, %ld, %ld)", Hidden(szSessionInfoXML), Nil(szWorkitemServerID), lProcessID,
           lWorkitemSequence));
}

long CQZSessionTCP::GetResponses(const char* szSessionInfoXML, const char* szResponseServerID, long lProcessID,
                                 long lGroupID, char** pszResultXML) {
  return RunNumbered(
      "pszResultXML", szSessionInfoXML, pszResultXML,
      [&](const Session&, NumberedQuery& q) {
        q.id = 1026;
        q.params.Text(szResponseServerID).Number(lProcessID).Number(lGroupID);
        q.recordSet = "QZResponses";
      },
      Line("GetResponses(%s, %s, %ld, %ld)", Hidden(szSessionInfoXML), Nil(szResponseServerID), lProcessID,
           lGroupID));
}

// --- Lists by filter -------------------------------------------------------

long CQZSessionTCP::GetGroups(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML) {
  return FilterListText(kGroups, szSessionInfoXML, szFilterXML, pszResultXML);
}
long CQZSessionTCP::GetDepartments(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML) {
  return FilterListText(kDepartments, szSessionInfoXML, szFilterXML, pszResultXML);
}
long CQZSessionTCP::GetDepartmentsMIME(const char* szSessionInfoXML, const char* szFilterXML, bool fCompressed,
                                       char** ppszFilePath) {
  return FilterListPath(kDepartmentsMIME, szSessionInfoXML, szFilterXML, fCompressed, ppszFilePath);
}
long CQZSessionTCP::GetUsers(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML) {
  return FilterListText(kOrgUsers, szSessionInfoXML, szFilterXML, pszResultXML);
}
long CQZSessionTCP::GetUsersMIME(const char* szSessionInfoXML, const char* szFilterXML, bool fCompressed,
                                 char** ppszFilePath) {
  return FilterListPath(kOrgUsersMIME, szSessionInfoXML, szFilterXML, fCompressed, ppszFilePath);
}
long CQZSessionTCP::GetProcessDefinitions(const char* szSessionInfoXML, const char* szFilterXML,
                                          char** pszResultXML) {
  return FilterListText(kDefinitions, szSessionInfoXML, szFilterXML, pszResultXML);
}
long CQZSessionTCP::GetFolders(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML) {
  return FilterListText(kFolders, szSessionInfoXML, szFilterXML, pszResultXML);
}
long CQZSessionTCP::GetFoldersMIME(const char* szSessionInfoXML, const char* szFilterXML, bool fCompressed,
                                   char** pszFilePath) {
  return FilterListPath(kFoldersMIME, szSessionInfoXML, szFilterXML, fCompressed, pszFilePath);
}

// --- Calendars, queue errors, password, server time ------------------------

long CQZSessionTCP::CopyCalendar(const char* szSessionInfoXML, const char* szSourceMemberID,
                                 const char* szTargetMemberID) {
  return RunCommand(
      szSessionInfoXML,
      [&](const Session& s) -> long {
        return SACopyCalendar(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, szSourceMemberID,
                              szTargetMemberID);
      },
      Line("CopyCalendar(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szSourceMemberID), Nil(szTargetMemberID)));
}

long CQZSessionTCP::DeleteCalendar(const char* szSessionInfoXML, const char* szMemberID) {
  return RunCommand(
      szSessionInfoXML,
      [&](const Session& s) -> long {
        return SADeleteCalendar(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, szMemberID);
      },
      Line("DeleteCalendar(%s, %s)", Hidden(szSessionInfoXML), Nil(szMemberID)));
}

long CQZSessionTCP::UpdateCalendars(const char* szSessionInfoXML, const char* szCalHeadXML, const char* szCalXML,
                                    const char* szMemCalXML) {
  return RunCommand(
      szSessionInfoXML,
      [&](const Session& s) -> long {
        TempFiles files;
        std::string head, cal, mem;
        std::uint32_t rc = files.Save(szCalHeadXML, &head);
        if (rc == 0) rc = files.Save(szCalXML, &cal);
        if (rc == 0) rc = files.Save(szMemCalXML, &mem);
        if (rc != 0) return rc;
        return SAUpdateCalendars(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, head.c_str(), cal.c_str(),
                                 mem.c_str());
      },
      Line("UpdateCalendars(%s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szCalHeadXML), Nil(szCalXML),
           Nil(szMemCalXML)));
}

long CQZSessionTCP::GetMemberCalendars(const char* szSessionInfoXML, const char* szMemberID, double dwFromDate,
                                       double dwToDate, char** ppszMemberCalRSXML) {
  return CalendarList(
      szSessionInfoXML, ppszMemberCalRSXML, "ppszMemberCalRSXML = NULL", 1156, "QZMemberCalendars",
      [&](const Session&, QueryText& p) {
        p.Text(szMemberID).Text(FromText(dwFromDate).c_str()).Text(ToText(dwToDate).c_str());
      },
      Line("GetMemberCalendars(%s, %s, %f, %f)", Hidden(szSessionInfoXML), Nil(szMemberID), dwFromDate, dwToDate));
}

long CQZSessionTCP::GetCalendarsWithDayType(const char* szSessionInfoXML, double dwFromDate, double dwToDate,
                                            long lDayType, char** ppszCalRSXML) {
  return CalendarList(
      szSessionInfoXML, ppszCalRSXML, "ppszCalRSXML = NULL", 1046, "QZCalendars",
      [&](const Session&, QueryText& p) {
        const std::string from = FromText(dwFromDate), to = ToText(dwToDate);
        // The day type's character, or "%%" (two percent characters, as
        // they stand) for any day type.
        const std::string day =
            (lDayType & 0xff) != 0 ? std::string(1, static_cast<char>(lDayType & 0xff)) : std::string("%%");
        p.Text("0000000000").Text(from.c_str()).Text(to.c_str()).Text(day.c_str());
        p.Text(from.c_str()).Text(to.c_str()).Text(day.c_str());
      },
      Line("GetCalendarsWithDayType(%s, %f, %f, %ld)", Hidden(szSessionInfoXML), dwFromDate, dwToDate, lDayType));
}

long CQZSessionTCP::GetCalendars(const char* szSessionInfoXML, double dwFromDate, double dwToDate,
                                 char** ppszCalRSXML) {
  return CalendarList(
      szSessionInfoXML, ppszCalRSXML, "ppszCalRSXML = NULL", 1044, "QZCalendars",
      [&](const Session&, QueryText& p) { p.Text(FromText(dwFromDate).c_str()).Text(ToText(dwToDate).c_str()); },
      Line("GetCalendars(%s, %f, %f)", Hidden(szSessionInfoXML), dwFromDate, dwToDate));
}

long CQZSessionTCP::GetQueueErrors(const char* szSessionInfoXML, double dwFromDate, double dwToDate,
                                   char** pszResultXML) {
  return CalendarList(
      szSessionInfoXML, pszResultXML, "ppszResultXML = NULL", 1040, "QZQueueErrors",
      [&](const Session& s, QueryText& p) {
        p.Text(s.server).Text(FromText(dwFromDate).c_str()).Text(ToText(dwToDate).c_str());
      },
      Line("GetQueueErrors(%s, %f, %f)", Hidden(szSessionInfoXML), dwFromDate, dwToDate));
}

long CQZSessionTCP::CheckUserPassword(const char* szSessionInfoXML, const char* szpassword) {
  const std::string line = Line("CheckUserPassword(%s)", Hidden(szSessionInfoXML));
  long rc = 0;
  try {
    rc = SessionAndPointer(szSessionInfoXML, szpassword, "szPassword = NULL or empty");
    if (rc == 0 && *szpassword == '\0') {
      SA_ERR("szPassword = NULL or empty\n");
      rc = E_INVALIDARGUMENT;
    } else if (rc == 0 && std::strlen(szpassword) > QZ_MAX_LONG_STRING) {
      // The encrypted form holds at most 256 characters; a longer password
      // is refused whole, never cut.
      SA_ERR("szPassword longer than %u characters\n", QZ_MAX_LONG_STRING);
      rc = E_PASSWORD_TOO_LONG;
    }
  } catch (...) {
    rc = E_SA_EXCEPTION;
  }
  if (rc != 0) {
    error("%s(%d): %s = %ld\n", QZSourceName(__FILE__), __LINE__, line.c_str(), rc);
    return rc;
  }
  return RunCommand(
      szSessionInfoXML,
      [&](const Session& s) -> long {
        // The password travels as the logins send it: enciphered under the
        // installation's string key, which the login service shares.
        char secret[QZ_CRYPT_TEXT_SIZE] = "";
        long r = static_cast<long>(SAEncipher(szpassword, secret));
        if (r != 0) SA_ERR("EncryptLongString() = %ld\n", r);
        else r = SACheckPassword(s.ip, static_cast<unsigned long>(s.port), s.key, s.user, secret);
        explicit_bzero(secret, sizeof secret);
        return r;
      },
      line);
}

long CQZSessionTCP::GetCurrentServerTimeEx(const char* szSessionInfoXML, double* pdwCurrentServerTime) {
  return ServerTime("GetCurrentServerTimeEx", szSessionInfoXML, pdwCurrentServerTime);
}

long CQZSessionTCP::GetCurrentServerTime(const char* szSessionInfoXML, double* pdwCurrentServerTime) {
  return ServerTime("GetCurrentServerTime", szSessionInfoXML, pdwCurrentServerTime);
}
