// The move of a finished instance into the archive database: its rows
// table by table (or through the database link by sp_move_archive), its
// stored files into the archive store, its completed tasks and task plan,
// and its removal from the instance database in the caller's transaction.
//
// Three outcomes are kept apart. The archive rows (the task data with them)
// commit at once on the archive object's own session before the caller
// ends its transaction, so a run cut off between the two commits leaves
// the instance in both databases, and the next run, finding it in the
// archive, updates its rows there and removes it here; the archive
// copies of files made by this run are removed when the archive side fails;
// the instance's own files are removed only after the caller commits (so
// an instance the caller rolls back keeps every file it had).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/instance/wadmin_ut.h"
#include "server/query/db_config.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

using namespace qzeng::flow;
using qzeng::instance::RunProcOfInstance;

namespace {

constexpr const char* kMoveFn = "wMoveToAnotherDB()";
constexpr ULONG kLinkNameSize = 101;  // DATABASE / LINK_TO_ARCHIVE: up to 100 characters

bool ArchiveDebug() { return GetDebugFlag("_DEBUG_QZENG_ARCHIVE") != 0; }

std::uint32_t Failed(ULONG procID, const char* call, std::uint32_t rc) {
  xERREX(__FILE__, __LINE__, procID, "%s, %s = %d\n", kMoveFn, call, static_cast<int>(rc));
  return rc;
}

bool FileExists(const char* path) { return path[0] != '\0' && access(path, F_OK) == 0; }

// Where the moved files are registered: the archive copies on the object
// whose end decides the archive side, the instance's files on the caller.
struct FileOwners {
  CQZEng* copies;
  CQZEng* sources;
  // The revision's files serve every instance of the revision: they leave
  // the store only with its last instance.
  bool keepRevision;
};

bool IsRevisionFile(EWFileType kind) { return kind >= eProc_FlowDgrmRevisionFile && kind <= eEvent_InfoRevisionFile; }

// Copies a stored file into the primary archive store when the source
// exists and the archive copy does not; the copy goes again when the
// archive side fails, the source once the caller commits (definition files
// stay). A copy that is there already (made by an earlier run of the same
// instance that was cut off) is kept whatever this run's outcome, and the
// source still leaves with the caller's commit.
std::uint32_t MoveFile(const FileOwners& owners, ULONG procID, EWFileType source, ULONG p1, ULONG p2,
                       EWFileType archive) {
  char src[QZ_PATH_BUFFER_SIZE] = "", dest[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(source, owners.copies->GetSvrID(), p1, p2, src);
  if (!FileExists(src)) return 0;
  GetPrimaryArchiveFileNameByType(archive, owners.copies->GetSvrID(), p1, p2, dest);
  if (dest[0] == '\0') return 0;
  std::uint32_t rc = 0;
  if (!FileExists(dest)) {
    if ((rc = uCopyFile(src, dest)) != 0) return Failed(procID, "uCopyFile()", rc);
    if ((rc = owners.copies->InsertDeleteFileName(QZ_DELTYPE_ON_ROLLBACK, dest)) != 0) {
      return Failed(procID, "CEMisc::InsertDeleteFileName(ID_DELFILE_ON_ERROR)", rc);
    }
  }
  if (IsDefinitionFile(source) || (owners.keepRevision && IsRevisionFile(source))) return 0;
  if ((rc = owners.sources->InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, src)) != 0) {
    return Failed(procID, "CEMisc::InsertDeleteFileName(ID_DELFILE_ON_SUCCESS)", rc);
  }
  return 0;
}

// Writes every row of the record set into the table of the same name on
// the archive connection, one statement per row: an insert, or, for a row
// the archive holds already (an earlier run that failed after its archive
// commit), an update of every column that must change exactly that row.
// With bUpdateFirst (the archive is known to hold rows of the instance) each
// row is first written as an update by its key and inserted only when the
// archive does not have it, so that no insert meets a row already there.
std::uint32_t WriteRows(CQZEng* arc, CEData* rows, const char* table, ULONG procID, bool bUpdateFirst) {
  CDRecordSet* rs = rows->GetDRecordSet();
  if (rs == nullptr) return QZ_INSUFFICIENT_MEMORY;
  rs->PutRefActiveConnection(arc);
  rows->SetDConnection(arc);
  const ULONG n = Rows(rows);
  for (ULONG i = 0; i < n; ++i) {
    std::uint32_t rc = rows->MoveToPos(i);
    unsigned long affected = 0;
    if (rc == 0 && bUpdateFirst) {
      rc = rs->SetCurrentStatus(qgEditAddAll);
      if (rc == 0) rc = rs->SetCurrentStatus(qgEditUpdate);
      if (rc == 0) rc = rs->UpdateCurrentRecord(qgAffectAll, table, &affected, 0);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, procID, "%s, Table(%s), UpdateCurrentRecord() = %d\n", kMoveFn, table,
               static_cast<int>(rc));
        return rc;
      }
      if (affected == 1) continue;
      affected = 0;
    }
    if (rc == 0) rc = rs->SetCurrentStatus(qgEditAddAll);
    if (rc != 0) return Failed(procID, "SetCurrentStatus(qgEditAddAll)", rc);
    rc = rs->UpdateCurrentRecord(qgAffectAll, table, &affected, 0);
    if (rc == QZ_DB_INTEGRITY_VIOLATION) {
      // Every field is still marked: the update writes them all.
      rs->SetCurrentStatus(qgEditAddAll);
      rs->SetCurrentStatus(qgEditUpdate);
      affected = 0;
      rc = rs->UpdateCurrentRecord(qgAffectAll, table, &affected, 0);
      if (rc == 0 && affected != 1) rc = QZ_DB_INTEGRITY_VIOLATION;
    }
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, procID, "%s, Table(%s), UpdateCurrentRecord() = %d\n", kMoveFn, table,
             static_cast<int>(rc));
      return rc;
    }
  }
  return 0;
}

