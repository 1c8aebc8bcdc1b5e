// Organisation reading: 55894 answers a users or departments filter (one
// user with his manager, a filtered list through the records query, or the
// full list from a cache file kept with a version, so that a client whose
// copy is current gets no file); 55890 lists the locks at and above a
// department or user group; 55241 tells whether a login id or a public key
// is free.
//
// A cache file is built into a temporary file beside it under its write
// lock and renamed into place, so no reader ever sees a half-written one;
// a request sends its own link (or copy) of the cache file, taken under
// the read lock, so that an update removing the cache meanwhile cannot cut
// the transfer. The threads of one process share the file locks, so the
// builds, takes and removals also hold a process-wide lock (OrgCacheMutex).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/query/data_checks.h"
#include "server/query/folder_list.h"
#include "server/query/mf_query.h"
#include "server/support/file_store.h"
#include "server/support/locks.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

constexpr ULONG kOrgUsers = 1, kOrgDepts = 2;
constexpr ULONG kFilterUsers = '<', kFilterDepts = 'F';

// A file lock held for a scope.
struct FileLock {
  unsigned long id = 0;
  bool held = false;
  FileLock(const char* path, std::uint16_t mode) {
    const std::uint32_t rc = fnLock(&id, path, mode);
    held = rc == 0;
    if (rc != 0) xERR(__FILE__, __LINE__, "fnLock(%s) = %d\n", path, static_cast<int>(rc));
  }
  ~FileLock() {
    if (held) fnUnLock(id);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
};

bool Exists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

// Builds the cache file of the list (the caller holds its write lock): the
// list query, the record-set file, gzip into a temporary name beside the
// cache file, rename; then the list's version is advanced.
std::uint32_t BuildOrgCacheLocked(CDConnection* pConn, const char* pszServerID, bool bUsers, ULONG ulRSFileType,
                                  const char* pszRSInfo, const char* pszCache) {
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, bUsers ? qzq::QUERY_GET_ALL_USERS : qzq::QUERY_GET_ALL_DEPTS, {}, &rs);
  if (rc != 0) return rc;
  if (!rs) return QZ_INVALID_HANDLE;
  char saved[kPathWidth] = "";
  if ((rc = SaveRecordSet(rs.get(), ulRSFileType, pszRSInfo, saved)) != 0) return rc;
  const std::string tmp = std::string(pszCache) + ".new" + std::to_string(static_cast<long>(::getpid()));
  PreMakeDir(pszCache);
  rc = file_compress(saved, tmp.c_str());
  ::unlink(saved);
  if (rc == 0 && ::rename(tmp.c_str(), pszCache) != 0) {
    xERR(__FILE__, __LINE__, "rename(%s, %s) errno %d\n", tmp.c_str(), pszCache, errno);
    rc = QZ_CANNOT_WRITE_FILE;
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "file_compress(%s) = %d\n", pszCache, static_cast<int>(rc));
    ::unlink(tmp.c_str());
    return rc;
  }
  rc = RunCatalogueQuery(pConn, qzq::UPDATE_ORGLIST_VERSION, {pszServerID, bUsers ? "8" : "9"}, nullptr);
  if (rc != 0) xERR(__FILE__, __LINE__, "UPDATE_ORGLIST_VERSION = %d\n", static_cast<int>(rc));
  return rc;
}

// The list's version as stored (70003: the users' row first, then the
// departments').
std::uint32_t ReadOrgVersion(CDConnection* pConn, const char* pszServerID, bool bUsers, ULONG* pulVersion) {
  std::unique_ptr<CDRecordSet> vers;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_ORGLIST_VERSIONS, {pszServerID}, &vers);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetOrgInfo: ExecuteSQL[%d] Failed (%d)\n", 70003, static_cast<int>(rc));
    return rc;
  }
  if (!vers || vers->GetRecordCount() < 2 || vers->MoveFirst() != 0) return QZ_INVALID_VALUE;
  if (!bUsers) vers->MoveNext();
  *pulVersion = static_cast<ULONG>(std::strtoul(Col(*vers, "ver").c_str(), nullptr, 10));
  return 0;
}

