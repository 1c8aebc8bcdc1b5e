// Request/reply round trips and file transfers through the framer over
// loopback, each measured beside a plain floor in the same run:
//   round trip   vs. a bare socket exchange of the same byte counts,
//   file mode 1  vs. a bare socket copy of the file's bytes,
//   file mode 2  vs. plain gzip of the same file with zlib (level 3).
// Counters: *_s are seconds per operation, ratio = framer / floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "harness.h"
#include "common/net/net_testing.h"
#include "common/net/netmng.h"
#include "common/net/qznet.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A connected loopback pair whose server end is served by a thread that
// calls round() until it fails (the client closed).
class Served {
 public:
  explicit Served(std::function<bool(_jxsocket*)> round) : round_(std::move(round)) {
    QNetOpen("127.0.0.1", listener_.port(), &client_);
    server_ = listener_.Accept();
    thread_ = std::thread([this] {
      while (round_(&server_)) {
      }
    });
  }
  ~Served() {
    QNetClose(&client_);
    thread_.join();
    QNetClose(&server_);
  }
  _jxsocket* client() { return &client_; }

 private:
  nettest::Listener listener_;
  _jxsocket client_;
  _jxsocket server_;
  std::function<bool(_jxsocket*)> round_;
  std::thread thread_;
};

constexpr char kText[] = "a reply text of moderate length for the benchmark";

// The same exchange as the framer's: 13 + 4+12 + 4+7 + 4 request bytes,
// 4 ack + 8 + 4+50 + 4 reply bytes.
constexpr std::uint32_t kRequestBytes = 13 + 16 + 11 + 4;
constexpr std::uint32_t kReplyBytes = 4 + 8 + 4 + sizeof kText + 4;

bool FramerServerRound(_jxsocket* s) {
  char code[5];
  if (QNetReadStream(s, code, 5) != 0) return false;
  CNetMng m(s);
  char key[kSessionKeySize];
  char user[kSessionUserSize];
  std::uint32_t n = 0;
  if (m.RealRecvData() != 0 || m.GetSASessionInfo(key, user) != 0 || m.GetULONG(&n) != 0) {
    return false;
  }
  m.SendAck(0);
  m.SendLPSBYTE(kText);
  m.SendULONG(n + 1);
  return m.RealSendData() == 0;
}

bool BareServerRound(_jxsocket* s) {
  char buf[256];
  if (QNetReadStream(s, buf, kRequestBytes - 5) != 0) return false;  // code read apart
  return QNetReadStream(s, buf, 5) == 0 && QNetWriteStream(s, buf, kReplyBytes) == 0;
}