// Reads the rows of one table from the instance database.
std::uint32_t ReadRows(CQZEng* eng, CEData* rows, const QZQueryID& query, const std::string& a,
                       const std::string* b, ULONG procID, const char* table) {
  const bool dbg = ArchiveDebug();
  if (dbg) xINFOEX(__FILE__, __LINE__, procID, "%s, Table(%s), procid=%lu STARTS\n", kMoveFn, table, procID);
  std::uint32_t rc =
      b != nullptr ? rows->GetRecord(query, a.c_str(), b->c_str(), nullptr) : rows->GetRecord(query, a.c_str(), nullptr);
  if (rc == QZ_DB_NO_RECORD) rc = 0;
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, procID, "%s, Table(%s), GetRecord() = %d\n", kMoveFn, table, static_cast<int>(rc));
    return rc;
  }
  (void)eng;
  if (dbg) xINFOEX(__FILE__, __LINE__, procID, "%s, Table(%s), %lu record(s) retrieved\n", kMoveFn, table, Rows(rows));
  return 0;
}

// The instance tables in the order they are moved. Through the database
// link (stored-procedure mode) the procedure copies the rows, and only the
// tables with files are read, for their files.
struct InstanceTable {
  const char* table;
  const QZQueryID* query;
  bool files;
};

