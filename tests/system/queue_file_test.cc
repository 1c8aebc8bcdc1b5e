// Queue files between real processes: a reader never takes a file that its
// writer (another process) has not completed, waits for the writer's lock,
// and never runs the unfinished file of a writer that was killed. Copies made
// for other servers are likewise never taken half-copied.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/support/queue_file.h"
#include "server/support/server_info.h"
#include "support/qztest.h"

namespace {

constexpr int kWaitMs = 20000;

// A forked writer process talking to the test over two pipes.
class Writer {
 public:
  explicit Writer(const std::function<void(int in, int out)>& body) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) ADD_FAILURE() << "pipe";
    std::fflush(stdout);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      body(down[0], up[1]);
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    in_ = down[1];
    out_ = up[0];
  }
  ~Writer() {
    ::close(in_);
    ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void Send(char c) { ASSERT_EQ(::write(in_, &c, 1), 1); }
  // The next line the writer reports, "" after the time-out.
  std::string Line() {
    std::string s;
    for (;;) {
      struct pollfd p = {out_, POLLIN, 0};
      if (::poll(&p, 1, kWaitMs) != 1) return "";
      char c;
      if (::read(out_, &c, 1) != 1) return "";
      if (c == '\n') return s;
      s += c;
    }
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Exit status after a normal end, -1 otherwise.
  int Wait() {
    int status = 0;
    for (int i = 0; i < kWaitMs / 10; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

void Report(int fd, const std::string& text) {
  std::string line = text + "\n";
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
}

char Await(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  if (::poll(&p, 1, kWaitMs) != 1) ::_exit(4);
  char c = 0;
  if (::read(fd, &c, 1) != 1) ::_exit(5);
  return c;
}

QCOMM Number(ULONG v) {
  QCOMM q{};
  q.m_type = ID_NUMBER;
  q.val.ulValue = v;
  return q;
}

SERVERINFO Server(const char* id, char type) {
  SERVERINFO s;
  std::memset(&s, 0, sizeof s);
  std::strcpy(s.szServerID, id);
  s.Type = type;
  s.Status = 'A';
  return s;
}

class QueueAcrossProcesses : public ::testing::Test {
 protected:
  // Runs body in a child process that acts as server 0000000001 of three.
  void AsServer(const std::function<void()>& body) {
    ::mkdir(dir_.file("dat").c_str(), 0755);
    for (const char* s : {"0000000001/0/p2", "0000000002/0", "0000000003/0"})
      ASSERT_EQ(std::system(("mkdir -p " + dir_.file(std::string("queue/") + s)).c_str()), 0);
    qztest::WriteFile(dir_.file("server.ini"),
                      "[SERVER]\nQUEUE=" + dir_.file("queue") + "\nTEMP=" + dir_.file("tmp") + "\n");
    EXPECT_EQ(qztest::RunInChild(
                  [&] {
                    ::setenv("CORVANE", dir_.path().c_str(), 1);
                    std::vector<SERVERINFO> servers = {Server("0000000001", 'M'), Server("0000000002", 'S'),
                                                       Server("0000000003", 'S')};
                    ASSERT_EQ(WriteServerInfoToFile(servers.size(), servers.data()), 0u);
                    ASSERT_EQ(SetupEventHandle(), 0u);
                    body();
                  },
                  90),
              0);
  }
  qztest::TempDir dir_;
};

TEST_F(QueueAcrossProcesses, ReaderWaitsForTheWriterToComplete) {
  AsServer([&] {
    Writer w([](int in, int out) {
      CQueue q;
      if (q.CreateQueue(96103, 11, 1, "0000000001") != 0) ::_exit(1);
      QCOMM first = Number(1);
      q.Enqueue(&first);
      Report(out, q.GetQueueFileName());
      Await(in);
      QCOMM second = Number(2);
      q.Enqueue(&second);
      ::_exit(q.CloseQueue() == 0 ? 0 : 2);
    });
    const std::string path = w.Line();
    ASSERT_FALSE(path.empty());

    // Still being written: refused, and a bounded wait ends in a time-out.
    CQueue early;
    EXPECT_EQ(early.OpenQueue(path.c_str()), static_cast<std::uint32_t>(QZ_ERROR_FILE_LOCK));
    EXPECT_EQ(uWaitQueueFileComplete(path.c_str(), 1), static_cast<std::uint32_t>(QZ_ERROR_TIMEOUT));
    EXPECT_EQ(qztest::ReadFile(path).substr(0, 1), "F");

    // The wait started before the writer goes on ends once it has completed.
    std::uint32_t waited = 1;
    std::thread reader([&] { waited = uWaitQueueFileComplete(path.c_str(), 20); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    w.Send('g');
    reader.join();
    EXPECT_EQ(waited, 0u);
    EXPECT_EQ(w.Wait(), 0);

    CQueue r;
    ASSERT_EQ(r.OpenQueue(path.c_str()), 0u);
    QCOMM n = Number(0);
    ASSERT_EQ(r.Dequeue(&n), 0u);
    EXPECT_EQ(n.val.ulValue, 1u);
    ASSERT_EQ(r.Dequeue(&n), 0u);
    EXPECT_EQ(n.val.ulValue, 2u);
    EXPECT_EQ(r.Dequeue(&n), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
  });
}

TEST_F(QueueAcrossProcesses, FileOfAKilledWriterIsNeverTaken) {
  AsServer([&] {
    Writer w([](int in, int out) {
      CQueue q;
      if (q.CreateQueue(96162, 12, 1, "0000000001") != 0) ::_exit(1);
      QCOMM item = Number(5);
      q.Enqueue(&item);
      Report(out, q.GetQueueFileName());
      Await(in);
      ::_exit(0);
    });
    const std::string path = w.Line();
    ASSERT_FALSE(path.empty());
    w.Kill();

    // The lock went with the writer, but the file never became complete.
    EXPECT_EQ(qztest::ReadFile(path), std::string("F\x00\x00\x00\x05", 5));
    CQueue r;
    EXPECT_EQ(r.OpenQueue(path.c_str()), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
    EXPECT_EQ(uWaitQueueFileComplete(path.c_str(), 5), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
  });
}

TEST_F(QueueAcrossProcesses, CopiesForOtherServersAreTakenOnlyWhole) {
  AsServer([&] {
    // A large item makes each copy take a while.
    const std::string big(8 << 20, 'q');
    qztest::WriteFile(dir_.file("big.bin"), big);
    Writer w([&](int, int out) {
      CQueue q;
      if (q.CreateQueue(20103, 0, 0, nullptr) != 0) ::_exit(1);
      QCOMM item{};
      item.m_type = ID_FILE;
      std::strcpy(item.val.szFileName, dir_.file("big.bin").c_str());
      if (q.Enqueue(&item) != 0) ::_exit(2);
      QCOMM tail = Number(99);
      q.Enqueue(&tail);
      Report(out, "ready");
      ::_exit(q.CloseQueue() == 0 ? 0 : 3);
    });
    ASSERT_EQ(w.Line(), "ready");

    // Poll both target directories like a reader would; every file opened
    // must hold the whole content.
    int taken = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> done;
    while (done.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      for (const char* s : {"0000000002", "0000000003"}) {
        const std::string d = dir_.file(std::string("queue/") + s + "/0");
        DIR* dir = ::opendir(d.c_str());
        ASSERT_NE(dir, nullptr);
        while (dirent* e = ::readdir(dir)) {
          std::string name = e->d_name;
          if (name.size() < 4 || name.substr(name.size() - 4) != ".qdf") continue;
          const std::string path = d + "/" + name;
          bool seen = false;
          for (const auto& p : done) seen = seen || p == path;
          if (seen) continue;
          CQueue r;
          std::uint32_t rc = r.OpenQueue(path.c_str());
          if (rc != 0) {
            EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_ERROR_FILE_LOCK)) << path;
            ++refused;
            continue;
          }
          ++taken;
          QCOMM f{};
          f.m_type = ID_FILE;
          ASSERT_EQ(r.Dequeue(&f), 0u) << path;
          EXPECT_EQ(qztest::ReadFile(f.val.szFileName).size(), big.size());
          ::unlink(f.val.szFileName);
          QCOMM n = Number(0);
          ASSERT_EQ(r.Dequeue(&n), 0u) << path;
          EXPECT_EQ(n.val.ulValue, 99u);
          done.push_back(path);
        }
        ::closedir(dir);
      }
    }
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(w.Wait(), 0);
    RecordProperty("refused", refused);
  });
}

}  // namespace
