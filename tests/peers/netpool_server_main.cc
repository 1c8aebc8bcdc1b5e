// A server on the pool accept loop that answers one typed request per
// connection: it echoes the request's number doubled and its text, then sends
// back the file it received in the mode the client asked for.
//
//   netpool_server PORTFILE POOLSIZE
//
// The listening port is written to PORTFILE before the loop starts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/net/qznet.h"
#include "common/net/qzservice.h"
#include "common/runtime/qzmemory.h"

namespace {

std::string g_tmpdir;

std::uint32_t FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(s);
    return 0;
  }
  close(s);
  return ntohs(a.sin_port);
}

void Serve(_jxsocket sock, ULONG slot) {
  char code[6] = {};
  if (QNetReadStream(&sock, code, 5) != 0) {
    QNetClose(&sock);
    return;
  }
  CNetMng m(&sock);
  char key[kSessionKeySize];
  char user[kSessionUserSize];
  std::uint32_t number = 0;
  char* text = nullptr;
  char mode = 0;
  std::string file = g_tmpdir + "/in." + std::to_string(slot);
  std::uint32_t rc = m.RealRecvData();
  if (rc == 0) rc = m.GetSessionInfo(key, user);
  if (rc == 0) rc = m.GetULONG(&number);
  if (rc == 0) rc = m.GetLPSBYTE(&text);
  if (rc == 0) rc = m.GetSBYTE(&mode);
  if (rc == 0) rc = m.GetFileWithOption(file.c_str());
  if (rc != 0) {
    m.SendAck(static_cast<int>(rc));
    m.SocketClose();
    VyFree(text);
    return;
  }
  m.SendAck(0);
  m.SetCompressOption(mode);
  m.SendULONG(number * 2);
  m.SendLPSBYTE(text);
  m.SendLPSBYTE(user);
  if (m.RealSendData() == 0) m.SendFileWithOption(file.c_str());
  m.SocketClose();
  VyFree(text);
  unlink(file.c_str());
}

void* Worker(void* arg) {
  VY_THREAD* t = static_cast<VY_THREAD*>(arg);
  for (;;) {
    pthread_mutex_lock(&t->mutex);
    while (t->Socket.s == 0) pthread_cond_wait(&t->cond, &t->mutex);
    _jxsocket sock = t->Socket;
    pthread_mutex_unlock(&t->mutex);
    Serve(sock, t->index);
    pthread_mutex_lock(&t->mutex);
    t->Socket.s = 0;
    t->bWorking = 0;
    pthread_mutex_unlock(&t->mutex);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: netpool_server PORTFILE POOLSIZE\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  char dir[256];
  std::snprintf(dir, sizeof dir, "%s/qznetpool.XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (mkdtemp(dir) == nullptr) return 3;
  g_tmpdir = dir;

  g_ulThreadPoolCnt = static_cast<ULONG>(std::atoi(argv[2]));
  if (g_ulThreadPoolCnt == 0) return 2;
  static std::vector<VY_THREAD> slots(g_ulThreadPoolCnt);
  g_pThread = slots.data();
  for (ULONG i = 0; i < g_ulThreadPoolCnt; ++i) {
    VY_THREAD& t = slots[i];
    t.Socket = _jxsocket{};
    t.bWorking = 0;
    t.index = i;
    pthread_mutex_init(&t.mutex, nullptr);
    pthread_cond_init(&t.cond, nullptr);
    pthread_create(&t.thid, nullptr, Worker, &t);
  }

  std::uint32_t port = FreePort();
  if (port == 0) return 4;
  FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) return 5;
  std::fprintf(f, "%u\n", port);
  std::fclose(f);
  _jxsocket tmpl{};
  return static_cast<int>(QNetStartServiceWithThreadPool(port, &tmpl, nullptr));
}
