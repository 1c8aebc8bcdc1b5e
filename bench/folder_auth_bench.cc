// The authorities of many folders 55228 of a real qzserd with the real
// adapter on PostgreSQL (QZ_TEST_PGDSN, programs from QZ_BIN_DIR), over TCP
// through the client library (SAGetMultipleUserAuthInFolder): trees of
// 100, 1,000, 10,000, 20,000 and 100,000 folders of which a third carry the
// member's grant, every twentieth folder requested, beside the same rows
// (the folders with the member's grant) read over libpq in the same run;
// ratio = 55228 time / libpq time, us_per_member the command's time per
// folder of the tree, and its growth from 1,000 to 100,000 folders. The
// folder list and the member's entries are looked up by key, so the ratio
// stays near that of a plain read of the rows. Each tree has a member of
// its own, so that no member's kept authorities outlive its tree.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "adapter_launch.h"
#include "client/qzsa.h"

namespace {

constexpr const char* kServerID = "QZBFAU0001";
constexpr long kBase = 9300000;
constexpr long kSizes[] = {100, 1000, 10000, 20000, 100000};

// The member and session key of the tree of `folders` folders.
std::string MemberOf(long folders) {
  std::size_t i = 0;
  while (i + 1 < std::size(kSizes) && kSizes[i] != folders) ++i;
  return "QZBFAM000" + std::to_string(i);
}
std::string KeyOf(long folders) { return "QZBFAKEY" + std::to_string(folders); }
long g_loaded = 0;  // the folders of the tree in the tables
std::map<long, double> g_perFolder;  // seconds per folder of the tree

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
  Run(pq, "delete from usrsession where memberid like 'QZBFAM%'");
  Run(pq, "delete from member where memberid like 'QZBFAM%'");
  g_loaded = 0;
}

// The member with a session and a tree of `folders` folders (ten children
// per folder) whose every third folder the member may view.
bool SeedRows(long folders) {
  if (g_loaded == folders) return true;
  PGconn* pq = qzbench::PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    return false;
  }
  DropRows(pq);
  const std::string s = std::string("'") + kServerID + "'", base = std::to_string(kBase);
  const std::string member = MemberOf(folders), last = std::to_string(folders - 1);
  const bool ok =
      Run(pq, "insert into member (memberid, name, type, state, svrid, loginid) values ('" + member +
                  "', 'Bench', 'U', 'N', " + s + ", 'qzbfa_" + member + "')") &&
      Run(pq, "insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) values ('" +
                  member + "', 'DESKTOP', '" + KeyOf(folders) + "', '127.0.0.1', 1, '2024/05/01 10:00:00')") &&
      Run(pq, "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) select " + s + ", " +
                  base + " + g, 'D', 'N', case when g = 0 then 0 else " + base + " + (g - 1) / 10 end, 'f' || g, 0 "
                  "from generate_series(0, " + last + ") g") &&
      Run(pq, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) select " + s + ", " + base +
                  " + g, '" + member + "', 'U', 1 from generate_series(0, " + last + ") g where g % 3 = 2") &&
      Run(pq, "analyze fldrlist") && Run(pq, "analyze fldrmemberlist");
  PQfinish(pq);
  if (ok) g_loaded = folders;
  return ok;
}

// The rows the command works from, read over libpq: every folder of the
// server with the member's grant.
bool PqRows(PGconn* pq, long folders) {
  const std::string sql =
      std::string("select f.svrid, f.fldrid, f.parentfldrid, coalesce(m.auth, 0) from fldrlist f left join "
                  "fldrmemberlist m on m.svrid = f.svrid and m.fldrid = f.fldrid and m.memberid = '") +
      MemberOf(folders) + "' where f.svrid = '" + kServerID + "'";
  PGresult* res = PQexec(pq, sql.c_str());
  const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == folders;
  PQclear(res);
  return ok;
}

void BM_MultipleAuthorities(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  const long kFolders = static_cast<long>(state.range(0));
  const long kRequested = kFolders / 20;
  if (!SeedRows(kFolders)) {
    state.SkipWithError("rows cannot be seeded");
    return;
  }
  const std::string member = MemberOf(kFolders), key = KeyOf(kFolders);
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
    const std::uint32_t rc =
        SAGetMultipleUserAuthInFolder("127.0.0.1", g_port, key.c_str(), member.c_str(), kServerID, folders.data(),
                                      static_cast<unsigned long>(kRequested), file);
    const auto t1 = qzbench::Clock::now();
    if (file[0] != '\0') ::unlink(file);
    const bool floorOk = PqRows(pq, kFolders);
    const auto t2 = qzbench::Clock::now();
    if (rc != 0 || !floorOk) {
      state.SkipWithError(rc != 0 ? ("55228 failed with " + std::to_string(rc)).c_str() : "the libpq floor failed");
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
  }
  PQfinish(pq);
  if (state.iterations() > 0 && cmp.FigureSeconds() > 0) {
    const double perFolder = cmp.FigureSeconds() / static_cast<double>(state.iterations()) / kFolders;
    state.counters["us_per_member"] = perFolder * 1e6;
    g_perFolder[kFolders] = perFolder;
  }
  cmp.Finish("55228/" + std::to_string(kRequested) + " of " + std::to_string(kFolders), 2.0,
             qzbench::Comparison::kNone, "55228 over TCP / libpq rows of the folders");
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!g_adapter.Start(false, 8, &why) || !SeedRows(kSizes[0]) ||
      !qzbench::StartServerd(g_adapter.Dir(), kServerID, &g_port, &why)) {
    std::fprintf(stderr, "folder_auth_bench: %s\n", why.empty() ? "rows cannot be seeded" : why.c_str());
    return 1;
  }
  qzbench::Initialize(&argc, argv);
  auto* b = benchmark::RegisterBenchmark("folder_auth_55228", BM_MultipleAuthorities);
  for (long size : kSizes) b->Arg(size);
  b->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_perFolder.count(1000) != 0 && g_perFolder.count(100000) != 0 && g_perFolder[1000] > 0) {
    qzbench::Record({"55228 per folder 100000/1000", g_perFolder[100000] * 1e6, g_perFolder[1000] * 1e6,
                     g_perFolder[100000] / g_perFolder[1000], 1.3, "us", "time per folder at 100,000 / at 1,000"});
  }
  qzbench::ReportResults();
  PGconn* pq = qzbench::PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) DropRows(pq);
  PQfinish(pq);
  g_adapter.Stop();
  return 0;
}
