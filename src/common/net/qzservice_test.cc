/*
 * Drives the accept loops, the slot hand-over, the daemon set-up and the signal handlers with real
 * sockets, threads and processes. Pool publishes its slots through the globals and runs workers
 * that follow the hand-over protocol, while LoopThread runs an accept loop in this process and
 * stops it through its listening socket. Child forks instead, for cases that depend on the working
 * directory, on descriptor 0 or on printed lines. Clients go through Connect and Ask and expect
 * their byte plus one, as Answer sends it. A Pool must outlive the loop that uses it, so it is
 * declared first.
 */
#include "common/net/qzservice.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

// The port is free only at the moment of the call and can be taken before it is bound, which is
// why LoopThread tries several.
constexpr auto FreePort = qztest::FreeLoopbackPort;

using namespace std::chrono_literals;


// The descriptor of this process's socket listening on the port, or -1.
int FindListener(std::uint32_t port) {
  // The loops do not hand out their listening descriptor, so it is looked up among the descriptors
  // this process has open.
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    // atoi gives 0 for "." and "..", so they are skipped together with the standard streams. A
    // listener on 0, 1 or 2 would not be found.
    if (fd <= 2) continue;
    int acc = 0;
    socklen_t len = sizeof acc;
    // SO_ACCEPTCONN is set only after listen, so a socket that is merely bound is passed over and
    // a client can connect as soon as one is found. Descriptors that are no sockets, such as the
    // directory's own, fail the call.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &acc, &len) != 0 || !acc) continue;
    struct sockaddr_in a = {};
    socklen_t alen = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port) {
      found = fd;
      break;
    }
  }
  closedir(d);
  return found;
}

// A connected client socket with 10-second send and receive time-outs, or -1.
int Connect(std::uint32_t port, std::chrono::milliseconds patience = 10s) {
  // The attempts are repeated because the loop under test may not be listening yet. Each one takes
  // a new socket, as the state of a socket after a failed connect is unspecified.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct timeval tv = {10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

// Sends one byte and returns the byte answered, or -1 (closed, time-out).
int Ask(int s, unsigned char b) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
  // test program.
  if (send(s, &b, 1, MSG_NOSIGNAL) != 1) return -1;
  unsigned char r = 0;
  // The answer is read as unsigned char, 0 to 255, so no byte can be mistaken for -1.
  return recv(s, &r, 1, 0) == 1 ? r : -1;
}

// Reads one byte and answers it plus one; 0 when served.
int Answer(int s) {
  unsigned char b = 0;
  if (recv(s, &b, 1, 0) != 1) return -1;
  b = static_cast<unsigned char>(b + 1);
  return send(s, &b, 1, MSG_NOSIGNAL) == 1 ? 0 : -1;
}

// A pool of slots with workers that follow the hand-over protocol.
class Pool {
 public:
  // Starts no worker, so a test can set bWorking by hand without a thread changing it back. The
  // vector keeps its size from here on: g_pThread and the workers hold addresses into it, and an
  // initialised mutex must not be moved.
  explicit Pool(ULONG n, std::chrono::milliseconds work) : slots_(n), work_(work) {
    for (ULONG i = 0; i < n; ++i) {
      VY_THREAD& t = slots_[i];
      t.Socket = _jxsocket{};
      t.bWorking = 0;
      pthread_mutex_init(&t.mutex, nullptr);
      pthread_cond_init(&t.cond, nullptr);
      t.index = i;
    }
    g_pThread = slots_.data();
    g_ulThreadPoolCnt = n;
    g_ulThreadPoolNext = 0;
  }
  void StartWorkers() {
    for (VY_THREAD& t : slots_) workers_.emplace_back([this, &t] { Work(t); });
  }
  ~Pool() {
    // The flag is set before the broadcasts, and each broadcast is made under the slot's mutex. A
    // worker then either sees the flag when it tests its condition or is already waiting and is
    // woken; without the lock the broadcast could fall between test and wait, and join would hang.
    stop_ = true;
    for (VY_THREAD& t : slots_) {
      pthread_mutex_lock(&t.mutex);
      pthread_cond_broadcast(&t.cond);
      pthread_mutex_unlock(&t.mutex);
    }
    for (std::thread& w : workers_) w.join();
    // Mutexes and conditions may be destroyed only after the joins, when no worker can still be
    // using them.
    for (VY_THREAD& t : slots_) {
      pthread_mutex_destroy(&t.mutex);
      pthread_cond_destroy(&t.cond);
    }
    g_pThread = nullptr;
    g_ulThreadPoolCnt = 0;
  }
  std::vector<VY_THREAD>& slots() { return slots_; }
  int served() const { return served_; }
  int maxBusy() const { return maxBusy_; }

