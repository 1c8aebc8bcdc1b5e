// Modification versions of definitions and instances (optimistic checks
// and the raise of an instance's version), the lock of all activities of an
// instance, its run lock, and the set-up of its overdue state.
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_command.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/support/qzquery_ids.h"

namespace {

std::string Decimal(ULONG value) { return std::to_string(value); }

}  // namespace

std::uint32_t CQZEng::wCheckProcDefVer(ULONG ulProcDefID, ULONG ulVer) {
  QZENG_TRACE(GetLogProcID(), "wCheckProcDefVer() START\n");
  std::uint32_t rc = 0;
  // Version 0: the caller asks for no check.
  if (ulVer != 0) {
    const std::string param = JoinParams({GetSvrID(), Decimal(ulProcDefID), Decimal(ulVer)});
    ULONG affected = 0;
    rc = wDBExecute(qzq::QUERY_ENG_CHECK_PROCDEF_VER, param.c_str(), &affected, nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() = %d\n", static_cast<int>(rc));
    } else if (affected == 0) {
      rc = QZ_ERROR_PROCESSDEF_MODIFY_CONFLICT;
      xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_PROCESSDEF_MODIFY_CONFLICT,
             "QZ_ERROR_PROCESSDEF_MODIFY_CONFLICT");
    }
  }
  QZENG_TRACE(GetLogProcID(), "wCheckProcDefVer() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wCheckProcVer(ULONG ulProcID, ULONG ulVer) {
  QZENG_TRACE(GetLogProcID(), "wCheckProcVer() START\n");
  std::uint32_t rc = 0;
  if (ulVer != 0) {
    const std::string param = JoinParams({GetSvrID(), Decimal(ulProcID), Decimal(ulVer)});
    ULONG affected = 0;
    rc = wDBExecute(qzq::QUERY_ENG_CHECK_PROC_VER, param.c_str(), &affected, nullptr);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() = %d\n", static_cast<int>(rc));
    } else if (affected == 0) {
      rc = QZ_ERROR_PROCESS_MODIFY_CONFLICT;
      xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_PROCESS_MODIFY_CONFLICT,
             "QZ_ERROR_PROCESS_MODIFY_CONFLICT");
    }
  }
  QZENG_TRACE(GetLogProcID(), "wCheckProcVer() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wIncrementProcVer(ULONG ulProcID) {
  QZENG_TRACE(GetLogProcID(), "wIncrementProcVer() START\n");
  // The raise commits at once: it stays when the caller's next step is
  // refused, and the caller's transaction does not hold the instance row
  // while it waits for a work item a state change has locked (the state
  // change writes the instance row last).
  const std::string param = JoinParams({GetSvrTime(), GetSvrID(), Decimal(ulProcID)});
  std::uint32_t rc = wDBExecute(qzq::QUERY_ENG_INCREMENT_PROC_VER, param.c_str(), nullptr, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute() = %d\n", static_cast<int>(rc));
  } else if ((rc = EndTrans(0, 0, 0)) != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::EndTrans() = %d\n", static_cast<int>(rc));
  } else if ((rc = BeginTrans(0, 0)) != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::BeginTrans() = %d\n", static_cast<int>(rc));
  }
  QZENG_TRACE(GetLogProcID(), "wIncrementProcVer() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wLockAllAct(ULONG ulProcID) {
  return TracedExecute(this, "wLockAllAct", qzq::QUERY_ENG_LOCK_ALL_ACT, {GetSvrID(), Decimal(ulProcID)});
}

std::uint32_t CQZEng::wLockProcRun(ULONG ulProcID) {
  return TracedExecute(this, "wLockProcRun", qzq::QUERY_ENG_LOCK_PROC_RUN, {GetSvrID(), Decimal(ulProcID)});
}

std::uint32_t CQZEng::wInitOverdueState(ULONG ulProcID) {
  QZENG_TRACE(GetLogProcID(), "wInitOverdueState() START\n");
  CDCommand cmd;
  cmd.PutRefActiveConnection(this);
  cmd.PutCommandText("sp_init_overdue");
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, GetSvrID()));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_procid", ulProcID));
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CDCommand.Execute() = %d\n", static_cast<int>(rc));
  QZENG_TRACE(GetLogProcID(), "wInitOverdueState() = %d END\n", static_cast<int>(rc));
  return rc;
}
