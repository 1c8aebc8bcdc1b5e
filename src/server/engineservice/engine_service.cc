#include "server/engineservice/engine_service.h"

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/net/qznet.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_session_scope.h"
#include "server/dbo/server_util.h"
#include "server/engineservice/eng_handlers.h"
#include "server/query/queue_errlog.h"
#include "server/support/qzlog.h"

namespace qzengsvc {
namespace {

// The connection commands. A code whose handler is null answers 4006 like
// a code outside the table.
const EngCommand kCommands[] = {
    {96100, "_Eng_CreateInstance_", "svCreateInstance", svCreateInstance},
    {96101, "_Eng_AsyncCreateInstance_", "svAsyncCreateInstance", svAsyncCreateInstance},
    {96105, "_Eng_DeleteProc_", "svDeleteProc", svDeleteProc},
    {96107, "_Eng_ModifyProc_", "svModifyProc", svModifyProc},
    {96109, "_Eng_SetProcState_", "svSetProcState", svSetProcState},
    {96111, "_Eng_DownloadProc_", "svDownloadProc", svDownloadProc},
    {96113, "_Eng_MoveProcToOtherFolder_", "svMoveProcToOtherFolder", svMoveProcToOtherFolder},
    {96115, "_Eng_ModifyProcByRS_", "svModifyProcByRS", svModifyProcByRS},
    {96117, "_Eng_StartInstance_", "svStartInstance", svStartInstance},
    {96118, "_Eng_AsyncStartInstance_", "svAsyncStartInstance", svAsyncStartInstance},
    {96119, "_Eng_PurgeFolder_", "svPurgeFolder", svPurgeFolder},
    {96121, "_Eng_CopyInstance_", "svCopyInstance", svCopyInstance},
    {96140, "_Eng_RegistProcDef_", "svRegistProcDef", svRegistProcDef},
    {96142, "_Eng_DeleteProcDef_", "svDeleteProcDef", svDeleteProcDef},
    {96143, "_Eng_ModifyProcDef_", "svModifyProcDef", svModifyProcDef},
    {96145, "_Eng_DownloadProcDef_", "svDownloadProcDef", svDownloadProcDef},
    {96147, "_Eng_MoveProcDefToOtherFolder_", "svMoveProcDefToOtherFolder", svMoveProcDefToOtherFolder},
    {96150, "_Eng_CheckConsistencyOfProcDef_", "svCheckConsistencyOfProcDef", svCheckConsistencyOfProcDef},
    {96152, "_Eng_SetProcDefPublicationState_", "svSetProcDefPublicationState", svSetProcDefPublicationState},
    {96153, "_Eng_SetLastestProcDef_", "svSetLastestProcDef", svSetLastestProcDef},
    {96160, "_Eng_SyncCompleteWitem_", "svSyncCompleteWitem", svSyncCompleteWitem},
    {96161, "_Eng_AsyncCompleteWitem_", "svAsyncCompleteWitem", svAsyncCompleteWitem},
    {96163, "_Eng_ForwardWitem_", "svForwardWitem", svForwardWitem},
    {96164, "_Eng_SetStartWitem_", "svSetStartWitem", svSetStartWitem},
    {96165, "_Eng_RecreateWitem_", "svRecreateWitem", svRecreateWitem},
    {96166, "_Eng_DeleteWitem_", "svDeleteWitem", svDeleteWitem},
    {96167, "_Eng_RecoverWitem_", "svRecoverWitem", svRecoverWitem},
    {96168, "_Eng_ModifyWitemByRS_", "svModifyWitemByRS", svModifyWitemByRS},
    {96170, "_Eng_RecallWitem_", "svRecallWitem", svRecallWitem},
    {96172, "_Eng_RejectWitem_", "svRejectWitem", svRejectWitem},
    {96174, "_Eng_GetWorkItemInfoEx_", "svGetWorkItemInfoEx", svGetWorkItemInfoEx},
    {96190, "_Eng_CheckOutWitemApp_", "svCheckOutWitemApp", svCheckOutWitemApp},
    {96191, "_Eng_CheckOutWitem_", "svCheckOutWitem", svCheckOutWitem},
    {96192, "_Eng_CheckOutProc_", "svCheckOutProc", svCheckOutProc},
    {96193, "_Eng_CheckOutProcDef_", "svCheckOutProcDef", svCheckOutProcDef},
    {96194, "_Eng_GetWitemCheckOutUsrInfo_", "svGetWitemCheckOutUsrInfo", svGetWitemCheckOutUsrInfo},
    {96195, "_Eng_GetProcCheckOutUsrInfo_", "svGetProcCheckOutUsrInfo", svGetProcCheckOutUsrInfo},
    {96200, "_Eng_CompleteActivity_", "svCompleteActivity", svCompleteActivity},
    {96201, "_Eng_ModifyActByRS_", "svModifyActByRS", svModifyActByRS},
    {96202, "_Eng_CompleteActivityWS_", "svCompleteActivityWS", svCompleteActivityWS},
    {96210, "_Eng_ModifyAttach_", "svModifyAttach", svModifyAttach},
    {96220, "_Eng_ModifyComment_", "svModifyComment", svModifyComment},
    {96230, "_Eng_ModifyPrtcp_", "svModifyPrtcp", svModifyPrtcp},
    {96240, "_Eng_ModifyRlvntData_", "svModifyRlvntData", svModifyRlvntData},
    {96242, "_Eng_GetRlvntDataValue_", "svGetRlvntDataValue", svGetRlvntDataValue},
    {96244, "_Eng_GetRlvntDataFile_", "svGetRlvntDataFile", svGetRlvntDataFile},
    {96246, "_Eng_ModifyGlobalRlvntData_", "svModifyGRlvntData", svModifyGRlvntData},
    {96248, "_Eng_GetGlobalRlvntDataValue_", "svGetGRlvntDataValue", svGetGRlvntDataValue},
    {96250, "_Eng_GetGlobalRlvntDataFile_", "svGetGRlvntDataFile", svGetGRlvntDataFile},
    {96252, "_Eng_GetGlobalRlvntDataHistory_", "svGetGRlvntDataHistory", svGetGRlvntDataHistory},
    {96254, "_Eng_MoveGlobalRlvntData_", "svMoveGRlvntData", svMoveGRlvntData},
    {96260, "_Eng_CompleteActivityByOtherSystem_", "svCompleteActivityByOtherSystem", svCompleteActivityByOtherSystem},
    {96262, "_Eng_CompleteActivityByEAI_", "svCompleteActivityByEAI", svCompleteActivityByEAI},
    {96501, "_EngMulti_CreateInstByWT_", "svMultiRecvCreateInstanceByWT", svMultiRecvCreateInstanceByWT},
    {96502, "_EngMulti_DownloadProcByWT_", "svMultiRecvDownloadProcByWT", svMultiRecvDownloadProcByWT},
    {96504, "_EngMulti_DemolishProcByWT_", "svMultiRecvDemolishProcByWT", svMultiRecvDemolishProcByWT},
    {96583, "_EngMulti_CompleteActivityByWT_", "svMultiRecvCompleteActivityByWT", svMultiRecvCompleteActivityByWT},
    {96584, "_EngMulti_SetDeadMarkActByWT_", "svMultiRecvSetDeadMarkActByWT", svMultiRecvSetDeadMarkActByWT},
    {96657, "_EngMulti_DownloadProcDefByWT_", "svMultiRecvDownloadProcDefByWT", svMultiRecvDownloadProcDefByWT},
};
static_assert(sizeof kCommands / sizeof kCommands[0] == 59, "59 connection commands");

constexpr ULONG kFirstCode = 96100;
constexpr ULONG kLastCode = 96657;

// Lookup by the distance from 96100: one slot per code of the range.
struct Slots {
  const EngCommand* at[kLastCode - kFirstCode + 1] = {};
  Slots() {
    for (const EngCommand& c : kCommands) at[c.ulCode - kFirstCode] = &c;
  }
};
const Slots& TheSlots() {
  static const Slots s;
  return s;
}

unsigned long ThreadID() { return static_cast<unsigned long>(pthread_self()); }
const char* Nil(const char* s, const char* none = "NULL") { return s != nullptr ? s : none; }

bool IsQueuedCode(ULONG c) {
  return c == QZ_ENGCMD_ASYNC_CREATE_INSTANCE_PROC || c == QZ_ENGCMD_ASYNC_START_INSTANCE_PROC ||
         c == QZ_ENGCMD_ASYNC_COMPLETE_WITEM_PROC;
}

const char* QueuedName(ULONG c) {
  switch (c) {
    case QZ_ENGCMD_ASYNC_CREATE_INSTANCE_PROC: return "_Eng_AsyncCreateInstanceProc_";
    case QZ_ENGCMD_ASYNC_START_INSTANCE_PROC: return "_Eng_AsyncStartInstanceProc_";
    case QZ_ENGCMD_ASYNC_COMPLETE_WITEM_PROC: return "_Eng_AsyncCompleteWitemProc_";
    default: return "";
  }
}

void InvalidCaseTag(ULONG code) {
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_CASE_TAG, "QZ_ERROR_INVALID_CASE_TAG");
  xERR(__FILE__, __LINE__, "QZ_ERROR_INVALID_CASE_TAG(%d)\n", static_cast<int>(code));
}

// This server's record, read once per entry function and process: the
// first successful read fills it under the lock, every later call only
// reads it. A failed read is tried again by the next command.
struct ServerRecord {
  std::mutex lock;
  std::atomic<bool> filled{false};
  SERVERINFO info{};
  std::uint32_t Get(SERVERINFO** out) {
    if (!filled.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> g(lock);
      if (!filled.load(std::memory_order_relaxed)) {
        SERVERINFO tmp{};
        const std::uint32_t rc = GetMyServerInfo(&tmp);
        if (rc != 0) return rc;
        info = tmp;
        filled.store(true, std::memory_order_release);
      }
    }
    *out = &info;
    return 0;
  }
};
ServerRecord g_connRecord;
ServerRecord g_rowRecord;

// Closes the accepted connection once: the framer may have closed its copy
// already (a failed read or write, or the handler on purpose).
void CloseOnce(CNetMng& net, _jxsocket* socket) {
  if (net.m_pSocket != nullptr && net.m_pSocket->s > 0) net.SocketClose();
  if (socket != nullptr) socket->s = 0;
}

void EndLines(const char* what, const char* client, ULONG code, std::uint32_t rc, const struct timeval& start,
              bool dbg, bool mon, const char* monKind) {
  struct timeval end {};
  gettimeofday(&end, nullptr);
  char elapsed[32];
  GetElapsedTimeText(start, end, elapsed);
  if (dbg) {
    xDBG(1, __FILE__, __LINE__, "%s %s(%d) END = %d Elapsed Time => %s sec.\n", client, what, static_cast<int>(code),
         static_cast<int>(rc), elapsed);
  }
  if (mon && monKind != nullptr) {
    std::printf("RES-%lu-%s-%s\n", ThreadID(), elapsed, monKind);
    std::fflush(stdout);
  }
}

}  // namespace

