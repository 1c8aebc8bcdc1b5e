// The engine object's statements: catalogue queries by id, the rows of the
// queue tables, transition lists, the split of a long transaction and the
// record sets kept per request.
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/stop_point.h"

namespace {

// Values of a work-item queue row; value 20 (0-based 19) is the length of
// value 21, the statement list.
constexpr std::size_t kQueueWitemValues = 23;
constexpr std::size_t kExecSqlLenValue = 19;
// Longest item of a transition list.
constexpr std::size_t kTransItemMax = 256;
// Command code of the timing line of a split.
constexpr int kSplitTimingCode = 96162;

// The statement list travels to the database as one bound value, whose
// channel separates values by character 11, which also ends each statement
// of the list: '%' becomes "%25" and character 11 "%0B" here, and the
// row function of the queue table (qz_queuewitem_row) turns them back, so
// the stored list is the caller's text byte for byte.
std::string EscapeStatementList(const char* text, std::size_t len) {
  std::string out;
  out.reserve(len + 16);
  for (std::size_t i = 0; i < len; ++i) {
    if (text[i] == '%') {
      out += "%25";
    } else if (text[i] == QZ_PARAM_SEPARATOR) {
      out += "%0B";
    } else {
      out += text[i];
    }
  }
  return out;
}

// A decimal length with nothing else: false otherwise.
bool ParseLength(const std::string& text, std::size_t* value) {
  if (text.empty() || text.size() > 9) return false;
  std::size_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::size_t>(c - '0');
  }
  *value = v;
  return true;
}

// Cuts a work-item queue row into its values: the first 20 at the
// separators, then the statement list by its length, then the rest. 0, or
// 1225 when the length is not a number or the text after the list does not
// begin a value.
std::uint32_t SplitQueueWitemRow(const char* row, std::vector<std::string>* values) {
  const std::string text = row != nullptr ? row : "";
  std::size_t pos = 0;
  for (std::size_t i = 0; i <= kExecSqlLenValue; ++i) {
    const std::size_t sep = text.find(QZ_PARAM_SEPARATOR, pos);
    if (sep == std::string::npos) {
      // Fewer values than the row has: left to the value count check.
      values->push_back(text.substr(pos));
      return 0;
    }
    values->push_back(text.substr(pos, sep - pos));
    pos = sep + 1;
  }
  std::size_t len = 0;
  if (!ParseLength(values->back(), &len) || len > text.size() - pos) {
    xERR(__FILE__, __LINE__, "The statement list of the queue row is not of its length [%s]\n", values->back().c_str());
    return QZ_INVALID_VALUE;
  }
  values->push_back(EscapeStatementList(text.data() + pos, len));
  pos += len;
  if (pos == text.size()) return 0;
  if (text[pos] != QZ_PARAM_SEPARATOR) {
    xERR(__FILE__, __LINE__, "The statement list of the queue row is longer than its length %zu\n", len);
    return QZ_INVALID_VALUE;
  }
  std::string rest = text.substr(pos + 1);
  for (const char* v : SplitParamText(&rest)) values->push_back(v);
  if (rest.empty()) values->push_back("");
  return 0;
}

// The local time as "YYYY/MM/DD hh:mm:ss".
std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

}  // namespace

// ---- statements ------------------------------------------------------------------

