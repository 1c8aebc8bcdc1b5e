// The housekeeping cycles' settings, each read as the Part of the thread
// says: the temporary-file settings before every cycle, the ghost settings
// once per process. Each case runs in a child with a program directory of
// its own.
#include "server/coreservice/server_init.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/own_process.h"
#include "support/qztest.h"

namespace {

std::vector<unsigned long> g_slept;
void RecordSleep(unsigned long seconds) { g_slept.push_back(seconds); }

class Housekeeping : public testing::Test {
 protected:
  void Ini(const std::string& text) {
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                                                   "\n" + text);
  }
  qztest::TempDir dir_;
};

TEST_F(Housekeeping, TemporaryFileSettingsAreReadBeforeEveryCycle) {
  QZTEST_IN_OWN_PROCESS();  // reads settings a process caches once
  Ini("");
  EXPECT_EQ(qztest::RunInChild([&] {
              ::setenv("CORVANE", dir_.path().c_str(), 1);
              g_slept.clear();
              qzcoresvc::TempFileCycle(RecordSleep);  // defaults: 10 minutes
              Ini("[system]\nTEMPFILE_POLLING_TIME=0\nTEMPFILE_TIMEOUT=1\n");
              qzcoresvc::TempFileCycle(RecordSleep);  // back to back
              Ini("[system]\nTEMPFILE_POLLING_TIME=3\n");
              qzcoresvc::TempFileCycle(RecordSleep);
              EXPECT_EQ(g_slept, (std::vector<unsigned long>{600, 0, 180}));
            }),
            0);
}

TEST_F(Housekeeping, GhostSettingsAreReadOncePerProcess) {
  QZTEST_IN_OWN_PROCESS();  // reads settings a process caches once
  Ini("[System]\nGHOST_POLLING_TIME=2\nLOGIN_TIMEOUT=30\n");
  EXPECT_EQ(qztest::RunInChild([&] {
              ::setenv("CORVANE", dir_.path().c_str(), 1);
              g_slept.clear();
              qzcoresvc::GhostCycle(RecordSleep);
              Ini("[System]\nGHOST_POLLING_TIME=5\n");
              qzcoresvc::GhostCycle(RecordSleep);  // a new value needs a new worker
              EXPECT_EQ(g_slept, (std::vector<unsigned long>{120, 120}));
            }),
            0);
}

}  // namespace
