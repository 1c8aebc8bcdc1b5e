#include "server/support/queue_wake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;

// Each case runs in a child process whose server.ini names a queue path of
// its own, so the readers' names are the case's alone.
void InInstallation(const std::function<void()>& checks) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.path() + "\nQUEUE=" + dir.file("queue") +
                                                "\n[Queue]\nQueueID=7\n");
  EXPECT_EQ(qztest::RunInChild([&] {
              ::setenv("CORVANE", dir.path().c_str(), 1);
              checks();
            }),
            0);
}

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

}  // namespace