 private:
  void Work(VY_THREAD& t) {
    for (;;) {
      pthread_mutex_lock(&t.mutex);
      while (t.Socket.s == 0 && !stop_) pthread_cond_wait(&t.cond, &t.mutex);
      // Copied while the mutex is held, so the descriptor and the rest of the record belong to the
      // same hand-over.
      _jxsocket sock = t.Socket;
      pthread_mutex_unlock(&t.mutex);
      // The wait ends with s 0 only when the pool stops. A connection handed over before that is
      // still served, and the worker leaves on its next round.
      if (sock.s == 0) return;
      int now = ++busy_;
      // Raises the maximum without a lock. A failed exchange reloads seen: with now 2 and seen 1,
      // another worker storing 2 first makes seen 2, and the loop ends without a write.
      for (int seen = maxBusy_; now > seen && !maxBusy_.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(work_);
      if (Answer(sock.s) == 0) ++served_;
      close(sock.s);
      --busy_;
      // Both fields are cleared in one locked step and only after the close. With s left set the
      // worker would serve the closed descriptor again, and with bWorking cleared earlier the slot
      // could be given away while still in use.
      pthread_mutex_lock(&t.mutex);
      t.Socket.s = 0;
      t.bWorking = 0;
      pthread_mutex_unlock(&t.mutex);
    }
  }

  std::vector<VY_THREAD> slots_;
  std::chrono::milliseconds work_;
  std::vector<std::thread> workers_;
  // Atomic because the destructor sets it without a lock, while each worker reads it under the
  // mutex of its own slot.
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0}, busy_{0}, maxBusy_{0};
};

// Runs an accept loop on a thread of this process and stops it by shutting
// its listening socket down.
class LoopThread {
 public:
  // Returns once the loop is listening, or after five ports without success; running() tells
  // which, and tests assert it before they connect.
  explicit LoopThread(std::function<std::uint32_t(std::uint32_t)> loop) {
    for (int attempt = 0; attempt < 5 && listener_ < 0; ++attempt) {
      port_ = FreePort();
      result_ = std::async(std::launch::async, loop, port_);
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (listener_ < 0 && std::chrono::steady_clock::now() < deadline) {
        if (result_.wait_for(1ms) == std::future_status::ready) break;  // port taken meanwhile
        listener_ = FindListener(port_);
      }
    }
  }
  ~LoopThread() { Stop(); }
  std::uint32_t port() const { return port_; }
  bool running() const { return listener_ >= 0; }
  // Ends the loop; its result, or 12345 when it did not end in time.
  std::uint32_t Stop() {
    // get() leaves the future invalid, so a second call, such as the destructor's after an
    // explicit Stop, returns the stored result.
    if (!result_.valid()) return stopped_;
    // On Linux shutting down a listening socket makes a blocked accept fail, which ends the loop
    // with 0. Closing the descriptor here would not wake it.
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (result_.wait_for(10s) != std::future_status::ready) return 12345;
    stopped_ = result_.get();
    return stopped_;
  }

 private:
  std::uint32_t port_ = 0;
  int listener_ = -1;
  std::uint32_t stopped_ = 12345;
  std::future<std::uint32_t> result_;
};

