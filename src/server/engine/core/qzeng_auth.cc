// Folder rights on process definitions and instances: wCheckUserAuthDef and
// wCheckUserAuthInst.
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace {

// CheckUserAuth for every member in turn; the first refusal answers.
std::uint32_t CheckEveryUser(CDConnection* pConn, const char* szSvrID, const std::vector<std::string>& users,
                             ULONG ulFolderID, ULONG ulAuthID, ULONG ulSkipIfArchiveFolder, std::string* pRefused) {
  for (const std::string& user : users) {
    const std::uint32_t rc = CheckUserAuth(pConn, szSvrID, user.c_str(), ulFolderID, ulAuthID, ulSkipIfArchiveFolder);
    if (rc != 0) {
      *pRefused = user;
      return rc;
    }
  }
  return 0;
}

bool Finished(char state) { return state == 'C' || state == 'T' || state == 'A'; }

}  // namespace

std::uint32_t CQZEng::GetAuthorityUsers(std::vector<std::string>* pUsers) {
  pUsers->clear();
  const char* realLogin = GetRealUsrLoginID();
  if (realLogin[0] == '\0') {
    QZENG_TRACE(GetLogProcID(),
                "No system user is used. A regular end user (%s) executes an action against process instance "
                "related objects such as folder 'Process Instances'.\n",
                GetUsrID());
    pUsers->emplace_back(GetUsrID());
    return 0;
  }
  std::unique_ptr<CEData> member(new (std::nothrow) CEData(this, "Member"));
  if (member == nullptr) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::uint32_t rc = member->GetRecord(qzq::QUERYID_GET_USER_BY_LOGINID, realLogin, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::GetRecord(QUERYID_GET_USER_BY_LOGINID) = %d\n",
           static_cast<int>(rc));
    return rc;
  }
  // Without a member of that login the tested member is empty: it holds no
  // right anywhere.
  char authUser[11] = "";
  CDRecordSet* rs = member->GetDRecordSet();
  if (rs != nullptr && rs->GetRecordCount() > 0 && rs->MoveFirst() == 0) {
    uGetFieldText(member.get(), "MemberID", authUser, sizeof authUser);
  }
  QZENG_TRACE(GetLogProcID(),
              "A system user (%s) logged into corvane on behalf of a regular user (%s) to execute an action against "
              "process instance related objects such as folder 'Process Instances'.\n",
              realLogin, GetUsrID());
  // Acting for a user never grants more than that user holds: the
  // privileged login and the user acted for both need the right.
  pUsers->emplace_back(authUser);
  if (std::string(GetUsrID()) != authUser) pUsers->emplace_back(GetUsrID());
  return 0;
}

std::uint32_t CQZEng::wCheckUserAuthDef(ULONG ulProcDefID, const char* szFldrSvrID, ULONG ulFldrID, ULONG ulAuthID) {
  return wCheckUserAuthDef(ulProcDefID, 0, ID_ENVIRONMENT_ANY, szFldrSvrID, ulFldrID, ulAuthID);
}