// The request's own name for the cache file, taken while the caller holds
// a lock of the file: a link, or a copy where the temporary directory lies
// on another file system. 6003 when the cache is gone.
std::uint32_t LinkOrgCache(const char* pszCache, char* pszOut) {
  if (!Exists(pszCache)) return QZ_NO_SUCH_FILE;
  std::uint32_t rc = GetServerTempFileName("_qzsfldr", pszOut);
  if (rc != 0) return rc;
  if (::link(pszCache, pszOut) == 0) return 0;
  if (errno == ENOENT) {
    pszOut[0] = '\0';
    return QZ_NO_SUCH_FILE;
  }
  if ((rc = copyfile(pszCache, pszOut)) != 0) {
    ::unlink(pszOut);
    pszOut[0] = '\0';
  }
  return rc;
}

// Builds the cache file of the list unless it is there (the list query,
// the record-set file, gzip into a temporary name beside the cache file,
// rename; then the list's version is advanced), and takes the request's
// own name for it with its version, all under the write lock: an update
// that removes the cache cannot come between, and only a build advances
// the version, so the version is the file's.
std::uint32_t BuildAndTakeOrgCache(CDConnection* pConn, const char* pszServerID, bool bUsers, ULONG ulRSFileType,
                                   const char* pszRSInfo, const char* pszCache, char* pszOut, ULONG* pulVersion) {
  std::unique_lock<std::shared_mutex> writer(OrgCacheMutex());
  FileLock lock(pszCache, QZ_WRITELOCK);
  if (!lock.held) return QZ_ERROR_FILE_LOCK;
  std::uint32_t rc = Exists(pszCache) ? 0 : BuildOrgCacheLocked(pConn, pszServerID, bUsers, ulRSFileType, pszRSInfo, pszCache);
  if (rc == 0) rc = ReadOrgVersion(pConn, pszServerID, bUsers, pulVersion);
  if (rc == 0) rc = LinkOrgCache(pszCache, pszOut);
  return rc;
}

