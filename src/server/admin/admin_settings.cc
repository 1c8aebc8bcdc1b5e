// Settings files, folder members and job titles (55103, 55180, 55280,
// 55281, 55270, 55261's neighbours 55260).
//
// The system settings file (kind 5072) is sent to any client before its
// login: it holds no secret (the installation's keys live in their own key
// file). It is changed only by an administrator of folder 109 who holds
// its lock (check-out type 'S' on the root); a member's own settings file
// (kind 5070) by that member. Both are written beside their place and
// renamed over it, so a reader sees the old file or the new one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <strings.h>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/admin/admin_commands.h"
#include "server/admin/folder_admin.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_name_lock.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/user_auth_cache.h"

namespace qzfolder {

namespace {

// Copies the file beside the target and renames it over the target.
std::uint32_t ReplaceFile(const char* pszFrom, const char* pszTarget) {
  const std::string staged = std::string(pszTarget) + ".new" + std::to_string(static_cast<long>(::getpid())) + "_" +
                             std::to_string(static_cast<unsigned long>(::gettid()));
  std::uint32_t rc = QZCopyFile(pszFrom, staged.c_str());
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZCopyFile(%s,%s) = %d\n", pszFrom, staged.c_str(), static_cast<int>(rc));
  } else if (::rename(staged.c_str(), pszTarget) != 0) {
    rc = QZ_CANNOT_WRITE_FILE;
    xERR(__FILE__, __LINE__, "rename(%s) errno %d = %d\n", pszTarget, errno, static_cast<int>(rc));
  }
  if (rc != 0) ::unlink(staged.c_str());
  return rc;
}

}  // namespace

