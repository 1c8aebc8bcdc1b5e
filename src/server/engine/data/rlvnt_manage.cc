// The update of a process's variables (CQZEng::wRlvntDataManage): rows of
// definition-wide scope go to the family's shared values, rows of global
// scope to the global variables, the instance's own rows are written with
// new sequences, change events and data files. wModifyRlvntData feeds it
// from a record-set file; wUpdateProcAppWhenRlvntData brings the process's
// applications in line with its application variables.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/grlvnt_calc.h"
#include "server/engine/data/rlvnt_check.h"
#include "server/engine/data/rlvnt_model.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::data {

// "[old] >> [new]" of a change event, each value "NULL" when empty and cut
// to 117 characters with "..." when longer.
std::string ChangeEventText(const std::string& before, const std::string& after) {
  // A value of 117 characters is shown whole, one of 118 becomes 117 plus "...", 120 in all. Two
  // cut values with their brackets and the arrow thus give at most 248 characters.
  auto shown = [](const std::string& v) {
    if (v.empty()) return std::string("NULL");
    return v.size() > 117 ? v.substr(0, 117) + "..." : v;
  };
  return "[" + shown(before) + "] >> [" + shown(after) + "]";
}

// "[new]" of a new-variable event, cut to 240 characters.
std::string NewEventText(const std::string& value) {
  // The longest result is 245 characters: 240 of the value, "..." and the two brackets.
  if (value.empty()) return "[NULL]";
  return "[" + (value.size() > 240 ? value.substr(0, 240) + "..." : value) + "]";
}

}  // namespace qzeng::data

namespace {

using namespace qzeng::data;

// The client's data files, split by the scope of the row each belongs to. Within a list the files
// keep row order, and the instance's files are later paired with their variables by that position
// alone.
struct FileLists {
  std::vector<VY_WFILENAME> instance, global, definition;
};

}  // namespace

