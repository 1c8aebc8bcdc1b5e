// Participant editing: the participant rows of an activity of a running
// instance changed from a record set (by edit status, or replacing them
// all), the activity's completion and route-back options, new keys and
// sequences for added rows, and the script files of removed rows deleted
// once the change has committed. Also the member-id check.
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/participant/prtcp_util.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::participant;

namespace {

// Sequences of added rows start this far above the id reserved for them
// in update mode, away from the sequences a definition gives its rows.
constexpr ULONG kAddedSeqBase = 1000000;

// A failed call is logged unless its code only asks the caller to go on.
std::uint32_t Logged(ULONG procID, const char* call, std::uint32_t rc,
                     std::source_location at = std::source_location::current()) {
  return rc == QZ_ERROR_IGNORE_ERROR_CODE ? rc : qzeng::Logged(procID, call, rc, at);
}

std::string Params(const std::vector<std::string>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += '\x0b';
    out += v[i];
  }
  return out;
}

}  // namespace

std::uint32_t CQZEng::ModifyPrtcp(ULONG ulProcID, ULONG ulActSeq, const char* szRSPrtcpFile, UWORD uwResetFlag,
                                  ULONG ulCmpltOpt, ULONG ulRBackOpt, ULONG** lppPrtcpSeq, ULONG* lpPrtcpSeqCnt) {
  SetLogProcID(ulProcID);
  std::uint32_t rc = 0;
  try {
    if ((rc = Start(1, 1, 1)) != 0) return Logged(ulProcID, "Start", rc);
    rc = Logged(ulProcID, "wCheckUserAuthInst", wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY));
    if (rc == 0) {
      rc = Logged(ulProcID, "wModifyPrtcp", wModifyPrtcp(ulProcID, ulActSeq, szRSPrtcpFile, uwResetFlag, ulCmpltOpt,
                                                          ulRBackOpt, lppPrtcpSeq, lpPrtcpSeqCnt));
    }
  } catch (...) {
    xERREX(__FILE__, __LINE__, ulProcID, "ModifyPrtcp(): unhandled exception\n");
    rc = QZ_ERROR_ENG_EXCEPTION;
  }
  rc = End(rc, 1, 1, -1);
  if (rc != 0 && lppPrtcpSeq != nullptr && *lppPrtcpSeq != nullptr) {
    // Nothing was kept: no sequences to report.
    VyFree(*lppPrtcpSeq);
    *lppPrtcpSeq = nullptr;
  }
  return rc;
}

std::uint32_t CQZEng::wModifyPrtcp(ULONG ulProcID, ULONG ulActSeq, const char* szRSPrtcpFile, UWORD uwResetFlag,
                                   ULONG ulCmpltOpt, ULONG ulRBackOpt, ULONG** lppPrtcpSeq, ULONG* lpPrtcpSeqCnt) {
  CEData file(this, "Prtcp");
  const std::uint32_t rc = file.OpenRSFile(szRSPrtcpFile != nullptr ? szRSPrtcpFile : "");
  if (rc != 0) return Logged(ulProcID, "OpenRSFile", rc);
  return wModifyPrtcp(ulProcID, ulActSeq, &file, uwResetFlag, ulCmpltOpt, ulRBackOpt, lppPrtcpSeq, lpPrtcpSeqCnt);
}

