// The scheduler's archiving job: candidates, check-out, the move frame,
// the time window and the worker threads of one pass.
#include "server/scheduler/archive_job.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/flow/flow_util.h"
#include "server/scheduler/housekeeping.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"
#include "server/support/stop_point.h"

namespace qzsched {

namespace {

bool Debug() { return GetDebugFlag("_DEBUG_QZENG") != 0; }

std::string ServerIniText(const char* section, const char* key, const char* dflt) {
  char buf[64] = "";
  jzGetPrivateProfileString(section, key, dflt, buf, sizeof buf, GetServerIniPath());
  return buf;
}

struct Candidate {
  std::string svrID;
  ULONG procID;
  ULONG internalID;
  std::string cmpltdTime;  // the key of the next batch's read, with procID
};

// The candidates a pass reads and shares out at a time: a pass over a
// backlog of finished instances holds one batch, not the whole backlog.
constexpr ULONG kArchiveBatch = 500;

std::uint32_t MoveOne(CQZEng* eng, const Candidate& c) {
  if (Debug()) xDBG(1, __FILE__, __LINE__, "%s START\n", "MoveArchive()");
  eng->SetSvrID(c.svrID.c_str());
  std::snprintf(eng->GetConnData()->szUsrID, sizeof eng->GetConnData()->szUsrID, "%s", kEngineMember);
  std::uint32_t rc = eng->Start(1, nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcQZEng->CEMisc::Start = %d\n", static_cast<int>(rc));
  } else {
    if (Debug()) xDBG(1, __FILE__, __LINE__, "Start archiveing: ProcID = %lu, InternalID = %lu\n", c.procID, c.internalID);
    rc = uCheckOutProcsRec(eng, c.procID, c.internalID);
    if (rc == QZ_ERROR_IGNORE_ERROR_CODE) {
      if (Debug()) xDBG(1, __FILE__, __LINE__, "This record already has been processed. ulProcID = %lu, ulInternalID = %lu\n",
           c.procID, c.internalID);
    } else if (rc != 0) {
      xERR(__FILE__, __LINE__, "uCheckOutProcsRec() = %d\n", static_cast<int>(rc));
    } else {
      VY_PROCARG arg;
      std::memset(&arg, 0, sizeof arg);
      arg.ulProcID = c.procID;
      if ((rc = eng->wMoveToAnotherDB(&arg)) != 0) {
        xERR(__FILE__, __LINE__, "lpcQZEng->wMoveToAnotherDB() = %d\n", static_cast<int>(rc));
      } else {
        // A test build can end the process here: the archive database has
        // committed the instance, the instance database not yet its removal.
        QZStopPoint("archive_copied");
      }
    }
  }
  rc = eng->End(rc, 1, 1, -1);
  if (Debug()) xDBG(1, __FILE__, __LINE__, "%s END = %d\n", "MoveArchive()", static_cast<int>(rc));
  return rc;
}

// Reads the next batch of candidates after `after` (none: the first) into
// plain values.
std::uint32_t Candidates(CQZEng* eng, const char* szSvrTime, const Candidate* after, ULONG ulBatch,
                         std::vector<Candidate>* out) {
  out->clear();
  CEData rows(eng, "Procs");
  const char* afterTime = after != nullptr ? after->cmpltdTime.c_str() : nullptr;
  const std::uint32_t rc =
      uGetArchiveData(eng, &rows, szSvrTime, afterTime, after != nullptr ? after->procID : 0, ulBatch);
  if (rc != 0) return rc;
  for (ULONG i = 0; i < qzeng::flow::Rows(&rows); ++i) {
    rows.MoveToPos(i);
    out->push_back({qzeng::flow::Str(&rows, "SvrID"), qzeng::flow::Num(&rows, "ProcID"),
                    qzeng::flow::Num(&rows, "InternalID"), qzeng::flow::Str(&rows, "CmpltdTime")});
  }
  return 0;
}

}  // namespace

int GetArchiveIfNoParent() {
  char buf[16] = "";
  jzGetPrivateProfileString("SYSTEM", "ARCHIVEIFNOPARENT", "FALSE", buf, sizeof buf, GetSystemIniPath());
  return strcasecmp(buf, "TRUE") == 0 ? 1 : 0;
}

std::uint32_t uGetArchivingTimeByWeek(ULONG ulWeek, char* szFrom, char* szTo) {
  static const char* const kKeys[] = {"SunArchivingTime", "MonArchivingTime", "TueArchivingTime", "WedArchivingTime",
                                      "ThuArchivingTime", "FriArchivingTime", "SatArchivingTime"};
  static std::once_flag once;
  static std::string windows[7];
  std::call_once(once, [] {
    for (int i = 0; i < 7; ++i) windows[i] = ServerIniText("QZSCHD", kKeys[i], "00:00-23:59").substr(0, 18);
  });
  std::snprintf(szFrom, 6, "%s", "00:00");
  std::snprintf(szTo, 6, "%s", "23:59");
  if (ulWeek < 1 || ulWeek > 7) return 0;
  const std::string& w = windows[ulWeek - 1];
  const std::size_t dash = w.find('-');
  if (dash == std::string::npos) return 0;
  std::snprintf(szFrom, 6, "%s", w.substr(0, 5).c_str());
  std::snprintf(szTo, 6, "%s", w.substr(dash + 1, 5).c_str());
  return 0;
}

bool InArchivingWindow(const std::tm& now, const char* szFrom, const char* szTo) {
  const auto minutes = [](const char* hhmm) {
    const long h = std::atol(hhmm);
    const long m = std::strlen(hhmm) > 3 ? std::atol(hhmm + 3) : 0;
    return h * 60 + m;
  };
  // Seconds since the start of today; both ends carry the current second.
  const long sec = now.tm_sec;
  const long at = (now.tm_hour * 60L + now.tm_min) * 60 + sec;
  const long start = minutes(szFrom) * 60 + sec;
  long end = minutes(szTo) * 60 + sec;
  if (start > end) end += 24L * 3600;
  return start <= at && at <= end;
}

int IsArchivingTime() {
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  return IsArchivingTimeAt(now);
}

int IsArchivingTimeAt(const std::tm& now) {
  const bool debug = Debug();
  if (debug) xDBG(1, __FILE__, __LINE__, "Local Server Time(not GMT)=[%04d/%02d/%02d %02d:%02d:%02d]\n",
       now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  const ULONG week = static_cast<ULONG>(now.tm_wday + 1);
  char from[6] = "", to[6] = "", eveFrom[6] = "", eveTo[6] = "";
  std::uint32_t rc = uGetArchivingTimeByWeek(week, from, to);
  if (rc == 0) rc = uGetArchivingTimeByWeek(week == 1 ? 7 : week - 1, eveFrom, eveTo);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "uGetArchivingTimeByWeek() = %d\n", static_cast<int>(rc));
    return 1;
  }
  if (debug) {
    xDBG(1, __FILE__, __LINE__, "ulWeek=[%lu] ex) 1=Sun, 2=Mon, 3=Tue, 4=Wed, 5=Thu, 6=Fri, 7=Sat\n", week);
    xDBG(1, __FILE__, __LINE__, "FromTime=[%s], ToTime=[%s]\n", from, to);
  }
  // A window of the day before that runs past midnight holds this morning too.
  const bool in = InWindowOfDay(now, from, to, eveFrom, eveTo);
  if (debug) xDBG(1, __FILE__, __LINE__, "Archiving Time is %s.\n", in ? "TRUE" : "FALSE");
  return in ? 1 : 0;
}

