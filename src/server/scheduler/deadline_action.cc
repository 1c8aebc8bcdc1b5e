// One deadline row: claim, response and new state in one transaction.
#include "server/scheduler/deadline_action.h"

#include "server/scheduler/ldap_jobs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/engine_types.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"
#include "server/scheduler/housekeeping.h"
#include "server/support/file_store.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"
#include "server/support/stop_point.h"

namespace qzsched {

namespace {

using qzeng::flow::Exec;
using qzeng::flow::Num;
using qzeng::flow::Params;
using qzeng::flow::Str;

// Stands in when the configured sender holds no '@'.
constexpr const char* kBuiltInSender = "qzschd@localhost";
// One day, the longest wait between two tries of a failing row.
constexpr long kMaxRetrySeconds = 86400;

// The wait after a first failure, in seconds. It is atomic because it can be set while other
// threads are handling rows.
std::atomic<long> g_retryBase{60};

bool EngDebug() { return GetDebugFlag("_DEBUG_QZENG") != 0; }
bool SchdDebug() { return GetDebugFlag("_DEBUG_QZSCHD") != 0; }

std::string ServerIniText(const char* section, const char* key, const char* dflt) {
  char buf[128] = "";
  jzGetPrivateProfileString(section, key, dflt, buf, sizeof buf, GetServerIniPath());
  return buf;
}

std::string Num2(ULONG v) { return std::to_string(v); }

// The row's key as catalogue values: server id, process id, deadline seq.
std::string RowKey(const DeadlineRow& row) {
  return Params({row.svrID, Num2(row.procID), Num2(row.deadlineSeq)});
}

// Stays 0 until SetMarkerPort is called.
std::atomic<unsigned short> g_markerPort{0};

// The port that names the job directory of the markers.
unsigned short MarkerPort() { return g_markerPort.load(); }

// Counts a start of the row on a connection of its own, committed at once,
// so that a run that never ends (its worker killed) is known to the next
// claim: *lpulStarts gets the starts not yet closed by a finished run.
std::uint32_t MarkRunStart(CQZEng* eng, const DeadlineRow& row, ULONG* lpulStarts) {
  *lpulStarts = 0;
  // Written through the caller's engine object, the count would be rolled back together with the
  // run it is meant to outlive.
  CQZEng side(eng);
  std::uint32_t rc = side.Start(1, 1, 0);
  if (rc == 0) rc = Exec(&side, qzq::QUERY_SCHD_MARK_RUN_START, RowKey(row), nullptr);
  if (rc == 0) {
    // Read after the increment and in the same session, so the number includes this start: 1 for a
    // row whose earlier runs were all closed, 2 or more when one was left open.
    CEData run(&side, "DeadlineRun");
    rc = run.GetRecord(qzq::QUERY_SCHD_GET_RUN_STARTS, row.svrID.c_str(), Num2(row.procID).c_str(),
                       Num2(row.deadlineSeq).c_str(), nullptr);
    if (rc == 0) *lpulStarts = Num(&run, "Starts");
  }
  rc = side.End(rc, 0, 0, -1);
  if (rc != 0) xERREX(__FILE__, __LINE__, row.procID, "MarkRunStart() = %d\n", static_cast<int>(rc));
  return rc;
}

// The failure state of the row: error number, failure count, next try.
// The row changes only while its check-out stamp is ulExpectStamp (the
// stamp is advanced, so a scheduler holding an older read skips it).
std::uint32_t WriteFailure(CQZEng* eng, const DeadlineRow& row, std::uint32_t err, ULONG ulExpectStamp) {
  const ULONG fails = row.failCount + 1;
  char retry[24] = "";
  std::snprintf(retry, sizeof retry, "%s", eng->GetSvrTime());
  // The delay takes the count before this failure: with a base of 60 the first failure waits 60
  // seconds, the second 120 and the third 240.
  std::uint32_t rc = suTimePlus(retry, RetryDelaySeconds(g_retryBase.load(), row.failCount));
  if (rc != 0) return rc;
  rc = Exec(eng, qzq::QUERY_SCHD_SET_DEADLINE_ERROR,
            Params({Num2(err), Num2(fails), retry, row.svrID, Num2(row.procID), Num2(row.deadlineSeq),
                    Num2(ulExpectStamp)}),
            nullptr);
  // A recorded failure is a finished run. Left open, its start would make the next claim count 2
  // and take this run for one whose worker died.
  if (rc == 0) rc = Exec(eng, qzq::QUERY_SCHD_END_RUN, RowKey(row), nullptr);
  const std::string code = std::to_string(err);
  // Only a change of error goes to the error log; the same error again is a debug line, so a row
  // that keeps failing does not flood the log at each try.
  if (row.errNo != code) {
    xERREX(__FILE__, __LINE__, row.procID,
           "deadline (procid %lu, deadlineseq %lu, resptype '%c') failed: %d = %s; next try %s\n", row.procID,
           row.deadlineSeq, row.respType, static_cast<int>(err), QZErrorName(err), retry);
  } else {
    if (EngDebug()) xDBG(1, __FILE__, __LINE__, "deadline (procid %lu, deadlineseq %lu) failed again (%d), try %lu at %s\n",
         row.procID, row.deadlineSeq, static_cast<int>(err), fails, retry);
  }
  return rc;
}

// Records a failure after the row's transaction was rolled back: a session
// and transaction of their own, the stamp as read (the claim went with the
// rollback).
void RecordFailureAfterRollback(CQZEng* eng, const DeadlineRow& row, std::uint32_t err) {
  std::uint32_t rc = eng->Start(1, 1, 0);
  // Example for the stamp: read as 7, it was advanced to 8 by the claim and fell back to 7 with
  // the rollback, so 7 is what the row must hold here. If another scheduler has claimed it since,
  // the stamp differs and its row is left alone.
  if (rc == 0) rc = WriteFailure(eng, row, err, row.chkoutID);
  rc = eng->End(rc, 0, 0, -1);
  if (rc != 0) xERREX(__FILE__, __LINE__, row.procID, "lpcEDataDeadline->ModRecordByCurPos() errCode = %d\n", rc);
}

std::uint32_t CompleteActivity(CQZEng* eng, const DeadlineRow& row, UWORD uwCmpltBy) {
  VY_ACTCMPLT cmplt;
  // Fields not set below go to the engine as zero or null. RunResponse passes 3 as uwCmpltBy for
  // types 'C' and 'A' and 5 for 'X'.
  std::memset(&cmplt, 0, sizeof cmplt);
  cmplt.uwCmpltBy = uwCmpltBy;
  cmplt.ulProcID = row.procID;
  cmplt.ulActSeq = row.actSeq;
  UWORD finished = 0;
  return eng->wCompleteActivity(&cmplt, nullptr, nullptr, 1, &finished);
}

// Takes the name between the current place and the next ')' (at most
// 100 characters); false when there is no ')' within reach.
bool NameUpToParen(const std::string& text, std::size_t* at, std::string* name) {
  // On success the place is left on the ')' itself, so a caller that parses on must step over it.
  // A place beyond the end of the text finds nothing and gives false, with both outputs unchanged.
  const std::size_t close = text.find(')', *at);
  if (close == std::string::npos || close - *at > 100) return false;
  *name = text.substr(*at, close - *at);
  *at = close;
  return true;
}

// The body a "$$CustomAttribute(...)" message names: the text of the file
// held by the attribute of the process or of one of its activities, or ""
// when the attribute holds no file (the message is then sent as it is).
// 0 or the code of the failed read; a failure sends no mail.
std::uint32_t CustomAttributeBody(CQZEng* eng, const DeadlineRow& row, std::string* lpBody) {
  lpBody->clear();
  // A copy, because the activity name is put into it while the row keeps its original text, which
  // SendDeadlineMail uses when no body is found.
  std::string msg = row.msg;
  const std::string pid = Num2(row.procID);
  // Sequences up to 1 skip the lookup, and the word then stays in the text as it is.
  if (row.actSeq > 1 && msg.find("$$ActName") != std::string::npos) {
    if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "Get Current Activity Name\n");
    CEData act(eng, "Act");
    std::uint32_t rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT, eng->GetSvrID(), pid.c_str(), Num2(row.actSeq).c_str(),
                                     nullptr);
    if (rc == 0 && qzeng::flow::Rows(&act) == 0) rc = QZ_DB_NO_RECORD;
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, row.procID, "lpcEDataAct->GetRecord() = %d\n", static_cast<int>(rc));
      return rc;
    }
    const std::string name = Str(&act, "Name");
    if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "$$ActName = '%s'\n", name.c_str());
    // This has to come before the parsing, which would otherwise take the word itself for the
    // activity's name. For an activity Review, "Activity($$ActName).Attribute(Report)" becomes
    // "Activity(Review).Attribute(Report)".
    replaceAllStrings(&msg, "$$ActName", name);
    if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "szMsgSubStr = '%s'\n", msg.c_str());
  }
  std::string activity, attribute;
  bool ofActivity = false;
  // A message that does not parse is not an error: the body stays empty and the caller sends the
  // message text.
  if (!ParseCustomAttributeRef(msg, &ofActivity, &activity, &attribute)) return 0;

  CEData mdata(eng, "MData");
  std::uint32_t rc = 0;
  if (ofActivity) {
    if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "Get MData for $$CustomAttribute(Activity(%s).Attribute(%s))\n",
                          activity.c_str(), attribute.c_str());
    rc = mdata.GetRecord(qzq::QUERY_GET_ACT_CUSTATTR_VALUE, eng->GetSvrID(), pid.c_str(), activity.c_str(),
                         attribute.c_str(), nullptr);
  } else {
    if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "Get MData for $$CustomAttribute(Process.Attribute(%s))\n",
                          attribute.c_str());
    rc = mdata.GetRecord(qzq::QUERY_GET_PROC_CUSTATTR_VALUE, eng->GetSvrID(), pid.c_str(), attribute.c_str(), nullptr);
  }
  // An attribute the instance does not have is a read error as well.
  if (rc == 0 && qzeng::flow::Rows(&mdata) == 0) rc = QZ_DB_NO_RECORD;
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, row.procID, "lpcEDataMData->GetRecord() = %d\n", static_cast<int>(rc));
    return rc;
  }
  mdata.MoveToPos(0);
  const std::string valueType = Str(&mdata, "ValueType");
  if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "value type = [%s]\n", valueType.c_str());
  // Only a value of type "F" stands for a file; the other types leave the body empty.
  if (valueType != "F") return 0;
  // The value only tells whether there is a file at all. The path comes from the engine, by
  // process id and MDataSeq.
  const std::string value = Str(&mdata, "Value").substr(0, 2000);
  if (value.empty()) {
    if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "%s  does not have value\n", attribute.c_str());
    return 0;
  }
  const ULONG seq = Num(&mdata, "MDataSeq");
  char stored[QZ_PATH_BUFFER_SIZE] = "";
  if ((rc = eng->wGetFileNameByTypeAndVersion(eMData_DataFile, row.procID, seq, stored)) != 0) {
    xERREX(__FILE__, __LINE__, row.procID, "wGetFileNameByTypeAndVersion() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "wGetFileNameByTypeAndVersion(%lu, %lu) = [%s]\n", row.procID, seq,
                        stored);
  // The plain text goes into a temporary file that the engine deletes when
  // the row's transaction ends.
  char plain[QZ_PATH_BUFFER_SIZE] = "";
  if ((rc = eng->GetTempFileName(plain, QZ_DELTYPE_ALWAYS)) != 0) {
    xERREX(__FILE__, __LINE__, row.procID, "CEMisc::GetTempFileName() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The stored file is compressed, so it is expanded into the temporary file first and read from
  // there.
  if ((rc = file_uncompress(stored, plain)) != 0) {
    xERREX(__FILE__, __LINE__, row.procID, "file_uncompress() = %d\n", static_cast<int>(rc));
    return rc;
  }
  char* data = nullptr;
  unsigned long length = 0;
  if ((rc = uReadFileData(plain, &data, &length)) != 0) {
    xERREX(__FILE__, __LINE__, row.procID, "uReadFileData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The buffer was allocated by uReadFileData and is released here with VyFree once its bytes are
  // copied. The length is passed along, so the copy does not stop at a zero byte.
  lpBody->assign(data, length);
  VyFree(data);
  return 0;
}

// The deadline mail of an 'M' row.
std::uint32_t SendDeadlineMail(CQZEng* eng, const DeadlineRow& row) {
  std::string subject = row.subject;
  if (subject.empty()) uGetDefaultSubject(&subject);
  std::string sender, receivers;
  std::uint32_t rc = uGetEMailAddr(eng, row.procID, row.receiver.c_str(), row.email.c_str(), &sender, &receivers);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, row.procID, "uGetEMailAddr() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // uGetEMailAddr fills the list only when it expands a group; in the other cases the row's own
  // address is used.
  if (receivers.empty()) receivers = row.email;
  std::string body;
  // rfind with position 0 is a prefix test: the marker counts only at the very start of the
  // message. An attribute that cannot be read ends the response here, before a mail goes out, and
  // the row is tried again later.
  if (row.msg.rfind("$$CustomAttribute", 0) == 0 && (rc = CustomAttributeBody(eng, row, &body)) != 0) return rc;
  if (body.empty()) body = row.msg;
  // The engine completes the record in place (its texts are the engine's
  // allocations), so every text is a copy of its own.
  const auto dup = [](const std::string& text) {
    auto* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(text.size() + 1)));
    if (p != nullptr) std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
  };
  VY_MAILDATA mail;
  // Zeroed so that the fields not filled below are null when the engine and uFreeVyMailData see
  // the record.
  std::memset(&mail, 0, sizeof mail);
  mail.szTo = dup(receivers);
  mail.szSender = dup(sender);
  mail.szSubject = dup(subject);
  mail.szBody = dup(body);
  // One failed allocation gives up the whole mail: the texts that were allocated are released and
  // nothing is sent.
  if (mail.szTo == nullptr || mail.szSender == nullptr || mail.szSubject == nullptr || mail.szBody == nullptr) {
    uFreeVyMailData(&mail);
    return QZ_INSUFFICIENT_MEMORY;
  }
  rc = eng->wSendMail(row.procID, row.actSeq, row.excptSeq, row.witemSeq, nullptr, &mail, 1, 0, 0);
  // The record is released whether or not the mail went out, since the texts, including those the
  // engine put in, have no other owner here.
  uFreeVyMailData(&mail);
  return rc;
}

// The response of the row. *lpbRolledBackKind tells the caller that a
// failure of this response marks the activity in error.
std::uint32_t RunResponse(CQZEng* eng, const DeadlineRow& row) {
  const char* name = ResponseName(row.respType);
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "bResponseType(%s), szMsg = '%s'\n", name ? name : "?", row.msg.c_str());
  std::uint32_t rc = 0;
  // The result is the code alone. For 'A', 'C' and 'X' it is uProcessDeadlineOneByOne that
  // decides, by the row's type, to mark the activity in error. A new type needs a case here, a
  // name in ResponseName and a decision in uModifyDeadlineData on whether it is rescheduled.
  switch (row.respType) {
    case 'C':
      if ((rc = CompleteActivity(eng, row, 3)) != 0)
        xERREX(__FILE__, __LINE__, row.procID, "lpcQZEng->wCompleteActivity() = %d\n", static_cast<int>(rc));
      break;
    case 'A': {
      UWORD isTrue = 0;
      // A condition that does not hold is a success with nothing completed; only a failed
      // evaluation or a failed completion is an error.
      rc = eng->wInterpretActCond(80, row.procID, row.actSeq, 0, 0, &isTrue);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, row.procID, "lpcQZEng->wInterpretActCond() = %d\n", static_cast<int>(rc));
      } else if (isTrue == 1 && (rc = CompleteActivity(eng, row, 3)) != 0) {
        xERREX(__FILE__, __LINE__, row.procID, "lpcQZEng->wCompleteActivity() = %d\n", static_cast<int>(rc));
      }
      break;
    }
    case 'X':
      if ((rc = CompleteActivity(eng, row, 5)) != 0)
        xERREX(__FILE__, __LINE__, row.procID, "lpcQZEng->wCompleteActivity) = %d\n", static_cast<int>(rc));
      break;
    case 'V': {
      UWORD finished = 0;
      rc = eng->wProcessEventOnTheBorder(7, row.procID, row.actSeq, row.excptSeq, nullptr, nullptr, nullptr, 0,
                                         &finished);
      if (rc != 0)
        xERREX(__FILE__, __LINE__, row.procID, "lpcQZEng->wProcessEventOnTheBorder() = %d\n", static_cast<int>(rc));
      break;
    }
    case 'E':
      // Nothing is executed for this type; the 0 lets uModifyDeadlineData move the row on to its
      // next time.
      break;
    case 'N': {
      std::string text = row.msg;
      // The conversion works inside the string's own buffer and may shorten the text, so the size
      // is taken again from the terminator afterwards.
      uConvertBRtoReturn(text.data());
      text.resize(std::strlen(text.c_str()));
      rc = uSendDeadlineNotify(eng, row.receiver.c_str(), row.excptSeq, row.procID, row.actSeq, row.witemSeq,
                               text.c_str());
      if (rc != 0) xERREX(__FILE__, __LINE__, row.procID, "cNotifyMng() = %d\n", static_cast<int>(rc));
      break;
    }
    case 'P':
      if ((rc = uIncrementPriorityOfAct(eng, row.procID, row.actSeq, row.incValue)) != 0)
        xERREX(__FILE__, __LINE__, row.procID, "uPriorityIncrementOfAct() = %d\n", static_cast<int>(rc));
      break;
    case 'W':
      if ((rc = uIncrementPriorityOfWitem(eng, row.procID, row.witemSeq, row.incValue)) != 0)
        xERREX(__FILE__, __LINE__, row.procID, "uIncrementPriorityOfWitem() = %d\n", static_cast<int>(rc));
      break;
    case 'S':
      if ((rc = eng->wExecAgentApp(row.procID, row.actSeq, row.actAppSeq, nullptr, nullptr)) != 0)
        xERREX(__FILE__, __LINE__, row.procID, "lpcQZEng->wExecAgentApp() = %d\n", static_cast<int>(rc));
      break;
    case 'L':
      rc = RunScheduledLDAPRow(eng, row);
      break;
    case 'M':
      rc = SendDeadlineMail(eng, row);
      break;
    default:
      // An unknown type is handled like any failed response: the caller records it and the row
      // waits for its back-off.
      rc = QZ_ERROR_INVALID_CASE_TAG;
      xERREX(__FILE__, __LINE__, row.procID, "bResponseType('%c') = %d = %s\n", row.respType, static_cast<int>(rc),
             QZErrorName(rc));
      break;
  }
  return rc;
}

