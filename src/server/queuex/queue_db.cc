// The table modes: rows of queueprocs (priority 0, creations 96103) and
// queuewitem (priority 1, completions 96162), run through DoProcCommandQDB.
//
// Every row is claimed in the database before it runs: one conditional
// update from 'W' to 'R' that names this host and process (482094,
// 482096), so two executors on one queue never run a row twice. The
// engine deletes the row in the transaction of its work, or marks it 'E'
// after a failure. Claims of a worker process that died are freed by the
// next worker process of the host (RecoverInterruptedRows).
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/coreservice/queue_service.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/engine/core/engine_types.h"
#include "server/engine/core/qzeng.h"
#include "server/queuex/queuex_internal.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/qzlog.h"
#include "server/support/queue_wake.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"
#include "server/support/stop_point.h"

namespace qzqueuex {

namespace {

using Row = std::unordered_map<std::string, std::string>;

constexpr ULONG kProcIDBlock = 1000;

// One job made from a row; the request lives as long as the job.
struct Job {
  ULONG command = 0;
  std::string qid;
  ULONG seq = 0;
  std::unique_ptr<VY_INSTDATA> inst;
  std::unique_ptr<VY_WITEMCMPLT> witem;
  std::string sql;
  void* Request() { return inst ? static_cast<void*>(inst.get()) : static_cast<void*>(witem.get()); }
};

const std::string& Col(const Row& row, const char* name) {
  static const std::string none;
  const auto it = row.find(name);
  return it == row.end() ? none : it->second;
}
ULONG Num(const Row& row, const char* name) {
  return static_cast<ULONG>(std::strtoul(Col(row, name).c_str(), nullptr, 10));
}
void Put(char* field, std::size_t width, const std::string& value) { std::snprintf(field, width, "%s", value.c_str()); }

std::string Trim(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The sessions of one priority's own statements (its table reads and its
// claims), kept mounted between them instead of one mount per row: at most
// kKeptSessions idle ones, each used by one statement at a time. A kept
// session goes back to the adapter after kKeptFor without use, closed by
// the pool's own thread, so a session kept while the workers wait for the
// adapter (their jobs' engine work mounts sessions of its own from the
// same adapter) is free again within that time. A session whose statement
// failed is closed, not kept, and all are given back when a read of the
// priority finds no row.
class CSessionPool {
 public:
  static constexpr std::size_t kKeptSessions = 2;
  static constexpr std::chrono::milliseconds kKeptFor{100};

  CSessionPool() : m_closer([this] { CloseIdle(); }) {}
  ~CSessionPool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    m_closer.join();
    Drop();
  }
  CSessionPool(const CSessionPool&) = delete;
  CSessionPool& operator=(const CSessionPool&) = delete;

  // A mounted session: the most recently kept one, else a new one (null
  // with *rc set when it cannot be mounted).
  std::unique_ptr<CDConnection> Take(std::uint32_t* rc) {
    *rc = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_idle.empty()) {
        std::unique_ptr<CDConnection> conn = std::move(m_idle.back().conn);
        m_idle.pop_back();
        return conn;
      }
    }
    auto conn = std::make_unique<CDConnection>();
    *rc = conn->OpenSession(nullptr);
    if (*rc != 0) return nullptr;
    return conn;
  }

