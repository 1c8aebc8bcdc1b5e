// Rows per second read into a record set (a select over the DB channel from
// the adapter's statement handler behind the scripted adapter on a loopback
// socket, rows paged into page files, then every value of every row read
// through the fields) beside the same rows read with a plain libpq loop, on
// the PostgreSQL cluster named by QZ_TEST_PGDSN. Every iteration does both,
// one after the other:
//   ratio        record-set time / libpq time for the same rows
//   libpq_per_s  rows per second of the libpq loop
// The benchmark's own time is the record set's (manual time).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "harness.h"
#include "common/runtime/qzerror.h"
#include "server/dbadapter/oraerror.h"
#include "server/dbadapter/pgdb.h"
#include "server/dbadapter/rdb_exec.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/support/login_data.h"
#include "support/scripted_adapter.h"

namespace {

constexpr const char* kQuery =
    "select g as id, ('name ' || g)::varchar(20) as name, timestamp '2024-01-01' + g * interval '1 second' as ts,"
    " (g / 7.0)::numeric(12,2) as r from generate_series(1, %s) g";

class Hooks : public RdbSessionHooks {
 public:
  explicit Hooks(qzdb::Session* s) : s_(s) {}
  std::uint32_t CheckError(qzdb::DbResult, bool) override {
    return s_->ErrorNumber() ? QZ_DB_BASE_ERROR_VALUE + s_->ErrorNumber() : 0u;
  }
  void SetError(std::uint32_t, std::string_view) override {}
  std::string ErrorText() override { return s_->ErrorText(); }
  std::uint32_t Recover() override { return QZ_DB_END_OF_FILE; }
  void ClearLastSql() override {}
  void SetLastSql(std::string_view, std::string_view) override {}

 private:
  qzdb::Session* s_;
};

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
    std::snprintf(entry.szConnStr, sizeof entry.szConnStr, "%s", qzbench::PgDsn() ? qzbench::PgDsn() : "");
    std::snprintf(entry.szPipeName, sizeof entry.szPipeName, "%s", "publicpipe");
    WriteLoginDataList(&entry, 1);
  }
  ~ProgramDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }

  std::string path_;
};

// One DB channel served in this process by the scripted adapter on a
// loopback port, its 85113 statements run by the adapter's own statement
// handler on a database session.
class LoopbackChannel {
 public:
  LoopbackChannel() {
    ProgramDir::Path();
    qzdb::ConnectParams p;
    p.connect = qzbench::PgDsn();
    open_ = session_.Open(p) == qzdb::DbResult::kOk;
    adapter_.SetHandler([this](const qztest::AdapterMessage& m, const qztest::AdapterWriteFn& write) {
      if (m.code != RDB_EXEC_WITH_PARAM || !open_) return false;
      // The handler reads the statement's payload as it came after the frame.
      DBBufferReader payload(std::string_view(m.bytes).substr(kDBFrameSize));
      RdbExecContext ctx;
      ctx.read = payload.Fn();
      ctx.write = write;
      ctx.session = &session_;
      ctx.hooks = &hooks_;
      RDB_ExecuteDirectWithParam(ctx);
      return true;
    });
    adapter_.UseAsDefault();
  }
  bool Ready() const { return open_; }

 private:
  qzdb::Session session_;
  Hooks hooks_{&session_};
  bool open_ = false;
  qztest::ScriptedAdapter adapter_;
};

using qzbench::Clock;

// Every value of every row of the libpq result, as the record set is read.
std::size_t ReadLibpq(PGconn* conn, const std::string& sql, const char* const* values, int* rows) {
  PGresult* res = PQexecParams(conn, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
  std::size_t total = 0;
  for (int r = 0; r < PQntuples(res); ++r) {
    for (int col = 0; col < PQnfields(res); ++col) {
      total += std::char_traits<char>::length(PQgetvalue(res, r, col));
    }
  }
  *rows = PQntuples(res);
  PQclear(res);
  return total;
}

void BM_RecordSetRead(benchmark::State& state) {
  if (!qzbench::PgDsn()) {
    state.SkipWithError("QZ_TEST_PGDSN is not set");
    return;
  }
  LoopbackChannel channel;
  if (!channel.Ready()) {
    state.SkipWithError("cannot open a database session");
    return;
  }
  CDConnection c;
  if (c.OpenSession(nullptr) != 0) {
    state.SkipWithError("cannot mount");
    return;
  }
  PGconn* conn = PQconnectdb(qzbench::PgDsn());
  if (PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    state.SkipWithError("cannot connect with libpq");
    return;
  }
  const std::string n = std::to_string(state.range(0));
  std::string sql = kQuery;
  sql.replace(sql.find("%s"), 2, "$1");
  const char* values[1] = {n.c_str()};
  std::uint32_t pages = 0;
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    auto t0 = Clock::now();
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
    auto t1 = Clock::now();

    int rows = 0;
    benchmark::DoNotOptimize(ReadLibpq(conn, sql, values, &rows));
    auto t2 = Clock::now();
    if (rows != state.range(0)) {
      state.SkipWithError("libpq query failed");
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
  }
  PQfinish(conn);
  if (!cmp.Finish("BM_RecordSetRead/" + std::to_string(state.range(0)))) return;
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["pages"] = pages;
  state.counters["libpq_per_s"] = static_cast<double>(state.iterations() * state.range(0)) / cmp.FloorSeconds();
}

BENCHMARK(BM_RecordSetRead)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

QZ_BENCH_MAIN();
