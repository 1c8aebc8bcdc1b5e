// Process variables mapped between a parent and its sub-process: what the
// parent sent goes into the new child's variables, what a finished child
// returns goes into the parent's. Every stored file is replaced through a
// copy with backup, so that a rollback of the caller's transaction restores
// it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/flow/subp_data.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

// The first entry not yet used whose receiving key is the variable's.
VY_WAPPDATA* FreeEntry(ULONG count, VY_WAPPDATA* entries, const std::string& key) {
  // Callers mark an entry as used by emptying its szToDataName. With two entries under "I,Doc",
  // the first variable takes the first and the next one takes the second. A null array gives no
  // match.
  for (ULONG i = 0; entries != nullptr && i < count; ++i) {
    if (entries[i].szToDataName[0] != '\0' && key == entries[i].szToDataName) return &entries[i];
  }
  return nullptr;
}

// The row of the other side's record set with the given name and scope.
bool FindSent(CEData* sent, const std::string& name, char scope) {
  const ULONG n = Rows(sent);
  // On success the cursor of sent stays on the matching row, where TakeValue and the callers'
  // reads of the direction expect it. A row that can't be reached counts as not found.
  for (ULONG i = 0; i < n; ++i) {
    if (sent->MoveToPos(i) != 0) return false;
    if (Str(sent, "ToDataName") == name && Ch(sent, "ToScope", 'I') == scope) return true;
  }
  return false;
}

// The gzip copy of a received file in a new temporary file.
std::uint32_t Compressed(CQZEng* eng, const char* src, char* out) {
  std::uint32_t rc = eng->GetTempFileName(out, QZ_DELTYPE_ALWAYS);
  if (rc == 0) rc = file_compress(src, out);
  return rc;
}

// Takes the sent type and value over unless they are the marker of an
// application value from another server. The resulting type and value.
std::uint32_t TakeValue(CEData* target, CEData* sent, char* type, std::string* value) {
  // If the marker is sent and the target holds "0000000001.0000000025", nothing is written and
  // that value comes back. Otherwise both fields are overwritten, even by an empty value.
  const std::string sentType = Str(sent, "ValueType"), sentValue = Str(sent, "Value");
  if (!(sentType == "A" && sentValue == kAppTypeMarker)) {
    std::uint32_t rc = target->FillData("ValueType", sentType.c_str(), 1);
    if (rc == 0) rc = target->FillData("Value", sentValue.c_str(), 1);
    if (rc != 0) return rc;
  }
  *type = Ch(target, "ValueType");
  *value = Str(target, "Value");
  return 0;
}

bool PkiOn() { return CheckServerUsePKI() != 0 && UseFileLevelPKIFeatures() != 0; }

}  // namespace

// The flag and lpcEDataProcApp belong together and live as long as the caller's loop: the rows are
// read for the first entry with a second file and reused afterwards. The flag must start at 0. An
// entry without a second file returns before any query.
std::uint32_t CQZEng::wCopyQJFileToProcApp(ULONG ulProcID, ULONG ulRlvntDataSeq, VY_WAPPDATA& vyAppDataFile,
                                           CEData* lpcEDataProcApp, UWORD* lpuwReadProcAppFlag) {
  if (vyAppDataFile.szQJFileName[0] == '\0') return 0;
  std::uint32_t rc = 0;
  if (*lpuwReadProcAppFlag == 0) {
    rc = lpcEDataProcApp->GetRecord(qzq::QUERY_ENG_GET_PROCAPP_OF_PROC, GetSvrID(), CN2S(ulProcID).GetStr(), nullptr);
    if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(401304)", rc);
    *lpuwReadProcAppFlag = 1;
  }
  // SearchRecord gives 0 on a match and leaves that row current for the read of ProcAppSeq below.
  // A variable without such a row is only traced, and its second file is dropped.
  if (Rows(lpcEDataProcApp) == 0 ||
      lpcEDataProcApp->SearchRecord("RlvntDataSeq", CN2S(ulRlvntDataSeq).GetStr(), nullptr) != 0) {
    QZENG_TRACE(ulProcID, "I can't find procapp. [%s]\n", vyAppDataFile.szToDataName);
    return 0;
  }
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eProcApp_File, GetSvrID(), ulProcID, Num(lpcEDataProcApp, "ProcAppSeq"), path);
  if ((rc = CopyFileAndBackup(vyAppDataFile.szQJFileName, path)) != 0) return Logged(ulProcID, "CopyFileAndBackup", rc);
  return 0;
}