std::uint32_t CheckSettingsLockHolder(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                      ULONG ulFolderID, char cType, OpenLog log) {
  std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
  if (rc != 0) return rc;
  char me[kIdWidth] = "";
  if ((rc = MyServerID(me)) != 0) return rc;
  CDSessionScope db;
  rc = log == OpenLog::kQuiet ? db.Open() : OpenDBSession(db);
  if (rc == 0) rc = CheckAdminAuth(db.get(), pszUserID, ulFolderID);
  if (rc != 0) return rc;
  if ((rc = IsCheckOutUser(db.get(), cType, me, pszUserID, kRootID, kRootID)) != 0) {
    xERR(__FILE__, __LINE__, "IsCheckOutUser() = %d\n", static_cast<int>(rc));
    return rc;
  }
  return 0;
}

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::CheckOutSystemIni(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                            const char* pszServerID, ULONG ulMode, char* pszCheckOutUserID) {
  pszCheckOutUserID[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if (ulMode != ID_CALL_CHECKOUT && ulMode != ID_CALL_FORCE_CHECKOUT && ulMode != ID_CALL_CHECKIN) {
      xERR(__FILE__, __LINE__, "Invalid Check-out Mode (%c) = %d\n", TypeChar(ulMode), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    if (ulMode != ID_CALL_CHECKIN && (rc = CheckAdminAuth(db.get(), pszUserID, kSystemAuthFolder)) != 0) return rc;
    CKickOutNotices notices;
    if ((rc = db.Begin()) != 0) return rc;
    if ((rc = LockCheckOutType(db.get(), pszServerID, 'S')) != 0) return rc;
    if (ulMode == ID_CALL_CHECKIN) {
      if ((rc = CheckInProc(db.get(), 'S', pszServerID, pszUserID, kRootID)) != 0) return rc;
    } else {
      rc = OtherCheckOutProc(db.get(), 'S', pszServerID, pszUserID, kRootID);
      if (rc == QZ_DB_INTEGRITY_VIOLATION && ulMode == ID_CALL_CHECKOUT) {
        char holder[kIdWidth] = "";
        if ((rc = GetCheckOutUser(db.get(), 'S', pszServerID, 0, 0, kRootID, holder)) != 0) return rc;
        CopyField(pszCheckOutUserID, kIdWidth, holder);
        db.Rollback();
        return 0;
      }
      if (rc == QZ_DB_INTEGRITY_VIOLATION) rc = OtherForceCheckOutProc(db.get(), 'S', pszServerID, pszUserID, kRootID);
      if (rc != 0) return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    notices.SendAll();
    CopyField(pszCheckOutUserID, kIdWidth, pszUserID);
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UploadSystemIni(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                          const char* pszFile) {
  try {
    const std::uint32_t rc = CheckSettingsLockHolder(pszSessionKey, pszUserID, pszClientIP, kSystemAuthFolder, 'S',
                                                     OpenLog::kQuiet);
    if (rc != 0) return rc;
    char target[kPathWidth] = "";
    GetFileNameByType(eSysIni_File, nullptr, 0, 0, target);
    return ReplaceFile(pszFile, target);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UploadUserIni(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* pszFile) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // The member id names the file: it is the checked session's own.
    char style[64] = "";
    jzGetPrivateProfileString("GENERAL", "TPD_TAVIKFORM_STYLE", "plugin", style, sizeof style, pszFile);
    const bool html = strcasecmp(style, "html") == 0;
    if ((rc = MakeDirByType(eUserIni_File, pszUserID, 0)) != 0) return rc;
    char target[kPathWidth] = "";
    GetFileNameByType(eUserIni_File, pszUserID, 0, 0, target);
    if ((rc = ReplaceFile(pszFile, target)) != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_SET_HTML_PREFERENCE, {html ? "1" : "0", pszUserID}, nullptr);
    if (rc != 0) xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t qzfolder::CheckSameJobTitleName(CDConnection* pConn, const char* pszJobTitleID, const char* pszJobTitleName) {
  std::unique_ptr<CDRecordSet> same;
  const std::uint32_t rc =
      RunCatalogueQuery(pConn, qzq::QUERY_CHECK_SAME_JOBTITLE_NAME, {pszJobTitleID, pszJobTitleName}, &same);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "rdb.Execute('%s','%s',...) = %d\n", pszJobTitleID, pszJobTitleName, static_cast<int>(rc));
    return rc;
  }
  return same && same->GetRecordCount() > 0 ? static_cast<std::uint32_t>(QZ_DUPLICATED_JOBTITLE_NAME) : 0u;
}

std::uint32_t CQZSFolder::UpdateMembers(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* pszFile) {
  try {
    std::unique_ptr<CDRecordSet> rs;
    CDSessionScope db;
    std::uint32_t rc = OpenAdminUpdate(db, pszSessionKey, pszUserID, pszClientIP, pszFile, &rs, kOrgAuthFolder);
    if (rc != 0) return rc;
    if (!rs || rs->GetRecordCount() == 0) return 0;
    if ((rc = db.Begin()) != 0) return rc;
    if ((rc = WriteBatch(db.get(), *rs, "fldrmemberlist")) != 0) return rc;
    if ((rc = db.Commit()) != 0) return rc;
    SetFolderVersion();
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::UpdateJobTitle(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszServerID, const char* pszFile, ULONG* pulCount,
                                         LPVY_DUAL_IDSTR* ppPairs) {
  *pulCount = 0;
  *ppPairs = nullptr;
  LPVY_DUAL_IDSTR pairs = nullptr;
  try {
    std::unique_ptr<CDRecordSet> rs;
    CDSessionScope db;
    std::uint32_t rc = OpenAdminUpdate(db, pszSessionKey, pszUserID, pszClientIP, pszFile, &rs, kOrgAuthFolder);
    if (rc != 0) return rc;
    if (!rs || rs->GetRecordCount() == 0) return 0;
    const ULONG added = GetRecordCountByStatus(rs.get(), qgEditAdd);
    ULONG next = 0;
    if (added > 0) {
      pairs = static_cast<LPVY_DUAL_IDSTR>(VyMalloc(static_cast<ULONG>(added * sizeof(VY_DUAL_IDSTR))));
      if (pairs == nullptr) {
        xERR(__FILE__, __LINE__, "(%lu) memory allocation = %d\n", static_cast<unsigned long>(added * sizeof(VY_DUAL_IDSTR)),
             QZ_INSUFFICIENT_MEMORY);
        return QZ_INSUFFICIENT_MEMORY;
      }
      std::memset(pairs, 0, added * sizeof(VY_DUAL_IDSTR));
      if ((rc = GetNewID(db.get(), pszServerID, "JobTitleID", added, &next, fDebug)) != 0) {
        xERR(__FILE__, __LINE__, "GetNewID() = %d\n", static_cast<int>(rc));
        VyFree(pairs);
        return rc;
      }
    }
    auto fail = [&](std::uint32_t code) {
      VyFree(pairs);
      return code;
    };
    if ((rc = db.Begin()) != 0) return fail(rc);
    // Writers of job titles check their names one after the other: the
    // check after the batch's rows then sees every committed name.
    if ((rc = LockNameScope(db.get(), NameRule::kJobTitle, "")) != 0) return fail(rc);
    ULONG made = 0;
    bool renamed = false;
    for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
      const QgEditModeEnum st = rs->GetCurrentStatus();
      if (st == qgEditAdd && made < added) {
        std::snprintf(pairs[made].szNewID, sizeof pairs[made].szNewID, "%010lu", static_cast<unsigned long>(next + made));
        CopyField(pairs[made].szOldID, sizeof pairs[made].szOldID, Col(*rs, "jobtitleid").c_str());
        if ((rc = PutColumnText(*rs, "jobtitleid", pairs[made].szNewID)) != 0) return fail(rc);
        ++made;
      } else if (st == qgEditUpdate) {
        std::unique_ptr<CDRecordSet> stored;
        const std::string id = Col(*rs, "jobtitleid");
        if ((rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_JOBTITLE_NAME, {id.c_str()}, &stored)) != 0) return fail(rc);
        if (stored && stored->GetRecordCount() > 0 && stored->MoveFirst() == 0 && Col(*stored, "name") != Col(*rs, "name")) {
          renamed = true;
        }
      }
    }
    if ((rc = WriteBatch(db.get(), *rs, "jobtitle")) != 0) return fail(rc);
    // Names stay unique, within the batch too.
    for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
      const QgEditModeEnum st = rs->GetCurrentStatus();
      if (st != qgEditAdd && st != qgEditUpdate) continue;
      if ((rc = CheckSameJobTitleName(db.get(), Col(*rs, "jobtitleid").c_str(), Col(*rs, "name").c_str())) != 0) {
        xERR(__FILE__, __LINE__, "CheckSameJobTitleName() = %d\n", static_cast<int>(rc));
        return fail(rc);
      }
    }
    if ((rc = db.Commit()) != 0) return fail(rc);
    if (renamed) {
      if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "JobTitle's name updated, so delete users file\n");
      char users[kPathWidth] = "";
      GetFileNameByType(eUsers_File, nullptr, 0, 0, users);
      ::unlink(users);
    }
    *pulCount = made;
    *ppPairs = pairs;
    return 0;
  } catch (const std::exception&) {
    VyFree(pairs);
    return UnhandledException();
  }
}

// ---- 55103 ----------------------------------------------------------------------------------

std::uint32_t svrDownloadSystemIni(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  // The client library fetches the system settings before any login: the
  // request holds no session block.
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrDownloadSystemIni", "NRDownloadSystemIni", [](CFldrRequest&) { return 0u; },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char path[kPathWidth] = "";
        GetFileNameByType(eSysIni_File, nullptr, 0, 0, path);
        struct stat st {};
        if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
          xERR(__FILE__, __LINE__, "No system settings file [%s] = %d\n", path, QZ_NO_SUCH_FILE);
          return r.Fail(QZ_NO_SUCH_FILE, "");
        }
        CNetMng& net = r.Net();
        net.SendAck(0);
        std::uint32_t rc = net.SendLPSBYTE("C");
        if (rc == 0) rc = net.RealSendData();
        // The settings file itself stays: it is sent, never tracked.
        if (rc == 0) rc = SASendFile(&net, 1, 'O', path);
        if (rc == 0 && f.fDebug != 0) xDBG(1, __FILE__, __LINE__, "SendFile success\n");
        return rc;
      },
      "", FldrSession::kNone);
}

