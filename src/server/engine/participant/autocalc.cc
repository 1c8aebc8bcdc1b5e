// Deadline, alert and plan times. Clock types are computed in memory
// (deadline_clock.cc); working time comes only from sp_get_enddate, called
// on the engine's connection for every calendar other than "NoCalendar".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_command.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/participant/deadline_clock.h"
#include "server/engine/participant/prtcp_util.h"

namespace qzeng::participant {
namespace {

using qzeng::Logged;

// Alerting of a duration 0, and of the once-only responses: ten years.
constexpr long kAlertForever = 315360000;

bool IsNoCalendar(const char* szCalMemberID) {
  return szCalMemberID != nullptr && std::strcmp(szCalMemberID, kNoCalendar) == 0;
}

// Responses that act once: complete the activity or fire an event.
bool IsOnceResponse(char bRespType) { return bRespType == 'A' || bRespType == 'C' || bRespType == 'V' || bRespType == 'X'; }

// szOut := szFrom + seconds of plain clock time (szOut may be szFrom).
std::uint32_t ClockPlus(const char* szFrom, long seconds, char* szOut) {
  char tmp[QZ_DTIME_BUFFER];
  std::snprintf(tmp, sizeof tmp, "%.19s", szFrom != nullptr ? szFrom : "");
  const std::uint32_t rc = suTimePlus(tmp, static_cast<time_t>(seconds));
  if (rc == 0) std::memcpy(szOut, tmp, sizeof tmp);
  return rc;
}

}  // namespace
}  // namespace qzeng::participant

using namespace qzeng::participant;

std::uint32_t CQZEng::wGetEndDateBySP(const char* szCalMemberID, const char* szFromDTime, long tDeadline,
                                      char* szToDate) {
  // The procedure counts seconds in 32 bits: a larger value (a process
  // variable's number) is refused, never cut to another length of time.
  if (tDeadline < INT32_MIN || tDeadline > INT32_MAX) return QZ_INVALID_VALUE;
  CDCommand cmd;
  cmd.PutRefActiveConnection(this);
  cmd.PutCommandText("sp_get_enddate");
  cmd.PutCommandType(qgCmdStoredProc);
  const std::int32_t seconds = static_cast<std::int32_t>(tDeadline);
  char member[11];
  std::snprintf(member, sizeof member, "%s", szCalMemberID != nullptr ? szCalMemberID : "");
  char from[QZ_DTIME_BUFFER];
  std::snprintf(from, sizeof from, "%.19s", szFromDTime != nullptr ? szFromDTime : "");
  char out[QZ_DTIME_BUFFER] = "";
  cmd.Parameters->Append(cmd.CreateParameter("i_memberid", qgChar, qgParamInput, 10, member));
  cmd.Parameters->Append(cmd.CreateParameter("i_cur_date", qgDate, qgParamInput, 19, from));
  cmd.Parameters->Append(cmd.CreateParameter("i_deadline", qgInteger, qgParamInput, 10, &seconds));
  cmd.Parameters->Append(cmd.CreateParameter("o_to_date", qgDate, qgParamOutput, 19, out));
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) return rc;
  const char* value = cmd.Parameters->GetItemByIndex(3)->GetValue();
  if (value == nullptr || suIsDTime(value) != 0) return QZ_ERROR_TYPE_MISMATCH;
  std::snprintf(szToDate, QZ_DTIME_BUFFER, "%.19s", value);
  return 0;
}

std::uint32_t CQZEng::wAutoCalcDeadlineDTime(const char* szCalMemberID, ULONG ulProcID, const char* szBaseDTime,
                                             long tDeadline, char* szDeadlineDTime) {
  QZENG_TRACE(ulProcID, "wAutoCalcDeadlineDTime(szCalMemberID=%s, szBaseDTime=%s, tDeadline=%ld) START\n",
              szCalMemberID != nullptr ? szCalMemberID : "", szBaseDTime != nullptr ? szBaseDTime : "", tDeadline);
  std::uint32_t rc = 0;
  if (IsNoCalendar(szCalMemberID)) {
    rc = ClockPlus(szBaseDTime, tDeadline, szDeadlineDTime);
    if (rc != 0) Logged(ulProcID, "suTimePlus", rc);
  } else {
    rc = wGetEndDateBySP(szCalMemberID, szBaseDTime, tDeadline, szDeadlineDTime);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wGetEndDateBySP(szCalMemberID=%s, szBaseDTime=%s, tDeadline=%ld) = %d\n",
             szCalMemberID != nullptr ? szCalMemberID : "", szBaseDTime != nullptr ? szBaseDTime : "", tDeadline,
             static_cast<int>(rc));
    }
  }
  QZENG_TRACE(ulProcID, "wAutoCalcDeadlineDTime() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wAutoCalcDeadlineStartDTime(const char* szCalMemberID, ULONG ulProcID,
                                                  const char* szDeadlineDTime, long tAlertStartTime,
                                                  char* szStartDTime) {
  return wAutoCalcDeadlineDTime(szCalMemberID, ulProcID, szDeadlineDTime, tAlertStartTime, szStartDTime);
}

