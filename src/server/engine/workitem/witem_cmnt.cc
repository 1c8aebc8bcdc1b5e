// Comments of a process: a Cmnt record set whose rows carry their edit
// status (added, changed, deleted) applied to the table. New comments
// (number below 100) get numbers of the process's counter, their work
// item, author and time; every change writes a 'C' audit event with a
// description of the text; every row is written under the call's server
// and process ids, so no row reaches another process.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_result.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/workitem/witem_util.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace qzeng::witem {

std::string CommentDescription(char bKind, const std::string& before, const std::string& after) {
  auto cut = [](const std::string& s, std::size_t limit) { return s.size() > limit ? s.substr(0, limit) + "..." : s; };
  auto orNull = [](const std::string& s) { return s.empty() ? std::string("NULL") : s; };
  if (bKind == 'M') return "[" + orNull(cut(before, 117)) + "] >> [" + orNull(cut(after, 117)) + "]";
  return "[" + cut(after, 240) + "]";
}

std::uint32_t ForceRowKey(CEData* lpcEData, const std::vector<std::pair<const char*, std::string>>& keys) {
  CDRecordSet* rs = lpcEData->GetDRecordSet();
  if (rs == nullptr) return QZ_DB_NO_RECORD;
  std::uint32_t rc = 0;
  for (const auto& [field, value] : keys) {
    if (rc == 0) rc = lpcEData->ModRecordByCurPos(0, field, value.c_str(), nullptr);
  }
  // The row is written back by these keys, never by those the file put on
  // it.
  if (VY_RESULT_STRUCT* h = rs->GetResultHandle(); rc == 0 && h != nullptr) h->mStoredRows.erase(h->ulCurrentRecordNo);
  return rc;
}

}  // namespace qzeng::witem

namespace {

using qzeng::Logged;

}  // namespace