const InstanceTable kInstanceTables[] = {
    {"Procs", &qzq::QUERY_ENG_GET_PROCS, false},
    {"Act", &qzq::QUERY_ARC_GET_ACT, true},
    {"Trans", &qzq::QUERY_ENG_GET_TRANS_OF_PROC, false},
    {"RlvntData", &qzq::QUERY_ARC_GET_RLVNTDATA, true},
    {"Cond", &qzq::QUERY_ENG_GET_COND_OF_PROC, true},
    {"ProcApp", &qzq::QUERY_ENG_GET_PROCAPP_OF_PROC, true},
    {"ActApp", &qzq::QUERY_ARC_GET_ACTAPP, false},
    {"WitemApp", &qzq::QUERY_ENG_GET_WITEMAPP_OF_PROC, true},
    {"Param", &qzq::QUERY_ARC_GET_PARAM, false},
    {"Excpt", &qzq::QUERY_ARC_GET_EXCPT, false},
    {"CBData", &qzq::QUERY_ARC_GET_CBDATA, false},
    {"Prtcp", &qzq::QUERY_ENG_GET_PRTCP_OF_PROC, true},
    {"Witem", &qzq::QUERY_ARC_GET_WITEM, true},
    {"Cmnt", &qzq::QUERY_ENG_GET_CMNT_OF_PROC, false},
    {"Attach", &qzq::QUERY_ENG_GET_ATTACH, true},
    {"AuditInfo", &qzq::QUERY_ARC_GET_AUDITINFO, false},
    {"RespGrp", &qzq::QUERY_ARC_GET_RESPGRP, false},
    {"Resp", &qzq::QUERY_ARC_GET_RESP, false},
    {"VA_AppMap", &qzq::QUERY_ARC_GET_VA_APPMAP, false},
    {"VA_AppVerMap", &qzq::QUERY_ARC_GET_VA_APPVERMAP, false},
    {"VA_VerLink", &qzq::QUERY_ARC_GET_VA_VERLINK, false},
    {"GRDAuditInfo", &qzq::QUERY_ARC_GET_GRDAUDITINFO, false},
    {"MData", &qzq::QUERY_ARC_GET_MDATA, true},
    {"Event", &qzq::QUERY_ENG_GET_EVENT_OF_PROC, false},
    {"Correspondence", &qzq::QUERY_ARC_GET_CORRESPONDENCE, false},
    {"ProcsLink", &qzq::QUERY_ARC_GET_PROCSLINK, false},
};

struct TaskTable {
  const char* table;
  const QZQueryID* query;
};

const TaskTable kOETables[] = {
    {"CompleteTasks", &qzq::QUERY_ARC_GET_COMPLETETASKS},
    {"CompleteSubTasks", &qzq::QUERY_ARC_GET_COMPLETESUBTASKS},
    {"CompleteResponses", &qzq::QUERY_ARC_GET_COMPLETERESPONSES},
    {"CompleteDTaskerAudit", &qzq::QUERY_ARC_GET_COMPLETEDTASKERAUDIT},
    {"CompleteTaskAssociation", &qzq::QUERY_ARC_GET_COMPLETETASKASSOCIATION},
    {"CompleteTaskPrtcp", &qzq::QUERY_ARC_GET_COMPLETETASKPRTCP},
    {"CompleteTaskApprovers", &qzq::QUERY_ARC_GET_COMPLETETASKAPPROVERS},
    {"CompleteTasksAux", &qzq::QUERY_ARC_GET_COMPLETETASKSAUX},
    {"CompleteSubTasksAux", &qzq::QUERY_ARC_GET_COMPLETESUBTASKSAUX},
};

const TaskTable kQPTables[] = {
    {"plantask", &qzq::QUERY_ARC_GET_PLANTASK},
    {"plangoal", &qzq::QUERY_ARC_GET_PLANGOAL},
    {"plantasklimitedassignee", &qzq::QUERY_ARC_GET_PLANTASKLIMITEDASSIGNEE},
    {"planprtcp", &qzq::QUERY_ARC_GET_PLANPRTCP},
    {"planreminder", &qzq::QUERY_ARC_GET_PLANREMINDER},
    {"plantaskaux", &qzq::QUERY_ARC_GET_PLANTASKAUX},
    {"plansubtask", &qzq::QUERY_ARC_GET_PLANSUBTASK},
    {"plansubtaskaux", &qzq::QUERY_ARC_GET_PLANSUBTASKAUX},
    {"plansubtaskprtcp", &qzq::QUERY_ARC_GET_PLANSUBTASKPRTCP},
};

