// A stored attachment of 1 MB and of 20 MB handed out by type (55100) by a
// real qzserd with the real adapter on PostgreSQL (QZ_TEST_PGDSN, programs
// from QZ_BIN_DIR), over TCP through the client library
// (SADownloadFileByType: the session, the member's view of the process's
// folder, the stored path, the file sent plain and written by the client),
// beside a plain copy of the same bytes over a loopback socket in the same
// run (a thread reads the stored file and writes it to the socket, the
// client side writes what it receives to a file); ratio = 55100 time /
// loopback copy time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_launch.h"
#include "client/qzsa.h"
#include "common/runtime/file_type.h"
#include "server/support/file_store.h"

namespace {

constexpr const char* kServerID = "QZBSFD0001";
constexpr const char* kMember = "QZBSFM0001";
constexpr const char* kKey = "QZBSFKEY0001";
constexpr ULONG kProcID = 9101;
constexpr ULONG kFolderID = 3;

qzbench::AdapterLauncher g_adapter;
std::uint16_t g_port = 0;
std::string g_skip;
std::string g_stored[2];

bool Run(PGconn* pq, const std::string& sql) {
  std::string why;
  if (qzbench::PqExec(pq, sql, &why)) return true;
  qzbench::Complain(why);
  return false;
}

void DropRows(PGconn* pq) {
  const std::string s = std::string("'") + kServerID + "'";
  for (const char* t : {"fldrlist", "fldrmemberlist", "procs"}) {
    Run(pq, std::string("delete from ") + t + " where svrid = " + s);
  }
  Run(pq, std::string("delete from usrsession where memberid = '") + kMember + "'");
  Run(pq, std::string("delete from member where memberid = '") + kMember + "'");
}

// The member with a session and the view of the items of instance folder
// 3, which holds the process.
bool SeedRows() {
  PGconn* pq = qzbench::PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    return false;
  }
  DropRows(pq);
  const std::string s = std::string("'") + kServerID + "'";
  const bool ok =
      Run(pq, std::string("insert into member (memberid, name, type, state, svrid, loginid) values ('") + kMember +
                  "', 'Bench', 'U', 'N', " + s + ", 'qzbsf_m')") &&
      Run(pq, std::string("insert into usrsession (memberid, device, sessionkey, ipaddr, logincnt, logindtime) "
                          "values ('") +
                  kMember + "', 'DESKTOP', '" + kKey + "', '127.0.0.1', 1, '2024/05/01 10:00:00')") &&
      Run(pq, "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s +
                  ", " + std::to_string(kFolderID) + ", 'I', 'N', 0, 'inst', 0)") &&
      Run(pq, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " +
                  std::to_string(kFolderID) + ", '" + kMember + "', 'U', 258)") &&
      Run(pq, "insert into procs (svrid, procid, name, state, instfldrid) values (" + s + ", " +
                  std::to_string(kProcID) + ", 'p', 'R', " + std::to_string(kFolderID) + ")");
  PQfinish(pq);
  return ok;
}

// The stored attachments: sequence 1 of 1 MB, sequence 2 of 20 MB.
bool StoreFiles() {
  for (int i = 0; i < 2; ++i) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eAttach_File, kServerID, kProcID, static_cast<ULONG>(i + 1), path);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::size_t size = (i == 0 ? 1u : 20u) << 20;
    std::string block(1 << 16, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    for (std::size_t done = 0; done < size; done += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!out) return false;
    g_stored[i] = path;
  }
  return true;
}

// The floor: a loopback listener whose one connection at a time gets the
// bytes of the file the client names by its index (one byte).
class LoopbackCopy {
 public:
  bool Start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return false;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  // The file's bytes received into a new file, removed afterwards.
  bool Copy(int index, const std::string& to) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    const char which = static_cast<char>(index);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::write(s, &which, 1) != 1) {
      if (s >= 0) ::close(s);
      return false;
    }
    FILE* out = std::fopen(to.c_str(), "wb");
    std::vector<char> buf(1 << 16);
    ssize_t n = 0;
    std::size_t total = 0;
    while (out != nullptr && (n = ::read(s, buf.data(), buf.size())) > 0) {
      total += std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out);
    }
    ::close(s);
    const bool ok = out != nullptr && std::fclose(out) == 0 && total > 0;
    ::unlink(to.c_str());
    return ok;
  }

 private:
  void Serve() {
    std::vector<char> buf(1 << 16);
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      char which = 0;
      if (::read(c, &which, 1) == 1 && (which == 0 || which == 1)) {
        FILE* in = std::fopen(g_stored[static_cast<int>(which)].c_str(), "rb");
        std::size_t n = 0;
        while (in != nullptr && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
          std::size_t done = 0;
          while (done < n) {
            const ssize_t w = ::write(c, buf.data() + done, n - done);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
          }
        }
        if (in != nullptr) std::fclose(in);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

LoopbackCopy g_copy;

bool StartServer(std::string* why) { return qzbench::StartServerd(g_adapter.Dir(), kServerID, &g_port, why); }

void BM_Download(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  const int index = static_cast<int>(state.range(0));
  const std::string floorFile = g_adapter.Dir() + "/tmp/loopback.copy";
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    char file[SA_PATH_SIZE] = "";
    const auto t0 = qzbench::Clock::now();
    const std::uint32_t rc = SADownloadFileByType("127.0.0.1", g_port, kKey, kMember, 0, 1, eAttach_File, kServerID,
                                                  kProcID, static_cast<unsigned long>(index + 1), "", file);
    const auto t1 = qzbench::Clock::now();
    if (file[0] != '\0') ::unlink(file);
    const bool floorOk = g_copy.Copy(index, floorFile);
    const auto t2 = qzbench::Clock::now();
    if (rc != 0 || !floorOk) {
      state.SkipWithError(rc != 0 ? ("55100 failed with " + std::to_string(rc)).c_str() : "the loopback copy failed");
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
  }
  cmp.Finish(index == 0 ? "55100/1MB" : "55100/20MB", 0, qzbench::Comparison::kNone,
             "55100 over TCP / the same bytes over a loopback socket");
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!g_adapter.Start(false, 8, &why) || !SeedRows() || !StoreFiles() || !g_copy.Start() || !StartServer(&why)) {
    std::fprintf(stderr, "stored_file_download_bench: %s\n", why.empty() ? "the set-up failed" : why.c_str());
    return 1;
  }
  qzbench::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("stored_file_download_55100", BM_Download)
      ->Arg(0)
      ->Arg(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qzbench::ReportResults();
  g_copy.Stop();
  for (const std::string& f : g_stored) ::unlink(f.c_str());
  PGconn* pq = qzbench::PqConnect();
  if (PQstatus(pq) == CONNECTION_OK) DropRows(pq);
  PQfinish(pq);
  g_adapter.Stop();
  return 0;
}
