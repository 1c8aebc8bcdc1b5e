// Queued creation and start requests: the 96103 and 96116 queue files and
// the 28-value row of the process queue table, replayed later as the
// acting user of the request.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/core/queue_items.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/wproc_ut.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"
#include "server/support/queue_file.h"
#include "server/support/queue_wake.h"

namespace qzeng::instance {
namespace {

using qzeng::CQueueItems;
using qzeng::CheckNoSeparator;
using qzeng::QueuedSessionSlot;

// Queue commands of the replay.
constexpr ULONG kQueueCreate = 96103;
constexpr ULONG kQueueStart = 96116;

// These texts are joined with other values into one record, so a separator inside one would shift
// the values after it: in the table row, an extra '\v' in szProcName would push bUrgent from place
// 12 to place 13. d is read without a test, so callers rule out null first.
std::uint32_t CheckInstTexts(const VY_INSTDATA* d, const char* szOrgSvrID, const char* szClientIP) {
  return CheckNoSeparator({szOrgSvrID, szClientIP, d->szDefSvrID, d->szProcName, d->szParentSvrID, d->szCreator,
                           d->szDesc, d->szCustomID, d->szStartActName, d->szRSAttachFile, d->szRSRlvntDataFile,
                           d->szQID},
                          0);
}


}  // namespace
}  // namespace qzeng::instance

using namespace qzeng::instance;

// Works in three stages: the texts are checked before any session is opened, the request is
// checked inside a frame that closes with its block, and only then is the queue file written.
std::uint32_t CQZEng::AsyncCreateInstance(const char* szOrgSvrID, const char* szClientIP, VY_INSTDATA* lpInstData) {
  if (lpInstData == nullptr) return QZ_ERROR_INVALID_PARAM;
  if (std::uint32_t rc = CheckInstTexts(lpInstData, szOrgSvrID, szClientIP); rc != 0) return rc;
  {
    // There is no LoginAs step, so the checks, and the user id queued below, concern the session's
    // own member.
    CCallFrame frame(this, "AsyncCreateInstance", 0, 1, 0);
    // What the replay would refuse is refused now, while the client waits
    // for the answer: the replay's refusals reach only the queue's error
    // records.
    CheckCreationRequest(frame, this, *lpInstData);
    // The result is taken from End and not from the check, so that an error in closing also keeps
    // the request out of the queue.
    if (const std::uint32_t rc = frame.End(); rc != 0) {
      xERR(__FILE__, __LINE__, "AsyncCreateInstance(szOrgSvrID = '%s', szClientIP = '%s') = %d\n",
           szOrgSvrID != nullptr ? szOrgSvrID : "", szClientIP != nullptr ? szClientIP : "", static_cast<int>(rc));
      return rc;
    }
  }
  const VY_INSTDATA& d = *lpInstData;
  CQueueItems w;
  // The items carry no names, so their order is the format and the replay has to read them in the
  // same order. Flags go through unsigned char: 'T' is passed as 84, and a byte above 127 does not
  // turn negative.
  w.String(szClientIP)
      .String(GetSvrTime())
      .String(QueuedSessionSlot(GetSessionInfo()))
      .String(GetUsrID())
      .String(GetSvrID())
      .String(d.szDefSvrID)
      .Number(d.ulDefOrgProcDefID)
      .String(d.szProcName)
      .Number(static_cast<unsigned char>(d.bUrgent))
      .Number(static_cast<unsigned char>(d.bPasswdFlag))
      .String(d.szParentSvrID)
      .Number(d.ulParentProcID)
      .Number(d.ulParentActSeq)
      .Number(static_cast<unsigned char>(d.bParentActType))
      .Number(d.ulInstFldrID)
      .Number(d.ulArchiveFldrID)
      .String(d.szCreator)
      .String(d.szDesc)
      .String(d.szCustomID)
      .String(d.szStartActName)
      .Number(d.ulSendWitemToClient);
  // The marker tells the reader whether an attachment block follows. It depends on the file name
  // alone, so with an empty name the count is not written either. Two attachments give seven
  // items: 1, the file, 2, then an id and a file for each.
  const bool attach = d.szRSAttachFile[0] != '\0';
  w.Number(attach ? 1 : 0);
  if (attach) {
    w.File(d.szRSAttachFile).Number(d.ulAttachFileCnt);
    for (ULONG i = 0; d.lpAttachFile != nullptr && i < d.ulAttachFileCnt; ++i) {
      w.Number(d.lpAttachFile[i].ulFileID).File(d.lpAttachFile[i].szFileName);
    }
  }
  // Same layout as the attachments but without ids: three files give six items, namely 1, the
  // file, 3 and the three names.
  const bool vars = d.szRSRlvntDataFile[0] != '\0';
  w.Number(vars ? 1 : 0);
  if (vars) {
    w.File(d.szRSRlvntDataFile).Number(d.ulWFileNameCnt);
    for (ULONG i = 0; d.lpWFileName != nullptr && i < d.ulWFileNameCnt; ++i) w.File(d.lpWFileName[i].szFileName);
  }
  // The frame is already closed, so a failure to write is returned as it is and has no database
  // work to roll back.
  return w.Write(kQueueCreate, d.ulDefOrgProcDefID, szOrgSvrID);
}

