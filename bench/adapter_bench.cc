// Statements and rows per second through the whole database path: a client
// CDConnection, the DB channel (FIFO mode and socket mode), the real qzoraexe
// daemon and PostgreSQL. Every iteration also sends the same statement with
// libpq directly and makes the same exchange with a bare echo process over a
// FIFO pair or a socket of its own (echo_floor.h), so each result carries its
// own baseline and its own floor, measured under the same load:
//   ratio        adapter time / libpq time for the same work (1 = no cost)
//   floor        (libpq time + echo time + page time) / libpq time: the
//                best ratio the extra process hop and the record set's page
//                files allow
//   echo_us      the echo's time per operation
//   pages_us     a result of more than one page keeps the pages beyond the
//                first in page files: the time to create, write, read back
//                and remove files of the same sizes in the same directory
//   libpq_per_s  statements (or rows) per second of the direct libpq path
// At the end a table lists every result with its ratio and floor, and puts
// each FIFO result beside its socket result.
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapter_launch.h"
#include "echo_floor.h"
#include "pg_admin.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"

namespace {

using qzbench::Clock;

constexpr std::int64_t kTableRows = 10000;

qzbench::AdapterLauncher* g_launcher = nullptr;
std::string g_skip;      // why every benchmark is skipped, empty when ready
int g_mode = -1;         // mode of the running adapter: 1 FIFO, 0 socket
std::string g_table;     // schema-qualified bench table

// Seconds per operation by statement kind and mode: through the adapter,
// with libpq, and of the echo.
struct PerOp {
  double adapter = 0, libpq = 0, echo = 0, pages = 0;
};
std::map<std::string, std::map<bool, PerOp>> g_perOp;
std::uint32_t g_rowLength = 0;  // bytes of a row of the bench table on the channel

// The page files a record set of a given row count keeps: their directory
// and sizes, learnt once from a real result.
struct PageFiles {
  std::string dir;
  std::vector<std::size_t> sizes;
};
std::map<std::int64_t, PageFiles> g_pageFiles;

// The sizes of the page files of a record set that has been read through.
PageFiles PageFilesOf(CDRecordSet* rs) {
  PageFiles out;
  const VY_RESULT_STRUCT* r = rs->GetResultHandle();
  if (r->szFileName[0] == '\0') return out;
  std::string base = r->szFileName;
  out.dir = base.substr(0, base.rfind('/'));
  for (std::uint32_t k = 1; k <= r->ulTotalPageCnt; ++k) {
    struct stat st;
    if (::stat((base + "." + std::to_string(k)).c_str(), &st) == 0) out.sizes.push_back(static_cast<std::size_t>(st.st_size));
  }
  return out;
}

// What the page files of such a record set cost at least: every page
// written to a new file, the pages beyond the first read back (a scan from
// the first record), every file removed.
bool PageFloor(const PageFiles& p) {
  if (p.sizes.empty()) return true;
  static std::vector<char> buf;
  std::size_t most = 0;
  for (std::size_t n : p.sizes) most = std::max(most, n);
  buf.resize(most, 'p');
  const std::string stem = p.dir + "/_qzfloor_" + std::to_string(getpid()) + ".";
  bool ok = true;
  for (std::size_t k = 0; k < p.sizes.size(); ++k) {
    int fd = ::open((stem + std::to_string(k)).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ok = ok && fd >= 0 && ::write(fd, buf.data(), p.sizes[k]) == static_cast<ssize_t>(p.sizes[k]);
    if (fd >= 0) ::close(fd);
  }
  for (std::size_t k = 1; k < p.sizes.size(); ++k) {
    int fd = ::open((stem + std::to_string(k)).c_str(), O_RDONLY);
    ok = ok && fd >= 0 && ::read(fd, buf.data(), p.sizes[k]) == static_cast<ssize_t>(p.sizes[k]);
    if (fd >= 0) ::close(fd);
  }
  for (std::size_t k = 0; k < p.sizes.size(); ++k) ::unlink((stem + std::to_string(k)).c_str());
  return ok;
}

// Starts the adapter in the mode when another one (or none) runs.
bool UseMode(bool bFifo, std::string* why) {
  if (g_mode == (bFifo ? 1 : 0)) return true;
  g_mode = -1;
  if (!g_launcher->Start(bFifo, 2, why)) return false;
  g_mode = bFifo ? 1 : 0;
  return true;
}

using qzbench::PqConnect;
using qzbench::PqOk;

// One kind of work, done once through the adapter and once with libpq.
struct Work {
  const char* name;
  // Statement for the adapter (markers '%s' / %s) and for libpq ($n).
  std::string (*adapterSql)();
  std::string (*pqSql)();
  // Parameter value of iteration i; rows handled by one run.
  std::string (*param)(std::int64_t i, std::int64_t rows);
  bool bSelect;
  bool bManyRows;  // the benchmark's argument is the row count
};

std::string UpdateAdapter() { return "update " + g_table + " set n = n + 1 where k = '%s'"; }
std::string UpdatePq() { return "update " + g_table + " set n = n + 1 where k = $1"; }
std::string OneAdapter() { return "select k, n, memo from " + g_table + " where k = '%s'"; }
std::string OnePq() { return "select k, n, memo from " + g_table + " where k = $1"; }
std::string RowsAdapter() { return "select k, n, memo from " + g_table + " where id <= %s"; }
std::string RowsPq() { return "select k, n, memo from " + g_table + " where id <= $1"; }
std::string KeyParam(std::int64_t i, std::int64_t) {
  std::string key(1, 'k');
  key += std::to_string(1 + i % kTableRows);
  return key;
}
std::string RowsParam(std::int64_t, std::int64_t rows) { return std::to_string(rows); }

const Work kUpdate = {"update_one_row", UpdateAdapter, UpdatePq, KeyParam, false, false};
const Work kSelectOne = {"select_one_row", OneAdapter, OnePq, KeyParam, true, false};
const Work kSelectRows = {"select_rows", RowsAdapter, RowsPq, RowsParam, true, true};

// The bytes of the channel exchanges of one operation: (request, reply) of
// each round trip, as the adapter path sends and receives them.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Exchanges(const Work& work, const std::string& sql,
                                                                const std::string& value, std::int64_t rows) {
  DBStatementRequest req;
  req.ulCode = RDB_EXEC_WITH_PARAM;
  req.sql = sql;
  req.params = value;
  const auto request = static_cast<std::uint32_t>(EncodeStatement(req).size());
  if (!work.bSelect) {
    // Return block and count, then the commit (85004) outside a transaction.
    return {{request, 8}, {static_cast<std::uint32_t>(EncodeEndTransaction(0, true).size()), 4}};
  }
  // Return block, header (three columns: 48 bytes of descriptions), batches
  // of up to 500 rows with their counts, end mark.
  const auto n = static_cast<std::uint32_t>(rows);
  const std::uint32_t reply = 4 + 2 + 4 + 48 + 4 + 4 * ((n + 499) / 500) + n * g_rowLength + 4;
  return {{request, reply}};
}

// Reads every value of the record set; the number of rows read.
std::int64_t ReadAll(CDRecordSet* rs, std::size_t* bytes) {
  CDFields* fields = rs->GetFields();
  const unsigned long count = fields->GetItemCount();
  std::int64_t rows = 0;
  for (std::uint32_t rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
    for (unsigned long f = 0; f < count; ++f) {
      const char* v = fields->GetItemByIndex(f)->GetValue();
      if (v) *bytes += std::strlen(v);
    }
    ++rows;
  }
  return rows;
}

void RunWork(benchmark::State& state, const Work& work, bool bFifo) {
  std::string why;
  if (!g_skip.empty() || !UseMode(bFifo, &why)) {
    state.SkipWithError((g_skip.empty() ? why : g_skip).c_str());
    return;
  }
  CDConnection c;
  if (c.OpenSession(nullptr) != 0) {
    state.SkipWithError("cannot mount a session");
    return;
  }
  PGconn* pq = PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    state.SkipWithError("cannot connect with libpq");
    return;
  }
  qzbench::EchoPeer echo;
  if (!echo.Start(bFifo, g_launcher->Dir(), &why)) {
    PQfinish(pq);
    state.SkipWithError(why.c_str());
    return;
  }
  const std::int64_t rows = work.bManyRows ? state.range(0) : 1;
  const std::string adapterSql = work.adapterSql();
  const std::string pqSql = work.pqSql();
  qzbench::Comparison cmp(state);
  double echoSec = 0, pagesSec = 0;
  std::size_t bytes = 0;
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string value = work.param(i++, rows);
    auto t0 = Clock::now();
    CDRecordSet* raw = nullptr;
    ULONG affected = 0;
    std::uint32_t rc = c.Execute(adapterSql.c_str(), value.c_str(), &affected,
                                 work.bSelect ? &raw : nullptr);
    std::unique_ptr<CDRecordSet> rs(raw);
    std::int64_t got = rc == 0 && rs ? ReadAll(rs.get(), &bytes) : static_cast<std::int64_t>(affected);
    if (rs && g_pageFiles.count(rows) == 0) {
      // Learnt once, outside the timed part.
      auto pause = Clock::now();
      g_pageFiles[rows] = PageFilesOf(rs.get());
      t0 += Clock::now() - pause;
    }
    rs.reset();  // the record set's end (its page files go) is part of the work
    auto t1 = Clock::now();
    if (rc != 0 || got != rows) {
      state.SkipWithError(("adapter statement failed: " + std::to_string(rc) + " " +
                           (c.GetErrorMsg() ? c.GetErrorMsg() : ""))
                              .c_str());
      break;
    }

