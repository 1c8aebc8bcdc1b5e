// Rows per second read into a record set (a select over the DB channel from
// the adapter's statement handlers on a loopback socket, rows paged into
// page files, then every value of every row read through the fields) beside
// the same rows read with a plain libpq loop, on the PostgreSQL cluster
// named by QZ_TEST_PGDSN.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server/dbadapter/pgdb.h"
#include "server/dbadapter/rdb_exec.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/support/login_data.h"

namespace {

const char* Dsn() {
  const char* dsn = std::getenv("QZ_TEST_PGDSN");
  return dsn && *dsn ? dsn : nullptr;
}

constexpr const char* kQuery =
    "select g as id, ('name ' || g)::varchar(20) as name, timestamp '2024-01-01' + g * interval '1 second' as ts,"
    " (g / 7.0)::numeric(12,2) as r from generate_series(1, %s) g";

class Hooks : public RdbSessionHooks {
 public:
  explicit Hooks(qzdb::Session* s) : s_(s) {}
  std::uint32_t CheckError(qzdb::DbResult, bool) override { return s_->ErrorNumber() ? 20000u + s_->ErrorNumber() : 0u; }
  void SetError(std::uint32_t, std::string_view) override {}
  std::string ErrorText() override { return s_->ErrorText(); }
  std::uint32_t Recover() override { return 5780; }
  void ClearLastSql() override {}
  void SetLastSql(std::string_view, std::string_view) override {}

 private:
  qzdb::Session* s_;
};

bool ReadAll(int fd, void* b, std::uint32_t n) {
  char* p = static_cast<char*>(b);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::uint32_t>(r);
  }
  return true;
}

// One DB channel served on a loopback port by the adapter's handlers: mount,
// 85113 statements and unmount.
// The program directory of the process, made once (the runtime keeps the
// first one it sees) and removed when the program ends: the substitution
// file of the handlers and the login entry a client in socket mode looks up
// its channel names in.
class ProgramDir {
 public:
  static const std::string& Path() {
    static ProgramDir dir;
    return dir.path_;
  }

 private:
  ProgramDir() {
    char tmpl[] = "/tmp/qzbench.XXXXXX";
    path_ = mkdtemp(tmpl);
    mkdir((path_ + "/dat").c_str(), 0700);
    // One substitution entry is enough here.
    std::ofstream(path_ + "/dat/qzorafunc.dat") << "#define $$QZ_AS_INT \"AS NUMERIC\"\n";
    std::ofstream(path_ + "/server.ini") << "[SERVER]\nHOME=" << path_ << "\nTEMP=" << path_ << "/tmp\n";
    setenv("CORVANE", path_.c_str(), 1);
    DBLOGINDATA entry{};
    std::snprintf(entry.szConnStr, sizeof entry.szConnStr, "%s", Dsn() ? Dsn() : "");
    std::snprintf(entry.szPipeName, sizeof entry.szPipeName, "%s", "publicpipe");
    WriteLoginDataList(&entry, 1);
  }
  ~ProgramDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }

  std::string path_;
};

class LoopbackChannel {
 public:
  LoopbackChannel() {
    ProgramDir::Path();
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    listen(listen_, 1);
    SetDefaultDBConnectionType(false, 1, ntohs(a.sin_port));
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackChannel() {
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    thread_.join();
  }

 private:
  void Serve() {
    int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    qzdb::Session session;
    qzdb::ConnectParams p;
    p.connect = Dsn();
    char mount[21];
    if (session.Open(p) == qzdb::DbResult::kOk && ReadAll(fd, mount, 21)) {
      Hooks hooks(&session);
      std::string r = EncodeMountReply({0});
      (void)!write(fd, r.data(), r.size());
      char frame[9];
      while (ReadAll(fd, frame, 9) && ParseMessageCode(frame) == RDB_EXEC_WITH_PARAM) {
        RdbExecContext ctx;
        ctx.read = [fd](void* b, std::uint32_t n) { return ReadAll(fd, b, n) ? 0u : 1502u; };
        ctx.write = [fd](const void* d, std::uint32_t n) {
          return write(fd, d, n) == static_cast<ssize_t>(n) ? 0u : 1501u;
        };
        ctx.session = &session;
        ctx.hooks = &hooks;
        RDB_ExecuteDirectWithParam(ctx);
      }
      std::string ok = EncodeReturnBlock(0);
      (void)!write(fd, ok.data(), ok.size());
    }
    close(fd);
  }

  int listen_ = -1;
  std::thread thread_;
};

void BM_RecordSetRead(benchmark::State& state) {
  if (!Dsn()) {
    state.SkipWithError("QZ_TEST_PGDSN is not set");
    return;
  }
  LoopbackChannel channel;
  CDConnection c;
  if (c.OpenSession(nullptr) != 0) {
    state.SkipWithError("cannot mount");
    return;
  }
  const std::string n = std::to_string(state.range(0));
  std::uint32_t pages = 0;
  for (auto _ : state) {
    CDRecordSet* rs = nullptr;
    ULONG unused = 0;
    std::uint32_t rc = c.Execute(kQuery, n.c_str(), &unused, &rs);
    if (rc != 0 || rs == nullptr) {
      state.SkipWithError((std::string("select failed: ") + std::to_string(rc) + " " +
                           (c.GetErrorMsg() ? c.GetErrorMsg() : ""))
                              .c_str());
      break;
    }
    pages = rs->GetResultHandle()->ulTotalPageCnt;
    CDFields* f = rs->GetFields();
    std::size_t total = 0;
    for (rs->MoveFirst(); !rs->GetEOF(); rs->MoveNext()) {
      for (unsigned long i = 0; i < f->GetItemCount(); ++i) {
        const char* v = f->GetItemByIndex(i)->GetValue();
        total += v ? std::char_traits<char>::length(v) : 0;
      }
    }
    benchmark::DoNotOptimize(total);
    delete rs;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["pages"] = pages;
}

void BM_LibpqLoop(benchmark::State& state) {
  if (!Dsn()) {
    state.SkipWithError("QZ_TEST_PGDSN is not set");
    return;
  }
  PGconn* conn = PQconnectdb(Dsn());
  if (PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    state.SkipWithError("cannot connect");
    return;
  }
  std::string sql = kQuery;
  sql.replace(sql.find("%s"), 2, "$1");
  const std::string n = std::to_string(state.range(0));
  const char* values[1] = {n.c_str()};
  for (auto _ : state) {
    PGresult* res = PQexecParams(conn, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
    std::size_t total = 0;
    for (int r = 0; r < PQntuples(res); ++r) {
      for (int col = 0; col < PQnfields(res); ++col) {
        total += std::char_traits<char>::length(PQgetvalue(res, r, col));
      }
    }
    benchmark::DoNotOptimize(total);
    PQclear(res);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  PQfinish(conn);
}

BENCHMARK(BM_RecordSetRead)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpqLoop)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
