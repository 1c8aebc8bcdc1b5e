// The process search, from filter to text and from filter to rows.
//
// BM_FilterToFormattedText: a 20-key filter with a variable sub-filter read
// and built into its formatted text, per second; beside it, in the same
// run, the floor of one strstr pass over the same text that only collects
// the KEY attributes (x_floor: builder time / floor time).
//
// BM_FilterToRows: the same kind of search run through the whole path
// (builder, catalogue statement with the member's folder condition,
// CDConnection, DB channel, the real qzoraexe, PostgreSQL) over a table of
// instances; every iteration also runs the same finished statement with
// libpq, so the result carries its own baseline (ratio: adapter time /
// libpq time). Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapter_launch.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/query/pf_query.h"
#include "server/query/search_run.h"
#include "server/support/server_info.h"
#include "server/support/user_auth_cache.h"

namespace {

using qzbench::Clock;

std::string Key(const std::string& name, const std::string& op, const std::string& value) {
  return qzbench::FilterKey(name, op, value);
}

// Twenty keys, one of them a variable sub-filter of three keys.
std::string TwentyKeyFilter() {
  std::string f = "<?xml version=\"1.0\"?><FILTER RECORD=\"QZPROCESS\">";
  f += Key("NAME", "LIKE", "%order_%");
  f += Key("DESCRIPTION", "NE", "cancelled &amp; void");
  f += Key("STATE", "IN", "('R','S','E')");
  f += Key("ID", "GT", "100");
  f += Key("ID", "LT", "90000000");
  f += Key("INITIATORID", "E", "QZM0000001");
  f += Key("INITIATORNAME", "STARTWITH", "Ann%");
  f += Key("URGENCY", "E", "F");
  f += Key("PASSWORDFLAG", "NE", "T");
  f += Key("CREATIONDATE", "GTE", "2004/01/01 00:00:00");
  f += Key("CREATIONDATE", "LT", "2030/01/01 00:00:00");
  f += Key("FOLDERID", "IN", "10, 11, 12, 13");
  f += Key("PREPROCDEFID", "GTE", "1");
  f += Key("CUSTOMID", "EXCEPT", "tmp%");
  f += Key("ATTACHMENTCOUNT", "GTE", "0");
  f += Key("COMMENTCOUNT", "LTE", "1000");
  f += Key("MODIFIER", "ISNOT", "NULL");
  f += Key("SUBPROCESSTYPE", "NE", "X");
  f += Key("SORTKEY", "E", "CreationDate desc, ID asc");
  f += "<KEY NAME=\"VARIABLE\" OPERATOR=\"EXIST\" VALUE=\"\"><FILTER RECORD=\"VARIABLE\">" +
       Key("VARIABLETYPE", "E", "S") + Key("VARIABLENAME", "E", "Region") + Key("VARIABLEVALUE", "LIKE", "North%") +
       "</FILTER></KEY>";
  f += "</FILTER>";
  return f;
}

// The floor: one strstr pass collecting the attributes of every KEY.
std::size_t KeyAttributeFloor(const char* text, std::vector<std::string>* out) {
  out->clear();
  for (const char* p = std::strstr(text, "KEY"); p != nullptr; p = std::strstr(p + 3, "KEY")) {
    const char* end = std::strchr(p, '>');
    if (end == nullptr) break;
    for (const char* q = std::strchr(p, '"'); q != nullptr && q < end;) {
      const char* r = std::strchr(q + 1, '"');
      if (r == nullptr || r > end) break;
      out->emplace_back(q + 1, r);
      q = std::strchr(r + 1, '"');
    }
  }
  return out->size();
}

void BM_FilterToFormattedText(benchmark::State& state) {
  const std::string filter = TwentyKeyFilter();
  auto build = [&filter] {
    CPFQuery q("QZM0000001", "US-ASCII");
    if (q.Parse(filter.c_str()) != 0) std::abort();
    benchmark::DoNotOptimize(q.GetFormattedQuery());
  };
  std::vector<std::string> attributes;
  auto floor = [&] { benchmark::DoNotOptimize(KeyAttributeFloor(filter.c_str(), &attributes)); };
  for (auto _ : state) build();
  const double builder = qzbench::SecondsPerOp(2000, build);
  const double floorTime = qzbench::SecondsPerOp(2000, floor);
  state.counters["filters/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_floor"] = builder / floorTime;
  qzbench::Record({"BM_FilterToFormattedText", builder * 1e6, floorTime * 1e6, builder / floorTime});
  state.counters["floor_per_s"] = 1.0 / floorTime;
}
BENCHMARK(BM_FilterToFormattedText);

// ---- filter to rows ------------------------------------------------------------

constexpr const char* kServer = "QZBENCH001";
constexpr const char* kMember = "QZBENCHM01";
constexpr int kInstances = 5000;

qzbench::AdapterLauncher* g_launcher = nullptr;
std::string g_skip;  // why the rows benchmark is skipped; empty when ready

using qzbench::PqConnect;

void DropRows(PGconn* pq) {
  std::string why;
  for (const char* t : {"procs", "rlvntdata", "fldrlist", "fldrmemberlist"}) {
    qzbench::PqExec(pq, std::string("delete from ") + t + " where svrid = '" + kServer + "'", &why);
  }
  qzbench::PqExec(pq, std::string("delete from member where memberid = '") + kMember + "'", &why);
}

// Instances of the bench's own server in ten folders, half of them visible
// to the bench's member, each with a variable Region.
bool SetUpRows(std::string* why) {
  PGconn* pq = PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    *why = "cannot connect";
    PQfinish(pq);
    return false;
  }
  DropRows(pq);
  const std::string s = kServer;
  bool ok =
      qzbench::PqExec(pq, "insert into member (memberid, name, loginid) values ('" + std::string(kMember) + "', 'Bench', 'bench')",
            why) &&
      qzbench::PqExec(pq,
            "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name) select '" + s +
                "', g, 'I', 'N', 0, 'F' || g from generate_series(1, 10) g",
            why) &&
      qzbench::PqExec(pq,
            "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values " + std::string("('") + s + "', 1, '" + kMember + "', 'U', 258), ('" + s +
                "', 2, '" + kMember + "', 'U', 258), ('" + s + "', 3, '" + kMember + "', 'U', 258), ('" + s +
                "', 4, '" + kMember + "', 'U', 258), ('" + s + "', 5, '" + kMember + "', 'U', 258)",
            why) &&
      qzbench::PqExec(pq,
            "insert into procs (svrid, procid, name, state, orgprocdefid, preprocdefid, creationdtime, creator, "
            "instfldrid, instfldrname) select '" +
                s +
                "', g, 'Order ' || g, case when g % 7 = 0 then 'S' else 'R' end, 500, 500, "
                "'2004/01/01 00:00:00', '" +
                kMember + "', 1 + g % 10, 'F' || (1 + g % 10) from generate_series(1, " +
                std::to_string(kInstances) + ") g",
            why) &&
      qzbench::PqExec(pq,
            "insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) select '" + s +
                "', g, 1, 'I', 'S', 'Region', case when g % 2 = 0 then 'North' else 'South' end from "
                "generate_series(1, " +
                std::to_string(kInstances) + ") g",
            why) &&
      qzbench::PqExec(pq, "analyze procs", why) && qzbench::PqExec(pq, "analyze rlvntdata", why);
  PQfinish(pq);
  if (!ok) return false;
  // This server's record and the query catalogue in the program directory.
  if (!qzbench::WriteServerRecord(kServer, why) || !qzbench::CopyShipped(g_launcher->Dir(), {"dat/qzquery.dat"}, why)) {
    return false;
  }
  SetUserAuthVersion(kServer, kMember);
  return true;
}

