// The shared routines of the application-template commands
// (app_template.h): the template row of an id, the folder and vault
// document of an origin's latest version, the end of a version as the
// latest one, the versions of a removal, the removal of stored files and
// the copy of one template.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "server/connectors/qzcore.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/folder/folder_rows.h"
#include "server/folder/qzsfolder.h"
#include "server/project/app_template.h"
#include "server/query/def_files.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

namespace qzfolder {

namespace {

// Used for both the copy source and the deletion, so the two build their paths from the same file
// kind.
constexpr int kAppFile = 2;

std::string Num(ULONG v) { return std::to_string(v); }

// Types whose template has no stored file of its own to copy.
bool CopiesNoFile(char type) { return std::strchr("APHRWXM", type) != nullptr && type != '\0'; }

}  // namespace

// The length alone is not enough: "../../etc1" also has ten characters and is refused at its first
// dot.
bool IsPlainServerID(const char* pszServerID) {
  if (pszServerID == nullptr || std::strlen(pszServerID) != 10) return false;
  for (const char* p = pszServerID; *p != '\0'; ++p) {
    // The cast matters because isalnum is undefined for negative values, which a plain char above
    // 127 can have.
    if (std::isalnum(static_cast<unsigned char>(*p)) == 0) return false;
  }
  return true;
}

// The type must be exactly "W", but the method is compared in lower case as a whole word: "OLD"
// gives false, while "older" and an empty method give true.
bool IsFormServerApp(const std::string& type, const std::string& invokedMethod) {
  if (type != "W") return false;
  std::string m = invokedMethod;
  for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return m != "old";
}

ULONG AppFolderOf(CDRecordSet& row, char cEnvType) {
  // An empty column converts to folder 0.
  return std::strtoul(Col(row, cEnvType == 'O' ? "fldrid" : "prjfldrid").c_str(), nullptr, 10);
}

// Hands over the row positioned for reading. On any failure *pRow is null, so callers must test
// the code before dereferencing it.
std::uint32_t ReadAppRow(CDConnection* pConn, const char* pszServerID, ULONG ulAppID,
                         std::unique_ptr<CDRecordSet>* pRow) {
  pRow->reset();
  const std::string app = Num(ulAppID);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERYID_GET_APPS_BY_ID, {pszServerID, app.c_str()}, &rs);
  if (rc != 0) return rc;
  if (!rs) return QZ_INVALID_VALUE;
  // Both no row and several rows are refused, since callers treat the result as one definite
  // template.
  if (rs->GetRecordCount() != 1) {
    xERR(__FILE__, __LINE__, "AppID[%lu] does not exists.\n", ulAppID);
    return QZ_DB_INVALID_RECORD_COUNT;
  }
  rs->MoveFirst();
  *pRow = std::move(rs);
  return 0;
}

// Goes from origin to latest version to row. The result is set to 0 first, so it stays 0 on
// failure.
std::uint32_t GetFolderIDFromAppID(CDConnection* pConn, const char* pszServerID, const char* pszOriginID,
                                   char cEnvType, ULONG* pulFolderID) {
  *pulFolderID = 0;
  ULONG latest = 0;
  std::uint32_t rc = GetLatestVersionIDByOriginID(pConn, pszServerID, pszOriginID, cEnvType, QZ_OBJECT_APP, &latest);
  if (rc != 0) return rc;
  std::unique_ptr<CDRecordSet> row;
  rc = ReadAppRow(pConn, pszServerID, latest, &row);
  // Only the missing row is translated to QZ_ERROR_NO_DATA; other codes pass through unchanged.
  if (rc == QZ_DB_INVALID_RECORD_COUNT) {
    xERR(__FILE__, __LINE__, "AppID-[%lu] doesn't exist. err. (%d)\n", latest, QZ_ERROR_NO_DATA);
    return QZ_ERROR_NO_DATA;
  }
  if (rc != 0) return rc;
  *pulFolderID = AppFolderOf(*row, cEnvType);
  return 0;
}