// Saves the row after a successful response, in the open transaction: its
// next state rescheduled, renewed, deleted, or (types that end their
// activity, or an 'L' row) only its error state cleared. A row the
// response left as it was writes nothing.
std::uint32_t uModifyDeadlineData(CQZEng* eng, const DeadlineRow& row) {
  const char t = row.respType;
  if (t == 'C' || t == 'A' || t == 'X' || t == 'L') {
    // With no error number and no failure count there is nothing to clear, and the statement is
    // saved.
    if (row.errNo.empty() && row.failCount == 0) return 0;
    return Exec(eng, qzq::QUERY_SCHD_CLEAR_DEADLINE_ERROR, RowKey(row), nullptr);
  }
  char basis[24] = "";
  // The basis is first brought close to the server time, so a row that was not handled for a long
  // while fires once and then goes on, instead of firing once for each interval it missed.
  std::uint32_t rc = NextFiringBasis(row.nextDTime.c_str(), row.interval, eng->GetSvrTime(), basis);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, row.procID, "suTimePlus() errCode = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (SchdDebug()) xDBG(1, __FILE__, __LINE__, "basedtime: old basedtime: %s new basedtime: %s\n", row.nextDTime.c_str(),
       basis);
  char next[24] = "";
  if ((rc = uSetNextDTime(eng, row.calMemberID.c_str(), basis, row.interval, next)) != 0) {
    xERREX(__FILE__, __LINE__, row.procID, "uSetNextDTime() errCode = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::string start = row.startDTime, end = row.endDTime;
  // Times are text of fixed width from year down to second, so strcmp orders them by time. The
  // window is renewed only when the next firing falls behind its end and the deadline type allows
  // it; a renewed row gets a new start, next and end together.
  if (RenewsWindow(row.deadlineType) && std::strcmp(next, end.c_str()) > 0) {
    char s[24] = "", n[24] = "", e[24] = "";
    rc = uSetNewDeadlineDTime(eng, row.calMemberID.c_str(), row.procID, row.excptSeq, row.deadlineType, row.respType,
                              row.deadline, s, n, e);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, row.procID, "uSetNewDeadlineDTime() errCode = %d\n", static_cast<int>(rc));
      return rc;
    }
    // The row fires next at the first time of its new window.
    start = s;
    std::snprintf(next, sizeof next, "%s", n);
    end = e;
  }
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "NextDTime = '%s' EndDTime = '%s'\n", next, end.c_str());
  // The end belongs to the window: with an end at 12:00:00 a firing at 12:00:00 is still saved,
  // while one at 12:00:01 deletes the row.
  if (std::strcmp(next, end.c_str()) <= 0) {
    if (EngDebug()) xDBG(1, __FILE__, __LINE__, " : Modify\n");
    rc = Exec(eng, qzq::QUERY_SCHD_SET_DEADLINE_NEXT, Params({next, start, end, row.svrID, Num2(row.procID),
                                                              Num2(row.deadlineSeq)}),
              nullptr);
  } else {
    if (EngDebug()) xDBG(1, __FILE__, __LINE__, " : Delete\n");
    rc = Exec(eng, qzq::QUERY_SCHD_DELETE_DEADLINE, RowKey(row), nullptr);
  }
  if (rc != 0) xERREX(__FILE__, __LINE__, row.procID, "lpcEDataDeadline->ModRecordByCurPos() errCode = %d\n", rc);
  return rc;
}

}  // namespace

