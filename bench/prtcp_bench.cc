// Participant resolution and reserved words through the whole database path
// (an engine object with its own DB-channel session, the real qzoraexe
// daemon and PostgreSQL):
// - a 500-user department resolved (one member statement, each entry
//   filled from its row) and a 500-user group resolved (one statement of
//   its participants joined to their member rows), each beside one libpq
//   select of the same members in the same run; counter ratio = engine
//   time / libpq time;
// - the substitution of a text without "$$" and of a text with ten words.
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>

#include "adapter_launch.h"
#include "engine_harness.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/qzquery_ids.h"

namespace {

using qzbench::Clock;

// Size of both the department and the group. Member ids are the prefix and a number padded to four
// digits, so 500 gives 0000 to 0499. The benchmark names spell out 500 too and must change with
// it.
constexpr int kMembers = 500;
// Empty while the benchmarks can run, otherwise the reason they are skipped. Each benchmark body
// checks it before it touches the database.
std::string g_skip;
// Made in main before any row is written. The inserts, the deletes and the lookups all go by these
// four values.
std::string g_svrid, g_dept, g_group, g_prefix;

using qzbench::PqConnect;
using qzbench::PqRun;

// The member rows of the same users by one libpq select; the row count.
int PqMembers(PGconn* pq, bool group) {
  // Both texts select the same 15 columns and take a single $1, so one call below serves either
  // case and the two baselines carry equal rows.
  const char* sql =
      group ? "select m.memberid, m.name, m.type, m.state, m.deptname, m.jobtitlename, m.loginid, m.email, m.isabsent, "
              "m.absstartdtime, m.absenddtime, m.abssurrogater, m.carrier, m.reminderdelivery, m.cell from usrgrpprtcp g "
              "join member m on m.memberid = g.prtcp where g.usrgrpid = $1 order by g.prtcp"
            : "select m.memberid, m.name, m.type, m.state, m.deptname, m.jobtitlename, m.loginid, m.email, m.isabsent, "
              "m.absstartdtime, m.absenddtime, m.abssurrogater, m.carrier, m.reminderdelivery, m.cell from member m "
              "where m.deptid = $1 and m.type = 'U' order by m.memberid";
  const char* v[] = {group ? g_group.c_str() : g_dept.c_str()};
  PGresult* res = PQexecParams(pq, sql, 1, nullptr, v, nullptr, nullptr, 0);
  // A failed select gives -1, which can't equal kMembers, so the caller stops. The loop below then
  // runs zero times.
  int n = PQresultStatus(res) == PGRES_TUPLES_OK ? PQntuples(res) : -1;
  for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(PQgetvalue(res, i, 1));
  PQclear(res);
  return n;
}

// One iteration times a whole engine life: construction, Start, the participant row read, its
// expansion into a member list, the release of the list, and End. The same members are then read
// with libpq under a second pair of clock readings. The libpq connection is opened before the
// loop, so its cost is in neither time, while the engine's session start counts as engine time.
void Resolve(benchmark::State& state, bool group) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, (g_prefix + "0000").c_str());
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CQZEng eng(&who);
    std::uint32_t rc = eng.Start(0, 1, 0);
    CEData rows(&eng, "Prtcp");
    // AddRows stores the department as the participant of activity 1 and the group as that of
    // activity 2 of process 1, so the activity number alone picks the case. Each step runs only if
    // the one before returned 0.
    if (rc == 0) rc = rows.GetRecord(qzq::QUERY_ENG_GET_ACT_PRTCP, g_svrid.c_str(), "1", group ? "2" : "1", nullptr);
    VY_WPRTCP* list = nullptr;
    ULONG n = 0;
    if (rc == 0) rc = eng.wGetPrtcpList(1, group ? 2 : 1, 0, nullptr, &rows, 0, &list, &n);
    VyFree(list);
    // The list and the session are released before t1, so their cost belongs to the engine's time.
    // Both calls run on failure too.
    eng.End(0, 0, 0, -1);
    const auto t1 = Clock::now();
    // A return code of 0 is not enough: a list of 499 entries would compare unequal work, so the
    // count must be exactly kMembers before a time is added.
    if (rc != 0 || n != static_cast<ULONG>(kMembers)) {
      state.SkipWithError(("resolution failed: " + std::to_string(rc) + ", " + std::to_string(n) + " entries").c_str());
      break;
    }
    const auto t2 = Clock::now();
    const int m = PqMembers(pq, group);
    const auto t3 = Clock::now();
    if (m != kMembers) {
      state.SkipWithError(("libpq select failed: " + std::string(PQerrorMessage(pq))).c_str());
      // Leaves the loop instead of returning, so that the connection is still finished below.
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  PQfinish(pq);
  cmp.Finish(group ? "group_500" : "department_500");
}

void BM_Department500(benchmark::State& state) { Resolve(state, false); }
void BM_Group500(benchmark::State& state) { Resolve(state, true); }