// ---- 55180, 55280, 55281, 55270, 55260 ------------------------------------------------------

std::uint32_t svrCheckOutSystemIni(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  char svr[kIdWidth] = "";
  ULONG mode = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrCheckOutSystemIni", "NRCheckOutSystemIni",
      [&](CFldrRequest& r) { return r.Items({TextItem("szServerID", svr), NumItem("ulMode", &mode)}); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char holder[kIdWidth] = "";
        const std::uint32_t rc = f.CheckOutSystemIni(r.szSessionKey, r.szUserID, r.ClientIP(), svr, mode, holder);
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "S", [&](CNetMng& net) { net.SendLPSBYTE(holder); });
      });
}

namespace {

// The commands whose request is a file flag and one file.
std::uint32_t ServeFileCommand(_jxsocket* pSocket, int bSA, const char* pszClientIP, const char* szHandler,
                               const char* szReader,
                               const std::function<std::uint32_t(CFldrRequest&, CQZSFolder&, const char*)>& work) {
  char file[kPathWidth] = "";
  return ServeCommand(
      pSocket, bSA, pszClientIP, szHandler, szReader,
      [&](CFldrRequest& r) {
        ULONG flag = 0;
        std::uint32_t rc = r.SA() != 0 ? r.Num("bFileFlag", &flag) : 0;
        if (rc == 0) rc = r.RecvTmp('O', file);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) { return work(r, f, file); });
}

}  // namespace

