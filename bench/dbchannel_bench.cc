// Round trips of the DB channel in FIFO mode and in socket mode: a client
// connection sends begin and commit to the channel server of this process
// (over its stand-in pool, so no database time is included) and waits for
// each reply. Items per second are messages answered.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "harness.h"
#include "server/dbadapter/dbchannel_server.h"
#include "support/dbchannel_standin.h"
#include "server/dbo/db_connection.h"
#include "server/support/login_data.h"

namespace {

// One stand-in pool for every server of the program.
CDBStandInBackend& Backend() {
  static CDBStandInBackend backend{16, 100};
  return backend;
}

// A channel server in this process, in FIFO or socket mode, for the life of
// the benchmark program.
class Server {
 public:
  explicit Server(bool pipe) : pipe_(pipe) {
    char tmpl[] = "/tmp/qzbench.XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("CORVANEDIR", dir_.c_str(), 1);
    // A client in socket mode looks up its channel names in the login
    // entries of the program directory: one entry, no database behind it.
    setenv("CORVANE", dir_.c_str(), 1);
    mkdir((dir_ + "/dat").c_str(), 0700);
    DBLOGINDATA entry{};
    std::snprintf(entry.szPipeName, sizeof entry.szPipeName, "%s", "publicpipe");
    WriteLoginDataList(&entry, 1);
    mkdir((dir_ + "/fifo").c_str(), 0700);
    for (int i = 0; i < 500; ++i) mkdir((dir_ + "/fifo/" + std::to_string(i)).c_str(), 0700);
    port_ = pipe ? 0 : qzbench::FreePort();
    name_ = dir_ + "/publicpipe";
    SetDBChannelBackend(&Backend());
    // The accept thread runs until the program ends, so the transport is
    // never destroyed.
    CQZTransport* t = new CQZTransport(pipe, name_.c_str(), port_);
    t->Initialize();
    std::thread([t] {
      for (;;) {
        DBCHANNELPARAM* ch = nullptr;
        if (t->AcceptConnection(&ch) == 0) ExecCallBack(ch);
      }
    }).detach();
  }
  ~Server() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Use() const {
    SetDefaultDBConnectionType(pipe_, 1, port_ ? port_ : 7601);
    SetDBPipePort(0);
  }
  const char* Name() const { return pipe_ ? name_.c_str() : nullptr; }

 private:
  bool pipe_;
  std::string dir_, name_;
  std::uint32_t port_ = 0;
};

void RoundTrips(benchmark::State& state, const Server& server) {
  server.Use();
  CDConnection c;
  if (c.OpenSession(server.Name()) != 0) {
    state.SkipWithError("mount failed");
    return;
  }
  for (auto _ : state) {
    if (c.BeginTransaction() != 0 || c.CommitTransaction() != 0) {
      state.SkipWithError("transaction failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 2);
  c.CloseSession();
}

void BM_ChannelRoundTripFifo(benchmark::State& state) {
  static Server server(true);
  RoundTrips(state, server);
}

void BM_ChannelRoundTripSocket(benchmark::State& state) {
  static Server server(false);
  RoundTrips(state, server);
}

void BM_ChannelMountAndUnmountFifo(benchmark::State& state) {
  static Server server(true);
  server.Use();
  for (auto _ : state) {
    CDConnection c;
    if (c.OpenSession(server.Name()) != 0 || c.CloseSession() != 0) {
      state.SkipWithError("mount failed");
      break;
    }
  }
}

void BM_ChannelMountAndUnmountSocket(benchmark::State& state) {
  static Server server(false);
  server.Use();
  for (auto _ : state) {
    CDConnection c;
    if (c.OpenSession(nullptr) != 0 || c.CloseSession() != 0) {
      state.SkipWithError("mount failed");
      break;
    }
  }
}

BENCHMARK(BM_ChannelRoundTripFifo);
BENCHMARK(BM_ChannelRoundTripSocket);
BENCHMARK(BM_ChannelMountAndUnmountFifo);
BENCHMARK(BM_ChannelMountAndUnmountSocket);

}  // namespace

QZ_BENCH_MAIN();
