// New ids from the database's id table, audit events and counting queries
// of the engine object.
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/dbo/event_record.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/core/table_map.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

namespace {

// The largest increment (and id): ids are unsigned 32-bit values.
constexpr ULONG kMaxIdValue = std::numeric_limits<std::uint32_t>::max();

// The text of the first column of the current row, or null.
const char* FirstColumn(CDRecordSet& rs) {
  CDFields* fields = rs.GetFields();
  if (fields == nullptr || fields->GetItemCount() == 0) return nullptr;
  CDField* f = fields->GetItemByIndex(0);
  return f != nullptr ? f->GetValue() : nullptr;
}

// A whole decimal number (blanks around it allowed); false for anything
// else, a negative number included.
bool ParseCount(const char* text, ULONG* value) {
  if (text == nullptr) return false;
  while (*text == ' ') ++text;
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  while (*end == ' ') ++end;
  if (*end != '\0' || v > std::numeric_limits<ULONG>::max()) return false;
  *value = static_cast<ULONG>(v);
  return true;
}

// The process ids this process reserved and has not handed out yet, per
// server id: the last handed out and the block's last. A block is
// committed before its first id is used, so an id is never handed out
// twice; what a process leaves unused when it ends is a gap. A process
// serves one server id or a few: beyond kProcIDBlockSlots of them an id is
// reserved alone.
struct ProcIDBlock {
  char svrid[16];
  ULONG last;
  ULONG end;
};
constexpr std::size_t kProcIDBlockSlots = 16;
ProcIDBlock procIDBlocks[kProcIDBlockSlots];
std::mutex* procIDBlockMutex = nullptr;
std::once_flag procIDBlockOnce;

void InitProcIDBlocks() {
  std::call_once(procIDBlockOnce, [] {
    // Never destroyed: threads may still take ids while the process exits.
    procIDBlockMutex = new std::mutex();
    // A child made by fork reserves blocks of its own (it would otherwise
    // hand out the parent's ids a second time), and its mutex starts free.
    pthread_atfork(nullptr, nullptr, [] {
      new (procIDBlockMutex) std::mutex();
      std::memset(procIDBlocks, 0, sizeof procIDBlocks);
    });
  });
}

// The block of the server id (a free slot taken for a new one); null when
// every slot holds another server's.
ProcIDBlock* BlockOf(const char* svrid) {
  ProcIDBlock* free = nullptr;
  for (ProcIDBlock& b : procIDBlocks) {
    if (b.svrid[0] != '\0' && std::strncmp(b.svrid, svrid, sizeof b.svrid) == 0) return &b;
    if (b.svrid[0] == '\0' && free == nullptr) free = &b;
  }
  if (free != nullptr) {
    std::snprintf(free->svrid, sizeof free->svrid, "%s", svrid);
    free->last = 0;
    free->end = 0;
  }
  return free;
}

bool IsProcessIDKey(const char* key) { return key != nullptr && std::strcmp(key, "ProcessID") == 0; }

}  // namespace

std::uint32_t CQZEng::wGetNewProcIDFromBlock(ULONG* lpID) {
  QZENG_TRACE(GetLogProcID(), "wGetNewProcIDFromBlock() START\n");
  InitProcIDBlocks();
  const ULONG size = GetProcessIDBlockSize();
  std::uint32_t rc = 0;
  {
    std::lock_guard<std::mutex> lock(*procIDBlockMutex);
    ProcIDBlock* block = BlockOf(GetSvrID());
    if (block == nullptr) {
      rc = ReserveIDsByOtherConn(lpID, "ProcessID", 1);
    } else if (block->last != 0 && block->last < block->end) {
      *lpID = ++block->last;
    } else {
      // The next block, on a connection of its own and committed at once;
      // the other threads of this process wait for it under the mutex.
      ULONG first = 0;
      rc = ReserveIDsByOtherConn(&first, "ProcessID", size);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "ReserveIDsByOtherConn(ProcessID, %lu) = %d\n", size,
               static_cast<int>(rc));
      } else {
        block->last = first;
        block->end = first + size - 1;
        *lpID = first;
      }
    }
  }
  QZENG_TRACE(GetLogProcID(), "wGetNewProcIDFromBlock() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::ReserveIDsByOtherConn(ULONG* lpID, const char* szKey, ULONG ulIncrement) {
  CQZEng tmp(GetConnData());
  tmp.SetLogProcID(GetLogProcID());
  ULONG id = 0;
  std::uint32_t rc = tmp.Start(1, 1, 0);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "cQZEngTmp.CEMisc::Start() = %d\n", static_cast<int>(rc));
  } else {
    rc = tmp.wGetNewID(&id, szKey, ulIncrement);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "cQZEngTmp.wGetNewID() = %d\n", static_cast<int>(rc));
  }
  // Commits the reservation (or rolls it back) before the call returns.
  rc = tmp.End(rc, 1, 1, -1);
  if (rc == 0) *lpID = id;
  return rc;
}

