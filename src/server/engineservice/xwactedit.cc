// Edits of a running instance that complete nothing: its activities'
// settings (96201), its attachments as seen from one activity (96210), the
// comments of one work item (96220) and the participants of one activity
// (96230). Each takes one record-set file of changed rows; only 96230 can
// answer with outputs (the sequences of the participants it added).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_result.h"
#include "server/dbo/edata.h"
#include "server/engine/core/qzeng.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"
#include "server/support/qzlog.h"

namespace qzengsvc {

namespace {

// A missing field and an empty one both return an empty string; only found tells them apart.
// Trailing blanks go, so a padded "0001  " equals "0001".
std::string Trimmed(CEData* d, const char* field, bool* found) {
  char* v = nullptr;
  std::string out;
  *found = d->GetFData(field, &v) == 0;
  if (*found && v != nullptr) out = v;
  VyFree(v);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Compares a field's decimal text with a number, strictly: "42" and "0042" match 42, while "42a",
// "-1" and an empty text match nothing.
bool SameNumber(const std::string& text, ULONG value) {
  // Ten digits are the length of 4294967295 and fit the 64-bit result, so "4294967338" stays
  // itself and does not wrap round to 42.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::strtoull(text.c_str(), nullptr, 10) == value;
}

}  // namespace

// Checks that the changed rows of a client's file belong to the instance the request names, since
// the engine is given the process id and the file separately. The first row that fails refuses the
// whole file; nothing is written here. A null lpWitemSeq leaves the work item out of the test.
std::uint32_t CheckEditedRows(const char* szRSFile, const char* szTable, const char* szSvrID, ULONG ulProcID,
                              const ULONG* lpWitemSeq) {
  CEData d(nullptr, szTable);
  std::uint32_t rc = d.OpenRSFile(szRSFile);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CEData::OpenRSFile(%s) = %d\n", szTable, static_cast<int>(rc));
    return rc;
  }
  CDRecordSet* rs = d.GetDRecordSet();
  if (rs == nullptr) return 0;
  rs->SetNavigateMode(0);
  const ULONG rows = rs->GetRecordCount();
  for (ULONG i = 0; i < rows; ++i) {
    if (d.MoveToPos(i) != 0) return QZ_DB_NO_RECORD;
    const QgEditModeEnum status = rs->GetCurrentStatus();
    // Rows without an edit pass whatever they name: of five rows with one changed, just that one
    // is compared.
    if (status == qgEditNone || status == qgEditSkip) continue;
    bool hasSvr = false, hasProc = false, hasWitem = true;
    const std::string svr = Trimmed(&d, "SvrID", &hasSvr);
    const std::string proc = Trimmed(&d, "ProcID", &hasProc);
    // A missing column counts as a mismatch. Only the row's side is trimmed, so szSvrID must come
    // without trailing blanks. For a request on instance 120, a changed row with ProcID 121 is
    // refused.
    bool ok = hasSvr && hasProc && svr == szSvrID && SameNumber(proc, ulProcID);
    // The order of the operands matters: Trimmed sets hasWitem while the left side is evaluated,
    // and tested first it would still hold its initial true.
    if (ok && lpWitemSeq != nullptr) ok = SameNumber(Trimmed(&d, "WitemSeq", &hasWitem), *lpWitemSeq) && hasWitem;
    if (!ok) {
      xERREX(__FILE__, __LINE__, ulProcID, "Row %lu of the %s record set belongs elsewhere: %d = %s\n", i, szTable,
             QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
      return QZ_INVALID_VALUE;
    }
  }
  return 0;
}

std::uint32_t svModifyActByRS(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svModifyActByRS", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0;
  char rsPath[257] = "";
  // The record-set flag the client sends after the process id is not read:
  // the record set always follows.
  std::uint32_t rc = q.Num("ulProcID", &procID);
  // Each step runs only while rc is 0, so a failure anywhere in the chain leaves through the one
  // Fail below, before an engine object is made.
  if (rc == 0) rc = q.RecvTmp('O', rsPath);
  if (rc == 0) rc = CheckEditedRows(rsPath, "Act", id.szSvrID, procID, nullptr);
  if (rc != 0) return q.Fail(rc);
  return WithEngine(id, procID, [&](CQZEng& eng) {
    rc = eng.ModifyActByRS(procID, rsPath);
    return q.Answer(rc);
  });
}

std::uint32_t svModifyAttach(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svModifyAttach", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, actSeq = 0, attFlag = 0, attCnt = 0;
  std::vector<std::uint32_t> ids;
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulActSeq", actSeq}, {"attachment file flag", attFlag},
                              {"ulAttachFileCnt", attCnt}});
  if (rc == 0) rc = q.Ids("attachment map ids", &ids);
  // Has to come before the loop below, which reads ids[i] for every i under attCnt.
  if (rc == 0) rc = CheckCompanions(attFlag, attCnt, &ids);
  char rsPath[257] = "";
  std::vector<VY_WFILE> files;
  // With any other flag nothing is received: rsPath stays empty, and the engine is still called,
  // with no files.
  if (rc == 0 && attFlag == 1) {
    rc = q.RecvTmp('O', rsPath);
    for (std::uint32_t i = 0; rc == 0 && i < attCnt; ++i) {
      char path[257] = "";
      rc = q.RecvTmp('R', path);
      if (rc == 0) files.push_back(FileEntry(eAttach_File, ids[i], path));
    }
    // The record set comes first in the message and its files after it; the rows are checked once
    // all of them have arrived.
    if (rc == 0) rc = CheckEditedRows(rsPath, "Attach", id.szSvrID, procID, nullptr);
  }
  if (rc != 0) return q.Fail(rc);
  return WithEngine(id, procID, [&](CQZEng& eng) {
    // The count is that of the files received, not attCnt, so it always agrees with the pointer
    // passed beside it.
    rc = eng.ModifyAttach(procID, actSeq, rsPath, static_cast<ULONG>(files.size()),
                          files.empty() ? nullptr : files.data());
    return q.Answer(rc);
  });
}