  // Takes back a session after its statement: kept when the statement
  // succeeded and fewer than kKeptSessions are kept, else closed.
  void Give(std::unique_ptr<CDConnection> conn, bool ok) {
    if (conn == nullptr) return;
    if (ok) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_idle.size() < kKeptSessions) {
        m_idle.push_back({std::move(conn), std::chrono::steady_clock::now() + kKeptFor});
        m_wake.notify_all();
        return;
      }
    }
    conn->CloseSession();
  }

  // Closes every kept session (the queue went idle).
  void Drop() {
    std::vector<Kept> idle;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      idle.swap(m_idle);
    }
    for (Kept& k : idle) k.conn->CloseSession();
  }

 private:
  struct Kept {
    std::unique_ptr<CDConnection> conn;
    std::chrono::steady_clock::time_point until;
  };

  // The closer: each kept session is closed once its time has passed.
  void CloseIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
      if (m_idle.empty()) {
        m_wake.wait(lock);
        continue;
      }
      // The oldest kept session is the first (sessions are taken from the
      // back and kept at the back).
      const auto until = m_idle.front().until;
      if (std::chrono::steady_clock::now() < until) {
        m_wake.wait_until(lock, until);
        continue;
      }
      std::unique_ptr<CDConnection> conn = std::move(m_idle.front().conn);
      m_idle.erase(m_idle.begin());
      lock.unlock();
      conn->CloseSession();
      conn.reset();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<Kept> m_idle;
  bool m_stop = false;
  std::thread m_closer;
};

