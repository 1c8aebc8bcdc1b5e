// The folder read 55880 of a real qzserd with the real adapter on
// PostgreSQL (QZ_TEST_PGDSN, programs from QZ_BIN_DIR), over TCP through the
// client library (SAGetFolders, a RAW record-set file), for trees of 1,000
// and 10,000 folders of which a third are visible to the member, beside the
// same rows read over libpq (the folders of the tree with the member's own
// grant) and written as a RAW record-set file, in the same run; ratio =
// 55880 time / libpq time. The row "55880 per folder" compares the time per
// folder of the read at 10,000 folders with that at 1,000: near 1 when the
// read grows linearly with the folders.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapter_launch.h"
#include "client/qzsa.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_util.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/support/server_files.h"

namespace {

constexpr const char* kServerID = "QZBFRD0001";
constexpr const char* kMember = "QZBFRM0001";
constexpr const char* kKey = "QZBFRKEY0001";

qzbench::AdapterLauncher g_adapter;
std::uint16_t g_port = 0;
std::string g_skip;
// Seconds per folder of the 55880 read, by tree size.
double g_perFolder[2] = {0, 0};

bool Run(PGconn* pq, const std::string& sql) {
  std::string why;
  if (qzbench::PqExec(pq, sql, &why)) return true;
  qzbench::Complain(why);
  return false;
}

// The project of a tree of n folders: each size is a tree of its own.
int Project(long n) { return n == 1000 ? 901 : 902; }

void DropRows(PGconn* pq) {
  const std::string s = std::string("'") + kServerID + "'";
  for (const char* t : {"fldrlist", "fldrmemberlist", "fldrmanagerlist"}) {
    Run(pq, std::string("delete from ") + t + " where svrid = " + s);
  }
  Run(pq, std::string("delete from usrsession where memberid = '") + kMember + "'");
  Run(pq, std::string("delete from member where memberid = '") + kMember + "'");
}

// The member with a session, and per size a tree of n folders (ten
// children per folder) whose every third folder the member may view.
bool SeedRows() {
  PGconn* pq = qzbench::PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    return false;
  }
  DropRows(pq);
  const std::string s = std::string("'") + kServerID + "'";
  bool ok = Run(pq, std::string("insert into member (memberid, name, type, state, svrid, loginid) values ('") +
                        kMember + "', 'Bench', 'U', 'N', " + s + ", 'qzbfr_m')") &&
            Run(pq, std::string("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, "
                                "logindtime) values ('") +
                        kMember + "', 'DESKTOP', '" + kKey + "', '127.0.0.1', 1, '2024/05/01 10:00:00')");
  for (long n : {1000L, 10000L}) {
    const std::string p = std::to_string(Project(n)), base = std::to_string(Project(n) * 100000L);
    ok = ok &&
         Run(pq, "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) select " + s +
                     ", " + base + " + g, 'D', 'N', case when g = 0 then 0 else " + base +
                     " + (g - 1) / 10 end, 'f' || g, " + p + " from generate_series(0, " + std::to_string(n - 1) +
                     ") g") &&
         Run(pq, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) select " + s + ", " + base +
                     " + g, '" + kMember + "', 'U', 1 from generate_series(0, " + std::to_string(n - 1) +
                     ") g where g % 3 = 2");
  }
  PQfinish(pq);
  return ok;
}

bool StartServer(std::string* why) { return qzbench::StartServerd(g_adapter.Dir(), kServerID, &g_port, why); }

// The floor's record set: the columns it reads, as the folder reader's
// result names them.
const std::vector<FIELDINFO> kCols = {
    MakeFieldInfo("svrid", DBFT_VARCHAR, 10, 0, false),  MakeFieldInfo("fldrid", DBFT_INTEGER, 4, 0, false),
    MakeFieldInfo("type", DBFT_VARCHAR, 1, 0, true),     MakeFieldInfo("parentfldrid", DBFT_INTEGER, 4, 0, true),
    MakeFieldInfo("name", DBFT_VARCHAR, 100, 0, true),   MakeFieldInfo("auth", DBFT_INTEGER, 4, 0, true),
    MakeFieldInfo("prjid", DBFT_INTEGER, 4, 0, true),
};

