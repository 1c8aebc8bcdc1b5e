// Administration of running instances through the whole database path (an
// engine object per request with its own DB-channel sessions and
// transaction, the real qzoraexe daemon and PostgreSQL), each beside the
// same change made by one hand-written libpq transaction in the same run:
//   delete_final      DeleteProc of a running instance for good (activity
//                     lock, the instance row, the started-work-item,
//                     checked-out-form and running-sub-process checks, the
//                     deletion event, the rows read for their files,
//                     sp_delete_proc); beside a libpq transaction with the
//                     same lock, reads, counts, event and procedure call
//   move_item         MoveProcToOtherFolder of one instance between two
//                     instance folders (create right, destination folder,
//                     the move and its event); beside the right and folder
//                     reads, the update and the event in libpq
//   attribute_change  ModifyProcByRS of the name from a record-set file
//                     (modify right, activity lock, the stored row, the
//                     update and its event); beside the lock, the read, the
//                     update and the event in libpq
// Counters: ratio = engine time / libpq time for the same work (goal <= 3),
// libpq_per_s = transactions per second of the libpq path. The ratios are
// printed at the end.
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>

#include "adapter_launch.h"
#include "engine_harness.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

namespace {

using qzbench::Clock;

// Serves as creator, participant, event actor and engine identity alike, so the rights SetUpRows
// grants to this id are the ones both sides read.
constexpr const char* kUsr = "0000000042";
// Instance writes 31 and 32 as literals in its SQL, so a change to kFolderA or kArchive has to be
// made there too. A and B get type 'I' in SetUpRows, the archive folder 'S'.
constexpr ULONG kFolderA = 31, kFolderB = 33, kArchive = 32;

// Empty means the environment is ready. A reason put here by main keeps Warm from running and is
// handed to Skip at the start of each benchmark.
std::string g_skip;
std::string g_svrid;
// Shared by the three benchmarks and never set back. The library may call a benchmark function
// several times with different iteration counts, and each call then still gets ids that no earlier
// insert has used.
ULONG g_nextProc = 1000;

using qzbench::PqConnect;
using qzbench::PqOk;
using qzbench::PqRun;

// A running instance: two activities, a transition, a participant and an
// open work item, in folder A.
bool Instance(PGconn* pq, ULONG procID) {
  // No transaction is opened here, so each insert commits by itself and the engine's own sessions
  // can see the rows. The state written is that of an instance just past its start: activity 1 and
  // the transition 1 to 2 are 'C', activity 2 is 'R'. The work item is 'I', so the deletion's
  // count of items in state 'P' finds none.
  const std::string p = std::to_string(procID);
  const char* s = g_svrid.c_str();
  return PqRun(pq,
               "insert into procs (svrid, procid, name, state, orgprocdefid, ver, urgent, creator, instfldrid, "
               "archivefldrid) values ($1, $2, 'bench', 'R', 77, 1, 'F', $3, 31, 32)",
               {s, p.c_str(), kUsr}) &&
         PqRun(pq,
               "insert into act (svrid, procid, actseq, name, type, state) values ($1, $2, 1, 'start', 'S', 'C'), "
               "($1, $2, 2, 'work', 'P', 'R')",
               {s, p.c_str()}) &&
         PqRun(pq, "insert into trans (svrid, procid, transseq, fromnode, tonode, state) values ($1, $2, 1, 1, 2, 'C')",
               {s, p.c_str()}) &&
         PqRun(pq,
               "insert into prtcp (svrid, procid, actseq, prtcpseq, mapid, type, prtcp) values ($1, $2, 2, 1, 4, 'U', "
               "$3)",
               {s, p.c_str(), kUsr}) &&
         PqRun(pq, "insert into witem (svrid, procid, witemseq, actseq, state, prtcp) values ($1, $2, 1, 2, 'I', $3)",
               {s, p.c_str(), kUsr});
}

// The event row every change writes, by hand.
bool PqEvent(PGconn* pq, const std::string& proc, const char* objType, const char* event) {
  // Has to run between the caller's begin and commit, so that the event and the change are stored
  // together. Callers pass 'X' for the deletion, 'F' for the move and 'M' for the name change.
  return PqRun(pq,
               "insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq, witemappseq, "
               "eventerrcode, realusrloginid) values ($1, $2, $3, '2024/01/01 00:00:00', $4, $5, 0, 0, 0, 0, '')",
               {proc.c_str(), objType, event, kUsr, g_svrid.c_str()});
}

// Reads the rights row for its cost: the auth value is fetched but not compared with a mask.
bool PqRight(PGconn* pq, ULONG folder) {
  const std::string f = std::to_string(folder);
  return PqRun(pq, "select auth from fldrmemberlist where svrid = $1 and fldrid = $2 and memberid = $3",
               {g_svrid.c_str(), f.c_str(), kUsr});
}

// A deletion uses up its instance, so every iteration inserts two new ones, one for the engine and
// one for libpq. If this runs first, iteration one deletes 1000 through the engine and 1001
// through libpq. The inserts lie before t0 and count for neither side.
void BM_DeleteFinal(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, kUsr);
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const ULONG a = g_nextProc++, b = g_nextProc++;
    if (!Instance(pq, a) || !Instance(pq, b)) {
      state.SkipWithError(("cannot insert the instances: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    // The span from t0 to t1 covers building the engine object as well as the call. The object is
    // destroyed at the end of the loop body, after t3, so its destructor is in neither span.
    const auto t0 = Clock::now();
    CQZEng eng(&who);
    const std::uint32_t rc = eng.DeleteProc(a, 0, 0);
    const auto t1 = Clock::now();
    // SkipWithError does not leave the loop by itself, hence the break. The code after the loop
    // still runs and closes the connection.
    if (rc != 0) {
      state.SkipWithError(("engine deletion failed: " + std::to_string(rc)).c_str());
      break;
    }
    const std::string p = std::to_string(b);
    const char* s = g_svrid.c_str();
    const auto t2 = Clock::now();
    // The chain stops at the first failing statement and then never reaches the commit. The row
    // locks taken by "for update" last until the transaction ends, so the reads, the event and the
    // procedure call all happen under them. The counts are fetched but not evaluated.
    bool ok = PqOk(PQexec(pq, "begin")) && PqRight(pq, kFolderA) &&
              PqRun(pq, "select actseq from act where svrid = $1 and procid = $2 for update", {s, p.c_str()}) &&
              PqRun(pq, "select * from procs where svrid = $1 and procid = $2", {s, p.c_str()}) &&
              PqRun(pq, "select count(*) from witem where svrid = $1 and procid = $2 and state = 'P'", {s, p.c_str()}) &&
              PqRun(pq, "select count(*) from appcheckout where svrid = $1 and procid = $2", {s, p.c_str()}) &&
              PqRun(pq,
                    "select count(*) from act where svrid = $1 and procid = $2 and type = 'B' and state in ('R', "
                    "'W')",
                    {s, p.c_str()}) &&
              PqEvent(pq, p, "P", "X") && PqRun(pq, "call sp_delete_proc($1, $2)", {s, p.c_str()}) &&
              PqOk(PQexec(pq, "commit"));
    const auto t3 = Clock::now();
    if (!qzbench::AddOrSkip(cmp, state, ok, pq, t0, t1, t2, t3)) break;
  }
  PQfinish(pq);
  // Called after the last timed span, so its time enters neither side's figure, and before the
  // next benchmark starts.
  qzeng::DrainAfterCommitWork();
  cmp.Finish("delete_final", 3, qzbench::Comparison::kFloorRate | qzbench::Comparison::kItems);
}

// A move can be undone by the next one, so a single pair of instances serves the whole call and
// nothing is inserted inside the loop.
void BM_MoveItem(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, kUsr);
  const ULONG a = g_nextProc++, b = g_nextProc++;
  if (!Instance(pq, a) || !Instance(pq, b)) {
    state.SkipWithError(("cannot insert the instances: " + std::string(PQerrorMessage(pq))).c_str());
    PQfinish(pq);
    return;
  }
  qzbench::Comparison cmp(state);
  long round = 0;
  for (auto _ : state) {
    // Even rounds go from A to B and odd rounds back: round 0 moves 31 to 33, round 1 moves 33 to
    // 31. Both instances start in folder A, which is why round has to start at 0 in every call,
    // and both sides must succeed in a round for the next one to find its source folder.
    const ULONG from = round % 2 == 0 ? kFolderA : kFolderB, to = round % 2 == 0 ? kFolderB : kFolderA;
    ++round;
    VY_PRJOBJ item{};
    std::snprintf(item.szSvrID, sizeof item.szSvrID, "%s", g_svrid.c_str());
    std::snprintf(item.szFldrSvrID, sizeof item.szFldrSvrID, "%s", g_svrid.c_str());
    item.ulItemID = static_cast<std::uint32_t>(a);
    item.ulFldrID = static_cast<std::uint32_t>(from);
    const auto t0 = Clock::now();
    CQZEng eng(&who);
    VY_PRJOBJ* moved = nullptr;
    ULONG count = 0;
    const std::uint32_t rc = eng.MoveProcToOtherFolder('I', g_svrid.c_str(), to, &item, 1, &moved, &count);
    // Freed before t1, so releasing the result counts as engine time, and before the check of rc,
    // so the break below cannot pass it by.
    VyFree(moved);
    const auto t1 = Clock::now();
    // A zero rc with a count other than 1 also ends the run, because the next round relies on this
    // instance having changed folder.
    if (rc != 0 || count != 1) {
      state.SkipWithError(("engine move failed: " + std::to_string(rc)).c_str());
      break;
    }
    const std::string p = std::to_string(b), f = std::to_string(from), t = std::to_string(to);
    const char* s = g_svrid.c_str();
    const auto t2 = Clock::now();
    PGresult* res = nullptr;
    bool ok = PqOk(PQexec(pq, "begin")) && PqRight(pq, to) &&
              PqRun(pq, "select name from fldrlist where svrid = $1 and fldrid = $2 and type = 'I'", {s, t.c_str()}) &&
              PqRight(pq, from);
    if (ok) {
      // The order follows the placeholders: $1 new folder, $2 server, $3 instance, $4 old folder.
      // In round 0 this sets instfldrid to 33 where it is 31.
      const char* v[] = {t.c_str(), s, p.c_str(), f.c_str()};
      res = PQexecParams(pq, "update procs set instfldrid = $1 where svrid = $2 and procid = $3 and instfldrid = $4",
                         4, nullptr, v, nullptr, nullptr, 0);
      // An update that matches no row still answers PGRES_COMMAND_OK, so the affected-row count
      // must be "1" as well. The count's text belongs to res and has to be read before PQclear.
      ok = PQresultStatus(res) == PGRES_COMMAND_OK && std::string(PQcmdTuples(res)) == "1";
      PQclear(res);
    }
    ok = ok && PqEvent(pq, p, "P", "F") && PqOk(PQexec(pq, "commit"));
    const auto t3 = Clock::now();
    if (!qzbench::AddOrSkip(cmp, state, ok, pq, t0, t1, t2, t3)) break;
  }
  PQfinish(pq);
  qzeng::DrainAfterCommitWork();
  cmp.Finish("move_item", 3, qzbench::Comparison::kFloorRate | qzbench::Comparison::kItems);
}

// The record-set file of the instance's row with its name marked changed.
bool NameChangeFile(ULONG procID, std::string* path) {
  // Reads the stored row through an engine session, changes Name in the record set and saves that
  // to a file, whose path goes to the caller. The instance must already exist.
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, kUsr);
  CQZEng reader(&who);
  if (reader.Start(0, 1, 0) != 0) return false;
  CEData rs(&reader, "Procs");
  const std::string p = std::to_string(procID);
  bool ok = rs.GetRecord(qzq::QUERY_ENG_GET_PROCS, g_svrid.c_str(), p.c_str(), nullptr) == 0 && rs.MoveToPos(0) == 0 &&
            rs.FillData("Name", "renamed", 1) == 0;
  // Stays empty when an earlier step failed, since Save is then not called, and the caller gets an
  // empty path along with false.
  char saved[QZ_PATH_BUFFER_SIZE] = "";
  ok = ok && rs.GetDRecordSet()->Save(saved) == 0;
  // Runs whether or not the steps above succeeded, so a session opened by Start is ended on both
  // paths.
  reader.End(0, 1, 1, -1);
  *path = saved;
  return ok;
}