std::uint32_t CQZEng::wCheckUserAuthDef(ULONG ulProcDefID, ULONG ulOrgProcDefID, char bEnvType, const char* szFldrSvrID,
                                        ULONG ulFldrID, ULONG ulAuthID) {
  QZENG_TRACE(GetLogProcID(), "wCheckUserAuthDef() START\n");
  std::vector<std::string> users;
  std::string refused;
  std::uint32_t rc = GetAuthorityUsers(&users);
  if (rc != 0) {
    // logged where it arose
  } else if (szFldrSvrID != nullptr && ulFldrID != 0) {
    rc = CheckEveryUser(this, szFldrSvrID, users, ulFldrID, ulAuthID, 0, &refused);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CheckUserAuth() = %d\n", static_cast<int>(rc));
  } else {
    std::unique_ptr<CEData> procDef(new (std::nothrow) CEData(this, "ProcDef"));
    if (procDef == nullptr) {
      rc = QZ_INSUFFICIENT_MEMORY;
      xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    } else {
      if (ulProcDefID != 0) {
        const CN2S defID(ulProcDefID);
        rc = procDef->GetRecord(qzq::QUERY_ENG_GET_PROCDEF, GetSvrID(), defID.GetStr(), nullptr);
      } else {
        const CN2S orgID(ulOrgProcDefID);
        rc = procDef->GetRecord(bEnvType == ID_ENVIRONMENT_OPERATIONAL ? qzq::QUERY_GET_LATEST_PROCDEF_VERSION
                                                                       : qzq::QUERY_GET_LATEST_PROCDEF_VERSION_PRJ,
                                GetSvrID(), orgID.GetStr(), nullptr);
      }
      CDRecordSet* rs = procDef->GetDRecordSet();
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::GetRecord() = %d\n", static_cast<int>(rc));
      } else if (rs == nullptr || rs->GetRecordCount() == 0) {
        rc = QZ_ERROR_INVALID_MSGID;
        // The id asked for: the definition, or the origin whose latest
        // version was looked for.
        if (ulProcDefID != 0)
          xERREX(__FILE__, __LINE__, GetLogProcID(), "ulProcDefID => [%lu]\n", ulProcDefID);
        else
          xERREX(__FILE__, __LINE__, GetLogProcID(), "ulOrgProcDefID => [%lu]\n", ulOrgProcDefID);
        xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_INVALID_MSGID, "QZ_ERROR_INVALID_MSGID");
      } else {
        char defFldrSvrID[11] = "";
        char envType[2] = "";
        ULONG defFldrID = 0;
        ULONG prjFldrID = 0;
        char env = bEnvType;
        rc = rs->MoveFirst();
        if (rc == 0) rc = uGetFieldText(procDef.get(), "FldrSvrID", defFldrSvrID, sizeof defFldrSvrID);
        if (rc == 0) rc = uGetFieldULong(procDef.get(), "FldrID", &defFldrID);
        if (rc == 0) rc = uGetFieldULong(procDef.get(), "PrjFldrID", &prjFldrID);
        if (rc == 0 && ulProcDefID != 0) {
          rc = uGetFieldText(procDef.get(), "EnvType", envType, sizeof envType);
          env = envType[0];
        }
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataProcDef->GetFData() = %d\n", static_cast<int>(rc));
        } else {
          const ULONG folder = env == ID_ENVIRONMENT_PROJECT ? prjFldrID : defFldrID;
          rc = CheckEveryUser(this, defFldrSvrID, users, folder, ulAuthID, 0, &refused);
          if (rc != 0) {
            xERREX(__FILE__, __LINE__, GetLogProcID(),
                   "CheckUserAuth(szDefFldrSvrID = '%s', pszUserIdForAuthCheck = '%s', ulDefFldrID = %d, ulAuthID = "
                   "0x%08X) = %d\n",
                   defFldrSvrID, refused.c_str(), static_cast<int>(folder), static_cast<unsigned>(ulAuthID),
                   static_cast<int>(rc));
            xERREX(__FILE__, __LINE__, GetLogProcID(), "CheckUserAuth() = %d\n", static_cast<int>(rc));
          }
        }
      }
    }
  }
  QZENG_TRACE(GetLogProcID(), "wCheckUserAuthDef() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wCheckUserAuthInst(CDConnection* pConn, ULONG ulProcID, const char* szFldrSvrID, ULONG ulFldrID,
                                         ULONG ulAuthID, ULONG* lpulArchiveFlag) {
  QZENG_TRACE(GetLogProcID(), "wCheckUserAuthInst() START\n");
  if (pConn == nullptr) pConn = this;
  std::vector<std::string> users;
  std::string refused;
  std::uint32_t rc = GetAuthorityUsers(&users);
  if (rc != 0) {
    // logged where it arose
  } else if (szFldrSvrID != nullptr && ulFldrID != 0) {
    rc = CheckEveryUser(pConn, szFldrSvrID, users, ulFldrID, ulAuthID, 0, &refused);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "CheckUserAuth(ulFolderID=%lu) = %d\n", ulFldrID,
             static_cast<int>(rc));
    }
  } else {
    const ULONG ulFlagIn = lpulArchiveFlag != nullptr ? *lpulArchiveFlag : QZ_ARCHIVE_NONE;
    CEData* proc = nullptr;
    char state[2] = "";
    rc = wGetProcRS(ulProcID, &proc, lpulArchiveFlag);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetProcRS() = %d\n", static_cast<int>(rc));
    } else {
      rc = proc->GetDRecordSet()->MoveFirst();
      if (rc == 0) rc = uGetFieldText(proc, "State", state, sizeof state);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataProc->GetFData() = %d\n", static_cast<int>(rc));
    }
    if (rc == 0) {
      ULONG folder = 0;
      ULONG skip = 0;
      if (Finished(state[0])) {
        rc = uGetFieldULong(proc, "ArchiveFldrID", &folder);
        if (ulFlagIn == QZ_ARCHIVE_LOOK) skip = 1;
        if (lpulArchiveFlag != nullptr && *lpulArchiveFlag == QZ_ARCHIVE_NONE) {
          QZENG_TRACE(GetLogProcID(), "###wGetProcRS() we don't have to check if process in Archive DB\n");
          *lpulArchiveFlag = QZ_ARCHIVE_FINISHED;
        }
      } else {
        rc = uGetFieldULong(proc, "InstFldrID", &folder);
      }
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataProc->GetFData() = %d\n", static_cast<int>(rc));
      } else {
        rc = CheckEveryUser(pConn, GetSvrID(), users, folder, ulAuthID, skip, &refused);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, GetLogProcID(), "CheckUserAuth(ulFldrID=%lu) = %d\n", folder,
                 static_cast<int>(rc));
        }
      }
    }
  }
  QZENG_TRACE(GetLogProcID(), "wCheckUserAuthInst() = %d END\n", static_cast<int>(rc));
  return rc;
}