// The waiting rows of the priority's table: 0 or the code (1225 for a
// priority without a table).
std::uint32_t ReadRows(ULONG priority, CSessionPool* pool, std::vector<Row>* rows) {
  rows->clear();
  if (priority > 1) return QZ_INVALID_VALUE;
  std::uint32_t rc = 0;
  std::unique_ptr<CDConnection> conn = pool->Take(&rc);
  if (conn == nullptr) {
    xERR(__FILE__, __LINE__, "rdbConn.OpenSession() = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::unique_ptr<CDRecordSet> rs;
  const QZQueryID& query = priority == 0 ? qzq::QUERY_QUEUEX_GET_QUEUEPROCS : qzq::QUERY_QUEUEX_GET_QUEUEWITEM;
  rc = RunCatalogueQuery(conn.get(), query, {GetQueueIDKey(), Ctx().serverID.c_str()}, &rs);
  if (rc != 0) {
    rs.reset();
    pool->Give(std::move(conn), false);
    xERR(__FILE__, __LINE__, "m_cEDataQItem.GetRecord() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (rs == nullptr) return 0;
  CDFields* fields = rs->GetFields();
  for (std::uint32_t r = rs->MoveFirst(); r == 0 && !rs->GetEOF(); r = rs->MoveNext()) {
    Row row;
    for (ULONG i = 0; fields != nullptr && i < fields->GetItemCount(); ++i) {
      CDField* f = fields->GetItemByIndex(i);
      if (f == nullptr || f->GetName() == nullptr) continue;
      row[f->GetName()] = Trim(f->GetValue());
    }
    rows->push_back(std::move(row));
  }
  rs.reset();
  pool->Give(std::move(conn), true);
  if (Debug() && !rows->empty()) {
    xDBG(1, __FILE__, __LINE__, "OpenQDB(%d) Cnt=[%d]\n", static_cast<int>(priority), static_cast<int>(rows->size()));
  }
  return 0;
}

// The next process id for a creation: ids are handed out from a block of
// 1000 reserved under "ProcessID" on a connection of its own, committed
// before the first is used, so an id is never handed out twice; the ids a
// worker process leaves unused when it ends are a gap. 0 (the engine then
// allocates the id itself) when no block can be reserved. One block per
// worker process (one queue mode runs in it).
ULONG GetNewProcID() {
  static std::mutex mutex;
  static ULONG last = 0, end = 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (last != 0 && last < end) return ++last;
  if (Debug()) xDBG(1, __FILE__, __LINE__, "GetNewProcID Begin...\n");
  VY_CONNDATA id{};
  std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", Ctx().serverID.c_str());
  CQZEng eng(&id);
  ULONG first = 0;
  const std::uint32_t rc = eng.wGetNewIDByOtherConn(&first, "ProcessID", kProcIDBlock, 0);
  if (rc != 0 || first == 0) {
    xERR(__FILE__, __LINE__, "wGetNewIDByOtherConn() = %d\n", static_cast<int>(rc));
    return 0;
  }
  last = first;
  end = first + kProcIDBlock - 1;
  if (Debug()) {
    xDBG(1, __FILE__, __LINE__, "GetNewProcID End...[%lu,%lu]\n", static_cast<unsigned long>(first),
         static_cast<unsigned long>(end));
  }
  return first;
}

std::unique_ptr<Job> MakeJob(ULONG priority, const Row& row) {
  auto job = std::make_unique<Job>();
  job->qid = Col(row, "qid");
  job->seq = Num(row, "queueseq");
  if (priority == 0) {
    job->command = QZ_ENG_ASYNC_CREATE_INSTANCE;
    job->inst = std::make_unique<VY_INSTDATA>();
    VY_INSTDATA& d = *job->inst;
    Put(d.szQID, sizeof d.szQID, job->qid);
    d.ulQueueSeq = job->seq;
    Put(d.szSvrTime, sizeof d.szSvrTime, Col(row, "creationdtime"));
    Put(d.szSessionInfo, sizeof d.szSessionInfo, Col(row, "sessioninfo"));
    Put(d.szUsrID, sizeof d.szUsrID, Col(row, "userid"));
    Put(d.szSvrID, sizeof d.szSvrID, Col(row, "svrid"));
    Put(d.szDefSvrID, sizeof d.szDefSvrID, Col(row, "defsvrid"));
    d.ulDefOrgProcDefID = Num(row, "orgprocdefid");
    Put(d.szProcName, sizeof d.szProcName, Col(row, "name"));
    d.bUrgent = Col(row, "urgent").c_str()[0];
    d.bPasswdFlag = Col(row, "passwdflag").c_str()[0];
    Put(d.szParentSvrID, sizeof d.szParentSvrID, Col(row, "parentsvrid"));
    d.ulParentProcID = Num(row, "parentprocid");
    d.ulParentActSeq = Num(row, "parentactseq");
    const std::string& type = Col(row, "parentacttype");
    d.bParentActType = type == "?" ? '\0' : type.c_str()[0];
    d.ulInstFldrID = Num(row, "instfldrid");
    d.ulArchiveFldrID = Num(row, "archivefldrid");
    Put(d.szCreator, sizeof d.szCreator, Col(row, "creator"));
    Put(d.szDesc, sizeof d.szDesc, Col(row, "dscpt"));
    Put(d.szCustomID, sizeof d.szCustomID, Col(row, "customid"));
    Put(d.szStartActName, sizeof d.szStartActName, Col(row, "startactname"));
    d.ulSendWitemToClient = Num(row, "sendwitemtoclient");
    d.ulAttachFileCnt = Num(row, "qattachcnt");
    Put(d.szRSAttachFile, sizeof d.szRSAttachFile, Col(row, "qattach"));
    d.ulWFileNameCnt = Num(row, "qrlvntdatafilecnt");
    Put(d.szRSRlvntDataFile, sizeof d.szRSRlvntDataFile, Col(row, "qrlvntdatafile"));
    d.ulProcID = GetNewProcID();
    if (Debug()) {
      xDBG(1, __FILE__, __LINE__, "NewJob QID=%s,QueueSeq=%d,ProcID=%lu\n", job->qid.c_str(),
           static_cast<int>(job->seq), static_cast<unsigned long>(d.ulProcID));
    }
  } else {
    job->command = QZ_ENG_ASYNC_COMPLETE_WITEM;
    job->witem = std::make_unique<VY_WITEMCMPLT>();
    VY_WITEMCMPLT& r = *job->witem;
    Put(r.szQID, sizeof r.szQID, job->qid);
    r.ulQueueSeq = job->seq;
    Put(r.szSvrTime, sizeof r.szSvrTime, Col(row, "creationdtime"));
    Put(r.szSessionInfo, sizeof r.szSessionInfo, Col(row, "sessioninfo"));
    Put(r.szUsrID, sizeof r.szUsrID, Col(row, "userid"));
    Put(r.szSvrID, sizeof r.szSvrID, Col(row, "svrid"));
    r.ulProcID = Num(row, "procid");
    r.ulActSeq = Num(row, "actseq");
    r.ulWitemSeq = Num(row, "witemseq");
    r.ulResponse = Num(row, "response");
    r.ulCmpltMode = Num(row, "cmpltmode");
    r.ulWitemAppFileCnt = Num(row, "witemappfilecnt");
    Put(r.szRSWitemAppFile, sizeof r.szRSWitemAppFile, Col(row, "witemappfile"));
    r.ulAttachFileCnt = Num(row, "attachfilecnt");
    Put(r.szRSAttachFile, sizeof r.szRSAttachFile, Col(row, "attachfile"));
    Put(r.szSubProcFile, sizeof r.szSubProcFile, Col(row, "subprocfile"));
    Put(r.szRepSignFile, sizeof r.szRepSignFile, Col(row, "repsignfile"));
    Put(r.szRSCmntFile, sizeof r.szRSCmntFile, Col(row, "rscmntfile"));
    if (Num(row, "execsqllen") != 0) job->sql = Col(row, "execsql");
    r.szExecSql = job->sql.empty() ? nullptr : job->sql.data();
    r.ulWFileNameCnt = Num(row, "wfilenamecnt");
    Put(r.szRSRlvntDataFile, sizeof r.szRSRlvntDataFile, Col(row, "wfilename"));
  }
  return job;
}

// The conditional claim of the job's row for this process.
bool Claim(ULONG priority, CSessionPool* pool, const Job& job) {
  std::uint32_t rc = 0;
  std::unique_ptr<CDConnection> conn = pool->Take(&rc);
  ULONG changed = 0;
  const std::string pid = std::to_string(Ctx().pid), seq = std::to_string(job.seq);
  const QZQueryID& query = priority == 0 ? qzq::QUERY_QUEUEX_CLAIM_QUEUEPROCS : qzq::QUERY_QUEUEX_CLAIM_QUEUEWITEM;
  if (conn != nullptr) {
    rc = RunCatalogueQuery(conn.get(), query,
                           {Ctx().host.c_str(), pid.c_str(), job.qid.c_str(), seq.c_str(), Ctx().serverID.c_str()},
                           nullptr, false, false, &changed);
    pool->Give(std::move(conn), rc == 0);
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "Claim of QID=%s,QueueSeq=%lu = %d\n", job.qid.c_str(), job.seq, rc);
  return rc == 0 && changed == 1;
}

// Claims and runs one row in a worker's slot.
void RunRow(ULONG priority, CSessionPool* pool, ULONG slot, const Row& row, bool newMode) {
  std::unique_ptr<Job> job = MakeJob(priority, row);
  WaitWhileHeld(priority, slot, newMode);
  if (!Claim(priority, pool, *job)) return;
  const ULONG procID = job->witem ? job->witem->ulProcID : 0;
  const ULONG defID = job->inst ? job->inst->ulDefOrgProcDefID : 0;
  FillSlot(priority, slot, procID, defID);
  if (Debug()) {
    xDBG(1, __FILE__, __LINE__, "Set StartTime : g_lpQTStart[%d].lpQslot[%d].starttime = %d for command[%d:%d:%d]\n",
         static_cast<int>(priority), static_cast<int>(slot),
         static_cast<int>(Slots().At(priority).lpQslot[slot].startTime.load()), static_cast<int>(job->command),
         static_cast<int>(defID), static_cast<int>(procID));
  }
  struct timeval start {}, end {};
  gettimeofday(&start, nullptr);
  IncreaseThreadCount();
  StopBeforeJob();
  NoteJobInLiveLog(job->command == QZ_ENG_ASYNC_CREATE_INSTANCE ? "queueprocs row" : "queuewitem row");
  DoProcCommandQDB(job->command, job->Request());
  // A test build can end the process here: the row ran (deleted with its
  // work, or marked with its failure).
  QZStopPoint("queue_ran");
  DecreaseThreadCount();
  gettimeofday(&end, nullptr);
  if (Debug()) {
    xDBG(1, __FILE__, __LINE__, "End: ulPriority = %lu, ulThreadIndx = %lu, Elapsed Time => %s sec.\n",
         static_cast<unsigned long>(priority), static_cast<unsigned long>(slot), Elapsed(start, end).c_str());
  }
  ClearSlot(priority, slot);
}

// ---- classic: a batch of workers per read ----

// One priority's processor: the rows of the last read, handed out one at a
// time to the workers of a batch.
class CQueueProc {
 public:
  explicit CQueueProc(ULONG priority) : m_priority(priority) {}

  // Reads the waiting rows of the priority's table: 0 or the code.
  std::uint32_t OpenQDB() {
    m_next = 0;
    const std::uint32_t rc = ReadRows(m_priority, &m_sessions, &m_rows);
    if (m_rows.empty()) m_sessions.Drop();
    return rc;
  }

  // One batch over the rows read: at most one worker per row, as many as
  // the priority has slots, each running ProcQueueQDB; returns when all
  // have ended.
  std::uint32_t RunQDB() {
    if (m_rows.empty()) return 0;
    if (Debug()) xDBG(1, __FILE__, __LINE__, "Record Count => [%d]\n", static_cast<int>(m_rows.size()));
    const std::size_t batch = std::min<std::size_t>(m_rows.size(), Slots().At(m_priority).ulThreadCnt);
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < batch; ++w) workers.emplace_back([this, w] { ProcQueueQDB(static_cast<ULONG>(w)); });
    for (std::thread& t : workers) t.join();
    return 0;
  }

  // A worker of the batch: takes the next row under the lock and runs it,
  // until the rows are used up.
  void ProcQueueQDB(ULONG slot) {
    for (;;) {
      std::size_t mine = 0;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_next >= m_rows.size()) return;
        mine = m_next++;
      }
      RunRow(m_priority, &m_sessions, slot, m_rows[mine], false);
    }
  }

  // Frees the rows; both counters become 0.
  void CloseQDB() {
    m_rows.clear();
    m_next = 0;
  }

 private:
  ULONG m_priority;
  std::vector<Row> m_rows;
  std::size_t m_next = 0;
  std::mutex m_mutex;
  CSessionPool m_sessions;
};

void RunPriorityThreadQDB(ULONG priority) {
  const std::string dir = PriorityDir(priority);
  CQueueProc proc(priority);
  std::time_t last = 0;
  int skipped = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(101));
    if (GetShutdownFlag()) continue;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
      if (st.st_mtime == last && skipped <= 19) {
        ++skipped;
        continue;
      }
      last = st.st_mtime;
    }
    skipped = 0;
    for (ULONG i = 0; i < Slots().At(priority).ulThreadCnt; ++i) ClearSlot(priority, i);
    if (proc.OpenQDB() != 0) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      continue;
    }
    proc.RunQDB();
    proc.CloseQDB();
  }
}