std::string RowsFilter() {
  return "<FILTER>" + Key("NAME", "LIKE", "Order%") + Key("STATE", "IN", "('R','S')") +
         Key("SORTKEY", "E", "ID desc") +
         "<KEY NAME=\"VARIABLE\" OPERATOR=\"EXIST\" VALUE=\"\"><FILTER RECORD=\"VARIABLE\">" +
         Key("VARIABLETYPE", "E", "S") + Key("VARIABLENAME", "E", "Region") + Key("VARIABLEVALUE", "E", "North") +
         "</FILTER></KEY></FILTER>";
}

void BM_FilterToRows(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  CDConnection conn;
  if (conn.OpenSession(static_cast<const char*>(nullptr)) != 0) {
    state.SkipWithError("no adapter session");
    return;
  }
  const std::string filter = RowsFilter();
  // The finished statement once, for libpq.
  std::string sql;
  {
    CPFQuery q(kMember);
    QZSearchStatement st;
    if (q.Parse(filter.c_str()) != 0 || MakeSearchStatement(&conn, kMember, q, &st) != 0) {
      state.SkipWithError("the search cannot be built");
      return;
    }
    sql = st.sql;
  }
  qzbench::CompareRowsWithLibpq(
      state, "BM_FilterToRows", sql,
      [&]() -> std::int64_t {
        CPFQuery q(kMember);
        CDRecordSet* rs = nullptr;
        if (q.Parse(filter.c_str()) != 0 || RunProcessSearch(&conn, kMember, q, &rs) != 0) {
          delete rs;
          return -1;
        }
        const auto rows = static_cast<std::int64_t>(rs->GetRecordCount());
        delete rs;
        return rows;
      },
      "the search failed", "searches/s");
  conn.CloseSession();
}
BENCHMARK(BM_FilterToRows)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  // The program directory first: the runtime keeps the first one it sees.
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  if (!launcher.Start(true, 2, &g_skip) || !SetUpRows(&g_skip)) qzbench::Complain(g_skip);
  qzbench::RunBenchmarks();
  launcher.Stop();
  if (qzbench::PgDsn() != nullptr) {
    PGconn* pq = PqConnect();
    if (PQstatus(pq) == CONNECTION_OK) DropRows(pq);
    PQfinish(pq);
  }
  benchmark::Shutdown();
  return 0;
}
