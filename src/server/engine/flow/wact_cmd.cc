// The activity commands of a client: completion (kind 4), completion by a
// web-service caller with comments, attachments, catalogue statements and
// variable values (kind 8), and the change of an activity's definition
// fields from a record-set file. Each is one unit of work with the right
// on the instance's folder.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_util.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

// One statement of a web-service completion: a client-runnable catalogue
// id and its values.
struct WSStatement {
  ULONG ulQueryID = 0;
  std::vector<std::string> values;
};

// The entries of pszExecSQL: each piece before a character 11 that is not
// empty is "<id>" followed by its values, each after a character 12. Text
// after the last character 11 is not run. 1225 for an entry that is not
// so, or whose id is not a client-runnable catalogue statement.
std::uint32_t ParseStatements(const char* pszExecSQL, std::vector<WSStatement>* out) {
  // A null list counts as no statements: the result is 0 and the output stays empty, so a
  // completion without statements passes.
  if (pszExecSQL == nullptr) return 0;
  const std::string text = pszExecSQL;
  std::size_t start = 0;
  // Example, writing <11> and <12> for the separators: "57<12>a<12><11>" is one entry with id 57
  // and the values "a" and "", because a trailing character 12 opens one more, empty value. An
  // entry "57" without a character 12 has no values.
  for (std::size_t end; (end = text.find('\x0b', start)) != std::string::npos; start = end + 1) {
    const std::string entry = text.substr(start, end - start);
    if (entry.empty()) continue;
    WSStatement st;
    std::size_t cut = entry.find('\x0c');
    const std::string id = entry.substr(0, cut);
    // At most nine digits keeps the number below 1,000,000,000, so the conversion below cannot
    // overflow a 32-bit ULONG.
    if (id.empty() || id.size() > 9) return QZ_INVALID_VALUE;
    for (char c : id) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return QZ_INVALID_VALUE;
    }
    st.ulQueryID = std::strtoul(id.c_str(), nullptr, 10);
    bool allowed = false;
    // The id must be in the fixed list before the entry is accepted. One refused id fails the
    // whole request, even when earlier entries were good.
    for (ULONG q : qzq::kClientRunnable) allowed = allowed || q == st.ulQueryID;
    if (!allowed) return QZ_INVALID_VALUE;
    while (cut != std::string::npos) {
      const std::size_t next = entry.find('\x0c', cut + 1);
      // Takes the text between two separators, or up to the end of the entry after the last one.
      // Empty values are kept, so the positions of later values do not shift.
      st.values.push_back(entry.substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1));
      cut = next;
    }
    out->push_back(std::move(st));
  }
  return 0;
}

// "YYYY/MM/DD hh:mm:ss" ("-" for "/").
bool IsDateTime(const std::string& v) {
  // The fixed length of 19 comes first because the position checks and the substr calls below rely
  // on it.
  if (v.size() != 19) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (i == 4 || i == 7) {
      if (c != '/' && c != '-') return false;
    } else if (i == 10) {
      if (c != ' ') return false;
    } else if (i == 13 || i == 16) {
      if (c != ':') return false;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  // Both date separators must be the same: "2024/01-05 10:00:00" is refused.
  if (v[4] != v[7]) return false;
  // These positions are known to hold digits by now, so atoi cannot meet a sign or a letter. That
  // is also why hour, minute and second need no lower bound below.
  const int month = std::atoi(v.substr(5, 2).c_str()), day = std::atoi(v.substr(8, 2).c_str());
  const int hour = std::atoi(v.substr(11, 2).c_str()), minute = std::atoi(v.substr(14, 2).c_str());
  const int second = std::atoi(v.substr(17, 2).c_str());
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 59;
}

}  // namespace