// ---- new mode: fixed workers sharing one row list ----

// The wait after a read that found no row is the one-second pause, ended
// when the server daemon of this host tells the priority's reader that it
// committed a row (the table is then read again at once); the table is
// read no less often than without the wake-up.
class CNewQueueProcQDB {
 public:
  explicit CNewQueueProcQDB(ULONG priority)
      : m_priority(priority), m_wake(qzqueue::TableWakeName(Ctx().serverID.c_str(), priority)) {
    if (Debug() && priority <= 1 && !m_wake.Listening()) {
      xDBG(1, __FILE__, __LINE__, "Priority %lu reads its table every second: no wake-up socket\n",
           static_cast<unsigned long>(priority));
    }
  }

  [[noreturn]] void ProcQueue(ULONG slot) {
    bool loggedNoTable = false;
    for (;;) {
      Row row;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (m_next >= m_rows.size()) {
          // No read once a graceful shutdown was asked for.
          if (GetShutdownFlag()) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            continue;
          }
          m_wake.Drain();
          const std::uint32_t rc = ReadRows(m_priority, &m_sessions, &m_rows);
          m_next = 0;
          if (rc == QZ_INVALID_VALUE && !loggedNoTable) {
            xERR(__FILE__, __LINE__, "Priority %lu has no queue table = %d\n", static_cast<unsigned long>(m_priority),
                 static_cast<int>(rc));
            loggedNoTable = true;
          }
          if (m_rows.empty()) {
            m_sessions.Drop();
            m_wake.Wait(std::chrono::seconds(1));
          }
        }
        row = m_rows[m_next++];
      }
      RunRow(m_priority, &m_sessions, slot, row, true);
    }
  }

 private:
  ULONG m_priority;
  std::vector<Row> m_rows;
  std::size_t m_next = 0;
  std::mutex m_mutex;
  qzqueue::CTableWake m_wake;
  CSessionPool m_sessions;
};

