// Creating and starting a process instance through the whole database path
// (CreateInstance on an engine object per request: its rights, a ProcessID
// committed at once, sp_create_instance, plan times, the process deadline,
// the completion of the start activity and the first work item, over the
// real qzoraexe daemon and PostgreSQL) beside the same rows written by one
// hand-written libpq transaction in the same run (the id reservation, the
// instance row, five activities, four transitions, one participant, five
// variables, the start activity completed, the next one running and its
// work item), and beside the road's own statements in its own transactions
// (recorded from one creation's statement log and replayed over libpq for
// an instance id of their own, bench/recorded_road.h) and its shape
// (kRoadShape) on a scratch table. The definition has five activities and
// five variables. Counters: ratio = engine time / libpq time of the one
// transaction; road_ratio = engine time / time of the road's statements
// (goal: at most 1.5); shape_ratio = engine time / time of the shape;
// libpq_per_s = creations per second of the libpq
// path.
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "adapter_launch.h"
#include "recorded_road.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"

namespace {

using qzbench::Clock;

constexpr ULONG kDefID = 7;
constexpr ULONG kFldrID = 3;
constexpr const char* kUsrID = "0000000042";

qzbench::AdapterLauncher* g_launcher = nullptr;
std::string g_skip;
std::string g_svrid;

using qzbench::PqConnect;
using qzbench::PqOk;

bool PqRun(PGconn* pq, const std::string& sql) {
  const bool ok = PqOk(PQexec(pq, sql.c_str()));
  if (!ok) {
    qzbench::Complain(PQerrorMessage(pq));
    PqOk(PQexec(pq, "rollback"));
  }
  return ok;
}

void DropRows() {
  qzbench::PqDeleteRows(g_svrid, {"procs", "act", "trans", "prtcp", "rlvntdata", "witem", "deadline", "id", "procdef",
                                  "actdef", "transdef", "prtcpdef", "rlvntdatadef", "fldrlist", "fldrmemberlist", "auditinfo"});
  qzbench::PqDeleteRows(kUsrID, {"member"}, "memberid");
}

// The definition of five activities (start, three person activities, end)
// and five variables, the member and its rights.
bool SetUpRows(std::string* why) {
  DropRows();
  PGconn* pq = PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    *why = "cannot connect with libpq";
    PQfinish(pq);
    return false;
  }
  const std::string s = "'" + g_svrid + "'", d = std::to_string(kDefID), f = std::to_string(kFldrID);
  bool ok = PqRun(pq, std::string("insert into member (memberid, name, type, state, deptname) values ('") + kUsrID +
                          "', 'Bench', 'U', 'N', 'Bench')") &&
            PqRun(pq, "insert into fldrlist (svrid, fldrid, type, name) values (" + s + ", " + f + ", 'F', 'bench')") &&
            PqRun(pq, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + f +
                          ", '" + kUsrID + "', 'U', 6656)") &&
            PqRun(pq, "insert into procdef (svrid, procdefid, orgprocdefid, name, isfinal, envtype, publicationstate, "
                      "fldrsvrid, fldrid, instfldrid) values (" + s + ", " + d + ", " + d + ", 'bench', 'T', 'O', 'P', " +
                          s + ", " + f + ", " + f + ")") &&
            // The engine's process ids start at 800,000,001, far from the
            // small numbers of activities and transitions, so that the id
            // of the recorded creation is no other value of its statements.
            PqRun(pq, "insert into id (svrid, keystr, lastid) values (" + s + ", 'ProcessID', 800000000)");
  const char* types = "SPPPE";
  for (int a = 1; ok && a <= 5; ++a) {
    ok = PqRun(pq, "insert into actdef (svrid, procdefid, actdefseq, name, type, transtype) values (" + s + ", " + d +
                       ", " + std::to_string(a) + ", 'a" + std::to_string(a) + "', '" + types[a - 1] + "', 'N')") &&
         PqRun(pq, "insert into rlvntdatadef (svrid, procdefid, rlvntdatadefseq, rlvntdatadefname, scope, valuetype, "
                   "value) values (" + s + ", " + d + ", " + std::to_string(a) + ", 'v" + std::to_string(a) +
                       "', 'I', 'S', 'x')");
    if (ok && a < 5) {
      ok = PqRun(pq, "insert into transdef (svrid, procdefid, transdefseq, fromnode, tonode, type) values (" + s +
                         ", " + d + ", " + std::to_string(a) + ", " + std::to_string(a) + ", " +
                         std::to_string(a + 1) + ", 'N')");
    }
  }
  ok = ok && PqRun(pq, "insert into prtcpdef (svrid, procdefid, actdefseq, prtcpdefseq, type, prtcp) values (" + s +
                           ", " + d + ", 2, 1, 'U', '" + kUsrID + "')");
  PQfinish(pq);
  if (!ok) *why = "bench rows cannot be written";
  return ok;
}

