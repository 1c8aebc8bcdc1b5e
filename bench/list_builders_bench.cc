// The list builders, from filter to parameter text and from filter to rows.
//
// BM_WorkitemQuery, BM_ProcessDefinitionQuery: a typical work-item filter
// (types, participant, definitions and activities, two search keys) and a
// definition filter read and built into their parameter texts, per second;
// beside them, in the same run, the same parameter text written by one
// snprintf (x_snprintf: builder time / snprintf time).
//
// BM_WorkitemListToRows: a work-item list by type run through the whole
// path (builder, the by-type reader's statement over the participant view,
// CDConnection, DB channel, the real qzoraexe, PostgreSQL) over a table of
// work items; every iteration also runs the same finished statement with
// libpq (ratio: adapter time / libpq time). Needs QZ_TEST_PGDSN and
// QZ_BIN_DIR (scripts/bench.sh).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapter_launch.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/query/list_run.h"
#include "server/query/mf_query.h"
#include "server/support/server_info.h"

namespace {

using qzbench::Clock;

// The filters below are namespace-scope strings put together from this call before main starts.
std::string Key(const std::string& name, const std::string& op, const std::string& value) {
  return qzbench::FilterKey(name, op, value);
}

// Each key has its counterpart in WitemBySnprintf: the two folder types become the participant
// types 'U' and 'G', URGENTTYPE becomes c.urgent = 'T', and {500,1,2},{600} becomes definition 500
// with activities 1 and 2, or definition 600 with no limit on the activity. A change here needs
// the same change there, or BM_WorkitemQuery skips itself.
const std::string kWitemFilter = "<FILTER>" + Key("FILTERTYPEEX", "E", "MYFOLDER, MYUSERGROUPFOLDER, URGENTTYPE") +
                                 Key("USERGROUPID", "E", "QZBENCHG01") +
                                 Key("DEFINITIONANDACTIVITY", "E", "{500,1,2},{600}") +
                                 Key("NAME", "LIKE", "Order%") + Key("ID", "GT", "100") + "</FILTER>";

// The parameter text of kWitemFilter written directly.
std::string WitemBySnprintf(char* buf, std::size_t n) {
  // The fragments must match the builder's output byte for byte, line breaks and spaces included,
  // and stand in the builder's order.
  std::snprintf(buf, n, "%s\v%s%s%s%s%s%s%s%s", "", " AND c.state in ('I','R','P','V')",
                " AND v.prtcptype in ('U', 'G') AND v.issurrogater = 'F'", " AND c.urgent = 'T'",
                " AND c.prtcp = 'QZBENCHG01'", " AND ((a.orgprocdefid = 500 and b.actseq in (1,2))",
                " OR (a.orgprocdefid = 600))", " AND\n  a.name like 'Order%'", " AND\n  a.procid > 100");
  // The return type turns buf into a std::string, so the time measured for the direct side
  // includes that copy.
  return buf;
}

// The benchmark library may call this function several times while it settles the iteration count;
// the text check and the two extra measurements then run again on each call.
void BM_WorkitemQuery(benchmark::State& state) {
  // Every call starts from fresh locals and frees both texts it got, so repeated calls do not pile
  // up memory. A failed build aborts the program, so no error return is ever counted as a timing.
  auto build = [] {
    char dest[QZ_WITEM_SERVERID_SIZE] = {0};
    int check = 1, reserved = 0, sp = 0;
    ULONG maxRows = 0, archive = 0, id = 0, len = 0;
    char* param = nullptr;
    char* sortKey = nullptr;
    if (CMFQuery::MakeWorkitemQuery("QZBENCHM01", "QZBENCH024", kWitemFilter.c_str(), dest, &check, &maxRows,
                                    &reserved, &archive, &id, nullptr, &param, &len, &sp, nullptr, &sortKey,
                                    nullptr) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(param);
    VyFree(param);
    VyFree(sortKey);
  };
  char buf[1024];
  auto direct = [&buf] { benchmark::DoNotOptimize(WitemBySnprintf(buf, sizeof buf)); };
  {
    // Both write the same text.
    char dest[QZ_WITEM_SERVERID_SIZE] = {0};
    int check = 1, reserved = 0, sp = 0;
    ULONG maxRows = 0, archive = 0, id = 0, len = 0;
    char* param = nullptr;
    char* sortKey = nullptr;
    CMFQuery::MakeWorkitemQuery("QZBENCHM01", "QZBENCH024", kWitemFilter.c_str(), dest, &check, &maxRows, &reserved,
                                &archive, &id, nullptr, &param, &len, &sp, nullptr, &sortKey, nullptr);
    // The null test has to come first: comparing a std::string with a null char pointer is
    // undefined. A build that left param null therefore ends in the skip below.
    const bool same = param != nullptr && WitemBySnprintf(buf, sizeof buf) == param;
    VyFree(param);
    VyFree(sortKey);
    // Both texts are already freed here, so the early return leaks nothing.
    if (!same) {
      state.SkipWithError("the builder and snprintf write different texts");
      return;
    }
  }
  for (auto _ : state) build();
  // The ratio does not use the loop above: builder and snprintf are each measured by the same
  // helper with the same count, which keeps the two comparable.
  const double builder = qzbench::SecondsPerOp(2000, build);
  const double floorTime = qzbench::SecondsPerOp(2000, direct);
  state.counters["filters/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_snprintf"] = builder / floorTime;
  // Seconds become microseconds: 0.000005 s against 0.000001 s is recorded as 5 and 1, with the
  // ratio 5.
  qzbench::Record({"BM_WorkitemQuery", builder * 1e6, floorTime * 1e6, builder / floorTime});
  state.counters["snprintf_per_s"] = 1.0 / floorTime;
}
BENCHMARK(BM_WorkitemQuery);

// SERVERID supplies the text before the \v in the direct version, and ISFINAL TRUE becomes 'T'.
// COLUMNS has no part in that text; the builder has a separate columns result.
const std::string kDefFilter = "<FILTER>" + Key("SERVERID", "E", "QZBENCH024") +
                               Key("PROCESSDEFINITIONID", "IN", "500, 600, 700") +
                               Key("ENVIRONMENTTYPE", "E", "O") + Key("ISFINAL", "E", "TRUE") +
                               Key("COLUMNS", "E", "svrid,procdefid,name") + "</FILTER>";

// Unlike BM_WorkitemQuery, nothing here compares the two texts, so a change to kDefFilter has to
// be carried into the format below by hand.
void BM_ProcessDefinitionQuery(benchmark::State& state) {
  auto build = [] {
    char* param = nullptr;
    char* columns = nullptr;
    ULONG len = 0, columnsLen = 0, id = 0;
    if (CMFQuery::MakeProcessDefinitionQuery("QZBENCHM01", "QZBENCH024", kDefFilter.c_str(), &param, &len, &columns,
                                             &columnsLen, &id) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(param);
    VyFree(param);
    VyFree(columns);
  };
  char buf[512];
  auto direct = [&buf] {
    std::snprintf(buf, sizeof buf, "%s\vAND a.orgprocdefid in (%s) AND a.envtype = '%s'  AND a.isfinal = '%c' ",
                  "QZBENCH024", "500, 600, 700", "O", 'T');
    benchmark::DoNotOptimize(buf);
  };
  for (auto _ : state) build();
  const double builder = qzbench::SecondsPerOp(2000, build);
  const double floorTime = qzbench::SecondsPerOp(2000, direct);
  state.counters["filters/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_snprintf"] = builder / floorTime;
  qzbench::Record({"BM_ProcessDefinitionQuery", builder * 1e6, floorTime * 1e6, builder / floorTime});
  state.counters["snprintf_per_s"] = 1.0 / floorTime;
}
BENCHMARK(BM_ProcessDefinitionQuery);

// ---- filter to rows ------------------------------------------------------------

constexpr const char* kServer = "QZBENCH024";
// SetUpRows and DropRows spell this id out in their SQL, so a new value must be entered there too.
constexpr const char* kMember = "QZBENCHM01";
constexpr int kProcesses = 1000;  // ten work items each

// The by-type reader's statement form.
constexpr const char* kReader =
    "select c.svrid, c.procid, c.witemseq, c.state, c.prtcptype, a.name as procname%s from witem c "
    "join procs a on a.svrid = c.svrid and a.procid = c.procid "
    "left join act b on b.svrid = c.svrid and b.procid = c.procid and b.actseq = c.actseq "
    "join qz_witem_prtcp v on v.svrid = c.svrid and v.procid = c.procid and v.witemseq = c.witemseq "
    "where true%s and v.memberid = %s";

// Points at main's local launcher. It must be set before SetUpRows, which asks it for the program
// directory.
qzbench::AdapterLauncher* g_launcher = nullptr;
std::string g_skip;

using qzbench::PqConnect;

// Runs before the inserts as well as at the end, because the ids are fixed and rows left by an
// interrupted run would still be there. Errors go into a local string and are dropped, so a failed
// delete does not stop the caller.
void DropRows(PGconn* pq) {
  std::string why;
  for (const char* t : {"procs", "witem"}) {
    qzbench::PqExec(pq, std::string("delete from ") + t + " where svrid = '" + kServer + "'", &why);
  }
  qzbench::PqExec(pq, "delete from usrgrpprtcp where usrgrpid = 'QZBENCHG01'", &why);
  qzbench::PqExec(pq, "delete from member where memberid in ('QZBENCHM01', 'QZBENCHM02')", &why);
}

// Work items of the bench's server: per process one of the member's own,
// one of its department, one of its group, and seven of another member.
bool SetUpRows(std::string* why) {
  PGconn* pq = PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    *why = "cannot connect";
    // libpq wants PQfinish even for a connection that failed, or its memory is lost.
    PQfinish(pq);
    return false;
  }
  DropRows(pq);
  const std::string s = kServer;
  const std::string n = std::to_string(kProcesses);
  // The chain stops at the first statement that fails. With 1000 processes and k from 1 to 10 it
  // writes 10,000 items; kRowsFilter aims at k = 1, 2 and 3, which makes 3000. No act rows are
  // inserted, and the items still come out because kReader reaches act by a left join. The analyze
  // calls come last so that the planner's statistics cover the new rows.
  bool ok =
      qzbench::PqExec(pq,
            "insert into member (memberid, name, deptid, loginid) values ('QZBENCHM01', 'Bench', 'QZBENCHD01', "
            "'bench-witem'), ('QZBENCHM02', 'Other', 'QZBENCHD02', 'bench-witem2')",
            why) &&
      qzbench::PqExec(pq, "insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('QZBENCHG01', 'QZBENCHM01', 'U')", why) &&
      qzbench::PqExec(pq,
            "insert into procs (svrid, procid, name, state, orgprocdefid, preprocdefid, instfldrid) select '" + s +
                "', g, 'Order ' || g, 'R', 500, 500, 1 from generate_series(1, " + n + ") g",
            why) &&
      qzbench::PqExec(pq,
            "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, urgent) select '" + s +
                "', g, k, k, case when k % 3 = 0 then 'R' else 'I' end, "
                "case k when 1 then 'QZBENCHM01' when 2 then 'QZBENCHD01' when 3 then 'QZBENCHG01' else 'QZBENCHM02' "
                "end, case k when 2 then 'D' when 3 then 'G' else 'U' end, 'F' "
                "from generate_series(1, " + n + ") g, generate_series(1, 10) k",
            why) &&
      qzbench::PqExec(pq, "analyze procs", why) && qzbench::PqExec(pq, "analyze witem", why);
  PQfinish(pq);
  if (!ok) return false;
  if (!qzbench::WriteServerRecord(kServer, why) || !qzbench::CopyShipped(g_launcher->Dir(), {"dat/qzquery.dat"}, why)) {
    return false;
  }
  return true;
}

// URGENTTYPE is left out on purpose of the data: SetUpRows writes every item with urgent 'F', so
// that condition would empty the list.
const std::string kRowsFilter = "<FILTER>" + Key("FILTERTYPEEX", "E", "MYFOLDER, MYDEPARTMENTFOLDER, MYUSERGROUPFOLDER") +
                                Key("NAME", "LIKE", "Order%") + "</FILTER>";

// Fills st from kReader and the pieces in parts; the member's own %s is still in st->sql
// afterwards. When the query cannot be built, its code is returned and st is left untouched.
std::uint32_t BuildStatement(QZSearchStatement* st) {
  char dest[QZ_WITEM_SERVERID_SIZE] = {0};
  int check = 1, reserved = 0, sp = 0;
  ULONG maxRows = 0, archive = 0, id = 0, len = 0;
  char* param = nullptr;
  char* sortKey = nullptr;
  CMFQueryParts parts;
  std::uint32_t rc = CMFQuery::MakeWorkitemQuery(kMember, kServer, kRowsFilter.c_str(), dest, &check, &maxRows,
                                                 &reserved, &archive, &id, nullptr, &param, &len, &sp, nullptr,
                                                 &sortKey, nullptr, &parts);
  // The finished parameter text is not used here, since the statement is made from parts.
  VyFree(param);
  VyFree(sortKey);
  if (rc == 0) rc = MakeListStatementFromTemplate(kReader, parts, {kMember}, st);
  return rc;
}

void BM_WorkitemListToRows(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  CDConnection conn;
  if (conn.OpenSession(static_cast<const char*>(nullptr)) != 0) {
    state.SkipWithError("no adapter session");
    return;
  }
  // The finished statement once, for libpq: the member in place of its marker.
  QZSearchStatement once;
  if (BuildStatement(&once) != 0) {
    state.SkipWithError("the list cannot be built");
    return;
  }
  std::string sql = once.sql;
  // Searching from the end finds the member's marker, which is the last one in kReader, so the
  // statement ends in v.memberid = 'QZBENCHM01'. The marker must be present: without it replace
  // would throw.
  const std::size_t marker = sql.rfind("%s");
  sql.replace(marker, 2, std::string("'") + kMember + "'");
  qzbench::CompareRowsWithLibpq(
      state, "BM_WorkitemListToRows", sql,
      [&]() -> std::int64_t {
        // The statement is built anew on each call, so the adapter's side pays for the builder
        // too, while libpq gets the finished text.
        QZSearchStatement st;
        CDRecordSet* rs = nullptr;
        if (BuildStatement(&st) != 0 || RunSearchStatement(&conn, st, &rs) != 0) {
          // rs may still be null here, which delete accepts.
          delete rs;
          return -1;
        }
        // The count is taken before the record set is deleted; -1 above marks a failure and cannot
        // be mistaken for an empty list.
        const auto rows = static_cast<std::int64_t>(rs->GetRecordCount());
        delete rs;
        return rows;
      },
      "the list failed", "lists/s");
  conn.CloseSession();
}
// Most of the work happens in the daemon and in PostgreSQL, outside this process's CPU time, so
// the rate is based on wall time.
BENCHMARK(BM_WorkitemListToRows)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  // SetUpRows runs only after a successful start. On failure g_skip holds the reason, which
  // BM_WorkitemListToRows checks first; the two builder benchmarks do not depend on it.
  if (!launcher.Start(true, 2, &g_skip) || !SetUpRows(&g_skip)) qzbench::Complain(g_skip);
  qzbench::RunBenchmarks();
  launcher.Stop();
  // The clean-up uses its own libpq connection, so it works with the launcher already stopped.
  if (qzbench::PgDsn() != nullptr) {
    PGconn* pq = PqConnect();
    if (PQstatus(pq) == CONNECTION_OK) DropRows(pq);
    PQfinish(pq);
  }
  benchmark::Shutdown();
  return 0;
}
