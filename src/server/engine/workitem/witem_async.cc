// Asynchronous completion: the work item gets its asynchronous-completion
// mark and the request is queued for the queue executor, as a 96162 queue
// file or as a row of the work-item queue table; mark and queue entry
// commit together.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/core/queue_items.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/workitem/witem_util.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"
#include "server/support/queue_file.h"
#include "server/support/queue_wake.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

// Marks a work item as completing asynchronously and hands the request to a queue.
// AsyncCompleteWitem writes a queue file through CompletionItems; AsyncCompleteWitemQDB stores the
// text built by CompletionRow. Both keep one order: text check, Start, BeginTrans, user
// information, optional completer check, wAsyncCompleteWitem, queue entry, End. A step runs just
// while rc is 0, and End receives that rc, so a failed queue entry also undoes the mark. The order
// of values is a contract with the reader of the queue, so a change to it must be made on both
// sides.
constexpr ULONG kQueueCmplt = 96162;
constexpr int kWriteCode = 96161;

// Character 11 separates the values of a queued row: a text that holds it
// (other than the statement list, carried by its length) is refused.
std::uint32_t CheckTexts(const VY_WITEMCMPLT& r, const char* szOrgSvrID, const char* szClientIP) {
  // Both commands call this before Start, so a refused text opens no transaction and leaves no
  // mark. The queue-file command applies the same test although it writes its items one by one, so
  // a request gets the same answer either way.
  return qzeng::CheckNoSeparator({szOrgSvrID, szClientIP, r.szRSWitemAppFile, r.szRSAttachFile, r.szSubProcFile,
                                  r.szRepSignFile, r.szRSCmntFile, r.szRSRlvntDataFile, r.szQID},
                                 r.ulProcID);
}

// The items of the 96162 queue file of a request, in their order. The
// session key's slot never holds the key (qzeng::QueuedSessionSlot).
void CompletionItems(const VY_WITEMCMPLT& r, const char* szClientIP, const char* szSvrTime, const char* szSessionInfo,
                     const char* szUsrID, const char* szSvrID, qzeng::CQueueItems* out) {
  // The first ten items, up to the completion mode, are fixed. A null client address is written as
  // an empty item, since leaving it out would shift what follows.
  out->String(szClientIP != nullptr ? szClientIP : "");
  out->String(szSvrTime);
  out->String(qzeng::QueuedSessionSlot(szSessionInfo));
  out->String(szUsrID);
  out->String(szSvrID);
  out->Number(r.ulProcID);
  out->Number(r.ulActSeq);
  out->Number(r.ulWitemSeq);
  out->Number(r.ulResponse);
  out->Number(r.ulCmpltMode);
  // Writes a flag and, if it is 1, the record-set file, the count and an id and file per entry.
  // Two attachments give seven items: 1, the record-set file, 2 and two pairs. Without a
  // record-set file the single item 0 is written and the count is ignored.
  auto withFiles = [&](const char* rsFile, ULONG count, const VY_WFILE* files) {
    out->Number(rsFile[0] != '\0' ? 1 : 0);
    if (rsFile[0] == '\0') return;
    out->File(rsFile);
    out->Number(count);
    for (ULONG i = 0; i < count; ++i) {
      out->Number(files[i].ulFileID);
      out->File(files[i].szFileName);
    }
  };
  // The flag tells the reader whether a file item follows.
  auto single = [&](const char* file) {
    out->Number(file[0] != '\0' ? 1 : 0);
    if (file[0] != '\0') out->File(file);
  };
  withFiles(r.szRSWitemAppFile, r.ulWitemAppFileCnt, r.lpWitemAppFile);
  withFiles(r.szRSAttachFile, r.ulAttachFileCnt, r.lpAttachFile);
  single(r.szSubProcFile);
  single(r.szRepSignFile);
  single(r.szRSCmntFile);
  const std::string sql = r.szExecSql != nullptr ? r.szExecSql : "";
  // The length doubles as the flag: 0 means that no statement item follows. It counts bytes, not
  // characters.
  out->Number(static_cast<ULONG>(sql.size()));
  if (!sql.empty()) out->String(sql);
  out->Number(r.szRSRlvntDataFile[0] != '\0' ? 1 : 0);
  if (r.szRSRlvntDataFile[0] != '\0') {
    out->File(r.szRSRlvntDataFile);
    out->Number(r.ulWFileNameCnt);
    // These entries carry no id, so withFiles does not fit them.
    for (ULONG i = 0; i < r.ulWFileNameCnt; ++i) out->File(r.lpWFileName[i].szFileName);
  }
}

}  // namespace