std::uint32_t CQZEng::wCommentManage(ULONG ulProcID, ULONG ulWitemSeq, CEData* lpcEDataCmnt) {
  QZENG_TRACE(ulProcID, "Now engine is saving user comments for process id (%d), WorkitemSeqNo (%d)\n",
              static_cast<int>(ulProcID), static_cast<int>(ulWitemSeq));
  if (lpcEDataCmnt == nullptr || lpcEDataCmnt->GetDRecordSet() == nullptr) return 0;
  CDRecordSet* rs = lpcEDataCmnt->GetDRecordSet();
  const CN2S proc(ulProcID), witem(ulWitemSeq);
  const ULONG n = Rows(lpcEDataCmnt);
  ULONG fresh = 0;
  for (ULONG i = 0; i < n; ++i) {
    if (lpcEDataCmnt->MoveToPos(i) == 0 && rs->GetCurrentStatus() != qgEditDelete &&
        Num(lpcEDataCmnt, "CmntSeq") < 100) {
      ++fresh;
    }
  }
  std::uint32_t rc = 0;
  ULONG next = 0;
  if (fresh > 0) {
    QZENG_TRACE(ulProcID,
                "For user comments (process id (%d), WorkitemSeqNo (%d)), witem, Engine is now trying to allocate id "
                "for newly added comment(s).\n",
                static_cast<int>(ulProcID), static_cast<int>(ulWitemSeq));
    if ((rc = wGetNewIDByOtherConn(&next, proc.GetStr(), fresh, 0)) != 0) return Logged(ulProcID, "wGetNewIDByOtherConn", rc);
  }
  CEData stored(this, "Cmnt");
  bool storedRead = false, othersAllowed = false;
  for (ULONG i = 0; i < n; ++i) {
    if ((rc = lpcEDataCmnt->MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos", rc);
    const QgEditModeEnum status = rs->GetCurrentStatus();
    char getType = Ch(lpcEDataCmnt, "GetType");
    const ULONG carried = Num(lpcEDataCmnt, "CmntSeq");
    // Every row goes to this process of this server, whatever the file
    // said: a changed or deleted row too, so no row of another process is
    // reached.
    if (status != qgEditNone && status != qgEditSkip &&
        (rc = qzeng::witem::ForceRowKey(lpcEDataCmnt, {{"SvrID", GetSvrID()}, {"ProcID", proc.GetStr()}})) != 0) {
      return Logged(ulProcID, "ForceRowKey(Cmnt)", rc);
    }
    if (status != qgEditDelete && carried < 100) {
      rc = lpcEDataCmnt->ModRecordByCurPos(0, "CmntSeq", CN2S(next++).GetStr(), "WitemSeq", witem.GetStr(), nullptr);
      // A new comment without an origin letter is the caller's own: it is
      // stored as one ("C"), with its author and time, never without them.
      if (rc == 0 && getType == '\0') {
        getType = 'C';
        rc = lpcEDataCmnt->ModRecordByCurPos(0, "GetType", "C", nullptr);
      }
      if (rc == 0 && getType == 'C') {
        rc = lpcEDataCmnt->ModRecordByCurPos(0, "CreationDTime", GetSvrTime(), "Creator", GetUsrID(), nullptr);
      } else if (rc == 0 && GetIsMulti() != 0) {
        rc = lpcEDataCmnt->ModRecordByCurPos(0, "CreationDTime", GetSvrTime(), "Creator", "0000000000", nullptr);
      }
      if (rc != 0) return Logged(ulProcID, "CEData::ModRecordByCurPos(Cmnt)", rc);
    }
    if (status == qgEditNone || status == qgEditSkip) continue;
    char kind = 'I';
    std::string before;
    if (status == qgEditUpdate || status == qgEditDelete) {
      kind = status == qgEditUpdate ? 'M' : 'X';
      if (!storedRead) {
        storedRead = true;
        if (stored.GetRecord(qzq::QUERY_ENG_GET_CMNT_OF_PROC, GetSvrID(), proc.GetStr(), nullptr) != 0) stored.uFree();
      }
      std::string creator;
      if (stored.GetDRecordSet() != nullptr &&
          stored.SearchRecord("CmntSeq", CN2S(carried).GetStr(), nullptr) == 0) {
        before = Str(&stored, "Contents");
        creator = Str(&stored, "Creator");
      }
      // Another member's comment changes only with the modify right.
      if (!creator.empty() && creator.compare(0, 10, GetUsrID()) != 0 && !othersAllowed) {
        if ((rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY)) != 0) {
          return Logged(ulProcID, "wCheckUserAuthInst", rc);
        }
        othersAllowed = true;
      }
    }
    const std::string desc = qzeng::witem::CommentDescription(kind, before, Str(lpcEDataCmnt, "Contents"));
    QZENG_TRACE(ulProcID, "Now engine is saving user comment [%s] for process id (%d), WorkitemSeqNo (%d)\n",
                desc.c_str(), static_cast<int>(ulProcID), static_cast<int>(ulWitemSeq));
    if ((rc = wAddEvent('C', kind, GetUsrID(), ulProcID, carried, ulWitemSeq, 0, 0, nullptr, desc.c_str())) != 0) {
      return Logged(ulProcID, "wAddEvent", rc);
    }
  }
  if ((rc = lpcEDataCmnt->DBSync(1)) != 0) return Logged(ulProcID, "CEData::DBSync(Cmnt)", rc);
  QZENG_TRACE(ulProcID, "Now engine finished updating user comments for process id (%d), WorkitemSeqNo (%d)\n",
              static_cast<int>(ulProcID), static_cast<int>(ulWitemSeq));
  return 0;
}

std::uint32_t CQZEng::ModifyComment(ULONG ulProcID, ULONG ulWitemSeq, const char* szRSCmntFile) {
  QZENG_TRACE(ulProcID, "ModifyComment() START\n");
  std::uint32_t rc = Start(1, 1, 1);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "CEMisc::Start() = %d\n", static_cast<int>(rc));
  } else if ((rc = SetEffectUserInfo()) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "CEMisc::SetEffectUserInfo() = %d\n", static_cast<int>(rc));
  } else if ((rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "wCheckUserAuthInst() = %d\n", static_cast<int>(rc));
  } else {
    CEData cmnt(this, "Cmnt");
    if ((rc = cmnt.OpenRSFile(szRSCmntFile != nullptr ? szRSCmntFile : "")) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "CEData::OpenRSFile() = %d\n", static_cast<int>(rc));
    } else if ((rc = wCommentManage(ulProcID, ulWitemSeq, &cmnt)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wCommentManage() = %d\n", static_cast<int>(rc));
    }
  }
  rc = End(rc, 1, 1, -1);
  QZENG_TRACE(ulProcID, "ModifyComment() = %d END\n", static_cast<int>(rc));
  return rc;
}
