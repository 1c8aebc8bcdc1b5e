// Work-item completion through the whole database path (the real qzoraexe
// daemon and PostgreSQL).
//
// complete_witem: the mark of the command layer and CQZEng::CompleteWitem of
// a person's work item whose activity completes and routes to a person
// activity of another member (the item's state and event, the activity's
// completion with its event, the transition, the next activity started and
// its work item created with its event), beside the same state change
// written by one hand-written libpq transaction in the same run, and beside
// the road's own statements in its own transactions, recorded from one
// completion's statement log and replayed over libpq on an instance made
// alike (bench/recorded_road.h), and beside its shape (kRoadShape) on a
// scratch table. Counters: ratio = engine time / libpq time of the one
// transaction; road_ratio = engine time / time of the road's statements
// (goal <= 1.5: what the engine and the adapter add above the statements
// the road must send); shape_ratio = engine time / time of the shape.
//
// complete_witem_tcp/<clients>: work items completed per second by 1, 8
// and 32 clients at once over TCP through a qzserd whose test service
// (bin/testsvc/qzserd, command 97600) runs the synchronous completion, each
// client completing items of instances of its own. Counters: items per
// second, errors and the first failure's code (goal: no error).
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "adapter_launch.h"
#include "engine_harness.h"
#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "listen_wait.h"
#include "recorded_road.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/server_info.h"

