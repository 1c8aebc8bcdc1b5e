// Definition-wide variables: one DRlvntDataVal row per variable name and
// definition family, shared by every instance of every version. Change rows
// built from variable rows, variable rows appended for shared rows, and the
// update (wDRlvntDataManage) with its lock, operators and data files.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_model.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

namespace {

using namespace qzeng::data;

// Query parameters and column values are passed as text, so numeric ids are converted here.
std::string Decimal(ULONG v) { return std::to_string(v); }

// The columns of a change set of definition-wide values (query 402258 with
// nothing to match).
std::uint32_t EnsureColumns(CQZEng* eng, CEData* target) {
  // A target that already has a record set is kept, so repeated calls add their rows to one change
  // set.
  if (target->GetDRecordSet() != nullptr) return 0;
  return ReadRows(eng, target, qzq::QUERY_ENG_GET_DRLVNTDATAVAL_OF_DEF, {"0", "0", "0"});
}

// With no operator, or one starting with '=', the value is stored as sent, with no calculation on
// the stored value.
bool OperatorApplies(const std::string& op) { return !op.empty() && op[0] != '='; }

// One change row from a variable row (name column szNameCol).
std::uint32_t CreateRow(CQZEng* eng, const char* szSvrID, const char* szOrg, CEData* src, const char* szNameCol,
                        bool bDefinition, CEData* target) {
  // Serves both sources. A definition row (bDefinition) passes its family id in szOrg and gets no
  // file flag or operator; a variable row has a null szOrg, and wDRlvntDataManage fills in the
  // family later.
  std::uint32_t rc = EnsureColumns(eng, target);
  if (rc != 0) return rc;
  const QgEditModeEnum status = RowStatus(src);
  // The key columns are marked as changed only in a new row; in other rows they just identify the
  // row.
  const int keyDirty = status == qgEditAdd ? 1 : 0;
  const std::string name = TextOf(src, szNameCol);
  const std::string type = TextOf(src, "ValueType");
  const std::string value = TextOf(src, "Value"), disp = TextOf(src, "DispValue"), dscpt = TextOf(src, "Dscpt");
  std::string fileFlag = "F";
  // The flag stays "F" unless the variable row has the column with a text in it.
  if (!bDefinition && HasField(src, "ExistDataFile") && !TextOf(src, "ExistDataFile").empty()) {
    fileFlag = TextOf(src, "ExistDataFile");
  }
  const std::string op = !bDefinition && HasField(src, "Operator") ? TextOf(src, "Operator") : "";
  // A definition row passes on its own change marks, so an untouched column stays unmarked. A
  // variable row has all three columns marked, whether or not they changed.
  const int dv = bDefinition ? (IsFieldDirty(src, "Value") ? 1 : 0) : 1;
  const int dd = bDefinition ? (IsFieldDirty(src, "DispValue") ? 1 : 0) : 1;
  const int ds = bDefinition ? (IsFieldDirty(src, "Dscpt") ? 1 : 0) : 1;
  CDRecordSet* rs = target->GetDRecordSet();
  // From here each step runs only while rc is 0, so the first failure is the code returned.
  rc = rs->AddNew();
  if (rc == 0) rc = PutText(target, "SvrID", szSvrID, keyDirty);
  if (rc == 0) rc = PutText(target, "RlvntDataDefName", name, keyDirty);
  if (rc == 0) rc = PutText(target, "ValueType", type, keyDirty);
  if (rc == 0 && szOrg != nullptr) rc = PutText(target, "OrgProcDefID", szOrg, keyDirty);
  if (rc == 0) rc = PutText(target, "Value", value, dv);
  if (rc == 0) rc = PutText(target, "DispValue", disp, dd);
  if (rc == 0) rc = PutText(target, "Dscpt", dscpt, ds);
  if (rc == 0 && !bDefinition) rc = PutText(target, "ExistDataFile", fileFlag, 1);
  // An operator carried in by a variable row is kept unmarked: not applied.
  if (rc == 0 && OperatorApplies(op)) rc = PutText(target, "Operator", op, 0);
  // Set last, after the columns are in. An added row needs no call, as AddNew has just made it
  // one.
  if (rc == 0 && status != qgEditAdd) rc = rs->SetCurrentStatus(status);
  return rc;
}


}  // namespace