// Unlike the file variant, the checks and the insert share one frame, so a refused request skips
// the insert and a failed insert is rolled back by End. The row holds the two counts with
// szRSAttachFile and szRSRlvntDataFile, not the entries of lpAttachFile and lpWFileName.
std::uint32_t CQZEng::AsyncCreateInstanceQDB(const char* szOrgSvrID, const char* szClientIP,
                                             VY_INSTDATA* lpInstData) {
  if (lpInstData == nullptr) return QZ_ERROR_INVALID_PARAM;
  if (std::uint32_t rc = CheckInstTexts(lpInstData, szOrgSvrID, szClientIP); rc != 0) return rc;
  CCallFrame frame(this, "AsyncCreateInstanceQDB", 0, 1, 0);
  CheckCreationRequest(frame, this, *lpInstData);
  frame.Call("wAddQueueProcs", [&] {
    VY_INSTDATA& d = *lpInstData;
    // This changes the caller's structure, and the row always carries 0 here; the file variant
    // queues the value it was given.
    d.ulSendWitemToClient = 0;
    // Numbers are written as signed 32-bit values: 5 gives "5", and 4294967295 gives "-1".
    auto num = [](ULONG v) { return std::to_string(static_cast<long>(static_cast<std::int32_t>(v))); };
    // A flag left NUL is 'F', as the creation takes it.
    auto chr = [](char c) { return std::string(1, c != '\0' ? c : 'F'); };
    const std::string sep(1, '\v');
    // The position alone identifies a value, so adding, dropping or moving one changes the row
    // format for whoever reads it. Null pointers become empty texts, since a std::string must not
    // be built from null, and an unset parent type is written as '?' instead of the 'F' used for
    // the other flags.
    const std::string values[] = {d.szQID,
                                  num(d.ulQueueSeq),
                                  szOrgSvrID != nullptr ? szOrgSvrID : "",
                                  szClientIP != nullptr ? szClientIP : "",
                                  GetSvrTime(),
                                  QueuedSessionSlot(GetSessionInfo()),
                                  GetUsrID(),
                                  GetSvrID(),
                                  d.szDefSvrID,
                                  num(d.ulDefOrgProcDefID),
                                  d.szProcName,
                                  chr(d.bUrgent),
                                  chr(d.bPasswdFlag),
                                  d.szParentSvrID,
                                  num(d.ulParentProcID),
                                  num(d.ulParentActSeq),
                                  chr(d.bParentActType != '\0' ? d.bParentActType : '?'),
                                  num(d.ulInstFldrID),
                                  num(d.ulArchiveFldrID),
                                  d.szCreator,
                                  d.szDesc,
                                  d.szCustomID,
                                  num(d.ulSendWitemToClient),
                                  num(d.ulAttachFileCnt),
                                  d.szRSAttachFile,
                                  num(d.ulWFileNameCnt),
                                  d.szRSRlvntDataFile,
                                  d.szStartActName};
    std::string row;
    // Separators stand between values only, 27 for the 28 values, and an empty value still keeps
    // its place.
    for (std::size_t i = 0; i < std::size(values); ++i) {
      if (i > 0) row += sep;
      row += values[i];
    }
    return wAddQueueProcs(row.c_str());
  });
  const std::uint32_t rc = frame.End();
  // The row is committed: the queue executor of this host reads it now.
  if (rc == 0) qzqueue::WakeTableReader(GetSvrID(), 0);
  return rc;
}