std::uint32_t CQZEng::wModifyPrtcp(ULONG ulProcID, ULONG ulActSeq, CEData* lpcEDataPrtcp, UWORD uwResetFlag,
                                   ULONG ulCmpltOpt, ULONG ulRBackOpt, ULONG** lppPrtcpSeq, ULONG* lpPrtcpSeqCnt) {
  QZENG_TRACE(GetLogProcID(), "wModifyPrtcp() START\n");
  using qzeng::data::IsFieldDirty;
  using qzeng::data::RowStatus;
  std::uint32_t rc = wIsCheckedOutProc(ulProcID, 0);
  if (rc != 0) return Logged(ulProcID, "wIsCheckedOutProc", rc);
  const bool reset = uwResetFlag == 1;
  const std::string svr = GetSvrID(), proc = Dec(ulProcID), act = Dec(ulActSeq);
  const ULONG rows = Rows(lpcEDataPrtcp);

  // Rows to update or delete must be rows of this activity, found by the
  // keys they were read with; anything else would change another
  // activity's participants.
  for (ULONG i = 0; i < rows; ++i) {
    lpcEDataPrtcp->MoveToPos(i);
    const QgEditModeEnum status = RowStatus(lpcEDataPrtcp);
    if (status != qgEditUpdate && status != qgEditDelete) continue;
    const bool keysMoved = IsFieldDirty(lpcEDataPrtcp, "SvrID") || IsFieldDirty(lpcEDataPrtcp, "ProcID") ||
                           IsFieldDirty(lpcEDataPrtcp, "ActSeq") || IsFieldDirty(lpcEDataPrtcp, "PrtcpSeq");
    if (keysMoved || Field(lpcEDataPrtcp, "SvrID") != svr || Field(lpcEDataPrtcp, "ProcID") != proc ||
        Field(lpcEDataPrtcp, "ActSeq") != act) {
      xERREX(__FILE__, __LINE__, ulProcID, "Participant row %lu is not a row of activity %lu of this process: %d\n", i,
             ulActSeq, QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
  }

  // The activity's options.
  const char cmplt[2] = {static_cast<char>(ulCmpltOpt), '\0'};
  const char rback[2] = {static_cast<char>(ulRBackOpt), '\0'};
  if (ulCmpltOpt != 0 && ulRBackOpt != 0) {
    rc = wDBExecute(qzq::QUERY_ENG_SET_ACT_CMPLTOPT_RBACKOPT, Params({cmplt, rback, svr, proc, act}).c_str(), nullptr,
                    nullptr);
  } else if (ulCmpltOpt != 0) {
    rc = wDBExecute(qzq::QUERY_ENG_SET_ACT_CMPLTOPT, Params({cmplt, svr, proc, act}).c_str(), nullptr, nullptr);
  } else if (ulRBackOpt != 0) {
    rc = wDBExecute(qzq::QUERY_ENG_SET_ACT_RBACKOPT, Params({rback, svr, proc, act}).c_str(), nullptr, nullptr);
  }
  if (rc != 0) return Logged(ulProcID, "wDBExecute", rc);

  auto dropScript = [&](CEData* row) -> std::uint32_t {
    if (Field(row, "ExistScriptFile") != "T") return 0;
    char path[QZ_PATH_BUFFER_SIZE] = "";
    const std::uint32_t r = wGetFileNameByTypeAndVersion(ePrtcp_ScriptFile, ulProcID,
                                                         std::strtoul(Field(row, "MapID").c_str(), nullptr, 10), path);
    if (r != 0) return Logged(ulProcID, "wGetFileNameByTypeAndVersion", r);
    return Logged(ulProcID, "InsertDeleteFileName", InsertDeleteFileName(2, path));
  };

  // Reset: every stored row of the activity goes (its script file after
  // the commit).
  if (reset) {
    CEData stored(this, "Prtcp");
    rc = stored.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP_SCRIPT, svr.c_str(), proc.c_str(), act.c_str(), nullptr);
    if (rc != 0) return Logged(ulProcID, "GetRecord(QUERY_ENG_GET_ACT_PRTCP_SCRIPT)", rc);
    for (ULONG i = 0; i < Rows(&stored) && rc == 0; ++i) {
      stored.MoveToPos(i);
      rc = dropScript(&stored);
    }
    if (rc != 0) return rc;
    rc = wDBExecute(qzq::QUERY_ENG_DELETE_ACT_PRTCP, Params({svr, proc, act}).c_str(), nullptr, nullptr);
    if (rc != 0) return Logged(ulProcID, "wDBExecute(QUERY_ENG_DELETE_ACT_PRTCP)", rc);
  }

  ULONG added = 0, highest = 1;
  for (ULONG i = 0; i < rows && rc == 0; ++i) {
    lpcEDataPrtcp->MoveToPos(i);
    const QgEditModeEnum status = RowStatus(lpcEDataPrtcp);
    if (status == qgEditAdd) {
      ++added;
    } else if (reset) {
      const ULONG seq = std::strtoul(Field(lpcEDataPrtcp, "PrtcpSeq").c_str(), nullptr, 10);
      if (seq > highest) highest = seq;
    } else if (status == qgEditDelete) {
      rc = dropScript(lpcEDataPrtcp);
    }
  }
  if (rc != 0) return rc;

  ULONG* seqs = nullptr;
  if (added != 0 && lppPrtcpSeq != nullptr) {
    seqs = static_cast<ULONG*>(VyMalloc(added * sizeof(ULONG)));
    if (seqs == nullptr) return Logged(ulProcID, "VyMalloc", QZ_INSUFFICIENT_MEMORY);
  }
  ULONG next = highest + 1;
  if (!reset && added != 0) {
    // A block of ids reserved on a committed connection of its own, so that
    // concurrent edits of the process never share a sequence.
    ULONG id = 0;
    rc = wGetNewIDByOtherConn(&id, proc.c_str(), added, 0);
    if (rc != 0) {
      VyFree(seqs);
      return Logged(ulProcID, "wGetNewIDByOtherConn", rc);
    }
    next = id + kAddedSeqBase;
  }
  ULONG n = 0;
  for (ULONG i = 0; i < rows && rc == 0; ++i) {
    lpcEDataPrtcp->MoveToPos(i);
    if (RowStatus(lpcEDataPrtcp) != qgEditAdd) continue;
    const std::string seq = Dec(next);
    rc = lpcEDataPrtcp->ModRecordByCurPos(0, "SvrID", svr.c_str(), "ProcID", proc.c_str(), "ActSeq", act.c_str(),
                                          "PrtcpSeq", seq.c_str(), "UseFlag", "F", nullptr);
    if (seqs != nullptr) seqs[n] = next;
    ++n;
    ++next;
  }
  if (rc == 0) rc = Logged(ulProcID, "DBSync", lpcEDataPrtcp->DBSync(1));
  else Logged(ulProcID, "ModRecordByCurPos", rc);
  if (rc != 0) {
    VyFree(seqs);
    return rc;
  }
  if (seqs != nullptr) {
    *lppPrtcpSeq = seqs;
    if (lpPrtcpSeqCnt != nullptr) *lpPrtcpSeqCnt = added;
  }
  QZENG_TRACE(GetLogProcID(), "wModifyPrtcp() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wCheckMemberID(const char* szMemberID) {
  CEData member(this, "Member");
  const std::uint32_t rc = member.GetRecord(qzq::QUERY_ENG_GET_MEMBER, szMemberID != nullptr ? szMemberID : "", nullptr);
  if (rc != 0) return Logged(GetLogProcID(), "GetRecord(QUERY_ENG_GET_MEMBER)", rc);
  if (Rows(&member) == 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_INVALID_PRTCP, "QZ_ERROR_INVALID_PRTCP");
    return QZ_ERROR_INVALID_PRTCP;
  }
  return 0;
}
