// What routing calls of the engine parts that are not there yet: each
// answers 4207 (QZ_ERROR_NOT_SUPPORTED) with a log line naming the call,
// except the end event, which finishes the instance as its least form
// (the instance's row completed, the finished flag set).
// Each is replaced where its part lands.
#include <cstdint>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"

using namespace qzeng::flow;

namespace {

std::uint32_t NotYet(ULONG procID, const char* call) {
  xERREX(__FILE__, __LINE__, procID, "%s: %d = %s\n", call, QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
  return QZ_ERROR_NOT_SUPPORTED;
}

}  // namespace

std::uint32_t CQZEng::wCreateSubProcessByAct(VY_PROCARG* lpProcArg, const char*, UWORD*) {
  return NotYet(lpProcArg->ulProcID, "wCreateSubProcessByAct()");
}

std::uint32_t CQZEng::wProcessEndEvent(VY_PROCARG* lpProcArg, UWORD* lpIsFinished) {
  CEData* proc = lpProcArg->lpcEDataProc;
  std::uint32_t rc = 0;
  if (proc == nullptr || Rows(proc) == 0) {
    if ((rc = wGetProcRS(lpProcArg->ulProcID, &proc)) != 0) return rc;
  }
  if ((rc = proc->MoveToPos(0)) != 0) return QZ_DB_NO_RECORD;
  if ((rc = proc->ModRecordByCurPos(1, "State", "C", "CmpltDTime", GetSvrTime(), nullptr)) != 0) return rc;
  if ((rc = wAddEvent('P', 'C', "0000000000", lpProcArg->ulProcID, 0, 0, 0, 0, nullptr, nullptr)) != 0) return rc;
  if (lpIsFinished != nullptr) *lpIsFinished = 1;
  return 0;
}

std::uint32_t CQZEng::wCallQInterfaceForIn(ULONG, VY_PROCARG* lpProcArg, UWORD*) {
  return NotYet(lpProcArg->ulProcID, "wCallQInterfaceForIn()");
}

std::uint32_t CQZEng::wCallQInterfaceForOut(ULONG, VY_PROCARG* lpProcArg, UWORD*) {
  return NotYet(lpProcArg->ulProcID, "wCallQInterfaceForOut()");
}

std::uint32_t CQZEng::wInvokeService(ULONG ulProviderID, VY_PROCARG* lpProcArg) {
  switch (ulProviderID) {
    case 300:
      return NotYet(lpProcArg->ulProcID, "wInvokeWebService()");
    case 301:
      return NotYet(lpProcArg->ulProcID, "wInvokeFormWebService()");
    case 302:
      return NotYet(lpProcArg->ulProcID, "wInvokeWSAWebService()");
    case 310:
      return NotYet(lpProcArg->ulProcID, "wInvokeEJB()");
    default:
      xERREX(__FILE__, __LINE__, lpProcArg->ulProcID, "FAct_ProviderID has invalid value (%lu) = %d\n", ulProviderID,
             QZ_ERROR_INVALID_CASE_TAG);
      return QZ_ERROR_INVALID_CASE_TAG;
  }
}

std::uint32_t CQZEng::wRlvntDataManageOfParentProc(ULONG ulProcID, ULONG, VY_SPROCDATA*) {
  return NotYet(ulProcID, "wRlvntDataManageOfParentProc()");
}