// The real catalogue, the record-set catalogue, this server's record and
// the blank record sets the engine reads in its program directory.
bool PrepareDir(std::string* why) {
  const std::string dir = g_launcher->Dir();
  if (!qzbench::CopyShipped(dir, {"dat/qzquery.dat", "dat/properties.dat"}, why)) return false;
  std::filesystem::create_directories(dir + "/tmp");
  // The new work item's notice names this server.
  if (!qzbench::WriteServerRecord(g_svrid.c_str(), why)) return false;
  return qzbench::WriteBlankRecordSets({"witem", "witemapp", "witemti", "deadline", "attach", "rlvntdata", "cmnt",
                                        "event", "actloop", "prtcp"},
                                       why);
}

// The creation's statements in its transactions, as the database's
// statement log of the steady creations counts them (bench/road_shape.sh):
// five writing transactions of the engine's connection (the instance made
// from its definition, its plan times and deadline, the start activity
// completed and its transition taken, the join checked and the next
// activity started, its work item made), the transitions read on their
// own, and on the engine's second connection the process id and the
// members' absence and sessions read. 35 statements (20 selects, 15 writes
// or calls) in 9 transactions, 6 writing.
constexpr const char* kRoadShape = "1s1w 2s2w 8s3w 0s5w 6s3w 1s0w 0s1w 1s0w 1s0w";

// The engine's creation and start of an instance of the definition.
std::uint32_t Create(const VY_CONNDATA& who, ULONG* procID) {
  VY_INSTDATA d{};
  std::snprintf(d.szDefSvrID, sizeof d.szDefSvrID, "%s", g_svrid.c_str());
  d.ulDefOrgProcDefID = kDefID;
  std::snprintf(d.szProcName, sizeof d.szProcName, "%s", "bench");
  d.ulInstFldrID = kFldrID;
  char witemFile[QZ_PATH_BUFFER_SIZE] = "";
  CQZEng eng(&who);
  return eng.CreateInstance(&d, 1, procID, witemFile);
}

