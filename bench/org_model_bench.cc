// The organisation model read through the whole database path (the real
// qzoraexe daemon and PostgreSQL), each beside the same rows read by a
// hand-written statement over libpq in the same run; counter ratio = system
// time / libpq time, counter us_per_member = system time per member (or
// folder):
// - participant resolution of a department and of a user group of 100,
//   1,000, 10,000 and 100,000 users (an engine object resolving an
//   activity's participant with rule 'A');
// - folder authority of a member whose group holds a grant on each of 100,
//   1,000, 10,000 and 100,000 folders, and of a member that takes part in
//   100 groups, each with a grant on a folder of its own (the member's
//   array built from the database: the grants in force and the manager
//   rows).
// The rows of one size are in the tables while its benchmarks run; the
// time per member at 100,000 against that at 1,000 is recorded for each
// road at the end. Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh
// sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <map>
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

constexpr int kGroups = 100;
constexpr int kSizes[] = {100, 1000, 10000, 100000};
std::string g_skip;
// The sized rows: the users (prefix and six digits) of the department
// g_dept, named by the group g_group; the member g_amember in the group
// g_agroup, which holds a grant on every folder of g_svrid from 100000 on.
std::string g_svrid, g_prefix, g_dept, g_group, g_amember, g_agroup;
// The rows of the 100-groups case: the member g_member in the groups
// g_gprefix + four digits, each with a grant on a folder of its own.
std::string g_member, g_gprefix;
int g_loaded = 0;  // the size whose rows are in the tables
// Seconds per member of the system's side, by road and size.
std::map<std::string, std::map<int, double>> g_perMember;

// The member columns a resolved member is made of.
const char* kMemberColumns =
    "m.memberid, m.name, m.state, m.deptname, m.jobtitlename, m.loginid, m.email, m.isabsent, m.absstartdtime, "
    "m.absenddtime, m.abssurrogater, m.carrier, m.reminderdelivery, m.cell";

// Reads every row of a select over libpq, the values the resolution keeps;
// the row count (-1: it failed).
int PqMembers(PGconn* pq, const std::string& sql, const std::string& value) {
  const char* v[] = {value.c_str()};
  PGresult* res = PQexecParams(pq, sql.c_str(), 1, nullptr, v, nullptr, nullptr, 0);
  const int n = PQresultStatus(res) == PGRES_TUPLES_OK ? PQntuples(res) : -1;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 14; ++c) benchmark::DoNotOptimize(PQgetvalue(res, i, c));
  }
  PQclear(res);
  return n;
}

void DropSized(PGconn* pq) {
  PqRun(pq, "delete from fldrmemberlist where svrid = $1 and fldrid >= 100000", {g_svrid.c_str()});
  PqRun(pq, "delete from fldrlist where svrid = $1 and fldrid >= 100000", {g_svrid.c_str()});
  PqRun(pq, "delete from usrgrpprtcp where usrgrpid = $1", {g_group.c_str()});
  PqRun(pq, "delete from member where memberid like $1", {(g_prefix + "%").c_str()});
  PqRun(pq, "analyze member", {});
  PqRun(pq, "analyze usrgrpprtcp", {});
  PqRun(pq, "analyze fldrlist", {});
  PqRun(pq, "analyze fldrmemberlist", {});
  g_loaded = 0;
}

// The rows of `size` in place of those of another size.
bool LoadSize(int size) {
  if (g_loaded == size) return true;
  PGconn* pq = PqConnect();
  bool ok = PQstatus(pq) == CONNECTION_OK;
  if (ok) DropSized(pq);
  const std::string n = std::to_string(size);
  ok = ok && PqRun(pq,
                   "insert into member (memberid, name, type, state, deptid, deptname, jobtitlename, loginid, email) "
                   "select $1 || lpad(i::text, 6, '0'), 'user ' || i, 'U', 'N', $2, 'bench department', 'clerk', "
                   "'b' || $1 || i, 'u' || i || '@example.org' from generate_series(0, $3::int - 1) i",
                   {g_prefix.c_str(), g_dept.c_str(), n.c_str()});
  ok = ok && PqRun(pq,
                   "insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) select $1, $2 || lpad(i::text, 6, '0'), 'U' "
                   "from generate_series(0, $3::int - 1) i",
                   {g_group.c_str(), g_prefix.c_str(), n.c_str()});
  ok = ok && PqRun(pq,
                   "insert into fldrlist (svrid, fldrid, type, inherittype, name) select $1, 100000 + i, 'I', 'N', "
                   "'f' || i from generate_series(0, $2::int - 1) i",
                   {g_svrid.c_str(), n.c_str()});
  ok = ok && PqRun(pq,
                   "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) select $1, 100000 + i, $2, 'G', "
                   "258 from generate_series(0, $3::int - 1) i",
                   {g_svrid.c_str(), g_agroup.c_str(), n.c_str()});
  ok = ok && PqRun(pq, "analyze member", {}) && PqRun(pq, "analyze usrgrpprtcp", {}) &&
       PqRun(pq, "analyze fldrlist", {}) && PqRun(pq, "analyze fldrmemberlist", {});
  if (!ok) g_skip = "cannot add the rows of " + n + ": " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  if (ok) g_loaded = size;
  return ok;
}