// The files of the rows of one table, in row order.
std::uint32_t MoveFilesOfRows(CQZEng* eng, const FileOwners& owners, const std::string& table, CEData* rows,
                              ULONG procID, ULONG revision, ULONG preProcDef, std::set<ULONG>* movedMapIDs) {
  std::uint32_t rc = 0;
  for (ULONG i = 0; rc == 0 && i < Rows(rows); ++i) {
    rows->MoveToPos(i);
    if (table == "Prtcp") {
      if (Str(rows, "ExistScriptFile") != "T") continue;
      rc = revision != 0 ? MoveFile(owners, procID, ePrtcp_ScriptRevisionFile, revision, Num(rows, "MapID"),
                                    ePrtcp_ScriptRevArchFile)
                         : MoveFile(owners, procID, ePrtcpDef_ScriptFile, preProcDef, Num(rows, "MapID"),
                                    ePrtcpDef_ScriptArchFile);
    } else if (table == "Cond") {
      const char type = Ch(rows, "Type");
      if (type != 'A' && type != 'B' && type != 'J') continue;
      rc = revision != 0 ? MoveFile(owners, procID, eCond_ScriptRevisionFile, revision, Num(rows, "CondSeq"),
                                    eCond_ScriptRevArchFile)
                         : MoveFile(owners, procID, eCondDef_ScriptFile, preProcDef, Num(rows, "CondSeq"),
                                    eCondDef_ScriptArchFile);
    } else if (table == "Act") {
      if (Str(rows, "ExistInfoFile") != "T") continue;
      const ULONG actSeq = Num(rows, "ActSeq");
      char own[QZ_PATH_BUFFER_SIZE] = "";
      GetFileNameByType(eAct_InfoFile, eng->GetSvrID(), procID, actSeq, own);
      if (FileExists(own)) {
        rc = MoveFile(owners, procID, eAct_InfoFile, procID, actSeq, eAct_InfoArchFile);
      } else if (revision != 0) {
        rc = MoveFile(owners, procID, eAct_InfoRevisionFile, revision, actSeq, eAct_InfoRevArchFile);
      } else {
        rc = MoveFile(owners, procID, eActDef_InfoFile, preProcDef, actSeq, eActDef_InfoArchFile);
      }
    } else if (table == "Attach") {
      rc = MoveFile(owners, procID, eAttach_File, procID, Num(rows, "MapID"), eAttach_ArchFile);
    } else if (table == "WitemApp") {
      const ULONG mapID = Num(rows, "MapID");
      if (!movedMapIDs->insert(mapID).second) continue;
      rc = MoveFile(owners, procID, eWitemApp_File, procID, mapID, eWitemApp_ArchFile);
    } else if (table == "ProcApp") {
      rc = MoveFile(owners, procID, eProcApp_File, procID, Num(rows, "ProcAppSeq"), eProcApp_ArchFile);
      if (rc != 0) break;
      // The application's template: copied once, never removed.
      const ULONG appID = Num(rows, "AppID");
      char src[QZ_PATH_BUFFER_SIZE] = "", dest[QZ_PATH_BUFFER_SIZE] = "";
      GetFileNameByType(eApp_File, eng->GetSvrID(), appID, appID, src);
      GetPrimaryArchiveFileNameByType(eApp_ArchFile, eng->GetSvrID(), appID, appID, dest);
      if (FileExists(src) && dest[0] != '\0' && !FileExists(dest) && (rc = uCopyFile(src, dest)) != 0) {
        rc = Failed(procID, "uCopyFile(eApp_File)", rc);
      }
    } else if (table == "RlvntData") {
      const char type = Ch(rows, "ValueType");
      if ((type != 'A' && type != 'F' && type != 'X' && type != 'Y') || Str(rows, "Value").empty()) continue;
      const ULONG seq = Num(rows, "RlvntDataSeq");
      char src[QZ_PATH_BUFFER_SIZE] = "", dest[QZ_PATH_BUFFER_SIZE] = "";
      GetFileNameByType(eRlvntData_AppDataFile, eng->GetSvrID(), procID, seq, src);
      if (!FileExists(src)) continue;
      eng->wGetRlvntDataArchFilePath(0, procID, seq, dest);
      if ((rc = uCopyFile(src, dest)) != 0) {
        rc = Failed(procID, "uCopyFile(eRlvntData_AppDataFile)", rc);
      } else if ((rc = owners.copies->InsertDeleteFileName(QZ_DELTYPE_ON_ROLLBACK, dest)) != 0 ||
                 (rc = owners.sources->InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, src)) != 0) {
        rc = Failed(procID, "CEMisc::InsertDeleteFileName()", rc);
      }
    } else if (table == "Witem") {
      if (Str(rows, "ExistInfoFile") != "T") continue;
      rc = MoveFile(owners, procID, eWitem_InfoFile, procID, Num(rows, "WitemSeq"), eWitem_InfoArchFile);
    } else if (table == "MData") {
      rc = MoveFile(owners, procID, eMData_DataFile, procID, Num(rows, "MDataSeq"), eMData_DataArchFile);
    }
  }
  return rc;
}

