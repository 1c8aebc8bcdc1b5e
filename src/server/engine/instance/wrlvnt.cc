// The engine API of process variables: the public operations clients call
// through the engine command layer, each inside the engine call frame.
#include <string>

#include "common/runtime/qzerror.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/instance/call_frame.h"
#include "server/query/folder_auth.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"

namespace {
// Table code of Witem for GetRecordCnt.
constexpr UWORD kWitemTable = 455;
}  // namespace

std::uint32_t CQZEng::GetRlvntDataValue(ULONG ulProcID, const char* szRlvntDataName, const char* szIndex,
                                        char* lpbScope, char* lpbValueType, char* szValue, char* szDataFile) {
  qzeng::instance::CCallFrame frame(this, "GetRlvntDataValue", 0, 1, 0, ulProcID);
  frame.CheckInstRight(ulProcID, nullptr, 0, AUTHID_ITEM_VIEW);
  frame.Call("wGetRlvntDataValue", [&] {
    return wGetRlvntDataValue(ulProcID, szRlvntDataName, szIndex, lpbScope, lpbValueType, szValue, szDataFile);
  });
  return frame.End();
}

std::uint32_t CQZEng::ModifyRlvntData(ULONG ulProcID, const char* szRSFile, ULONG ulWFileNameCnt,
                                      VY_WFILENAME* lpWFileName, ULONG** lppRlvntDataSeq,
                                      ULONG* lpRlvntDataSeqCnt) {
  qzeng::instance::CCallFrame frame(this, "ModifyRlvntData", 1, 1, 1, ulProcID);
  // The inner operation checks only the instance's check-out: a client
  // changing variables needs the modify right on the instance, or an open
  // work item of it in person (the form of the item writes its variables).
  frame.Call("wCheckUserAuthInst", [&]() -> std::uint32_t {
    std::uint32_t rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY);
    if (rc != QZ_UNAUTHORIZED_ITEM_MODIFY) return rc;
    const std::string params =
        std::string(GetSvrID()) + "\v" + std::to_string(ulProcID) + "\v" + std::string(GetUsrID());
    ULONG open = 0;
    const std::uint32_t count =
        GetRecordCnt(kWitemTable, qzq::QUERY_ENG_COUNT_OPEN_WITEM_OF_USER, params.c_str(), &open);
    if (count != 0) return count;
    return open > 0 ? 0 : rc;
  });
  frame.Call("wModifyRlvntData", [&] {
    return wModifyRlvntData(ulProcID, 1, szRSFile, lppRlvntDataSeq, lpRlvntDataSeqCnt, ulWFileNameCnt, lpWFileName);
  });
  return frame.End();
}

std::uint32_t CQZEng::GetGRlvntDataValue(const char* szName, const char* szIndex, char* lpbValueType, char* szValue,
                                         char* szDataFile) {
  qzeng::instance::CCallFrame frame(this, "GetGRlvntDataValue", 0, 1, 0);
  frame.Call("wGetGRlvntDataValue",
             [&] { return wGetGRlvntDataValue(szName, szIndex, lpbValueType, szValue, szDataFile); });
  return frame.End();
}

std::uint32_t CQZEng::GetGRlvntDataHistory(const char* szName, const char* szIndex, char* szFile) {
  qzeng::instance::CCallFrame frame(this, "GetGRlvntDataHistory", 0, 1, 0);
  frame.Call("wGetGRlvntDataHistory", [&] { return wGetGRlvntDataHistory(szName, szIndex, szFile); });
  return frame.End();
}

std::uint32_t CQZEng::ModifyGRlvntData(ULONG ulProcID, char* szRSFile, ULONG ulWFileNameCnt,
                                       VY_WFILENAME* lpWFileName) {
  qzeng::instance::CCallFrame frame(this, "ModifyGRlvntData", 1, 1, 1, ulProcID);
  frame.Call("wModifyGRlvntData", [&] { return wModifyGRlvntData(ulProcID, szRSFile, ulWFileNameCnt, lpWFileName); });
  return frame.End();
}

std::uint32_t CQZEng::MoveGRlvntDataToOtherFolder(ULONG ulMode, const char* szFldrSvrID, ULONG ulFldrID,
                                                  VY_PRJOBJ* lpItems, ULONG ulCount, VY_PRJOBJ** lppMoved,
                                                  ULONG* lpulMovedCnt) {
  qzeng::instance::CCallFrame frame(this, "MoveGRlvntDataToOtherFolder", 0, 1, 0);
  frame.Call("CheckUserAuth",
             [&] { return CheckUserAuth(this, szFldrSvrID, GetUsrID(), ulFldrID, AUTHID_ITEM_CREATE, 0); });
  frame.Call("wMoveGRlvntDataToOtherFolder", [&]() -> std::uint32_t {
    if (ulMode != 'M') {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "Global Varialbe doesn't support the copy function.\n");
      return QZ_INVALID_VALUE;
    }
    // Nothing to move is a request that cannot be served, not a move of
    // nothing.
    if (ulCount == 0 || lpItems == nullptr) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "no global variable to move: %d = %s\n", QZ_INSUFFICIENT_MEMORY,
             "QZ_INSUFFICIENT_MEMORY");
      return QZ_INSUFFICIENT_MEMORY;
    }
    return wMoveGRlvntDataToOtherFolder(szFldrSvrID, ulFldrID, lpItems, ulCount, lppMoved, lpulMovedCnt);
  });
  // Each variable was committed or rolled back by the move itself.
  return frame.CloseSessions();
}