// Sets the mark by one update and judges it by the number of changed rows. It begins and commits
// nothing itself, so it must run inside the caller's transaction, where both the version change
// and the mark can still be undone.
std::uint32_t CQZEng::wAsyncCompleteWitem(VY_WITEMCMPLT* lpWitemCmplt) {
  const ULONG procID = lpWitemCmplt->ulProcID;
  UWORD modify = 0;
  uGetCheckUseModifyProcFlag(&modify);
  std::uint32_t rc = 0;
  if (modify != 0) {
    if ((rc = wIncrementProcVer(procID)) != 0) return Logged(procID, "wIncrementProcVer", rc);
  } else {
    QZENG_TRACE(procID, "USE_PROCESS_MODIFY option is false in server.ini\n");
  }
  ULONG changed = 0;
  rc = Exec(this, qzq::QUERY_ENG_SET_WITEM_ONASYNC,
            Params({GetSvrID(), CN2S(procID).GetStr(), CN2S(lpWitemCmplt->ulActSeq).GetStr(),
                    CN2S(lpWitemCmplt->ulWitemSeq).GetStr()}),
            &changed);
  if (rc != 0) return Logged(procID, "Exec(401722)", rc);
  // No changed row is not a database error, so rc is still 0 here and the reason has to be found
  // separately.
  if (changed == 0) {
    xERREX(__FILE__, __LINE__, procID, "ProcID=%d, ActSeq=%d, WitemSeq=%d\n", static_cast<int>(procID),
           static_cast<int>(lpWitemCmplt->ulActSeq), static_cast<int>(lpWitemCmplt->ulWitemSeq));
    // No row changed: an item that is not there (nor its instance) is not
    // one that is being completed or done.
    rc = wCheckWitemExists(procID, lpWitemCmplt->ulWitemSeq);
    // The code of the existence check goes first. If the item exists, its state kept the update
    // from matching, and the caller learns that it is already processed.
    return rc != 0 ? rc : static_cast<std::uint32_t>(QZ_ERROR_ALREADY_PROCESS_WITEM);
  }
  return 0;
}

// The queue file lies outside the database transaction, so this command keeps the two together by
// hand: the file is finished while the mark can still be rolled back, and removed if End reports a
// failure.
std::uint32_t CQZEng::AsyncCompleteWitem(const char* szOrgSvrID, const char* szClientIP, ULONG ulPriority,
                                         ULONG ulCheckAuthFlag, VY_WITEMCMPLT* lpWitemCmplt) {
  if (lpWitemCmplt == nullptr) return QZ_ERROR_INVALID_PARAM;
  VY_WITEMCMPLT& r = *lpWitemCmplt;
  const ULONG procID = r.ulProcID;
  if (std::uint32_t rc = CheckTexts(r, szOrgSvrID, szClientIP); rc != 0) return rc;
  qzeng::witem::PerfLines perf(kWriteCode);
  CQueue queue;
  // Turns true after CreateQueue succeeds, so the cleanup at the end does not delete a queue that
  // was not made.
  bool created = false;
  std::uint32_t rc = Start(0, 1, 0);
  if (rc == 0) rc = BeginTrans(0, 0);
  if (rc == 0 && (rc = SetEffectUserInfo()) != 0) Logged(procID, "CEMisc::SetEffectUserInfo", rc);
  // Runs before the mark is set, and just for the flag value 1.
  if (rc == 0 && ulCheckAuthFlag == 1 && (rc = qzeng::witem::CheckCompleter(this, procID, r.ulWitemSeq)) != 0) {
    Logged(procID, "CheckCompleter", rc);
  }
  if (rc == 0) rc = wAsyncCompleteWitem(lpWitemCmplt);
  if (rc == 0) {
    if ((rc = queue.CreateQueue(kQueueCmplt, procID, 1, szOrgSvrID, ulPriority)) != 0) {
      Logged(procID, "CQueue::CreateQueue", rc);
    } else {
      created = true;
      qzeng::CQueueItems items;
      CompletionItems(r, szClientIP, GetSvrTime(), GetSessionInfo(), GetUsrID(), GetSvrID(), &items);
      if ((rc = items.WriteTo(&queue)) != 0) Logged(procID, "CQueue::Enqueue", rc);
    }
  }
  // Closing comes before End, so that a failed close still makes End roll the mark back.
  if (rc == 0 && (rc = queue.CloseQueue()) != 0) Logged(procID, "CQueue::CloseQueue", rc);
  if (rc == 0) perf.Line("Write to queue");
  // End runs even after a failed Start, and its result is what the caller gets. The extra log line
  // covers a failure of End itself, when no earlier step has logged one.
  const std::uint32_t end = End(rc, 1, 1, -1);
  if (end != 0 && rc == 0) xERREX(__FILE__, __LINE__, procID, "CEMisc::End() END = %d\n", static_cast<int>(end));
  // A rollback does not reach a file. Left behind, the entry would ask the executor to complete an
  // item whose mark was undone.
  if (end != 0 && created) queue.DeleteQueue();
  return end;
}

