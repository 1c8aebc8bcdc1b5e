// Copies of process instances: the rows by stored procedure (keeping the
// sequence numbers and map ids of the source rows), the stored files by the
// engine, optionally new variable values, and the direct sub-processes of
// the source hung under the copy. Files copied are removed again when the
// transaction rolls back.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/wadmin_ut.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::data;
using namespace qzeng::instance;

// Builds the copy in one call frame: the right on the source, a new id, the source instance
// itself, then its direct sub-processes. wCopyInstance does the work for both levels. It gets
// parent 0 for the instance asked for and the new instance's id for a sub-process. In each run the
// stored procedure copies the rows first, then new variable values are applied, and
// CopyFilesRelated duplicates the files last. The target id has to be known before wCopyInstance
// runs, because that method reads it from lpNewProcID.
std::uint32_t CQZEng::CopyInstance(ULONG ulProcID, const char* szRSRlvntDataFile, ULONG ulWFileNameCnt,
                                   VY_WFILENAME* lpWFileName, ULONG* lpNewProcID) {
  *lpNewProcID = 0;
  CCallFrame frame(this, "CopyInstance", 1, 1, 1, ulProcID);
  // The create right on the source's folder (its archive folder when it
  // has finished).
  frame.CheckInstRight(ulProcID, nullptr, 0, AUTHID_ITEM_CREATE);
  frame.NewID(1, lpNewProcID, QZ_ID_PROCESS);
  frame.Call("wCopyInstance", [&] {
    return wCopyInstance(ulProcID, 0, szRSRlvntDataFile, ulWFileNameCnt, lpWFileName, lpNewProcID);
  });
  frame.Call("wCopyInstance(sub-processes)", [&]() -> std::uint32_t {
    SetLogProcID(ulProcID);
    CDRecordSet* raw = nullptr;
    std::uint32_t rc = wDBExecute(qzq::QUERY_ENG_GET_SUBPROCS, std::to_string(ulProcID).c_str(), nullptr, &raw);
    // Ownership is taken before rc is looked at, so a record set handed back along with an error
    // is released as well.
    std::unique_ptr<CDRecordSet> subs(raw);
    if (rc != 0) return rc;
    // The ids are read out completely before the first copy, so the record set is not being walked
    // while the copying runs its own statements.
    std::vector<ULONG> ids;
    if (subs != nullptr && subs->GetRecordCount() > 0) {
      for (std::uint32_t r = subs->MoveFirst(); r == 0 && !subs->GetEOF(); r = subs->MoveNext()) {
        CDField* f = subs->GetFields() != nullptr ? subs->GetFields()->GetItemByIndex(0) : nullptr;
        if (f != nullptr && f->GetValue() != nullptr) ids.push_back(std::strtoul(f->GetValue(), nullptr, 10));
      }
    }
    // One level only: the copies of the sub-processes hang under the copy.
    for (ULONG sub : ids) {
      // The id is taken on a connection of its own: a commit here would
      // commit the half-made copy with it.
      ULONG newSub = 0;
      if ((rc = wGetNewIDByOtherConn(&newSub, "ProcessID", 1, 0)) != 0) return rc;
      SetLogProcID(newSub);
      // Sub-processes keep the variable values the procedure gives them, as no data file is
      // passed. Example: source 50 with sub-process 61 is copied to 90; 61 gets a new id, say 91,
      // and parent 90.
      if ((rc = wCopyInstance(sub, *lpNewProcID, nullptr, 0, nullptr, &newSub)) != 0) return rc;
    }
    return 0;
  });
  return frame.End();
}

// Precondition: *lpNewProcID already holds the id of the copy; it is passed to the procedure as
// input and is not changed here. The first failing step ends the method with its code, and undoing
// the rows is left to the caller's transaction.
std::uint32_t CQZEng::wCopyInstance(ULONG ulProcID, ULONG ulParentProcID, const char* szRSRlvntDataFile,
                                    ULONG ulWFileNameCnt, VY_WFILENAME* lpWFileName, ULONG* lpNewProcID) {
  QZENG_TRACE(ulProcID, "wCopyInstance() START\n");
  CDCommand cmd;
  cmd.PutRefActiveConnection(this);
  cmd.PutCommandText("sp_copy_procinst");
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, GetSvrID()));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_procid", ulProcID));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_newprocid", *lpNewProcID));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_parentprocid", ulParentProcID));
  ULONG affected = 0;
  std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "sp_copy_procinst() = %d\n", static_cast<int>(rc));
    return rc;
  }
  wResetCEData();
  // Without a data file, null or an empty name, the values stay as the procedure copied them.
  if (szRSRlvntDataFile != nullptr && szRSRlvntDataFile[0] != '\0') {
    rc = wModifyRlvntData(*lpNewProcID, 0, szRSRlvntDataFile, nullptr, nullptr, ulWFileNameCnt, lpWFileName);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wModifyRlvntData() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  rc = CopyFilesRelated(GetSvrID(), ulProcID, *lpNewProcID);
  QZENG_TRACE(ulProcID, "wCopyInstance() = %d END\n", static_cast<int>(rc));
  return rc;
}

