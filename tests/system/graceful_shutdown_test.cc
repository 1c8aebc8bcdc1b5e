// Graceful shutdown across real processes: a daemon-like child with a busy
// request thread sees the request file, raises its flag, waits for the busy
// thread (or the grace period) and is then ended through its PID file. Kills
// of PID lists reach only the processes still listed.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "server/support/graceful_shutdown.h"
#include "support/qztest.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Polls cond every 20 ms until it holds or the time-out passes.
bool WaitFor(const std::function<bool()>& cond, seconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  while (!cond()) {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// A forked process, killed and reaped by the destructor when still running.
class Process {
 public:
  explicit Process(const std::function<void()>& body) {
    std::fflush(stdout);
    pid_ = ::fork();
    if (pid_ == 0) {
      body();
      ::_exit(0);
    }
  }
  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }
  // True when the process ended by SIGKILL within the time-out.
  bool EndsKilled(seconds timeout) {
    if (!WaitFor([&] { return !Running(); }, timeout)) return false;
    return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// A process that sleeps until killed (at most a minute), under a given name.
std::function<void()> Sleeper(const char* name) {
  return [name] {
    if (name) ::prctl(PR_SET_NAME, name, 0, 0, 0);
    for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(milliseconds(100));
    ::_exit(7);
  };
}

class GracefulShutdownAcrossProcesses : public ::testing::Test {
 protected:
  // The daemon: PID file, busy count, watcher; one request thread stays busy
  // until the file "release" appears. It marks a raised flag with the file
  // "flagged" and gives up by itself after a minute.
  std::function<void()> Daemon() {
    return [this] {
      ::setenv("CORVANE", dir_.path().c_str(), 1);
      ::prctl(PR_SET_NAME, "qzserd", 0, 0, 0);
      if (WritePID("qzserd.pid") != 0) ::_exit(2);
      IntializeCriticalSectionForThreadCount();
      InitalizeThreadCount();
      IncreaseThreadCount();
      std::thread([this] {
        while (!Exists(dir_.file("release"))) std::this_thread::sleep_for(milliseconds(20));
        DecreaseThreadCount();
      }).detach();
      CreateThreadForCheckingShutdownRequest("qzserd.shutdown", "qzserd.pid");
      qztest::WriteFile(dir_.file("ready"), "");
      for (int i = 0; i < 3000; ++i) {
        if (GetShutdownFlag()) qztest::WriteFile(dir_.file("flagged"), "");
        std::this_thread::sleep_for(milliseconds(20));
      }
      ::_exit(7);
    };
  }
  // Writes a request file whole, as the shutdown tool does.
  void Request(const std::string& text) {
    qztest::WriteFile(dir_.file("request.tmp"), text);
    ASSERT_EQ(::rename(dir_.file("request.tmp").c_str(), dir_.file("qzserd.shutdown").c_str()), 0);
  }
  // Writes a PID list whose last change lies ageSeconds back.
  void WriteList(const std::string& name, const std::string& text, int ageSeconds = 0) {
    qztest::WriteFile(dir_.file(name), text);
    if (ageSeconds > 0) {
      struct timeval tv[2];
      ::gettimeofday(&tv[0], nullptr);
      tv[0].tv_sec -= ageSeconds;
      tv[1] = tv[0];
      ASSERT_EQ(::utimes(dir_.file(name).c_str(), tv), 0);
    }
  }
  void KillInProgramDir(const char* name) {
    EXPECT_EQ(qztest::RunInChild([&] {
                ::setenv("CORVANE", dir_.path().c_str(), 1);
                KillAllProcesses(name);
              }),
              0);
  }
  static std::string Line(pid_t pid) {
    char s[16];
    std::snprintf(s, sizeof s, "%10d\n", static_cast<int>(pid));
    return s;
  }

  qztest::TempDir dir_;
};

TEST_F(GracefulShutdownAcrossProcesses, InfiniteRequestWaitsForTheBusyThread) {
  Process daemon(Daemon());
  ASSERT_TRUE(WaitFor([&] { return Exists(dir_.file("ready")); }, seconds(20)));
  Request("infinite");

  // The request is taken and the flag raised, but the busy thread keeps the
  // daemon alive.
  ASSERT_TRUE(WaitFor([&] { return !Exists(dir_.file("qzserd.shutdown")); }, seconds(10)));
  ASSERT_TRUE(WaitFor([&] { return Exists(dir_.file("flagged")); }, seconds(10)));
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_TRUE(daemon.Running());

  qztest::WriteFile(dir_.file("release"), "");
  EXPECT_TRUE(daemon.EndsKilled(seconds(15)));
}

TEST_F(GracefulShutdownAcrossProcesses, GracePeriodEndsTheWaitForABusyThread) {
  Process daemon(Daemon());
  ASSERT_TRUE(WaitFor([&] { return Exists(dir_.file("ready")); }, seconds(20)));
  Request("         0");
  // The busy thread never finishes; the period of 0 minutes is over after a second.
  EXPECT_TRUE(daemon.EndsKilled(seconds(15)));
  EXPECT_FALSE(Exists(dir_.file("release")));
}

TEST_F(GracefulShutdownAcrossProcesses, SwitchedOffTheRequestIsIgnored) {
  qztest::WriteFile(dir_.file("server.ini"), "[SYSTEM]\nUSE_GRACEFULSHUTDOWN=FALSE\n");
  Process daemon(Daemon());
  ASSERT_TRUE(WaitFor([&] { return Exists(dir_.file("ready")); }, seconds(20)));
  qztest::WriteFile(dir_.file("release"), "");
  Request("infinite");
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_TRUE(daemon.Running());
  EXPECT_TRUE(Exists(dir_.file("qzserd.shutdown")));
  EXPECT_FALSE(Exists(dir_.file("flagged")));
}

TEST_F(GracefulShutdownAcrossProcesses, ListedProcessesAreKilledAndTheListRemoved) {
  Process first(Sleeper(nullptr));
  Process second(Sleeper(nullptr));
  WriteList("all.pid", Line(first.pid()) + Line(second.pid()));
  KillInProgramDir(nullptr);
  EXPECT_TRUE(first.EndsKilled(seconds(10)));
  EXPECT_TRUE(second.EndsKilled(seconds(10)));
  EXPECT_FALSE(Exists(dir_.file("all.pid")));

  // An empty name kills the same list and keeps it.
  Process third(Sleeper(nullptr));
  WriteList("all.pid", Line(third.pid()));
  KillInProgramDir("");
  EXPECT_TRUE(third.EndsKilled(seconds(10)));
  EXPECT_TRUE(Exists(dir_.file("all.pid")));
}

TEST_F(GracefulShutdownAcrossProcesses, OnlyProcessesStillListedAreKilled) {
  // A process that started after the list was last written reused the id.
  Process late(Sleeper(nullptr));
  WriteList("all.pid", Line(late.pid()), 100);
  KillInProgramDir(nullptr);

  // A daemon's own PID file names only that daemon.
  Process stranger(Sleeper("notqzserd"));
  Process daemon(Sleeper("qzserd"));
  ASSERT_TRUE(WaitFor([&] { return qztest::ReadFile("/proc/" + std::to_string(daemon.pid()) + "/comm") == "qzserd\n"; },
                      seconds(10)));
  WriteList("qzserd.pid", Line(stranger.pid()) + Line(daemon.pid()));
  KillInProgramDir("qzserd.pid");
  EXPECT_TRUE(daemon.EndsKilled(seconds(10)));
  EXPECT_TRUE(late.Running());
  EXPECT_TRUE(stranger.Running());
}

}  // namespace