std::uint32_t uGetArchiveData(CQZEng* lpcQZEng, CEData* lpcEDataArchive) {
  return uGetArchiveData(lpcQZEng, lpcEDataArchive, nullptr, nullptr, 0, kArchiveBatch);
}

std::uint32_t uGetArchiveData(CQZEng* lpcQZEng, CEData* lpcEDataArchive, const char* szSvrTime,
                              const char* szAfterTime, ULONG ulAfterProcID, ULONG ulBatch) {
  if (Debug()) xDBG(1, __FILE__, __LINE__, "uGetArchiveData() START\n");
  std::uint32_t rc = lpcQZEng->Start(0, nullptr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcQZEng->CEMisc::Start() = %d\n", static_cast<int>(rc));
  } else {
    lpcEDataArchive->SetDConnection(lpcQZEng);
    lpcEDataArchive->SetTableName("Procs");
    lpcEDataArchive->SetCheckReservedWord();
    const QZQueryID& query =
        GetArchiveIfNoParent() ? qzq::QUERY_ARC_GET_PROCS_TO_ARCHIVE_NO_PARENT : qzq::QUERY_ARC_GET_PROCS_TO_ARCHIVE;
    // The key after which this batch starts: none ("" and -1) for the first.
    const std::string afterID = szAfterTime != nullptr ? std::to_string(ulAfterProcID) : "-1";
    const std::string limit = std::to_string(ulBatch > 0 ? ulBatch : kArchiveBatch);
    const char* now = szSvrTime != nullptr ? szSvrTime : lpcQZEng->GetSvrTime();
    rc = lpcEDataArchive->GetRecord(query, lpcQZEng->GetSvrID(), now, szAfterTime != nullptr ? szAfterTime : "",
                                    afterID.c_str(), limit.c_str(), nullptr);
    if (rc == QZ_DB_NO_RECORD) rc = 0;
    if (rc != 0) xERR(__FILE__, __LINE__, "lpcEDataArchive->GetRecord() = %d\n", static_cast<int>(rc));
  }
  rc = lpcQZEng->End(rc, 0, 0, -1);
  if (Debug()) xDBG(1, __FILE__, __LINE__, "uGetArchiveData() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t uCheckOutProcsRec(CQZEng* lpcQZEng, ULONG ulProcID, ULONG ulInternalID) {
  if (Debug()) xDBG(1, __FILE__, __LINE__, "%s START\n", "uCheckOutProcsRec()");
  ULONG changed = 0;
  std::uint32_t rc = qzeng::flow::Exec(
      lpcQZEng, qzq::QUERY_ENG_CHECKOUT_PROCS_FOR_ARCHIVE,
      qzeng::flow::Params({lpcQZEng->GetSvrID(), std::to_string(ulProcID), std::to_string(ulInternalID)}), &changed);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcQZEng->CDConnection::DBExecute(QUERY_ENG_CHECKOUT_PROCS_FOR_ARCHIVE) = %d\n",
         static_cast<int>(rc));
  } else if (changed == 0) {
    rc = QZ_ERROR_IGNORE_ERROR_CODE;
  }
  if (Debug()) xDBG(1, __FILE__, __LINE__, "%s END = %d\n", "uCheckOutProcsRec()", static_cast<int>(rc));
  return rc;
}

