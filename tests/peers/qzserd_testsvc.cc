// qzserd with one extra service for the system tests, on object code 97,
// which the real program leaves unserved. Command 97001 carries a ULONG of
// milliseconds: the service sleeps that long and answers acknowledgement 0,
// the largest number of 97001 requests it has seen running at once, and the
// worker's process id. Built as bin/testsvc/qzserd so that its processes are
// those of a qzserd.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/net/netmng.h"
#include "server/daemon/jxdev_service.h"
#include "server/daemon/qzserd.h"

namespace {

std::atomic<std::uint32_t> g_running{0};
std::atomic<std::uint32_t> g_peak{0};

std::uint32_t SlowService(ULONG ulCommand, _jxsocket* pSocket, UWORD, UWORD, SBYTE*, SBYTE*, SBYTE*) {
  CNetMng net(pSocket);
  std::uint32_t ms = 0;
  std::uint32_t rc = ulCommand == 97001 ? net.RealRecvData() : 6007u;
  if (rc == 0) rc = net.GetULONG(&ms);
  if (rc == 0) {
    std::uint32_t now = ++g_running;
    std::uint32_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(ms, 60000)));
    --g_running;
  }
  net.SendAck(static_cast<int>(rc));
  net.SendULONG(g_peak.load());
  net.SendULONG(static_cast<std::uint32_t>(getpid()));
  net.RealSendData();
  net.SocketClose();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  SetServiceEntry(97, SlowService);
  return QzserdMain(argc, argv, nullptr);
}