// The port is read once when a marker is pushed and again when it is popped, so it has to be set
// before rows are handled and left alone while they run.
void SetMarkerPort(unsigned short uwPort) { g_markerPort.store(uwPort); }

// Zero and negative values become 1, which keeps the doubling in RetryDelaySeconds from standing
// still at 0.
void SetRetryBaseSeconds(long lSeconds) { g_retryBase.store(lSeconds > 0 ? lSeconds : 1); }

// Gives null for an unknown type, so a caller has to test the result before printing it, as
// RunResponse does. The names serve the trace only.
const char* ResponseName(char bRespType) {
  switch (bRespType) {
    case 'A': return "ID_EXCPT_ACT_CMPLT_COND";
    case 'C': return "ID_EXCPT_ACT_CMPLT";
    case 'X': return "ID_EXCPT_ACT_CMPLT_EXCPT";
    case 'V': return "ID_EXCPT_ACT_CMPLT_EVENT";
    case 'E': return "ID_EXCPT_USER";
    case 'M': return "ID_EXCPT_MAIL";
    case 'N': return "ID_EXCPT_NOTY";
    case 'P': return "ID_EXCPT_ACT_PINC";
    case 'W': return "ID_EXCPT_WITEM_PINC";
    case 'S': return "ID_EXCPT_SAPP_EXEC";
    case 'L': return "ID_EXCPT_SCH_LDAP";
    default: return nullptr;
  }
}

