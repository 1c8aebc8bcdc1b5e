// The check-out commands: definitions, instances, work items and their
// forms checked out, in, taken over or undone, and the holder read as a
// record-set file. Each command is one unit of work around its rule. A
// check-out refused because another member holds the object answers 0 with
// that member in the holder output, after what the rule did is rolled back.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/engine/core/eng_log.h"
#include "server/dbo/edata.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzquery_ids.h"
#include "server/support/qzlog.h"

namespace {

using namespace qzeng::data;

// Ends the unit: a refusal by another holder is rolled back and answered
// with 0; every other code ends as it is.
std::uint32_t EndCheckOut(CQZEng* eng, std::uint32_t rc) {
  const std::uint32_t end = eng->End(rc, 1, 1, -1);
  if (rc == QZ_ERROR_ALREADY_CHECKOUT && end == QZ_ERROR_ALREADY_CHECKOUT) return 0;
  return end;
}

std::uint32_t StartFailed(std::uint32_t rc) {
  xERR(__FILE__, __LINE__, "CEMisc::Start() = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace

std::uint32_t CQZEng::CheckOutWitemApp(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulWitemAppSeq,
                                       ULONG ulMapID, ULONG ulMode, char* szHolder) {
  std::uint32_t rc = Start(1, 1, 0);
  if (rc != 0) return End(StartFailed(rc), 1, 1, -1);
  rc = wCheckOutWitemApp(ulProcID, ulActSeq, ulWitemSeq, ulWitemAppSeq, ulMapID, ulMode, szHolder);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wCheckOutWitemApp() = %d\n", static_cast<int>(rc));
  return EndCheckOut(this, rc);
}

std::uint32_t CQZEng::CheckOutWitem(ULONG ulProcID, ULONG ulWitemSeq, ULONG ulMode, char* szHolder) {
  std::uint32_t rc = Start(1, 1, 0);
  if (rc != 0) return End(StartFailed(rc), 1, 1, -1);
  if ((rc = SetEffectUserInfo()) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "CEMisc::SetEffectUserInfo() = %d\n", static_cast<int>(rc));
    return End(rc, 1, 1, -1);
  }
  rc = wCheckOutWitem(ulProcID, ulWitemSeq, ulMode, szHolder);
  if (rc == QZ_ERROR_ALREADY_CHECKOUT && szHolder != nullptr && szHolder[0] == '\0') {
    // Lost a race to a check-out that committed after the rule read the
    // row: the holder is read again, now that the winner's row is visible.
    CEData witem(this, "Witem");
    if (ReadRows(this, &witem, qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER,
                 {GetSvrID(), std::to_string(ulProcID), std::to_string(ulWitemSeq)}) == 0 &&
        MoveTo(&witem, 0)) {
      std::snprintf(szHolder, 11, "%s", TextOf(&witem, "CheckOutUsr").c_str());
    }
  }
  if (rc != 0) {
    const char mode = static_cast<char>(ulMode);
    const char* holder = szHolder != nullptr ? szHolder : "NULL";
    if (mode == 'I') {
      xERREX(__FILE__, __LINE__, ulProcID,
             "%s, Check-in failed. wCheckInWitem(procid=%lu, witemseq=%lu, type='%c', previous checkout user='%s' "
             "[out]) = %d\n",
             "CheckOutWitem()", ulProcID, ulWitemSeq, mode, holder, static_cast<int>(rc));
    } else if (mode == 'F') {
      xERREX(__FILE__, __LINE__, ulProcID,
             "%s, Force-check-out failed. wForceCheckOutWitem(procid=%lu, witemseq=%lu, type='%c') = %d\n",
             "CheckOutWitem()", ulProcID, ulWitemSeq, mode, static_cast<int>(rc));
    } else {
      xERREX(__FILE__, __LINE__, ulProcID,
             "%s, Check-out failed. wCheckOutWitem(procid=%lu, witemseq=%lu, type='%c') = %d\n", "CheckOutWitem()",
             ulProcID, ulWitemSeq, mode, static_cast<int>(rc));
    }
  }
  return EndCheckOut(this, rc);
}

std::uint32_t CQZEng::CheckOutProc(ULONG ulProcID, ULONG ulMode, char* szHolder) {
  std::uint32_t rc = Start(1, 1, 0);
  if (rc != 0) return End(StartFailed(rc), 1, 1, -1);
  rc = wCheckOutProc(ulProcID, ulMode, szHolder);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wCheckOutProc() = %d\n", static_cast<int>(rc));
  return EndCheckOut(this, rc);
}

std::uint32_t CQZEng::CheckOutProcDef(ULONG ulOrgProcDefID, char bEnvType, ULONG ulMode, char* szHolder) {
  std::uint32_t rc = Start(1, 1, 0);
  if (rc != 0) return End(StartFailed(rc), 1, 1, -1);
  rc = wCheckOutProcDef(ulOrgProcDefID, bEnvType, ulMode, szHolder);
  if (rc != 0) xERR(__FILE__, __LINE__, "wCheckOutProcDef() = %d\n", static_cast<int>(rc));
  return EndCheckOut(this, rc);
}

std::uint32_t CQZEng::GetWitemCheckOutUsrInfo(ULONG ulProcID, ULONG ulWitemSeq, char bFileType, char* szFile) {
  std::uint32_t rc = Start(1, 1, 0);
  if (rc != 0) return End(StartFailed(rc), 1, 1, -1);
  rc = wGetWitemCheckOutUsrInfo(ulProcID, ulWitemSeq, bFileType, szFile);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wGetWitemCheckOutUsrInfo() = %d\n", static_cast<int>(rc));
  return End(rc, 1, 1, -1);
}

std::uint32_t CQZEng::GetProcCheckOutUsrInfo(ULONG ulProcID, char bFileType, char* szFile) {
  std::uint32_t rc = Start(1, 1, 0);
  if (rc != 0) return End(StartFailed(rc), 1, 1, -1);
  rc = wGetProcCheckOutUsrInfo(ulProcID, bFileType, szFile);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wGetProcCheckOutUsrInfo() = %d\n", static_cast<int>(rc));
  return End(rc, 1, 1, -1);
}