std::uint32_t CQZEng::wAutoCalcDeadlineOtherDTime(const char* szCalMemberID, ULONG ulProcID,
                                                  const char* szStartDTime, long tAlertInterval, long tAlertDuration,
                                                  char* szNextDTime, char* szEndDTime) {
  std::uint32_t rc = wAutoCalcDeadlineDTime(szCalMemberID, ulProcID, szStartDTime, tAlertDuration, szEndDTime);
  if (rc != 0) return rc;
  return wAutoCalcDeadlineDTime(szCalMemberID, ulProcID, szStartDTime, tAlertInterval, szNextDTime);
}

std::uint32_t CQZEng::wCalculateToDeadlineDTime(const char* szCalMemberID, ULONG ulProcID, char bDeadlineType,
                                                const char* szBaseDTime, long tDeadline, char* szDeadlineDTime) {
  QZENG_TRACE(ulProcID, "wCalculateToDeadlineDTime() START\n");
  std::snprintf(szDeadlineDTime, QZ_DTIME_BUFFER, "%.19s", szBaseDTime != nullptr ? szBaseDTime : "");
  const bool gmtBase = ulProcID == 0;
  std::uint32_t rc = 0;
  if (IsClockDeadlineType(bDeadlineType)) {
    char out[QZ_DTIME_BUFFER];
    rc = CalcClockDeadline(bDeadlineType, gmtBase, szBaseDTime, tDeadline, out);
    if (rc != 0) return Logged(ulProcID, "CalcClockDeadline", rc);
    std::memcpy(szDeadlineDTime, out, sizeof out);
  } else if (bDeadlineType == 'R') {
    CEData* vars = nullptr;
    if ((rc = wGetRlvntDataRSWithScope(ulProcID, &vars)) != 0) return Logged(ulProcID, "wGetRlvntDataRSWithScope", rc);
    rc = vars != nullptr ? vars->SearchRecord("RlvntDataSeq", CN2S(static_cast<ULONG>(tDeadline)).GetStr(), nullptr)
                         : QZ_ERROR_RECORD_NOT_FOUND;
    if (rc == QZ_ERROR_RECORD_NOT_FOUND) {
      QZENG_TRACE(ulProcID, "%d = %s\n", QZ_ERROR_IGNORE_ERROR_CODE, "QZ_ERROR_IGNORE_ERROR_CODE");
      QZENG_TRACE(ulProcID, "tDeadline field should be set with a correct RlvntDataSeq for this deadline type.\n");
      return QZ_ERROR_IGNORE_ERROR_CODE;
    }
    if (rc != 0) return Logged(ulProcID, "lpcEDataRlvntData->SearchRecord", rc);
    const std::string type = Field(vars, "ValueType");
    const std::string value = Field(vars, "Value");
    QZENG_TRACE(ulProcID, "RlvntData type: %c\n", type.empty() ? ' ' : type[0]);
    QZENG_TRACE(ulProcID, "Value of rlvntdata = [%s]\n", value.c_str());
    if (type == "N") {
      char out[QZ_DTIME_BUFFER];
      rc = wAutoCalcDeadlineDTime(szCalMemberID, ulProcID, szBaseDTime, std::atol(value.c_str()), out);
      if (rc != 0) return rc;
      std::memcpy(szDeadlineDTime, out, sizeof out);
    } else if (type == "D") {
      if (value.size() < 19 || suIsDTime(value.c_str()) != 0) {
        xERREX(__FILE__, __LINE__, ulProcID, "suIsDTime(%s): Invalid date type = %d\n", value.c_str(),
               QZ_ERROR_TYPE_MISMATCH);
        return QZ_ERROR_TYPE_MISMATCH;
      }
      std::snprintf(szDeadlineDTime, QZ_DTIME_BUFFER, "%.19s", value.c_str());
    } else {
      xERREX(__FILE__, __LINE__, ulProcID, "Invalid rlvntdata type:[%c] = %d\n", type.empty() ? ' ' : type[0],
             QZ_ERROR_TYPE_MISMATCH);
      return QZ_ERROR_TYPE_MISMATCH;
    }
  } else {
    char out[QZ_DTIME_BUFFER];
    rc = wAutoCalcDeadlineDTime(szCalMemberID, ulProcID, szBaseDTime, tDeadline, out);
    if (rc != 0) return rc;
    std::memcpy(szDeadlineDTime, out, sizeof out);
  }
  // Periodic deadlines land on the calendar's working time.
  if (bDeadlineType != '\0' && std::strchr("ADHMPQRWY", bDeadlineType) != nullptr && !IsNoCalendar(szCalMemberID)) {
    char tmp[QZ_DTIME_BUFFER];
    rc = wGetEndDateBySP(szCalMemberID, szDeadlineDTime, 0, tmp);
    if (rc != 0) return Logged(ulProcID, "wGetEndDateBySP", rc);
    std::memcpy(szDeadlineDTime, tmp, sizeof tmp);
  }
  QZENG_TRACE(ulProcID, "wCalculateToDeadlineDTime() = %d END\n", 0);
  return 0;
}