// Slots are searched from start, and next becomes the slot after the one found. In the first case
// slot 0 is busy, so slot 1 is taken and next is 2; in the fourth, slots 1 and 2 are busy, the
// search wraps to 0 and next is 1.
TEST(QNetService, GetAvailableThreadTakesTheNextFreeSlotRoundRobin) {
  struct Case {
    std::vector<int> busy;
    ULONG start;
    ULONG index, next;
  } cases[] = {
      {{1, 0, 0}, 0, 1, 2},
      {{0, 0, 0}, 2, 2, 0},  // found at the last slot: wrap to the first
      {{1, 1, 0}, 1, 2, 0},
      {{0, 1, 1}, 1, 0, 1},  // search wraps around
      {{0, 0, 0}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    Pool pool(static_cast<ULONG>(c.busy.size()), 0ms);
    for (size_t i = 0; i < c.busy.size(); ++i) pool.slots()[i].bWorking = c.busy[i];
    g_ulThreadPoolNext = c.start;
    // 99 is no slot of these pools, so an index that was never written shows up.
    ULONG index = 99;
    EXPECT_EQ(GetAvailableThread(&index), 0u);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(g_ulThreadPoolNext, c.next);
    EXPECT_EQ(pool.slots()[c.index].bWorking, 1);
  }
}

TEST(QNetService, GetAvailableThreadWaitsUntilAWorkerIsDone) {
  Pool pool(3, 0ms);
  for (VY_THREAD& t : pool.slots()) t.bWorking = 1;
  auto found = std::async(std::launch::async, [] {
    ULONG index = 99;
    GetAvailableThread(&index);
    return index;
  });
  // With every slot busy the call must still be polling after 30 ms, not return with some slot.
  EXPECT_EQ(found.wait_for(30ms), std::future_status::timeout);
  // The flag is cleared under the slot's mutex, as a worker does it, because the searching thread
  // is looking at it meanwhile.
  pthread_mutex_lock(&pool.slots()[1].mutex);
  pool.slots()[1].bWorking = 0;
  pthread_mutex_unlock(&pool.slots()[1].mutex);
  ASSERT_EQ(found.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(found.get(), 1u);
}

TEST(QNetService, PoolWithFewerSlotsThanClientsServesEveryClient) {
  // Two slots at 20 ms a connection need at least six rounds, 120 ms, for twelve clients, so the
  // accept thread has to wait for free slots.
  Pool pool(2, 20ms);
  pool.StartWorkers();
  _jxsocket tmpl{};
  // Declared after pool and therefore destroyed first, so the loop has ended before the slots go,
  // even when an assertion leaves the test early.
  LoopThread loop([&](std::uint32_t port) { return QNetStartServiceWithThreadPool(port, &tmpl, nullptr); });
  ASSERT_TRUE(loop.running());

  constexpr int kClients = 12;
  std::vector<std::future<int>> answers;
  for (int i = 0; i < kClients; ++i) {
    answers.push_back(std::async(std::launch::async, [&, i] {
      int s = Connect(loop.port());
      // -2 tells a failed connect from the -1 of an unanswered question.
      if (s < 0) return -2;
      int r = Ask(s, static_cast<unsigned char>(i));
      close(s);
      return r;
    }));
  }
  for (int i = 0; i < kClients; ++i) {
    ASSERT_EQ(answers[i].wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answers[i].get(), i + 1) << "client " << i;
  }
  // A worker counts a client after its answer has gone out, so the last
  // count may trail the last answer by a moment.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       pool.served() < kClients && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.served(), kClients);
  // A higher count would mean more connections in service at once than there are slots.
  EXPECT_LE(pool.maxBusy(), 2);
  EXPECT_EQ(loop.Stop(), 0u) << "a failed accept ends the loop with 0";
}

std::atomic<int> g_handled{0};

// Owns the record it receives. The count is raised last, so a test that has seen it has also seen
// the socket closed and the record freed.
void* EchoHandler(void* arg) {
  _jxsocket* rec = static_cast<_jxsocket*>(arg);
  Answer(rec->s);
  close(rec->s);
  VyFree(rec);
  ++g_handled;
  return nullptr;
}

TEST(QNetService, ThreadPerConnectionLoopServesConcurrentClients) {
  // The counter belongs to the process, so it is reset in case the test runs more than once.
  g_handled = 0;
  LoopThread loop([](std::uint32_t port) { return QNetStartService(port, nullptr, EchoHandler); });
  ASSERT_TRUE(loop.running());
  std::vector<std::future<int>> answers;
  for (int i = 0; i < 8; ++i) {
    answers.push_back(std::async(std::launch::async, [&, i] {
      int s = Connect(loop.port());
      // The questions 0, 10, up to 70 have distinct answers, so connections mixed up between
      // threads would show.
      int r = s < 0 ? -2 : Ask(s, static_cast<unsigned char>(10 * i));
      if (s >= 0) close(s);
      return r;
    }));
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(answers[i].wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answers[i].get(), 10 * i + 1);
  }
  EXPECT_EQ(loop.Stop(), 0u);
  // Handlers are detached: wait for the last to finish before the test ends.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       g_handled < 8 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(g_handled.load(), 8);
}

TEST(QNetService, LoopsReturnTheBindErrorWhenThePortIsTaken) {
  // The address has port 0, so the kernel picks a port, which getsockname then reads back.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The holder has to listen: address reuse does not let a second socket bind a port on which
  // another one is listening, so the loops fail in bind.
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint32_t port = ntohs(a.sin_port);
  EXPECT_EQ(QNetStartService(port, nullptr, EchoHandler), static_cast<std::uint32_t>(EADDRINUSE));
  EXPECT_EQ(QNetStartServiceWithThreadPool(port, nullptr, nullptr), static_cast<std::uint32_t>(EADDRINUSE));
  EXPECT_EQ(socket_init(port), -1);
  close(holder);
}

// From 5.400000 to 7.100000 the microseconds differ by -300000, so one second is borrowed: 2
// becomes 1 and the fraction 700000. In the last case 1001 s and -999999 become 1000 and 000001,
// and the four digits pass the width of three uncut.
TEST(QNetService, ElapsedTimesBorrowASecondOnlyWhenNeeded) {
  struct Case {
    long s0, u0, s1, u1;
    const char* text;
  } cases[] = {
      {5, 400000, 7, 400000, "  2.000000"},
      {5, 400000, 7, 100000, "  1.700000"},
      {5, 0, 5, 999999, "  0.999999"},
      {1, 999999, 1002, 0, "1000.000001"},
  };
  for (const Case& c : cases) {
    struct timeval a = {c.s0, c.u0}, b = {c.s1, c.u1};
    char buf[32];
    EXPECT_STREQ(QNetFormatElapsed(a, b, buf), c.text);
  }
}

// A child process whose working directory and program directory are dir,
// running body with its standard output captured.
class Child {
 public:
  Child(const std::string& dir, const std::function<void()>& body) {
    if (pipe(fds_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Each side closes the pipe end it does not use. If the parent kept the write end, its reads
      // would never reach end of file.
      close(fds_[0]);
      if (chdir(dir.c_str()) != 0) _exit(3);
      setenv("CORVANE", dir.c_str(), 1);
      dup2(fds_[1], STDOUT_FILENO);
      body();
      // Standard output is a pipe here and so fully buffered, and _exit does not flush it. _exit
      // is used so that the forked copy does not run the exit handlers and destructors of the test
      // program.
      fflush(stdout);
      _exit(0);
    }
    close(fds_[1]);
  }
  ~Child() { Finish(true); }
  // Ends the child (killing it when asked, else waiting at most 30 seconds)
  // and returns all it printed.
  std::string Finish(bool killFirst) {
    // Covers a failed pipe or fork and a second call, such as the destructor's. It also keeps -1
    // from reaching kill, where it would mean every process that may be signalled.
    if (pid_ <= 0) return out_;
    if (killFirst) kill(pid_, SIGKILL);
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      pollfd p = {fds_[0], POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // When time runs out the child is killed, so the waitpid below cannot block for good.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        kill(pid_, SIGKILL);
        break;
      }
      ssize_t n = read(fds_[0], buf, sizeof buf);
      // End of file comes once every process holding the write end has closed it or ended,
      // including any the child forked. What a killed child had already written can still be read.
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
    }
    close(fds_[0]);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return out_;
  }
  int status() const { return status_; }
  // Reads what the child prints until text has appeared (at most 10
  // seconds): lines the accept loop writes after a reply went out.
  bool WaitForOutput(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char buf[4096];
    // The search covers all text collected so far, so a text split over two reads is found. Finish
    // appends to the same string and returns these lines too.
    while (out_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p = {fds_[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      ssize_t n = read(fds_[0], buf, sizeof buf);
      if (n <= 0) return false;
      out_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fds_[2] = {-1, -1};
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_;
};

// The setting is read once per process: each case runs in a freshly started
// copy of this test program (a "threadsafe" death test) with its own
// program directory, and reports on standard error.
TEST(QNetServiceDeathTest, OnlyTcpNoDelayOneSwitchesTheOptionOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* ini;
    int on;
  } cases[] = {
      {"[System]\nTCP_NODELAY=1\n", 1},
      {"[System]\nTCP_NODELAY=2\n", 0},
      {"[System]\nTCP_NODELAY=0\n", 0},
      {"[System]\n", 0},
  };
  for (const Case& c : cases) {
    qztest::TempDir dir;
    qztest::WriteFile(dir.file("server.ini"), c.ini);
    // Set in the parent, because the copy started for the death test inherits the environment.
    setenv("CORVANE", dir.path().c_str(), 1);
    // The child prints the call's result and whether the option is on. The result must be 0 in all
    // four cases: a setting other than 1 is not a failure.
    EXPECT_EXIT(
        {
          int s = socket(AF_INET, SOCK_STREAM, 0);
          int rc = SetTcpNoDelayOption(s);
          int v = -1;
          socklen_t len = sizeof v;
          getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &v, &len);
          fprintf(stderr, "<%d %d>", rc, v != 0);
          _exit(0);
        },
        testing::ExitedWithCode(0), "<0 " + std::to_string(c.on) + ">")
        << c.ini;
  }
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("server.ini"), "[System]\nTCP_NODELAY=1\n");
  setenv("CORVANE", dir.path().c_str(), 1);
  // Descriptor -1 makes setsockopt fail. Standard output is sent to standard error because
  // EXPECT_EXIT matches its pattern, a regular expression, against that stream only.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        printf("<%d>", SetTcpNoDelayOption(-1));
        fflush(stdout);
        _exit(0);
      },
      testing::ExitedWithCode(0), "setsockopt\\(TCP_NODELAY\\) = -1, but ignored\\.\n<-1>");
  // Later tests in this process would otherwise inherit this test's program directory.
  unsetenv("CORVANE");
}

TEST(QNetService, SkipMarkerClosesConnectionsAndSaysSo) {
  qztest::TempDir dir;
  const std::uint32_t port = FreePort();
  qztest::WriteFile(dir.file("_DEBUG_SKIP"), "");
  qztest::WriteFile(dir.file("_DEBUG_QZSERDMON"), "");
  Child loop(dir.path(), [port] { QNetStartService(port, nullptr, EchoHandler); });

  int s = Connect(port);
  ASSERT_GE(s, 0);
  EXPECT_EQ(Ask(s, 7), -1) << "a skipped connection is closed unserved";
  close(s);
  // Removed only after the first connection was seen closed, so that one was surely refused by the
  // marker and the second finds none.
  ASSERT_EQ(unlink(dir.file("_DEBUG_SKIP").c_str()), 0);
  s = Connect(port);
  ASSERT_GE(s, 0);
  EXPECT_EQ(Ask(s, 7), 8) << "served again once the marker is gone, without a restart";
  close(s);

  // The accept loop writes the thread's line after starting it, which may
  // be after the reply.
  EXPECT_TRUE(loop.WaitForOutput("TID-2-"));
  // The loop does not return while accept succeeds, so the child has to be killed; the wait above
  // makes sure the last line is in the pipe by then.
  const std::string out = loop.Finish(true);
  EXPECT_NE(out.find("_DEBUG_SKIP exists: connection"), std::string::npos) << out;
  EXPECT_NE(out.find("closed without being served.\n"), std::string::npos) << out;
  // Monitor lines of both connections: counts 1 and 2.
  EXPECT_NE(out.find("INT-1-"), std::string::npos) << out;
  EXPECT_NE(out.find("INT-2-"), std::string::npos) << out;
  EXPECT_NE(out.find("TID-2-"), std::string::npos) << out;
  // The skipped connection still takes count 1, so the only thread started carries count 2.
  EXPECT_EQ(out.find("TID-1-"), std::string::npos) << "no thread for the skipped connection";
}

// A slot uses s 0 for "no connection", so a client accepted on descriptor 0 reaches a worker only
// if the loop hands it over under another number.
TEST(QNetService, PoolServesAConnectionThatLandsOnDescriptorZero) {
  qztest::TempDir dir;
  const std::uint32_t port = FreePort();
  const std::string ready = dir.file("ready");
  Child loop(dir.path(), [port, ready] {
    // Created inside the child, since threads do not survive a fork.
    Pool pool(1, 0ms);
    pool.StartWorkers();
    std::thread accept([port] { QNetStartServiceWithThreadPool(port, nullptr, nullptr); });
    // Standard input is closed only once the listener exists; otherwise the listening socket
    // itself could get descriptor 0, where FindListener does not look.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         FindListener(port) < 0 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(1ms);
    }
    // As in a daemon without standard input: the next accept that starts gets
    // descriptor 0 (an accept picks its descriptor when it starts waiting).
    close(STDIN_FILENO);
    qztest::WriteFile(ready, "");
    // Keeps the child alive to serve the clients until Child's destructor kills it.
    accept.join();
  });
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  // Two clients are needed: an accept already waiting when descriptor 0 was closed has picked a
  // higher number, so the first may not land on 0, but the next one can.
  for (unsigned char question : {41, 51}) {
    int s = Connect(port);
    ASSERT_GE(s, 0);
    EXPECT_EQ(Ask(s, question), question + 1);
    close(s);
  }
}