// Runs the completion as one unit of work and then ends it in one of two ways. Success, and
// failure of a kind other than 3, 4, 5 or 7, goes through End. A failure of those four kinds ends
// the transaction first and then records the error on the activity in separate steps.
std::uint32_t CQZEng::CompleteActivity(VY_ACTCMPLT* lpActCmplt) {
  if (lpActCmplt == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG procID = lpActCmplt->ulProcID, actSeq = lpActCmplt->ulActSeq;
  SetLogProcID(procID);
  std::uint32_t rc = 0;
  bool road = false;
  try {
    // When Start fails the method returns at once, without End, EndTrans or CloseSession.
    if ((rc = Start(1, 1, 2)) != 0) return Logged(procID, "Start", rc);
    rc = wCheckUserAuthInst(this, procID, nullptr, 0, AUTHID_ITEM_COMPLETE);
    if (rc != 0) {
      // The order matters: the process is held before the record is put, and neither happens
      // without the right. The flag below is set only when both have succeeded, so the failure
      // path never removes a record this call did not put.
      Logged(procID, "wCheckUserAuthInst", rc);
    } else if ((rc = wHoldRoad(procID)) == 0 && (rc = wPutRoad(procID, 'A', 0, actSeq)) == 0) {
      // Recorded in roadhold with the first commit of the routing; the
      // record goes with the last one (RecoverCutRoads finds one cut off).
      road = true;
      rc = Logged(procID, "wCompleteActivity", wCompleteActivity(lpActCmplt, nullptr, nullptr, 1, nullptr));
      // A failure to end the record replaces the good result, so the call then takes the failure
      // path although the routing itself succeeded.
      if (rc == 0) rc = wEndRoad(procID, 'A', 0, actSeq);
    }
  } catch (...) {
    xERREX(__FILE__, __LINE__, procID, "CompleteActivity(): unhandled exception\n");
    // The exception becomes an ordinary code, so the ending below still runs and the session is
    // not left open.
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  const UWORD kind = lpActCmplt->uwCmpltBy;
  if (rc == 0 || !(kind == 3 || kind == 4 || kind == 5 || kind == 7)) return End(rc, 1, 1, -1);
  // The failed transaction is ended before the error is recorded, so that what is written next
  // does not belong to it.
  EndTrans(rc, 0, 0);
  xERREX(__FILE__, __LINE__, procID, "CompleteActivity(): ulProcID = %lu, ulActSeq = %lu\n", procID, actSeq);
  // With these three codes the request was refused, not the processing broken, so the activity
  // gets no error record and its data is not dumped to the log.
  if (rc != QZ_UNAUTHORIZED_ITEM_COMPLETE && rc != QZ_ERROR_ALREADY_PROCESS_ACT && rc != QZ_ERROR_INVALID_ACTSEQ) {
    xERREX(__FILE__, __LINE__, procID, "[%lu] ***** PROCESS STOPPED ***** \n", procID);
    if (lpActCmplt->lpcEDataAct != nullptr) lpActCmplt->lpcEDataAct->PrintAllData();
    xERREX(__FILE__, __LINE__, procID, "[%lu] ***** ****** ****** ***** \n", procID);
    // A failure here is logged and goes no further: the caller still receives the code that
    // stopped the completion.
    if (const std::uint32_t r = wManageProcessingErrorOnActivity(procID, actSeq, static_cast<int>(rc), nullptr, nullptr);
        r != 0) {
      xERREX(__FILE__, __LINE__, procID, "wManageProcessingErrorOnActivity() = %d\n", static_cast<int>(r));
    }
  }
  // The failure has been dealt with: the record goes.
  if (road) (void)wEndRoadAlone(procID, 'A', 0, actSeq);
  // The session closes last, after the error record and the road record have been dealt with
  // through it.
  CloseSession(rc, -1);
  return rc;
}

// Follows the same course as CompleteActivity, but there is no completion kind to choose the
// ending by, so the result code alone decides. The work itself is in wCompleteActivityWS.
std::uint32_t CQZEng::CompleteActivityWS(ULONG ulProcID, ULONG ulActSeq, const char* pszExecSQL,
                                         const char* szRSCmntFile, const char* szRSAttachFile, VY_WFILE* lpAttachFile,
                                         ULONG ulAttachFileCnt, const char* szRSRlvntDataFile,
                                         VY_WFILENAME* lpWFileName, ULONG ulWFileNameCnt) {
  SetLogProcID(ulProcID);
  std::uint32_t rc = 0;
  bool road = false;
  try {
    if ((rc = Start(1, 1, 2)) != 0) return Logged(ulProcID, "Start", rc);
    rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_COMPLETE);
    if (rc == 0 && (rc = wHoldRoad(ulProcID)) == 0 && (rc = wPutRoad(ulProcID, 'A', 0, ulActSeq)) == 0) {
      // Recorded in roadhold with the first commit of the routing; the
      // record goes with the last one (RecoverCutRoads finds one cut off).
      road = true;
      rc = wCompleteActivityWS(ulProcID, ulActSeq, pszExecSQL, szRSCmntFile, szRSAttachFile, lpAttachFile,
                               ulAttachFileCnt, szRSRlvntDataFile, lpWFileName, ulWFileNameCnt);
      Logged(ulProcID, "wCompleteActivityWS", rc);
      if (rc == 0) rc = wEndRoad(ulProcID, 'A', 0, ulActSeq);
    } else {
      // Reached when the right, the hold or the record failed. The flag is still false, so nothing
      // is removed later.
      Logged(ulProcID, "CompleteActivityWS checks", rc);
    }
  } catch (...) {
    xERREX(__FILE__, __LINE__, ulProcID, "CompleteActivityWS(): unhandled exception\n");
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  // The last test is a range: it takes in each code numbered from QZ_ERROR_ABORTED_ACT to
  // QZ_ERROR_DEAD_ACT, both included. A new code numbered between them would also end here,
  // without an error record on the activity.
  if (rc == 0 || rc == QZ_ERROR_ALREADY_PROCESS_ACT || rc == QZ_ERROR_INVALID_ACTSEQ ||
      (rc >= QZ_ERROR_ABORTED_ACT && rc <= QZ_ERROR_DEAD_ACT)) {
    return End(rc, 1, 1, -1);
  }
  EndTrans(rc, 0, 0);
  xERREX(__FILE__, __LINE__, ulProcID, "CompleteActivityWS(): ulProcID = %lu, ulActSeq = %lu\n", ulProcID, ulActSeq);
  // A refused request (rights, statements) records nothing on the activity.
  if (rc != QZ_UNAUTHORIZED_ITEM_COMPLETE && rc != QZ_INVALID_VALUE) {
    if (const std::uint32_t r = wManageProcessingErrorOnActivity(ulProcID, ulActSeq, static_cast<int>(rc), nullptr,
                                                                 nullptr);
        r != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wManageProcessingErrorOnActivity() = %d\n", static_cast<int>(r));
    }
  }
  // The failure has been dealt with: the record goes.
  if (road) (void)wEndRoadAlone(ulProcID, 'A', 0, ulActSeq);
  CloseSession(rc, -1);
  return rc;
}

// Expects the caller to have started the unit of work, checked the right and put the road record.
// The steps run in a fixed order, with the completion last, and the first failure returns before
// the activity is completed. Ending the transaction is left to the caller.
std::uint32_t CQZEng::wCompleteActivityWS(ULONG ulProcID, ULONG ulActSeq, const char* pszExecSQL,
                                          const char* szRSCmntFile, const char* szRSAttachFile,
                                          VY_WFILE* lpAttachFile, ULONG ulAttachFileCnt,
                                          const char* szRSRlvntDataFile, VY_WFILENAME* lpWFileName,
                                          ULONG ulWFileNameCnt) {
  std::vector<WSStatement> statements;
  // The statements are parsed before anything is written, so a bad entry is refused before the
  // comments and attachments are touched.
  std::uint32_t rc = ParseStatements(pszExecSQL, &statements);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "A statement of the request names no client-runnable query: %d = %s\n",
           static_cast<int>(rc), CodeName(rc));
    return rc;
  }
  // A null or empty path means the request has no such part and the step is skipped. The same
  // holds for the attachments and the variable values below.
  if (szRSCmntFile != nullptr && szRSCmntFile[0] != '\0') {
    CEData cmnt(this, "Cmnt");
    if ((rc = cmnt.OpenRSFile(szRSCmntFile)) != 0) return Logged(ulProcID, "OpenRSFile", rc);
    if ((rc = wCommentManage(ulProcID, 0, &cmnt)) != 0) return Logged(ulProcID, "wCommentManage", rc);
  }
  if (szRSAttachFile != nullptr && szRSAttachFile[0] != '\0') {
    CEData attach(this, "Attach");
    if ((rc = attach.OpenRSFile(szRSAttachFile)) != 0) return Logged(ulProcID, "OpenRSFile", rc);
    if ((rc = wAttachManage(ulProcID, ulActSeq, GetUsrID(), &attach, ulAttachFileCnt, lpAttachFile, 0)) != 0) {
      return Logged(ulProcID, "wAttachManage", rc);
    }
  }
  for (const WSStatement& st : statements) {
    std::vector<const char*> values;
    // The pointers refer to the strings inside the statement and stay valid because the list is
    // not changed while the queries run.
    for (const std::string& v : st.values) values.push_back(v.c_str());
    ULONG affected = 0;
    // The number of affected rows is not looked at here, so a statement that runs but changes no
    // row does not by itself stop the completion.
    if ((rc = RunCatalogueQuery(this, QZQueryID(st.ulQueryID), values, nullptr, true, false, &affected)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "Query %lu of the request = %d\n", st.ulQueryID, static_cast<int>(rc));
      return rc;
    }
  }
  if (szRSRlvntDataFile != nullptr && szRSRlvntDataFile[0] != '\0') {
    // The variable values are stored before the completion, so they are in place when the activity
    // is completed.
    if ((rc = wModifyRlvntData(ulProcID, 1, szRSRlvntDataFile, nullptr, nullptr, ulWFileNameCnt, lpWFileName)) != 0) {
      return Logged(ulProcID, "wModifyRlvntData", rc);
    }
  }
  VY_ACTCMPLT cmplt;
  // Fields not set below stay zero or null, which leaves the kind, the process and the activity as
  // the only information handed on.
  std::memset(&cmplt, 0, sizeof cmplt);
  cmplt.uwCmpltBy = 8;
  cmplt.ulProcID = ulProcID;
  cmplt.ulActSeq = ulActSeq;
  return wCompleteActivity(&cmplt, nullptr, nullptr, 1, nullptr);
}