std::uint32_t CQZEng::wDBExecute(const QZQueryID& query, const char* szParam, ULONG* lpulRecordsAffected,
                                 CDRecordSet** ppRS) {
  QZENG_TRACE(GetLogProcID(), "wDBExecute() START\n");
  std::string text = szParam != nullptr ? szParam : "";
  std::unique_ptr<CDRecordSet> rs;
  ULONG affected = 0;
  const std::uint32_t rc =
      RunCatalogueQuery(this, query, SplitParamText(&text), ppRS != nullptr ? &rs : nullptr, true, false, &affected);
  if (rc != 0 && rc != QZ_NOT_DEFINED_QUERY) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CDConnection::Execute = %d\n", static_cast<int>(rc));
  }
  if (rc == 0) {
    if (lpulRecordsAffected != nullptr) *lpulRecordsAffected = affected;
    if (ppRS != nullptr) *ppRS = rs.release();
  }
  QZENG_TRACE(GetLogProcID(), "wDBExecute() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wAddQueueWitem(const char* pszParam) {
  QZENG_TRACE(GetLogProcID(), "wAddQueueWitem() START\n");
  std::vector<std::string> values;
  std::uint32_t rc = SplitQueueWitemRow(pszParam, &values);
  ULONG affected = 0;
  if (rc == 0) {
    std::vector<const char*> bound;
    for (const std::string& v : values) bound.push_back(v.c_str());
    rc = RunCatalogueQuery(this, qzq::QUERY_ENG_ADD_QUEUEWITEM, bound, nullptr, true, false, &affected);
    if (rc != 0) xERREX(__FILE__, __LINE__, GetLogProcID(), "CDConnection::Execute() = %d\n", static_cast<int>(rc));
  }
  if (rc == 0 && affected == 0) {
    // Without its row the completion would never run: the caller must not
    // take the request as queued.
    xERREX(__FILE__, __LINE__, GetLogProcID(), "[wAddQueueWitem] %d = %s\n", QZ_ERROR_NO_RECORD_AFFECTED,
           "QZ_ERROR_NO_RECORD_AFFECTED");
    rc = QZ_ERROR_NO_RECORD_AFFECTED;
  }
  QZENG_TRACE(GetLogProcID(), "wAddQueueWitem() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wAddQueueProcs(const char* pszParam) {
  QZENG_TRACE(GetLogProcID(), "wAddQueueProcs() START\n");
  std::string text = pszParam != nullptr ? pszParam : "";
  ULONG affected = 0;
  std::uint32_t rc =
      RunCatalogueQuery(this, qzq::QUERY_ENG_ADD_QUEUEPROCS, SplitParamText(&text), nullptr, true, false, &affected);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CDConnection::Execute() = %d\n", static_cast<int>(rc));
  } else if (affected == 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "[wAddQItem] %d = %s\n", QZ_ERROR_NO_RECORD_AFFECTED,
           "QZ_ERROR_NO_RECORD_AFFECTED");
    rc = QZ_ERROR_NO_RECORD_AFFECTED;
  }
  QZENG_TRACE(GetLogProcID(), "wAddQueueProcs() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wGetTransSeqs(const char* szInputStr, ULONG** lppulOutgoingTransSeqs,
                                    ULONG* lpulOutgoingTransSeqsCnt) {
  QZENG_DBG("szInputStr = [%s]\n", szInputStr != nullptr ? szInputStr : "");
  if (szInputStr == nullptr || *szInputStr == '\0') return 0;
  if (lppulOutgoingTransSeqs == nullptr || lpulOutgoingTransSeqsCnt == nullptr) return QZ_ERROR_INVALID_PARAM;
  const char* p = szInputStr;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const std::size_t len = comma != nullptr ? static_cast<std::size_t>(comma - p) : std::strlen(p);
    // The item's leading decimal digits (after blanks); anything else, a
    // sign included, is no transition.
    const std::string item(p, len < kTransItemMax ? len : kTransItemMax);
    std::size_t i = item.find_first_not_of(" \t");
    ULONG value = 0;
    bool overflow = false;
    for (; i != std::string::npos && i < item.size() && item[i] >= '0' && item[i] <= '9'; ++i) {
      const ULONG digit = static_cast<ULONG>(item[i] - '0');
      if (value > (static_cast<ULONG>(-1) - digit) / 10) overflow = true;
      value = value * 10 + digit;
    }
    if (value == 0 || overflow) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_TRANSSEQ, "QZ_ERROR_INVALID_TRANSSEQ");
      return QZ_ERROR_INVALID_TRANSSEQ;
    }
    const std::uint32_t rc = qxPtrCombine(sizeof(ULONG), reinterpret_cast<void**>(lppulOutgoingTransSeqs),
                                          lpulOutgoingTransSeqsCnt, &value, 1);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "qxPtrCombine() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (comma == nullptr) return 0;
    p = comma + 1;
  }
}

// ---- transaction split -----------------------------------------------------------

