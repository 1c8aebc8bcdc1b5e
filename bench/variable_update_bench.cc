// Variable updates through the whole database path (an engine object per
// request, its own DB-channel session and transaction, the real qzoraexe
// daemon and PostgreSQL), each beside the same rows written by one
// hand-written libpq transaction in the same run:
//   instance_update  wRlvntDataManage of ten changed variables of one
//                    instance with the old-data check (the instance's lock,
//                    the stored rows read again, a change event per
//                    variable, the rows written); beside a libpq
//                    transaction that locks the instance, reads its rows,
//                    inserts ten audit rows and updates the ten values
//   global_add_one   wGRlvntDataManage of one global "+1" (row lock in id
//                    order, the stored row, the operator, stamps, the audit
//                    row, the write); beside a libpq SELECT ... FOR UPDATE,
//                    update and audit insert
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
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/support/qzquery_ids.h"

namespace {

using qzbench::Clock;
using namespace qzeng::data;

constexpr ULONG kProcID = 1;
constexpr ULONG kGlobalID = 7;
constexpr int kVars = 10;

std::string g_skip;
std::string g_svrid;

using qzbench::PqConnect;
using qzbench::PqOk;
using qzbench::PqRun;

// Ten changed variables of one instance, with the old-data check.
void BM_InstanceUpdate(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid);
  const std::string proc = std::to_string(kProcID);
  qzbench::Comparison cmp(state);
  long round = 0;
  for (auto _ : state) {
    ++round;
    const auto t0 = Clock::now();
    CQZEng eng(&who);
    std::uint32_t rc = eng.Start(1, 1, 0);
    CEData set(&eng, "RlvntData");
    if (rc == 0) rc = set.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATA, g_svrid.c_str(), proc.c_str(), nullptr);
    for (ULONG row = 0; rc == 0 && row < RowCount(&set) && MoveTo(&set, row); ++row) {
      rc = PutText(&set, "Value", std::to_string(round * 100 + static_cast<long>(row)), 1);
    }
    if (rc == 0) rc = eng.wRlvntDataManage(kProcID, 1, &set, eng.GetUsrID(), nullptr, nullptr, 0, nullptr);
    rc = eng.End(rc, 1, 1, -1);
    const auto t1 = Clock::now();
    if (rc != 0) {
      state.SkipWithError(("engine update failed: " + std::to_string(rc)).c_str());
      break;
    }
    const auto t2 = Clock::now();
    bool ok = PqOk(PQexec(pq, "begin"));
    ok = ok && PqRun(pq, "update procs set procid = procid where svrid = $1 and procid = $2",
                     {g_svrid.c_str(), proc.c_str()});
    PGresult* res = nullptr;
    if (ok) {
      const char* v[] = {g_svrid.c_str(), proc.c_str()};
      res = PQexecParams(pq, "select rlvntdataseq, rlvntdataname, value from rlvntdata where svrid = $1 and procid = $2",
                         2, nullptr, v, nullptr, nullptr, 0);
      ok = PQresultStatus(res) == PGRES_TUPLES_OK;
    }
    for (int i = 0; ok && i < PQntuples(res); ++i) {
      const std::string seq = PQgetvalue(res, i, 0);
      const std::string value = std::to_string(round * 100 + i) + "p";
      const std::string text = std::string("[") + PQgetvalue(res, i, 2) + "] >> [" + value + "]";
      ok = PqRun(pq,
                 "insert into auditinfo (procid, objtype, event, dtime, actor, svrid, actseq, witemseq, "
                 "witemappseq, eventerrcode, realusrloginid, objname, description) "
                 "values ($1, 'R', 'M', '2024/01/01 00:00:00', $2, $3, 0, 0, 0, 0, '', $4, $5)",
                 {proc.c_str(), who.szUsrID, g_svrid.c_str(), PQgetvalue(res, i, 1), text.c_str()}) &&
           PqRun(pq, "update rlvntdata set value = $1 where svrid = $2 and procid = $3 and rlvntdataseq = $4",
                 {value.c_str(), g_svrid.c_str(), proc.c_str(), seq.c_str()});
    }
    PQclear(res);
    ok = ok && PqOk(PQexec(pq, "commit"));
    const auto t3 = Clock::now();
    if (!qzbench::AddOrSkip(cmp, state, ok, pq, t0, t1, t2, t3)) break;
  }
  PQfinish(pq);
  qzeng::DrainAfterCommitWork();
  cmp.Finish("instance_update", 3, qzbench::Comparison::kFloorRate | qzbench::Comparison::kItems);
}