// One pair of instances and one file serve all iterations. From the second iteration on, the libpq
// update writes a name the row already holds, but PostgreSQL still stores a new row version, so
// the statement does not turn into a no-op.
void BM_AttributeChange(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, kUsr);
  const ULONG a = g_nextProc++, b = g_nextProc++;
  std::string file;
  // The order matters: NameChangeFile reads the row of instance a, so it comes after the inserts,
  // and the short circuit skips it when one of them fails.
  if (!Instance(pq, a) || !Instance(pq, b) || !NameChangeFile(a, &file)) {
    state.SkipWithError("cannot prepare the instances");
    PQfinish(pq);
    return;
  }
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CQZEng eng(&who);
    const std::uint32_t rc = eng.ModifyProcByRS(a, file.c_str());
    const auto t1 = Clock::now();
    if (rc != 0) {
      state.SkipWithError(("engine change failed: " + std::to_string(rc)).c_str());
      break;
    }
    const std::string p = std::to_string(b);
    const char* s = g_svrid.c_str();
    const auto t2 = Clock::now();
    const bool ok = PqOk(PQexec(pq, "begin")) && PqRight(pq, kFolderA) &&
                    PqRun(pq, "select actseq from act where svrid = $1 and procid = $2 for update", {s, p.c_str()}) &&
                    PqRun(pq, "select * from procs where svrid = $1 and procid = $2", {s, p.c_str()}) &&
                    PqRun(pq, "update procs set name = 'renamed' where svrid = $1 and procid = $2", {s, p.c_str()}) &&
                    PqEvent(pq, p, "P", "M") && PqOk(PQexec(pq, "commit"));
    const auto t3 = Clock::now();
    if (!qzbench::AddOrSkip(cmp, state, ok, pq, t0, t1, t2, t3)) break;
  }
  // The same file is passed to ModifyProcByRS in every iteration, so it can go only after the
  // loop. A break out of the loop comes through here too.
  std::filesystem::remove(file);
  PQfinish(pq);
  qzeng::DrainAfterCommitWork();
  cmp.Finish("attribute_change", 3, qzbench::Comparison::kFloorRate | qzbench::Comparison::kItems);
}