// Takes the same route as GetFolderIDFromAppID, but with the environment fixed to 'P'.
std::uint32_t GetDMDocIDFromAppID(CDConnection* pConn, const char* pszServerID, const char* pszOriginID,
                                  char* pszDMDocID) {
  // Cleared first, so the caller finds an empty string when a lookup fails.
  pszDMDocID[0] = '\0';
  ULONG latest = 0;
  std::uint32_t rc = GetLatestVersionIDByOriginID(pConn, pszServerID, pszOriginID, 'P', QZ_OBJECT_APP, &latest);
  if (rc != 0) return rc;
  std::unique_ptr<CDRecordSet> row;
  rc = ReadAppRow(pConn, pszServerID, latest, &row);
  if (rc == QZ_DB_INVALID_RECORD_COUNT) {
    xERR(__FILE__, __LINE__, "AppID-[%lu] doesn't exist. err. (%d)\n", latest, QZ_ERROR_NO_DATA);
    return QZ_ERROR_NO_DATA;
  }
  if (rc != 0) return rc;
  // The size is fixed here and not passed in, so the caller's buffer must hold at least 1025
  // bytes.
  CopyField(pszDMDocID, 1025, Col(*row, "dmdocid").c_str());
  return 0;
}

// Removes no row; it ends the version's state as the latest one.
std::uint32_t DeleteApplication(CDConnection* pConn, const char* pszServerID, ULONG ulAppID) {
  const std::string app = Num(ulAppID);
  ULONG changed = 0;
  // No record set is wanted, hence nullptr; the number of changed rows comes back in changed and
  // decides the outcome.
  std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_END_LATEST_APP_VERSION, {pszServerID, app.c_str()}, nullptr,
                                       false, false, &changed);
  if (rc != 0) return rc;
  // The count is the test for the state: ending the same version twice changes no row the second
  // time and gives this code.
  if (changed != 1) {
    xERR(__FILE__, __LINE__, "IsFinal is 'F' or deleted, so can't modify. (%d)\n", QZ_ERROR_CANNOT_MODIFY_APP);
    return QZ_ERROR_CANNOT_MODIFY_APP;
  }
  return 0;
}

// Builds the set RemoveApp works from. The caller owns *ppCombined and must accept null together
// with 0, which means no versions were found for deletion.
std::uint32_t AppendAllVersionRecordSetForDelete(CDConnection* pConn, CDRecordSet* pRequest,
                                                 CDRecordSet** ppCombined) {
  *ppCombined = nullptr;
  std::unique_ptr<CDRecordSet> combined;
  for (std::uint32_t m = pRequest->MoveFirstUsingSkipFlag(0); m == 0 && !pRequest->GetEOF();
       m = pRequest->MoveNextUsingSkipFlag(0)) {
    if (pRequest->GetCurrentStatus() != qgEditDelete) continue;
    const std::string svr = Col(*pRequest, "fldrsvrid"), org = Col(*pRequest, "orgappid");
    const std::string env = Col(*pRequest, "envtype");
    CDRecordSet* versions = nullptr;
    const std::uint32_t rc = GetAllVersionByOriginID(pConn, svr.c_str(), org.c_str(), env.empty() ? 'O' : env[0],
                                                     QZ_OBJECT_APP, &versions);
    // Wrapped at once so that the early return below and the appending branch both free it.
    std::unique_ptr<CDRecordSet> owned(versions);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetAllVersionByOriginID(%s, %s, %s) = %d\n", svr.c_str(), org.c_str(), env.c_str(),
           static_cast<int>(rc));
      return rc;
    }
    if (!owned) continue;
    // The first set found becomes the base and the rows of later ones are appended to it.
    if (!combined) {
      combined = std::move(owned);
    } else {
      *combined += *owned;
    }
  }
  if (!combined) return 0;
  // Marked in one pass at the end, because the rows come from lookups and do not carry the delete
  // status of the request row that led to them.
  for (std::uint32_t m = combined->MoveFirstUsingSkipFlag(0); m == 0 && !combined->GetEOF();
       m = combined->MoveNextUsingSkipFlag(0)) {
    combined->SetCurrentStatus(qgEditDelete);
  }
  combined->SetNavigateMode(0);
  *ppCombined = combined.release();
  return 0;
}