// The tree's folders with the member's grant over libpq, written as a RAW
// record-set file; false when a step failed.
bool PqRowsToFile(PGconn* pq, long n) {
  const std::string p = std::to_string(Project(n));
  const std::string sql =
      std::string("select f.svrid, f.fldrid, f.type, f.parentfldrid, f.name, coalesce(m.auth, 0), f.prjid from "
                  "fldrlist f left join fldrmemberlist m on m.svrid = f.svrid and m.fldrid = f.fldrid and "
                  "m.memberid = '") +
      kMember + "' where f.svrid = '" + kServerID + "' and f.type = 'D' and f.prjid = " + p +
      " order by f.fldrid";
  PGresult* res = PQexec(pq, sql.c_str());
  if (PQresultStatus(res) != PGRES_TUPLES_OK) {
    PQclear(res);
    return false;
  }
  auto empty = MakeEmptyResult(kCols);
  empty->ulPageSize = 200;
  char base[QZ_TEMP_NAME_SIZE] = {0};
  CDUtil::MakeTempFileName(base, kPageFilePrefix);
  lstrncpy(empty->szFileName, base, sizeof empty->szFileName);
  CDRecordSet rs(nullptr, empty.release());
  bool ok = true;
  const int rows = PQntuples(res), cols = PQnfields(res);
  for (int i = 0; ok && i < rows; ++i) {
    ok = rs.AddNew() == 0;
    for (int c = 0; ok && c < cols; ++c) {
      ok = rs.GetFields()->GetItemByIndex(static_cast<unsigned long>(c))->PutValue(PQgetvalue(res, i, c), 0) == 0;
    }
    rs.CleanCurrentStatus();
  }
  PQclear(res);
  char file[QZ_TEMP_NAME_SIZE] = "";
  ok = ok && rs.Save(file) == 0;
  if (file[0] != '\0') ::unlink(file);
  return ok;
}

void BM_FolderRead(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  const long n = state.range(0);
  const std::string filter = "<FILTER RECORD=\"QZFolders\">" +
                             qzbench::FilterKey("FOLDERTYPE", "E", "PROCESSDEFINITION") +
                             qzbench::FilterKey("SERVERID", "E", kServerID) +
                             qzbench::FilterKey("PROJECTID", "E", std::to_string(Project(n))) + "</FILTER>";
  PGconn* pq = qzbench::PqConnect();
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    char file[SA_PATH_SIZE] = "";
    const auto t0 = qzbench::Clock::now();
    const std::uint32_t rc =
        SAGetFolders("127.0.0.1", g_port, kKey, kMember, 1, 1, filter.c_str(), 'R', "QZFolders", file);
    const auto t1 = qzbench::Clock::now();
    if (file[0] != '\0') ::unlink(file);
    const bool floorOk = PqRowsToFile(pq, n);
    const auto t2 = qzbench::Clock::now();
    if (rc != 0 || !floorOk) {
      state.SkipWithError(rc != 0 ? ("55880 failed with " + std::to_string(rc)).c_str() : "the libpq floor failed");
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
  }
  PQfinish(pq);
  if (cmp.Finish("55880/" + std::to_string(n), 0, qzbench::Comparison::kNone,
                 "55880 over TCP / libpq rows written as a record-set file")) {
    g_perFolder[n == 1000 ? 0 : 1] = cmp.FigureSeconds() / static_cast<double>(state.iterations()) /
                                     static_cast<double>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!g_adapter.Start(false, 8, &why) || !SeedRows() || !StartServer(&why)) {
    std::fprintf(stderr, "folder_read_bench: %s\n", why.empty() ? "rows cannot be seeded" : why.c_str());
    return 1;
  }
  qzbench::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("folder_read_55880", BM_FolderRead)
      ->Arg(1000)
      ->Arg(10000)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_perFolder[0] > 0 && g_perFolder[1] > 0) {
    qzbench::Record({"55880 per folder 10000/1000", g_perFolder[1] * 1e6, g_perFolder[0] * 1e6,
                     g_perFolder[1] / g_perFolder[0], 0, "us", "time per folder at 10,000 / at 1,000"});
  }
  qzbench::ReportResults();
  PGconn* pq = qzbench::PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) DropRows(pq);
  PQfinish(pq);
  g_adapter.Stop();
  return 0;
}
