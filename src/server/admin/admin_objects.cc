// The edit locks of administration objects (55886) and of the LDAP
// settings (55816), whether a feature is on (55370) or an object is in use
// (55371), and the LDAP import logs (55430 and the removal of a package's
// logs).
//
// A refused check-out is not a failure: the command answers 0 with the
// holder's id, and the caller compares it with itself. Log files are
// removed only after the transaction that deletes their rows committed, so
// that a rolled-back deletion keeps rows and logs together.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "server/admin/admin_commands.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/login/loginshm.h"
#include "server/project/app_template.h"
#include "server/project/project.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

namespace qzfolder {

namespace {

// The second authority folder of the system settings lock.
constexpr ULONG kSystemAuthFolder2 = 112;
// The authority folder of the LDAP settings.
constexpr ULONG kLDAPAuthFolder = 120;

// The letters 55886 locks.
bool IsObjectCheckOutType(ULONG ulType) {
  static constexpr char kTypes[] = "2XPU345EIKLMTWADJQSY";
  return ulType != 0 && ulType < 128 && std::strchr(kTypes, static_cast<int>(ulType)) != nullptr;
}

// A decimal number of at most ten digits that fits a ULONG.
bool ReadNumber(const std::string& text, ULONG* pulValue) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  *pulValue = static_cast<ULONG>(v);
  return true;
}

// The path of the log file of one run of an LDAP package: its key text is
// the package id followed by the run's number in at least three digits, its
// number that text as a decimal number.
std::string LDAPLogPath(ULONG ulPackageID, ULONG ulExecSeq) {
  char key[32] = "";
  std::snprintf(key, sizeof key, "%lu%03lu", static_cast<unsigned long>(ulPackageID),
                static_cast<unsigned long>(ulExecSeq));
  char path[kPathWidth] = "";
  GetFileNameByType(eLDAP_LogFile, key, std::strtoul(key, nullptr, 10), 0, path);
  return path;
}

void RemoveLogs(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (!p.empty() && ::unlink(p.c_str()) != 0 && errno != ENOENT) {
      xERR(__FILE__, __LINE__, "unlink(%s) failed (%d)\n", p.c_str(), errno);
    }
  }
}

// The authority a check-out of the type needs (never a check-in).
std::uint32_t CheckObjectAuth(CDConnection* pConn, const char* pszServerID, const char* pszUserID, ULONG ulType,
                              const char* pszObjectID, ULONG* pulFolderID) {
  std::uint32_t rc = 0;
  ULONG folder = 0;
  switch (ulType) {
    case '2':
    case 'X':
      rc = GetFolderIDFromAppID(pConn, pszServerID, pszObjectID, ulType == '2' ? 'P' : 'O', &folder);
      if (rc == 0) rc = CheckUserAuth(pConn, pszServerID, pszUserID, folder, AUTHID_ITEM_MODIFY, 0);
      break;
    case 'U':
    case 'P': {
      ULONG project = 0;
      if (ulType == 'U') {
        rc = GetProjectIDFromProjectRole(pConn, pszServerID, pszObjectID, &project);
      } else if (!ReadNumber(pszObjectID, &project)) {
        rc = QZ_INVALID_VALUE;
      }
      folder = project;
      if (rc == 0) rc = CheckFolderManagerAuth(pConn, pszServerID, pszUserID, project, AUTHID_FOLDER_PROJECT_MANAGE);
      break;
    }
    default:
      folder = GetAuthFolderIDByCheckOutType(ulType);
      rc = CheckUserAuth(pConn, pszServerID, pszUserID, folder, AUTHID_FULL_ACCESS, 0);
      if (rc != 0 && ulType == 'S') {
        folder = kSystemAuthFolder2;
        rc = CheckUserAuth(pConn, pszServerID, pszUserID, folder, AUTHID_FULL_ACCESS, 0);
      }
      break;
  }
  *pulFolderID = folder;
  return rc;
}

