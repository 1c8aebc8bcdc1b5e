// The DB-procedure service's executors beside their floors, in one run:
// a catalogue query by id saved as its result file (the work of 60752)
// beside the same statement run through CDConnection and saved; a page of a
// paged result found by its handle (the work of 60714) beside reading the
// same page file directly. The real qzoraexe serves the PostgreSQL cluster
// named by QZ_TEST_PGDSN; this process never loads a session table, so the
// session check passes and what is measured is the service's own work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "adapter_launch.h"
#include "common/runtime/qzmemory.h"
#include "server/coreservice/dbproc_exec.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/support/page_info.h"
#include "server/support/server_files.h"

namespace {

// Empty as long as the setup has succeeded. main and MakePages store the reason for a failure
// here, each benchmark then skips with that text, and the cleanup at the end of main runs only
// while it is still empty.
std::string g_skip;
// The base path of the paged result, set once by MakePages before the benchmarks run. Page n lies
// in the file named by this path plus "." and n.
std::string g_pageHandle;
constexpr const char* kDept = "QZBDPD0001";

bool Exec(CDConnection& c, const std::string& sql) {
  ULONG n = 0;
  CDRecordSet* rs = nullptr;
  // The record set is deleted whether or not the statement succeeded; it stays null when none came
  // back, and deleting null does nothing.
  std::uint32_t rc = c.Execute(sql.c_str(), &n, &rs);
  delete rs;
  return rc == 0;
}

void BM_ServiceQueryById(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  char key[] = "";
  for (auto _ : state) {
    ULONG kind = 0, affected = 0;
    char file[QZ_TEMP_NAME_SIZE] = "";
    std::uint32_t rc = DBProcSvrGeneral("", "QZBSVR0001", key, "QZBM000001", "127.0.0.1", 1093, kDept, false,
                                        kRSTypeRaw, "", "", 0, &kind, &affected, file);
    // An empty file name counts as a failure too, since the floor's figure includes saving a
    // result file.
    if (rc != 0 || file[0] == '\0') {
      state.SkipWithError("the query failed");
      return;
    }
    ::unlink(file);
  }
}

void BM_ConnectionQuerySaved(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  const std::string sql = "select deptid, name, parentdeptid, managerid, deptcode from dept where deptid = %s";
  for (auto _ : state) {
    // The connection is opened inside the loop, so the floor includes opening a session for each
    // query.
    CDConnection c;
    ULONG n = 0;
    CDRecordSet* raw = nullptr;
    if (c.OpenSession(nullptr) != 0 || c.Execute(sql.c_str(), kDept, &n, &raw) != 0 || raw == nullptr) {
      delete raw;
      state.SkipWithError("the statement failed");
      return;
    }
    // Declared after the connection, so the record set is destroyed first, also on the early
    // return when the save fails.
    std::unique_ptr<CDRecordSet> rs(raw);
    char file[QZ_TEMP_NAME_SIZE] = "";
    if (rs->Save(file) != 0) {
      state.SkipWithError("the save failed");
      return;
    }
    ::unlink(file);
  }
}

void BM_ServicePageByHandle(benchmark::State& state) {
  if (!g_skip.empty() || g_pageHandle.empty()) {
    state.SkipWithError(g_skip.empty() ? "no paged result" : g_skip.c_str());
    return;
  }
  char key[] = "";
  ULONG page = 0;
  for (auto _ : state) {
    PAGINATIONINFO info;
    std::snprintf(info.szTmpFile, sizeof info.szTmpFile, "%s", g_pageHandle.c_str());
    // Pages cycle from 1 to 20: a counter of 0 gives page 1, 19 gives page 20 and 20 gives page 1
    // again. The 2000 rows fill all 20 pages, so 100 records are expected each time.
    info.ulRequestPageNo = page++ % 20 + 1;
    if (DBProcSvrGetPagination(key, "QZBM000001", "127.0.0.1", &info) != 0 || info.ulCurrentPageRecordCnt != 100) {
      state.SkipWithError("the page failed");
      return;
    }
  }
}

void BM_PageFileDirect(benchmark::State& state) {
  if (!g_skip.empty() || g_pageHandle.empty()) {
    state.SkipWithError(g_skip.empty() ? "no paged result" : g_skip.c_str());
    return;
  }
  ULONG page = 0;
  for (auto _ : state) {
    // The same cycle of pages as in BM_ServicePageByHandle, so both benchmarks read the same
    // files.
    const std::string path = g_pageHandle + "." + std::to_string(page++ % 20 + 1);
    CDRecordSet rs;
    if (rs.Open(path.c_str()) != 0 || rs.GetRecordCount() != 100) {
      state.SkipWithError("the page file failed");
      return;
    }
  }
}

// Wall-clock time is needed because much of the work happens in the daemon, which this process's
// CPU time would not show.
BENCHMARK(BM_ServiceQueryById)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ConnectionQuerySaved)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServicePageByHandle)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageFileDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A paged result of 2000 rows in pages of 100, written completely.
void MakePages() {
  PAGINATIONINFO info;
  const std::string sql = "select i as n, 'row ' || i as label from generate_series(1, 2000) i order by i";
  // The buffer has room for the terminating zero, which ulSqlStmtLen leaves out. It is freed right
  // after the call, before the result is checked, so the failure path releases it too.
  info.pszSqlStmt = static_cast<char*>(VyMalloc(static_cast<ULONG>(sql.size() + 1)));
  std::memcpy(info.pszSqlStmt, sql.c_str(), sql.size() + 1);
  info.ulSqlStmtLen = static_cast<ULONG>(sql.size());
  info.ulPageSize = 100;
  info.ulRecordSetType = kRSTypeRaw;
  char key[] = "";
  ULONG total = 0;
  std::uint32_t rc =
      DBProcSvrSetPagination(key, "QZBM000001", "127.0.0.1", 0, 0, false, false, false, 0, 'I', &info, &total);
  VyFree(info.pszSqlStmt);
  if (rc != 0) {
    g_skip = "the paged query failed";
    return;
  }
  g_pageHandle = info.szTmpFile;
  // The last page written: the writer has finished.
  PAGINATIONINFO last;
  std::snprintf(last.szTmpFile, sizeof last.szTmpFile, "%s", g_pageHandle.c_str());
  last.ulRequestPageNo = 20;
  last.ulTimeout = 60;
  // Waiting here keeps the page writing out of the timed loops, and BM_PageFileDirect opens the
  // files without any wait of its own.
  if (DBProcSvrGetPagination(key, "QZBM000001", "127.0.0.1", &last) != 0) g_skip = "the last page did not come";
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  qzbench::AdapterLauncher adapter;
  if (!adapter.Start(false, 4, &g_skip) || !qzbench::CopyShipped(adapter.Dir(), {"dat/qzquery.dat"}, &g_skip)) {
    qzbench::Complain(g_skip);
  } else {
    CDConnection c;
    // The delete comes first because the id is fixed: a row left by an earlier run would otherwise
    // still be there at the insert.
    if (c.OpenSession(nullptr) != 0 || !Exec(c, std::string("delete from member where memberid = '") + kDept + "'") ||
        !Exec(c, std::string("insert into member (memberid, name, type) values ('") + kDept + "', 'Bench desk', 'D')")) {
      g_skip = "cannot write the bench row";
    } else {
      MakePages();
    }
  }
  // Runs after a failed setup as well; each benchmark then reports the stored reason instead of a
  // figure.
  qzbench::RunBenchmarks();
  if (g_skip.empty()) {
    CDConnection c;
    if (c.OpenSession(nullptr) == 0) Exec(c, std::string("delete from member where memberid = '") + kDept + "'");
  }
  benchmark::Shutdown();
  return 0;
}