std::uint32_t CQZEng::wGetNewID(ULONG* lpID, const char* szKey, ULONG ulIncrement) {
  QZENG_TRACE(GetLogProcID(), "wGetNewID() START\n");
  const char* key = szKey != nullptr ? szKey : "";
  std::uint32_t rc = 0;
  if (lpID == nullptr || ulIncrement == 0 || ulIncrement > kMaxIdValue) {
    // An increment the procedure cannot take as it is would reserve another
    // block than the caller counts on.
    xERR(__FILE__, __LINE__, "wGetNewID(%s, %lu): %d = %s\n", key, ulIncrement, QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    rc = QZ_INVALID_VALUE;
  } else if (GetSvrID()[0] == '\0' || key[0] == '\0') {
    // Ids are counted per server and key: a request that named no server
    // (or no key) is refused here, before the database sees it.
    xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetNewID(%s): the %s is empty: %d = %s\n", key,
           GetSvrID()[0] == '\0' ? "server id (szSvrID)" : "key (szKey)", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    rc = QZ_INVALID_VALUE;
  } else {
    CDCommand cmd;
    cmd.PutRefActiveConnection(this);
    cmd.PutCommandText("sp_get_id");
    cmd.PutCommandType(qgCmdStoredProc);
    // The increment and the first id travel as unsigned decimal texts; the
    // counter refuses to pass 4294967295, so an id is never wrapped.
    const std::string increment = std::to_string(ulIncrement);
    cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgVarChar, qgParamInput, 10, GetSvrID()));
    cmd.Parameters->Append(
        cmd.CreateParameter("i_keystr", qgVarChar, qgParamInput, static_cast<ULONG>(std::strlen(key) + 1), key));
    CDParameter* pInc = cmd.CreateParameter("i_increment", qgNumeric, qgParamInput, 10, nullptr);
    pInc->PutValue(increment.c_str());
    cmd.Parameters->Append(pInc);
    cmd.Parameters->Append(cmd.CreateParameter("o_value", qgNumeric, qgParamOutput, 10, nullptr));
    ULONG affected = 0;
    rc = cmd.Execute(&affected, nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "CDCommand.Execute() = %d\n", static_cast<int>(rc));
    } else {
      ULONG first = 0;
      rc = GetUnsignedValue(cmd.Parameters->GetItemByIndex(3), &first);
      if (rc == 0 && first < 1) rc = QZ_INVALID_VALUE;
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "sp_get_id gave no id for [%s]: %d\n", key, static_cast<int>(rc));
      } else {
        *lpID = first;
      }
    }
  }
  QZENG_TRACE(GetLogProcID(), "wGetNewID() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wGetNewIDByOtherConn(ULONG* lpID, const char* szKey, ULONG ulIncrement, ULONG ulIsArchive) {
  QZENG_TRACE(GetLogProcID(), "wGetNewIDByOtherConn() START\n");
  std::uint32_t rc = 0;
  ULONG id = 0;
  if (lpID == nullptr) {
    rc = QZ_INVALID_VALUE;
  } else if (ulIsArchive == 1) {
    QZENG_TRACE(GetLogProcID(), "wGetNewIDByOtherConn() ulIsArchive is TRUE\n");
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = {0};
    rc = GetArchivePipeName(pipe);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GetArchivePipeName() = %d\n", static_cast<int>(rc));
    } else {
      const bool useDefault = pipe[0] == '\0' || std::strcmp(pipe, "NotUse") == 0;
      CDSessionScope archive;
      rc = archive.Open(useDefault ? nullptr : pipe);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "cnPublicPipe.OpenSession() = %d\n", static_cast<int>(rc));
      } else {
        std::unique_ptr<CDRecordSet> rs;
        const std::string increment = std::to_string(ulIncrement == 0 ? 1 : ulIncrement);
        rc = RunCatalogueQuery(archive.get(), qzq::QUERY_ENG_NEW_ATTACH_SEQ_PROCID_ARCHIVED,
                               {GetSvrID(), szKey != nullptr ? szKey : "", increment.c_str()}, &rs);
        if (rc != 0) {
          xERREX(__FILE__, __LINE__, GetLogProcID(), "Execute(QUERY_ENG_NEW_ATTACH_SEQ_PROCID_ARCHIVED) err = %d\n",
                 static_cast<int>(rc));
        } else if (rs == nullptr || rs->GetRecordCount() != 1 || rs->MoveFirst() != 0 ||
                   !ParseCount(FirstColumn(*rs), &id)) {
          rc = QZ_INVALID_VALUE;
          xERREX(__FILE__, __LINE__, GetLogProcID(), "ulProcID(%lu) is invalid\n", static_cast<ULONG>(GetLogProcID()));
        }
      }
    }
  } else if (ulIncrement == 1 && IsProcessIDKey(szKey) && GetProcessIDBlockSize() > 1) {
    // One process id: from the block this process holds.
    rc = wGetNewProcIDFromBlock(&id);
  } else {
    rc = ReserveIDsByOtherConn(&id, szKey, ulIncrement);
  }
  if (rc == 0) *lpID = id;
  QZENG_TRACE(GetLogProcID(), "wGetNewIDByOtherConn() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wGetNewIDByState(UWORD uwCommitFlag, ULONG* lpID, UWORD uwState) {
  QZENG_TRACE(GetLogProcID(), "wGetNewIDByState() START\n");
  const char* key = nullptr;
  switch (uwState) {
    case QZ_ID_PROCESS_DEFINITION: key = "ProcessDefinitionID"; break;
    case QZ_ID_PROCESS: key = "ProcessID"; break;
    case QZ_ID_REVISION: key = "RevisionID"; break;
    default: break;
  }
  std::uint32_t rc = 0;
  if (key == nullptr) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_INVALID_CASE_TAG, "QZ_ERROR_INVALID_CASE_TAG");
    xERREX(__FILE__, __LINE__, GetLogProcID(), "switch() = %d\n", QZ_ERROR_INVALID_CASE_TAG);
    rc = QZ_ERROR_INVALID_CASE_TAG;
  } else if (uwCommitFlag == 1 && uwState == QZ_ID_PROCESS && GetProcessIDBlockSize() > 1) {
    // A process id to keep whatever becomes of this transaction: from the
    // block this process holds, committed when it was reserved, so this
    // transaction need not commit for it.
    rc = wGetNewProcIDFromBlock(lpID);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetNewProcIDFromBlock() = %d\n", static_cast<int>(rc));
  } else if (uwCommitFlag == 1 && m_bOneTrans) {
    // The operation commits once, at its end: the id is reserved and
    // committed on a connection of its own, as the split would have done,
    // so that the counter is not held for the whole operation.
    rc = wGetNewIDByOtherConn(lpID, key, 1, 0);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetNewIDByOtherConn() = %d\n", static_cast<int>(rc));
  } else {
    rc = wGetNewID(lpID, key, 1);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetNewID() = %d\n", static_cast<int>(rc));
    } else if (uwCommitFlag == 1) {
      rc = wSeparateDBTrans(0, 0, 1);
      if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "wSeparateDBTrans() = %d\n", static_cast<int>(rc));
    }
  }
  QZENG_TRACE(GetLogProcID(), "wGetNewIDByState() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wAddEvent(char bEventCategory, char bEventKind, const char* szUsrID, ULONG ulProcID,
                                ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulWitemAppSeq, int Event_errCode,
                                const char* szObjName, const char* szDescription) {
  QZENG_TRACE(GetLogProcID(), "wAddEvent() START\n");
  const std::uint32_t rc = suAddEvent(GetSvrID(), GetSvrTime(), this, bEventCategory, bEventKind, szUsrID, ulProcID,
                                      ulActSeq, ulWitemSeq, ulWitemAppSeq, static_cast<std::uint32_t>(Event_errCode),
                                      GetRealUsrLoginID(), szObjName, szDescription);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "suAddEvent() = %d\n", static_cast<int>(rc));
  QZENG_TRACE(GetLogProcID(), "wAddEvent() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEMisc::GetRecordCnt(UWORD uwDB_ID, const QZQueryID& query, const char* szParam, ULONG* lpRecCnt) {
  QZENG_TRACE(GetLogProcID(), "GetRecordCnt() START\n");
  const char* table = nullptr;
  std::uint32_t rc = uGetTableName(uwDB_ID, &table);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "uGetTableName() = %d\n", static_cast<int>(rc));
  } else {
    std::string text = szParam != nullptr ? szParam : "";
    std::unique_ptr<CDRecordSet> rs;
    rc = RunCatalogueQuery(this, query, SplitParamText(&text), &rs);
    ULONG count = 0;
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "CEData.GetRecord() = %d\n", static_cast<int>(rc));
    } else if (rs == nullptr || rs->GetRecordCount() == 0 || rs->MoveFirst() != 0 ||
               !ParseCount(FirstColumn(*rs), &count)) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "Query %lu on %s gave no count: %d = %s\n", query.ulID, table,
             QZ_ERROR_NO_DATA, "QZ_ERROR_NO_DATA");
      rc = QZ_ERROR_NO_DATA;
    } else if (lpRecCnt != nullptr) {
      *lpRecCnt = count;
    }
  }
  QZENG_TRACE(GetLogProcID(), "GetRecordCnt() = %d END\n", static_cast<int>(rc));
  return rc;
}