// Copies the definition rows of query `query` (server id, definition id)
// into the archive when it has none yet. The caller holds the definition's
// archive lock (LockArchivedDefinition): another run that copies the same
// definition has committed before this one looks, so the rows are written
// once and no insert meets a row of the other run.
std::uint32_t CopyDefinitionRows(CQZEng* eng, CQZEng* arc, const QZQueryID& query, const char* table,
                                 const std::string& defID, ULONG procID) {
  CEData there(arc, table);
  std::uint32_t rc = there.GetRecord(query, eng->GetSvrID(), defID.c_str(), nullptr);
  if (rc == QZ_DB_NO_RECORD) rc = 0;
  if (rc != 0) return Failed(procID, "GetRecord(archive definition)", rc);
  if (Rows(&there) > 0) return 0;
  CEData here(eng, table);
  rc = here.GetRecord(query, eng->GetSvrID(), defID.c_str(), nullptr);
  if (rc == QZ_DB_NO_RECORD) rc = 0;
  if (rc != 0) return Failed(procID, "GetRecord(definition)", rc);
  if (Rows(&here) == 0) return 0;
  rc = WriteRows(arc, &here, table, procID, false);
  // A row written by a run that does not take the lock counts as copied.
  return rc == QZ_DB_INTEGRITY_VIOLATION ? 0 : rc;
}

// Takes the archive database's lock of one definition for the rest of the
// archive transaction (archiving threads of one pass, and schedulers of
// other servers, move instances of one definition at the same time). Moves
// through the database link take the same lock on the instance database.
std::uint32_t LockArchivedDefinition(CQZEng* eng, CQZEng* arc, const std::string& defID, ULONG procID) {
  const std::uint32_t rc = RunCatalogueQuery(arc, qzq::QUERY_ARC_LOCK_DEFINITION, {eng->GetSvrID(), defID.c_str()}, nullptr);
  return rc != 0 ? Failed(procID, "QUERY_ARC_LOCK_DEFINITION", rc) : 0;
}

// Copies the rows of the task tables (each read by `key`) into the archive
// database: in the archive transaction `shared` when one is given, else on
// an engine object of its own, committed when all went.
std::uint32_t CopyTaskTables(CQZEng* eng, CQZEng* shared, const char* pipe, const TaskTable* tables,
                             std::size_t count, const std::string& key, ULONG procID, bool bUpdateFirst) {
  const auto copy = [&](CQZEng* arc) {
    std::uint32_t rc = 0;
    for (std::size_t i = 0; rc == 0 && i < count; ++i) {
      CEData rows(eng, tables[i].table);
      if ((rc = ReadRows(eng, &rows, *tables[i].query, key, nullptr, procID, tables[i].table)) != 0) break;
      if (Rows(&rows) > 0) rc = WriteRows(arc, &rows, tables[i].table, procID, bUpdateFirst);
    }
    return rc;
  };
  if (shared != nullptr) return copy(shared);
  CQZEng arc(eng->GetConnData());
  std::uint32_t rc = arc.Start(1, pipe);
  if (rc != 0) {
    Failed(procID, "CEMisc::Start(task data)", rc);
  } else {
    rc = copy(&arc);
  }
  return arc.End(rc, 0, 1, -1);
}