void BM_RoundTrip(benchmark::State& state) {
  Served framer(FramerServerRound);
  Served bare(BareServerRound);
  Clock::duration framerTime{};
  Clock::duration bareTime{};
  char buf[256] = {};
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      CNetMng c(framer.client());
      c.SendCommand(20001);
      c.SendLPSBYTE("session-key");
      c.SendLPSBYTE("member");
      c.SendULONG(41);
      c.RealSendData();
      c.GetAck(0);
      c.RealRecvData();
      char text[64];
      std::uint32_t n = 0;
      c.GetLPSBYTE(text, sizeof text);
      c.GetULONG(&n);
      benchmark::DoNotOptimize(n);
    }
    auto t1 = Clock::now();
    QNetWriteStream(bare.client(), buf, kRequestBytes);
    QNetReadStream(bare.client(), buf, kReplyBytes);
    auto t2 = Clock::now();
    framerTime += t1 - t0;
    bareTime += t2 - t1;
  }
  double it = static_cast<double>(state.iterations());
  state.counters["framer_s"] = Seconds(framerTime) / it;
  state.counters["floor_s"] = Seconds(bareTime) / it;
  qzbench::Comparison cmp(state);
  cmp.AddFigure(Seconds(framerTime));
  cmp.AddFloor(Seconds(bareTime));
  cmp.Finish("BM_RoundTrip");
}
BENCHMARK(BM_RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A file of log-like text of the given size.
std::string MakeFile(std::size_t size) {
  char tmpl[] = "/tmp/qznetbench.XXXXXX";
  int fd = mkstemp(tmpl);
  std::string line;
  std::size_t written = 0;
  for (unsigned i = 0; written < size; ++i) {
    line = "2026/12/16 19:30:" + std::to_string(i % 60) + " record " + std::to_string(i * 7919u) +
           " state=" + std::to_string(i % 5) + " text of the entry\n";
    written += static_cast<std::size_t>(write(fd, line.data(), line.size()));
  }
  close(fd);
  return tmpl;
}

// True once the client closed its end: the serving thread then ends
// without a failed read (which the framer would log).
bool ClientClosed(_jxsocket* s) {
  char c;
  return recv(s->s, &c, 1, MSG_PEEK) <= 0;
}

// The receiving thread acknowledges each file with one byte.
bool ReceiveFileRound(_jxsocket* s, const std::string& target) {
  if (ClientClosed(s)) return false;
  CNetMng m(s);
  if (m.GetFile(target.c_str()) != 0) return false;
  return QNetWriteStream(s, "k", 1) == 0;
}

bool ReceiveBareRound(_jxsocket* s, const std::string& target, std::size_t size) {
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char buf[65536];
  std::size_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    std::uint32_t piece = left < sizeof buf ? static_cast<std::uint32_t>(left) : sizeof buf;
    ok = QNetReadStream(s, buf, piece) == 0 && write(fd, buf, piece) == static_cast<ssize_t>(piece);
    left -= piece;
  }
  close(fd);
  return ok && QNetWriteStream(s, "k", 1) == 0;
}

void SendBare(_jxsocket* s, const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) QNetWriteStream(s, buf, static_cast<std::uint32_t>(n));
  close(fd);
}

void GzipFile(const std::string& source, const std::string& target) {
  int fd = open(source.c_str(), O_RDONLY);
  gzFile out = gzopen(target.c_str(), "wb3");
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) gzwrite(out, buf, static_cast<unsigned>(n));
  gzclose(out);
  close(fd);
}

void BM_FileTransfer(benchmark::State& state) {
  const bool gzipMode = state.range(0) == 2;
  const std::size_t size = static_cast<std::size_t>(state.range(1));
  std::string source = MakeFile(size);
  std::string target = source + ".in";
  std::string floorTarget = source + ".floor";
  Served framer([&](_jxsocket* s) { return ReceiveFileRound(s, target); });
  Served bare([&](_jxsocket* s) { return ReceiveBareRound(s, floorTarget, size); });
  Clock::duration framerTime{};
  Clock::duration floorTime{};
  char ack;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      CNetMng c(framer.client());
      if (gzipMode) {
        c.SendFileCompress(source.c_str());
      } else {
        c.SendFile(source.c_str());
      }
      QNetReadStream(framer.client(), &ack, 1);
    }
    auto t1 = Clock::now();
    if (gzipMode) {
      GzipFile(source, floorTarget);
    } else {
      SendBare(bare.client(), source);
      QNetReadStream(bare.client(), &ack, 1);
    }
    auto t2 = Clock::now();
    framerTime += t1 - t0;
    floorTime += t2 - t1;
  }
  double it = static_cast<double>(state.iterations());
  state.counters["framer_s"] = Seconds(framerTime) / it;
  state.counters["floor_s"] = Seconds(floorTime) / it;
  qzbench::Comparison cmp(state);
  cmp.AddFigure(Seconds(framerTime));
  cmp.AddFloor(Seconds(floorTime));
  cmp.Finish("BM_FileTransfer/mode:" + std::to_string(state.range(0)) + "/bytes:" + std::to_string(state.range(1)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
  std::remove(source.c_str());
  std::remove(target.c_str());
  std::remove(floorTarget.c_str());
}
BENCHMARK(BM_FileTransfer)
    ->ArgNames({"mode", "bytes"})
    ->Args({1, 4 << 20})
    ->Args({2, 4 << 20})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

QZ_BENCH_MAIN();