const EngCommand* FindEngCommand(ULONG ulCode) {
  if (ulCode < kFirstCode || ulCode > kLastCode) return nullptr;
  return TheSlots().at[ulCode - kFirstCode];
}

const EngCommand* EngCommands(std::size_t* count) {
  *count = sizeof kCommands / sizeof kCommands[0];
  return kCommands;
}

std::uint32_t uCommandSwitch(_jxsocket* socket, ULONG ulCommandID, SERVERINFO* lpServerInfo, const char* szClientIP) {
  const bool dbg = GetDebugFlag("_DEBUG_QZENG") != 0;
  const bool mon = GetDebugFlag("_DEBUG_QZSERDMON") != 0;
  struct timeval start {};
  gettimeofday(&start, nullptr);
  const char* client = Nil(szClientIP);
  std::uint32_t rc = 0;
  const EngCommand* cmd = IsQueuedCode(ulCommandID) ? nullptr : FindEngCommand(ulCommandID);
  if (socket == nullptr) {
    // Nothing to read from and nothing to close.
    rc = QZ_ERROR_INVALID_CASE_TAG;
    InvalidCaseTag(ulCommandID);
  } else {
    CNetMng net(socket);
    if (cmd == nullptr || cmd->fpHandler == nullptr) {
      // No acknowledgement: the connection is closed without a byte.
      rc = QZ_ERROR_INVALID_CASE_TAG;
      InvalidCaseTag(ulCommandID);
    } else {
      if (dbg) {
        xDBG(1, __FILE__, __LINE__, "%s uCommandSwitch(%d = %s) START\n", client, static_cast<int>(ulCommandID),
             cmd->szName);
      }
      try {
        rc = cmd->fpHandler(net, ulCommandID, lpServerInfo, szClientIP);
      } catch (...) {
        // A handler that throws after reading the request: closed at once,
        // without a reply.
        CloseOnce(net, socket);
        throw;
      }
      if (rc != 0) xERR(__FILE__, __LINE__, "%s() = %d\n", cmd->szHandler, static_cast<int>(rc));
    }
    CloseOnce(net, socket);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s, qzeng[%s] ThreadID(%lu): return(%d)\n", "uCommandSwitch()", client, ThreadID(),
         static_cast<int>(rc));
  } else if (dbg) {
    xDBG(1, __FILE__, __LINE__, "qzeng[%s] return(%d)\n", client, static_cast<int>(rc));
  }
  EndLines("uCommandSwitch", client, ulCommandID, rc, start, dbg, mon, "SYNC");
  return rc;
}