// The process-wide caches (query catalogue, settings, table map) are
// loaded once before any timing.
void Warm() {
  // Asks for instance 0, which this bench never creates as its ids start at 1000; the read matters
  // for what it loads, and its result is ignored. If Start fails, the loading falls into the first
  // timed engine call instead.
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, kUsr);
  CQZEng eng(&who);
  if (eng.Start(0, 1, 0) != 0) return;
  CEData rs(&eng, "Procs");
  rs.GetRecord(qzq::QUERY_ENG_GET_PROCS, g_svrid.c_str(), "0", nullptr);
  eng.End(0, 1, 1, -1);
}

// Runs before the inserts in SetUpRows and again at the end of main. The member row is inserted
// without a server id, so it needs a second call keyed by memberid.
void DropRows() {
  qzbench::PqDeleteRows(g_svrid, {"procs", "act", "trans", "prtcp", "witem", "deadline", "fldrlist", "fldrmemberlist", "id",
                                  "auditinfo"});
  qzbench::PqDeleteRows(kUsr, {"member"}, "memberid");
}

bool SetUpRows(std::string* why) {
  DropRows();
  PGconn* pq = PqConnect();
  bool ok = PQstatus(pq) == CONNECTION_OK;
  const char* s = g_svrid.c_str();
  // One mask for all three folders, covering the rights of all three benchmarks. A and B need the
  // same rights because each is in turn source and destination in move_item.
  const std::string auth = std::to_string(AUTHID_ITEM_DELETE | AUTHID_ITEM_MODIFY | AUTHID_ITEM_CREATE |
                                          AUTHID_ITEM_VIEW | AUTHID_FOLDER_CONTENTS_VIEW);
  ok = ok && PqRun(pq, "insert into member (memberid, name, type, state) values ($1, 'Bench', 'U', 'N')", {kUsr});
  for (ULONG f : {kFolderA, kFolderB, kArchive}) {
    const std::string id = std::to_string(f);
    // The temporary string behind the folder name, such as "f31", lives until the end of this
    // whole statement, so its c_str() pointer stays valid during the insert.
    ok = ok &&
         PqRun(pq, "insert into fldrlist (svrid, fldrid, type, name, prjid) values ($1, $2, $3, $4, 0)",
               {s, id.c_str(), f == kArchive ? "S" : "I", ("f" + id).c_str()}) &&
         PqRun(pq, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values ($1, $2, $3, 'U', $4)",
               {s, id.c_str(), kUsr, auth.c_str()});
  }
  // The message belongs to the connection, so it is copied before PQfinish frees it.
  if (!ok) *why = "cannot prepare the bench rows: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

}  // namespace

// The run id must be set before SetUpRows, since every row except the member's carries it, and
// Warm must come before RunBenchmarks. With a reason in g_skip the benchmarks are still
// registered, and each is handed that reason when it runs.
int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_svrid = qzbench::RunId("QZI");
  if (launcher.StartForEngine(4, &g_skip)) {
    if (!SetUpRows(&g_skip)) qzbench::Complain(g_skip);
  }
  if (g_skip.empty()) Warm();
  // With manual time the library uses the time reported for each iteration instead of the wall
  // time of the loop, which would also include the inserts and the libpq side.
  benchmark::RegisterBenchmark("delete_final", BM_DeleteFinal)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("move_item", BM_MoveItem)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("attribute_change", BM_AttributeChange)->UseManualTime()->Unit(benchmark::kMicrosecond);
  qzbench::RunBenchmarks();
  launcher.Stop();
  // The rows are deleted over libpq directly, so this works after the launcher has been stopped.
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