// Pairs each child variable with the row sent for its name and scope, takes the value, replaces
// the stored file and finally saves the rows. The entries are used up on the way: their paths
// change to compressed copies and their keys are emptied, so the same array can't be applied
// twice.
std::uint32_t CQZEng::wRlvntDataManageOfSubProc(ULONG ulProcID, CEData* lpcEDataRlvntData, ULONG ulAppDataFileCnt,
                                                VY_WAPPDATA* lpAppDataFile) {
  QZENG_TRACE(ulProcID, "wRlvntDataManageOfSubProc() START\n");
  CEData vars(this, "RlvntData"), procApp(this, "ProcApp");
  std::uint32_t rc = vars.GetRecord(qzq::QUERY_ENG_GET_VARS_OF_SUBPROC, GetSvrID(), CN2S(ulProcID).GetStr(), nullptr);
  if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(402212)", rc);
  const ULONG n = Rows(&vars);
  if (n == 0 || lpcEDataRlvntData == nullptr) return 0;
  if (PkiOn()) {
    // Files are handed over as plain bodies; the PKI service that would
    // wrap them again is not called from here.
    xINFOEX(__FILE__, __LINE__, ulProcID, "file-level PKI: sub-process files are stored as plain bodies\n");
  }
  // Everything is compressed before the first stored file is replaced, so a failure here leaves
  // the stored files untouched. gz can serve both files of an entry, because the first name is
  // copied out before the second is made.
  for (ULONG i = 0; lpAppDataFile != nullptr && i < ulAppDataFileCnt; ++i) {
    char gz[QZ_TEMP_NAME_SIZE] = "";
    if ((rc = Compressed(this, lpAppDataFile[i].szFileName, gz)) != 0) return Logged(ulProcID, "file_compress", rc);
    std::snprintf(lpAppDataFile[i].szFileName, sizeof lpAppDataFile[i].szFileName, "%s", gz);
    if (lpAppDataFile[i].szQJFileName[0] != '\0') {
      if ((rc = Compressed(this, lpAppDataFile[i].szQJFileName, gz)) != 0) return Logged(ulProcID, "file_compress", rc);
      std::snprintf(lpAppDataFile[i].szQJFileName, sizeof lpAppDataFile[i].szQJFileName, "%s", gz);
    }
  }
  UWORD procAppRead = 0;
  for (ULONG i = 0; i < n; ++i) {
    if ((rc = vars.MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos", rc);
    const std::string name = Str(&vars, "RlvntDataName");
    const char scope = Ch(&vars, "Scope", 'I');
    const std::string key = DataFileKey(scope, name);
    if (!FindSent(lpcEDataRlvntData, name, scope)) {
      QZENG_TRACE(ulProcID, "I can't find process variable. [%s]\n", key.c_str());
      continue;
    }
    // From here both cursors stand on one pair: vars on the child's variable, lpcEDataRlvntData on
    // the row sent for it.
    if ((vars.MoveToPos(i)) != 0) return QZ_DB_NO_RECORD;
    const std::string inOut = Str(lpcEDataRlvntData, "InOutType");
    // Written before the test for "O", so the direction is also kept for a variable whose sent
    // value the child doesn't take.
    if ((rc = vars.FillData("ParentInOutType", inOut.c_str(), 1)) != 0) return Logged(ulProcID, "CEData::FillData", rc);
    if (inOut == "O") continue;
    char type = '\0';
    std::string value;
    if ((rc = TakeValue(&vars, lpcEDataRlvntData, &type, &value)) != 0) return Logged(ulProcID, "CEData::FillData", rc);
    const bool app = type == 'A' && !value.empty();
    // Only these types can have a file to replace. An 'A' with an empty value names no
    // application, so it ends here with its value alone, as the other types do.
    if (!app && type != 'F' && type != 'X' && type != 'Y') continue;
    VY_WAPPDATA* entry = FreeEntry(ulAppDataFileCnt, lpAppDataFile, key);
    // Without an entry the value already taken stays and the stored file is left as it is.
    if (entry == nullptr) continue;
    const ULONG seq = Num(&vars, "RlvntDataSeq");
    char path[QZ_PATH_BUFFER_SIZE] = "";
    // The scope decides where the file lives: 'G' goes by GRlvntDataID and 'D' by OrgProcDefID
    // with the sequence, both independent of this instance's number; other scopes use the instance
    // and the sequence.
    if (scope == 'G') {
      wGetGRlvntDataFilePath(Num(&vars, "GRlvntDataID"), path);
    } else if (scope == 'D') {
      wGetDRlvntDataFilePath(Num(&vars, "OrgProcDefID"), seq, path);
    } else {
      wGetRlvntDataFilePath(ulProcID, seq, path);
    }
    if ((rc = CopyFileAndBackup(entry->szFileName, path)) != 0) return Logged(ulProcID, "CopyFileAndBackup", rc);
    // Marks the entry as used for FreeEntry. Its szQJFileName stays intact for the call below.
    entry->szToDataName[0] = '\0';
    if (app && (rc = wCopyQJFileToProcApp(ulProcID, seq, *entry, &procApp, &procAppRead)) != 0) {
      return Logged(ulProcID, "wCopyQJFileToProcApp", rc);
    }
  }
  if ((rc = wRlvntDataManage(ulProcID, 0, &vars, GetUsrID(), nullptr, nullptr, 0, nullptr)) != 0) {
    return Logged(ulProcID, "wRlvntDataManage", rc);
  }
  // The direction of each variable's mapping stays with the child's rows:
  // its end returns exactly the variables its parent takes back.
  for (ULONG i = 0; i < n; ++i) {
    if (vars.MoveToPos(i) != 0) break;
    const std::string inOut = Str(&vars, "ParentInOutType");
    if (!inOut.empty() && (rc = vars.FillData("ParentInOutType", inOut.c_str(), 1)) != 0) {
      return Logged(ulProcID, "CEData::FillData", rc);
    }
  }
  if ((rc = vars.DBSync(1)) != 0) return Logged(ulProcID, "CEData::DBSync(RlvntData)", rc);
  QZENG_TRACE(ulProcID, "wRlvntDataManageOfSubProc() = 0 END\n");
  return 0;
}

// Takes a finished child's results into the parent's variables for one activity. Both sides are
// paired by ToDataName and ToScope here, while the child's method pairs by its variables' own
// names. With uwWitemDelFlag 1 the work-item rows that served as parameters are deleted as well.
std::uint32_t CQZEng::wRlvntDataManageOfParentProc(ULONG ulProcID, ULONG ulActSeq, UWORD uwWitemDelFlag,
                                                   CEData* lpcEDataRlvntData, ULONG ulAppDataFileCnt,
                                                   VY_WAPPDATA* lpAppDataFile) {
  QZENG_TRACE(ulProcID, "wRlvntDataManageOfParentProc() START\n");
  const CN2S proc(ulProcID), act(ulActSeq);
  CEData vars(this, "RlvntData"), witemApps(this, "WitemApp"), procApp(this, "ProcApp");
  std::uint32_t rc =
      vars.GetRecord(qzq::QUERY_ENG_GET_VARS_FROM_SUBPROC, GetSvrID(), proc.GetStr(), act.GetStr(), nullptr);
  if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(402210)", rc);
  const ULONG n = Rows(&vars);
  if (n == 0 || lpcEDataRlvntData == nullptr) return 0;
  bool witemAppsRead = false;
  UWORD procAppRead = 0;
  for (ULONG i = 0; i < n; ++i) {
    if ((rc = vars.MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos", rc);
    const std::string to = Str(&vars, "ToDataName");
    const char toScope = Ch(&vars, "ToScope", 'I');
    const std::string key = DataFileKey(toScope, to);
    if (!FindSent(lpcEDataRlvntData, to, toScope)) {
      QZENG_TRACE(ulProcID, "I can't find process variable. [%s]\n", key.c_str());
      continue;
    }
    if (vars.MoveToPos(i) != 0) return QZ_DB_NO_RECORD;
    char type = '\0';
    std::string value;
    if ((rc = TakeValue(&vars, lpcEDataRlvntData, &type, &value)) != 0) return Logged(ulProcID, "CEData::FillData", rc);
    const ULONG seq = Num(&vars, "RlvntDataSeq");
    char own[QZ_PATH_BUFFER_SIZE] = "";
    wGetRlvntDataFilePath(ulProcID, seq, own);
    if (type == 'A' && !value.empty()) {
      const std::string inOut = Str(lpcEDataRlvntData, "ParentInOutType");
      char dest[QZ_PATH_BUFFER_SIZE] = "";
      std::snprintf(dest, sizeof dest, "%s", own);
      // An "O" result goes to the variable's own file. For other directions the parameter row
      // decides: MapID 5 sends it to the work-item file with that number, and MapID 0 leaves the
      // variable's own file as the target.
      if (inOut != "O") {
        if (!witemAppsRead) {
          rc = witemApps.GetRecord(qzq::QUERY_ENG_GET_WITEMAPP_OF_ACT, GetSvrID(), proc.GetStr(), act.GetStr(),
                                   nullptr);
          if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(401904)", rc);
          witemAppsRead = true;
        }
        // The key must have the form used at sending, such as "I,Amount", because PrtcpName was
        // stored that way. Without a matching row the file is not taken over.
        if (Rows(&witemApps) == 0 || witemApps.SearchRecord("PrtcpName", key.c_str(), nullptr) != 0) {
          QZENG_TRACE(ulProcID,
                      "I can't receive application data file. ulProcID[%lu] ulActSeq[%lu] RlvntDataName[%s] "
                      "AppSvrID.AppID[%s]\n",
                      static_cast<unsigned long>(ulProcID), static_cast<unsigned long>(ulActSeq), to.c_str(),
                      value.c_str());
          continue;
        }
        const ULONG mapID = Num(&witemApps, "MapID");
        if (mapID != 0) GetFileNameByType(eWitemApp_File, GetSvrID(), ulProcID, mapID, dest);
      }
      VY_WAPPDATA* entry = FreeEntry(ulAppDataFileCnt, lpAppDataFile, key);
      if (entry == nullptr) continue;
      // Every stored data file is compressed, whichever road it came by.
      char gz[QZ_TEMP_NAME_SIZE] = "";
      if ((rc = Compressed(this, entry->szFileName, gz)) != 0) return Logged(ulProcID, "file_compress", rc);
      if ((rc = CopyFileAndBackup(gz, dest)) != 0) return Logged(ulProcID, "CopyFileAndBackup", rc);
      entry->szToDataName[0] = '\0';
      // Only an "O" variable passes its second file on to the ProcApp file.
      if (inOut == "O" && (rc = wCopyQJFileToProcApp(ulProcID, seq, *entry, &procApp, &procAppRead)) != 0) {
        return Logged(ulProcID, "wCopyQJFileToProcApp", rc);
      }
    } else if (type == 'F' || type == 'X' || type == 'Y') {
      VY_WAPPDATA* entry = FreeEntry(ulAppDataFileCnt, lpAppDataFile, key);
      if (entry == nullptr) continue;
      char gz[QZ_TEMP_NAME_SIZE] = "";
      if ((rc = Compressed(this, entry->szFileName, gz)) != 0) return Logged(ulProcID, "file_compress", rc);
      if ((rc = CopyFileAndBackup(gz, own)) != 0) return Logged(ulProcID, "CopyFileAndBackup", rc);
      entry->szToDataName[0] = '\0';
    }
  }
  // Deleting waits until the loop is done, since later variables search the same set. If no
  // variable needed the lookup, the rows were never read and none are deleted.
  if (uwWitemDelFlag == 1 && witemAppsRead && Rows(&witemApps) > 0) {
    const ULONG m = Rows(&witemApps);
    for (ULONG i = 0; i < m; ++i) {
      if ((rc = witemApps.MoveToPos(i)) != 0 || (rc = witemApps.GetDRecordSet()->Delete()) != 0) {
        return Logged(ulProcID, "CDRecordSet::Delete(WitemApp)", rc);
      }
    }
    if ((rc = witemApps.DBSync(1)) != 0) return Logged(ulProcID, "CEData::DBSync(WitemApp)", rc);
  }
  if ((rc = wRlvntDataManage(ulProcID, 0, &vars, GetUsrID(), nullptr, nullptr, 0, nullptr)) != 0) {
    return Logged(ulProcID, "wRlvntDataManage", rc);
  }
  QZENG_TRACE(ulProcID, "wRlvntDataManageOfParentProc() = 0 END\n");
  return 0;
}

// A null structure means there is nothing to take over. The flag 1 has the parameter rows deleted.
// The structure stays the caller's to release, though its entries' keys are emptied as they are
// used.
std::uint32_t CQZEng::wRlvntDataManageOfParentProc(ULONG ulProcID, ULONG ulActSeq, VY_SPROCDATA* lpSProcData) {
  if (lpSProcData == nullptr) return 0;
  return wRlvntDataManageOfParentProc(ulProcID, ulActSeq, 1, lpSProcData->lpcEDataRlvntData,
                                      lpSProcData->ulAppDataFileCnt, lpSProcData->lpAppDataFile);
}