std::uint32_t CQZEng::wSeparateDBTrans(std::uint32_t errCode, UWORD uwSendNoty, UWORD uwDelFile) {
  QZENG_TRACE(GetLogProcID(), "wSeparateDBTrans() START\n");
  timeval start{};
  gettimeofday(&start, nullptr);
  QZENG_TRACE(GetLogProcID(), "GTraverse: wSeparateDBTrans(1) EndTrans() & BeginTrans()\n");
  std::uint32_t rc = EndTrans(errCode, uwSendNoty, uwDelFile);
  // A test build can end the process here: the part before has ended
  // (committed, unless the operation keeps one transaction), the rest of
  // the operation has not begun.
  if (rc == 0) QZStopPoint("engine_split");
  // The cached sets may hold rows of the part just ended, also when it
  // rolled back: the next reads see what the database holds now.
  wResetCEData();
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CEMisc::EndTrans() = %d\n", static_cast<int>(rc));
  } else {
    rc = BeginTrans(0, 0);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "BeginTrans() = %d\n", static_cast<int>(rc));
    } else {
      timeval end{};
      gettimeofday(&end, nullptr);
      char elapsed[32];
      LOGPerformance("DBG2 %lu %s [%5d][%-35s] Elapsed Time => %s sec.\n", static_cast<ULONG>(getpid()),
                     LocalTimeText().c_str(), kSplitTimingCode, "EndTrans() & BeginTrans()",
                     GetElapsedTimeText(start, end, elapsed));
    }
  }
  QZENG_TRACE(GetLogProcID(), "wSeparateDBTrans() = %d END\n", static_cast<int>(rc));
  return rc;
}

// ---- cached record sets ---------------------------------------------------------

void CQZEng::wResetCEData() { DeleteCaches(); }

std::uint32_t CQZEng::GetCachedRS(CEData** lppcMember, ULONG* lpulCachedProcID, const char* szMemberName,
                                  const char* szTableName, const QZQueryID& query, ULONG ulProcID, CEData** lppcOut) {
  // The set is the process's when it was read for it; which process a set
  // holds is kept beside it, so that a set without rows is never taken for
  // another process's.
  if (*lppcMember != nullptr && *lpulCachedProcID == ulProcID) {
    if (lppcOut != nullptr) *lppcOut = *lppcMember;
    return 0;
  }
  delete *lppcMember;
  *lppcMember = nullptr;
  *lpulCachedProcID = 0;
  std::unique_ptr<CEData> fresh(new (std::nothrow) CEData(this, szTableName));
  if (fresh == nullptr) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  const CN2S procID(ulProcID);
  const std::uint32_t rc = fresh->GetRecord(query, GetSvrID(), procID.GetStr(), nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%s->GetRecord() = %d\n", szMemberName, static_cast<int>(rc));
    return rc;
  }
  *lppcMember = fresh.release();
  *lpulCachedProcID = ulProcID;
  if (lppcOut != nullptr) *lppcOut = *lppcMember;
  return 0;
}

std::uint32_t CQZEng::wGetRlvntDataRS(ULONG ulProcID, CEData** lppcEDataRlvntData) {
  QZENG_TRACE(GetLogProcID(), "wGetRlvntDataRS() START\n");
  const std::uint32_t rc = GetCachedRS(&m_lpcEDataRlvntData, &m_ulRlvntDataProcID, "m_lpcEDataRlvntData", "RlvntData",
                                       qzq::QUERY_ENG_GET_RLVNTDATA, ulProcID, lppcEDataRlvntData);
  QZENG_TRACE(GetLogProcID(), "wGetRlvntDataRS() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wGetRlvntDataRSWithScope(ULONG ulProcID, CEData** lppcEDataRlvntData) {
  QZENG_TRACE(GetLogProcID(), "wGetRlvntDataRSWithScope() START\n");
  const std::uint32_t rc =
      GetCachedRS(&m_lpcEDataRlvntDataWithScope, &m_ulRlvntDataWithScopeProcID, "m_lpcEDataRlvntDataWithScope",
                  "RlvntData", qzq::QUERY_ENG_GET_RLVNTDATA_WITH_SCOPE, ulProcID, lppcEDataRlvntData);
  QZENG_TRACE(GetLogProcID(), "wGetRlvntDataRSWithScope() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wGetAttachRS(ULONG ulProcID, CEData** lppcEDataAttach) {
  QZENG_TRACE(GetLogProcID(), "wGetAttachRS() START\n");
  const std::uint32_t rc = GetCachedRS(&m_lpcEDataAttach, &m_ulAttachProcID, "m_lpcEDataAttach", "Attach",
                                       qzq::QUERY_ENG_GET_ATTACH, ulProcID, lppcEDataAttach);
  QZENG_TRACE(GetLogProcID(), "wGetAttachRS() = %d END\n", static_cast<int>(rc));
  return rc;
}