std::uint32_t CQZEng::wCreateDRlvntDataValFromRlvntData(const char* szSvrID, CEData* src, CEData* target) {
  // The null family leaves OrgProcDefID unset in the new row.
  return CreateRow(this, szSvrID, nullptr, src, "RlvntDataName", false, target);
}

std::uint32_t CQZEng::wCreateDRlvntDataValFromRlvntDataDef(const char* szSvrID, ULONG ulOrgProcDefID, CEData* src,
                                                           CEData* target) {
  // Held in a local so that the pointer from c_str() stays valid during the call.
  const std::string org = Decimal(ulOrgProcDefID);
  return CreateRow(this, szSvrID, org.c_str(), src, "RlvntDataDefName", true, target);
}

std::uint32_t CQZEng::wAppendDRlvntDataValToRlvntData(const char* szProcID, ULONG* lpulMaxSeq, CEData* source,
                                                      CEData* target) {
  // Shares its work with the definition form below; the false selects process variable rows, and
  // the name is read from RlvntDataDefName.
  return AppendVariableRows(GetSvrID(), szProcID, lpulMaxSeq, source, target, false, 'D', "RlvntDataDefName");
}

std::uint32_t CQZEng::wAppendDRlvntDataValToRlvntDataDef(const char* szProcDefID, ULONG* lpulMaxSeq, CEData* source,
                                                         CEData* target) {
  return AppendVariableRows(GetSvrID(), szProcDefID, lpulMaxSeq, source, target, true, 'D', "RlvntDataDefName");
}