std::uint32_t CQZEng::wGetAllDTimeToInsert(const char* szCalMemberID, ULONG ulProcID, char bRespType,
                                           const char* szDeadlineDTime, long* lptAlertStartTime,
                                           long* lptAlertInterval, long* lptAlertDuration, char* szStartDTime,
                                           char* szNextDTime, char* szEndDTime) {
  const bool once = IsOnceResponse(bRespType);
  if (once) {
    *lptAlertStartTime = 0;
    *lptAlertDuration = kAlertForever;
    *lptAlertInterval = 1;
  } else if (*lptAlertDuration == 0) {
    *lptAlertDuration = kAlertForever;
  }
  std::uint32_t rc = wAutoCalcDeadlineStartDTime(szCalMemberID, ulProcID, szDeadlineDTime, *lptAlertStartTime,
                                                 szStartDTime);
  if (rc != 0) return Logged(ulProcID, "wAutoCalcDeadlineStartDTime", rc);
  if (once) {
    if ((rc = ClockPlus(szStartDTime, *lptAlertDuration, szEndDTime)) != 0) return Logged(ulProcID, "suTimePlus", rc);
    if ((rc = ClockPlus(szStartDTime, *lptAlertInterval, szNextDTime)) != 0) return Logged(ulProcID, "suTimePlus", rc);
    return 0;
  }
  rc = wAutoCalcDeadlineOtherDTime(szCalMemberID, ulProcID, szStartDTime, *lptAlertInterval, *lptAlertDuration,
                                   szNextDTime, szEndDTime);
  if (rc != 0) return Logged(ulProcID, "wAutoCalcDeadlineOtherDTime", rc);
  return 0;
}

std::uint32_t CQZEng::wAutoCalcPlanDTime(ULONG ulProcID, CEData* lpcEDataAct) {
  const ULONG rows = Rows(lpcEDataAct);
  long largest = 0;
  std::uint32_t rc = 0;
  for (ULONG i = 0; i < rows; ++i) {
    if ((rc = lpcEDataAct->MoveToPos(i)) != 0) return Logged(ulProcID, "lpcEDataAct->MoveToPos", rc);
    const std::string v = Field(lpcEDataAct, "PlanCmpltTime", &rc);
    if (rc != 0) return Logged(ulProcID, "lpcEDataAct->GetFData", rc);
    const long cmplt = std::strtol(v.c_str(), nullptr, 10);
    if (cmplt > largest) largest = cmplt;
  }
  if (largest <= 0) return 0;
  for (ULONG i = 0; i < rows; ++i) {
    if ((rc = lpcEDataAct->MoveToPos(i)) != 0) return Logged(ulProcID, "lpcEDataAct->MoveToPos", rc);
    const long cmplt = std::strtol(Field(lpcEDataAct, "PlanCmpltTime").c_str(), nullptr, 10);
    if (cmplt == 0) continue;
    const long start = std::strtol(Field(lpcEDataAct, "PlanStartTime").c_str(), nullptr, 10);
    char s[QZ_DTIME_BUFFER], c[QZ_DTIME_BUFFER];
    if ((rc = ClockPlus(GetSvrTime(), start, s)) != 0 || (rc = ClockPlus(GetSvrTime(), cmplt, c)) != 0) {
      return Logged(ulProcID, "suTimePlus", rc);
    }
    rc = lpcEDataAct->ModRecordByCurPos(0, "PlanStartDTime", s, "PlanCmpltDTime", c, nullptr);
    if (rc != 0) return Logged(ulProcID, "lpcEDataAct->ModRecordByCurPos", rc);
  }
  if ((rc = lpcEDataAct->DBSync(1)) != 0) return Logged(ulProcID, "lpcEDataAct->DBSync", rc);
  return 0;
}
