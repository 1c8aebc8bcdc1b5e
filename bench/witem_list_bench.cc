// Work-item lists of the folder service over TCP through the real qzserd
// and qzoraexe, beside the same statement read with libpq in the same run.
//
// witem_list_self/<items>: 55402 with FILTERTYPE SELFWORKITEM (query
// 50082), the member's 100 open items among <items> work items of 1,000
// members, as a RAW file read back by the client.
// witem_list_type/<items>: 55402 with FILTERTYPEEX MYFOLDER (the by-type
// template 50111 over the participant view).
// witem_page_first/<items>: the first page (20 rows) of 55605 with the own
// items' filter; the pager writes the later pages behind the reply.
// witem_count_summary/<items>, witem_count_folders/<items>: the member's
// counters of 55400 by letter 'T' (urgent, overdue, partial, due today,
// all) and 'F' (one row per folder and the total), beside the statements
// of the counters with the member's values written in.
// Counters: rows, ratio = qzserd time / libpq time, libpq_per_s, lists_per_s
// (counts_per_s for the counters).
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapter_launch.h"
#include "common/net/netmng.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"

namespace {

// Written unescaped into the statements below, so it must hold no quote. DropRows deletes member
// and session rows by this id and not by the server id, so it must not be the id of a real member.
constexpr const char* kAnn = "QZWL000001";
// SeedMember stores this key in usrsession and each request sends it ahead of the member id; the
// two must stay the same.
constexpr const char* kSession = "witemlistbenchsessionkey00000001";
// The same number at both table sizes, so the list keeps its length and just the amount of other
// members' rows around it grows.
constexpr int kOwnItems = 100;
constexpr std::uint32_t kPageSize = 20;

// Points to the launcher on main's stack, so it is usable only while main runs.
qzbench::AdapterLauncher* g_launcher = nullptr;
// Empty means the setup worked. Any text makes Ready skip the benchmark and main leave out the
// final DropRows.
std::string g_skip;
std::string g_svrid;
std::uint16_t g_port = 0;
// The number of work items the tables hold now, 0 before the first seeding.
long g_seeded = 0;

using qzbench::PqConnect;
using qzbench::PqRun;

// The columns of the work-item lists (db/query/552_work_item_lists.txt).
constexpr const char* kColumns =
    "c.svrid, c.procid, c.witemseq, c.actseq, c.state, c.prtcp, c.prtcpname, c.prtcptype, c.priority, c.urgent, "
    "c.respgrpseq, c.respseq, c.creationdtime, c.startdtime, c.cmpltdtime, c.cmpltusr, c.cmpltusrname, c.deadline, "
    "c.deadlinedtime, c.checkoutusr, c.checkoutdtime, a.name as procname, a.state as procstate, a.orgprocdefid, "
    "a.preprocdefname, a.creator, a.creatorname, a.urgent as procurgent, a.instfldrid, a.archivefldrid, a.presvrid, "
    "coalesce(a.presvrid, a.svrid) as actdefsvrid, b.name as actname, b.type as acttype, b.subsvrid";
// Needs the work item under the alias c and supplies a (process) and b (activity) for kColumns.
// The cross join drops an item without a process row, while the left join keeps an item without an
// activity and gives nulls. Each limit 1 prevents a lookup from multiplying the items.
constexpr const char* kLookups =
    " cross join lateral (select p.svrid, p.name, p.state, p.orgprocdefid, p.preprocdefname, p.creator, p.creatorname,"
    " p.urgent, p.instfldrid, p.archivefldrid, p.presvrid from procs p"
    " where p.svrid = c.svrid and p.procid = c.procid limit 1) a"
    " left join lateral (select t.name, t.type, t.subsvrid from act t"
    " where t.svrid = c.svrid and t.procid = c.procid and t.actseq = c.actseq limit 1) b on true";

// The statements qzserd runs, with the member's values written in.
std::string SelfSQL() {
  return std::string("select ") + kColumns + " from witem c" + kLookups + " where c.prtcptype = 'U' and c.prtcp = '" +
         kAnn + "' and c.state in ('I', 'R', 'P', 'V') order by c.creationdtime, c.svrid, c.procid, c.witemseq";
}
std::string TypeSQL() {
  // The creation time is compared as text: '2024/01/01 00:01:40' sorts before '9999' and a null
  // becomes the empty string, so that condition lets the seeded rows through.
  return std::string("select ") + kColumns +
         " from qz_witem_prtcp v join witem c on c.svrid = v.svrid and c.procid = v.procid and c.witemseq = "
         "v.witemseq" + kLookups +
         " where true AND c.state in ('I','R','P','V') AND v.prtcptype = 'U' AND v.issurrogater = 'F' and v.memberid = '" +
         kAnn + "' and coalesce(c.creationdtime, '') <= '9999' and (v.issurrogater = 'F' or v.memberid = '" + kAnn +
         "') order by c.creationdtime, c.svrid, c.procid, c.witemseq";
}

// The member's open work items (the counters' common condition), with the
// current UTC time written in.
std::string MineSQL(const std::string& now) {
  // Needs the alias w and starts with a space, because callers append it directly to "where" or
  // "and". An item counts as the member's in four ways: addressed to her, to her department, to a
  // group holding her or her department, or to an absent member she stands in for. The outer
  // parentheses keep these alternatives from escaping the state condition.
  const std::string m = std::string("'") + kAnn + "'", n = "'" + now + "'";
  return " w.state in ('I', 'R', 'P', 'V') and ((w.prtcptype = 'U' and w.prtcp = " + m +
         ") or (w.prtcptype = 'D' and w.prtcp in (select u.deptid from member u where u.memberid = " + m +
         ")) or (w.prtcptype in ('G', 'R') and w.prtcp in (select p.usrgrpid from usrgrpprtcp p where "
         "(p.prtcptype = 'U' and p.prtcp = " + m + ") or (p.prtcptype = 'D' and p.prtcp in (select u.deptid from "
         "member u where u.memberid = " + m + ")))) or (w.prtcptype = 'U' and w.prtcp in (select d.memberid from "
         "member d where d.abssurrogater = " + m + " and d.memberid <> " + m +
         " and d.isabsent = 'T' and d.absstartdtime <= " + n + " and d.absenddtime >= " + n + ")))";
}
std::string NowUTC() {
  char buf[32];
  const time_t t = time(nullptr);
  struct tm u {};
  gmtime_r(&t, &u);
  // Year first and zero-padded, so comparing two such texts as strings also orders them by time.
  // The result has 19 characters and fits the buffer with its terminator.
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &u);
  return buf;
}
std::string SummarySQL() {
  // Read once, so both statements and the day's limits agree even around midnight. The first ten
  // characters are the date: "2024/05/01 10:00:00" gives the window from "2024/05/01 00:00:00" to
  // "2024/05/01 23:59:59".
  const std::string now = NowUTC();
  // Two statements in one string: libpq takes that through PQexec, but not through PQexecParams,
  // which allows a single command.
  return "select w.urgent, w.state, count(*) as cnt from witem w where" + MineSQL(now) +
         " group by w.urgent, w.state; select count(*) as cnt from witem w where w.deadlinedtime >= '" +
         now.substr(0, 10) + " 00:00:00' and w.deadlinedtime <= '" + now.substr(0, 10) + " 23:59:59' and" +
         MineSQL(now);
}
std::string FoldersSQL() {
  const std::string now = NowUTC();
  // One row per participant value, with no row for the total.
  return "select w.prtcp, count(*) as cnt from witem w where" + MineSQL(now) + " group by w.prtcp order by w.prtcp";
}

