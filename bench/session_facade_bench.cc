// The session facade's cost over its transports, against one qzserd in the
// same run, all figure / floor:
//   - over TCP: a list operation (GetProcesses, command 60754) through the
//     facade beside the bare command sent with the command entry
//     SASvrSqlProcessByFilter and its result file read (goal 1.1);
//   - over SOAP: the same operation through the facade to the SOAP host
//     stand-in relaying to the qzserd, beside a canned-reply POST of the same
//     envelope to a loopback HTTP peer plus the bare command (goal 1.3);
//   - over TCP: CompleteWorkitemBySync through the facade beside the same
//     96160 request built and sent with CCapi (goal 1.1);
//   - a first page of GetProcessesEx (60712) and a GetUsers list (55894)
//     through the facade, over TCP beside the same request built and sent
//     with CCapi and its result file read (goal 1.1), and through the SOAP
//     host beside a canned-reply POST of the same envelope plus the CCapi
//     request (goal 1.3).
// The operation that reads the server's version (55980) is offered over
// SOAP only until the folder service answers it, so the list stands in.
// The daemon is this program started again as
//   session_facade_bench --serve DIR -s PORT
// with bench services for object codes 60 and 55 that answer every list
// (and the page of 60712) with a fixed XML record-set file, so the figures
// are the client's alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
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
#include "client/dispatcher/sa_settings.h"
#include "client/qzsa.h"
#include "client/session.h"
#include "client/soap_message.h"
#include "common/net/http_testing.h"
#include "common/net/netmng.h"
#include "common/net/wire_transfer.h"
#include "common/runtime/qzmemory.h"
#include "harness.h"
#include "server/daemon/qzserd.h"
#include "server/support/service_entry.h"