namespace {

using qzbench::Clock;

constexpr const char* kAnn = "QZWB000001";
constexpr const char* kBob = "QZWB000002";
constexpr const char* kSession = "witembenchsessionkey000000000001";
constexpr std::uint32_t kFldr = 31;
constexpr std::uint32_t kRightComplete = 0x8000 | 0x800 | 0x100 | 0x2;

// The completion's statements in its transactions, as the database's
// statement log of the steady completions counts them (bench/road_shape.sh):
// the process's version and the item's mark, each committed on its own;
// the run lock taken with the item read and locked; the item completed;
// the activity completed and its transition taken; the activity's open
// work items looked for, the join checked and the next activity started;
// its work item made; the transitions read and the run lock given up, each
// on its own; and on the engine's second connection the new item's number
// and the members' absence and sessions read. 45 statements (25 selects,
// 20 writes or calls) in 12 transactions, 8 writing.
constexpr const char* kRoadShape = "0s1w 0s1w 5s1w 1s3w 7s5w 1s4w 7s4w 1s0w 1s0w 0s1w 1s0w 1s0w";

qzbench::AdapterLauncher* g_launcher = nullptr;
std::string g_skip;
std::string g_svrid;
std::uint16_t g_port = 0;
long g_nextProc = 0;

using qzbench::PqConnect;
using qzbench::PqOk;
using qzbench::PqRun;

// An instance: person activity 1 running with Ann's open item 11, person
// activity 2 of Bob not started, one transition; the process's counter at
// 100.
bool MakeInstance(PGconn* pq, long proc) {
  const std::string p = std::to_string(proc), f = std::to_string(kFldr);
  const char* s = g_svrid.c_str();
  return PqRun(pq,
               "insert into procs (svrid, procid, name, state, instfldrid, archivefldrid, creator, urgent, "
               "orgprocdefid) values ($1, $2, 'p', 'R', $3, $3, $4, 'F', 0)",
               {s, p.c_str(), f.c_str(), kAnn}) &&
         PqRun(pq,
               "insert into act (svrid, procid, actseq, name, type, state, orgstate, jointype, transtype) values "
               "($1, $2, 1, 'a', 'P', 'R', 'R', 'A', 'N'), ($1, $2, 2, 'b', 'P', 'N', 'N', 'A', 'N')",
               {s, p.c_str()}) &&
         PqRun(pq,
               "insert into trans (svrid, procid, transseq, type, state, fromnode, tonode, loopcnt) values "
               "($1, $2, 1, 'N', 'N', 1, 2, 0)",
               {s, p.c_str()}) &&
         PqRun(pq,
               "insert into prtcp (svrid, procid, actseq, prtcpseq, type, assignrule, prtcp, disporder, useflag) "
               "values ($1, $2, 1, 1, 'U', 'O', $3, 0, 'F'), ($1, $2, 2, 1, 'U', 'O', $4, 0, 'F')",
               {s, p.c_str(), kAnn, kBob}) &&
         PqRun(pq,
               "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, cmpltusr) values "
               "($1, $2, 11, 1, 'I', $3, 'U', '0000000000')",
               {s, p.c_str(), kAnn}) &&
         PqRun(pq, "insert into id (svrid, keystr, lastid) values ($1, $2, 100)", {s, p.c_str()});
}

void DropRows() {
  qzbench::PqDeleteRows(g_svrid, {"procs", "act", "trans", "actloop", "prtcp", "witem", "witemapp", "deadline", "cmnt",
                                  "id", "fldrlist", "fldrmemberlist", "auditinfo"});
  for (const char* member : {kAnn, kBob}) qzbench::PqDeleteRows(member, {"usrsession", "member"}, "memberid");
}

// Ann and Bob, Ann's session, the folder and Ann's rights in it.
bool Seed() {
  PGconn* pq = PqConnect();
  const std::string f = std::to_string(kFldr), right = std::to_string(kRightComplete);
  const char* s = g_svrid.c_str();
  const bool ok =
      PQstatus(pq) == CONNECTION_OK &&
      PqRun(pq,
            "insert into member (memberid, name, type, loginid, state, svrid, deptid) values "
            "($1, 'Ann', 'U', 'qzwb_ann', 'N', $3, 'D1'), ($2, 'Bob', 'U', 'qzwb_bob', 'N', $3, 'D1')",
            {kAnn, kBob, s}) &&
      PqRun(pq,
            "insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values "
            "($1, 'DESKTOP', $2, '127.0.0.1', 1, '2024/05/01 10:00:00')",
            {kAnn, kSession}) &&
      PqRun(pq, "insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values ($1, $2, 'I', 'N', 'f', 0)",
            {s, f.c_str()}) &&
      PqRun(pq, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ($1, $2, $3, 'U', $4)",
            {s, f.c_str(), kAnn, right.c_str()});
  if (!ok) g_skip = "cannot seed the members: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

VY_CONNDATA Ann() {
  VY_CONNDATA id{};
  std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", g_svrid.c_str());
  std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", kAnn);
  return id;
}

// The mark of the command layer, then the completion, as Ann.
std::uint32_t EngineComplete(long proc) {
  const VY_CONNDATA who = Ann();
  VY_WITEMCMPLT r{};
  r.ulProcID = static_cast<ULONG>(proc);
  r.ulActSeq = 1;
  r.ulWitemSeq = 11;
  r.ulCmpltMode = ID_WITEM_CMPLT;
  std::uint32_t rc = 0;
  {
    CQZEng mark(&who);
    rc = mark.Start(1, 1, 0);
    if (rc == 0) rc = mark.End(mark.wAsyncCompleteWitem(&r), 1, 1, -1);
  }
  if (rc == 0) {
    CQZEng eng(&who);
    rc = eng.CompleteWitem(&r);
  }
  qzeng::DrainAfterCommitWork();
  return rc;
}

// The same change by hand in one transaction: the mark, the item locked and
// completed with its event, the activity completed with its event, the
// transition taken, the next activity started with its event and Bob's item
// numbered and created with its event.
bool PqComplete(PGconn* pq, long proc) {
  const std::string p = std::to_string(proc);
  const char* s = g_svrid.c_str();
  const char* now = "2024/01/01 00:00:00";
  bool ok = PqOk(PQexec(pq, "begin"));
  ok = ok && PqRun(pq,
                   "update witem set onasync = 'T' where svrid = $1 and procid = $2 and witemseq = 11 and "
                   "onasync <> 'T' and state in ('I', 'R', 'P', 'V')",
                   {s, p.c_str()});
  ok = ok && PqRun(pq, "select state from witem where svrid = $1 and procid = $2 and witemseq = 11 for update",
                   {s, p.c_str()});
  ok = ok && PqRun(pq,
                   "update witem set state = 'C', cmpltdtime = $3, cmpltusr = $4, cmpltusrname = 'Ann', "
                   "onasync = 'F' where svrid = $1 and procid = $2 and witemseq = 11",
                   {s, p.c_str(), now, kAnn});
  ok = ok && PqRun(pq,
                   "insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq) "
                   "values ($1, 'W', 'C', $2, $3, $4, 0, 11)",
                   {p.c_str(), now, kAnn, s});
  ok = ok && PqRun(pq, "select count(*) from witem where svrid = $1 and procid = $2 and actseq = 1 and state <> 'C'",
                   {s, p.c_str()});
  ok = ok && PqRun(pq,
                   "update act set state = 'C', orgstate = 'C', cmpltdtime = $3, cmpltcnt = cmpltcnt + 1 "
                   "where svrid = $1 and procid = $2 and actseq = 1",
                   {s, p.c_str(), now});
  ok = ok && PqRun(pq,
                   "insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq) "
                   "values ($1, 'A', 'C', $2, '0000000000', $3, 1, 0)",
                   {p.c_str(), now, s});
  ok = ok && PqRun(pq, "update trans set state = 'C', loopcnt = 1 where svrid = $1 and procid = $2 and fromnode = 1",
                   {s, p.c_str()});
  ok = ok && PqRun(pq,
                   "update act set state = 'R', orgstate = 'R', startdtime = $3 where svrid = $1 and procid = $2 "
                   "and actseq = 2",
                   {s, p.c_str(), now});
  ok = ok && PqRun(pq,
                   "insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq) "
                   "values ($1, 'A', 'W', $2, '0000000000', $3, 2, 0)",
                   {p.c_str(), now, s});
  ok = ok && PqRun(pq, "update id set lastid = lastid + 1 where svrid = $1 and keystr = $2", {s, p.c_str()});
  ok = ok && PqRun(pq,
                   "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcpname, prtcptype, "
                   "creationdtime, cmpltusr) values ($1, $2, 101, 2, 'I', $3, 'Bob', 'U', $4, '0000000000')",
                   {s, p.c_str(), kBob, now});
  ok = ok && PqRun(pq,
                   "insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq) "
                   "values ($1, 'W', 'I', $2, $3, $4, 0, 101)",
                   {p.c_str(), now, kBob, s});
  return PqOk(PQexec(pq, ok ? "commit" : "rollback")) && ok;
}

// True when the instance's next activity has Bob's new work item.
bool RoutedToBob(PGconn* pq, long proc) {
  const std::string p = std::to_string(proc);
  const char* values[] = {g_svrid.c_str(), p.c_str(), kBob};
  PGresult* res = PQexecParams(pq,
                               "select count(*) from witem where svrid = $1 and procid = $2 and actseq = 2 and "
                               "prtcp = $3 and state = 'I'",
                               3, nullptr, values, nullptr, nullptr, 0);
  const bool made = PQresultStatus(res) == PGRES_TUPLES_OK && std::string(PQgetvalue(res, 0, 0)) == "1";
  PQclear(res);
  return made;
}

void BM_CompleteWitem(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  // One completion first, untimed: the catalogue and the caches are loaded,
  // and the road is the one measured (Bob's item made).
  const long warmProc = g_nextProc++;
  if (!MakeInstance(pq, warmProc) || EngineComplete(warmProc) != 0) {
    state.SkipWithError("the first completion failed");
    PQfinish(pq);
    return;
  }
  if (!RoutedToBob(pq, warmProc)) {
    state.SkipWithError("the completion did not route to the next person");
    PQfinish(pq);
    return;
  }
  qzbench::RoadStatements shape(kRoadShape);
  if (!qzbench::PrepareRoadOrSkip(state, shape)) {
    PQfinish(pq);
    return;
  }
  // One completion recorded from the statement log; each iteration replays
  // its statements on an instance of its own made alike.
  long recorded = 0;
  qzbench::RecordedRoad road;
  auto run = [&] {
    recorded = qzbench::RecordedInstanceId();
    return MakeInstance(pq, recorded) && EngineComplete(recorded) == 0;
  };
  if (!qzbench::RecordOrSkip(state, road, run, kRoadShape)) {
    PQfinish(pq);
    return;
  }
  qzbench::Comparison cmp(state);
  // The first replay's effect is checked once.
  bool replayChecked = false;
  for (auto _ : state) {
    const long proc = g_nextProc;
    g_nextProc += 2;
    const long replay = qzbench::RecordedInstanceId();
    if (!MakeInstance(pq, proc) || !MakeInstance(pq, proc + 1) || !MakeInstance(pq, replay)) {
      state.SkipWithError(("cannot make the instances: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    const auto t0 = Clock::now();
    const std::uint32_t rc = EngineComplete(proc);
    const auto t1 = Clock::now();
    if (rc != 0) {
      state.SkipWithError(("engine completion failed: " + std::to_string(rc)).c_str());
      break;
    }
    const auto t2 = Clock::now();
    const bool ok = PqComplete(pq, proc + 1);
    const auto t3 = Clock::now();
    if (!qzbench::AddOrSkip(cmp, state, ok, pq, t0, t1, t2, t3) ||
        !qzbench::AddRecordedOrSkip(cmp, state, road, {{std::to_string(recorded), std::to_string(replay)}}) ||
        !qzbench::AddShapeOrSkip(cmp, state, shape))
      break;
    if (!replayChecked && !RoutedToBob(pq, replay)) {
      state.SkipWithError("the replay of the road's statements did not route to the next person");
      break;
    }
    replayChecked = true;
  }
  PQfinish(pq);
  cmp.Finish("complete_witem", 1.5, qzbench::Comparison::kNone, shape.Describe());
}

// ---- over TCP ----------------------------------------------------------------------------

// The test service's qzserd in the adapter's program directory, on the
// adapter's socket; this server's row goes into table svr first.
bool StartServer(std::string* why) {
  const std::string& dir = g_launcher->Dir();
  if (!qzbench::CopyShipped(dir, {"dat/qzquery.dat", "dat/properties.dat"}, why)) return false;
  std::filesystem::create_directories(dir + "/home/system");
  std::ofstream(dir + "/home/system/qzsystem.ini", std::ios::app).close();
  g_port = qzbench::FreePort();
  const std::string port = std::to_string(g_port);
  return qzbench::PqWriteServerRow(g_svrid, "Witem bench", g_port, why) &&
         qzbench::StartDaemon(dir, std::string(qzbench::BinDir()) + "/testsvc/qzserd", {"-s", port, "-m", "7100"},
                              g_port, why, {{"QZ_TESTSVC_ENGINE", "1"}});
}

// 97600 for item 11 of the instance as Ann: the acknowledgement.
int TcpComplete(long proc) {
  CNetMng net;
  if (net.SocketConnect("127.0.0.1", g_port) != 0) return -1;
  net.SendCommand(97600);
  net.SendLPSBYTE(g_svrid.c_str());
  net.SendLPSBYTE(kAnn);
  net.SendLPSBYTE(kSession);
  for (std::uint32_t v : {static_cast<std::uint32_t>(proc), 1u, 11u, ID_WITEM_CMPLT, 0u}) net.SendULONG(v);
  net.SendLPSBYTE("");
  net.SendULONG(0);
  net.RealSendData();
  const int ack = net.GetAck(0);
  net.SocketClose();
  return ack;
}

void BM_CompleteWitemTcp(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  static bool started = false;
  static std::string why;
  if (!started && why.empty() && !StartServer(&why) && why.empty()) why = "qzserd did not start";
  started = why.empty();
  if (!started) {
    state.SkipWithError(why.c_str());
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  constexpr int kPerClient = 8;
  std::int64_t done = 0, errors = 0;
  int lastAck = 0;
  double seconds = 0;
  PGconn* pq = PqConnect();
  for (auto _ : state) {
    // The instances of this round, made before the clocks start.
    const long first = g_nextProc;
    g_nextProc += clients * kPerClient;
    for (long p = first; p < g_nextProc; ++p) {
      if (!MakeInstance(pq, p)) {
        state.SkipWithError(("cannot make the instances: " + std::string(PQerrorMessage(pq))).c_str());
        PQfinish(pq);
        return;
      }
    }
    std::atomic<std::int64_t> ok{0}, failed{0};
    std::atomic<int> firstAck{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < kPerClient; ++i) {
          const int ack = TcpComplete(first + c * kPerClient + i);
          if (ack == 0) {
            ++ok;
          } else {
            ++failed;
            int none = 0;
            firstAck.compare_exchange_strong(none, ack);
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    const double e = std::chrono::duration<double>(Clock::now() - t0).count();
    seconds += e;
    done += ok;
    errors += failed;
    if (failed != 0 && lastAck == 0) lastAck = firstAck;
    state.SetIterationTime(e);
  }
  PQfinish(pq);
  if (seconds > 0) state.counters["items_per_s"] = static_cast<double>(done) / seconds;
  state.counters["errors"] = static_cast<double>(errors);
  // Failures are counted, not hidden: the count and the first code are
  // reported with the rate (goal: no failure).
  state.counters["first_error"] = static_cast<double>(lastAck);
  if (errors != 0) {
    std::printf("complete_witem_tcp/%d: %lld completions failed, the first with %d\n", clients,
                static_cast<long long>(errors), lastAck);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  g_svrid = qzbench::RunId("QZW");
  g_nextProc = 1000;
  if (!launcher.Start(false, 64, &g_skip, 128) || !qzbench::CopyShipped(launcher.Dir(), {"dat/qzquery.dat"}, &g_skip)) {
    qzbench::Complain(g_skip);
  } else {
    std::filesystem::create_directories(launcher.Dir() + "/tmp");
    std::filesystem::create_directories(launcher.Dir() + "/home/system");
    std::ofstream(launcher.Dir() + "/home/system/qzsystem.ini", std::ios::app).close();
    // This server's record, which the engine of this process reads.
    SERVERINFO me{};
    std::snprintf(me.szServerID, sizeof me.szServerID, "%s", g_svrid.c_str());
    std::snprintf(me.szServerName, sizeof me.szServerName, "%s", "Witem bench");
    std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
    me.ulServerPort = 1;
    me.Type = 'M';
    me.Status = 'A';
    DropRows();
    if (WriteServerInfoToFile(1, &me) != 0) {
      g_skip = "this server's record cannot be written";
    } else if (qzbench::WriteBlankRecordSets({"witem", "witemapp", "witemti", "deadline", "attach", "rlvntdata", "cmnt",
                                              "event", "actloop", "prtcp"},
                                             &g_skip)) {
      Seed();
    }
  }
  benchmark::RegisterBenchmark("complete_witem", BM_CompleteWitem)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("complete_witem_tcp", BM_CompleteWitemTcp)
      ->Arg(1)
      ->Arg(8)
      ->Arg(32)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  qzbench::RunBenchmarks();
  launcher.Stop();
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
