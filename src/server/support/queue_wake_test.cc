#include "server/support/queue_wake.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;

// Each case runs in a child process whose server.ini names a queue path of
// its own and whose installation directory is its own, so the readers'
// sockets are the case's alone. The checks get the installation directory.
void InInstallation(const std::function<void(const qztest::TempDir&)>& checks) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.path() + "\nQUEUE=" + dir.file("queue") +
                                                "\n[Queue]\nQueueID=7\n");
  EXPECT_EQ(qztest::RunInChild([&] {
              ::setenv("CORVANE", dir.path().c_str(), 1);
              ::setenv("CORVANEDIR", dir.path().c_str(), 1);
              checks(dir);
            }),
            0);
}
void InInstallation(const std::function<void()>& checks) {
  InInstallation([&](const qztest::TempDir&) { checks(); });
}

// The socket file of a reader of the installation.
std::string SocketFile(const qztest::TempDir& dir, const std::string& name) { return dir.file("wake/" + name); }

TEST(QueueWake, NamesDifferByServerAndPriorityAndIgnoreTheFieldsBlanks) {
  InInstallation([] {
    const std::string a1 = qzqueue::TableWakeName("SVR1", 1);
    EXPECT_EQ(a1, qzqueue::TableWakeName("SVR1   ", 1));
    EXPECT_NE(a1, qzqueue::TableWakeName("SVR1", 0));
    EXPECT_NE(a1, qzqueue::TableWakeName("SVR2", 1));
    EXPECT_EQ(a1.rfind("qzqueue-rows-", 0), 0u) << a1;
  });
}

TEST(QueueWake, AWakeUpEndsTheWaitOfItsTablesReaderOnly) {
  InInstallation([] {
    qzqueue::CTableWake witems(qzqueue::TableWakeName("SVR1", 1)), procs(qzqueue::TableWakeName("SVR1", 0));
    ASSERT_TRUE(witems.Listening());
    ASSERT_TRUE(procs.Listening());
    qzqueue::WakeTableReader("SVR1", 1);
    EXPECT_TRUE(witems.Wait(30s));
    EXPECT_FALSE(procs.Wait(50ms));
    // The wake-up was taken by the wait: the next wait runs its time out.
    EXPECT_FALSE(witems.Wait(50ms));
    // Several wake-ups while the reader was busy end one wait.
    for (int i = 0; i < 5; ++i) qzqueue::WakeTableReader("SVR1", 1);
    EXPECT_TRUE(witems.Wait(30s));
    EXPECT_FALSE(witems.Wait(50ms));
  });
}

TEST(QueueWake, ADrainForgetsTheWakeUpsBeforeARead) {
  InInstallation([] {
    qzqueue::CTableWake reader(qzqueue::TableWakeName("SVR1", 1));
    ASSERT_TRUE(reader.Listening());
    qzqueue::WakeTableReader("SVR1", 1);
    qzqueue::WakeTableReader("SVR1", 1);
    reader.Drain();
    EXPECT_FALSE(reader.Wait(50ms));
  });
}

TEST(QueueWake, ASecondReaderOfATableWaitsWithoutWakeUps) {
  InInstallation([] {
    qzqueue::CTableWake first(qzqueue::TableWakeName("SVR1", 1)), second(qzqueue::TableWakeName("SVR1", 1));
    EXPECT_TRUE(first.Listening());
    EXPECT_FALSE(second.Listening());
    qzqueue::WakeTableReader("SVR1", 1);
    EXPECT_FALSE(second.Wait(50ms));
    EXPECT_TRUE(first.Wait(30s));
  });
}

TEST(QueueWake, AWakeUpWithoutAReaderIsDropped) {
  InInstallation([] {
    qzqueue::WakeTableReader("SVR1", 1);
    // A reader that starts later sees nothing of it.
    qzqueue::CTableWake reader(qzqueue::TableWakeName("SVR1", 1));
    ASSERT_TRUE(reader.Listening());
    EXPECT_FALSE(reader.Wait(50ms));
  });
}

TEST(QueueWake, TheSocketLivesInAPrivateDirectoryAndGoesWithItsReader) {
  InInstallation([](const qztest::TempDir& dir) {
    const std::string name = qzqueue::TableWakeName("SVR1", 1);
    {
      qzqueue::CTableWake reader(name);
      ASSERT_TRUE(reader.Listening());
      struct stat st {};
      ASSERT_EQ(::lstat(dir.file("wake").c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      ASSERT_EQ(::lstat(SocketFile(dir, name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISSOCK(st.st_mode));
    }
    EXPECT_NE(::access(SocketFile(dir, name).c_str(), F_OK), 0);
  });
}

TEST(QueueWake, ASocketFileLeftByAReaderThatEndedIsReplaced) {
  InInstallation([](const qztest::TempDir& dir) {
    const std::string name = qzqueue::TableWakeName("SVR1", 1);
    ASSERT_EQ(::mkdir(dir.file("wake").c_str(), 0700), 0);
    // A reader killed before its close leaves its bound file behind.
    const int old = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(old, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = SocketFile(dir, name);
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(old, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(old);
    qzqueue::CTableWake reader(name);
    ASSERT_TRUE(reader.Listening());
    qzqueue::WakeTableReader("SVR1", 1);
    EXPECT_TRUE(reader.Wait(30s));
  });
}

// A wake-up directory that another user may enter, that is not this
// user's, or that is not a directory is refused by both ends: the reader
// waits out its pause (its one-second read), and no socket is made there.
TEST(QueueWake, AWakeUpDirectoryOthersCouldReachIsRefused) {
  struct Case {
    const char* what;
    int mode;     // the directory's mode, or -1 for a link to a private one
    bool other;   // owned by another user (only where this user may give it away)
  };
  const Case cases[] = {
      {"open to the group and others", 0755, false},
      {"enterable by others", 0701, false},
      {"writable by the group", 0770, false},
      {"a link to a private directory", -1, false},
      {"of another user", 0700, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other && ::geteuid() != 0) continue;  // only root can give a directory away
    InInstallation([&](const qztest::TempDir& dir) {
      const std::string wake = dir.file("wake");
      if (c.mode < 0) {
        ASSERT_EQ(::mkdir(dir.file("private").c_str(), 0700), 0);
        ASSERT_EQ(::symlink(dir.file("private").c_str(), wake.c_str()), 0);
      } else {
        ASSERT_EQ(::mkdir(wake.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(wake.c_str(), static_cast<mode_t>(c.mode)), 0);
        if (c.other) {
          ASSERT_EQ(::chown(wake.c_str(), 65534, 65534), 0);
        }
      }
      const std::string name = qzqueue::TableWakeName("SVR1", 1);
      qzqueue::CTableWake reader(name);
      EXPECT_FALSE(reader.Listening());
      qzqueue::WakeTableReader("SVR1", 1);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(reader.Wait(50ms));
      EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
      EXPECT_NE(::access(SocketFile(dir, name).c_str(), F_OK), 0);
      EXPECT_NE(::access(dir.file("private/" + name).c_str(), F_OK), 0);
    });
  }
}

}  // namespace