TEST(QNetService, StartDeamonDetachesIntoANewSession) {
  qztest::TempDir dir;
  const std::string report = dir.file("daemon.txt");
  int status = -1;
  {
    Child starter(dir.path(), [report] {
      start_deamon();
      struct sigaction chld = {}, hup = {};
      sigaction(SIGCHLD, nullptr, &chld);
      sigaction(SIGHUP, nullptr, &hup);
      // Written under another name and then renamed, so the reader finds either no report or the
      // whole line.
      FILE* f = fopen((report + ".tmp").c_str(), "w");
      fprintf(f, "%d %d %d %d\n", static_cast<int>(getpid()), static_cast<int>(getsid(0)),
              chld.sa_handler == SIG_IGN, hup.sa_handler == signal_handler);
      fclose(f);
      rename((report + ".tmp").c_str(), report.c_str());
    });
    // The starting process must end by itself, as its exit status is checked below; killing it
    // would leave a signal status.
    starter.Finish(false);
    status = starter.status();
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the starting process ends with 0";
  std::string text;
  // The daemon is no child of this process and cannot be waited for, so its report file is polled.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       (text = qztest::ReadFile(report)).empty() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  int pid = 0, sid = 0, chldIgnored = 0, hupHandled = 0;
  ASSERT_EQ(sscanf(text.c_str(), "%d %d %d %d", &pid, &sid, &chldIgnored, &hupHandled), 4) << text;
  EXPECT_NE(sid, static_cast<int>(getsid(0)));
  // The process that calls setsid has a pid equal to its session id; only a process forked from it
  // afterwards has a different one.
  EXPECT_NE(pid, sid) << "the daemon is not a session leader, so it cannot gain a terminal";
  EXPECT_EQ(chldIgnored, 1);
  EXPECT_EQ(hupHandled, 1);
}

TEST(QNetServiceDeathTest, ErrSysEndsWithAFailureStatus) {
  EXPECT_EXIT(err_sys("\aCan't fork first child\n"), testing::ExitedWithCode(1), "Can't fork first child");
  EXPECT_EXIT(sigcatch(SIGTERM), testing::ExitedWithCode(1), "");
}

// Reaching _exit at all shows that the three raised signals did not end the process, since death
// by a signal fails ExitedWithCode. 7 then means SIGSEGV is not ignored, 8 that it is.
TEST(QNetServiceDeathTest, RegisteredHandlersIgnoreStopRequestsButNotFaults) {
  EXPECT_EXIT(
      {
        skfnRegisterSignalHandlers();
        raise(SIGTERM);
        raise(SIGPIPE);
        raise(SIGHUP);
        struct sigaction segv = {};
        sigaction(SIGSEGV, nullptr, &segv);
        _exit(segv.sa_handler != SIG_IGN ? 7 : 8);
      },
      testing::ExitedWithCode(7), "");
}

}  // namespace
