// The organisation model read through the whole database path (the real
// qzoraexe daemon and PostgreSQL), each beside the same statements over
// libpq in the same run; counter ratio = system time / libpq time:
// - participant resolution of a department of 1,000 users (an engine
//   object resolving an activity's department participant);
// - folder authority of a member that takes part in 100 groups, each with
//   a grant on a folder of its own (the member's array built from the
//   database: the grants in force and the manager rows).
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <string>

#include "adapter_launch.h"
#include "engine_harness.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"

namespace {

using qzbench::Clock;
using qzbench::PqConnect;
using qzbench::PqRun;

constexpr int kDeptUsers = 1000;
constexpr int kGroups = 100;
std::string g_skip;
std::string g_svrid, g_prefix, g_dept, g_member, g_gprefix;

// The department's users as the resolution reads them, by one libpq select.
int PqDeptMembers(PGconn* pq) {
  const char* sql =
      "select m.memberid, m.name, m.type, m.state, m.deptid, m.deptname, m.jobtitleid, m.jobtitlename, m.loginid, "
      "m.email, m.isabsent, m.absstartdtime, m.absenddtime, m.abssurrogater, m.carrier, m.reminderdelivery, m.cell, "
      "m.namea, m.nameb from member m where m.type = 'U' and m.deptid = $1 order by m.memberid";
  const char* v[] = {g_dept.c_str()};
  PGresult* res = PQexecParams(pq, sql, 1, nullptr, v, nullptr, nullptr, 0);
  const int n = PQresultStatus(res) == PGRES_TUPLES_OK ? PQntuples(res) : -1;
  for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(PQgetvalue(res, i, 1));
  PQclear(res);
  return n;
}

void BM_Department1000(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, (g_prefix + "0000").c_str());
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CQZEng eng(&who);
    std::uint32_t rc = eng.Start(0, 1, 0);
    CEData rows(&eng, "Prtcp");
    if (rc == 0) rc = rows.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, g_svrid.c_str(), "1", "1", nullptr);
    VY_WPRTCP* list = nullptr;
    ULONG n = 0;
    if (rc == 0) rc = eng.wGetPrtcpList(1, 1, 0, nullptr, &rows, 0, &list, &n);
    VyFree(list);
    eng.End(0, 0, 0, -1);
    const auto t1 = Clock::now();
    if (rc != 0 || n != static_cast<ULONG>(kDeptUsers)) {
      state.SkipWithError(("resolution failed: " + std::to_string(rc) + ", " + std::to_string(n) + " entries").c_str());
      break;
    }
    const auto t2 = Clock::now();
    const int m = PqDeptMembers(pq);
    const auto t3 = Clock::now();
    if (m != kDeptUsers) {
      state.SkipWithError(("libpq select failed: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  PQfinish(pq);
  cmp.Finish("department_1000");
}

// The grants in force and the manager rows of the member, as the folder
// authority's two statements read them, over libpq; the grant row count.
int PqMemberAuth(PGconn* pq) {
  const char* grants =
      "select a.svrid, a.fldrid, a.auth from qz_eff_fldrauth() a join qz_member_prtcps(i_userid => $1, "
      "i_deptuserid => $1, i_grpuserid => $1, i_pdeptuserid => $1, i_pgrpuserid => $1) p "
      "on a.prtcpid = p.prtcpid and a.prtcptype = p.prtcptype order by a.svrid, a.fldrid";
  const char* managers =
      "select m.svrid, m.fldrid, m.auth from fldrmanagerlist m where m.svrid = $2 and (m.managerid, m.managertype) in "
      "(select p.prtcpid, p.prtcptype from qz_member_prtcps(i_userid => $1, i_deptuserid => $1, i_grpuserid => $1, "
      "i_pdeptuserid => $1) p) order by m.svrid, m.fldrid";
  const char* v[] = {g_member.c_str(), g_svrid.c_str()};
  PGresult* res = PQexecParams(pq, grants, 1, nullptr, v, nullptr, nullptr, 0);
  const int n = PQresultStatus(res) == PGRES_TUPLES_OK ? PQntuples(res) : -1;
  for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(PQgetvalue(res, i, 2));
  PQclear(res);
  res = PQexecParams(pq, managers, 2, nullptr, v, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK;
  PQclear(res);
  return ok ? n : -1;
}

void BM_FolderAuth100Groups(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  CDConnection conn;
  if (conn.OpenSession(nullptr) != 0) {
    state.SkipWithError("no session");
    PQfinish(pq);
    return;
  }
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ULONG n = 0;
    LPVY_FOLDERAUTH auth = nullptr;
    const std::uint32_t rc = GetUserAuthFromDB(&conn, g_svrid.c_str(), g_member.c_str(), &n, &auth);
    VyFree(auth);
    const auto t1 = Clock::now();
    if (rc != 0 || n != static_cast<ULONG>(kGroups)) {
      state.SkipWithError(("folder authority failed: " + std::to_string(rc) + ", " + std::to_string(n)).c_str());
      break;
    }
    const auto t2 = Clock::now();
    const int m = PqMemberAuth(pq);
    const auto t3 = Clock::now();
    if (m != kGroups) {
      state.SkipWithError(("libpq select failed: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  conn.CloseSession();
  PQfinish(pq);
  cmp.Finish("folder_auth_100_groups");
}

void DropRows() {
  PGconn* pq = PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) {
    PqRun(pq, "delete from prtcp where svrid = $1", {g_svrid.c_str()});
    PqRun(pq, "delete from procs where svrid = $1", {g_svrid.c_str()});
    PqRun(pq, "delete from fldrmemberlist where svrid = $1", {g_svrid.c_str()});
    PqRun(pq, "delete from fldrlist where svrid = $1", {g_svrid.c_str()});
    PqRun(pq, "delete from usrgrpprtcp where prtcp = $1", {g_member.c_str()});
    PqRun(pq, "delete from member where memberid like $1 or memberid like $2 or memberid in ($3, $4)",
          {(g_prefix + "%").c_str(), (g_gprefix + "%").c_str(), g_dept.c_str(), g_member.c_str()});
  }
  PQfinish(pq);
}

bool AddRows() {
  PGconn* pq = PqConnect();
  const std::string users = std::to_string(kDeptUsers), groups = std::to_string(kGroups);
  bool ok = PQstatus(pq) == CONNECTION_OK;
  ok = ok && PqRun(pq, "insert into member (memberid, name, type) values ($1, 'bench department', 'D')",
                   {g_dept.c_str()});
  ok = ok && PqRun(pq,
                   "insert into member (memberid, name, type, state, deptid, deptname, jobtitlename, loginid, email) "
                   "select $1 || lpad(i::text, 4, '0'), 'user ' || i, 'U', 'N', $2, 'bench department', 'clerk', "
                   "'b' || $1 || i, 'u' || i || '@example.org' from generate_series(0, $3::int - 1) i",
                   {g_prefix.c_str(), g_dept.c_str(), users.c_str()});
  ok = ok && PqRun(pq, "insert into member (memberid, name, type, state) values ($1, 'grouped', 'U', 'N')",
                   {g_member.c_str()});
  ok = ok && PqRun(pq,
                   "insert into member (memberid, name, type) select $1 || lpad(i::text, 4, '0'), 'group ' || i, 'G' "
                   "from generate_series(0, $2::int - 1) i",
                   {g_gprefix.c_str(), groups.c_str()});
  ok = ok && PqRun(pq,
                   "insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) select $1 || lpad(i::text, 4, '0'), $2, 'U' "
                   "from generate_series(0, $3::int - 1) i",
                   {g_gprefix.c_str(), g_member.c_str(), groups.c_str()});
  ok = ok && PqRun(pq,
                   "insert into fldrlist (svrid, fldrid, type, inherittype, name) select $1, 1000 + i, 'I', 'N', "
                   "'f' || i from generate_series(0, $2::int - 1) i",
                   {g_svrid.c_str(), groups.c_str()});
  ok = ok && PqRun(pq,
                   "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) select $1, 1000 + i, "
                   "$2 || lpad(i::text, 4, '0'), 'G', 258 from generate_series(0, $3::int - 1) i",
                   {g_svrid.c_str(), g_gprefix.c_str(), groups.c_str()});
  ok = ok && PqRun(pq,
                   "insert into prtcp (svrid, procid, actseq, prtcpseq, type, assignrule, prtcp) values "
                   "($1, 1, 1, 1, 'D', 'A', $2)",
                   {g_svrid.c_str(), g_dept.c_str()});
  ok = ok && PqRun(pq,
                   "insert into procs (svrid, procid, name, state, creator, creatorname, customid) values "
                   "($1, 1, 'order 17', 'R', $2, 'user 0', 'C-17')",
                   {g_svrid.c_str(), (g_prefix + "0000").c_str()});
  if (!ok) g_skip = "cannot add the rows: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_svrid = qzbench::RunId("QZO");
  g_prefix = qzbench::RunId("O", 6);  // the department's users: prefix and four digits
  g_gprefix = qzbench::RunId("P", 6);  // the groups: prefix and four digits
  g_dept = qzbench::RunId("OD");
  g_member = qzbench::RunId("OM");
  if (launcher.StartForEngine(4, &g_skip)) {
    DropRows();
    AddRows();
  }
  benchmark::RegisterBenchmark("department_1000", BM_Department1000)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("folder_auth_100_groups", BM_FolderAuth100Groups)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  qzbench::RunBenchmarks();
  qzeng::DrainAfterCommitWork();
  launcher.Stop();
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