std::uint32_t uAsyncCommandSwitch(const char* szDumpFileName, ULONG ulCommandID, SERVERINFO* lpServerInfo,
                                  const char* szClientIP) {
  const bool dbg = GetDebugFlag("_DEBUG_QZENG") != 0;
  const bool mon = GetDebugFlag("_DEBUG_QZSERDMON") != 0;
  struct timeval start {};
  gettimeofday(&start, nullptr);
  std::uint32_t rc = 0;
  if (!IsQueuedCode(ulCommandID)) {
    rc = QZ_ERROR_INVALID_CASE_TAG;
    InvalidCaseTag(ulCommandID);
  } else {
    if (dbg) {
      xDBG(1, __FILE__, __LINE__, "%s uAsyncCommandSwitch(%d = %s) START\n", Nil(szClientIP),
           static_cast<int>(ulCommandID), QueuedName(ulCommandID));
    }
    // A file whose work committed before (the run that did it ended before
    // the file went) is only removed.
    const CQueueFileDone done(lpServerInfo != nullptr ? lpServerInfo->szServerID : "", szDumpFileName);
    // A file whose failure was logged before (the run that logged it ended
    // before its worker let it go) stays the failure it is, logged once.
    bool failed = false, already = false;
    std::uint32_t logRead = 0;
    {
      // Both looks on one session, given back before the work starts.
      CDSessionScope looks;
      CDConnection* conn = looks.Open() == 0 ? looks.get() : nullptr;
      already = done.Already(conn);
      if (!already) logRead = QueueFileFailureLogged(szDumpFileName, &failed, conn);
    }
    if (already) {
      xINFO(__FILE__, __LINE__, "Queue file [%s] was done before; it is removed.\n", Nil(szDumpFileName));
      uUnlink(szDumpFileName);
    } else if (logRead == 0 && failed) {
      xINFO(__FILE__, __LINE__, "Queue file [%s] failed before and waits for its rerun; it is not run again.\n",
            Nil(szDumpFileName));
      rc = QZ_ERROR_IGNORE_ERROR_CODE;
    } else {
      switch (ulCommandID) {
        case QZ_ENGCMD_ASYNC_CREATE_INSTANCE_PROC: rc = svAsyncCreateInstanceProc(szDumpFileName, &done); break;
        case QZ_ENGCMD_ASYNC_START_INSTANCE_PROC: rc = svAsyncStartInstanceProc(szDumpFileName, &done); break;
        default: rc = svAsyncCompleteWitemProc(szDumpFileName, &done); break;
      }
    }
    if (rc == 0) done.Forget();
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "qzeng[Async] ThreadID(%lu): return(%d)\n", ThreadID(), static_cast<int>(rc));
  } else if (dbg) {
    xDBG(1, __FILE__, __LINE__, "qzeng[Async] return(%d)\n", static_cast<int>(rc));
  }
  EndLines("uAsyncCommandSwitch", Nil(szClientIP, "Unknown ClientIP"), ulCommandID, rc, start, dbg, mon, "ASYNC");
  return rc;
}