void DropRows() {
  // Two keys are needed: these tables are cleared by this run's server id, the member's own by her
  // fixed id, which is the same in each run.
  qzbench::PqDeleteRows(g_svrid, {"procs", "act", "witem", "fldrlist", "fldrmemberlist"});
  qzbench::PqDeleteRows(kAnn, {"usrsession", "member"}, "memberid");
}

// Ann with her session and this server's instance folder.
bool SeedMember() {
  PGconn* pq = PqConnect();
  const char* s = g_svrid.c_str();
  // The chain stops at the first failure, so the error message read below belongs to the statement
  // that failed.
  const bool ok =
      PQstatus(pq) == CONNECTION_OK &&
      PqRun(pq, "insert into member (memberid, name, type, loginid, state, svrid) values ($1, 'Ann', 'U', 'qzwl_ann', 'N', $2)",
            {kAnn, s}) &&
      PqRun(pq,
            "insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values "
            "($1, 'DESKTOP', $2, '127.0.0.1', 1, '2024/05/01 10:00:00')",
            {kAnn, kSession}) &&
      PqRun(pq, "insert into fldrlist (svrid, fldrid, type, inherittype, name, prjid) values ($1, 41, 'I', 'N', 'f', 0)",
            {s});
  // The message text belongs to the connection, so it is copied before PQfinish frees it.
  if (!ok) g_skip = "cannot seed the member: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

// n work items in processes of ten, one activity each; Ann's are the first
// kOwnItems, the others belong to 1,000 other members. Analysed afterwards.
bool SeedItems(long n, std::string* why) {
  // The benchmark library may enter a benchmark function several times for one size, and this
  // avoids seeding again. Each benchmark runs at both sizes, so a change of size does rebuild the
  // rows.
  if (g_seeded == n) return true;
  PGconn* pq = PqConnect();
  // Rounded up so that a last, partly filled process exists too: 10000 items need 1000 processes,
  // 10001 need 1001.
  const std::string count = std::to_string(n), procs = std::to_string((n + 9) / 10);
  const char* s = g_svrid.c_str();
  // The old rows go first, as the new ones reuse their numbers. Item i goes to process (i - 1) /
  // 10 + 1 with number (i - 1) % 10 + 1: item 100 is number 10 of process 10, Ann's last, created
  // at 00:01:40; item 101 is number 1 of process 11 and belongs to QZWLM00101. The analyze
  // commands come last so that the planner has statistics of the new size.
  bool ok = PQstatus(pq) == CONNECTION_OK && PqRun(pq, "delete from witem where svrid = $1", {s}) &&
            PqRun(pq, "delete from act where svrid = $1", {s}) && PqRun(pq, "delete from procs where svrid = $1", {s}) &&
            PqRun(pq,
                  "insert into procs (svrid, procid, name, state, instfldrid, creator, urgent, orgprocdefid) "
                  "select $1, p, 'p' || p, 'R', 41, $2, 'F', 0 from generate_series(1, $3::int) p",
                  {s, kAnn, procs.c_str()}) &&
            PqRun(pq,
                  "insert into act (svrid, procid, actseq, name, type, state) select $1, p, 1, 'a', 'P', 'R' "
                  "from generate_series(1, $2::int) p",
                  {s, procs.c_str()}) &&
            PqRun(pq,
                  "insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, creationdtime) "
                  "select $1, (i - 1) / 10 + 1, (i - 1) % 10 + 1, 1, 'I', "
                  "case when i <= $3::int then $2 else 'QZWLM' || lpad((i % 1000)::text, 5, '0') end, 'U', "
                  "'2024/01/01 ' || to_char(i % 86400 * interval '1 second', 'HH24:MI:SS') "
                  "from generate_series(1, $4::int) i",
                  {s, kAnn, std::to_string(kOwnItems).c_str(), count.c_str()}) &&
            PqRun(pq, "analyze witem", {}) && PqRun(pq, "analyze procs", {}) && PqRun(pq, "analyze act", {});
  if (!ok) *why = "cannot seed the work items: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  // After a failure the old number stays although rows may already be deleted. Ready remembers the
  // failure and skips the later benchmarks, so none relies on that number.
  if (ok) g_seeded = n;
  return ok;
}

bool StartServer(std::string* why) {
  const std::string& dir = g_launcher->Dir();
  if (!qzbench::CopyShipped(dir, {"dat/qzquery.dat", "dat/properties.dat"}, why)) return false;
  std::filesystem::create_directories(dir + "/home/system");
  std::filesystem::create_directories(dir + "/tmp");
  // Opening in append mode creates the file when it is absent and keeps its content when it
  // exists.
  std::ofstream(dir + "/home/system/qzsystem.ini", std::ios::app).close();
  g_port = qzbench::FreePort();
  const std::string port = std::to_string(g_port);
  // The server's row must be written before the daemon starts; if that fails, the daemon is not
  // started.
  return qzbench::PqWriteServerRow(g_svrid, "Witem list bench", g_port, why) &&
         qzbench::StartDaemon(dir, std::string(qzbench::BinDir()) + "/qzserd", {"-s", port, "-m", "7100"}, g_port,
                              why);
}

// The rows of the RAW file the reply carried (the list, or the first page
// of 55605); -1 when the reply was not one.
std::int64_t Call(std::uint32_t code, const std::string& filter) {
  // Each call opens its own connection, so connecting, the transfer, unpacking and reading the
  // file back all belong to the cost of one call.
  CNetMng net;
  if (net.SocketConnect("127.0.0.1", g_port) != 0) return -1;
  net.SendCommand(code);
  net.SendLPSBYTE(kSession);
  net.SendLPSBYTE(kAnn);
  // The fields have no names on the wire, so their order matters: 55605 takes one number before
  // the filter and two after it, which 55402 does not.
  if (code == 55605) net.SendULONG(0);
  net.SendLPSBYTE(filter.c_str());
  if (code == 55605) {
    net.SendULONG(kPageSize);
    net.SendULONG(30);
  }
  net.SendULONG('R');
  net.SendLPSBYTE("QZWorkitems");
  std::int64_t rows = -1;
  if (net.RealSendData() == 0 && net.GetAck(0) == 0 && net.RealRecvData() == 0) {
    char* proto = nullptr;
    if (net.GetLPSBYTE(&proto) == 0 && proto != nullptr) {
      bool ok = true;
      // The reply starts with a string of type letters, one per field. The fields ahead of the
      // file, marked 'C', must be read off to reach it: with "UC" one number is taken, then the
      // file. Any letter other than 'U' is read as text.
      for (const char* c = proto; ok && *c != '\0' && *c != 'C'; ++c) {
        std::uint32_t u = 0;
        char* text = nullptr;
        ok = *c == 'U' ? net.GetULONG(&u) == 0 : net.GetLPSBYTE(&text) == 0;
        VyFree(text);
      }
      char path[64];
      // The process id keeps two bench processes apart, but calls within one process share the
      // name and must not overlap.
      std::snprintf(path, sizeof path, "/tmp/qzwl_%d.rs", static_cast<int>(getpid()));
      if (ok && net.GetFileUnCompress(path) == 0) {
        // The record set lives in this inner block, so it is destroyed before the file is
        // unlinked.
        CDRecordSet rs;
        if (rs.Open(path) == 0) rows = rs.GetRecordCount();
      }
      ::unlink(path);
    }
    VyFree(proto);
  }
  net.SocketClose();
  return rows;
}

// The rows of the counters' RAW file (55400 by letter); -1 when the reply
// was not one.
std::int64_t CallCount(char letter) {
  CNetMng net;
  if (net.SocketConnect("127.0.0.1", g_port) != 0) return -1;
  net.SendCommand(55400);
  net.SendLPSBYTE(kSession);
  net.SendLPSBYTE(kAnn);
  // The letter travels as a number, 'T' as 84.
  net.SendULONG(static_cast<std::uint32_t>(letter));
  net.SendULONG('R');
  net.SendLPSBYTE("QZWorkitemCount");
  std::int64_t rows = -1;
  if (net.RealSendData() == 0 && net.GetAck(0) == 0 && net.RealRecvData() == 0) {
    char* proto = nullptr;
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/qzwc_%d.rs", static_cast<int>(getpid()));
    // Stricter than Call: the reply must consist of the file alone, with no fields ahead of it.
    if (net.GetLPSBYTE(&proto) == 0 && proto != nullptr && std::strcmp(proto, "C") == 0 &&
        net.GetFileUnCompress(path) == 0) {
      CDRecordSet rs;
      if (rs.Open(path) == 0) rows = rs.GetRecordCount();
    }
    ::unlink(path);
    VyFree(proto);
  }
  net.SocketClose();
  return rows;
}

std::string Filter(const char* key, const char* value) {
  // Key and value go in unescaped, so they must be free of quotes and markup characters.
  return std::string("<FILTER RECORD=\"QZWorkitems\"><KEY NAME=\"") + key + "\" OPERATOR=\"E\" VALUE=\"" + value +
         "\"/></FILTER>";
}

bool Ready(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return false;
  // Static, so one server serves all benchmarks and sizes. A failure text also stays, which keeps
  // later benchmarks from trying the start again.
  static bool started = false;
  static std::string why;
  // StartServer runs only while it has neither succeeded nor failed before. The last test supplies
  // a text when it fails without giving one, since an empty text is taken as success below.
  if (!started && why.empty() && !StartServer(&why) && why.empty()) why = "qzserd did not start";
  started = why.empty();
  std::string seed;
  if (started && !SeedItems(state.range(0), &seed)) why = seed;
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return false;
  }
  return true;
}