// The completed tasks of an instance (OE task data), copied as
// CopyTaskTables does.
std::uint32_t MoveOETasks(CQZEng* eng, CQZEng* shared, const char* pipe, ULONG procID, bool bUpdateFirst) {
  CEData first(eng, "CompleteTasks");
  std::uint32_t rc = ReadRows(eng, &first, qzq::QUERY_ARC_GET_TASKID_OF_PROC, std::to_string(procID), nullptr,
                              procID, "CompleteTasks");
  if (rc != 0 || Rows(&first) == 0) return rc;
  first.MoveToPos(0);
  const ULONG taskID = Num(&first, "TaskID");
  if (taskID == 0) return 0;
  return CopyTaskTables(eng, shared, pipe, kOETables, std::size(kOETables), std::to_string(taskID), procID,
                        bUpdateFirst);
}

// The task plan of an instance (QP task data), copied as CopyTaskTables
// does.
std::uint32_t MoveQPTasks(CQZEng* eng, CQZEng* shared, const char* pipe, ULONG procID, bool bUpdateFirst) {
  CEData plan(eng, "plantask");
  std::uint32_t rc =
      ReadRows(eng, &plan, qzq::QUERY_ARC_GET_PLANTASK, std::to_string(procID), nullptr, procID, "plantask");
  if (rc != 0 || Rows(&plan) == 0) return rc;
  return CopyTaskTables(eng, shared, pipe, kQPTables, std::size(kQPTables), std::to_string(procID), procID,
                        bUpdateFirst);
}

// Whether the archive database holds the instance's Procs row already: an
// earlier run committed its archive transaction and was cut off before the
// instance database's commit that removes the instance there.
std::uint32_t InArchive(CQZEng* arc, const std::string& svr, const std::string& proc, ULONG procID, bool* lpbThere) {
  *lpbThere = false;
  CEData there(arc, "Procs");
  std::uint32_t rc = there.GetRecord(qzq::QUERY_ENG_GET_PROCS, svr.c_str(), proc.c_str(), nullptr);
  if (rc == QZ_DB_NO_RECORD) rc = 0;
  if (rc != 0) return Failed(procID, "GetRecord(archive Procs)", rc);
  *lpbThere = Rows(&there) > 0;
  return 0;
}

}  // namespace

std::uint32_t CQZEng::wMoveOEToAnotherDB(VY_PROCARG* lpProcArg, char* pszArchivePipeName) {
  if (GetArchiveSPOption() != 0) return 0;
  return MoveOETasks(this, nullptr, pszArchivePipeName, lpProcArg->ulProcID, false);
}

std::uint32_t CQZEng::wMoveQPToAnotherDB(VY_PROCARG* lpProcArg, char* pszArchivePipeName) {
  if (GetArchiveSPOption() != 0) return 0;
  return MoveQPTasks(this, nullptr, pszArchivePipeName, lpProcArg->ulProcID, false);
}