// One global "+1".
void BM_GlobalAddOne(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid);
  const std::string id = std::to_string(kGlobalID);
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CQZEng eng(&who);
    std::uint32_t rc = eng.Start(1, 1, 0);
    CEData req(&eng, "GRlvntData");
    if (rc == 0) rc = req.GetRecord(qzq::QUERY_ENG_GET_GRLVNTDATA_BLANK, g_svrid.c_str(), "0", nullptr);
    if (rc == 0) rc = req.GetDRecordSet()->AddNew();
    if (rc == 0) rc = PutText(&req, "GRlvntDataID", id, 0);
    if (rc == 0) rc = PutText(&req, "Name", "counter", 0);
    if (rc == 0) rc = PutText(&req, "Value", "1", 1);
    if (rc == 0) rc = PutText(&req, "Operator", "+", 1);
    if (rc == 0) rc = req.GetDRecordSet()->SetCurrentStatus(qgEditUpdate);
    if (rc == 0) rc = eng.wGRlvntDataManage(0, 0, &req, 0, nullptr, nullptr);
    rc = eng.End(rc, 1, 1, -1);
    const auto t1 = Clock::now();
    if (rc != 0) {
      state.SkipWithError(("engine update failed: " + std::to_string(rc)).c_str());
      break;
    }
    const auto t2 = Clock::now();
    bool ok = PqOk(PQexec(pq, "begin"));
    PGresult* res = nullptr;
    if (ok) {
      const char* v[] = {g_svrid.c_str(), id.c_str()};
      res = PQexecParams(pq, "select value from grlvntdata where svrid = $1 and grlvntdataid = $2 for update", 2,
                         nullptr, v, nullptr, nullptr, 0);
      ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
    }
    const std::string value = ok ? std::to_string(std::stoll(PQgetvalue(res, 0, 0)) + 1) : "";
    PQclear(res);
    ok = ok && PqRun(pq,
                     "update grlvntdata set value = $1, modifydtime = '2024/01/01 00:00:00', modifier = '0000000000' "
                     "where svrid = $2 and grlvntdataid = $3",
                     {value.c_str(), g_svrid.c_str(), id.c_str()});
    ok = ok && PqRun(pq, "call sp_create_grlvntdata_audit($1, $2, 'N', 0, '2024/01/01 00:00:00', '0000000000', "
                         "'counter', '', '', $3)",
                     {g_svrid.c_str(), id.c_str(), value.c_str()});
    ok = ok && PqOk(PQexec(pq, "commit"));
    const auto t3 = Clock::now();
    if (!qzbench::AddOrSkip(cmp, state, ok, pq, t0, t1, t2, t3)) break;
  }
  PQfinish(pq);
  qzeng::DrainAfterCommitWork();
  cmp.Finish("global_add_one", 3, qzbench::Comparison::kFloorRate | qzbench::Comparison::kItems);
}

constexpr std::initializer_list<const char*> kTables = {"procs", "rlvntdata", "grlvntdata", "id", "auditinfo",
                                                         "grdauditinfo"};

void DropRows() { qzbench::PqDeleteRows(g_svrid, kTables); }

bool SetUpRows(std::string* why) {
  PGconn* pq = PqConnect();
  bool ok = qzbench::PqDeleteRows(g_svrid, kTables) && PQstatus(pq) == CONNECTION_OK;
  ok = ok && PqRun(pq, "insert into procs (svrid, procid, state, orgprocdefid) values ($1, 1, 'R', 0)", {g_svrid.c_str()});
  for (int i = 1; ok && i <= kVars; ++i) {
    const std::string seq = std::to_string(i);
    const std::string name = "v" + seq;
    ok = PqRun(pq,
               "insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) "
               "values ($1, 1, $2, 'I', 'N', $3, '0')",
               {g_svrid.c_str(), seq.c_str(), name.c_str()});
  }
  ok = ok && PqRun(pq,
                   "insert into grlvntdata (svrid, grlvntdataid, name, valuetype, value, fldrid) "
                   "values ($1, 7, 'counter', 'N', '0', 0)",
                   {g_svrid.c_str()});
  if (!ok) *why = "cannot prepare the bench rows: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_svrid = qzbench::RunId("QZV");
  if (launcher.StartForEngine(4, &g_skip)) {
    if (!SetUpRows(&g_skip)) qzbench::Complain(g_skip);
  }
  benchmark::RegisterBenchmark("instance_update", BM_InstanceUpdate)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("global_add_one", BM_GlobalAddOne)->UseManualTime()->Unit(benchmark::kMicrosecond);
  qzbench::RunBenchmarks();
  launcher.Stop();
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