std::uint32_t svrUploadSystemIni(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  return ServeFileCommand(pSocket, bSAFunction, pszClientIP, "svrUploadSystemIni", "NRUploadSystemIni",
                          [](CFldrRequest& r, CQZSFolder& f, const char* file) -> std::uint32_t {
                            const std::uint32_t rc = f.UploadSystemIni(r.szSessionKey, r.szUserID, r.ClientIP(), file);
                            return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
                          });
}

std::uint32_t svrUploadUserIni(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  return ServeFileCommand(pSocket, bSAFunction, pszClientIP, "svrUploadUserIni", "NRUploadUserIni",
                          [](CFldrRequest& r, CQZSFolder& f, const char* file) -> std::uint32_t {
                            const std::uint32_t rc = f.UploadUserIni(r.szSessionKey, r.szUserID, r.ClientIP(), file);
                            return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
                          });
}

std::uint32_t svrUpdateMembers(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  return ServeFileCommand(pSocket, bSAFunction, pszClientIP, "svrUpdateMembers", "NRUpdateMembers",
                          [](CFldrRequest& r, CQZSFolder& f, const char* file) -> std::uint32_t {
                            const std::uint32_t rc = f.UpdateMembers(r.szSessionKey, r.szUserID, r.ClientIP(), file);
                            return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
                          });
}

std::uint32_t svrUpdateJobTitle(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  return ServeFileCommand(
      pSocket, bSAFunction, pszClientIP, "svrUpdateJobTitle", "NRUpdateJobTitle",
      [pszServerID](CFldrRequest& r, CQZSFolder& f, const char* file) -> std::uint32_t {
        ULONG count = 0;
        LPVY_DUAL_IDSTR pairs = nullptr;
        const std::uint32_t rc =
            f.UpdateJobTitle(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, file, &count, &pairs);
        if (rc != 0) return r.Fail(rc, "");
        const std::uint32_t sent = r.Answer(0, "I", [&](CNetMng& net) {
          net.SendData(pairs, static_cast<std::uint32_t>(count * sizeof(VY_DUAL_IDSTR)), static_cast<std::uint32_t>(count));
        });
        VyFree(pairs);
        return sent;
      });
}
