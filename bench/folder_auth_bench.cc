// The authorities of many folders 55228 of a real qzserd with the real
// adapter on PostgreSQL (QZ_TEST_PGDSN, programs from QZ_BIN_DIR), over TCP
// through the client library (SAGetMultipleUserAuthInFolder): 1,000
// requested folders among 20,000 of which a third carry the member's grant,
// beside the same rows (the folders with the member's grant) read over libpq
// in the same run; ratio = 55228 time / libpq time. The folder list and the
// member's entries are looked up by key, so the ratio stays near that of a
// plain read of the rows.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adapter_launch.h"
#include "client/qzsa.h"

namespace {

constexpr const char* kServerID = "QZBFAU0001";
constexpr const char* kMember = "QZBFAM0001";
constexpr const char* kKey = "QZBFAKEY0001";
constexpr long kFolders = 20000;
constexpr long kRequested = 1000;
constexpr long kBase = 9300000;

qzbench::AdapterLauncher g_adapter;
std::uint16_t g_port = 0;
std::string g_skip;

bool Run(PGconn* pq, const std::string& sql) {
  std::string why;
  if (qzbench::PqExec(pq, sql, &why)) return true;
  qzbench::Complain(why);
  return false;
}

void DropRows(PGconn* pq) {
  const std::string s = std::string("'") + kServerID + "'";
  for (const char* t : {"fldrlist", "fldrmemberlist", "fldrmanagerlist"}) {
    Run(pq, std::string("delete from ") + t + " where svrid = " + s);
  }
  Run(pq, std::string("delete from usrsession where memberid = '") + kMember + "'");
  Run(pq, std::string("delete from member where memberid = '") + kMember + "'");
}

// The member with a session and a tree of 20,000 folders (ten children per
// folder) whose every third folder the member may view.
bool SeedRows() {
  PGconn* pq = qzbench::PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    return false;
  }
  DropRows(pq);
  const std::string s = std::string("'") + kServerID + "'", base = std::to_string(kBase);
  const bool ok =
      Run(pq, std::string("insert into member (memberid, name, type, state, svrid, loginid) values ('") + kMember +
                  "', 'Bench', 'U', 'N', " + s + ", 'qzbfa_m')") &&
      Run(pq, std::string("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) "
                          "values ('") +
                  kMember + "', 'DESKTOP', '" + kKey + "', '127.0.0.1', 1, '2024/05/01 10:00:00')") &&
      Run(pq, "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) select " + s + ", " +
                  base + " + g, 'D', 'N', case when g = 0 then 0 else " + base + " + (g - 1) / 10 end, 'f' || g, 0 "
                  "from generate_series(0, " + std::to_string(kFolders - 1) + ") g") &&
      Run(pq, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) select " + s + ", " + base +
                  " + g, '" + kMember + "', 'U', 1 from generate_series(0, " + std::to_string(kFolders - 1) +
                  ") g where g % 3 = 2");
  PQfinish(pq);
  return ok;
}

// The rows the command works from, read over libpq: every folder of the
// server with the member's grant.
bool PqRows(PGconn* pq) {
  const std::string sql =
      std::string("select f.svrid, f.fldrid, f.parentfldrid, coalesce(m.auth, 0) from fldrlist f left join "
                  "fldrmemberlist m on m.svrid = f.svrid and m.fldrid = f.fldrid and m.memberid = '") +
      kMember + "' where f.svrid = '" + kServerID + "'";
  PGresult* res = PQexec(pq, sql.c_str());
  const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == kFolders;
  PQclear(res);
  return ok;
}

void BM_MultipleAuthorities(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  // Every twentieth folder, spread over the tree.
  std::vector<VY_MIXED_ID> folders(static_cast<std::size_t>(kRequested));
  for (long i = 0; i < kRequested; ++i) {
    VY_MIXED_ID& f = folders[static_cast<std::size_t>(i)];
    std::memset(&f, 0, sizeof f);
    std::memcpy(f.szID, kServerID, 10);
    f.ulID = static_cast<std::uint32_t>(kBase + i * (kFolders / kRequested));
  }
  PGconn* pq = qzbench::PqConnect();
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    char file[SA_PATH_SIZE] = "";
    const auto t0 = qzbench::Clock::now();
    const std::uint32_t rc = SAGetMultipleUserAuthInFolder("127.0.0.1", g_port, kKey, kMember, kServerID,
                                                           folders.data(), static_cast<unsigned long>(kRequested), file);
    const auto t1 = qzbench::Clock::now();
    if (file[0] != '\0') ::unlink(file);
    const bool floorOk = PqRows(pq);
    const auto t2 = qzbench::Clock::now();
    if (rc != 0 || !floorOk) {
      state.SkipWithError(rc != 0 ? ("55228 failed with " + std::to_string(rc)).c_str() : "the libpq floor failed");
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
  }
  PQfinish(pq);
  cmp.Finish("55228/1000 of 20000", 0, qzbench::Comparison::kNone, "55228 over TCP / libpq rows of the folders");
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!g_adapter.Start(false, 8, &why) || !SeedRows() ||
      !qzbench::StartServerd(g_adapter.Dir(), kServerID, &g_port, &why)) {
    std::fprintf(stderr, "folder_auth_bench: %s\n", why.empty() ? "rows cannot be seeded" : why.c_str());
    return 1;
  }
  qzbench::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("folder_auth_55228", BM_MultipleAuthorities)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qzbench::ReportResults();
  PGconn* pq = qzbench::PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) DropRows(pq);
  PQfinish(pq);
  g_adapter.Stop();
  return 0;
}
