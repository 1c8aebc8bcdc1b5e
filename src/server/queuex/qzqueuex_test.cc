/*
 * Checks how the qzqueuex command line is turned into a run. A table of word lists goes through
 * ParseArgs, and the kind, file and port that come back are compared with the expected ones; a
 * second test pins the exact usage text, which carries the program path it is given.
 */
#include "server/queuex/qzqueuex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qzqueuex::ERunKind;

// The words are taken by value so that argv can point into strings this function owns and can
// write to. The closing null follows the argv convention and is not part of the count.
qzqueuex::RunArgs Parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return qzqueuex::ParseArgs(static_cast<int>(words.size()), argv.data());
}

// The command line: what runs, with which file and port; everything that
// is not a version request, a file run or the daemon is the usage (status 2,
// nothing detaches).
TEST(QueuexCommandLine, ArgumentsChooseTheRun) {
  struct Case {
    std::vector<std::string> words;
    ERunKind kind;
    std::string file;
    bool hasPort;
    std::uint32_t port;
  };
  const Case cases[] = {
      {{"qzqueuex", "-ver"}, ERunKind::kVersion, "", false, 0},
      {{"qzqueuex", "-ver", "x"}, ERunKind::kUsage, "", false, 0},
      {{"qzqueuex"}, ERunKind::kUsage, "", false, 0},
      {{"qzqueuex", "-x"}, ERunKind::kUsage, "", false, 0},
      {{"qzqueuex", "-daemon", "-xyz"}, ERunKind::kUsage, "", false, 0},
      {{"qzqueuex", "-remote", "10.0.0.1", "7000", "96103", "f"}, ERunKind::kUsage, "", false, 0},
      {{"qzqueuex", "-other"}, ERunKind::kUsage, "", false, 0},
      {{"qzqueuex", "-local"}, ERunKind::kUsage, "", false, 0},
      {{"qzqueuex", "-local", "-s", "7201"}, ERunKind::kUsage, "", false, 0},
      {{"qzqueuex", "-daemon", "-s"}, ERunKind::kUsage, "", false, 0},
      {{"qzqueuex", "-LOCAL", "/q/a_96103.qdf"}, ERunKind::kLocal, "/q/a_96103.qdf", false, 0},
      {{"qzqueuex", "-daemon"}, ERunKind::kDaemon, "", false, 0},
      {{"qzqueuex", "-Daemon", "-s", "7201"}, ERunKind::kDaemon, "", true, 7201},
      {{"qzqueuex", "-daemon", "-s", "72010"}, ERunKind::kDaemon, "", true, 72010 & 0xFFFF},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    // Names the command line in the output of a failing row.
    SCOPED_TRACE(line);
    const qzqueuex::RunArgs a = Parse(c.words);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.file, c.file);
    EXPECT_EQ(a.hasPort, c.hasPort);
    // A row without a port puts no demand on the port field. The last row shows the 16-bit cut:
    // 72010 & 0xFFFF is 72010 - 65536 = 6474.
    if (c.hasPort) {
      EXPECT_EQ(a.port, c.port);
    }
  }
}

TEST(QueuexCommandLine, UsageNamesTheProgram) {
  EXPECT_EQ(qzqueuex::UsageText("/bin/qzqueuex"),
            "Usage: </bin/qzqueuex> -local file\n       </bin/qzqueuex> -daemon [-s port]\n");
}

}  // namespace