// strchr also finds the terminating zero of its string, so without the first test a row with no
// deadline type would count as renewing.
bool RenewsWindow(char bDeadlineType) { return bDeadlineType != '\0' && std::strchr("ADHMQWY", bDeadlineType); }

// Example: next 10:00:00, interval 3600, server time 13:30:00. The row is 12600 seconds behind,
// (12600 - 1) / 3600 gives 3, and the basis becomes 13:00:00; one more interval leads to 14:00:00.
// At server time 13:00:00 the step is 2 and the basis 12:00:00, so 13:00:00 itself is not passed
// over. A row that is not late, or has no interval, keeps its time as the basis.
std::uint32_t NextFiringBasis(const char* szNextDTime, ULONG ulInterval, const char* szSvrTime, char* szBasis) {
  std::snprintf(szBasis, 20, "%.19s", szNextDTime);
  if (ulInterval == 0 || std::strcmp(szNextDTime, szSvrTime) >= 0) return 0;
  const auto seconds = [](const char* text, std::time_t* out) {
    std::tm tm{};
    // Both times are read as if they were UTC. Only their difference is used, and this way no
    // change to or from summer time can distort it.
    if (std::sscanf(text, "%4d/%2d/%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec) != 6) {
      return false;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    *out = timegm(&tm);
    return true;
  };
  std::time_t next = 0, now = 0;
  // A time that does not read as six numbers fails the row with this code instead of producing a
  // wrong basis.
  if (!seconds(szNextDTime, &next) || !seconds(szSvrTime, &now)) return QZ_ERROR_TYPE_MISMATCH;
  // Whole intervals that still end before the server time, in one step
  // however far behind the row is.
  const std::time_t steps = (now - next - 1) / static_cast<std::time_t>(ulInterval);
  // At most one interval behind: the stored time already is the right basis.
  if (steps <= 0) return 0;
  return suTimePlus(szBasis, steps * static_cast<std::time_t>(ulInterval));
}

// Example with 60 seconds: 60 after no earlier failure, 120 after one, 61440 after ten; an
// eleventh gives 122880, which is cut to 86400. The loop ends once the limit is reached, so a
// large failure count neither overflows the delay nor costs time.
long RetryDelaySeconds(long lPollingSeconds, ULONG ulFailCount) {
  long delay = lPollingSeconds > 0 ? lPollingSeconds : 1;
  for (ULONG i = 0; i < ulFailCount && delay < kMaxRetrySeconds; ++i) delay *= 2;
  return delay > kMaxRetrySeconds ? kMaxRetrySeconds : delay;
}

// A smaller number is the higher priority, and 1 is the floor: 5 raised by 2 gives 3, 2 raised by
// 5 gives 1. The comparison comes first because the unsigned difference would wrap to a huge
// number.
ULONG RaisedPriority(ULONG ulOld, ULONG ulStep) { return ulOld > ulStep ? ulOld - ulStep : 1; }

// Reads "Activity(a).Attribute(b)", "Process.Attribute(b)" and plain "Attribute(b)" after the
// marker; the last two both mean the process. The outputs are valid only when the result is true,
// because the activity may already be set when the attribute part fails.
bool ParseCustomAttributeRef(const std::string& szMsg, bool* lpbOfActivity, std::string* lpActivity,
                             std::string* lpAttribute) {
  *lpbOfActivity = false;
  lpActivity->clear();
  lpAttribute->clear();
  // The first 18 characters are skipped without a look at them; the caller has tested the marker
  // up to the parenthesis.
  std::size_t at = 18;  // the 19th character, after "$$CustomAttribute("
  if (szMsg.size() < at) return false;
  if (szMsg.compare(at, 9, "Activity(") == 0) {
    at += 9;
    if (!NameUpToParen(szMsg, &at, lpActivity)) return false;
    at += 2;  // ")."
    *lpbOfActivity = true;
  } else if (szMsg.compare(at, 8, "Process.") == 0) {
    at += 8;
  }
  // The size test guards compare, which throws when its position lies beyond the end. A text that
  // stops at the ')' of the activity gets there: the step over ")." leaves the place one past its
  // size.
  if (at > szMsg.size() || szMsg.compare(at, 10, "Attribute(") != 0) return false;
  at += 10;
  return NameUpToParen(szMsg, &at, lpAttribute);
}

void replaceAllStrings(std::string* lpText, const std::string& from, const std::string& to) {
  // An empty pattern matches at every place, so the loop below would not end.
  if (from.empty()) return;
  // The search goes on behind the inserted text, so a replacement that contains the pattern itself
  // is not replaced again without end.
  for (std::size_t at = lpText->find(from); at != std::string::npos; at = lpText->find(from, at + to.size())) {
    lpText->replace(at, from.size(), to);
  }
}

// The title is read once per process and kept to 99 characters; an empty one gives the built-in
// title. call_once makes the first use from several threads at the same time load it only once.
std::uint32_t uGetDefaultSubject(std::string* lpText) {
  static std::once_flag once;
  static std::string value;
  std::call_once(once, [] {
    value = ServerIniText("QZSCHD", "DeadlineMailTitle", "").substr(0, 99);
    if (value.empty()) value = "Deadline System Mail";
  });
  *lpText = value;
  return 0;
}

// Read once, like the subject. The '@' is the only thing tested; a setting without it is replaced
// by the built-in address.
std::uint32_t uGetDefaultSender(std::string* lpText) {
  static std::once_flag once;
  static std::string value;
  std::call_once(once, [] {
    value = ServerIniText("QZSCHD", "DeadlineMailSender", "").substr(0, 99);
    if (value.find('@') == std::string::npos) value = kBuiltInSender;
  });
  *lpText = value;
  return 0;
}

std::uint32_t uCheckOutDeadlineRec(CQZEng* lpcQZEng, ULONG ulProcID, ULONG ulActSeq, ULONG ulDeadlineSeq,
                                   ULONG ulCheckoutID) {
  // The activity comes first, then the row, both in the caller's transaction. No row count is
  // asked for here, so the second statement alone decides whether the claim succeeded.
  std::uint32_t rc = Exec(lpcQZEng, qzq::QUERY_ENG_LOCK_ACT,
                          Params({lpcQZEng->GetSvrID(), Num2(ulProcID), Num2(ulActSeq)}), nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcQZEng->CDConnection::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  ULONG changed = 0;
  rc = Exec(lpcQZEng, qzq::QUERY_SCHD_CHECKOUT_DEADLINE,
            Params({lpcQZEng->GetSvrID(), Num2(ulProcID), Num2(ulDeadlineSeq), Num2(ulCheckoutID)}), &changed);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcQZEng->CDConnection::Execute() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The update names the stamp the row was read with. When another scheduler has advanced it in
  // the meantime, no row matches, and the caller gets the code that means skip, not fail.
  return changed == 0 ? static_cast<std::uint32_t>(QZ_ERROR_IGNORE_ERROR_CODE) : 0u;
}

// An instance that is gone is a normal answer: code 0 with *lpuwCheck at 0, upon which the caller
// deletes the row. After a failed read the flag still says 1, so the code has to be looked at
// first.
std::uint32_t uCheckProcState(CQZEng* lpcQZEng, ULONG ulProcID, UWORD* lpuwCheck) {
  *lpuwCheck = 1;
  CEData proc(lpcQZEng, "Procs");
  std::uint32_t rc =
      proc.GetRecord(qzq::QUERY_SCHD_GET_PROC_STATE, lpcQZEng->GetSvrID(), Num2(ulProcID).c_str(), nullptr);
  if (rc == QZ_DB_NO_RECORD || (rc == 0 && qzeng::flow::Rows(&proc) == 0)) {
    *lpuwCheck = 0;
    xERREX(__FILE__, __LINE__, ulProcID, "ulProcID => [%lu] is already finished.\n", ulProcID);
    return 0;
  }
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "cEDataProc->GetRecord() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t uSetNextDTime(CQZEng* lpcQZEng, const char* szCalMemberID, const char* szBasis, ULONG ulInterval,
                            char* szNextDTime) {
  // A row without a calendar is calculated under the name "NoCalendar"; the engine is not given an
  // empty id.
  const char* cal = szCalMemberID[0] != '\0' ? szCalMemberID : "NoCalendar";
  std::uint32_t rc = lpcQZEng->wAutoCalcDeadlineDTime(cal, 0, szBasis, static_cast<long>(ulInterval), szNextDTime);
  if (rc != 0) xERR(__FILE__, __LINE__, "lpcQZEng->wAutoCalcDeadlineDTime() = %d\n", static_cast<int>(rc));
  if (SchdDebug()) xDBG(1, __FILE__, __LINE__,
       "basedtime: uSetNextDTime(calmemberid %s, basedtime %s, interval %lu) = nextdtime %s\n", cal, szBasis,
       ulInterval, szNextDTime);
  return rc;
}

// Works in two steps: the due time is calculated afresh from the server time of now, then the
// alert settings of the stored definition turn it into the start, next and end of the window. A
// missing definition is an error, so the row is kept and tried again rather than deleted.
std::uint32_t uSetNewDeadlineDTime(CQZEng* lpcQZEng, const char* szCalMemberID, ULONG ulProcID, ULONG ulExcptSeq,
                                   char bDeadlineType, char bRespType, long lDeadline, char* szStartDTime,
                                   char* szNextDTime, char* szEndDTime) {
  const char* cal = szCalMemberID[0] != '\0' ? szCalMemberID : "NoCalendar";
  CEData def(lpcQZEng, "Deadline");
  std::uint32_t rc = def.GetRecord(qzq::QUERY_SCHD_GET_DEADLINE_DEF, lpcQZEng->GetSvrID(), Num2(ulProcID).c_str(),
                                   Num2(ulExcptSeq).c_str(), nullptr);
  if (rc == 0 && qzeng::flow::Rows(&def) == 0) rc = QZ_DB_NO_RECORD;
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataExcpt->GetRecord() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Local copies, since wGetAllDTimeToInsert takes the three values by address.
  long alertStart = static_cast<long>(Num(&def, "AlertStartTime"));
  long alertInterval = static_cast<long>(Num(&def, "AlertInterval"));
  long alertDuration = static_cast<long>(Num(&def, "AlertDuration"));
  char due[24] = "";
  rc = lpcQZEng->wCalculateToDeadlineDTime(cal, ulProcID, bDeadlineType, lpcQZEng->GetSvrTime(), lDeadline, due);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcQZEng->wCalculateToDeadlineDTime() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = lpcQZEng->wGetAllDTimeToInsert(cal, ulProcID, bRespType, due, &alertStart, &alertInterval, &alertDuration,
                                      szStartDTime, szNextDTime, szEndDTime);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcQZEng->wGetAllDTimeToInsert() errCode = %d\n", static_cast<int>(rc));
  }
  return rc;
}

std::uint32_t uSendDeadlineNotify(CQZEng* lpcQZEng, const char* szReceiver, ULONG ulExcptSeq, ULONG ulProcID,
                                  ULONG ulActSeq, ULONG ulWitemSeq, const char* szMsg) {
  const std::string pid = Num2(ulProcID);
  CEData proc(lpcQZEng, "Procs");
  std::uint32_t rc = proc.GetRecord(qzq::QUERY_ENG_GET_PROCS, lpcQZEng->GetSvrID(), pid.c_str(), nullptr);
  // A missing instance has two forms, an empty record set here and the no-record code on the next
  // line; both become the same error.
  if (rc == 0 && qzeng::flow::Rows(&proc) == 0) rc = QZ_ERROR_INVALID_MSGID;
  if (rc == QZ_DB_NO_RECORD) rc = QZ_ERROR_INVALID_MSGID;
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataProc->GetRecord() = %d\n", static_cast<int>(rc));
    return rc;
  }
  CEData act(lpcQZEng, "Act");
  // A missing activity is tolerated, unlike a missing instance: the code is set back to 0 below
  // and the notification goes on.
  if ((rc = act.GetRecord(qzq::QUERY_ENG_GET_ACT, lpcQZEng->GetSvrID(), pid.c_str(), Num2(ulActSeq).c_str(),
                          nullptr)) != 0 &&
      rc != QZ_DB_NO_RECORD) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataAct->GetRecord() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = 0;
  if ((rc = lpcQZEng->InsertWNotifyDataProcess(&proc)) != 0) return rc;

  VY_WPRTCP* list = nullptr;
  ULONG count = 0;
  VY_WPRTCP one;
  std::memset(&one, 0, sizeof one);
  // With a named receiver the list is the one record on the stack; without one the engine
  // allocates a list of the activity's participants. The release at the end has to tell the two
  // apart.
  if (szReceiver[0] != '\0') {
    one.bType = 'U';
    std::snprintf(one.szMemberID, sizeof one.szMemberID, "%s", szReceiver);
    if ((rc = lpcQZEng->wGetPrtcpInfo(&one)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "lpcQZEng->wGetPrtcpInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    list = &one;
    count = 1;
  } else if ((rc = lpcQZEng->wGetAllPrtcpListofAct(ulProcID, ulExcptSeq, &proc, 0, &list, &count)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcQZEng->wGetAllPrtcpListofAct() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The first failure ends the loop and is returned, so the caller's rollback also takes back the
  // notifications already inserted for earlier receivers.
  for (ULONG i = 0; i < count && rc == 0; ++i) {
    CEData witem(lpcQZEng, "Witem");
    // The read with sequence 0 serves to get a record set of the work item's shape, to which
    // AddNew adds the row that is filled below. Finding no record is therefore fine.
    rc = witem.GetRecord(qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, lpcQZEng->GetSvrID(), "0", "0", nullptr);
    if (rc == QZ_DB_NO_RECORD) rc = 0;
    if (rc == 0) rc = witem.GetDRecordSet()->AddNew();
    const char type[2] = {list[i].bType ? list[i].bType : 'U', '\0'};
    if (rc == 0) rc = witem.FillData("ActSeq", Num2(ulActSeq).c_str(), 1);
    if (rc == 0) rc = witem.FillData("WitemSeq", Num2(ulWitemSeq).c_str(), 1);
    if (rc == 0) rc = witem.FillData("PrtcpType", type, 1);
    if (rc == 0) rc = witem.FillData("Prtcp", list[i].szMemberID, 1);
    char* text = nullptr;
    if (rc == 0) {
      rc = lpcQZEng->wSubstituteReservedWord(ulProcID, ulActSeq, ulWitemSeq, 0, 0, nullptr, 0, &proc, &list[i],
                                             const_cast<char*>(szMsg), &text, 0, 0);
      if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "wSubstituteReservedWord() = %d\n", static_cast<int>(rc));
    }
    if (rc == 0) {
      const bool process = ulActSeq <= 1;
      // Example: activity 5 without a work item gives 1072, with one 1074. A sequence of 0 or 1
      // means the process itself: 1070, and no activity is passed along.
      const UWORD event = process ? 1070 : (ulWitemSeq != 0 ? 1074 : 1072);
      rc = lpcQZEng->InsertWNotifyDataWitem(QZ_NOTY_PERSON_TYPE, event, lpcQZEng->GetSvrTime(),
                                            process ? nullptr : &act, &witem, text != nullptr ? text : szMsg);
      if (rc != 0)
        xERREX(__FILE__, __LINE__, ulProcID, "lpcQZEng->CEMisc::InsertWNotifyDataWitem() = %d\n",
               static_cast<int>(rc));
    }
    // The text is null at the start of each round, so a round releases only what the substitution
    // allocated for it.
    VyFree(text);
  }
  // Only the engine's list is heap memory; the single record lives on the stack and must not be
  // freed.
  if (list != &one) VyFree(list);
  return rc;
}

// Yields a sender in each successful case, but receivers only for a group that is expanded. An
// empty list tells SendDeadlineMail to use the address of the row.
std::uint32_t uGetEMailAddr(CQZEng* lpcQZEng, ULONG ulProcID, const char* szReceiver, const char* szEmail,
                            std::string* lpSender, std::string* lpReceivers) {
  std::uint32_t rc = 0;
  if (szReceiver[0] != '\0' && szEmail[0] == '\0') {
    CEData member(lpcQZEng, "Member");
    rc = member.GetRecord(qzq::QUERY_ENG_GET_MEMBER, szReceiver, nullptr);
    if (rc == QZ_DB_NO_RECORD) rc = 0;
    if (rc != 0) return rc;
    UWORD everyone = 0;
    // A group is expanded to its members only when it has no address of its own and the overdue
    // mode is switched on; a failed read of the mode counts as off.
    if (qzeng::flow::Rows(&member) > 0 && Str(&member, "Email").empty() && Str(&member, "Type") == "G" &&
        lpcQZEng->uGetOverdueNotificationMode(&everyone) == 0 && everyone == 1) {
      CEData group(lpcQZEng, "Member");
      rc = group.GetRecord(qzq::QUERY_SCHD_GET_GROUP_MEMBER_MAIL, szReceiver, nullptr);
      if (rc == QZ_DB_NO_RECORD) rc = 0;
      if (rc != 0) return rc;
      for (ULONG i = 0; i < qzeng::flow::Rows(&group); ++i) {
        group.MoveToPos(i);
        const std::string mail = Str(&group, "Email");
        // Members without an address are left out before the separator is added, so the list never
        // holds an empty entry: addresses a, none and b give "a;b".
        if (mail.empty()) continue;
        if (!lpReceivers->empty()) *lpReceivers += ';';
        *lpReceivers += mail;
      }
    }
  }
  // The default is set before the lookups, so the ways out below that return 0 early still leave a
  // sender.
  uGetDefaultSender(lpSender);
  CEData proc(lpcQZEng, "Procs");
  rc = proc.GetRecord(qzq::QUERY_ENG_GET_PROCS, lpcQZEng->GetSvrID(), Num2(ulProcID).c_str(), nullptr);
  if (rc == 0 && qzeng::flow::Rows(&proc) == 0) rc = QZ_DB_NO_RECORD;
  if (rc == QZ_DB_NO_RECORD) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulProcID = %lu\n", ulProcID);
    return QZ_ERROR_INVALID_MSGID;
  }
  if (rc != 0) return rc;
  char type = '\0';
  char who[16] = "";
  rc = lpcQZEng->wGetPrtcpOne(ulProcID, 1, &proc, &type, who);
  // These two codes are no failure of the mail: it goes out with the default sender.
  if (rc == 4320 || rc == 4322) return 0;
  if (rc != 0) return rc;
  VY_WPRTCP p;
  std::memset(&p, 0, sizeof p);
  p.bType = type;
  std::snprintf(p.szMemberID, sizeof p.szMemberID, "%.10s", who);
  // The participant's address replaces the default only if it can be read and is not empty; an
  // error of this lookup is ignored on purpose of the mail, which still has a sender.
  if (lpcQZEng->wGetPrtcpInfo(&p) == 0 && p.szEmail[0] != '\0') *lpSender = p.szEmail;
  return 0;
}

namespace {

// Raises the priority of the row of table szTable that getQuery reads by
// the instance and the sequence ulSeq; a missing row is logged and left.
std::uint32_t RaisePriorityOfRow(CQZEng* lpcQZEng, const char* szTable, const QZQueryID& getQuery,
                                 const QZQueryID& setQuery, const char* szCaller, const char* szWhat,
                                 const char* szSeqName, ULONG ulProcID, ULONG ulSeq, ULONG ulStep) {
  CEData row(lpcQZEng, szTable);
  std::uint32_t rc =
      row.GetRecord(getQuery, lpcQZEng->GetSvrID(), Num2(ulProcID).c_str(), Num2(ulSeq).c_str(), nullptr);
  // A missing row gives 0, so the response counts as done and the deadline moves on instead of
  // failing again and again over something that no longer exists.
  if (rc == QZ_DB_NO_RECORD || (rc == 0 && qzeng::flow::Rows(&row) == 0)) {
    xINFO(__FILE__, __LINE__, "%s, No %s (procid: %lu, %s: %lu) to increase priority\n", szCaller, szWhat, ulProcID,
          szSeqName, ulSeq);
    return 0;
  }
  if (rc != 0) return rc;
  // The new value is calculated from the one just read, then written through the same engine
  // object and so within the caller's transaction.
  const ULONG prio = RaisedPriority(Num(&row, "Priority"), ulStep);
  return Exec(lpcQZEng, setQuery, Params({Num2(prio), lpcQZEng->GetSvrID(), Num2(ulProcID), Num2(ulSeq)}), nullptr);
}

}  // namespace

std::uint32_t uIncrementPriorityOfAct(CQZEng* lpcQZEng, ULONG ulProcID, ULONG ulActSeq, ULONG ulStep) {
  return RaisePriorityOfRow(lpcQZEng, "Act", qzq::QUERY_ENG_GET_ACT, qzq::QUERY_SCHD_SET_ACT_PRIORITY,
                            "uIncrementPriorityOfAct()", "activity", "actseq", ulProcID, ulActSeq, ulStep);
}

std::uint32_t uIncrementPriorityOfWitem(CQZEng* lpcQZEng, ULONG ulProcID, ULONG ulWitemSeq, ULONG ulStep) {
  return RaisePriorityOfRow(lpcQZEng, "Witem", qzq::QUERY_ENG_GET_WITEM_FOR_HOLDER, qzq::QUERY_SCHD_SET_WITEM_PRIORITY,
                            "uIncrementPriorityOfWitem()", "workitem", "witemseq", ulProcID, ulWitemSeq, ulStep);
}

// Returns 0 on each path: a failure is recorded in the row or logged, and does not stop the
// caller's work on other rows. The steps are claim, count of the start, check of the instance,
// response, new state of the row, commit.
std::uint32_t uProcessDeadlineOneByOne(CQZEng* lpcQZEng, const DeadlineRow& row) {
  // Server, member and log id are set before `run` is made from this object, so that both work
  // under the same identity.
  lpcQZEng->SetSvrID(row.svrID.c_str());
  std::snprintf(lpcQZEng->GetConnData()->szUsrID, sizeof lpcQZEng->GetConnData()->szUsrID, "%s", kEngineMember);
  lpcQZEng->SetLogProcID(row.procID);
  // The run of the row has an engine object of its own that commits once,
  // at its end: the claim, the response with the routing it starts (which
  // otherwise commits on its way, activity by activity) and the row's new
  // state go together, so a worker that dies in the middle leaves the row
  // due and the instance as it was, never an instance half routed with its
  // row gone.
  CQZEng run(lpcQZEng);
  run.KeepOneTransaction();
  std::uint32_t rc = run.Start(1, 1, 2);
  // Nothing has been written yet, so the row simply stays due.
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, row.procID, "lpcQZEng->CEMisc::Start() = %d\n", static_cast<int>(rc));
    run.End(rc, 0, 0, -1);
    return 0;
  }
  // Scheduled-LDAP rows are claimed only while ScheduledLDAPUseLock is on.
  rc = UseLockForScheduledLDAP(row.respType) != 0
           ? uCheckOutDeadlineRec(&run, row.procID, row.actSeq, row.deadlineSeq, row.chkoutID)
           : 0;
  // Losing the claim to another scheduler is no error. No row was changed, and the transaction is
  // closed with 0.
  if (rc == QZ_ERROR_IGNORE_ERROR_CODE) {
    if (EngDebug()) xDBG(1, __FILE__, __LINE__,
         "This entry was already picked up by other scheduler. ulProcID = %lu, ulDeadlineSeq = %lu, "
         "ulCheckoutID = %lu\n",
         row.procID, row.deadlineSeq, row.chkoutID);
    run.End(0, 0, 0, -1);
    return 0;
  }
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, row.procID, "uCheckOutDeadlineRec() = %d\n", static_cast<int>(rc));
    run.End(rc, 0, 0, -1);
    return 0;
  }
  // The claim holds the row's lock until the end of this transaction.
  const ULONG claimed = row.chkoutID + 1;
  ULONG starts = 0;
  // A row whose start cannot be counted is not run, because a worker dying in it would leave no
  // trace. The claim goes back with the rollback and the row stays due.
  if ((rc = MarkRunStart(&run, row, &starts)) != 0) {
    run.End(rc, 0, 0, -1);
    return 0;
  }
  if (starts > 1) {
    // An earlier run of the row never finished: its worker ended in the
    // middle (killed, or stopped by the monitor), and what it did went with
    // its transaction. Recorded like a failure, so the row waits for its
    // back-off instead of ending the next worker, and then runs again.
    rc = WriteFailure(&run, row, QZ_ERROR_TIMEOUT, claimed);
    run.End(rc, 0, 0, -1);
    return 0;
  }
  // Rows of type 'L' run without the check of the instance.
  if (row.respType != 'L') {
    UWORD exists = 1;
    if ((rc = uCheckProcState(&run, row.procID, &exists)) != 0) {
      xERREX(__FILE__, __LINE__, row.procID, "uCheckProcState() = %d\n", static_cast<int>(rc));
      // The claim is still part of this transaction, so the expected stamp is the advanced one, 8
      // for a row read with 7. The code of the write replaces the original error, because End
      // given that error would roll back the failure state just written.
      rc = WriteFailure(&run, row, rc, claimed);
      run.End(rc, 0, 0, -1);
      return 0;
    }
    if (exists == 0) {
      // Deleting the row and closing its run belong to one transaction, so neither can take effect
      // without the other.
      rc = Exec(&run, qzq::QUERY_SCHD_DELETE_DEADLINE, RowKey(row), nullptr);
      if (rc == 0) rc = Exec(&run, qzq::QUERY_SCHD_END_RUN, RowKey(row), nullptr);
      run.End(rc, 0, 0, -1);
      return 0;
    }
  }
  // Read once and kept, so the marker is popped exactly when it was pushed, even if the option
  // changes during the run. No return lies between the two calls.
  const bool markers = GetQzschdRestartNotiOption() != 0;
  if (markers) pushWorkingJob(MarkerPort(), row.svrID.c_str(), row.procID, row.actSeq);

  rc = RunResponse(&run, row);
  if (rc == 0) rc = uModifyDeadlineData(&run, row);
  // The start is closed in the transaction of the work itself. If the worker dies before the
  // commit, the closing is lost as well and the next claim sees the open start.
  if (rc == 0) rc = Exec(&run, qzq::QUERY_SCHD_END_RUN, RowKey(row), nullptr);
  // A test build can end the process here: the run is done, nothing of it
  // has committed.
  if (rc == 0) QZStopPoint("deadline_ran");
  if (rc == 0) {
    // The commit can fail too. Then nothing of the run has been kept, and it is recorded like a
    // failed response.
    rc = run.End(0, 1, 1, -1);
    if (rc != 0) RecordFailureAfterRollback(lpcQZEng, row, rc);
  } else if (row.respType == 'A' || row.respType == 'C' || row.respType == 'X') {
    // The whole run rolls back; the activity and its process are then
    // marked in error in a transaction of their own.
    const std::uint32_t err = rc;
    // This transaction has to end before the next one begins: it still holds the lock on the row
    // that the failure record has to change from another session.
    run.End(err, 0, 1, -1);
    std::uint32_t r = lpcQZEng->Start(0, 1, 0);
    if (r == 0) {
      r = lpcQZEng->wSetErrorOccured(row.procID, row.actSeq, 0, nullptr, static_cast<int>(err));
      if (r != 0) xERREX(__FILE__, __LINE__, row.procID, "lpcQZEng->wSetErrorOccured()\n");
    }
    lpcQZEng->End(r, 0, 0, -1);
    // Apart from the marking above, in a transaction of its own, so the back-off is written even
    // when the activity could not be marked.
    RecordFailureAfterRollback(lpcQZEng, row, err);
  } else {
    // For the other types only the row remembers the failure; the activity is not marked in error.
    const std::uint32_t err = rc;
    run.End(err, 0, 1, -1);
    RecordFailureAfterRollback(lpcQZEng, row, err);
  }
  if (markers) popWorkingJob(MarkerPort(), row.svrID.c_str(), row.procID, row.actSeq);
  return 0;
}

}  // namespace qzsched
