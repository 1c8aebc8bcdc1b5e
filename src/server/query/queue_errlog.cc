#include "server/query/queue_errlog.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"

namespace {

using qzquery::FieldText;

constexpr const char* kSaveDebugFlag = "_DEBUG_QUEUE_ERR";
constexpr const char* kDeleteDebugFlag = "_DEBUG_QZSDBUT";
// Longest queue file name a row keeps.
constexpr std::size_t kFileNameMax = 256;

const char* Nil(const char* s) { return s != nullptr ? s : ""; }

// The name relative to the home directory when it lies under it (the home
// directory compared without regard to case and followed by '/').
std::string RelativeToHome(const char* lpszFileName) {
  std::string name = Nil(lpszFileName);
  const char* home = GetHomePath();
  const std::size_t len = std::strlen(home);
  if (len > 0 && name.size() > len + 1 && strncasecmp(name.c_str(), home, len) == 0 && name[len] == '/')
    name.erase(0, len + 1);
  if (name.size() > kFileNameMax) name.resize(kFileNameMax);
  return name;
}

// True when a relative name has no empty, "." or ".." component.
bool IsPlainRelativeName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t slash = name.find('/', at);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = slash + 1;
  }
  return true;
}

// True when the file's directory, with every link resolved, lies inside
// the home directory (resolved the same way).
bool DirectoryInsideHome(const std::string& path) {
  char home[PATH_MAX];
  char dir[PATH_MAX];
  if (realpath(GetHomePath(), home) == nullptr) return false;
  std::string parent = path.substr(0, path.rfind('/'));
  if (realpath(parent.c_str(), dir) == nullptr) return false;
  const std::size_t len = std::strlen(home);
  return std::strncmp(dir, home, len) == 0 && (dir[len] == '\0' || dir[len] == '/');
}

}  // namespace

std::uint32_t SaveErrorLog(char* lpszSvrID, const char* lpszUsrID, ULONG ulCommand, const char* lpszIPAddr,
                           const char* lpszDate, ULONG ulErrNo, const char* lpszFileName, const char* lpszDesc,
                           ULONG ulProcDefID, ULONG ulProcessID, ULONG ulWorkitemSeq) {
  try {
    if (GetDebugFlag(kSaveDebugFlag)) xDBG(1, __FILE__, __LINE__,
         "szSvrID[%s], szUsrID[%s],\tulCommand[%d], szIPAddr[%s], szDate[%s], ulErrNo[%d]\n", Nil(lpszSvrID),
         Nil(lpszUsrID), static_cast<int>(ulCommand), Nil(lpszIPAddr), Nil(lpszDate), static_cast<int>(ulErrNo));
    const std::string file = RelativeToHome(lpszFileName);
    CDSessionScope db;
    std::uint32_t rc = db.Open();
    if (rc == 0) rc = db.Begin();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "SaveErrorLog(): no session or transaction = %d\n", static_cast<int>(rc));
      return rc;
    }
    char svr[11] = "";
    if (lpszSvrID == nullptr || lpszSvrID[0] == '\0') {
      SERVERINFO me;
      rc = GetMyServerInfo(&me);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", static_cast<int>(rc));
        return rc;
      }
      std::memcpy(svr, me.szServerID, sizeof svr - 1);
      if (lpszSvrID != nullptr) std::memcpy(lpszSvrID, svr, sizeof svr);
    } else {
      std::snprintf(svr, sizeof svr, "%s", lpszSvrID);
    }
    const std::string cmd = std::to_string(ulCommand), def = std::to_string(ulProcDefID),
                      proc = std::to_string(ulProcessID), seq = std::to_string(ulWorkitemSeq),
                      err = std::to_string(ulErrNo);
    std::string ip = Nil(lpszIPAddr);
    if (ip.size() > 255) ip.resize(255);
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_INSERT_QUEUE_ERRLOG,
                           {svr, Nil(lpszDate), file.c_str(), Nil(lpszUsrID), cmd.c_str(), ip.c_str(), def.c_str(),
                            proc.c_str(), seq.c_str(), err.c_str(), Nil(lpszDesc)},
                           nullptr);
    if (rc == 0) rc = db.Commit();
    if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::Execute() err. (%d)\n", static_cast<int>(rc));
    return rc;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in SaveErrorLog(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t QueueFileFailureLogged(const char* lpszFileName, bool* pbLogged, CDConnection* pConn) {
  *pbLogged = false;
  try {
    const std::string file = RelativeToHome(lpszFileName);
    CDSessionScope db(pConn);
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc = db.Open();
    if (rc == 0) rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_QUEUE_ERRLOG_OF_FILE, {file.c_str()}, &rs);
    if (rc != 0) return rc;
    *pbLogged = rs != nullptr && rs->MoveFirst() == 0 && !rs->GetEOF();
    return 0;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "Unhandled exception in QueueFileFailureLogged(): %s\n", e.what());
    return QZ_ERROR_QZSDBUT_EXCEPTION;
  }
}