// Checks the node in ('I'), out ('O': the holder stays) or out by force
// ('F': the holder is told) in one transaction on the open session.
// *pszCheckOutUserID: who holds the node afterwards.
std::uint32_t CheckOutNode(CDSessionScope& db, ULONG ulType, const char* pszServerID, const char* pszUserID,
                           const char* pszNodeID, ULONG ulMode, char* pszCheckOutUserID) {
  CKickOutNotices notices;
  std::uint32_t rc = db.Begin();
  if (rc == 0) rc = LockCheckOutType(db.get(), pszServerID, ulType);
  if (rc != 0) return rc;
  if (ulMode == ID_CALL_CHECKIN) {
    // Only the holder checks in: another member's check-in would remove
    // nothing and still be answered as done.
    char holder[kIdWidth] = "";
    if ((rc = GetCheckedOutUserIDByNodeID(db.get(), pszServerID, ulType, pszNodeID, holder)) != 0) return rc;
    if (std::strcmp(holder, pszUserID) != 0) {
      xERR(__FILE__, __LINE__, "Check-in by a member who does not hold the lock = %d\n", QZ_NOT_CHECKOUT_USER);
      return QZ_NOT_CHECKOUT_USER;
    }
    rc = CheckInProc(db.get(), ulType, pszServerID, pszUserID, pszNodeID);
  } else {
    rc = OtherCheckOutProc(db.get(), ulType, pszServerID, pszUserID, pszNodeID);
    if (rc == QZ_DB_INTEGRITY_VIOLATION && ulMode == ID_CALL_CHECKOUT) {
      char holder[kIdWidth] = "";
      if ((rc = GetCheckOutUser(db.get(), ulType, pszServerID, 0, 0, pszNodeID, holder)) != 0) return rc;
      db.Rollback();
      CopyField(pszCheckOutUserID, kIdWidth, holder);
      return 0;
    }
    if (rc == QZ_DB_INTEGRITY_VIOLATION) rc = OtherForceCheckOutProc(db.get(), ulType, pszServerID, pszUserID, pszNodeID);
  }
  if (rc != 0) return rc;
  if ((rc = db.Commit()) != 0) return rc;
  notices.SendAll();
  CopyField(pszCheckOutUserID, kIdWidth, pszUserID);
  return 0;
}

bool IsCheckOutMode(ULONG ulMode) {
  return ulMode == ID_CALL_CHECKOUT || ulMode == ID_CALL_CHECKIN || ulMode == ID_CALL_FORCE_CHECKOUT;
}

}  // namespace

ULONG GetAuthFolderIDByCheckOutType(ULONG ulType) {
  switch (ulType) {
    case '3': case '4': case '5': case 'E': case 'I': case 'K': case 'L': case 'M': case 'T': case 'W':
      return 117;
    case 'A': return 115;
    case 'D': return 120;
    case 'J': return 133;
    case 'N': return 112;
    case 'Q': return 128;
    case 'S': return 109;
    case 'Y': return 114;
    case 'F': return 106;
    case 'G': return 104;
    case 'O': return 103;
    case 'R': return 105;
    default:
      xDBG(1, __FILE__, __LINE__, "Invalid Check-out Type (%lu)\n", static_cast<unsigned long>(ulType));
      return 0;
  }
}

}  // namespace qzfolder

using namespace qzfolder;