// Unlike Resolve, this keeps one engine session for all iterations, so the loop measures the
// substitution and not the start of a session.
void Substitute(benchmark::State& state, const char* text) {
  if (qzbench::Skip(state, g_skip)) return;
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, (g_prefix + "0000").c_str());
  CQZEng eng(&who);
  if (eng.Start(0, 1, 0) != 0) {
    state.SkipWithError("no session");
    return;
  }
  // The engine call takes a writable char pointer, which a string literal can't give, so it gets a
  // copy.
  std::string source = text;
  for (auto _ : state) {
    char* out = nullptr;
    const std::uint32_t rc =
        eng.wSubstituteReservedWord(1, 1, 1, 0, 0, nullptr, 0, nullptr, nullptr, source.data(), &out, 0, 0);
    if (rc != 0) {
      state.SkipWithError(("substitution failed: " + std::to_string(rc)).c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
    // Each successful call hands back a text that the caller frees; without this the loop would
    // grow by one text per iteration.
    VyFree(out);
  }
  eng.End(0, 0, 0, -1);
}

void BM_SubstitutePlain(benchmark::State& state) {
  Substitute(state, "Dear colleague, the order is waiting for your approval. Kind regards, the workflow server.");
}
void BM_SubstituteTenWords(benchmark::State& state) {
  Substitute(state,
             "Order $$ProcName ($$ProcID, $$CustomID) by $$InitiatorName, activity $$ActSeq on $$SvrID, item "
             "$$WitemSeq for $$UserID, $$Today $$Now.");
}

// Deletes by this run's ids only, so rows of other servers and groups stay. main calls it before
// AddRows and again after the benchmarks. Without a connection it deletes nothing, but the PGconn
// must be finished all the same.
void DropRows() {
  PGconn* pq = PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) {
    PqRun(pq, "delete from prtcp where svrid = $1", {g_svrid.c_str()});
    PqRun(pq, "delete from procs where svrid = $1", {g_svrid.c_str()});
    PqRun(pq, "delete from usrgrpprtcp where usrgrpid = $1", {g_group.c_str()});
    PqRun(pq, "delete from member where memberid like $1", {(g_prefix + "%").c_str()});
  }
  PQfinish(pq);
}

// Once a step fails, the && chain skips the later ones, so the connection's error text still
// belongs to the step that failed.
bool AddRows() {
  PGconn* pq = PqConnect();
  bool ok = PQstatus(pq) == CONNECTION_OK;
  // generate_series runs from 0 to 499. For i = 17 the member id is the prefix and 0017, and the
  // name is 'user 17'. The count travels as text, hence the cast to int.
  ok = ok && PqRun(pq,
                   "insert into member (memberid, name, type, state, deptid, deptname, jobtitlename, loginid, email) "
                   "select $1 || lpad(i::text, 4, '0'), 'user ' || i, 'U', 'N', $2, 'bench dept', 'clerk', "
                   "'b' || $1 || i, 'u' || i || '@example.org' from generate_series(0, $3::int - 1) i",
                   {g_prefix.c_str(), g_dept.c_str(), std::to_string(kMembers).c_str()});
  // The group holds the very ids inserted above, so the join in PqMembers finds a member row for
  // each and both benchmarks resolve the same users.
  ok = ok && PqRun(pq,
                   "insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) "
                   "select $1, $2 || lpad(i::text, 4, '0'), 'U' from generate_series(0, $3::int - 1) i",
                   {g_group.c_str(), g_prefix.c_str(), std::to_string(kMembers).c_str()});
  ok = ok && PqRun(pq,
                   "insert into prtcp (svrid, procid, actseq, prtcpseq, type, assignrule, prtcp) values "
                   "($1, 1, 1, 1, 'D', 'A', $2), ($1, 1, 2, 1, 'G', 'A', $3)",
                   {g_svrid.c_str(), g_dept.c_str(), g_group.c_str()});
  ok = ok && PqRun(pq,
                   "insert into procs (svrid, procid, name, state, creator, creatorname, customid) values "
                   "($1, 1, 'order 17', 'R', $2, 'user 0', 'C-17')",
                   {g_svrid.c_str(), (g_prefix + "0000").c_str()});
  // Must come before PQfinish, which frees the error text with the connection.
  if (!ok) g_skip = "cannot add the rows: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_svrid = qzbench::RunId("QZB");
  g_prefix = qzbench::RunId("B", 6);  // member ids: prefix and four digits
  g_dept = qzbench::RunId("BD");
  g_group = qzbench::RunId("BG");
  // When the start fails, g_skip holds the reason and no rows are written. The benchmarks are
  // registered anyway and report that reason.
  if (launcher.StartForEngine(4, &g_skip)) {
    DropRows();
    AddRows();
  }
  // An iteration also contains the libpq select, so wall time would count both sides; manual time
  // leaves the engine's part alone. The substitutions have no second side and use the normal
  // clock.
  benchmark::RegisterBenchmark("department_500", BM_Department500)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("group_500", BM_Group500)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("substitute_plain", BM_SubstitutePlain)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("substitute_ten_words", BM_SubstituteTenWords)->Unit(benchmark::kMicrosecond);
  qzbench::RunBenchmarks();
  // Runs before the daemon is stopped and the rows are deleted, so work put off until after a
  // commit still finds both.
  qzeng::DrainAfterCommitWork();
  launcher.Stop();
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
