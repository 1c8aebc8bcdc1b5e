// An SQL activity through the whole database path: CQZEng::wExecActSql on
// an engine object of its own (the activity row, its information file, the
// statements cut and parsed, the process values substituted, a select into
// three variables and a procedure call with four parameters, in, in, inout
// and out, the variables written back; the real qzoraexe daemon and
// PostgreSQL), committed, beside the same two statements over libpq in one
// transaction in the same run, and beside the road's own statements in its
// transaction (recorded from one run's statement log, bench/recorded_road.h)
// and its shape (kRoadShape) on a scratch table, replayed over libpq.
// Counters: ratio = engine time / libpq time of the two statements alone;
// road_ratio = engine time / time of the road's statements (goal: at most
// 1.5); shape_ratio = engine time / time of the shape; ratio_with_vars =
// engine time / libpq time when the libpq transaction also reads the
// process's variables first and writes the five values back, as the engine
// must.
// The table and the procedure live in a schema of the benchmark's own,
// dropped at the end. Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh
// sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "adapter_launch.h"
#include "engine_harness.h"
#include "recorded_road.h"
#include "common/net/qzcomp.h"
#include "common/runtime/file_type.h"
#include "pg_admin.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"

namespace {

using qzbench::Clock;

constexpr ULONG kEngineProc = 1;
constexpr ULONG kPqProc = 2;
constexpr const char* kUsrID = "QZBSQLA001";
constexpr const char* kSchema = "qzb_sqlact";

std::string g_skip;
std::string g_svrid;

// The activity: three columns of one row into a number, a text and a time,
// then the procedure with the number and the text in, a running total in
// and out, and a label out.
const char* const kActivityText =
    "select amount, note, due into $$Variable(amt), '$$Variable(title)', '$$Variable(when)' from qzb_sqlact.items "
    "where id = 1\n"
    "/\n"
    "begin invoke qzb_sqlact.calc($$Variable(amt) in, '$$Variable(title)' in, $$Variable(total) inout, "
    "'$$Variable(label)' out) end\n"
    "/\n";

using qzbench::PqConnect;
using qzbench::PqOk;

bool PqRun(PGconn* pq, const std::string& sql, std::initializer_list<const char*> values = {}) {
  const bool ok = PqOk(
      PQexecParams(pq, sql.c_str(), static_cast<int>(values.size()), nullptr, std::data(values), nullptr, nullptr, 0));
  if (!ok) std::fprintf(stderr, "sql_activity_bench: %s: %s", sql.c_str(), PQerrorMessage(pq));
  return ok;
}

void DropRows() {
  PGconn* pq = PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) {
    for (const char* t : {"procs", "act", "rlvntdata", "auditinfo", "id"}) {
      PqRun(pq, std::string("delete from ") + t + " where svrid = $1", {g_svrid.c_str()});
    }
    PqRun(pq, "delete from member where memberid = $1", {kUsrID});
  }
  PQfinish(pq);
}

// The instance rows: the process, its SQL activity running, and the five
// variables.
bool AddInstance(PGconn* pq, ULONG proc) {
  const std::string p = std::to_string(proc);
  const char* s = g_svrid.c_str();
  return PqRun(pq, "insert into procs (svrid, procid, name, state, creator) values ($1, $2, 'bench', 'R', $3)",
               {s, p.c_str(), kUsrID}) &&
         PqRun(pq, "insert into act (svrid, procid, actseq, name, type, state, actinfo) values ($1, $2, 1, 'sql', 'Q', "
                   "'R', 0)",
               {s, p.c_str()}) &&
         PqRun(pq,
               "insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) values "
               "($1, $2, 1, 'I', 'N', 'amt', '0'), ($1, $2, 2, 'I', 'S', 'title', ''), "
               "($1, $2, 3, 'I', 'D', 'when', ''), ($1, $2, 4, 'I', 'N', 'total', '0'), "
               "($1, $2, 5, 'I', 'S', 'label', '')",
               {s, p.c_str()});
}