// Works on the caller's record set in place: keys, scopes, sequences, row marks and file flags are
// changed on the way to DBSync. Every step runs only while rc is 0, so the first failure skips the
// remaining writes and its code is returned. A null lppRlvntDataSeq skips the check for a
// checked-out instance and returns no sequences. Sequences are given out only when uwCheckOldData
// is 1; otherwise the rows are written with those they carry.
std::uint32_t CQZEng::wRlvntDataManage(ULONG ulProcID, UWORD uwCheckOldData, CEData* lpcEDataRlvntData,
                                       char* szUserID, ULONG** lppRlvntDataSeq, ULONG* lpRlvntDataSeqCnt,
                                       ULONG ulSourceWFileNameCnt, VY_WFILENAME* lpSourceWFileName) {
  QZENG_TRACE(GetLogProcID(), "wRlvntDataManage() START\n");
  std::uint32_t rc = 0;
  const std::string procText = std::to_string(ulProcID);
  std::vector<ULONG> newSeqs;
  FileLists files;
  ULONG nextFile = 0;
  auto takeFile = [&](std::vector<VY_WFILENAME>* list) {
    if (lpSourceWFileName != nullptr && nextFile < ulSourceWFileNameCnt) list->push_back(lpSourceWFileName[nextFile]);
    ++nextFile;
  };
  // 1. The working sets: global rows, global array headers, definition-wide rows.
  CEData global(this, "GRlvntData");
  // Filled beside the global rows by the same call, but written by a DBSync of its own after them.
  CEData headers(this, "GRlvntData");
  CEData definition(this, "DRlvntDataVal");
  ULONG globalCnt = 0;
  ULONG definitionCnt = 0;

  // 3. A client's update is refused while another user holds the instance.
  if (lppRlvntDataSeq != nullptr) {
    *lppRlvntDataSeq = nullptr;
    if (lpRlvntDataSeqCnt != nullptr) *lpRlvntDataSeqCnt = 0;
    // The output list and count are cleared before this check, so a refused caller finds null and
    // 0 rather than old values.
    rc = wIsCheckedOutProc(ulProcID, 1);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wIsCheckedOutProc() = %d\n", static_cast<int>(rc));
  }
  CDRecordSet* rs = lpcEDataRlvntData != nullptr ? lpcEDataRlvntData->GetDRecordSet() : nullptr;
  // The test of rc comes first, so that a refusal by the check above is not turned into the
  // success returned here.
  if (rc == 0 && (rs == nullptr || rs->GetFields() == nullptr || rs->GetFields()->GetItemCount() == 0)) {
    // 4. Nothing to do.
    QZENG_TRACE(GetLogProcID(), "There are no fields.\n");
    QZENG_TRACE(GetLogProcID(), "wRlvntDataManage() = %d END\n", 0);
    return 0;
  }
  // 5. Rows of a definition's variable set answer to the instance's names.
  if (rc == 0) RenameDefinitionFields(lpcEDataRlvntData);
  const ULONG rows = rc == 0 ? RowCount(lpcEDataRlvntData) : 0;
  // 6. Keys; every name and value checked before it can reach a statement.
  for (ULONG row = 0; rc == 0 && row < rows && MoveTo(lpcEDataRlvntData, row); ++row) {
    const QgEditModeEnum status = RowStatus(lpcEDataRlvntData);
    // Deleted and unmarked rows skip the text check; they still get their keys below.
    if (status == qgEditAdd || status == qgEditUpdate) {
      rc = CheckParamText(TextOf(lpcEDataRlvntData, "RlvntDataName"));
      if (rc == 0) rc = CheckParamText(TextOf(lpcEDataRlvntData, "Value"));
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "a variable's name or value holds character 11: %d = %s\n",
               static_cast<int>(rc), QZErrorName(rc));
        break;
      }
    }
    if (status == qgEditAdd) {
      // An added row writes only its marked fields, so the keys are marked here. For the other
      // rows they only identify the stored row and stay unmarked.
      rc = PutText(lpcEDataRlvntData, "SvrID", GetSvrID(), 1);
      if (rc == 0) rc = PutText(lpcEDataRlvntData, "ProcID", procText, 1);
    } else {
      rc = PutKey(lpcEDataRlvntData, "SvrID", GetSvrID());
      if (rc == 0) rc = PutKey(lpcEDataRlvntData, "ProcID", procText);
    }
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "PutValue(SvrID, ProcID) = %d\n", static_cast<int>(rc));
  }
  // 7. Routing by scope.
  const bool hasFileFlag = HasField(lpcEDataRlvntData, "ExistDataFile");
  for (ULONG row = 0; rc == 0 && row < rows && MoveTo(lpcEDataRlvntData, row); ++row) {
    const QgEditModeEnum status = RowStatus(lpcEDataRlvntData);
    if (status != qgEditAdd && status != qgEditUpdate) continue;
    const bool withFile = hasFileFlag && TextOf(lpcEDataRlvntData, "ExistDataFile") == "T";
    std::string scope;
    // ReadText and not TextOf, because the two cases differ: a record set without a Scope field is
    // an error, while an empty Scope means the instance.
    rc = ReadText(lpcEDataRlvntData, "Scope", &scope);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GetFData(Scope) = %d\n", static_cast<int>(rc));
      break;
    }
    if (scope.empty()) {
      scope = "I";
      // Marked as changed, so that the default letter is stored with the row.
      rc = PutText(lpcEDataRlvntData, "Scope", scope, 1);
      if (rc != 0) break;
    }
    // A scope letter other than G and D is handled as the instance's own.
    if (scope[0] == QZ_SCOPE_GLOBAL || scope[0] == QZ_SCOPE_DEFINITION) {
      if (scope[0] == QZ_SCOPE_GLOBAL) {
        rc = wCreateGRlvntDataFromRlvntData(GetSvrID(), szUserID, lpcEDataRlvntData, &global, &headers);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, GetLogProcID(), "wCreateGRlvntDataFromRlvntData() = %d\n", static_cast<int>(rc));
          break;
        }
        ++globalCnt;
        if (withFile) takeFile(&files.global);
      } else {
        rc = wCreateDRlvntDataValFromRlvntData(GetSvrID(), lpcEDataRlvntData, &definition);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, GetLogProcID(), "wCreateDRlvntDataValFromRlvntData() = %d\n",
                 static_cast<int>(rc));
          break;
        }
        ++definitionCnt;
        if (withFile) takeFile(&files.definition);
      }
      // The row is made current again, since the mark and flag changed below are those of the
      // current row.
      MoveTo(lpcEDataRlvntData, row);
      // The value lives in the shared row: an update leaves the instance's
      // row as stored; an add gives the instance its own row.
      if (status == qgEditUpdate) rs->CleanCurrentStatus();
      // The file now belongs to a shared list. With the flag left at "T", step 11 would count this
      // row among the instance's files and find one file too few.
      if (hasFileFlag) PutText(lpcEDataRlvntData, "ExistDataFile", "F", 0);
    } else if (withFile) {
      takeFile(&files.instance);
    }
  }
  // 8. Global rows, then the array headers.
  if (rc == 0 && globalCnt > 0) {
    // The family argument is 0 and the instance is given instead. The shared values are written
    // before the instance's rows, so a failure here leaves those untouched.
    rc = wGRlvntDataManage(0, ulProcID, &global, static_cast<ULONG>(files.global.size()),
                           files.global.empty() ? nullptr : files.global.data(), szUserID);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "wGRlvntDataManage() = %d\n", static_cast<int>(rc));
    } else {
      rc = headers.DBSync(1);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataGRlvntArray->DBSync() = %d\n", static_cast<int>(rc));
    }
  }
  // 9. Definition-wide rows, the family taken from the instance.
  if (rc == 0 && definitionCnt > 0) {
    rc = wDRlvntDataManage(ulProcID, 0, &definition, static_cast<ULONG>(files.definition.size()),
                           files.definition.empty() ? nullptr : files.definition.data());
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wDRlvntDataManage() = %d\n", static_cast<int>(rc));
  }
  // 10. Old-data check: under the instance's lock, against the rows stored now.
  if (rc == 0 && uwCheckOldData == 1) {
    const std::string param = JoinParams({GetSvrID(), procText});
    // The lock is taken before the stored rows are read; otherwise another update could change
    // them between this comparison and the DBSync of step 12.
    rc = wDBExecute(qzq::QUERY_ENG_LOCK_PROCS, param.c_str(), nullptr, nullptr);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute(QUERY_ENG_LOCK_PROCS) = %d\n", static_cast<int>(rc));
    CEData stored(this, "RlvntData");
    if (rc == 0) {
      // The rows are read once and serve as the picture of the instance before the update: they
      // decide between add and change and supply the old values for the events.
      rc = stored.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATA, GetSvrID(), procText.c_str(), nullptr);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntOld->GetRecord() = %d\n", static_cast<int>(rc));
    }
    const bool hasParentInOut = HasField(lpcEDataRlvntData, "ParentInOutType");
    for (ULONG row = 0; rc == 0 && row < rows && MoveTo(lpcEDataRlvntData, row); ++row) {
      const QgEditModeEnum status = RowStatus(lpcEDataRlvntData);
      // Changed rows of shared scope lost their mark in step 7 and are passed over here.
      if (status != qgEditAdd && status != qgEditUpdate) continue;
      const std::string name = TextOf(lpcEDataRlvntData, "RlvntDataName");
      const std::string value = TextOf(lpcEDataRlvntData, "Value");
      // Rows are matched by name, not by RlvntDataSeq.
      const bool found = RowCount(&stored) > 0 && stored.SearchRecord("RlvntDataName", name.c_str(), nullptr) == 0;
      if (found) {
        const std::string old = TextOf(&stored, "Value");
        // An added row whose name is already stored becomes a change of that variable: if "Total"
        // is stored under 1000005, the row takes 1000005 and is marked as changed, so no second
        // "Total" is created.
        if (status == qgEditAdd) {
          rc = PutText(lpcEDataRlvntData, "RlvntDataSeq", TextOf(&stored, "RlvntDataSeq"), 1);
          if (rc != 0) break;
          rs->SetCurrentStatus(qgEditUpdate);
        }
        // TextOf drops trailing blanks on both sides, so "abc" against a padded "abc  " counts as
        // equal and records no event.
        if (old != value) {
          // The failure of an event does not stop the update.
          (void)wAddEvent('R', 'M', GetUsrID(), ulProcID, 0, 0, 0, 0, name.c_str(),
                          ChangeEventText(old, value).c_str());
        }
      } else if (status == qgEditUpdate) {
        // The reverse case: a changed row of a name the instance does not have becomes an added
        // one. The caller may have marked only some fields, hence the status that writes them all.
        rs->SetCurrentStatus(qgEditAddAll);
        // Every field is written now, but those of the request and of the
        // catalogue's lists (ExistDataFile, Operator, FldrID, ...) are no
        // columns of the table.
        for (ULONG i = 0, n = rs->GetFields()->GetItemCount(); i < n; ++i) {
          CDField* f = rs->GetFields()->GetItemByIndex(i);
          // Unmarking keeps the field in the record set, so later steps can still read
          // ExistDataFile from it.
          if (f != nullptr && FindRlvntDataColumn(f->GetName()) == nullptr) f->SetDirty(0);
        }
        // A placeholder: the row now counts as added, so the loop that hands out new sequences
        // replaces the 0.
        rc = PutText(lpcEDataRlvntData, "RlvntDataSeq", "0", 1);
        if (rc == 0 && hasParentInOut) rc = PutText(lpcEDataRlvntData, "ParentInOutType", "?", 1);
        if (rc != 0) break;
        (void)wAddEvent('R', 'I', GetUsrID(), ulProcID, 0, 0, 0, 0, name.c_str(), NewEventText(value).c_str());
      }
    }
    // New sequences, reserved in one step on a committed connection of their
    // own: a rolled-back update leaves a gap, never a number twice.
    std::vector<ULONG> addRows;
    for (ULONG row = 0; rc == 0 && row < rows && MoveTo(lpcEDataRlvntData, row); ++row) {
      // RowStatus reports qgEditAddAll as qgEditAdd, so rows turned into added ones above are
      // collected too, while added rows that became changes are not.
      if (RowStatus(lpcEDataRlvntData) == qgEditAdd) addRows.push_back(row);
    }
    if (rc == 0 && !addRows.empty()) {
      ULONG first = 0;
      // Asks for as many numbers as there are added rows; the loop below relies on their being
      // consecutive.
      rc = wGetNewIDByOtherConn(&first, procText.c_str(), static_cast<ULONG>(addRows.size()), 0);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetNewIDByOtherConn() = %d\n", static_cast<int>(rc));
      // With first = 5 and two added rows the sequences are 1000005 and 1000006.
      ULONG seq = first + 1000000;
      for (std::size_t i = 0; rc == 0 && i < addRows.size(); ++i, ++seq) {
        MoveTo(lpcEDataRlvntData, addRows[i]);
        rc = PutText(lpcEDataRlvntData, "RlvntDataSeq", std::to_string(seq), 1);
        // Kept in row order, so the caller can match the returned sequences to its added rows by
        // position.
        if (rc == 0 && lppRlvntDataSeq != nullptr) newSeqs.push_back(seq);
      }
    }
  }
  // 11. Data-file rows of the instance's own variables.
  std::vector<VY_WAPPDATA> noted;
  // Pairs files with variables before anything of the instance is written, so that a wrong count
  // stops the update ahead of DBSync.
  if (rc == 0 && hasFileFlag) {
    for (ULONG row = 0; row < rows && MoveTo(lpcEDataRlvntData, row); ++row) {
      const std::string type = TextOf(lpcEDataRlvntData, "ValueType");
      // Needs both a type that carries a file (A, F, X or Y) and the flag; shared rows had their
      // flag reset in step 7.
      if (!type.empty() && HasDataFile(type[0]) && TextOf(lpcEDataRlvntData, "ExistDataFile") == "T") {
        VY_WAPPDATA entry;
        std::memset(&entry, 0, sizeof entry);
        const std::string name = TextOf(lpcEDataRlvntData, "RlvntDataName");
        // The name is kept rather than the sequence, because step 13 finds the stored row by name.
        std::snprintf(entry.szRlvntDataName, sizeof entry.szRlvntDataName, "%s", name.c_str());
        std::snprintf(entry.szToDataName, sizeof entry.szToDataName, "%s", name.c_str());
        noted.push_back(entry);
      }
      // The flag is cleared on every row once it has been read, and left unmarked because it is no
      // column of the table.
      PutText(lpcEDataRlvntData, "ExistDataFile", "F", 0);
    }
    if (noted.size() != files.instance.size()) {
      rc = QZ_ERROR_NO_DATA;
      xERREX(__FILE__, __LINE__, GetLogProcID(), "RlvntData application type & data file count mismatch = %lu : %lu\n",
             static_cast<unsigned long>(files.instance.size()), static_cast<unsigned long>(noted.size()));
    }
    for (std::size_t i = 0; rc == 0 && i < noted.size(); ++i) {
      // The counts are equal at this point, so index i is valid in both lists.
      std::snprintf(noted[i].szFileName, sizeof noted[i].szFileName, "%s", files.instance[i].szFileName);
    }
  } else if (rc == 0 && !files.instance.empty()) {
    rc = QZ_ERROR_NO_DATA;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "RlvntData application type & data file count mismatch = %lu : %lu\n",
           static_cast<unsigned long>(files.instance.size()), 0UL);
  }
  // A request-only operator never reaches the table.
  if (rc == 0 && HasField(lpcEDataRlvntData, "Operator")) {
    for (ULONG row = 0; row < rows && MoveTo(lpcEDataRlvntData, row); ++row) Unmark(lpcEDataRlvntData, "Operator");
  }
  // 12. The instance's rows.
  if (rc == 0) {
    // Must follow the routing, the sequences and the unmarking, since it writes what the marks say
    // at this moment. It must precede the file copies, which look up the stored rows.
    rc = lpcEDataRlvntData->DBSync(1);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->DBSync() = %d\n", static_cast<int>(rc));
  }
  // 13. The data files over the stored ones; a rollback undoes the copies.
  if (rc == 0 && !noted.empty()) {
    // Cached rows may date from before the DBSync above, while the path of a data file is built
    // from the sequence that is stored now.
    DropRlvntDataCaches();
    CEData* current = nullptr;
    rc = wGetRlvntDataRS(ulProcID, &current);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetRlvntDataRS() = %d\n", static_cast<int>(rc));
    // Each file is copied once. After a match the inner loop ends, and the file is not offered to
    // a later row.
    std::vector<bool> used(noted.size(), false);
    const ULONG storedRows = rc == 0 ? RowCount(current) : 0;
    for (ULONG row = 0; rc == 0 && row < storedRows && MoveTo(current, row); ++row) {
      const std::string type = TextOf(current, "ValueType");
      // Only stored rows of a type with a data file can receive one.
      if (type.empty() || !HasDataFile(type[0])) continue;
      const std::string name = TextOf(current, "RlvntDataName");
      for (std::size_t i = 0; i < noted.size(); ++i) {
        if (used[i] || name != noted[i].szRlvntDataName) continue;
        char path[257] = "";
        wGetRlvntDataFilePath(ulProcID, ULongOf(current, "RlvntDataSeq"), path);
        rc = CopyFileAndBackup(noted[i].szFileName, path);
        if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CopyFileAndBackup() = %d\n", static_cast<int>(rc));
        used[i] = true;
        break;
      }
    }
  }
  // The cached views no longer hold what is stored.
  DropRlvntDataCaches();
  // The list is allocated with VyMalloc and passes to the caller; nothing here frees it. It stays
  // null when no row was added or when an earlier step failed.
  if (rc == 0 && lppRlvntDataSeq != nullptr && !newSeqs.empty()) {
    auto* list = static_cast<ULONG*>(VyMalloc(sizeof(ULONG) * newSeqs.size()));
    if (list == nullptr) {
      rc = QZ_INSUFFICIENT_MEMORY;
    } else {
      std::memcpy(list, newSeqs.data(), sizeof(ULONG) * newSeqs.size());
      *lppRlvntDataSeq = list;
      if (lpRlvntDataSeqCnt != nullptr) *lpRlvntDataSeqCnt = static_cast<ULONG>(newSeqs.size());
    }
  }
  QZENG_TRACE(GetLogProcID(), "wRlvntDataManage() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Opens the file as a record set of table RlvntData and passes it on; the set is freed on every
// path. Sequences and files go straight through to wRlvntDataManage, with the engine's current
// user as the one who changes global values.
std::uint32_t CQZEng::wModifyRlvntData(ULONG ulProcID, UWORD uwCheckOldData, const char* szRSFile,
                                       ULONG** lppRlvntDataSeq, ULONG* lpRlvntDataSeqCnt, ULONG ulWFileNameCnt,
                                       VY_WFILENAME* lpWFileName) {
  QZENG_TRACE(GetLogProcID(), "wModifyRlvntData() START\n");
  auto data = std::make_unique<CEData>(this, "RlvntData");
  std::uint32_t rc = data->OpenRSFile(szRSFile);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->OpenRSFile() = %d\n", static_cast<int>(rc));
  } else {
    // A client's rows (the old-data check is theirs): a row that would
    // change nothing refuses the whole update.
    if (uwCheckOldData == 1) rc = CheckClientRlvntRows(this, ulProcID, data.get());
    // The check comes first because wRlvntDataManage alters marks and scopes as it goes, and its
    // shared rows are written before the instance's own.
    if (rc == 0) {
      rc = wRlvntDataManage(ulProcID, uwCheckOldData, data.get(), GetUsrID(), lppRlvntDataSeq, lpRlvntDataSeqCnt,
                            ulWFileNameCnt, lpWFileName);
    }
  }
  QZENG_TRACE(GetLogProcID(), "wModifyRlvntData() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Leaves the work to the stored procedure, run on this engine's own connection and so within its
// current transaction. The number of affected rows is not looked at: only an error of the call
// makes the result non-zero.
std::uint32_t CQZEng::wUpdateProcAppWhenRlvntData(ULONG ulProcID, ULONG ulActSeq) {
  QZENG_TRACE(GetLogProcID(), "wUpdateProcAppWhenRlvntData() START\n");
  CDCommand cmd;
  cmd.PutRefActiveConnection(this);
  cmd.PutCommandText("sp_update_procapp");
  cmd.PutCommandType(qgCmdStoredProc);
  // The parameter is declared qgInteger, so the unsigned sequence is passed as a signed 32-bit
  // value.
  const std::int32_t actSeq = static_cast<std::int32_t>(ulActSeq);
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, GetSvrID()));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_procid", ulProcID));
  cmd.Parameters->Append(cmd.CreateParameter("i_actseq", qgInteger, qgParamInput, 10, &actSeq));
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CDCommand.Execute() = %d\n", static_cast<int>(rc));
  QZENG_TRACE(GetLogProcID(), "wUpdateProcAppWhenRlvntData() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Frees both cached sets and clears the process each was read for, so neither can be taken for a
// current one. It may be called repeatedly, as deleting a null pointer does nothing. A pointer
// obtained earlier to one of these sets is invalid afterwards.
void CQZEng::DropRlvntDataCaches() {
  delete m_lpcEDataRlvntData;
  m_lpcEDataRlvntData = nullptr;
  m_ulRlvntDataProcID = 0;
  delete m_lpcEDataRlvntDataWithScope;
  m_lpcEDataRlvntDataWithScope = nullptr;
  m_ulRlvntDataWithScopeProcID = 0;
}