void BM_Self(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string filter = Filter("FILTERTYPE", "SELFWORKITEM");
  qzbench::CompareRowsWithLibpq(state, "witem_list_self/" + std::to_string(state.range(0)), SelfSQL(),
                                [&] { return Call(55402, filter); }, "55402 failed", "lists_per_s");
}

void BM_Type(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string filter = Filter("FILTERTYPEEX", "MYFOLDER");
  qzbench::CompareRowsWithLibpq(state, "witem_list_type/" + std::to_string(state.range(0)), TypeSQL(),
                                [&] { return Call(55402, filter); }, "55402 failed", "lists_per_s");
}

void BM_FirstPage(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string filter = Filter("FILTERTYPE", "SELFWORKITEM");
  // The libpq side reads the whole list of 100 rows, not just the 20 of the page, so the ratio
  // sets a first page against a full read.
  qzbench::CompareRowsWithLibpq(state, "witem_page_first/" + std::to_string(state.range(0)), SelfSQL(),
                                [&] { return Call(55605, filter); }, "55605 failed", "lists_per_s");
}

void BM_CountSummary(benchmark::State& state) {
  if (!Ready(state)) return;
  // The statement is built before the comparison starts, so the time written into it stays fixed
  // for the whole run.
  qzbench::CompareRowsWithLibpq(state, "witem_count_summary/" + std::to_string(state.range(0)), SummarySQL(),
                                [&] { return CallCount('T'); }, "55400 failed", "counts_per_s");
}