std::uint32_t uAsyncCommandSwitchQDB(void* lphsParam, ULONG ulCommandID, SERVERINFO* lpServerInfo,
                                     const char* szClientIP) {
  (void)lpServerInfo;
  const bool dbg = GetDebugFlag("_DEBUG_QZENG") != 0;
  struct timeval start {};
  gettimeofday(&start, nullptr);
  std::uint32_t rc = 0;
  if (ulCommandID == QZ_ENGCMD_ASYNC_CREATE_INSTANCE_PROC || ulCommandID == QZ_ENGCMD_ASYNC_COMPLETE_WITEM_PROC) {
    if (dbg) {
      xDBG(1, __FILE__, __LINE__, "%s uAsyncCommandSwitchQDB(%d = %s) START\n", Nil(szClientIP),
           static_cast<int>(ulCommandID), QueuedName(ulCommandID));
    }
    rc = ulCommandID == QZ_ENGCMD_ASYNC_CREATE_INSTANCE_PROC
             ? svAsyncCreateInstanceProcQDB(static_cast<VY_INSTDATA*>(lphsParam))
             : svAsyncCompleteWitemProcQDB(static_cast<VY_WITEMCMPLT*>(lphsParam));
  } else {
    rc = QZ_ERROR_INVALID_CASE_TAG;
    InvalidCaseTag(ulCommandID);
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "qzeng[Async] ThreadID(%lu): return(%d)\n", ThreadID(), static_cast<int>(rc));
  } else if (dbg) {
    xDBG(1, __FILE__, __LINE__, "qzeng[Async] return(%d)\n", static_cast<int>(rc));
  }
  EndLines("uAsyncCommandSwitch", Nil(szClientIP), ulCommandID, rc, start, dbg, false, nullptr);
  return rc;
}

}  // namespace qzengsvc