// Takes the same steps as AsyncCompleteWitem, with a table row in place of the file. The row
// belongs to the transaction, so a rollback removes it and no cleanup is needed. The unnamed
// parameter stands where the other command takes its priority; the row has no place for one.
std::uint32_t CQZEng::AsyncCompleteWitemQDB(const char* szOrgSvrID, const char* szClientIP, ULONG,
                                            ULONG ulCheckAuthFlag, VY_WITEMCMPLT* lpWitemCmplt) {
  if (lpWitemCmplt == nullptr) return QZ_ERROR_INVALID_PARAM;
  VY_WITEMCMPLT& r = *lpWitemCmplt;
  const ULONG procID = r.ulProcID;
  if (std::uint32_t rc = CheckTexts(r, szOrgSvrID, szClientIP); rc != 0) return rc;
  qzeng::witem::PerfLines perf(kWriteCode);
  std::uint32_t rc = Start(0, 1, 0);
  if (rc == 0) rc = BeginTrans(0, 0);
  if (rc == 0 && (rc = SetEffectUserInfo()) != 0) Logged(procID, "CEMisc::SetEffectUserInfo", rc);
  if (rc == 0 && ulCheckAuthFlag == 1 && (rc = qzeng::witem::CheckCompleter(this, procID, r.ulWitemSeq)) != 0) {
    Logged(procID, "CheckCompleter", rc);
  }
  if (rc == 0) rc = wAsyncCompleteWitem(lpWitemCmplt);
  if (rc == 0) {
    const std::string row = qzeng::witem::CompletionRow(r, szClientIP, GetSvrTime(), GetSessionInfo(), GetUsrID(),
                                                       GetSvrID());
    if ((rc = wAddQueueWitem(row.c_str())) != 0) Logged(procID, "wAddQueueWitem", rc);
  }
  if (rc == 0) perf.Line("Write to queue");
  const std::uint32_t end = End(rc, 1, 1, -1);
  if (end != 0 && rc == 0) xERREX(__FILE__, __LINE__, procID, "CEMisc::End() END = %d\n", static_cast<int>(end));
  // The row is committed: the queue executor of this host reads it now.
  if (end == 0) qzqueue::WakeTableReader(GetSvrID(), 1);
  return end;
}

namespace qzeng::witem {

// Joins 23 values in the fixed order of the array. An empty value keeps its place, so a reader can
// count its way through the separators. The single files are not listed: the row carries their
// counts and the record-set files.
std::string CompletionRow(const VY_WITEMCMPLT& r, const char* szClientIP, const char* szSvrTime,
                          const char* szSessionInfo, const char* szUsrID, const char* szSvrID) {
  auto num = [](ULONG v) { return std::to_string(v); };
  // A null statement becomes an empty text of length 0. The length stands right before the text,
  // because the text may hold the separator itself: the reader must take that many bytes instead
  // of looking for the next separator.
  const std::string sql = r.szExecSql != nullptr ? r.szExecSql : "";
  const std::string values[] = {r.szQID,
                                num(r.ulQueueSeq),
                                szClientIP != nullptr ? szClientIP : "",
                                szSvrTime,
                                qzeng::QueuedSessionSlot(szSessionInfo),
                                szUsrID,
                                szSvrID,
                                num(r.ulProcID),
                                num(r.ulActSeq),
                                num(r.ulWitemSeq),
                                num(r.ulResponse),
                                num(r.ulCmpltMode),
                                num(r.ulWitemAppFileCnt),
                                r.szRSWitemAppFile,
                                num(r.ulAttachFileCnt),
                                r.szRSAttachFile,
                                r.szSubProcFile,
                                r.szRepSignFile,
                                r.szRSCmntFile,
                                num(static_cast<ULONG>(sql.size())),
                                sql,
                                num(r.ulWFileNameCnt),
                                r.szRSRlvntDataFile};
  std::string row;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // No separator is added after the last value, but when that value is empty the row ends with
    // the separator before it.
    if (i > 0) row += '\v';
    row += values[i];
  }
  return row;
}

}  // namespace qzeng::witem