void NewRunPriorityThreadByDB(ULONG priority) {
  CNewQueueProcQDB proc(priority);
  std::vector<std::thread> workers;
  for (ULONG i = 0; i < Slots().At(priority).ulThreadCnt; ++i) workers.emplace_back([&proc, i] { proc.ProcQueue(i); });
  for (std::thread& t : workers) t.join();
}

}  // namespace

std::uint32_t RunTableQueue(bool newMode) {
  std::vector<std::thread> priorities;
  for (ULONG p = 0; p < Slots().Count(); ++p) {
    priorities.emplace_back([p, newMode] {
      if (newMode) {
        NewRunPriorityThreadByDB(p);
      } else {
        RunPriorityThreadQDB(p);
      }
    });
  }
  for (std::thread& t : priorities) t.join();
  return 0;
}

std::uint32_t DoNewLocalQueueProcessByDB() { return RunTableQueue(true); }

void RecoverInterruptedRows() {
  const Context& c = Ctx();
  CDSessionScope db;
  if (db.Open() != 0) return;
  const char* qid = GetQueueIDKey();
  const char* svr = c.serverID.c_str();
  const char* host = c.host.c_str();
  std::unique_ptr<CDRecordSet> rs;
  if (RunCatalogueQuery(db.get(), qzq::QUERY_QUEUEX_GET_CLAIMERS, {host, qid, svr, host, qid, svr}, &rs) != 0 ||
      rs == nullptr) {
    return;
  }
  std::vector<ULONG> dead;
  for (std::uint32_t r = rs->MoveFirst(); r == 0 && !rs->GetEOF(); r = rs->MoveNext()) {
    CDField* f = rs->GetFields() != nullptr ? rs->GetFields()->GetItem("claimpid") : nullptr;
    const ULONG pid = f != nullptr && f->GetValue() != nullptr ? std::strtoul(f->GetValue(), nullptr, 10) : 0;
    if (pid != 0 && pid != c.pid && !ClaimerRuns(pid)) dead.push_back(pid);
  }
  const std::string limit = std::to_string(c.settings.maxTries);
  for (ULONG pid : dead) {
    const std::string p = std::to_string(pid);
    ULONG procs = 0, witems = 0;
    RunCatalogueQuery(db.get(), qzq::QUERY_QUEUEX_FREE_QUEUEPROCS,
                      {limit.c_str(), limit.c_str(), limit.c_str(), qid, svr, host, p.c_str()}, nullptr, false, false,
                      &procs);
    RunCatalogueQuery(db.get(), qzq::QUERY_QUEUEX_FREE_QUEUEWITEM,
                      {limit.c_str(), limit.c_str(), limit.c_str(), qid, svr, host, p.c_str()}, nullptr, false, false,
                      &witems);
    xINFO(__FILE__, __LINE__, "Reprocessable count of queueprocs = %lu\n", static_cast<unsigned long>(procs));
    xINFO(__FILE__, __LINE__, "Reprocessable count of queuewitem = %lu\n", static_cast<unsigned long>(witems));
  }
}

}  // namespace qzqueuex