// The schema of the benchmark: the item table and the procedure.
bool AddRows() {
  if (!qzbench::PgCreateSchema(kSchema, &g_skip)) return false;
  DropRows();
  PGconn* pq = PqConnect();
  bool ok = PQstatus(pq) == CONNECTION_OK &&
            PqRun(pq, std::string("create table ") + kSchema +
                          ".items (id integer primary key, amount numeric(12, 2), note varchar(200), due timestamp)") &&
            PqRun(pq, std::string("insert into ") + kSchema +
                          ".items values (1, 12.5, 'first', '2024-01-15 10:20:30'), (2, 7, 'second', null)") &&
            PqRun(pq, std::string("create procedure ") + kSchema +
                          ".calc(in n_in numeric, in s_in varchar, inout n_io numeric, out s_out varchar) "
                          "language plpgsql as $$ begin n_io := n_io + n_in; s_out := s_in || '!'; end $$") &&
            // The activity's statements run as the role qzactivity, which an
            // installation grants the tables of its own schemas to.
            PqRun(pq, std::string("grant usage on schema ") + kSchema + " to qzactivity") &&
            PqRun(pq, std::string("grant select on ") + kSchema + ".items to qzactivity") &&
            PqRun(pq, std::string("grant execute on procedure ") + kSchema + ".calc to qzactivity") &&
            PqRun(pq, "insert into member (memberid, name, type, state, deptname, loginid) values ($1, 'Bench', 'U', "
                      "'N', 'Bench', 'qzbsqla')",
                  {kUsrID}) &&
            AddInstance(pq, kEngineProc) && AddInstance(pq, kPqProc);
  if (!ok && g_skip.empty()) g_skip = "bench rows cannot be written";
  PQfinish(pq);
  return ok;
}

// The activity information file with its "Sql" element, compressed into
// the file store (lines joined by "<BR>" as definitions store them).
bool WriteActivityInfo(const std::string& dir) {
  std::string attr;
  for (const char* c = kActivityText; *c != '\0'; ++c) {
    switch (*c) {
      case '\n': attr += "&lt;BR&gt;"; break;
      case '<': attr += "&lt;"; break;
      case '>': attr += "&gt;"; break;
      case '&': attr += "&amp;"; break;
      case '"': attr += "&quot;"; break;
      default: attr += *c;
    }
  }
  const std::string plain = dir + "/tmp/actinfo.xml";
  std::ofstream(plain, std::ios::trunc) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ActInfo><Sql Stmt=\"" << attr
                                        << "\" DBAlias=\"\" ErrorCodeRlvntDataSeq=\"\" ErrorMsgRlvntDataSeq=\"\"/>"
                                           "</ActInfo>\n";
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eAct_InfoFile, g_svrid.c_str(), kEngineProc, 1, path);
  MakeDirByType(eAct_InfoFile, g_svrid.c_str(), kEngineProc);
  const bool ok = file_compress(plain.c_str(), path) == 0;
  std::filesystem::remove(plain);
  if (!ok) g_skip = "the activity information file cannot be written";
  return ok;
}

// The activity's statements in its one transaction, as the database's
// statement log of the steady runs counts them (bench/road_shape.sh): the
// activity, the instance and the variables read, the role taken and given
// up around each of the two statements, the instance locked, the variables
// read again, the event and the five values written back. 20 statements
// (7 selects, 13 writes, calls or role changes) in one transaction.
constexpr const char* kRoadShape = "7s13w";

std::uint32_t EngineRun(const VY_CONNDATA& who) {
  CQZEng eng(&who);
  std::uint32_t rc = eng.Start(1, 1, 0);
  if (rc == 0) rc = eng.wExecActSql(kEngineProc, 1);
  const std::uint32_t end = eng.End(rc, 1, 1, -1);
  return rc != 0 ? rc : end;
}

// The two statements of the activity in one transaction.
bool PqStatements(PGconn* pq) {
  bool ok = PqRun(pq, "begin");
  ok = ok && PqRun(pq, "select amount, note, due from qzb_sqlact.items where id = 1");
  ok = ok && PqRun(pq, "call qzb_sqlact.calc($1::numeric, $2::varchar, $3::numeric, null)", {"12.50", "first", "0"});
  return PqRun(pq, ok ? "commit" : "rollback") && ok;
}