std::uint32_t DeleteQueueErrorLog(const char* lpszRSFile) {
  const int dbg = GetDebugFlag(kDeleteDebugFlag);
  if (dbg) xDBG(1, __FILE__, __LINE__, "DeleteQueueErrorLog() START\n");
  std::uint32_t rc = 0;
  try {
    CDRecordSet rs;
    rs.SetNavigateMode(0);
    rc = rs.Open(Nil(lpszRSFile));
    std::vector<std::string> files;
    if (rc == 0) {
      const std::uint32_t count = rs.GetRecordCount();
      if (dbg) xDBG(1, __FILE__, __LINE__, "RecordCount = %lu\n", static_cast<unsigned long>(count));
      CDSessionScope db;
      rc = db.Open();
      if (rc == 0) rc = db.Begin();
      if (rc == 0 && count > 0) {
        CDFields* fields = rs.GetFields();
        if (fields == nullptr || fields->GetItem("svrid") == nullptr || fields->GetItem("execdtime") == nullptr ||
            fields->GetItem("filename") == nullptr) {
          rc = QZ_DB_NOT_EXIST_COLUMNNAME;
          xERR(__FILE__, __LINE__, "%d = %s\n", rc, "QZ_DB_NOT_EXIST_COLUMNNAME");
        }
        if (rc == 0) {
          try {
            files.reserve(count);
          } catch (const std::bad_alloc&) {
            rc = QZ_INSUFFICIENT_MEMORY;
            xERR(__FILE__, __LINE__, "%d = %s\n", rc, "QZ_INSUFFICIENT_MEMORY");
            xERR(__FILE__, __LINE__, "(%lu) memory allocation err. (%d)\n",
                 static_cast<unsigned long>(count) * kFileNameMax, rc);
          }
        }
        if (rc == 0) rc = rs.MoveFirst();
        while (rc == 0 && !rs.GetEOF()) {
          if (rs.GetCurrentStatus() == qgEditDelete) {
            const std::string svr = FieldText(&rs, "svrid"), when = FieldText(&rs, "execdtime"),
                              name = FieldText(&rs, "filename");
            ULONG affected = 0;
            rc = RunCatalogueQuery(db.get(), qzq::QUERY_DELETE_QUEUE_ERRLOG, {svr.c_str(), when.c_str(), name.c_str()},
                                   nullptr, false, false, &affected);
            if (rc != 0) {
              xERR(__FILE__, __LINE__, "CDConnection::Execute() err. (%d)\n", static_cast<int>(rc));
              break;
            }
            if (affected > 0 && IsPlainRelativeName(name)) files.push_back(std::string(GetHomePath()) + "/" + name);
          }
          rc = rs.MoveNext();
        }
      }
      if (rc == 0) rc = db.Commit();
      // A failure leaves every row (the scope rolls back) and every file.
    }
    if (rc == 0) {
      for (const std::string& f : files) {
        struct stat st;
        if (::lstat(f.c_str(), &st) != 0) continue;
        if (!DirectoryInsideHome(f)) {
          xERR(__FILE__, __LINE__, "Queue file [%s] lies outside the home directory; not removed\n", f.c_str());
          continue;
        }
        ::unlink(f.c_str());
      }
    }
  } catch (const std::exception& e) {
    rc = QZ_ERROR_QZSDBUT_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled exception in DeleteQueueErrorLog(): %s\n", e.what());
  }
  if (dbg) xDBG(1, __FILE__, __LINE__, "DeleteQueueErrorLog() END = %d\n", static_cast<int>(rc));
  return rc;
}