std::uint32_t CQZEng::wMoveToAnotherDB(VY_PROCARG* lpProcArg) {
  const ULONG procID = lpProcArg->ulProcID;
  QZENG_TRACE(procID, "%s START\n", kMoveFn);
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  std::uint32_t rc = GetArchivePipeName(pipe);
  if (rc != 0) return Failed(procID, "GetArchivePipeName()", rc);
  if (pipe[0] == '\0') {
    QZENG_TRACE(procID, "%s, no archive database: nothing moved\n", kMoveFn);
    return 0;
  }
  const bool byLink = GetArchiveSPOption() != 0;
  const std::string svr = GetSvrID(), proc = std::to_string(procID);

  // The instance: only a finished one leaves the instance database.
  CEData procs(this, "Procs");
  if ((rc = ReadRows(this, &procs, qzq::QUERY_ENG_GET_PROCS, svr, &proc, procID, "Procs")) != 0) return rc;
  if (Rows(&procs) == 0) return Failed(procID, "Procs row", QZ_ERROR_INVALID_MSGID);
  procs.MoveToPos(0);
  const char state = Ch(&procs, "State");
  if (state != 'C' && state != 'T' && state != 'A') {
    return Failed(procID, "Procs.State is not finished", QZ_ERROR_PROCESS_NOT_FINISHED);
  }
  const ULONG revision = Num(&procs, "RevisionID");
  const ULONG preProcDef = revision == 0 ? Num(&procs, "PreProcDefID") : 0;

  // The archive side: its own session and transaction, or, through the
  // link, the caller's transaction (the files' copies then go with it).
  bool keepRevision = false;
  if (revision != 0) {
    ULONG users = 0;
    if ((rc = GetRecordCnt(400, qzq::QUERY_ENG_COUNT_PROCS_OF_REVISION, std::to_string(revision).c_str(), &users)) != 0) {
      return Failed(procID, "GetRecordCnt(Procs of the revision)", rc);
    }
    keepRevision = users > 1;
  }
  CQZEng arc(GetConnData());
  FileOwners owners{&arc, this, keepRevision};
  if (byLink) {
    char link[kLinkNameSize] = "";
    rc = GetConfigurationValue(this, "DATABASE", "LINK_TO_ARCHIVE", "", sizeof link, link);
    if (rc != 0) return Failed(procID, "GetConfigurationValue(LINK_TO_ARCHIVE)", rc);
    if (link[0] == '\0') {
      xERREX(__FILE__, __LINE__, procID, "%s, Archiving is set to use stored procedure, but no database link configured = %d\n",
             kMoveFn, QZ_DB_NO_ARCHIVE_LINK);
      xERREX(__FILE__, __LINE__, procID,
             "%s, Go to Global Option > Database Connection and set Database Link Name for Archive Database\n", kMoveFn);
      return QZ_DB_NO_ARCHIVE_LINK;
    }
    owners.copies = this;
    // The procedure copies the definition rows when the archive has none:
    // a move of another instance of the definition that runs at the same
    // time waits here until this transaction (and the archive's part of it)
    // has ended, and then finds them.
    const std::string def = std::to_string(Num(&procs, "PreProcDefID"));
    if ((rc = RunCatalogueQuery(this, qzq::QUERY_ARC_LOCK_DEFINITION, {svr.c_str(), def.c_str()}, nullptr)) != 0) {
      return Failed(procID, "QUERY_ARC_LOCK_DEFINITION", rc);
    }
    CDCommand cmd;
    cmd.PutRefActiveConnection(this);
    cmd.PutCommandText("sp_move_archive");
    cmd.PutCommandType(qgCmdStoredProc);
    cmd.Parameters->Append(cmd.CreateParameter("i_link_to_archive", qgChar, qgParamInput, 100, link));
    cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, svr.c_str()));
    cmd.Parameters->Append(CreateIDParameter(cmd, "i_procid", procID));
    ULONG affected = 0;
    if ((rc = cmd.Execute(&affected, nullptr)) != 0) return Failed(procID, "sp_move_archive()", rc);
  } else if ((rc = arc.Start(1, pipe)) != 0) {
    Failed(procID, "CEMisc::Start(archive)", rc);
    return arc.End(rc, 0, 1, -1);
  }
  // An instance the archive holds already: its rows there are brought up
  // to date (and those missing added) by their keys, never inserted again,
  // and the move then finishes as any other.
  bool archived = false;
  if (!byLink && (rc = InArchive(&arc, svr, proc, procID, &archived)) != 0) return arc.End(rc, 0, 1, -1);
  if (archived) {
    xINFOEX(__FILE__, __LINE__, procID, "%s, the archive database holds the instance already: its move is finished\n",
            kMoveFn);
  }

  // Process-level files.
  if (revision != 0) {
    rc = MoveFile(owners, procID, eProc_DefXMLRevisionFile, revision, revision, eProc_DefXMLRevArchFile);
    if (rc == 0) rc = MoveFile(owners, procID, eProc_FlowDgrmRevisionFile, revision, revision, eProc_FlowDgrmRevArchFile);
  } else {
    rc = MoveFile(owners, procID, eProcDef_DefXMLFile, preProcDef, preProcDef, eProcDef_DefXMLArchFile);
    if (rc == 0) rc = MoveFile(owners, procID, eProcDef_FlowDgrmFile, preProcDef, preProcDef, eProcDef_FlowDgrmArchFile);
    if (rc == 0) rc = MoveFile(owners, procID, eProc_RepSignFile, procID, procID, eProc_RepSignArchFile);
  }

  // The tables in order.
  std::set<ULONG> movedMapIDs;
  for (const InstanceTable& t : kInstanceTables) {
    if (rc != 0) break;
    const std::string table = t.table;
    if (byLink && !t.files) continue;
    CEData fresh(this, t.table);
    CEData* rows = &fresh;
    if (table == "Procs") {
      rows = &procs;
    } else {
      if ((rc = ReadRows(this, rows, *t.query, svr, &proc, procID, t.table)) != 0) break;
    }
    if (Rows(rows) == 0) continue;
    if (table == "Procs" && !byLink) {
      const std::string def = std::to_string(Num(rows, "PreProcDefID"));
      rc = LockArchivedDefinition(this, &arc, def, procID);
      if (rc == 0) rc = CopyDefinitionRows(this, &arc, qzq::QUERY_ENG_GET_PROCDEF, "ProcDef", def, procID);
      if (rc == 0) rc = CopyDefinitionRows(this, &arc, qzq::QUERY_GET_MDATADEF_FILES, "MDataDef", def, procID);
      if (rc != 0) break;
    }
    if (t.files && (rc = MoveFilesOfRows(this, owners, table, rows, procID, revision, preProcDef, &movedMapIDs)) != 0) {
      break;
    }
    if (!byLink && (rc = WriteRows(&arc, rows, t.table, procID, archived)) != 0) break;
    if (ArchiveDebug()) xINFOEX(__FILE__, __LINE__, procID, "%s, Table(%s), procid=%lu DONE\n", kMoveFn, t.table, procID);
  }

  // Task data, in the archive transaction (so that the archive holds all of
  // the instance or none of it), then the instance leaves the instance
  // database with the caller's commit.
  if (rc == 0 && !byLink && (rc = MoveOETasks(this, &arc, pipe, procID, archived)) != 0) {
    Failed(procID, "wMoveOEToAnotherDB()", rc);
  }
  if (rc == 0 && !byLink && (rc = MoveQPTasks(this, &arc, pipe, procID, archived)) != 0) {
    Failed(procID, "wMoveQPToAnotherDB()", rc);
  }
  if (rc == 0 && (rc = RunProcOfInstance(this, "sp_delete_proc", svr.c_str(), procID)) != 0) {
    Failed(procID, "sp_delete_proc()", rc);
  }
  if (rc == 0 && (rc = RunProcOfInstance(this, "sp_delete_proc_archived", svr.c_str(), procID)) != 0) {
    Failed(procID, "sp_delete_proc_archived()", rc);
  }
  if (!byLink) rc = arc.End(rc, 0, 1, -1);
  QZENG_TRACE(procID, "%s END = %d\n", kMoveFn, static_cast<int>(rc));
  return rc;
}