// Works on a best-effort basis: entries that name no usable path and files that cannot be unlinked
// are skipped, and the rest of the list is still handled.
std::uint32_t DeleteAppFiles(ULONG ulCount, const VY_MIXED_ID* pList) {
  for (ULONG i = 0; pList != nullptr && i < ulCount; ++i) {
    // Ten bytes are copied into eleven zeroed ones, so the id is terminated even when szID fills
    // its ten bytes. A shorter id ends early and fails the length test below.
    char id[11] = "";
    std::memcpy(id, pList[i].szID, 10);
    if (!IsPlainServerID(id)) continue;
    char path[kPathWidth] = "";
    GetFileNameByType(kAppFile, id, pList[i].ulID, 0, path);
    // Only a successful unlink is logged; a missing file is normal, as many templates keep their
    // definition elsewhere.
    if (path[0] != '\0' && ::unlink(path) == 0) {
      xDBG(GetDebugFlag(kDebugSwitch), __FILE__, __LINE__, "DeleteAppFiles: [%s] removed\n", path);
    }
  }
  return 0;
}

// The stored procedure runs first because its outputs, the type and the document reference, decide
// whether a file or a registration has to be copied. The file copy and the registration are
// outside the database, so the caller's rollback does not undo them.
std::uint32_t CopySingleAppWithoutAuthCheck(int fDebug, CDConnection* pConn, const char* pszServerID,
                                            const char* pszSrcFldrSvrID, ULONG ulSrcFldrID, ULONG bSrcIsProject,
                                            ULONG ulSrcAppID, const char* pszDstFldrSvrID, ULONG ulDstFldrID,
                                            ULONG bDstIsProject, ULONG ulNewAppID, int bCalledByCopy) {
  try {
    // Both ids go into file paths further down, so they are checked before the procedure creates
    // the row. Null is refused here too.
    if (!IsPlainServerID(pszServerID) || !IsPlainServerID(pszDstFldrSvrID)) {
      xERR(__FILE__, __LINE__, "CopySingleAppWithoutAuthCheck: server id [%s] or [%s] refused (%d)\n",
           pszServerID != nullptr ? pszServerID : "", pszDstFldrSvrID != nullptr ? pszDstFldrSvrID : "",
           QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    const std::string now = UTCNow();
    auto n = [](ULONG v) { return static_cast<std::int32_t>(v); };
    const std::int32_t srcApp = n(ulSrcAppID), srcFldr = n(ulSrcFldrID), srcPrj = n(bSrcIsProject);
    // The copy starts as version 1, whatever version the source has.
    const std::int32_t newApp = n(ulNewAppID), dstFldr = n(ulDstFldrID), dstPrj = n(bDstIsProject), ver = 1;
    const char none[2] = "";
    CDCommand cmd;
    cmd.PutRefActiveConnection(pConn);
    cmd.PutCommandText("sp_copy_app");
    cmd.PutCommandType(qgCmdStoredProc);
    cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, pszServerID));
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_appid", static_cast<std::uint32_t>(srcApp)));
    cmd.Parameters->Append(
        cmd.CreateParameter("i_fldrsvrid", qgChar, qgParamInput, 10, pszSrcFldrSvrID != nullptr ? pszSrcFldrSvrID : ""));
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_fldrid", static_cast<std::uint32_t>(srcFldr)));
    cmd.Parameters->Append(cmd.CreateParameter("i_isprojectfolder", qgInteger, qgParamInput, 10, &srcPrj));
    // The destination folder's server id is also passed as i_nfldrsvrid, so the new template
    // belongs to the server of its folder.
    cmd.Parameters->Append(cmd.CreateParameter("i_nsvrid", qgChar, qgParamInput, 10, pszDstFldrSvrID));
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_nappid", static_cast<std::uint32_t>(newApp)));
    cmd.Parameters->Append(cmd.CreateParameter("i_nfldrsvrid", qgChar, qgParamInput, 10, pszDstFldrSvrID));
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_nfldrid", static_cast<std::uint32_t>(dstFldr)));
    cmd.Parameters->Append(cmd.CreateParameter("i_nisprojectfolder", qgInteger, qgParamInput, 10, &dstPrj));
    cmd.Parameters->Append(cmd.CreateParameter("i_appver", qgInteger, qgParamInput, 10, &ver));
    cmd.Parameters->Append(cmd.CreateParameter("i_creationdtime", qgDate, qgParamInput, 19, now.c_str()));
    // The outputs are read back by position, 12 and 13 counting from 0. A parameter inserted above
    // them shifts both and requires the indexes below to change.
    cmd.Parameters->Append(cmd.CreateParameter("o_napptype", qgChar, qgParamOutput, 1, none));
    cmd.Parameters->Append(cmd.CreateParameter("o_dmdocrtype", qgChar, qgParamOutput, 1, none));
    ULONG affected = 0;
    std::uint32_t rc = cmd.Execute(&affected, nullptr);
    char type[4] = "", docRef[4] = "";
    // The type is required: without it the steps below could not be chosen, so a failed read fails
    // the copy.
    if (rc == 0) rc = cmd.Parameters->GetItemByIndex(12)->GetValue(type);
    if (rc == 0) {
      // A copy without a reference type gives no value: not an error.
      if (cmd.Parameters->GetItemByIndex(13)->GetValue(docRef) != 0) docRef[0] = '\0';
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDCommand::Execute(sp_copy_app) = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (fDebug != 0) xDBG(1, __FILE__, __LINE__, "sp_copy_app: type [%c], dmdocrtype [%c]\n", type[0], docRef[0]);
    // The definition is in the document vault, so neither the file copy nor the registration step
    // applies.
    if (docRef[0] == 'L') return 0;
    // Type X, for example, skips the file but goes on to the registration below. An empty type
    // does not count as file-less, because CopiesNoFile excludes the terminator that strchr would
    // otherwise match.
    if (!CopiesNoFile(type[0])) {
      char source[kPathWidth] = "";
      GetFileNameByType(kAppFile, pszServerID, ulSrcAppID, 0, source);
      struct stat st {};
      // Tested before the copy so that a missing source gets its own code. The procedure has
      // already run by now, so the caller must roll back on this and later errors to drop the new
      // row.
      if (::stat(source, &st) != 0) {
        xERR(__FILE__, __LINE__, "File not found (%s)\n", source);
        return QZ_NO_SUCH_FILE;
      }
      if ((rc = CopyAppFile(pszDstFldrSvrID, ulNewAppID, source)) != 0) return rc;
    }
    // The value must be exactly 1; other callers get the row without a registration on the
    // application server.
    if (bCalledByCopy == 1 && type[0] == 'X') {
      std::unique_ptr<CDRecordSet> row;
      const std::string app = Num(ulSrcAppID);
      std::unique_ptr<CDRecordSet> rs;
      // The application server is addressed by the source's origin id, while the caller passed a
      // version id, so the source row is read to find it.
      rc = RunCatalogueQuery(pConn, qzq::QUERYID_GET_APPS_BY_ID, {pszServerID, app.c_str()}, &rs);
      if (rc != 0) return rc;
      if (!rs) return QZ_INVALID_VALUE;
      if (rs->GetRecordCount() != 1) {
        xERR(__FILE__, __LINE__, "RecordCount is not 1, but %lu = %d\n", static_cast<ULONG>(rs->GetRecordCount()),
             QZ_DB_INVALID_RECORD_COUNT);
        return QZ_DB_INVALID_RECORD_COUNT;
      }
      rs->MoveFirst();
      const ULONG org = std::strtoul(Col(*rs, "orgappid").c_str(), nullptr, 10);
      char host[256] = "";
      unsigned long port = 0;
      GetCoreServerAddress(host, &port);
      CQZCore core(fDebug, host, port);
      // Takes the source's origin but the copy's new application id, both under the source server
      // id.
      rc = static_cast<std::uint32_t>(core.CopyWebServiceApp(pszServerID, org, ulNewAppID));
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CQZCore::CopyWebServiceApp(%s, %lu, %lu) = %d\n", pszServerID, org, ulNewAppID,
             static_cast<int>(rc));
        return rc;
      }
    }
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

}  // namespace qzfolder