// The request's own name for the cache file, taken under the read lock.
std::uint32_t TakeOrgCache(const char* pszCache, char* pszOut) {
  std::shared_lock<std::shared_mutex> reader(OrgCacheMutex());
  FileLock lock(pszCache, QZ_READLOCK);
  if (!lock.held) return QZ_ERROR_FILE_LOCK;
  return LinkOrgCache(pszCache, pszOut);
}

}  // namespace

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::GetOrgInfo(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                     const char* pszServerID, ULONG ulRSFileType, const char* pszRSInfo,
                                     ULONG ulOrgType, ULONG* pulVersion, char* pszDataFile) {
  pszDataFile[0] = '\0';
  try {
    if (ulRSFileType != kRSFileRaw && ulRSFileType != kRSFileXML) return QZ_INVALID_VALUE;
    // One list a request: both bits or none name no one file.
    if (ulOrgType != kOrgUsers && ulOrgType != kOrgDepts) {
      xERR(__FILE__, __LINE__, "GetOrgInfo[%s]: org type %lu names no one list = %d\n", pszUserID, ulOrgType,
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) {
      xERR(__FILE__, __LINE__, "GetOrgInfo[%s]: OpenSession Failed (%d)\n", pszUserID, static_cast<int>(rc));
      return rc;
    }
    const bool users = ulOrgType == kOrgUsers;
    const int kind = users ? (ulRSFileType == kRSFileRaw ? 5081 : 5082) : (ulRSFileType == kRSFileRaw ? 5085 : 5086);
    char cache[kPathWidth] = "";
    GetFileNameByType(kind, pszServerID, 0, 0, cache);
    if (Exists(cache)) {
      ULONG ver = 0;
      if ((rc = ReadOrgVersion(db.get(), pszServerID, users, &ver)) != 0) return rc;
      if (ver == *pulVersion) return 0;  // the client's copy is current
      rc = TakeOrgCache(cache, pszDataFile);
      if (rc != QZ_NO_SUCH_FILE) {
        if (rc == 0) *pulVersion = ver;
        return rc;
      }
      // Removed by an update meanwhile: built again below.
    }
    // Built (unless another request built it meanwhile) and taken in one
    // step, so that no update can remove it in between, however many come.
    ULONG ver = 0;
    if ((rc = BuildAndTakeOrgCache(db.get(), pszServerID, users, ulRSFileType, pszRSInfo, cache, pszDataFile, &ver)) !=
        0) {
      return rc;
    }
    if (ver == *pulVersion) {
      // The client's copy is current after all: it gets no file.
      ::unlink(pszDataFile);
      pszDataFile[0] = '\0';
      return 0;
    }
    *pulVersion = ver;
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetUserInfo(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                      const char* pszMemberID, const char* pszColumns, const char* pszRSInfo,
                                      char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = OpenDBSession(db, "OpenSession Error(%d)\n")) != 0) return rc;
    std::string manager = kNullID;
    {
      CDCommand cmd;
      cmd.PutRefActiveConnection(db.get());
      cmd.PutCommandText("sp_get_mymanager");
      cmd.PutCommandType(qgCmdStoredProc);
      char out[kIdWidth] = "";
      cmd.Parameters->Append(cmd.CreateParameter("i_membertype", qgChar, qgParamInput, 1, "U"));
      cmd.Parameters->Append(cmd.CreateParameter("i_memberid", qgChar, qgParamInput, 10, pszMemberID));
      cmd.Parameters->Append(cmd.CreateParameter("o_managerid", qgChar, qgParamOutput, 10, out));
      ULONG affected = 0;
      if (cmd.Execute(&affected, nullptr) == 0) {
        const char* v = cmd.Parameters->GetItemByIndex(2)->GetValue();
        manager = v != nullptr ? v : "";
        while (!manager.empty() && manager.back() == ' ') manager.pop_back();
      }
    }
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_USER_WITH_MANAGER, {manager.c_str(), pszMemberID}, &rs)) != 0) {
      return rc;
    }
    if (!rs) return QZ_INVALID_HANDLE;
    return rs->SaveXML(pszRSInfo, pszRSFile, pszColumns != nullptr ? pszColumns : "", nullptr);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::GetParentCheckoutList(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                                ULONG ulType, const char* pszServerID, const char* pszMemberID,
                                                ULONG ulRSFileType, const char* pszRSInfo, char* pszRSFile) {
  pszRSFile[0] = '\0';
  try {
    CDSessionScope db;
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP, OpenLog::kQuiet);
    if (rc != 0) return rc;
    if (ulType == 'O') {
      rc = MakeParentDeptList(db.get(), pszMemberID);
    } else if (ulType == 'G') {
      rc = MakeParentMemberList(db.get(), nullptr, pszMemberID);
    } else {
      xERR(__FILE__, __LINE__, "Type %lu('%c') is invalid value\n", ulType, TypeChar(ulType));
      return QZ_INVALID_VALUE;
    }
    if (rc != 0) return rc;
    const std::string type(1, static_cast<char>(ulType));
    std::unique_ptr<CDRecordSet> rs;
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_PARENT_CHECKOUT_LIST,
                           {pszServerID, type.c_str(), pszUserID, pszMemberID}, &rs);
    if (rc != 0) return rc;
    if (!rs) {
      xERR(__FILE__, __LINE__, "RecordSet is NULL = %d\n", QZ_INVALID_HANDLE);
      return QZ_INVALID_HANDLE;
    }
    if (ulRSFileType != kRSFileRaw && ulRSFileType != kRSFileXML) {
      xERR(__FILE__, __LINE__, "RSFileType %lu('%c') is invalid value\n", ulRSFileType, TypeChar(ulRSFileType));
      return QZ_INVALID_VALUE;
    }
    return SaveRecordSet(rs.get(), ulRSFileType, pszRSInfo, pszRSFile);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::CheckDuplicate(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* /*pszServerID*/, ULONG ulType, const char* pszValue) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (ulType != 'L' && ulType != 'P') {
      xERR(__FILE__, __LINE__, "Type %lu('%c') is invalid value = %d\n", ulType, TypeChar(ulType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    ULONG count = 0;
    rc = ulType == 'L' ? CheckCount(QZ_CHECK_MEMBER_BY_LOGINID, db.get(), pszValue, nullptr, 0, &count)
                       : CheckCount(QZ_CHECK_PUBLICKEY_BY_MEMBER, db.get(), pszUserID, pszValue, 0, &count);
    if (rc != 0) return rc;
    if (count == 0) return 0;
    if (ulType == 'L') {
      xERR(__FILE__, __LINE__, "LoginID does not unique = %d\n", QZ_DUPLICATED_LOGINID);
      return QZ_DUPLICATED_LOGINID;
    }
    xERR(__FILE__, __LINE__, "Public Key does not unique = %d\n", QZ_DUPLICATED_PUBLICKEY);
    return QZ_DUPLICATED_PUBLICKEY;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55894, 55890, 55241 --------------------------------------------------------------------

std::uint32_t svrGetOrgInfo(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  ULONG kind = 0, rsType = 0, orgType = 0, version = 0;
  std::string filter;
  char info[kRSInfoWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrGetOrgInfo", "NRGetOrgInfo",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Num("ulFilterKind", &kind);
        if (rc == 0) {
          rc = r.WholeText(&filter);
        }
        if (rc == 0) rc = r.Items({NumItem("ulRSFileType", &rsType), TextItem("szRSInfo", info),
                                   NumItem("ulOrgType", &orgType), NumItem("ulVersion", &version)});
        if (rc == 0 && filter.empty()) rc = QZ_NO_PARENT_QUERY;
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG query = 0;
        std::vector<char> columns(QZ_MF_TEXT_SIZE, '\0');
        std::vector<char> params(QZ_MF_TEXT_SIZE, '\0');
        std::uint32_t rc = 0;
        if (kind == kFilterUsers) {
          if (r.Debug() != 0) xDBG(1, __FILE__, __LINE__, "ulFilterKind => FKIND_USERS\n");
          rc = CMFQuery::MakeGetUsersQuery(filter.c_str(), &query, columns.data(), params.data(), QZ_MF_TEXT_SIZE);
        } else if (kind == kFilterDepts) {
          if (r.Debug() != 0) xDBG(1, __FILE__, __LINE__, "ulFilterKind => FKIND_DEPTS\n");
          rc = CMFQuery::MakeGetDepartmentsQuery(filter.c_str(), &query, columns.data(), params.data(),
                                                 QZ_MF_TEXT_SIZE);
        }
        if (rc != 0) return r.Fail(rc, "");
        char file[kPathWidth] = "";
        static const ULONG kRecordQueries[] = {1059, 1069, 1077, 1082, 1085, 1086, 1093, 1127,
                                               1138, 1212, 1214, 2050, 82055, 82056, 82061};
        bool records = false;
        for (ULONG q : kRecordQueries) records = records || q == query;
        if (query == 1015) {
          rc = f.GetUserInfo(r.szSessionKey, r.szUserID, r.ClientIP(), params.data(), columns.data(), info, file);
        } else if (records) {
          std::string text = params.data();
          // The child departments mark the requester's own.
          if (query == 1085) text = std::string(r.szUserID) + '\x0b' + text;
          char none[1] = "";
          rc = f.GetRecordsBySQLID(r.szSessionKey, r.szUserID, const_cast<char*>(r.ClientIP()), pszServerID, none, 0,
                                   0, query, rsType, info, columns.data(), text.data(), file);
        } else {
          ULONG current = version;
          rc = f.GetOrgInfo(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, rsType, info, orgType, &current,
                            file);
          r.Track(file);
          if (rc != 0) return r.Fail(rc, "");
          const std::vector<std::pair<UWORD, std::string>> files =
              file[0] != '\0' ? std::vector<std::pair<UWORD, std::string>>{{'R', file}}
                              : std::vector<std::pair<UWORD, std::string>>{};
          return r.Answer(0, "UY", [&](CNetMng& net) { net.SendULONG(current); }, files);
        }
        r.Track(file);
        if (rc == 0 && file[0] == '\0') rc = QZ_CANNOT_CREATE_FILE;
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "UY", [&](CNetMng& net) { net.SendULONG(version); }, {{'C', file}});
      });
}

std::uint32_t svrSAGetParentCheckoutList(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  (void)pszServerID;
  ULONG type = 0, rsType = 0;
  char svr[kIdWidth] = "", member[kIdWidth] = "", info[kRSInfoWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrSAGetParentCheckoutList", "NRSAGetParentCheckoutList",
      [&](CFldrRequest& r) {
        return r.Items({NumItem("ulType", &type), TextItem("szSvrID", svr), TextItem("szMemberID", member),
                        NumItem("ulRSFileType", &rsType), TextItem("szRSInfo", info)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        std::uint32_t rc =
            f.GetParentCheckoutList(r.szSessionKey, r.szUserID, r.ClientIP(), type, svr, member, rsType, info, file);
        r.Track(file);
        if (rc == 0 && file[0] == '\0') rc = QZ_CANNOT_CREATE_FILE;
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "C", nullptr, {{'C', file}});
      });
}

std::uint32_t svrCheckDuplicate(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  ULONG type = 0;
  std::vector<char> value(6145, '\0');
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrCheckDuplicate", "NRCheckDuplicate",
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Num("ulType", &type);
        if (rc == 0) rc = r.Text("szValue", value.data(), value.size());
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.CheckDuplicate(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, type,
                                                  value.data());
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}
