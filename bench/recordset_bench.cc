// Rows per second read into a record set and written back through a real
// qzoraexe daemon (a select into a paged record set, one value of every row
// changed through its field, then one write-back batch of bound update
// statements in one transaction) beside a plain libpq loop doing the same to
// the same rows (a select, then the updates in one transaction), on the
// PostgreSQL cluster named by QZ_TEST_PGDSN. The adapter program is taken
// from QZ_BIN_DIR (scripts/bench.sh sets it). Rates are per wall-clock
// second: most of the work happens in the adapter and the database.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/support/login_data.h"

namespace {

const char* Dsn() {
  const char* dsn = std::getenv("QZ_TEST_PGDSN");
  return dsn && *dsn ? dsn : nullptr;
}

std::string Schema() { return "qzt_bench_" + std::to_string(static_cast<long>(getpid())); }

// The adapter daemon with its own program directory, started once.
class Adapter {
 public:
  bool Start(std::string* why) {
    const char* bin = std::getenv("QZ_BIN_DIR");
    if (!Dsn() || !bin) {
      *why = "QZ_TEST_PGDSN and QZ_BIN_DIR must be set";
      return false;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char tmpl[] = "/tmp/qzbench.XXXXXX";
    dir_ = mkdtemp(tmpl);
    mkdir((dir_ + "/dat").c_str(), 0700);
    std::ofstream(dir_ + "/dat/qzorafunc.dat") << "#define $$QZ_AS_INT \"AS NUMERIC\"\n";
    std::uint32_t port = FreePort();
    std::ofstream(dir_ + "/server.ini")
        << "[SERVER]\nHOME=" << dir_ << "/home\nTEMP=" << dir_ << "/tmp\n"
        << "[system]\nNUM_DB_CONNECTION=2\nNUM_THREAD_CONNECTION=4\n"
        << "TOTAL_MAX_COUNT_PER_ROWSET=100000\nHARD_LIMIT_PER_ROWSET_FOR_ALL=1000000\n"
        << "[DBIPC]\nUseSocket=TRUE\npublicpipe=" << port << "\n";
    setenv("CORVANE", dir_.c_str(), 1);
    setenv("CORVANEDIR", dir_.c_str(), 1);
    DBLOGINDATA entry;
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.szConnStr, sizeof entry.szConnStr, "%s", Dsn());
    std::snprintf(entry.szPipeName, sizeof entry.szPipeName, "%s", "publicpipe");
    if (WriteLoginDataList(&entry, 1) != 0) {
      *why = "login data cannot be written";
      return false;
    }
    std::string exe = std::string(bin) + "/qzoraexe";
    pid_t pid = fork();
    if (pid == 0) {
      int log = open((dir_ + "/adapter.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      execl(exe.c_str(), exe.c_str(), "-c", "2", "-d", "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    SetDefaultDBConnectionType(false, 1, port);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    CDConnection probe;
    while (probe.TestSession(nullptr) != 0) {
      if (std::chrono::steady_clock::now() > end) {
        *why = "qzoraexe did not answer";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  ~Adapter() {
    for (int round = 0; round < 100; ++round) {
      std::vector<pid_t> pids = Descendants();
      if (pids.empty()) break;
      for (pid_t p : pids) kill(p, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

 private:
  static std::uint32_t FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
  }
  // Processes below this one (the detached daemons come back to it).
  static std::vector<pid_t> Descendants() {
    std::map<pid_t, pid_t> parent;
    if (DIR* d = opendir("/proc")) {
      while (dirent* e = readdir(d)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(f, line);
        std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (state != 'Z') parent[pid] = ppid;
      }
      closedir(d);
    }
    std::vector<pid_t> out, frontier = {getpid()};
    while (!frontier.empty()) {
      std::vector<pid_t> next;
      for (auto& [pid, ppid] : parent) {
        for (pid_t p : frontier) {
          if (ppid == p) next.push_back(pid);
        }
      }
      out.insert(out.end(), next.begin(), next.end());
      frontier = next;
    }
    return out;
  }

  std::string dir_;
};

std::string g_skip;

bool Exec(CDConnection& c, const std::string& sql) {
  ULONG n = 0;
  return c.Execute(sql.c_str(), &n, nullptr) == 0;
}

// n rows in the bench table, memo "m<i>".
bool Fill(CDConnection& c, std::int64_t n) {
  return Exec(c, "truncate table sample") &&
         Exec(c, "insert into sample select 'k' || g, g, 'm' || g from generate_series(1, " +
                     std::to_string(n) + ") g");
}

void BM_RecordSetReadAndWriteBack(benchmark::State& state) {
  if (!g_skip.empty()) {
    state.SkipWithError(g_skip.c_str());
    return;
  }
  CDConnection c;
  if (c.OpenSession(nullptr) != 0 || !Exec(c, "set search_path to " + Schema() + ", public")) {
    state.SkipWithError("cannot mount");
    return;
  }
  const std::int64_t n = state.range(0);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Fill(c, n)) {
      state.SkipWithError("cannot fill the table");
      return;
    }
    std::string memo("w");
    memo += std::to_string(++round);
    state.ResumeTiming();

    CDRecordSet* raw = nullptr;
    if (c.Execute("select field1, field2, memo from sample", static_cast<ULONG*>(nullptr), &raw) != 0 ||
        raw == nullptr) {
      state.SkipWithError("select failed");
      return;
    }
    std::unique_ptr<CDRecordSet> rs(raw);
    CDField* f = rs->GetFields()->GetItem("memo");
    for (std::uint32_t rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
      f->PutValue(memo.c_str(), 1);
    }
    unsigned long affected = 0;
    if (rs->UpdateBatch(qgAffectAll, "sample", &affected, 1) != 0 ||
        affected != static_cast<unsigned long>(n)) {
      state.SkipWithError("write-back failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_LibpqReadAndWriteBack(benchmark::State& state) {
  if (!g_skip.empty()) {
    state.SkipWithError(g_skip.c_str());
    return;
  }
  CDConnection filler;
  if (filler.OpenSession(nullptr) != 0 ||
      !Exec(filler, "set search_path to " + Schema() + ", public")) {
    state.SkipWithError("cannot mount");
    return;
  }
  PGconn* conn = PQconnectdb(Dsn());
  if (PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    state.SkipWithError("cannot connect");
    return;
  }
  const std::string table = Schema() + ".sample";
  const std::int64_t n = state.range(0);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Fill(filler, n)) {
      state.SkipWithError("cannot fill the table");
      break;
    }
    std::string memo("w");
    memo += std::to_string(++round);
    state.ResumeTiming();

    PGresult* res = PQexec(conn, ("select field1, field2, memo from " + table).c_str());
    std::vector<std::string> keys;
    for (int r = 0; r < PQntuples(res); ++r) keys.emplace_back(PQgetvalue(res, r, 0));
    PQclear(res);
    PQclear(PQexec(conn, "begin"));
    const std::string update = "update " + table + " set memo = $1 where field1 = $2";
    for (const std::string& k : keys) {
      const char* values[2] = {memo.c_str(), k.c_str()};
      PQclear(PQexecParams(conn, update.c_str(), 2, nullptr, values, nullptr, nullptr, 0));
    }
    PQclear(PQexec(conn, "commit"));
  }
  PQfinish(conn);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_RecordSetReadAndWriteBack)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpqReadAndWriteBack)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Adapter adapter;
  if (!adapter.Start(&g_skip)) {
    std::fprintf(stderr, "recordset_bench: %s\n", g_skip.c_str());
  } else {
    CDConnection c;
    if (c.OpenSession(nullptr) != 0 || !Exec(c, "drop schema if exists " + Schema() + " cascade") ||
        !Exec(c, "create schema " + Schema()) ||
        !Exec(c, "create table " + Schema() +
                     ".sample (field1 varchar(10) primary key, field2 integer, memo varchar(40))")) {
      g_skip = "cannot create the bench table";
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  if (g_skip.empty()) {
    CDConnection c;
    if (c.OpenSession(nullptr) == 0) Exec(c, "drop schema if exists " + Schema() + " cascade");
  }
  benchmark::Shutdown();
  return 0;
}
