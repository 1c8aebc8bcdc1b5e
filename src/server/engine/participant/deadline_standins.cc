// Deadline rows, as instance creation and state changes need
// them until the participant and deadline part lands: no calendars, one
// deadline row per call. An activity's deadline is the base time plus the
// offset in hours (type "H") or days (type "D"); every other type yields no
// deadline (4444). A process deadline (kind 'S') is the base time plus the
// offset in minutes, or the base time itself (an absolute time) when the
// offset is 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::participant {
namespace {

// "YYYY/MM/DD hh:mm:ss" plus minutes; the base itself when it does not
// read as a time.
std::string AddMinutes(const char* base, long minutes) {
  std::tm tm{};
  if (base == nullptr || std::sscanf(base, "%d/%d/%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                                     &tm.tm_min, &tm.tm_sec) != 6) {
    return base != nullptr ? base : "";
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t t = timegm(&tm) + minutes * 60;
  std::tm out{};
  gmtime_r(&t, &out);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", out.tm_year + 1900, out.tm_mon + 1, out.tm_mday,
                out.tm_hour, out.tm_min, out.tm_sec);
  return buf;
}

// The due time of a deadline of the given type and kind ('S' the process),
// or 4444 when the calculation yields no deadline.
std::uint32_t DueTime(char type, char kind, const char* base, ULONG offset, std::string* due) {
  const long n = static_cast<long>(offset);
  if (kind == 'S') {
    if (n == 0 && (base == nullptr || base[0] == '\0')) return QZ_ERROR_IGNORE_ERROR_CODE;
    *due = AddMinutes(base, n);
    return 0;
  }
  if (n <= 0) return QZ_ERROR_IGNORE_ERROR_CODE;
  if (type == 'H') {
    *due = AddMinutes(base, n * 60);
  } else if (type == 'D') {
    *due = AddMinutes(base, n * 24 * 60);
  } else {
    return QZ_ERROR_IGNORE_ERROR_CODE;
  }
  return 0;
}

}  // namespace
}  // namespace qzeng::participant

using qzeng::participant::AddMinutes;

std::uint32_t CQZEng::wAddDeadlineForAct(const char* szCalMemberID, char bDeadlineType, ULONG ulProcID,
                                         ULONG ulActSeq, CEData* lpcEData, const char* szBaseDTime, ULONG ulDeadline,
                                         char bKind) {
  std::string due;
  std::uint32_t rc = qzeng::participant::DueTime(bDeadlineType, bKind, szBaseDTime, ulDeadline, &due);
  // No deadline from the calculation: not an error.
  if (rc == QZ_ERROR_IGNORE_ERROR_CODE) return 0;
  if (rc != 0) return rc;
  if (lpcEData != nullptr) {
    rc = lpcEData->FillData("DeadlineDTime", due.c_str(), 1);
    if (rc != 0) return rc;
  }
  const CN2S procID(ulProcID);
  ULONG seq = 0;
  if ((rc = wGetNewIDByOtherConn(&seq, procID.GetStr(), 1, 0)) != 0) return rc;
  CEData deadline(this, "Deadline");
  if ((rc = deadline.CreateBlankRSet()) != 0) return rc;
  if ((rc = deadline.GetDRecordSet()->AddNew()) != 0) return rc;
  const char type[2] = {bDeadlineType, '\0'};
  rc = deadline.ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcID", procID.GetStr(), "DeadlineSeq", CN2S(seq).GetStr(),
                                  "DeadlineType", type, "RespType", "N", "ActSeq", CN2S(ulActSeq).GetStr(), "Deadline",
                                  CN2S(ulDeadline).GetStr(), "StartDTime", szBaseDTime != nullptr ? szBaseDTime : "",
                                  "NextDTime", due.c_str(), "CalMemberID",
                                  szCalMemberID != nullptr ? szCalMemberID : "", nullptr);
  if (rc == 0) rc = deadline.DBSync(1);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "deadline row = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wDelDeadline(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq) {
  const CN2S procID(ulProcID), act(ulActSeq), witem(ulWitemSeq);
  const std::string svr = GetSvrID();
  std::string param = svr + "\v" + procID.GetStr();
  const QZQueryID* query = &qzq::QUERY_ENG_DEL_DEADLINE_OF_PROC;
  if (ulWitemSeq != 0) {
    query = &qzq::QUERY_ENG_DEL_DEADLINE_OF_WITEM;
    param += std::string("\v") + act.GetStr() + "\v" + witem.GetStr();
  } else if (ulActSeq != 0) {
    query = &qzq::QUERY_ENG_DEL_DEADLINE_OF_ACT;
    param += std::string("\v") + act.GetStr();
  }
  return wDBExecute(*query, param.c_str(), nullptr, nullptr);
}

std::uint32_t CQZEng::wSuspendDeadline(ULONG ulProcID) {
  const std::string param = std::string("T\v") + GetSvrID() + "\v" + CN2S(ulProcID).GetStr();
  return wDBExecute(qzq::QUERY_ENG_SET_DEADLINE_SUSPENDED, param.c_str(), nullptr, nullptr);
}

std::uint32_t CQZEng::wResumeDeadline(ULONG ulProcID) {
  const std::string param = std::string("F\v") + GetSvrID() + "\v" + CN2S(ulProcID).GetStr();
  return wDBExecute(qzq::QUERY_ENG_SET_DEADLINE_SUSPENDED, param.c_str(), nullptr, nullptr);
}