// szIDStr is a process id when bIDType is 'P' and a custom id otherwise. The number found here
// serves the rights check only; the queue gets szIDStr and bIDType as they came.
std::uint32_t CQZEng::AsyncStartInstance(const char* szOrgSvrID, const char* szClientIP, const char* szIDStr,
                                         char bIDType, const char* szStartActName, ULONG ulSendWitemToClient,
                                         ULONG ulSendRSType, const char* szRSInfo) {
  if (std::uint32_t rc = CheckNoSeparator({szOrgSvrID, szClientIP, szIDStr, szStartActName, szRSInfo}, 0); rc != 0) {
    return rc;
  }
  // Starting changes the instance: the modify right on its folder, as a
  // state change needs, before anything is queued.
  {
    CCallFrame frame(this, "AsyncStartInstance", 0, 1, 0);
    ULONG ulProcID = 0;
    frame.Call("FindProcID", [&] {
      if (bIDType == 'P') {
        // strtoul yields 0 for null, empty or non-numeric text, and 0 is refused as no process id.
        ulProcID = szIDStr != nullptr ? std::strtoul(szIDStr, nullptr, 10) : 0;
        return ulProcID != 0 ? 0u : static_cast<std::uint32_t>(QZ_ERROR_INVALID_MSGID);
      }
      CEData proc(this, "Procs");
      std::uint32_t rc = proc.GetRecord(qzq::QUERY_ENG_GET_PROCS_BY_CUSTOMID, szIDStr != nullptr ? szIDStr : "",
                                        nullptr);
      if (rc != 0) return rc;
      char* id = nullptr;
      // The tests run in this order because each relies on the one before: a record set, a row in
      // it, the move to it, then the field. Any of them failing means the instance was not found;
      // if several rows match, the first is used.
      if (proc.GetDRecordSet() == nullptr || proc.GetDRecordSet()->GetRecordCount() == 0 || proc.MoveToPos(0) != 0 ||
          proc.GetFData("ProcID", &id) != 0) {
        return static_cast<std::uint32_t>(QZ_ERROR_INVALID_MSGID);
      }
      ulProcID = std::strtoul(id != nullptr ? id : "0", nullptr, 10);
      // The field text was handed over as a buffer of its own, which is released once the number
      // is taken.
      VyFree(id);
      return 0u;
    });
    // Has to follow the lookup, which fills ulProcID; if that failed, this step is skipped and the
    // 0 is not checked. No folder is given, so the instance's own folder counts.
    frame.CheckInstRight(ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY);
    if (const std::uint32_t rc = frame.End(); rc != 0) return rc;
  }
  // For a custom id that does not begin with a number the reference is 0.
  const ULONG ref = szIDStr != nullptr ? std::strtoul(szIDStr, nullptr, 10) : 0;
  CQueueItems w;
  // As in the creation request, the order is the format; an id type of 'P' is passed as 80.
  w.String(szClientIP)
      .String(GetSvrTime())
      .String(QueuedSessionSlot(GetSessionInfo()))
      .String(GetUsrID())
      .String(GetSvrID())
      .String(szIDStr)
      .Number(static_cast<unsigned char>(bIDType))
      .String(szStartActName)
      .Number(ulSendWitemToClient)
      .Number(ulSendRSType)
      .String(szRSInfo);
  return w.Write(kQueueStart, ref, szOrgSvrID);
}