// Applies a change set to the shared values in a fixed order: lock, find the family, match against
// stored rows, prepare rows and files, write rows, copy files. Each step runs only while rc is 0.
// The change set itself is altered on the way: statuses, keys, file ids and calculated values are
// written into it. Files must come in the order of the rows that need them.
std::uint32_t CQZEng::wDRlvntDataManage(ULONG ulProcID, ULONG ulOrgProcDefID, CEData* changes, ULONG ulWFileNameCnt,
                                        VY_WFILENAME* lpWFileName) {
  QZENG_TRACE(GetLogProcID(), "wDRlvntDataManage() START\n");
  const ULONG rows = RowCount(changes);
  // With no rows nothing is locked, and the file count is not compared either.
  if (rows == 0) return 0;
  CDRecordSet* rs = changes->GetDRecordSet();
  const std::string procText = Decimal(ulProcID);
  // 2. The family's rows are taken for this transaction first: concurrent
  // updates from other instances apply one after the other.
  std::string param = JoinParams({GetSvrID(), procText});
  // Must precede the read of the stored rows: the decisions between add and update, and the
  // operator results, rest on what is read after this point.
  std::uint32_t rc = wDBExecute(qzq::QUERY_ENG_LOCK_DRLVNTDATAVAL, param.c_str(), nullptr, nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute(402259) = %d\n", static_cast<int>(rc));
  // 3. The family.
  ULONG org = ulOrgProcDefID;
  // A caller that does not know the family passes 0, and it is then taken from the process row.
  if (rc == 0 && org == 0) {
    CEData* proc = nullptr;
    rc = wGetProcRS(ulProcID, &proc);
    if (rc == 0) org = ULongOf(proc, "OrgProcDefID");
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetProcRS() = %d\n", static_cast<int>(rc));
  }
  const std::string orgText = Decimal(org);
  // The keys of the update rows, before anything else of them changes.
  for (ULONG row = 0; rc == 0 && row < rows && MoveTo(changes, row); ++row) {
    // Rows to be added get these two columns in step 6 instead, marked as new values.
    if (RowStatus(changes) != qgEditUpdate) continue;
    rc = PutKey(changes, "OrgProcDefID", orgText);
    if (rc == 0) rc = PutKey(changes, "SvrID", GetSvrID());
  }
  // 4. The stored rows.
  CEData stored(this, "DRlvntDataVal");
  if (rc == 0) rc = ReadRows(this, &stored, qzq::QUERY_ENG_GET_DRLVNTDATAVAL_OF_PROC, {GetSvrID(), procText});
  // 5. Existing rows.
  const bool anyStored = rc == 0 && RowCount(&stored) > 0;
  // When the family has no stored rows this step is skipped, and the rows keep the status they
  // came with.
  for (ULONG row = 0; rc == 0 && anyStored && row < rows && MoveTo(changes, row); ++row) {
    const QgEditModeEnum status = RowStatus(changes);
    if (status != qgEditAdd && status != qgEditUpdate) continue;
    const std::string name = TextOf(changes, "RlvntDataDefName");
    // The name is checked before it is used as a search key; a refused name ends the whole update.
    rc = CheckParamText(name);
    if (rc != 0) break;
    if (stored.SearchRecord("RlvntDataDefName", name.c_str(), nullptr) != 0) {
      // A name starting with '#' may be missing from the store: an update becomes qgEditAddAll and
      // an add stays an add. Any other missing name is an error, and the loop then ends because rc
      // is no longer 0.
      if (!name.empty() && name[0] == '#') {
        if (status == qgEditUpdate) rs->SetCurrentStatus(qgEditAddAll);
      } else {
        rc = QZ_NO_SUCH_ENTRY;
        xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s, szDRlvntDataName = [%s]\n", static_cast<int>(rc),
               QZErrorName(rc), name.c_str());
      }
      continue;
    }
    // The search has placed stored on the matching row, so its columns can be read directly.
    const std::string storedType = TextOf(&stored, "ValueType");
    const ULONG storedFile = ULongOf(&stored, "FileID");
    const bool fileType = !storedType.empty() && HasDataFile(storedType[0]);
    MoveTo(changes, row);
    if (status == qgEditAdd) {
      // An add for a name that already exists becomes an update. With stored file id 12, FileID is
      // set to 12 and marked, so the variable goes on using the same file.
      rs->SetCurrentStatus(qgEditUpdate);
      if (fileType) rc = PutText(changes, "FileID", Decimal(storedFile), 1);
    } else if (fileType) {
      // An update takes a new id when the stored one is 0. A stored 12 is only filled in,
      // unmarked, so that step 9 can find the file.
      if (storedFile == 0) {
        ULONG id = 0;
        rc = wGetNewIDByOtherConn(&id, "DRlvntDataFileID", 1, 0);
        if (rc == 0) rc = PutText(changes, "FileID", Decimal(id), 1);
      } else {
        rc = PutText(changes, "FileID", Decimal(storedFile), 0);
      }
    }
  }
  // 6. Rows.
  std::vector<VY_WAPPDATA> entries;
  for (ULONG row = 0; rc == 0 && row < rows && MoveTo(changes, row); ++row) {
    // Read again, because step 5 may have turned an add into an update.
    const QgEditModeEnum status = RowStatus(changes);
    const std::string name = TextOf(changes, "RlvntDataDefName");
    std::string type = TextOf(changes, "ValueType");
    // Still an add, so the name was not found in the store: family and server are ordinary new
    // values here, not keys of an existing row.
    if (status == qgEditAdd) {
      rc = PutText(changes, "OrgProcDefID", orgText, 1);
      if (rc == 0) rc = PutText(changes, "SvrID", GetSvrID(), 1);
    } else if (status == qgEditUpdate) {
      rc = PutKey(changes, "OrgProcDefID", orgText);
      if (rc == 0) rc = PutKey(changes, "SvrID", GetSvrID());
    }
    if (rc != 0) break;
    if (status == qgEditAdd || status == qgEditUpdate) {
      // Only a "T" announces a file. A file variable without it gets no entry, so the caller must
      // not pass a file for it.
      const bool withFile = HasField(changes, "ExistDataFile") && TextOf(changes, "ExistDataFile") == "T";
      if (!type.empty() && HasDataFile(type[0]) && withFile) {
        // A file needs an id of its own: a row without one (a new item, or
        // an add on a stored 0) gets a new one first, so that no two
        // variables share a file.
        if (ULongOf(changes, "FileID") == 0) {
          ULONG id = 0;
          rc = wGetNewIDByOtherConn(&id, "DRlvntDataFileID", 1, 0);
          if (rc == 0) rc = PutText(changes, "FileID", Decimal(id), 1);
          if (rc != 0) break;
        }
        VY_WAPPDATA e;
        std::memset(&e, 0, sizeof e);
        // Entries are collected in row order, which is what pairs them with the files later; the
        // name leads back to the row after the sync.
        std::snprintf(e.szRlvntDataName, sizeof e.szRlvntDataName, "%s", name.c_str());
        std::snprintf(e.szToDataName, sizeof e.szToDataName, "%s", name.c_str());
        entries.push_back(e);
      }
      // The flag has done its work once the entry exists, so its mark is cleared before the rows
      // are written.
      Unmark(changes, "ExistDataFile");
    }
    if (IsFieldDirty(changes, "Operator")) {
      const std::string op = TextOf(changes, "Operator");
      // An add has no stored value to calculate with, so its value goes in as sent. An add that
      // step 5 turned into an update does reach this branch.
      if (status != qgEditAdd && OperatorApplies(op)) {
        // Read anew for each such row, under the lock taken in step 2, so the calculation starts
        // from the current stored values.
        CEData latest(this, "DRlvntDataVal");
        rc = ReadRows(this, &latest, qzq::QUERY_ENG_GET_DRLVNTDATAVAL_OF_PROC, {GetSvrID(), procText});
        // A change row may come without a type; the calculation needs one, so the stored row's
        // type is used.
        if (rc == 0 && type.empty() && RowCount(&latest) > 0 &&
            latest.SearchRecord("RlvntDataDefName", name.c_str(), nullptr) == 0) {
          type = TextOf(&latest, "ValueType");
        }
        std::vector<char> value(QZ_RLVNTDATA_VALUE_SIZE, '\0');
        MoveTo(changes, row);
        // The buffer carries the operand into the calculation and the result out of it; a longer
        // operand is cut to fit.
        std::snprintf(value.data(), value.size(), "%s", TextOf(changes, "Value").c_str());
        if (rc == 0) {
          rc = wCalculateWithOperator(&latest, "RlvntDataDefName", "Value", name.c_str(), op.c_str(),
                                      type.empty() ? '\0' : type[0], value.data());
        }
        MoveTo(changes, row);
        if (rc == 0) rc = PutText(changes, "Value", value.data(), 1);
        if (rc != 0) break;
      }
    }
    // Cleared for every row, whether or not the operator was applied, so it is not pending when
    // the rows are written.
    Unmark(changes, "Operator");
    for (const char* f : {"XRefType", "XTypeID", "OrgXTypeID"}) {
      if (HasField(changes, f)) PutText(changes, f, "", 0);
    }
  }
  // 7. One file per entry.
  if (rc == 0 && entries.size() != ulWFileNameCnt) {
    rc = QZ_ERROR_NO_DATA;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "DRlvntData application type & data file count mismatch = %lu : %lu\n",
           ulWFileNameCnt, static_cast<unsigned long>(entries.size()));
  }
  for (std::size_t i = 0; rc == 0 && i < entries.size(); ++i) {
    std::snprintf(entries[i].szFileName, sizeof entries[i].szFileName, "%s", lpWFileName[i].szFileName);
  }
  // 8. The rows.
  if (rc == 0) {
    // The rows go before the files, so a failed write leaves the data files untouched.
    rc = changes->DBSync(1);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataDRlvnt->DBSync() = %d\n", static_cast<int>(rc));
  }
  // 9. The files; a rollback undoes the copies.
  for (std::size_t i = 0; rc == 0 && i < entries.size(); ++i) {
    // Entry numbers are not row numbers, so the row is found again by name to get its file id.
    if (changes->SearchRecord("RlvntDataDefName", entries[i].szRlvntDataName, nullptr) != 0) continue;
    const ULONG fileID = ULongOf(changes, "FileID");
    char path[257] = "";
    wGetDRlvntDataFilePath(org, fileID, path);
    // The family's directory is prepared first, since the copy below writes into it.
    MakeDirByType(eDRlvntData_AppDataFile, GetSvrID(), org);
    rc = CopyFileAndBackup(entries[i].szFileName, path);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CopyFileAndBackup() = %d\n", static_cast<int>(rc));
  }
  QZENG_TRACE(GetLogProcID(), "wDRlvntDataManage() = %d END\n", static_cast<int>(rc));
  return rc;
}