void BM_CountFolders(benchmark::State& state) {
  if (!Ready(state)) return;
  qzbench::CompareRowsWithLibpq(state, "witem_count_folders/" + std::to_string(state.range(0)), FoldersSQL(),
                                [&] { return CallCount('F'); }, "55400 failed", "counts_per_s");
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  g_svrid = qzbench::RunId("QZL");
  // The launcher must start first, as its directory receives the copied file.
  if (!launcher.Start(false, 16, &g_skip, 8) || !qzbench::CopyShipped(launcher.Dir(), {"dat/qzquery.dat"}, &g_skip)) {
    qzbench::Complain(g_skip);
  } else {
    // Clears what an interrupted run may have left under the member's fixed id before she is
    // inserted again.
    DropRows();
    SeedMember();
  }
  // Registered even when the setup failed; Ready then reports the reason for each benchmark.
  for (auto* b : {benchmark::RegisterBenchmark("witem_list_self", BM_Self),
                  benchmark::RegisterBenchmark("witem_list_type", BM_Type),
                  benchmark::RegisterBenchmark("witem_page_first", BM_FirstPage),
                  benchmark::RegisterBenchmark("witem_count_summary", BM_CountSummary),
                  benchmark::RegisterBenchmark("witem_count_folders", BM_CountFolders)}) {
    // Wall time is used because the work is done in the server processes, which this process's CPU
    // time would not show.
    b->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  qzbench::RunBenchmarks();
  launcher.Stop();
  // DropRows speaks to PostgreSQL directly and so does not need the stopped launcher.
  if (g_skip.empty()) DropRows();
  benchmark::Shutdown();
  return 0;
}