// The same with the variables read first and the five values written back.
bool PqStatementsWithVars(PGconn* pq, long round) {
  const std::string p = std::to_string(kPqProc), total = std::to_string(12.5 * static_cast<double>(round));
  const char* s = g_svrid.c_str();
  bool ok = PqRun(pq, "begin");
  ok = ok && PqRun(pq,
                   "select rlvntdataname, valuetype, value from rlvntdata where svrid = $1 and procid = $2 and scope "
                   "= 'I' and rlvntdataname in ('amt', 'title', 'when', 'total', 'label')",
                   {s, p.c_str()});
  ok = ok && PqRun(pq, "select amount, note, due from qzb_sqlact.items where id = 1");
  const char* const kUpdate =
      "update rlvntdata set value = $3 where svrid = $1 and procid = $2 and scope = 'I' and rlvntdataname = $4";
  ok = ok && PqRun(pq, kUpdate, {s, p.c_str(), "12.50", "amt"}) && PqRun(pq, kUpdate, {s, p.c_str(), "first", "title"}) &&
       PqRun(pq, kUpdate, {s, p.c_str(), "2024/01/15 10:20:30", "when"});
  ok = ok && PqRun(pq, "call qzb_sqlact.calc($1::numeric, $2::varchar, $3::numeric, null)",
                   {"12.50", "first", total.c_str()});
  ok = ok && PqRun(pq, kUpdate, {s, p.c_str(), total.c_str(), "total"}) &&
       PqRun(pq, kUpdate, {s, p.c_str(), "first!", "label"});
  return PqRun(pq, ok ? "commit" : "rollback") && ok;
}

std::string Value(PGconn* pq, ULONG proc, const char* name) {
  const std::string p = std::to_string(proc);
  const char* v[] = {g_svrid.c_str(), p.c_str(), name};
  PGresult* res = PQexecParams(pq, "select value from rlvntdata where svrid = $1 and procid = $2 and rlvntdataname = $3",
                               3, nullptr, v, nullptr, nullptr, 0);
  std::string out = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 ? PQgetvalue(res, 0, 0) : "";
  PQclear(res);
  return out;
}

void BM_SqlActivity(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  const VY_CONNDATA who = qzbench::EngineIdentity(g_svrid, kUsrID);
  // One run first, untimed: the catalogue is loaded, and the activity is
  // seen to write its variables.
  if (PQstatus(pq) != CONNECTION_OK || EngineRun(who) != 0 || Value(pq, kEngineProc, "label") != "first!" ||
      Value(pq, kEngineProc, "title") != "first") {
    state.SkipWithError("the first run of the activity failed");
    PQfinish(pq);
    return;
  }
  qzbench::RoadStatements shape(kRoadShape);
  if (!qzbench::PrepareRoadOrSkip(state, shape)) {
    PQfinish(pq);
    return;
  }
  // One run recorded from the statement log; each iteration replays its
  // statements on the same instance, as the engine runs the activity again.
  qzbench::RecordedRoad road;
  if (!qzbench::RecordOrSkip(state, road, [&] { return EngineRun(who) == 0; }, kRoadShape)) {
    PQfinish(pq);
    return;
  }
  qzbench::Comparison cmp(state), withVars(state, "ratio_with_vars");
  long round = 1;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::uint32_t rc = EngineRun(who);
    const auto t1 = Clock::now();
    const bool ok = PqStatements(pq);
    const auto t2 = Clock::now();
    const bool okVars = PqStatementsWithVars(pq, ++round);
    const auto t3 = Clock::now();
    if (rc != 0 || !ok || !okVars) {
      state.SkipWithError(("a run failed: engine " + std::to_string(rc) + ", libpq " + PQerrorMessage(pq)).c_str());
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
    withVars.AddFigure(qzbench::Seconds(t0, t1));
    withVars.AddFloor(qzbench::Seconds(t2, t3));
    if (!qzbench::AddRecordedOrSkip(cmp, state, road, {}) || !qzbench::AddShapeOrSkip(cmp, state, shape)) break;
  }
  qzeng::DrainAfterCommitWork();
  PQfinish(pq);
  cmp.Finish("sql_activity", 1.5, qzbench::Comparison::kNone, shape.Describe());
  // With the variables read and written over libpq as well.
  withVars.Finish("sql_activity_with_vars");
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_svrid = qzbench::RunId("QZS");
  if (launcher.StartForEngine(2, &g_skip)) {
    if (AddRows()) WriteActivityInfo(launcher.Dir());
    if (!g_skip.empty()) qzbench::Complain(g_skip);
  }
  benchmark::RegisterBenchmark("sql_activity", BM_SqlActivity)->UseManualTime()->Unit(benchmark::kMicrosecond);
  qzbench::RunBenchmarks();
  qzeng::DrainAfterCommitWork();
  launcher.Stop();
  if (qzbench::PgDsn() != nullptr) {
    DropRows();
    PGconn* pq = PqConnect();
    if (PQstatus(pq) == CONNECTION_OK) PqRun(pq, std::string("drop schema if exists ") + kSchema + " cascade");
    PQfinish(pq);
  }
  benchmark::Shutdown();
  return 0;
}
