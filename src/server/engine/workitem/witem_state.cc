// The guard every completion, re-opening and forward runs first: the work
// item's row is locked for the rest of the transaction, read with its
// activity's Type, TransType and RBackOpt, and refused by its state letter
// or by a check-out held by another member. And whether a work item is
// there at all, by the not-found code of what is missing.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/workitem/witem_util.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace qzeng::witem {

// A result of 0 lets the caller go on, so an unknown letter is accepted, not refused.
std::uint32_t WitemStateRefusal(char bState) {
  switch (bState) {
    case QZ_WITEM_COMPLETED:
    case QZ_WITEM_FORWARDED:
    case QZ_WITEM_RECALLED:
    case QZ_WITEM_REJECTED:
      return QZ_ERROR_ALREADY_PROCESS_WITEM;
    case QZ_WITEM_ABORTED:
      return QZ_ERROR_ABORTED_WITEM;
    case QZ_WITEM_TERMINATED:
      return QZ_ERROR_TERMINATED_WITEM;
    case QZ_WITEM_SUSPENDED:
      return QZ_ERROR_SUSPENDED_WITEM;
    case QZ_WITEM_DEAD:
      return QZ_ERROR_DEAD_WITEM;
    case '*':
    case '+':
    case '-':
      return QZ_ERROR_INVALID_WITEMSEQ;
    default:
      // The range starts at '1': '5' gives the invalid-sequence code, while '0' falls outside it
      // and gives 0 like an open letter.
      return bState >= '1' && bState <= '9' ? static_cast<std::uint32_t>(QZ_ERROR_INVALID_WITEMSEQ) : 0u;
  }
}

}  // namespace qzeng::witem

namespace {

// Expects a non-zero result of WitemStateRefusal. Five of its six codes have their own case, which
// leaves the terminated code for the default; a new refusal code needs a case here or it is logged
// as "a terminated".
const char* Kind(std::uint32_t rc) {
  switch (rc) {
    case QZ_ERROR_INVALID_WITEMSEQ:
      return "a deleted";
    case QZ_ERROR_ABORTED_WITEM:
      return "an aborted";
    case QZ_ERROR_ALREADY_PROCESS_WITEM:
      return "an already processed (C, W, L or J)";
    case QZ_ERROR_DEAD_WITEM:
      return "a dead";
    case QZ_ERROR_SUSPENDED_WITEM:
      return "a suspended";
    default:
      return "a terminated";
  }
}

}  // namespace

// The second parameter is unnamed and has no effect. A result of 0 means the item may be acted on,
// and each refusal is logged before its code is returned.
std::uint32_t CQZEng::wCheckWitemState(ULONG ulProcID, ULONG, ULONG ulWitemSeq, CEData* lpcEDataWitemRet) {
  const char* const fn = "wCheckWitemState()";
  const std::string key = Params({GetSvrID(), CN2S(ulProcID).GetStr(), CN2S(ulWitemSeq).GetStr()});
  // The lock comes before the read, so the state and holder tested below cannot be changed by
  // another transaction between this check and the caller's own update.
  std::uint32_t rc = Exec(this, qzq::QUERY_ENG_LOCK_WITEM, key, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "Exec(401756) = %d\n", static_cast<int>(rc));
    return rc;
  }
  CEData own(this, "Witem");
  // With a record set from the caller, the row read here stays available to it, positioned on the
  // first record, even when the state is then refused. With null, a local one serves for the check
  // alone.
  CEData* witem = lpcEDataWitemRet != nullptr ? lpcEDataWitemRet : &own;
  rc = witem->GetRecord(qzq::QUERY_ENG_GET_WITEM_FOR_CHECK, GetSvrID(), CN2S(ulProcID).GetStr(),
                        CN2S(ulWitemSeq).GetStr(), nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "CEData::GetRecord(401703) = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The lock call reports no error for a missing row that this method could rely on, so absence is
  // decided here by the empty result.
  if (Rows(witem) == 0 || witem->MoveToPos(0) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulWitemSeq => [%lu]\n", ulWitemSeq);
    return QZ_ERROR_INVALID_WITEMSEQ;
  }
  const char state = Ch(witem, "State");
  const std::string holder = Str(witem, "CheckOutUsr");
  rc = qzeng::witem::WitemStateRefusal(state);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID,
           "%s, User [%s] cannot perform an action on %s work item {procid=%lu, witemseq=%d, state=%c}, error = %d\n",
           fn, GetRealUsrLoginID(), Kind(rc), ulProcID, static_cast<int>(ulWitemSeq), state, static_cast<int>(rc));
    // Only a suspended item can be helped by resuming the process, so it gets its own advice; for
    // the other refusals the user's list is out of date.
    if (state == QZ_WITEM_SUSPENDED) {
      xERREX(__FILE__, __LINE__, ulProcID, "%s, Recommended action: Ask administrator to resume process %d and try it again.\n",
             fn, static_cast<int>(ulProcID));
    } else {
      xERREX(__FILE__, __LINE__, ulProcID,
             "%s, Recommended action: Have the user refresh the screen to get active work items.\n", fn);
    }
    return rc;
  }
  // An empty holder means no check-out. Otherwise at most ten characters are compared, so the
  // member who holds the item passes and a different id is refused.
  if (!holder.empty() && std::strncmp(holder.c_str(), GetUsrID(), 10) != 0) {
    VY_WPRTCP who{};
    // The lookup takes the type and member id from this structure, so both are filled in first; it
    // supplies the name for the log line. If it fails, its own code is returned, and the action is
    // refused either way.
    who.bType = 'U';
    std::snprintf(who.szMemberID, sizeof who.szMemberID, "%.10s", holder.c_str());
    if ((rc = wGetPrtcpInfo(&who)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wGetPrtcpInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    xERREX(__FILE__, __LINE__, ulProcID, "QZ_ERROR_ALREADY_CHECKOUT => UsrID[%s], Name[%s]\n", who.szMemberID,
           who.szName);
    return QZ_ERROR_ALREADY_CHECKOUT;
  }
  return 0;
}

// The process is looked up first, so a wrong process id is reported as such and not as a missing
// work item. No lock is taken and the state is not tested: a completed item still counts as
// present.
std::uint32_t CQZEng::wCheckWitemExists(ULONG ulProcID, ULONG ulWitemSeq) {
  CEData* proc = nullptr;
  std::uint32_t rc = wGetProcRS(ulProcID, &proc);
  // This code is split off to log the id that was not found; other failures go through the common
  // logging call.
  if (rc == QZ_ERROR_INVALID_MSGID) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulProcID => [%lu]\n", ulProcID);
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(rc), "QZ_ERROR_INVALID_MSGID");
    return rc;
  }
  if (rc != 0) return qzeng::Logged(ulProcID, "wGetProcRS", rc);
  CEData witem(this, "Witem");
  rc = witem.GetRecord(qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, GetSvrID(), CN2S(ulProcID).GetStr(),
                       CN2S(ulWitemSeq).GetStr(), nullptr);
  if (rc != 0) return qzeng::Logged(ulProcID, "CEData::GetRecord(401700)", rc);
  if (Rows(&witem) == 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulWitemSeq => [%lu]\n", ulWitemSeq);
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", QZ_ERROR_INVALID_WITEMSEQ, "QZ_ERROR_INVALID_WITEMSEQ");
    return QZ_ERROR_INVALID_WITEMSEQ;
  }
  return 0;
}