// The resolution of the participant row `actseq` of process 1 (rule 'A')
// beside `sql` over libpq for the same members.
void Resolve(benchmark::State& state, const char* road, ULONG actseq, const std::string& sql,
             const std::string& unit) {
  if (qzbench::Skip(state, g_skip)) return;
  const int size = static_cast<int>(state.range(0));
  if (!LoadSize(size)) {
    state.SkipWithError(g_skip.c_str());
    return;
  }
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, (g_prefix + "000000").c_str());
  const std::string act = std::to_string(actseq);
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CQZEng eng(&who);
    std::uint32_t rc = eng.Start(0, 1, 0);
    CEData rows(&eng, "Prtcp");
    if (rc == 0) rc = rows.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, g_svrid.c_str(), "1", act.c_str(), nullptr);
    VY_WPRTCP* list = nullptr;
    ULONG n = 0;
    if (rc == 0) rc = eng.wGetPrtcpList(1, actseq, 0, nullptr, &rows, 0, &list, &n);
    VyFree(list);
    eng.End(0, 0, 0, -1);
    const auto t1 = Clock::now();
    if (rc != 0 || n != static_cast<ULONG>(size)) {
      state.SkipWithError(("resolution failed: " + std::to_string(rc) + ", " + std::to_string(n) + " entries").c_str());
      break;
    }
    const auto t2 = Clock::now();
    const int m = PqMembers(pq, sql, unit);
    const auto t3 = Clock::now();
    if (m != size) {
      state.SkipWithError(("libpq select failed: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  PQfinish(pq);
  if (state.iterations() > 0 && cmp.FigureSeconds() > 0) {
    const double perMember = cmp.FigureSeconds() / static_cast<double>(state.iterations()) / size;
    state.counters["us_per_member"] = perMember * 1e6;
    g_perMember[road][size] = perMember;
  }
  cmp.Finish(std::string(road) + "_" + std::to_string(size), 2.0);
}

void BM_Department(benchmark::State& state) {
  Resolve(state, "department", 1,
          std::string("select ") + kMemberColumns +
              " from member m where m.type = 'U' and m.deptid = $1 order by m.memberid",
          g_dept);
}

void BM_Group(benchmark::State& state) {
  Resolve(state, "group", 2,
          std::string("select ") + kMemberColumns +
              " from usrgrpprtcp g join member m on m.memberid = g.prtcp where g.usrgrpid = $1 order by g.prtcp",
          g_group);
}

// The grants in force and the manager rows of `member`, as the folder
// authority's two statements read them, over libpq; the grant row count.
int PqMemberAuth(PGconn* pq, const std::string& member) {
  const char* grants =
      "select a.svrid, a.fldrid, a.auth from qz_eff_fldrauth() a join qz_member_prtcps(i_userid => $1, "
      "i_deptuserid => $1, i_grpuserid => $1, i_pdeptuserid => $1, i_pgrpuserid => $1) p "
      "on a.prtcpid = p.prtcpid and a.prtcptype = p.prtcptype order by a.svrid, a.fldrid";
  const char* managers =
      "select m.svrid, m.fldrid, m.auth from fldrmanagerlist m where m.svrid = $2 and (m.managerid, m.managertype) in "
      "(select p.prtcpid, p.prtcptype from qz_member_prtcps(i_userid => $1, i_deptuserid => $1, i_grpuserid => $1, "
      "i_pdeptuserid => $1) p) order by m.svrid, m.fldrid";
  const char* v[] = {member.c_str(), g_svrid.c_str()};
  PGresult* res = PQexecParams(pq, grants, 1, nullptr, v, nullptr, nullptr, 0);
  const int n = PQresultStatus(res) == PGRES_TUPLES_OK ? PQntuples(res) : -1;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) benchmark::DoNotOptimize(PQgetvalue(res, i, c));
  }
  PQclear(res);
  res = PQexecParams(pq, managers, 2, nullptr, v, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK;
  PQclear(res);
  return ok ? n : -1;
}

// GetUserAuthFromDB for `member` beside its statements over libpq; `want`
// entries expected. The seconds per iteration of the system's side.
double FolderAuth(benchmark::State& state, const std::string& member, int want, const std::string& name) {
  PGconn* pq = PqConnect();
  CDConnection conn;
  if (conn.OpenSession(nullptr) != 0) {
    state.SkipWithError("no session");
    PQfinish(pq);
    return 0;
  }
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ULONG n = 0;
    LPVY_FOLDERAUTH auth = nullptr;
    const std::uint32_t rc = GetUserAuthFromDB(&conn, g_svrid.c_str(), member.c_str(), &n, &auth);
    VyFree(auth);
    const auto t1 = Clock::now();
    if (rc != 0 || n != static_cast<ULONG>(want)) {
      state.SkipWithError(("folder authority failed: " + std::to_string(rc) + ", " + std::to_string(n)).c_str());
      break;
    }
    const auto t2 = Clock::now();
    const int m = PqMemberAuth(pq, member);
    const auto t3 = Clock::now();
    if (m != want) {
      state.SkipWithError(("libpq select failed: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  conn.CloseSession();
  PQfinish(pq);
  cmp.Finish(name, 2.0);
  return state.iterations() > 0 ? cmp.FigureSeconds() / static_cast<double>(state.iterations()) : 0;
}

void BM_FolderAuthFolders(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  const int size = static_cast<int>(state.range(0));
  if (!LoadSize(size)) {
    state.SkipWithError(g_skip.c_str());
    return;
  }
  const double sec = FolderAuth(state, g_amember, size, "folder_auth_" + std::to_string(size));
  if (sec > 0) {
    state.counters["us_per_member"] = sec / size * 1e6;
    g_perMember["folder_auth"][size] = sec / size;
  }
}

void BM_FolderAuth100Groups(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  FolderAuth(state, g_member, kGroups, "folder_auth_100_groups");
}

void DropRows() {
  PGconn* pq = PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) {
    DropSized(pq);
    PqRun(pq, "delete from prtcp where svrid = $1", {g_svrid.c_str()});
    PqRun(pq, "delete from procs where svrid = $1", {g_svrid.c_str()});
    PqRun(pq, "delete from fldrmemberlist where svrid = $1", {g_svrid.c_str()});
    PqRun(pq, "delete from fldrlist where svrid = $1", {g_svrid.c_str()});
    PqRun(pq, "delete from usrgrpprtcp where prtcp in ($1, $2)", {g_member.c_str(), g_amember.c_str()});
    PqRun(pq, "delete from member where memberid like $1 or memberid in ($2, $3, $4, $5, $6)",
          {(g_gprefix + "%").c_str(), g_dept.c_str(), g_member.c_str(), g_group.c_str(), g_amember.c_str(),
           g_agroup.c_str()});
  }
  PQfinish(pq);
}

bool AddRows() {
  PGconn* pq = PqConnect();
  const std::string groups = std::to_string(kGroups);
  bool ok = PQstatus(pq) == CONNECTION_OK;
  ok = ok && PqRun(pq, "insert into member (memberid, name, type) values ($1, 'bench department', 'D')",
                   {g_dept.c_str()});
  ok = ok && PqRun(pq, "insert into member (memberid, name, type) values ($1, 'bench group', 'G'), "
                   "($2, 'authority group', 'G')", {g_group.c_str(), g_agroup.c_str()});
  ok = ok && PqRun(pq, "insert into member (memberid, name, type, state) values ($1, 'grouped', 'U', 'N'), "
                   "($2, 'authorised', 'U', 'N')", {g_member.c_str(), g_amember.c_str()});
  ok = ok && PqRun(pq, "insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ($1, $2, 'U')",
                   {g_agroup.c_str(), g_amember.c_str()});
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
                   "($1, 1, 1, 1, 'D', 'A', $2), ($1, 1, 2, 1, 'G', 'A', $3)",
                   {g_svrid.c_str(), g_dept.c_str(), g_group.c_str()});
  ok = ok && PqRun(pq,
                   "insert into procs (svrid, procid, name, state, creator, creatorname, customid) values "
                   "($1, 1, 'order 17', 'R', $2, 'user 0', 'C-17')",
                   {g_svrid.c_str(), (g_prefix + "000000").c_str()});
  if (!ok) g_skip = "cannot add the rows: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

// The time per member at 100,000 against that at 1,000, one row per road.
void RecordGrowth() {
  for (const auto& [road, bySize] : g_perMember) {
    const auto small = bySize.find(1000), large = bySize.find(100000);
    if (small == bySize.end() || large == bySize.end() || small->second <= 0) continue;
    qzbench::Record({road + " per member 100000/1000", large->second * 1e6, small->second * 1e6,
                     large->second / small->second, 1.3, "us", "time per member at 100,000 / at 1,000"});
  }
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_svrid = qzbench::RunId("QZO");
  g_prefix = qzbench::RunId("O", 4);   // the sized users: prefix and six digits
  g_gprefix = qzbench::RunId("P", 6);  // the 100 groups: prefix and four digits
  g_dept = qzbench::RunId("OD");
  g_group = qzbench::RunId("OG");
  g_member = qzbench::RunId("OM");
  g_amember = qzbench::RunId("OA");
  g_agroup = qzbench::RunId("OH");
  if (launcher.StartForEngine(4, &g_skip)) {
    DropRows();
    AddRows();
  }
  // Size by size, so that the rows of each size are loaded once.
  for (int size : kSizes) {
    using Run = void (*)(benchmark::State&);
    const std::pair<const char*, Run> roads[] = {
        {"department", &BM_Department}, {"group", &BM_Group}, {"folder_auth", &BM_FolderAuthFolders}};
    for (const auto& [name, fn] : roads) {
      benchmark::RegisterBenchmark(name, fn)->Arg(size)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("folder_auth_100_groups", BM_FolderAuth100Groups)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  RecordGrowth();
  qzbench::ReportResults();
  qzeng::DrainAfterCommitWork();
  launcher.Stop();
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