    auto t2 = Clock::now();
    const char* values[1] = {value.c_str()};
    PGresult* res = PQexecParams(pq, pqSql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
    std::int64_t pqRows = 0;
    if (work.bSelect && PQresultStatus(res) == PGRES_TUPLES_OK) {
      const int cols = PQnfields(res);
      for (int r = 0; r < PQntuples(res); ++r, ++pqRows) {
        for (int f = 0; f < cols; ++f) bytes += std::strlen(PQgetvalue(res, r, f));
      }
    } else if (PQresultStatus(res) == PGRES_COMMAND_OK) {
      pqRows = std::atoll(PQcmdTuples(res));
    }
    PQclear(res);
    auto t3 = Clock::now();
    if (pqRows != rows) {
      state.SkipWithError(("libpq statement failed: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }

    bool echoed = true;
    for (const auto& [request, reply] : Exchanges(work, adapterSql, value, rows)) {
      echoed = echoed && echo.RoundTrip(request, reply);
    }
    auto t4 = Clock::now();
    const bool paged = PageFloor(g_pageFiles[rows]);
    auto t5 = Clock::now();
    if (!echoed || !paged) {
      state.SkipWithError(echoed ? "the page floor failed" : "the echo failed");
      break;
    }
    pagesSec += qzbench::Seconds(t4, t5);
    echoSec += qzbench::Seconds(t3, t4);
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  PQfinish(pq);
  benchmark::DoNotOptimize(bytes);
  const double adapterSec = cmp.FigureSeconds(), pqSec = cmp.FloorSeconds();
  if (state.iterations() == 0 || adapterSec <= 0 || pqSec <= 0) return;
  const double n = static_cast<double>(state.iterations());
  const double floor = (pqSec + echoSec + pagesSec) / pqSec;
  char note[48];
  std::snprintf(note, sizeof note, "floor with the hop %.2f", floor);
  const std::string mode = bFifo ? "/fifo" : "/socket";
  cmp.Finish(work.name + mode + (work.bManyRows ? "/rows:" + std::to_string(rows) : ""), 0,
             qzbench::Comparison::kNone, note);
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["floor"] = floor;
  state.counters["echo_us"] = echoSec / n * 1e6;
  state.counters["pages_us"] = pagesSec / n * 1e6;
  state.counters["libpq_per_s"] = n * static_cast<double>(rows) / pqSec;
  std::string key = work.name;
  if (work.bManyRows) {
    key += '/';
    key += std::to_string(rows);
  }
  g_perOp[key][bFifo] = PerOp{adapterSec / n, pqSec / n, echoSec / n, pagesSec / n};
}

void Register(const Work& work, bool bFifo) {
  auto* b = benchmark::RegisterBenchmark(
      (std::string(work.name) + (bFifo ? "/fifo" : "/socket")).c_str(),
      [&work, bFifo](benchmark::State& state) { RunWork(state, work, bFifo); });
  b->UseManualTime()->Unit(benchmark::kMicrosecond);
  if (work.bManyRows) b->Arg(100)->Arg(10000)->ArgName("rows");
}

bool SetUpTable(std::string* why) {
  PGconn* pq = PqConnect();
  std::string schema = "qzt_abench_" + std::to_string(static_cast<long>(getpid()));
  g_table = schema + ".sample";
  std::string adminWhy;
  if (!qzbench::PgCreateSchema(schema, &adminWhy)) {
    *why = adminWhy;
    PQfinish(pq);
    return false;
  }
  bool ok = PQstatus(pq) == CONNECTION_OK &&
            PqOk(PQexec(pq, ("create table " + g_table +
                             " (k varchar(12) primary key, id integer, n integer, memo varchar(40))")
                                .c_str())) &&
            PqOk(PQexec(pq, ("insert into " + g_table +
                             " select 'k' || g, g, 0, 'memo of row ' || g from generate_series(1, " +
                             std::to_string(kTableRows) + ") g")
                                .c_str())) &&
            PqOk(PQexec(pq, ("analyze " + g_table).c_str()));
  if (!ok) *why = "cannot create the bench table: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

void DropTable() {
  PGconn* pq = PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) {
    std::string schema = g_table.substr(0, g_table.find('.'));
    PQclear(PQexec(pq, ("drop schema if exists " + schema + " cascade").c_str()));
  }
  PQfinish(pq);
}

void PrintModes() {
  if (g_perOp.empty()) return;
  std::printf("\n%-22s %-7s %12s %12s %8s %10s %10s %8s\n", "operation", "mode", "adapter us", "libpq us", "ratio",
              "echo us", "pages us", "floor");
  for (const auto& [name, modes] : g_perOp) {
    for (const auto& [bFifo, op] : modes) {
      std::printf("%-22s %-7s %12.1f %12.1f %8.3f %10.1f %10.1f %8.3f\n", name.c_str(), bFifo ? "fifo" : "socket",
                  op.adapter * 1e6, op.libpq * 1e6, op.adapter / op.libpq, op.echo * 1e6, op.pages * 1e6,
                  (op.libpq + op.echo + op.pages) / op.libpq);
    }
  }
  std::printf("\n%-22s %12s %12s %12s\n", "adapter per op", "fifo us", "socket us", "fifo/socket");
  for (const auto& [name, modes] : g_perOp) {
    auto f = modes.find(true), s = modes.find(false);
    if (f == modes.end() || s == modes.end()) continue;
    std::printf("%-22s %12.1f %12.1f %12.3f\n", name.c_str(), f->second.adapter * 1e6, s->second.adapter * 1e6,
                f->second.adapter / s->second.adapter);
  }
}

// The row length of the bench table on the channel, from one select.
bool LearnRowLength(std::string* why) {
  std::string err;
  if (!UseMode(true, &err)) {
    *why = err;
    return false;
  }
  CDConnection c;
  CDRecordSet* raw = nullptr;
  ULONG unused = 0;
  if (c.OpenSession(nullptr) != 0 || c.Execute(OneAdapter().c_str(), "k1", &unused, &raw) != 0 || raw == nullptr) {
    *why = "the first select failed";
    return false;
  }
  std::unique_ptr<CDRecordSet> rs(raw);
  g_rowLength = rs->GetResultHandle()->ulTotalFieldLen;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  if (qzbench::HaveEnvironment(&g_skip) && (!SetUpTable(&g_skip) || !LearnRowLength(&g_skip))) {
    qzbench::Complain(g_skip);
  }
  // Grouped by mode so that the adapter is restarted only once.
  for (bool bFifo : {true, false}) {
    for (const Work* w : {&kUpdate, &kSelectOne, &kSelectRows}) Register(*w, bFifo);
  }
  benchmark::RunSpecifiedBenchmarks();
  launcher.Stop();
  if (g_skip.empty()) DropTable();
  PrintModes();
  qzbench::ReportResults();
  benchmark::Shutdown();
  return 0;
}