using namespace qzengsvc;

namespace {

void ExceptionLines(ULONG code) {
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_ENG_EXCEPTION, "QZ_ERROR_ENG_EXCEPTION");
  xERR(__FILE__, __LINE__, "Command[%lu] Unknown exception error !!!\n", static_cast<unsigned long>(code));
}

}  // namespace

std::uint32_t svEngineThread(ULONG ulCommand, _jxsocket* socket, UWORD, UWORD, SBYTE*, SBYTE* szClientIP,
                             SBYTE* pszFileName) {
  if (g_uwEngDBG.load() != 0) xDBG(1, __FILE__, __LINE__, "svEngineThread() START\n");
  char liveLog[257] = "";
  std::uint32_t rc = 0;
  uInitEngDBG();
  SERVERINFO* me = nullptr;
  rc = g_connRecord.Get(&me);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", static_cast<int>(rc));
    // Nothing was read: the connection is closed at once, without a reply.
    if (socket != nullptr) QNetClose(socket);
    return rc;
  }
  try {
    if (IsQueuedCode(ulCommand) && socket == nullptr) {
      rc = uAsyncCommandSwitch(pszFileName, ulCommand, me, szClientIP);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s, uAsyncCommandSwitch() = %d\n", "svEngineThread()", static_cast<int>(rc));
      }
    } else {
      // A queued code over a connection reaches no runner: uCommandSwitch
      // closes it without a byte.
      rc = uCommandSwitch(socket, ulCommand, me, szClientIP);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s, uCommandSwitch(%d, %s) = %d\n", "svEngineThread()", static_cast<int>(ulCommand),
             Nil(szClientIP), static_cast<int>(rc));
      }
    }
    if (rc == 0) {
      GetLiveLogFileName(liveLog);
      if (liveLog[0] != '\0') uUnlink(liveLog);
    }
  } catch (...) {
    rc = QZ_ERROR_ENG_EXCEPTION;
    ExceptionLines(ulCommand);
    if (socket != nullptr && socket->s > 0) QNetClose(socket);
  }
  if (g_uwEngDBG.load() != 0) xDBG(1, __FILE__, __LINE__, "svEngineThread() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t svEngineThreadQDB(ULONG ulCommand, _jxsocket* socket, UWORD, UWORD, SBYTE*, SBYTE* szClientIP,
                                void* lphsParam) {
  if (g_uwEngDBG.load() != 0) xDBG(1, __FILE__, __LINE__, "svEngineThreadQDB() START\n");
  uInitEngDBG();
  if (g_uwEngDBG.load() != 0) {
    xDBG(1, __FILE__, __LINE__, "%s", lphsParam == nullptr ? "lphsParam is NULL\n" : "lphsParam is not NULL\n");
  }
  SERVERINFO* me = nullptr;
  std::uint32_t rc = g_rowRecord.Get(&me);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetMyServerInfo() = %d\n", static_cast<int>(rc));
    if (socket != nullptr) QNetClose(socket);
    return rc;
  }
  try {
    if (ulCommand == QZ_ENGCMD_ASYNC_CREATE_INSTANCE_PROC || ulCommand == QZ_ENGCMD_ASYNC_COMPLETE_WITEM_PROC) {
      rc = uAsyncCommandSwitchQDB(lphsParam, ulCommand, me, szClientIP);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s, uAsyncCommandSwitchQDB() = %d\n", "svEngineThreadQDB()", static_cast<int>(rc));
      }
    } else {
      rc = uCommandSwitch(socket, ulCommand, me, szClientIP);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s, uCommandSwitch(%d, %s) = %d\n", "svEngineThreadQDB()",
             static_cast<int>(ulCommand), Nil(szClientIP), static_cast<int>(rc));
      }
    }
  } catch (...) {
    rc = QZ_ERROR_ENG_EXCEPTION;
    ExceptionLines(ulCommand);
    if (socket != nullptr && socket->s > 0) QNetClose(socket);
  }
  if (g_uwEngDBG.load() != 0) xDBG(1, __FILE__, __LINE__, "svEngineThreadQDB() = %d END\n", static_cast<int>(rc));
  return rc;
}