// One creation with start through the engine beside one libpq transaction
// writing the same rows, and beside the road's own statements.
void BM_Create(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    state.SkipWithError("cannot connect with libpq");
    return;
  }
  VY_CONNDATA who{};
  std::snprintf(who.szSvrID, sizeof who.szSvrID, "%s", g_svrid.c_str());
  std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", kUsrID);
  const std::string s = "'" + g_svrid + "'";
  qzbench::RoadStatements shape(kRoadShape);
  if (!qzbench::PrepareRoadOrSkip(state, shape)) {
    PQfinish(pq);
    return;
  }
  // One creation recorded from the statement log; each iteration replays
  // its statements for an instance id of its own.
  ULONG recorded = 0;
  qzbench::RecordedRoad road;
  if (!qzbench::RecordOrSkip(state, road, [&] { return Create(who, &recorded) == 0; }, kRoadShape)) {
    PQfinish(pq);
    return;
  }
  qzbench::Comparison cmp(state);
  // The first replay's effect is checked once.
  bool replayChecked = false;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ULONG procID = 0;
    const std::uint32_t rc = Create(who, &procID);
    const auto t1 = Clock::now();
    if (rc != 0) {
      state.SkipWithError(("CreateInstance failed: " + std::to_string(rc)).c_str());
      break;
    }
    // A start that failed on the way marks the instance in error and still
    // answers 0: the instance must run with the first person's work item.
    const std::string pid = std::to_string(procID);
    if (qzbench::PqValue(pq, "select state from procs where svrid = " + s + " and procid = " + pid) != "R" ||
        qzbench::PqValue(pq, "select count(*) from witem where svrid = " + s + " and procid = " + pid + " and actseq = 2") != "1") {
      state.SkipWithError("the instance did not start: not running with one work item");
      break;
    }
    const auto t2 = Clock::now();
    // The floor: the id committed at once, then the rows in one transaction.
    // Numbers of a key of its own, above the engine's process ids.
    const std::string got = qzbench::PqValue(pq, "call sp_get_id(" + s + ", 'ProcessIDFloor', 1, null)");
    const std::string id = got.empty() ? "" : std::to_string(1000000 + std::stol(got));
    std::string sql = "begin;";
    sql += "insert into procs (svrid, procid, name, state, orgprocdefid, preprocdefid, creationdtime, creator, "
           "instfldrid) values (" + s + ", " + id + ", 'bench', 'R', 7, 7, '2026/01/01 00:00:00', '" + kUsrID +
           "', 3);";
    for (int a = 1; a <= 5; ++a) {
      const std::string n = std::to_string(a);
      sql += "insert into act (svrid, procid, actseq, name, type, state) values (" + s + ", " + id + ", " + n +
             ", 'a" + n + "', 'P', 'N');";
      sql += "insert into rlvntdata (svrid, procid, rlvntdataseq, rlvntdataname, scope, valuetype, value) values (" +
             s + ", " + id + ", " + n + ", 'v" + n + "', 'I', 'S', 'x');";
      if (a < 5) {
        sql += "insert into trans (svrid, procid, transseq, fromnode, tonode, type) values (" + s + ", " + id + ", " +
               n + ", " + n + ", " + std::to_string(a + 1) + ", 'N');";
      }
    }
    sql += "insert into prtcp (svrid, procid, actseq, prtcpseq, type, prtcp) values (" + s + ", " + id + ", 2, 1, "
           "'U', '" + kUsrID + "');";
    sql += "update act set state = 'C' where svrid = " + s + " and procid = " + id + " and actseq = 1;";
    sql += "update act set state = 'R' where svrid = " + s + " and procid = " + id + " and actseq = 2;";
    sql += "update trans set state = 'C' where svrid = " + s + " and procid = " + id + " and transseq = 1;";
    sql += "insert into witem (svrid, procid, witemseq, actseq, state, prtcp) values (" + s + ", " + id + ", 1, 2, "
           "'I', '" + kUsrID + "');";
    sql += "commit;";
    const bool ok = !id.empty() && PqRun(pq, sql);
    const auto t3 = Clock::now();
    if (!ok) {
      state.SkipWithError("libpq floor failed");
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
    const std::string replay = std::to_string(qzbench::RecordedInstanceId());
    if (!qzbench::AddRecordedOrSkip(cmp, state, road, {{std::to_string(recorded), replay}}) ||
        !qzbench::AddShapeOrSkip(cmp, state, shape))
      break;
    if (!replayChecked &&
        (qzbench::PqValue(pq, "select state from procs where svrid = " + s + " and procid = " + replay) != "R" ||
         qzbench::PqValue(pq, "select count(*) from witem where svrid = " + s + " and procid = " + replay + " and actseq = 2") !=
             "1")) {
      state.SkipWithError("the replay of the road's statements did not start an instance with one work item");
      break;
    }
    replayChecked = true;
  }
  qzeng::DrainAfterCommitWork();
  cmp.Finish("create_and_start/fifo", 1.5, qzbench::Comparison::kFloorRate | qzbench::Comparison::kItems,
             shape.Describe());
  PQfinish(pq);
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  g_svrid = qzbench::RunId("QZI");
  if (qzbench::HaveEnvironment(&g_skip) &&
      (!SetUpRows(&g_skip) || !launcher.Start(true, 4, &g_skip, 8) || !PrepareDir(&g_skip))) {
    qzbench::Complain(g_skip);
  }
  benchmark::RegisterBenchmark("create_and_start/fifo", BM_Create)->UseManualTime()->Unit(benchmark::kMicrosecond);
  qzbench::RunBenchmarks();
  launcher.Stop();
  DropRows();
  benchmark::Shutdown();
  return 0;
}
