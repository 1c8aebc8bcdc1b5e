#include "server/daemon/qzserd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "server/support/fifo_client.h"
#include "support/qztest.h"

namespace {

// The program directory of this test program, fixed before any test reads
// it (the directory is read once per process).
qztest::TempDir g_programDir;
const bool g_programDirSet = setenv("CORVANE", g_programDir.path().c_str(), 1) == 0;

TEST(CommandLine, SwitchesGivePortsAndMode) {
  struct Case {
    std::vector<std::string> args;
    UWORD serverPort, iscPort, mode;
  };
  const Case cases[] = {
      {{}, 0, 0, 100},
      {{"-s", "7000", "-m", "7100"}, 7000, 7100, 100},
      {{"-s", "70000"}, 4464, 0, 100},  // low 16 bits
      {{"-d"}, 0, 0, 100},
      {{"-w"}, 0, 0, 101},
      {{"-x"}, 0, 0, 102},
      {{"-xyz"}, 0, 0, 103},
      {{"-c", "bogus", "-s", "1"}, 0, 0, 0},  // parsing stops at -c
      {{"-s", "9", "-c"}, 9, 0, 0},
      {{"-sport", "8"}, 8, 0, 100},  // only the second character counts
  };
  for (const Case& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("qzserd")};
    std::vector<std::string> args = c.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    g_uwServerPort = 0;
    g_uwISCPort = 0;
    SetPKIPipePort(12345);
    SetQOTPipePort(12345);
    UWORD mode = 7;
    EXPECT_EQ(GetPort(static_cast<UWORD>(argv.size() - 1), argv.data(), &mode), 0u);
    std::string trace;
    for (auto& a : c.args) trace += a + " ";
    EXPECT_EQ(g_uwServerPort, c.serverPort) << trace;
    EXPECT_EQ(g_uwISCPort, c.iscPort) << trace;
    // The -s port also names the public FIFOs of the PKI service and the
    // queue-transport gateway.
    const ULONG pipePort = c.serverPort != 0 ? c.serverPort : 12345;
    EXPECT_EQ(GetPKIPipePort(), pipePort) << trace;
    EXPECT_EQ(GetQOTPipePort(), pipePort) << trace;
    EXPECT_EQ(mode, c.mode) << trace;
  }
}

TEST(PIDFile, TenBytesOfTheProcessIdWithMode0644) {
  ASSERT_TRUE(g_programDirSet);
  const qztest::TempDir& dir = g_programDir;
  int rc = qztest::RunInChild([&] {
    qztest::WriteFile(dir.file("qzserd.pid"), "an older and much longer file\n");
    ASSERT_EQ(WriteJxserdPID(), 0u);
    char want[16];
    std::snprintf(want, sizeof want, "%10u", static_cast<unsigned>(getpid()));
    EXPECT_EQ(qztest::ReadFile(dir.file("qzserd.pid")), std::string(want, 10));
    struct stat st;
    ASSERT_EQ(stat(dir.file("qzserd.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A program directory that cannot take the file.
    chmod(dir.path().c_str(), 0500);
    if (geteuid() != 0) {
      EXPECT_EQ(WriteJxserdPID(), 1000u);
    }
    chmod(dir.path().c_str(), 0700);
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