std::uint32_t svModifyComment(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svModifyComment", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, witemSeq = 0;
  char rsPath[257] = "";
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulWitemSeq", witemSeq}});
  if (rc == 0) rc = q.RecvTmp('O', rsPath);
  if (rc == 0) {
    // CheckEditedRows wants the address of a ULONG, and witemSeq is a std::uint32_t. Passing it
    // narrows the check to one work item: in a request for item 7, a changed row of item 8 is
    // refused.
    const ULONG witem = witemSeq;
    rc = CheckEditedRows(rsPath, "Cmnt", id.szSvrID, procID, &witem);
  }
  if (rc != 0) return q.Fail(rc);
  // The engine checks the modify right on the instance before any row.
  return WithEngine(id, procID, [&](CQZEng& eng) {
    rc = eng.ModifyComment(procID, witemSeq, rsPath);
    return q.Answer(rc);
  });
}

// Works on an engine object of its own instead of through WithEngine, so the answer, the release
// of the sequences and the wait for the engine's thread are all spelled out here, in that order.
std::uint32_t svModifyPrtcp(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svModifyPrtcp", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, actSeq = 0, reset = 0, cmpltOpt = 0, rbackOpt = 0, wantSeqs = 0;
  char rsPath[257] = "";
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulActSeq", actSeq}, {"uwResetFlag", reset},
                              {"ulCmpltOpt", cmpltOpt}, {"ulRBackOpt", rbackOpt}, {"sequence request flag", wantSeqs}});
  if (rc == 0) rc = q.RecvTmp('O', rsPath);
  if (rc != 0) return q.Fail(rc);
  // The engine checks the modify right and the instance's check-out, and
  // refuses changed rows of another activity.
  CQZEng eng(&id);
  eng.SetLogProcID(procID);
  // Null and 0 to start with, so a call that adds nobody or fails early yields an empty list.
  ULONG* seqs = nullptr;
  ULONG seqCnt = 0;
  rc = eng.ModifyPrtcp(procID, actSeq, rsPath, static_cast<UWORD>(reset), cmpltOpt, rbackOpt, &seqs, &seqCnt);
  // The client's flag alone decides the form of the answer: when set, the "A" output is prepared
  // even if the list is empty.
  if (wantSeqs != 0) {
    std::vector<std::uint32_t> list;
    // SendLPULONG is given 32-bit elements, so each ULONG is converted into a list and the array
    // is not passed as it stands.
    for (ULONG i = 0; seqs != nullptr && i < seqCnt; ++i) list.push_back(static_cast<std::uint32_t>(seqs[i]));
    rc = q.Answer(rc, "A", [&](CNetMng& n) {
      n.SendLPULONG(static_cast<std::uint32_t>(list.size()), list.empty() ? nullptr : list.data());
    });
  } else {
    rc = q.Answer(rc);
  }
  // The list held its own copy, so the engine's array is released here on both paths.
  VyFree(seqs);
  // Comes after the answer and leaves rc alone: the handler returns what Answer gave.
  eng.WaitThread();
  return rc;
}

}  // namespace qzengsvc
