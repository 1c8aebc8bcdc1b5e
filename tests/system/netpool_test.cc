// Typed requests with files against a real server process on the pool accept
// loop, with many more clients at once than the pool has workers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

// Starts one real server process and sends it requests from many client threads. PoolServer owns
// the child process and learns its port from a file. Exchange makes one complete request over its
// own connection and returns an empty text on success or the name of the step that failed. The
// test joins its threads before the server object is destroyed, so no request outlives the
// process.
class PoolServer {
 public:
  PoolServer(const qztest::TempDir& dir, int poolSize) {
    std::string portFile = dir.file("port");
    std::string bin = qztest::BinDir() + "/netpool_server";
    std::string pool = std::to_string(poolSize);
    pid_ = fork();
    // _exit ends a child whose execl failed without running the destructors and exit handlers
    // copied from the test process.
    if (pid_ == 0) {
      execl(bin.c_str(), bin.c_str(), portFile.c_str(), pool.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits up to 100 times 50 ms, about 5 seconds. The final newline marks a complete number: a
    // half-written "80" of "8080\n" is not taken as the port. On a timeout port_ stays 0.
    for (int i = 0; i < 100 && port_ == 0; ++i) {
      std::string text = qztest::ReadFile(portFile);
      if (!text.empty() && text.back() == '\n') port_ = static_cast<std::uint32_t>(std::stoul(text));
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PoolServer() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::uint32_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint32_t port_ = 0;
};

// One request: number, text, file mode; the file is sent in that mode and
// must come back byte for byte.
std::string Exchange(std::uint32_t port, const std::string& path, const std::string& back,
                     std::uint32_t number, const std::string& text, char mode) {
  CNetMng c;
  if (c.SocketConnect("127.0.0.1", port) != 0) return "connect";
  c.SetCompressOption(mode);
  c.SendCommand(20001);
  c.SendSessionInfo("a-session-key", "member0001");
  c.SendULONG(number);
  c.SendLPSBYTE(text.c_str());
  c.SendSBYTE(mode);
  if (c.RealSendData() != 0) return "send";
  if (c.SendFileWithOption(path.c_str()) != 0) return "send file";
  int ack = c.GetAck(1);
  if (ack != 0) return "ack " + std::to_string(ack);
  if (c.RealRecvData() != 0) return "reply";
  std::uint32_t doubled = 0;
  char* echoed = nullptr;
  char user[kSessionUserSize] = {};
  if (c.GetULONG(&doubled) != 0 || doubled != number * 2) return "number";
  if (c.GetLPSBYTE(&echoed) != 0) return "text";
  std::string got = echoed ? echoed : "";
  // Freed before the comparison, so neither outcome leaks the text; the user field below goes into
  // a local array instead.
  VyFree(echoed);
  if (got != text) return "text differs";
  if (c.GetLPSBYTE(user, sizeof user) != 0 || std::string(user) != "member0001") return "member";
  if (c.GetFileWithOption(back.c_str()) != 0) return "file";
  c.SocketClose();
  if (qztest::ReadFile(back) != qztest::ReadFile(path)) return "file differs";
  return "";
}

TEST(NetPool, MoreClientsThanWorkersAllAnsweredInBothFileModes) {
  qztest::TempDir dir;
  PoolServer server(dir, 3);
  ASSERT_NE(server.port(), 0u) << "server did not start";

  constexpr int kClients = 24;
  constexpr int kRounds = 4;
  std::atomic<int> failures{0};
  // Sized before the threads start. Each thread writes its own element, so only the shared counter
  // is atomic.
  std::vector<std::string> errors(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      std::string path = dir.file("send." + std::to_string(i));
      std::string content;
      for (int k = 0; k < 2000 + i * 300; ++k) content += "client " + std::to_string(i) + " line " + std::to_string(k) + "\n";
      qztest::WriteFile(path, content);
      for (int r = 0; r < kRounds; ++r) {
        // Client 2 in round 3 sends 203 in mode 1 and expects 406 back.
        std::string err = Exchange(server.port(), path, path + ".back", static_cast<std::uint32_t>(i * 100 + r),
                                   "text of " + std::to_string(i) + "/" + std::to_string(r),
                                   static_cast<char>(r % 2));
        if (!err.empty()) {
          ++failures;
          errors[i] = err;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(errors[i], "") << "client " << i;
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