// Works in two passes: it reads the rows of every file kind, then copies the instance's own files
// and one file per row. File names are built from an instance id and a second number, and only the
// instance id differs between source and copy.
std::uint32_t CQZEng::CopyFilesRelated(const char* lpszSvrID, ULONG ulProcID, ULONG ulNewProcID) {
  struct Kind {
    const QZQueryID* query;
    const char* column;
    int type;
  };
  // The order here is the index into rows: rows[k] holds the result of kinds[k].query, and the
  // copy loop pairs them by k.
  const Kind kinds[] = {
      {&qzq::QUERY_GET_WITEM_FILES, "WitemSeq", eWitem_InfoFile},
      {&qzq::QUERY_GET_ACT_FILES, "ActSeq", eAct_InfoFile},
      {&qzq::QUERY_ENG_GET_ATTACH, "MapID", eAttach_File},
      {&qzq::QUERY_GET_WITEMAPP_FILES, "MapID", eWitemApp_File},
      {&qzq::QUERY_GET_PRTCP_SCRIPT_FILES, "MapID", ePrtcp_ScriptFile},
      {&qzq::QUERY_GET_COND_FILES, "CondSeq", eCond_ScriptFile},
  };
  // Every row query first: a failure stops before any file is copied.
  std::vector<std::unique_ptr<CEData>> rows;
  for (const Kind& k : kinds) {
    rows.push_back(std::make_unique<CEData>(this, "Procs"));
    const std::uint32_t rc = ReadRows(this, rows.back().get(), *k.query, {lpszSvrID, std::to_string(ulProcID)});
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "ReadRows(%lu) = %d\n", k.query->ulID, static_cast<int>(rc));
      return rc;
    }
  }
  auto copy = [&](int type, const char* svrID, ULONG srcFirst, ULONG srcSecond, ULONG dstFirst, ULONG dstSecond,
                  bool attach) -> std::uint32_t {
    char src[QZ_PATH_BUFFER_SIZE] = "", dst[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(type, svrID, srcFirst, srcSecond, attach ? 1 : 0, src);
    GetFileNameByType(type, svrID, dstFirst, dstSecond, dst);
    // A row or instance without a stored file is normal and counts as success; only a failed copy
    // of an existing file is an error.
    if (!FileExists(src)) return 0;
    std::uint32_t rc = uCopyFile(src, dst);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "uCopyFile(%s,%s) = %d\n", src, dst, static_cast<int>(rc));
      return rc;
    }
    // Registered only once the copy has succeeded; code 1 has the new file removed on rollback.
    return InsertDeleteFileName(1, dst);
  };
  std::uint32_t rc = 0;
  // These three belong to the instance as a whole, so the instance id serves as both numbers of
  // the name.
  for (int type : {eProc_FlowDgrmFile, eProc_DefXMLFile, eProc_RepSignFile}) {
    if ((rc = copy(type, lpszSvrID, ulProcID, ulProcID, ulNewProcID, ulNewProcID, false)) != 0) return rc;
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    CEData* set = rows[k].get();
    const ULONG n = RowCount(set);
    for (ULONG i = 0; i < n; ++i) {
      if (!MoveTo(set, i)) return QZ_ERROR_RECORD_NOT_FOUND;
      if (kinds[k].type == eAttach_File) {
        // A document kept in document management has no file of its own.
        const std::string where = TextOf(set, "DMDocRType");
        if (where == "L" || where == "C") continue;
      }
      const std::string svr = TextOf(set, "SvrID");
      const ULONG number = ULongOf(set, kinds[k].column);
      // Example: attachment MapID 7 of instance 50 copied to 90 goes from the name for (50, 7) to
      // the name for (90, 7). This relies on the procedure keeping the row numbers.
      if ((rc = copy(kinds[k].type, svr.c_str(), ulProcID, number, ulNewProcID, number, kinds[k].type == eAttach_File)) != 0) {
        return rc;
      }
    }
  }
  return 0;
}