// The right is checked for the process number passed in. That covers the record in the file
// because wModifyActByRS refuses a record of another process.
std::uint32_t CQZEng::ModifyActByRS(ULONG ulProcID, const char* szRSActFile) {
  SetLogProcID(ulProcID);
  std::uint32_t rc = 0;
  try {
    if ((rc = Start(1, 1, 1)) != 0) return Logged(ulProcID, "Start", rc);
    rc = Logged(ulProcID, "wCheckUserAuthInst", wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_MODIFY));
    if (rc == 0) rc = Logged(ulProcID, "wModifyActByRS", wModifyActByRS(ulProcID, szRSActFile));
  } catch (...) {
    xERREX(__FILE__, __LINE__, ulProcID, "ModifyActByRS(): unhandled exception\n");
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  return End(rc, 1, 1, -1);
}

// Filters and checks the changed fields first, then replaces the deadline if needed, and writes
// the row last. A refused value therefore returns before the database has been changed.
std::uint32_t CQZEng::wModifyActByRS(ULONG ulProcID, const char* szRSActFile) {
  CEData file(this, "Act");
  std::uint32_t rc = file.OpenRSFile(szRSActFile != nullptr ? szRSActFile : "");
  if (rc != 0) return Logged(ulProcID, "OpenRSFile", rc);
  CDRecordSet* rs = file.GetDRecordSet();
  const ULONG records = rs != nullptr ? rs->GetRecordCount() : 0;
  // A file without records is a success with nothing to do.
  if (records == 0) return 0;
  if (records > 1 || file.MoveToPos(0) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "The file holds %lu activity records\n", records);
    return QZ_INVALID_VALUE;
  }
  const QgEditModeEnum status = rs->GetCurrentStatus();
  // An added or deleted record is refused. One marked unchanged passes, since the dirty flags of
  // its fields decide below what is written.
  if (Str(&file, "SvrID") != GetSvrID() || Num(&file, "ProcID") != ulProcID || status == qgEditAdd ||
      status == qgEditDelete) {
    xERREX(__FILE__, __LINE__, ulProcID, "The activity record is of another process or not an update\n");
    return QZ_INVALID_VALUE;
  }
  const ULONG actSeq = Num(&file, "ActSeq");
  CEData stored(this, "Act");
  // The stored row proves that the activity exists and supplies its Type and its present
  // DeadlineType, which the file may not be changing.
  if ((rc = stored.GetRecord(qzq::QUERY_ENG_GET_ACT, GetSvrID(), CN2S(ulProcID).GetStr(), CN2S(actSeq).GetStr(),
                             nullptr)) != 0) {
    return Logged(ulProcID, "CEData.GetRecord(401100)", rc);
  }
  if (Rows(&stored) == 0 || stored.MoveToPos(0) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", QZ_ERROR_INVALID_ACTSEQ, "QZ_ERROR_INVALID_ACTSEQ");
    return QZ_ERROR_INVALID_ACTSEQ;
  }
  // Starts as the stored type and is replaced if the file changes it. With stored type 'H' and a
  // file that changes just Deadline, the new deadline is still added as type 'H'.
  char deadlineType = Ch(&stored, "DeadlineType");
  bool deadlineChanged = false, anyChanged = false;
  static const char* const kAllowed[] = {"Priority",      "Dscpt",    "PlanStartDTime", "PlanCmpltDTime",
                                         "Deadline",      "TransType", "JoinType",      "DeadlineType",
                                         "SubProcType",   "ActAuth",   "CmpltOpt"};
  CDFields* fields = rs->GetFields();
  const std::uint32_t count = rs->GetFieldCount();
  for (std::uint32_t i = 0; fields != nullptr && i < count; ++i) {
    CDField* f = fields->GetItemByIndex(i);
    if (f == nullptr || !f->IsDirty()) continue;
    const char* name = f->GetName();
    bool allowed = false;
    for (const char* a : kAllowed) allowed = allowed || strcasecmp(a, name) == 0;
    if (!allowed) {
      // A changed field outside the list is no error: its change mark is taken away, so that
      // DBSync does not see it as changed, and the rest of the record goes on.
      f->SetDirty(0);
      continue;
    }
    anyChanged = true;
    const char* raw = f->GetValue();
    // Dscpt and Deadline may be set to null and their text is not checked. For the other allowed
    // fields a null value is refused.
    const bool checked = strcasecmp(name, "Dscpt") != 0 && strcasecmp(name, "Deadline") != 0;
    if (raw == nullptr) {
      if (checked) return QZ_DB_NO_FIELD_VALUE;
      if (strcasecmp(name, "Deadline") == 0) deadlineChanged = true;
      continue;
    }
    const std::string v = raw;
    auto refuse = [&](const char* text) {
      xERREX(__FILE__, __LINE__, ulProcID, "%s", text);
      return static_cast<std::uint32_t>(QZ_INVALID_VALUE);
    };
    // The length test comes first: strchr also finds the terminator of the set, and an empty value
    // must not pass that way.
    auto oneOf = [&](const char* set) { return v.size() == 1 && std::strchr(set, v[0]) != nullptr; };
    if (strcasecmp(name, "Priority") == 0) {
      // "100" passes, "101" is out of range, and "-1", "" or a text of ten digits is an invalid
      // value. The length limit keeps the conversion from overflowing.
      const bool digits = !v.empty() && v.size() < 10 &&
                          v.find_first_not_of("0123456789") == std::string::npos;
      if (!digits) return QZ_INVALID_VALUE;
      if (std::strtoul(v.c_str(), nullptr, 10) > 100) return QZ_OUT_OF_RANGE;
    } else if (strcasecmp(name, "PlanStartDTime") == 0 || strcasecmp(name, "PlanCmpltDTime") == 0) {
      if (!IsDateTime(v)) {
        xERREX(__FILE__, __LINE__, ulProcID, "Invalid date type. value = [%s]\n", v.c_str());
        return QZ_ERROR_TYPE_MISMATCH;
      }
    } else if (strcasecmp(name, "TransType") == 0) {
      if (!oneOf("NSGD")) {
        return refuse("The TransType of activity must be one of 'N'(Normal), 'S'(Skip), 'G'(Progress per witem) and "
                      "'D'(Progress per witem and Skip)\n");
      }
    } else if (strcasecmp(name, "JoinType") == 0) {
      if (!oneOf("ACDEPRX")) return refuse("The JoinType of activity must be one of 'A'(AND) and 'X'(XOR)\n");
    } else if (strcasecmp(name, "DeadlineType") == 0) {
      if (!oneOf("UCVHDWMYQART")) {
        return refuse("The DeadlineType of activity must be one of 'U', 'C', 'V', 'H', 'D', 'W', 'M', 'Y', 'Q', "
                      "'A', 'R' and 'T'\n");
      }
      deadlineType = v[0];
    } else if (strcasecmp(name, "SubProcType") == 0) {
      if (!oneOf("ASBT")) {
        return refuse("The SubProcType of activity must be one of 'A'(Async.), 'S'(Sync.), 'B'(Manual async.) and "
                      "'T'(Manual sync.)\n");
      }
    } else if (strcasecmp(name, "ActAuth") == 0) {
      // One bit of the mask is enough, and other bits may stand beside it. "33" passes through bit
      // 1, while "32" has no bit in common with the mask and is refused. Text that does not start
      // with a number converts to 0 and is refused too.
      if ((std::strtoul(v.c_str(), nullptr, 10) & 0x131FUL) == 0) {
        return refuse("The ActAuth of activity must hold one of the bits 0x131F\n");
      }
    } else if (strcasecmp(name, "CmpltOpt") == 0) {
      if (!oneOf("OAR")) {
        return refuse("The CmpltOpt of activity must be one of 'O'(Originator), 'A'(Anybody) and 'R'(Restricted)\n");
      }
    } else if (strcasecmp(name, "Deadline") == 0) {
      deadlineChanged = true;
    }
  }
  if (file.MoveToPos(0) != 0) return QZ_DB_NO_RECORD;
  if (deadlineChanged) {
    const ULONG deadline = Num(&file, "Deadline");
    if (deadline != 0 && Ch(&stored, "Type") != 'P') {
      // The old deadline is removed before a new one is added, so the two do not stand side by
      // side.
      if ((rc = wDelDeadline(ulProcID, actSeq, 0)) != 0) return Logged(ulProcID, "wDelDeadline", rc);
      // The types 'U' and 'V' are accepted above but are not in this set, so with them the old
      // deadline goes and no new one is added. The test for the null character is needed because
      // strchr would find it at the end of the set.
      if (std::strchr("ACDHMQRTWY", deadlineType) != nullptr && deadlineType != '\0') {
        rc = wAddDeadlineForAct("NoCalendar", deadlineType, ulProcID, actSeq, &file, GetSvrTime(), deadline,
                                Ch(&stored, "Type"));
        if (rc != 0) return Logged(ulProcID, "wAddDeadlineForAct", rc);
      }
    }
  }
  // A changed Deadline also sets this flag, so leaving here never skips the row update after the
  // deadline was replaced.
  if (!anyChanged) return 0;
  // The file was handed to wAddDeadlineForAct, so it is put back on its single record before the
  // write.
  if (file.MoveToPos(0) != 0) return QZ_DB_NO_RECORD;
  // The record may have arrived marked unchanged; it is marked as an update so that DBSync writes
  // the changed fields.
  rs->SetCurrentStatus(qgEditUpdate);
  if ((rc = file.DBSync(1)) != 0) return Logged(ulProcID, "DBSync", rc);
  // Runs after the row is written, and also when Deadline was changed to null or 0, where no
  // deadline was replaced above.
  if (deadlineChanged && (rc = wInitOverdueState(ulProcID)) != 0) return Logged(ulProcID, "wInitOverdueState", rc);
  return 0;
}
