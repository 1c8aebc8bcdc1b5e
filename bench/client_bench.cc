// The client library's cost over the bare protocol, against one qzserd in
// the same run:
//   - a command round trip (97001 with one number, answered "U" and the
//     number) through CCapi beside the same request bytes written on a bare
//     socket and the reply read to its end;
//   - a list operation (CQZSessionTCP::GetProcesses, command 60754) beside
//     its SASvrSqlProcessByFilter call plus a plain read of the result file.
// The ratios are figure / floor. The daemon is this program started again
// as
//   client_bench --serve DIR -s PORT
// with bench services for object codes 97 and 60 (the list answered with a
// fixed XML record-set file), so the figures are the client's alone.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "client/capi.h"
#include "client/qzsa.h"
#include "client/session_tcp.h"
#include "common/net/netmng.h"
#include "common/runtime/qzmemory.h"
#include "harness.h"
#include "server/daemon/jxdev_service.h"
#include "server/daemon/qzserd.h"

namespace {

std::string g_listFile;  // the daemon's fixed result file
std::string g_dir;
std::uint16_t g_port = 0;

std::uint32_t EchoService(ULONG, _jxsocket* pSocket, UWORD, UWORD, SBYTE*, SBYTE*, SBYTE*) {
  CNetMng net(pSocket);
  std::uint32_t v = 0;
  std::uint32_t rc = net.RealRecvData();
  if (rc == 0) rc = net.GetULONG(&v);
  net.SendAck(static_cast<int>(rc));
  net.SendLPSBYTE("U");
  net.SendULONG(v);
  net.RealSendData();
  net.SocketClose();
  return rc;
}

std::uint32_t ListService(ULONG, _jxsocket* pSocket, UWORD, UWORD, SBYTE*, SBYTE*, SBYTE*) {
  CNetMng net(pSocket);
  std::uint32_t rc = net.RealRecvData();
  net.SendAck(static_cast<int>(rc));
  net.SendLPSBYTE("UY");
  net.SendULONG(20);
  if (net.RealSendData() == 0) net.SendFile(g_listFile.c_str());
  net.SocketClose();
  return rc;
}

std::string U32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// The request bytes CCapi sends for 97001 with one number.
const std::string kEchoRequest = "97001" + U32(8) + U32(1) + U32(7);

// One request on a bare socket, the reply read to the server's close.
bool BareRoundTrip() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(g_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return false;
  }
  bool ok = write(s, kEchoRequest.data(), kEchoRequest.size()) == static_cast<ssize_t>(kEchoRequest.size());
  char buf[256];
  std::size_t got = 0;
  for (ssize_t n; ok && (n = read(s, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
  close(s);
  return ok && got == 4 + 8 + 6 + 4;
}

bool CapiRoundTrip() {
  CCapi capi;
  if (capi.setConnInfo("127.0.0.1", g_port) != 0) return false;
  capi.setCommand(97001);
  capi.addInputParam(static_cast<ULONG>(7));
  ULONG v = 0;
  return capi.sendAndRecv() == 0 && capi.getOutParamValue(0, &v) == 0 && v == 7;
}

std::string Session() {
  return "<SESSIONINFO KEY=\"bench-key\" USERID=\"QZB0000001\" SERVERID=\"QZSVR00001\" IP=\"127.0.0.1\" PORT=\"" +
         std::to_string(g_port) + "\"/>";
}
const char* kFilter = "<FILTER RECORD=\"QZPROCESS\"><KEY NAME=\"NAME\" OPERATOR=\"E\" VALUE=\"x\"/></FILTER>";

void BM_CommandRoundTrip(benchmark::State& state) {
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = qzbench::Clock::now();
    const bool a = CapiRoundTrip();
    const auto t1 = qzbench::Clock::now();
    const bool b = BareRoundTrip();
    const auto t2 = qzbench::Clock::now();
    if (!a || !b) {
      state.SkipWithError("round trip failed");
      return;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
    state.SetIterationTime(qzbench::Seconds(t0, t1));
  }
  cmp.Finish("client_command_vs_bare_socket", 0, qzbench::Comparison::kNone, "CCapi round trip / same bytes bare");
}
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_ListOperation(benchmark::State& state) {
  qzbench::Comparison cmp(state);
  const std::string session = Session();
  for (auto _ : state) {
    const auto t0 = qzbench::Clock::now();
    CQZSessionTCP tcp;
    char* xml = nullptr;
    const long rc = tcp.GetProcesses(session.c_str(), kFilter, &xml);
    VyFree(xml);
    const auto t1 = qzbench::Clock::now();
    unsigned long n = 0;
    char file[SA_PATH_SIZE] = "";
    std::uint32_t rc2 = SASvrSqlProcessByFilter("127.0.0.1", g_port, "bench-key", "QZB0000001", 10, kFilter, 88,
                                                "QZProcesses", &n, file);
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    unlink(file);
    const auto t2 = qzbench::Clock::now();
    if (rc != 0 || rc2 != 0 || text.str().empty()) {
      state.SkipWithError("list failed");
      return;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
    state.SetIterationTime(qzbench::Seconds(t0, t1));
  }
  cmp.Finish("list_operation_vs_command_and_read", 0, qzbench::Comparison::kNone,
             "GetProcesses / SASvrSqlProcessByFilter + file read");
}
BENCHMARK(BM_ListOperation)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

bool Start(const char* self, std::string* why) {
  char tmpl[] = "/tmp/qzclient-bench.XXXXXX";
  g_dir = mkdtemp(tmpl);
  g_port = qzbench::FreePort();
  std::ofstream(g_dir + "/server.ini") << "[SERVER]\nHOME=" << g_dir << "/home\nTEMP=" << g_dir << "/tmp\n[System]\n";
  std::string rows = "<?xml version=\"1.0\"?><RECORDSET NAME=\"QZProcesses\">";
  for (int i = 0; i < 20; ++i) rows += "<RECORD><ID>" + std::to_string(i) + "</ID><NAME>process</NAME></RECORD>";
  std::ofstream(g_dir + "/list.xml") << rows << "</RECORDSET>";
  if (!qzbench::StartDaemon(g_dir, self, {"--serve", g_dir, "-s", std::to_string(g_port)}, g_port, why)) return false;
  for (int i = 0; i < 500 && !BareRoundTrip(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return true;
}

void Stop() {
  qzbench::StopServerdAndRemove(g_dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0) {
    if (chdir(argv[2]) != 0) return 126;
    setenv("CORVANE", argv[2], 1);
    g_listFile = std::string(argv[2]) + "/list.xml";
    SetServiceEntry(97, EchoService);
    SetServiceEntry(60, ListService);
    argv[2] = argv[0];
    return QzserdMain(argc - 2, argv + 2, nullptr);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::string why;
  if (!Start(argv[0], &why)) qzbench::Complain(why);
  qzbench::Initialize(&argc, argv);
  qzbench::RunBenchmarks();
  benchmark::Shutdown();
  Stop();
  return 0;
}