std::uint32_t MoveArchive(CQZEng* lpcQZEng, CEData* lpcEDataArchive) {
  const Candidate c{qzeng::flow::Str(lpcEDataArchive, "SvrID"), qzeng::flow::Num(lpcEDataArchive, "ProcID"),
                    qzeng::flow::Num(lpcEDataArchive, "InternalID")};
  return MoveOne(lpcQZEng, c);
}

namespace {

// The candidates of one pass, shared by its archiving workers: each claims
// the next one under the lock.
struct ArchivePool {
  CQZEng* pass;
  const std::vector<Candidate>* rows;
  std::mutex claim;
  std::size_t next = 0;
  ULONG moved = 0;
};

// An archiving worker: with an engine object of its own (a copy of the
// pass's), it claims candidates one at a time and moves each, until none is
// left or the window has closed (the claimed candidate then waits for a
// later pass). A failed move does not stop it.
void ProcessArchiveThread(ArchivePool* pPool, long lThread) {
  if (Debug()) xDBG(1, __FILE__, __LINE__, "Start archiving thread[%ld]\n", lThread);
  CQZEng eng(pPool->pass);
  int done = 0;
  for (;;) {
    std::size_t at = 0;
    {
      std::lock_guard<std::mutex> lock(pPool->claim);
      if (pPool->next >= pPool->rows->size()) break;
      at = pPool->next++;
    }
    if (IsArchivingTime() == 0) {
      if (Debug()) xDBG(1, __FILE__, __LINE__, "Stop archiving thread[%ld]\n", lThread);
      break;
    }
    const std::uint32_t r = MoveOne(&eng, (*pPool->rows)[at]);
    ++done;
    if (r == 0) {
      std::lock_guard<std::mutex> lock(pPool->claim);
      ++pPool->moved;
    }
  }
  if (Debug()) xDBG(1, __FILE__, __LINE__, "End archiving thread[%ld] Execute = #%d\n", lThread, done);
}

}  // namespace

std::uint32_t ProcessArchive(const char* szSvrID, ULONG* lpulMoved, ULONG ulBatch) {
  if (lpulMoved) *lpulMoved = 0;
  char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
  if (GetArchivePipeName(pipe) != 0 || pipe[0] == '\0') return 0;
  const VY_CONNDATA id = EngineIdentity(szSvrID);
  CQZEng pass(&id);
  if (ulBatch == 0) ulBatch = kArchiveBatch;
  // The instances finished by the pass's start, read a batch at a time in
  // the order of the candidate query, each batch after the last candidate
  // of the one before: the pass holds one batch however many wait, a
  // candidate that failed is not read again by the same pass, and one
  // finished while the pass runs waits for the next.
  const std::string svrTime = pass.GetSvrTime();
  std::vector<Candidate> rows;
  Candidate last{};
  for (bool first = true;; first = false) {
    if (Debug()) xDBG(1, __FILE__, __LINE__, "Read archive data ...\n");
    const std::uint32_t rc = Candidates(&pass, svrTime.c_str(), first ? nullptr : &last, ulBatch, &rows);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "uGetArchiveData() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (Debug()) xDBG(1, __FILE__, __LINE__, "%lu process(es) to archive\n", static_cast<ULONG>(rows.size()));
    if (rows.empty()) {
      if (first && Debug()) xDBG(1, __FILE__, __LINE__, "There is no data to archive.\n");
      return 0;
    }
    if (Debug()) xDBG(1, __FILE__, __LINE__, "Processing Archiving...\n");
    long threads = std::atol(ServerIniText("QZSCHD", "ArchiveThreadCount", "2").c_str());
    if (threads < 1) threads = 1;
    if (static_cast<std::size_t>(threads) > rows.size()) threads = static_cast<long>(rows.size());
    ArchivePool pool{&pass, &rows};
    std::vector<std::thread> workers;
    for (long t = 0; t < threads; ++t) workers.emplace_back(ProcessArchiveThread, &pool, t);
    for (std::thread& w : workers) w.join();
    if (lpulMoved) *lpulMoved += pool.moved;
    // A short batch was the last; a window that closed ends the pass (its
    // workers left the rest of the batch).
    if (rows.size() < ulBatch || pool.next < rows.size() || IsArchivingTime() == 0) return 0;
    last = rows.back();
  }
}

}  // namespace qzsched