namespace {

std::string g_listFile;
std::string g_dir;
std::uint16_t g_port = 0;
std::uint16_t g_hostPort = 0;
pid_t g_host = -1;

// The lists of object codes 60 and 55: the record count (or the
// organisation's version) and the file; the first page of 60712 answers its
// handle, page, page count and records before the file.
std::uint32_t ListService(ULONG ulCommand, _jxsocket* pSocket, UWORD, UWORD, SBYTE*, SBYTE*, SBYTE*) {
  CNetMng net(pSocket);
  std::uint32_t rc = net.RealRecvData();
  net.SendAck(static_cast<int>(rc));
  if (ulCommand == 60712) {
    net.SendLPSBYTE("SUUUY");
    net.SendLPSBYTE("bench-page-handle");
    net.SendULONG(1);
    net.SendULONG(1);
    net.SendULONG(20);
  } else {
    net.SendLPSBYTE("UY");
    net.SendULONG(20);
  }
  if (net.RealSendData() == 0) net.SendFile(g_listFile.c_str());
  net.SocketClose();
  return rc;
}

// The engine's completion: reads the request, answers 0 without outputs.
std::uint32_t EngineService(ULONG, _jxsocket* pSocket, UWORD, UWORD, SBYTE*, SBYTE*, SBYTE*) {
  CNetMng net(pSocket);
  std::uint32_t rc = net.RealRecvData();
  net.SendAck(static_cast<int>(rc));
  net.SendLPSBYTE("");
  net.RealSendData();
  net.SocketClose();
  return rc;
}

std::string Session() {
  return "<SESSIONINFO KEY=\"bench-key\" USERID=\"QZB0000001\" SERVERID=\"QZSVR00001\" IP=\"127.0.0.1\" PORT=\"" +
         std::to_string(g_port) + "\"/>";
}
const char* kFilter = "<FILTER RECORD=\"QZPROCESS\"><KEY NAME=\"NAME\" OPERATOR=\"E\" VALUE=\"x\"/></FILTER>";

// The bare command: the entry and the result file read.
// The content of a result file, which is removed.
std::string TakeFile(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  unlink(file);
  return text.str();
}

bool BareCommand() {
  unsigned long n = 0;
  char file[SA_PATH_SIZE] = "";
  const std::uint32_t rc = SASvrSqlProcessByFilter("127.0.0.1", g_port, "bench-key", "QZB0000001", 10, kFilter, 88,
                                                   "QZProcesses", &n, file);
  const std::string text = TakeFile(file);
  return rc == 0 && !text.empty();
}

bool FacadeList(int protocol) {
  SetProtocol(protocol);
  CQZSession facade;
  char* xml = nullptr;
  const long rc = facade.GetProcesses(Session().c_str(), kFilter, &xml);
  const bool ok = rc == 0 && xml != nullptr;
  VyFree(xml);
  return ok;
}

// Facade over TCP beside the CCapi request, one after the other in every
// iteration.
void FacadeBesideCapi(benchmark::State& state, bool (*facade)(int), bool (*bare)(), const char* name,
                      const char* note, const char* failure = "list failed") {
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = qzbench::Clock::now();
    const bool a = facade(1);
    const auto t1 = qzbench::Clock::now();
    const bool b = bare();
    const auto t2 = qzbench::Clock::now();
    if (!a || !b) {
      state.SkipWithError(failure);
      return;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
    state.SetIterationTime(qzbench::Seconds(t0, t1));
  }
  cmp.Finish(name, 1.1, qzbench::Comparison::kNone, note);
}

// The facade through the SOAP host beside a POST of the same envelope to a
// loopback peer that answers what the host answers, plus the CCapi request.
void SoapBesideCannedPost(benchmark::State& state, bool (*facade)(int), bool (*bare)(), const char* method,
                          const std::string& result, void (*params)(CSOAPMessage&),
                          const char* name, const char* note) {
  if (g_host < 0) {
    qzbench::Skip(state, "no SOAP host (bin/soap_host is not built)");
    return;
  }
  std::string rows;
  {
    std::ifstream in(g_listFile);
    std::stringstream rs;
    rs << in.rdbuf();
    rows = rs.str();
  }
  const std::string canned =
      "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"><SOAP-ENV:Body><" + std::string(method) +
      "Response>" + result + "<ResultXML>" + SOAPEscape(rows) + "</ResultXML></" + method +
      "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  httptest::HttpPeer peer([&](const std::string&) { return httptest::Reply{canned}; });
  const std::string cannedUrl = peer.url("/soap");
  const std::string hostUrl = "http://127.0.0.1:" + std::to_string(g_hostPort) + "/soap";
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    SetURI(hostUrl.c_str());
    const auto t0 = qzbench::Clock::now();
    const bool a = facade(2);
    const auto t1 = qzbench::Clock::now();
    CSOAPMessage m(cannedUrl.c_str(), method, 0, 0);
    m.AddParameter("SessionInfoXML", Session().c_str(), kSoapText);
    m.AddParameter("FilterXML", kFilter, kSoapCDATA);
    if (params != nullptr) params(m);
    char* xml = nullptr;
    const bool b = m.Send() == 0 && m.GetParameter("ResultXML", &xml, kSoapText) == 0 && xml != nullptr;
    VyFree(xml);
    const bool c = bare();
    const auto t2 = qzbench::Clock::now();
    if (!a || !b || !c) {
      state.SkipWithError("list failed");
      return;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
    state.SetIterationTime(qzbench::Seconds(t0, t1));
  }
  SetProtocol(1);
  cmp.Finish(name, 1.3, qzbench::Comparison::kNone, note);
}

void BM_FacadeOverTcp(benchmark::State& state) {
  FacadeBesideCapi(state, FacadeList, BareCommand, "session_facade_tcp_vs_bare_command",
                   "facade GetProcesses over TCP / SASvrSqlProcessByFilter + file read");
}
BENCHMARK(BM_FacadeOverTcp)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_FacadeOverSoap(benchmark::State& state) {
  SoapBesideCannedPost(state, FacadeList, BareCommand, "TavikGetProcesses", "", nullptr,
                       "session_facade_soap_vs_canned_post_and_command",
                       "facade GetProcesses through the SOAP host / canned POST + SASvrSqlProcessByFilter + file read");
}
BENCHMARK(BM_FacadeOverSoap)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The 96160 request of a completion without record sets or files, as the
// facade's operation sends it, built by hand on the request object.
bool BareCompletion() {
  CCapi capi(true, true);
  if (capi.setConnInfo("127.0.0.1", g_port) != 0) return false;
  capi.setCommand(96160);
  capi.addInputParam("bench-key", 0);
  capi.addInputParam("QZB0000001", 0);
  capi.addInputParam("QZSVR00001", 0);
  for (ULONG v : {0ul, 0ul, 1ul, 2ul, 3ul, 0ul, 1ul}) capi.addInputParam(v);
  for (int i = 0; i < 2; ++i) {
    capi.addInputParam(nullptr, 1);
    capi.addInputParam(0ul);
    capi.addInputParam(static_cast<const ULONG*>(nullptr), 0ul);
  }
  capi.addInputParam(nullptr, 1);
  capi.addInputParam(nullptr, 1);
  capi.addInputParam(nullptr, 1);
  capi.addInputParam("", 0);
  capi.addInputParam(nullptr, 1);
  capi.addInputParam(0ul);
  return capi.sendAndRecv() == 0;
}

bool FacadeCompletion(int protocol) {
  SetProtocol(protocol);
  CQZSession facade;
  return facade.CompleteWorkitemBySync(Session().c_str(), "QZSVR00001", 1, 2, 3, 0, 1, 0, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0;
}

void BM_CompleteWorkitemBySync(benchmark::State& state) {
  FacadeBesideCapi(state, FacadeCompletion, BareCompletion, "session_facade_complete_workitem_vs_capi",
                   "facade CompleteWorkitemBySync over TCP / the same 96160 request through CCapi", "completion failed");
}
BENCHMARK(BM_CompleteWorkitemBySync)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The first page of GetProcessesEx as the facade's TCP operation sends it
// (60712 with the filter kind 10, 20 items a page, the XML form), built by
// hand on the request object, and the page file read.
bool BarePage() {
  CCapi capi(true, true);
  if (capi.setConnInfo("127.0.0.1", g_port) != 0) return false;
  capi.setCommand(60712);
  capi.addInputParam("bench-key", 0);
  capi.addInputParam("QZB0000001", 0);
  capi.addInputParam(0ul);
  capi.addInputParam(10ul);
  capi.addInputParam(kFilter, 0);
  capi.addInputParam(20ul);
  capi.addInputParam(30ul);
  capi.addInputParam(static_cast<ULONG>('X'));
  capi.addInputParam("QZProcesses", 0);
  if (capi.sendAndRecv() != 0) return false;
  char handle[64] = "";
  char file[SA_PATH_SIZE] = "";
  ULONG records = 0;
  if (capi.getOutParamValue(0, handle, sizeof handle) != 0 || capi.getOutParamValue(3, &records) != 0 ||
      capi.getOutParamValue(4, file, sizeof file) != 0)
    return false;
  const std::string text = TakeFile(file);
  return handle[0] != '\0' && records == 20 && !text.empty();
}

// The GetUsers list as the facade's TCP operation sends it (55894: the user
// kind 60, the XML form, the organisation flag 1 and the version known), built
// by hand, and its file read.
bool BareUsers() {
  CCapi capi(true, true);
  if (capi.setConnInfo("127.0.0.1", g_port) != 0) return false;
  capi.setCommand(55894);
  capi.addInputParam("bench-key", 0);
  capi.addInputParam("QZB0000001", 0);
  capi.addInputParam(60ul);
  capi.addInputParam(kFilter, 0);
  capi.addInputParam(static_cast<ULONG>('X'));
  capi.addInputParam("QZUsers", 0);
  capi.addInputParam(1ul);
  capi.addInputParam(20ul);
  if (capi.sendAndRecv() != 0) return false;
  char file[SA_PATH_SIZE] = "";
  if (capi.getOutParamValue(1, file, sizeof file) != 0) return false;
  return !TakeFile(file).empty();
}

bool FacadePage(int protocol) {
  SetProtocol(protocol);
  CQZSession facade;
  char* handle = nullptr;
  char* xml = nullptr;
  long pages = 0, records = 0;
  const long rc = facade.GetProcessesEx(Session().c_str(), kFilter, &handle, 20, 1, &pages, &records, &xml);
  const bool ok = rc == 0 && xml != nullptr && handle != nullptr && records == 20;
  VyFree(handle);
  VyFree(xml);
  return ok;
}

bool FacadeUsers(int protocol) {
  SetProtocol(protocol);
  CQZSession facade;
  char* xml = nullptr;
  const long rc = facade.GetUsers(Session().c_str(), kFilter, &xml);
  const bool ok = rc == 0 && xml != nullptr;
  VyFree(xml);
  return ok;
}

void BM_PageOverTcp(benchmark::State& state) {
  FacadeBesideCapi(state, FacadePage, BarePage, "session_facade_page_tcp_vs_capi",
                   "facade GetProcessesEx (first page of 20) over TCP / the same 60712 request through CCapi + file read");
}
BENCHMARK(BM_PageOverTcp)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_PageOverSoap(benchmark::State& state) {
  SoapBesideCannedPost(state, FacadePage, BarePage, "TavikGetProcessesEx",
                       "<QueryHandle>bench-page-handle</QueryHandle><TotalPageCount>1</TotalPageCount>"
                       "<CurrentRecordCount>20</CurrentRecordCount>",
                       [](CSOAPMessage& m) {
                         m.AddParameter("QueryHandle", "", kSoapText);
                         m.AddParameter("ItemCountInPage", 20L);
                         m.AddParameter("RequestPageIndex", 1L);
                       },
                       "session_facade_page_soap_vs_canned_post_and_capi",
                       "facade GetProcessesEx through the SOAP host / canned POST + the 60712 request through CCapi");
}
BENCHMARK(BM_PageOverSoap)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_UsersOverTcp(benchmark::State& state) {
  FacadeBesideCapi(state, FacadeUsers, BareUsers, "session_facade_users_tcp_vs_capi",
                   "facade GetUsers over TCP / the same 55894 request through CCapi + file read");
}
BENCHMARK(BM_UsersOverTcp)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_UsersOverSoap(benchmark::State& state) {
  SoapBesideCannedPost(state, FacadeUsers, BareUsers, "TavikGetUsers", "", nullptr,
                       "session_facade_users_soap_vs_canned_post_and_capi",
                       "facade GetUsers through the SOAP host / canned POST + the 55894 request through CCapi");
}
BENCHMARK(BM_UsersOverSoap)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The SOAP host of the bin directory, relaying to the bench qzserd.
void StartHost() {
  const char* bin = qzbench::BinDir();
  if (bin == nullptr) return;
  const std::string exe = std::string(bin) + "/soap_host";
  if (access(exe.c_str(), X_OK) != 0) return;
  const std::string portFile = g_dir + "/host.port";
  g_host = fork();
  if (g_host == 0) {
    setenv("CORVANE", g_dir.c_str(), 1);
    setenv("CORVANE_CLIENT_TEMP", (g_dir + "/ctmp").c_str(), 1);
    const int log = open((g_dir + "/host.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, 1);
    dup2(log, 2);
    if (chdir(g_dir.c_str()) != 0) _exit(126);
    execl(exe.c_str(), exe.c_str(), portFile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    std::ifstream f(portFile);
    long port = 0;
    if (f >> port && port > 0) {
      g_hostPort = static_cast<std::uint16_t>(port);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(g_host, SIGKILL);
  g_host = -1;
}

bool Start(const char* self, std::string* why) {
  char tmpl[] = "/tmp/qzfacade-bench.XXXXXX";
  g_dir = mkdtemp(tmpl);
  g_port = qzbench::FreePort();
  std::ofstream(g_dir + "/server.ini") << "[SERVER]\nHOME=" << g_dir << "/home\nTEMP=" << g_dir << "/tmp\n[System]\n";
  std::string rows = "<?xml version=\"1.0\"?><RECORDSET NAME=\"QZProcesses\">";
  for (int i = 0; i < 20; ++i) rows += "<RECORD><ID>" + std::to_string(i) + "</ID><NAME>process</NAME></RECORD>";
  std::ofstream(g_dir + "/list.xml") << rows << "</RECORDSET>";
  setenv("CORVANE_CLIENT_TEMP", (g_dir + "/ctmp").c_str(), 1);
  if (!qzbench::StartDaemon(g_dir, self, {"--serve", g_dir, "-s", std::to_string(g_port)}, g_port, why)) return false;
  for (int i = 0; i < 500 && !BareCommand(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  StartHost();
  return true;
}

void Stop() {
  if (g_host > 0) kill(g_host, SIGKILL);
  qzbench::StopServerdAndRemove(g_dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0) {
    if (chdir(argv[2]) != 0) return 126;
    setenv("CORVANE", argv[2], 1);
    g_listFile = std::string(argv[2]) + "/list.xml";
    SetServiceEntry(60, ListService);
    SetServiceEntry(55, ListService);
    SetServiceEntry(96, EngineService);
    argv[2] = argv[0];
    return QzserdMain(argc - 2, argv + 2, nullptr);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::string why;
  if (!Start(argv[0], &why)) qzbench::Complain(why);
  g_listFile = g_dir + "/list.xml";
  qzbench::Initialize(&argc, argv);
  qzbench::RunBenchmarks();
  benchmark::Shutdown();
  Stop();
  return 0;
}