std::uint32_t CQZSFolder::CheckOutObject(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszServerID, ULONG ulType, const char* pszObjectID, ULONG ulMode,
                                         char* pszCheckOutUserID) {
  pszCheckOutUserID[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP, "CheckUserLogInfo() = %d\n");
    if (rc != 0) return rc;
    if (!IsObjectCheckOutType(ulType)) {
      xERR(__FILE__, __LINE__, "Invalid check-out type %lu('%c') used = %d\n", static_cast<unsigned long>(ulType),
           TypeChar(ulType), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    const char* node = (ulType == 'S' || ulType == 'Y') ? kRootID : pszObjectID;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    if (ulMode != ID_CALL_CHECKIN) {
      ULONG folder = 0;
      if ((rc = CheckObjectAuth(db.get(), pszServerID, pszUserID, ulType, pszObjectID, &folder)) != 0) {
        xERR(__FILE__, __LINE__, "User has no permission to check out object(%lu).\n", static_cast<unsigned long>(folder));
        return rc;
      }
    }
    if (!IsCheckOutMode(ulMode)) {
      xERR(__FILE__, __LINE__, "ulMode %lu('%c') is invalid = %d\n", static_cast<unsigned long>(ulMode),
           TypeChar(ulMode), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    return CheckOutNode(db, ulType, pszServerID, pszUserID, node, ulMode, pszCheckOutUserID);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::CheckOutLDAP(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                       const char* pszServerID, ULONG ulMode, char* pszCheckOutUserID) {
  pszCheckOutUserID[0] = '\0';
  try {
    std::uint32_t rc = CheckLoginInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CheckLoginInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    if (ulMode != ID_CALL_CHECKIN &&
        (rc = CheckUserAuth(db.get(), pszServerID, pszUserID, kLDAPAuthFolder, AUTHID_FULL_ACCESS, 0)) != 0) {
      xERR(__FILE__, __LINE__, "User has no permission to check out object(%lu).\n",
           static_cast<unsigned long>(kLDAPAuthFolder));
      return rc;
    }
    if (!IsCheckOutMode(ulMode)) {
      xERR(__FILE__, __LINE__, "ulMode is invalid\n");
      return QZ_INVALID_VALUE;
    }
    return CheckOutNode(db, 'D', pszServerID, pszUserID, kRootID, ulMode, pszCheckOutUserID);
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::IsFeatureEnabled(const char* szUserID, const char* szFeatureType, int* pbUse) {
  try {
    int use = 0;
    if (strcasecmp(szFeatureType, "PKI") == 0) {
      use = CheckServerUsePKI() != 0 ? 1 : 0;
    } else if (strcasecmp(szFeatureType, "SPNEGO") == 0) {
      use = CheckSPNEGOEnabled() != 0 ? 1 : 0;
    } else if (strcasecmp(szFeatureType, "ZAROVEVIVI") == 0) {
      use = CheckZAROVEVIVIEnabled() != 0 ? 1 : 0;
    } else if (strcasecmp(szFeatureType, "KERBEROS") == 0) {
      CDSessionScope db;
      std::uint32_t rc = db.Open();
      if (rc != 0) return rc;
      std::unique_ptr<CDRecordSet> rs;
      if ((rc = RunCatalogueQuery(db.get(), qzq::QUERY_ENG_GET_MEMBER, {szUserID}, &rs)) != 0) {
        xERR(__FILE__, __LINE__, "rdbConnection.Execute() = %d\n", static_cast<int>(rc));
        return rc;
      }
      if (rs && rs->MoveFirst() == 0 && !rs->GetEOF() && !Col(*rs, "ldapdn").empty()) use = 1;
    }
    *pbUse = use;
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::IsObjectPublished(const char* pszMyServerID, ULONG ulObjectType, ULONG ulObjectID,
                                            const char* pszObjectName, int* pbUse) {
  try {
    *pbUse = 0;
    const std::string id = std::to_string(ulObjectID);
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc = 0;
    CDSessionScope db;
    if ((rc = OpenDBSession(db, "rdbConnection::OpenSession() = %d\n")) != 0) return rc;
    switch (ulObjectType) {
      case 'D':
        rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_LATEST_PROCDEF_VERSION, {pszMyServerID, id.c_str()}, &rs);
        break;
      case 'A':
        rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_LATEST_APP_VERSION, {pszMyServerID, id.c_str()}, &rs);
        break;
      case 'V':
        rc = RunCatalogueQuery(db.get(), qzq::QUERY_ENG_GET_DRLVNTDATAVAL_OF_DEF,
                               {pszMyServerID, id.c_str(), pszObjectName}, &rs);
        break;
      default:
        xERR(__FILE__, __LINE__, "ulObjectType is invalid. (%d)\n", QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "rdbConnection.Execute() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (rs && rs->MoveFirst() == 0 && !rs->GetEOF()) *pbUse = 1;
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

std::uint32_t CQZSFolder::DeleteLDAPLog(char* szSessionKey, const char* szUserID, const char* szClientIP,
                                        const char* /*szServerID*/, const char* szLogRSFile) {
  try {
    std::uint32_t rc = CheckUserLogInfo(szSessionKey, szUserID, szClientIP);
    if (rc != 0) return rc;
    CDSessionScope db;
    if ((rc = db.Open()) != 0) return rc;
    // Deleting import history changes the LDAP settings' records: their
    // authority.
    if ((rc = CheckAdminAuth(db.get(), szUserID, kLDAPAuthFolder)) != 0) return rc;
    ULONG count = 0;
    std::unique_ptr<CDRecordSet> rs;
    rc = OpenRecordSet(szLogRSFile, &rs, &count);
    if (rc == 0 && !rs) rc = QZ_CANNOT_OPEN_FILE;
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "OpenRecordSet() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The log of every row, read before the write-back drops deleted rows.
    std::vector<std::string> logs;
    std::uint32_t result = 0;
    if (count > 0) {
      const bool cols = HasCol(*rs, "execseq") && HasCol(*rs, "packageid");
      for (std::uint32_t m = rs->MoveFirstUsingSkipFlag(0); m == 0 && !rs->GetEOF(); m = rs->MoveNextUsingSkipFlag(0)) {
        if (!cols) {
          result = QZ_ERROR_INVALID_FIELD_NAME;
          continue;
        }
        ULONG package = 0;
        ULONG seq = 0;
        if (ReadNumber(Col(*rs, "packageid"), &package) && ReadNumber(Col(*rs, "execseq"), &seq)) {
          logs.push_back(LDAPLogPath(package, seq));
        }
      }
    }
    if ((rc = db.Begin()) != 0) return rc;
    rc = WriteBatch(db.get(), *rs, "ldapauditinfo", "CDRecordSet::UpdateBatch(ldapauditinfo) = %d\n");
    if (rc != 0) return rc;
    if (result != 0) {
      xERR(__FILE__, __LINE__, "A row without execseq or packageid = %d\n", static_cast<int>(result));
      return result;
    }
    if ((rc = db.Commit()) != 0) return rc;
    RemoveLogs(logs);
    return 0;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CQZSFolder::DeleteLDAPPackageAllLog(const char* szPackageID) {
  try {
    CDSessionScope db;
    std::uint32_t rc = db.Open();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection:OpenSession Failed(%d)\n", static_cast<int>(rc));
      return rc;
    }
    if ((rc = db.Begin()) != 0) {
      xERR(__FILE__, __LINE__, "CDConnection:BeginTransaction Failed(%d)\n", static_cast<int>(rc));
      return rc;
    }
    std::unique_ptr<CDRecordSet> rs;
    if ((rc = RunCatalogueQuery(db.get(), qzq::QUERY_GET_LDAP_AUDIT, {szPackageID}, &rs)) != 0) {
      xERR(__FILE__, __LINE__, "CDConnection:Execution [%lu] Failed...(%d)\n",
           static_cast<unsigned long>(qzq::QUERY_GET_LDAP_AUDIT.ulID), static_cast<int>(rc));
      return rc;
    }
    std::vector<std::string> logs;
    ULONG package = 0;
    const bool numbered = ReadNumber(szPackageID, &package);
    if (rs) {
      for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
        ULONG seq = 0;
        if (numbered && ReadNumber(Col(*rs, "execseq"), &seq)) logs.push_back(LDAPLogPath(package, seq));
        if ((rc = rs->Delete()) != 0) return rc;
      }
      rc = WriteBatch(db.get(), *rs, "ldapauditinfo", "CDRecordSet::UpdateBatch(ldapauditinfo) = %d\n");
    if (rc != 0) return rc;
    }
    if ((rc = db.Commit()) != 0) return rc;
    RemoveLogs(logs);
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55886, 55816, 55370, 55371, 55430 -------------------------------------------------

std::uint32_t svrSACheckOutObject(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  char svr[kIdWidth] = "";
  char object[kIdWidth] = "";
  ULONG type = 0;
  ULONG mode = 0;
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrSACheckOutObject", "NRSACheckOutObject",
      [&](CFldrRequest& r) {
        return r.Items({TextItem("pszServerID", svr), NumItem("pulType", &type), TextItem("pszObjectID", object),
                        NumItem("pulMode", &mode)});
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char holder[kIdWidth] = "";
        const std::uint32_t rc =
            f.CheckOutObject(r.szSessionKey, r.szUserID, r.ClientIP(), svr, type, object, mode, holder);
        if (rc != 0) xERR(__FILE__, __LINE__, "CQZSFolder::CheckOutObject() err. (%d)\n", static_cast<int>(rc));
        // Once the operation ran, the holder goes with every acknowledgement.
        const std::uint32_t sent = r.Answer(rc, "S", [&](CNetMng& net) { net.SendLPSBYTE(holder); });
        return sent != 0 ? sent : rc;
      });
}

std::uint32_t svrCheckOutLDAP(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  char svr[kIdWidth] = "";
  ULONG mode = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrCheckOutLDAP", "NRCheckOutLDAP",
      [&](CFldrRequest& r) { return r.Items({TextItem("pszServerID", svr), NumItem("pulMode", &mode)}); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char holder[kIdWidth] = "";
        const std::uint32_t rc = f.CheckOutLDAP(r.szSessionKey, r.szUserID, r.ClientIP(), svr, mode, holder);
        if (rc != 0) return r.Fail(rc, "");
        return r.Answer(0, "S", [&](CNetMng& net) { net.SendLPSBYTE(holder); });
      });
}

std::uint32_t svrDeleteLDAPLog(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char file[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrDeleteLDAPLog", "NRDeleteLDAPLog",
      [&](CFldrRequest& r) { return r.RecvTmp('O', file); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        const std::uint32_t rc = f.DeleteLDAPLog(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, file);
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}
